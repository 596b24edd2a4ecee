// libs: brevolt_core
// A level's fog block from property text: reading, deriving the reciprocals and evaluating the
// camera terms, colour and factors must stay finite whatever the text holds.
#include "engine/core/fog_settings.h"
#include "engine/core/orientation.h"

#include "fuzz/fuzz_seeds.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    // The third text has equal elevations, a band of height 0, and a distance of 1e-44 whose
    // reciprocal exceeds the float range; the last has values that are not finite and an unclosed
    // colour.
    return fuzzseeds::FromTexts({
        "constantFog = false\nfogStartElevation = 0\nfogEndElevation = 40\noffsetCoefficient = 0.2\n"
        "zeroVisibilityDistance = 600\ninsideFogColor = 120, 130, 140, 255\noutsideFogColor = 90, 100, 160\n"
        "offsetCoefficientBG = 0.1\nfarClipPlane = 900\n",
        "constantFog = true zeroVisibilityDistance = 0",
        "constantFog = false fogStartElevation = 5 fogEndElevation = 5 zeroVisibilityDistance = 1e-44",
        "fogStartElevation = nan fogEndElevation = inf offsetCoefficient = -1e999 insideFogColor = (1, 2",
    });
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The copy supplies the terminating NUL the input lacks; a NUL inside the input ends the text
    // early.
    std::string text(reinterpret_cast<const char*>(data), size);
    FogParameters p;
    ReadFogParameters(&p, text.c_str());
    for (float v : {p.zeroVisibilityDistance, p.farClipPlane, p.fogStartElevation, p.fogEndElevation,
                    p.offsetCoefficient, p.offsetCoefficientBG})
        if (!std::isfinite(v))
            std::abort();
    FogSettings fog;
    fog.Set(p);
    if (!std::isfinite(fog.invBandHeight) || !std::isfinite(fog.invZeroVisibility))
        std::abort();
    // The block's own elevations are used as camera heights to hit the band's edges exactly.
    for (float z : {-1e6f, 0.0f, p.fogStartElevation, p.fogEndElevation, 1e6f}) {
        COrientation camera(TVector(0.0f, 0.0f, z));
        fog.UpdateForCamera(camera);
        fog.GetFogColor();
        // Squaring 3e38 overflows a float, so the last point tests distances that become infinite.
        for (const TVector& point : {TVector(10, 0, 0), TVector(-10, 0, z), TVector(3e38f, 0, p.fogEndElevation)}) {
            const float f = fog.FogFactorAt(point);
            // Written as a negated range so that NaN, which fails every comparison, aborts too.
            if (!(f >= 0.0f && f <= 1.0f))
                std::abort();
        }
    }
    return 0;
}
