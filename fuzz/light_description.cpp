// libs: brevolt_mesh
// Light descriptions read from arbitrary bytes through CreateLight, then the intensity and colour
// at a spread of points, with and without shadow rays through a small octree, opaque and
// translucent.
#include "engine/core/bounded_object.h"
#include "engine/core/octree.h"
#include "engine/mesh/light.h"

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Gives twelve seeds: types 1 to 4, each with three flag words. WriteLightDescription fills a
// buffer of exactly kLightDescriptionSize bytes, so the seeds have the layout the library itself
// writes.
fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (std::uint32_t type = 1; type <= 4; ++type) {
        for (std::uint32_t flags : {0x01u, 0x45u, 0x27u}) {
            LightDescription d;
            d.type = type;
            d.flags = flags;
            d.colour = TVector(1.0f, 0.5f, 0.25f);
            d.frame.position = TVector(1, 2, 3);
            d.radius = 20.0f;
            d.box = TBox(TVector(-5, -5, -5), TVector(5, 5, 5));
            d.falloff = type;
            d.inner = 4.0f;
            d.range = 60.0f;
            d.range2 = 30.0f;
            d.key = 2.0f;
            std::vector<std::uint8_t> bytes(kLightDescriptionSize);
            WriteLightDescription(d, bytes.data());
            seeds.push_back(bytes);
        }
    }
    return seeds;
}

// A slab between z 4 and 5, carrying the same 0x400 bit that the target passes to GetIntensityAt.
struct Blocker : CBoundedObject {
    Blocker() {
        box = TBox(TVector(-2, -2, 4), TVector(2, 2, 5));
        categoryFlags = 0x400;
    }
};

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    // Built on the first input and kept for the whole run, so later inputs skip the setup.
    static COctree* octree = [] {
        auto* tree = new COctree();
        tree->Build(TBox(TVector(-64, -64, -64), TVector(64, 64, 64)));
        tree->InsertObject(new Blocker());
        return tree;
    }();
    std::unique_ptr<CSceneLight> light(CreateLight(data, size));
    if (!light)
        return 0;
    // The seeds put their light at (1, 2, 3), so the second point is at distance zero from it. The
    // fifth lies a million units out, far beyond the octree's box.
    const TVector points[] = {{0, 0, 0}, {1, 2, 3}, {0, 0, 10}, {-30, 7, 2}, {1e6f, -1e6f, 0}, {4, 4, 4}};
    const TVector normals[] = {{0, 0, 1}, {-1, 0, 0}, {0.6f, -0.8f, 0}};
    for (const TVector& p : points) {
        // Mode 0 passes no octree, mode 1 the octree with the flag false, mode 2 the octree with
        // the flag true.
        for (int mode = 0; mode < 3; ++mode) {
            const COrientation& frame = light->GetWorldTransform();
            const float f = light->GetIntensityAt(p, mode ? octree : nullptr, &frame, mode == 2, 0x400);
            // Only a NaN intensity ends the run; an infinite one passes.
            if (std::isnan(f))
                std::abort();
            for (const TVector& n : normals) {
                TVector c;
                light->GetColorAt(&c, n, p, &frame);
                (void)LightColorToTColor(c);
            }
        }
    }
    return 0;
}
