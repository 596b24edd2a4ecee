// libs: brevolt_image
// TIFF files read into generic images, then converted into both sprite formats.
#include "fuzz/image_fuzz_common.h"

static fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (bool big : {false, true})
        for (bool alpha : {false, true}) {
            auto picture = imagefuzz::SeedPicture(7, 5, alpha);
            seeds.push_back(WriteTiff(*picture->GetBitmapHandle(), picture->AlphaMap(), big, 2));
        }
    return seeds;
}
BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return imagefuzz::ReadAndConvert(data, size);
}
