// libs: brevolt_image
// Palettized "QK" blocks, plain, run-length coded and compressed.
#include "fuzz/image_fuzz_common.h"

// Seeds come from one generated picture, with and without alpha and compression, converted and
// saved. Each input is then attached as a block, and one that attaches is worked over and saved
// once more.
static fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (bool alpha : {false, true})
        for (bool compress : {false, true}) {
            auto picture = imagefuzz::SeedPicture(20, 6, alpha);
            QKPalettizedDibImpl sprite;
            if (!sprite.BltFromGeneric(picture.get(), nullptr, nullptr))
                continue;
            if (compress)
                sprite.optionFlags |= kDibOptionCompress;
            seeds.push_back(sprite.SaveToBuffer());
        }
    return seeds;
}
BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imagefuzz::Quiet();
    // Declared before the image, so destruction in reverse order ends the image before the bytes
    // attached to it.
    std::vector<std::uint8_t> copy(data, data + size); // attaching may rewrite the palette format byte
    QKPalettizedDibImpl image;
    if (!image.AttachData(copy.data(), copy.size()))
        return 0;
    imagefuzz::Workout(&image);
    image.SaveToBuffer();
    return 0;
}
