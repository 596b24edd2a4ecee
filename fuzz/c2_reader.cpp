// libs: brevolt_image
// 16-bit "C2" sprites, plain and run-length coded.
#include "fuzz/image_fuzz_common.h"

static fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    // The picture with alpha and the one without are meant to give the two codings; a failed
    // conversion adds no seed.
    for (bool alpha : {false, true}) {
        auto picture = imagefuzz::SeedPicture(20, 6, alpha);
        QKRleDibImpl sprite;
        if (sprite.BltFromGeneric(picture.get(), nullptr, nullptr))
            seeds.push_back(sprite.SaveToBuffer());
    }
    return seeds;
}
BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imagefuzz::Quiet();
    // Attach gets a writable copy, since the input is const. The copy is declared before the image
    // and so outlives it.
    std::vector<std::uint8_t> copy(data, data + size);
    QKRleDibImpl image;
    if (!image.Attach(copy.data(), copy.size()))
        return 0;
    imagefuzz::Workout(&image);
    image.ApplyGamma(0.8f);
    image.SaveToBuffer();
    return 0;
}
