// libs: brevolt_render
// Texture file images of every version and pixel coding: read whole and with quality reduction,
// and what reads is written again and must read back.
#include "engine/render/texture.h"
#include "engine/render/texture_codecs.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "platform/debug/debug.h"

#include <cstring>
#include <memory>

namespace {

using Bytes = std::vector<std::uint8_t>;

void AddU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// A side x side texture of 32-bit pixels with every alpha class and mips levels.
std::unique_ptr<CTexture> SeedTexture(std::uint32_t side, std::uint32_t mips, bool animated) {
    auto t = std::make_unique<CTexture>();
    std::strcpy(t->name, "Seed");
    auto* b = new CTextureBitmap();
    b->refCount = 1;
    b->SetLayout(side, side, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, mips);
    b->propertyFlags = bmpflag::kSquare | bmpflag::kPowerOfTwo | bmpflag::kColourMasks | bmpflag::kAlpha |
                       (mips > 1 ? bmpflag::kMipMapped : 0);
    b->AllocateData();
    b->SetRunningOffsets();
    for (std::uint32_t i = 0; i < b->dataSize / 4; ++i) {
        std::uint32_t alpha = i % 7 == 0 ? 0 : i % 5 == 0 ? 0x80 : 0xFF;
        std::uint32_t v = alpha << 24 | (i * 37 % 256) << 16 | (i / 3 % 256) << 8 | (i % 4) * 60;
        std::memcpy(b->data.get() + 4 * i, &v, 4);
    }
    t->bitmap = b;
    t->flags = b->propertyFlags & texflag::kPropertyBits;
    if (animated) {
        t->animation = std::make_unique<KeySequence>();
        t->animation->positionKeys.resize(2);
        t->animation->scalarKeys.resize(1);
    }
    return t;
}

// An old-version image: version, compression, the fields of the version, the common block and
// the raw data of a 4 x 4 single-level bitmap.
Bytes OldRaw(std::uint16_t version) {
    Bytes b{std::uint8_t(version), std::uint8_t(version >> 8), 0, 0};
    if (version == 4101)
        AddU32(b, 0);
    if (version >= 4100) {
        AddU32(b, 0);
        AddU32(b, 0);
        AddU32(b, 0);
    }
    if (version >= 4098) {
        AddU32(b, 1);
        AddU32(b, 2);
        b.push_back('x');
        b.push_back(0);
    }
    b.resize(b.size() + 68, 0);
    for (std::uint32_t w :
         {4u, 4u, 4u, 0u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0x3u, 0u, 0u, 2u, 2u, 1u, 64u, 64u, 0u, 0u})
        AddU32(b, w);
    AddU32(b, 0);
    for (std::uint32_t i = 0; i < 16; ++i)
        AddU32(b, 0xFF000000u | i * 0x010101u);
    return b;
}

// Version 4097 holds old-style JPEG whatever its compression word says.
Bytes OldJpeg() {
    Bytes rgb(8 * 8 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = std::uint8_t(i * 5);
    Bytes stream;
    texcodecs::CompressJpegImage(stream, rgb.data(), 8, 8, "seed");
    Bytes b{0x01, 0x10, 0, 0};
    b.resize(b.size() + 68, 0);
    for (std::uint32_t w :
         {8u, 8u, 4u, 0u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0x1u, 0u, 0u, 3u, 3u, 1u, 256u, 256u, 0u, 0u})
        AddU32(b, w);
    AddU32(b, 0);
    AddU32(b, std::uint32_t(b.size() + 4));
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

fuzzseeds::Seeds MakeSeeds() {
    fuzzsupport::Quiet();
    fuzzseeds::Seeds seeds;
    for (TextureWriteMode mode :
         {TextureWriteMode::Raw, TextureWriteMode::Jpeg, TextureWriteMode::Palette, TextureWriteMode::Lzo})
        for (std::uint32_t mips : {1u, 4u}) {
            auto t = SeedTexture(mips == 1 ? 4 : 16, mips, mips == 4);
            Bytes image;
            if (t->WriteToBuffer(image, mode))
                seeds.push_back(image);
        }
    for (std::uint16_t version : {0, 4097, 4098, 4099, 4100, 4101})
        seeds.push_back(OldRaw(version));
    seeds.push_back(OldJpeg());
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Quiet();
    for (bool reduce : {false, true}) {
        CTexture texture;
        if (!texture.ReadFromMemory(nullptr, data, size, reduce, true) || !texture.HasPixels())
            continue;
        // A second file with the same key shares the bitmap; a reload rewrites it in place.
        CTexture sharer;
        sharer.ReadFromMemory(nullptr, data, size, reduce, true);
        Bytes again;
        if (!texture.WriteToBuffer(again, TextureWriteMode::Lzo))
            __builtin_trap();
        if (!texture.ReadFromMemory(nullptr, again.data(), again.size(), false, true) || !texture.HasPixels())
            __builtin_trap();
    }
    if (DatabaseBitmapCount() != 0)
        __builtin_trap();
    return 0;
}
