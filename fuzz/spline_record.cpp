// libs: brevolt_core
// Spline records from level data: loading, transforming and evaluating whatever they hold.
#include "engine/core/byte_io.h"
#include "engine/core/spline.h"

#include "fuzz/fuzz_seeds.h"

namespace {

// Loads a spline record, moves it by a turned and shifted orientation, then evaluates it by both
// parameterisations and looks its id up. Refused records end the run early.
fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (std::uint32_t n : {0u, 1u, 3u}) {
        ByteWriter w;
        w.I32(7);
        w.U8(n == 3);
        // Equals the sum of the 10.0f that closes each point below: 30 for three points, 0 for
        // none.
        w.F32(n * 10.0f);
        for (int i = 0; i < 6; ++i)
            w.F32(float(i));
        w.U32(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            // Nine distinct floats per point: point 2 gets 20 to 28.
            for (int i = 0; i < 9; ++i)
                w.F32(float(p * 10 + i));
            w.F32(10.0f);
        }
        seeds.push_back(w.Buffer());
    }
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CBezierSpline s;
    if (!s.Load(data, size))
        return 0;
    COrientation o(TVector(1000, 1000, 1000));
    o.RotateLocalZ(0.5f);
    s.Transform(o);
    TVector p;
    // Covers both ends, the inside, and values below 0 and above 1.
    for (float u : {-0.5f, 0.0f, 0.3f, 0.999f, 1.0f, 2.0f}) {
        s.EvaluateUniform(&p, u);
        s.EvaluateByLength(&p, u);
    }
    FindSplineById(s.Id());
    return 0;
}
