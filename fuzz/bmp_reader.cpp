// libs: brevolt_image
// BMP files read into generic images, then converted into both sprite formats.
#include "fuzz/image_fuzz_common.h"

static fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    using platform::PixelFormat;
    for (PixelFormat format : {PixelFormat::Indexed8, PixelFormat::Rgb555, PixelFormat::Rgb565, PixelFormat::Rgb888,
                               PixelFormat::Xrgb8888}) {
        int size[2] = {7, 5};
        QKGenericDibImpl image(size, format);
        seeds.push_back(image.SaveBmpToBuffer());
    }
    return seeds;
}
BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return imagefuzz::ReadAndConvert(data, size);
}
