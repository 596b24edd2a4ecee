// libs: brevolt_image
// TGA files read into generic images, then converted into both sprite formats.
#include "fuzz/image_fuzz_common.h"

static fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (bool rle : {false, true})
        for (bool alpha : {false, true}) {
            auto picture = imagefuzz::SeedPicture(9, 5, alpha);
            seeds.push_back(WriteTga(*picture->GetBitmapHandle(), picture->AlphaMap(), rle, alpha));
        }
    return seeds;
}
BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return imagefuzz::ReadAndConvert(data, size);
}
