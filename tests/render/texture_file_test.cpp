/*
 * Builds textures in memory, writes them as file images in raw, JPEG, palette and LZO form, and
 * reads them back to compare header, pixels and key. Other tests patch bytes at known places in an
 * image, or assemble old versions by hand, to see what the reader refuses. Bitmaps read from
 * current images are shared through a process-wide database under their key, so textures must be
 * released for the entry counts to return to zero. The settings instance and the simulated file
 * failure are also global, and the tests that set them put them back.
 */
#include "engine/core/crc32.h"
#include "engine/core/packed_file.h"
#include "engine/core/settings.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "engine/render/texture_codecs.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Assembles the word byte by byte, so the position needs no alignment. There is no bounds check:
// at + 3 must lie inside the buffer.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t U16At(const Bytes& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}
// Overwrites four existing bytes, low byte first; the buffer does not grow, so they must already
// be there.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}
void AddU32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    PutU32(b, b.size() - 4, v);
}
void AddU16(Bytes& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// A name takes 68 bytes in the file, zero-filled behind the text. The text must be shorter than
// that, or the copy would run past the field and leave no terminator.
void AddName(Bytes& b, const char* name) {
    std::size_t at = b.size();
    b.resize(at + 68, 0);
    std::memcpy(b.data() + at, name, std::strlen(name));
}

// The version takes 2 bytes and the name 68; more header words run up to the track word at 94, and
// the record starts after it. Within the record the key is at 0, the byte count at 8, the
// compression at 14, the layout words from 16 to 67, and the level offsets or stream ends from 68.
constexpr std::size_t kRecord = 98; // the bitmap record of a file without a track

// A texel of the test pictures: few distinct colours (the palette keeps them all), colour bytes
// even (the palette's rounding leaves them alone), alpha full or half.
std::uint32_t Texel(std::uint32_t level, std::uint32_t x, std::uint32_t y, std::uint32_t seed, bool alpha) {
    // Blocks of 2 x 2 texels share a colour and may hold both alphas. A 16 x 16 picture with three
    // levels thus has at most 2 * (64 + 16 + 4) = 168 colours, below the palette limit of 255.
    std::uint32_t a = alpha && ((x + y) % 5 == 0) ? 0x80u : 0xFFu;
    // The seed moves only red, which is enough to give two pictures of the same layout different
    // keys. Blue tells the levels apart, so a level read from the wrong offset shows up.
    std::uint32_t r = ((x / 2 * 32) + seed * 2) & 0xFE, g = (y / 2 * 32) & 0xFE, b = (level * 64) & 0xFE;
    return a << 24 | r << 16 | g << 8 | b;
}

// A texture with a private bitmap of side x side texels, mips levels and 3 or 4 bytes a pixel.
std::unique_ptr<CTexture> MakeTexture(std::uint32_t side, std::uint32_t mips, std::uint32_t bpp, bool alpha,
                                      const char* name = "Crate", std::uint32_t seed = 0) {
    auto t = std::make_unique<CTexture>();
    std::strcpy(t->name, name);
    // The count of 1 stands for the texture's own reference. The bitmap never passes through the
    // database, which is what makes it private.
    auto* b = new CTextureBitmap();
    b->refCount = 1;
    b->SetLayout(side, side, bpp, 0xFF0000, 0xFF00, 0xFF, bpp == 4 ? 0xFF000000 : 0, mips);
    b->propertyFlags = bmpflag::kSquare | bmpflag::kPowerOfTwo | bmpflag::kColourMasks |
                       (mips > 1 ? bmpflag::kMipMapped : 0) | (alpha ? bmpflag::kAlphaPartial : 0);
    // The order matters: the layout gives the sizes, the allocation the memory, and the running
    // offsets the place of each level. Level() can be used only after all three.
    EXPECT_TRUE(b->AllocateData());
    b->SetRunningOffsets();
    for (std::uint32_t l = 0; l < mips; ++l) {
        std::uint32_t s = side >> l;
        for (std::uint32_t y = 0; y < s; ++y)
            for (std::uint32_t x = 0; x < s; ++x) {
                std::uint32_t v = Texel(l, x, y, seed, alpha);
                // Copies the low bytes of the word. With 3 bytes a pixel the alpha byte at the top
                // is left behind, which matches the zero alpha mask above.
                std::memcpy(b->Level(l) + (y * s + x) * bpp, &v, bpp);
            }
    }
    t->bitmap = b;
    t->flags = b->propertyFlags & texflag::kPropertyBits;
    // These header values are all different, so two fields swapped between writer and reader would
    // be noticed. -0.5 is exact in binary and can be compared for equality.
    t->renderWord = 0x0000021E;
    t->mipLodBias = -0.5f;
    t->renderExtra = 7;
    t->userWord3 = 0x3F000000;
    t->userWord4 = 0xDEADBEEF;
    return t;
}

// The texture is not const because writing also stores the fresh key in its bitmap. Some tests
// call this only for that effect.
Bytes Image(CTexture& t, TextureWriteMode mode) {
    Bytes out;
    EXPECT_TRUE(t.WriteToBuffer(out, mode));
    return out;
}

Bytes LevelBytes(const CTextureBitmap& b, std::uint32_t level) {
    return Bytes(b.Level(level), b.Level(level) + b.LevelSize(level));
}

// The checksum runs over the 13 layout words of the record, then the level offsets, then the
// uncompressed pixels. Neither the name nor the compression takes part, so the same picture has
// one key in every mode. The fixed position makes this valid only for images without a track.
std::uint32_t ExpectedKey(const CTextureBitmap& b, const Bytes& image) {
    std::uint32_t crc = UpdateCrc32(0, image.data() + kRecord + 16, 52);
    Bytes offsets;
    for (std::uint32_t o : b.mipOffsets)
        AddU32(offsets, o);
    crc = UpdateCrc32(crc, offsets.data(), std::int32_t(offsets.size()));
    return UpdateCrc32(crc, b.data.get(), std::int32_t(b.dataSize));
}

// Returns the texture even when reading fails, so that a test can check which header fields
// survived. Pass ok when the result itself matters.
std::unique_ptr<CTexture> ReadBack(const Bytes& image, bool reduce = false, bool* ok = nullptr) {
    auto t = std::make_unique<CTexture>();
    bool result = t->ReadFromMemory(nullptr, image.data(), image.size(), reduce, true);
    if (ok)
        *ok = result;
    return t;
}

// Binary mode matters here and in the reader below: newline translation on Windows would change
// image bytes.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The source only names the file, so it can be made for a path that does not exist, and the file
// must still be there when a texture reloads from it.
PackedFileSource WholeFile(const std::string& path) {
    PackedFileSource s;
    s.Set(path.c_str(), PackedFileSource::kWholeFile);
    return s;
}

// Writes image to path; the source that reads the whole file.
PackedFileSource SavedFile(const std::string& path, const Bytes& image) {
    WriteFile(path, image);
    return WholeFile(path);
}

} // namespace

TEST(TextureFile, RoundTripsEveryModeWithTheKeyOfTheStoredBytes) {
    struct Case {
        TextureWriteMode mode;
        std::uint16_t compression;
        // True when the pixels must come back bit for bit; only JPEG may change them.
        bool exact;
    };
    for (Case c :
         {Case{TextureWriteMode::Raw, texcodec::kRaw, true}, Case{TextureWriteMode::Jpeg, texcodec::kJpegAlpha, false},
          Case{TextureWriteMode::Palette, texcodec::kPalette, true},
          Case{TextureWriteMode::Lzo, texcodec::kLzo, true}}) {
        SCOPED_TRACE(int(c.mode));
        auto source = MakeTexture(16, 3, 4, true);
        Bytes image = Image(*source, c.mode);
        ASSERT_GT(image.size(), kRecord + 68);
        EXPECT_EQ(U16At(image, 0), kTextureVersion);
        EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 2), "Crate");
        EXPECT_EQ(U32At(image, 94), 0u); // no track: the record follows at once
        // The count at 8 covers what follows it, so the record's first 12 bytes are not included.
        EXPECT_EQ(U32At(image, kRecord + 8), image.size() - kRecord - 12);
        EXPECT_EQ(U16At(image, kRecord + 12), 1u);
        EXPECT_EQ(U16At(image, kRecord + 14), c.compression);
        EXPECT_EQ(U32At(image, kRecord), ExpectedKey(*source->bitmap, image));
        // Writing has also put the new key into the source bitmap.
        EXPECT_EQ(source->bitmap->key, U32At(image, kRecord));

        bool ok = false;
        auto back = ReadBack(image, false, &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(back->HasPixels());
        EXPECT_STREQ(back->name, "Crate");
        EXPECT_EQ(back->renderWord, 0x21Eu);
        EXPECT_EQ(back->mipLodBias, -0.5f);
        EXPECT_EQ(back->renderExtra, 7u);
        EXPECT_EQ(back->userWord3, 0x3F000000u);
        EXPECT_EQ(back->userWord4, 0xDEADBEEFu);
        EXPECT_EQ(back->flags, source->flags);
        const CTextureBitmap& b = *back->bitmap;
        // This holds for JPEG too, although the decoded pixels differ: the key describes the
        // pixels before coding and is taken from the file, not computed anew.
        EXPECT_EQ(b.key, source->bitmap->key);
        EXPECT_TRUE(b.inDatabase);
        EXPECT_EQ(FindDatabaseBitmap(b.key), back->bitmap);
        EXPECT_EQ(b.compression, c.compression);
        EXPECT_EQ(b.mipCount, 3u);
        EXPECT_EQ(b.dataSize, source->bitmap->dataSize);
        EXPECT_EQ(b.mipOffsets, source->bitmap->mipOffsets);
        if (c.exact) {
            EXPECT_EQ(0, std::memcmp(b.data.get(), source->bitmap->data.get(), b.dataSize));
        } else {
            // Lossy colour, exact alpha.
            long error = 0;
            for (std::size_t i = 0; i < b.dataSize; ++i) {
                // The fourth byte of a pixel is alpha, stored beside the JPEG stream without loss.
                if (i % 4 == 3)
                    ASSERT_EQ(b.data[i], source->bitmap->data[i]) << i;
                else
                    error += std::abs(int(b.data[i]) - int(source->bitmap->data[i]));
            }
            // Three quarters of the bytes are colour, so this is the mean error of a colour byte.
            EXPECT_LT(error / long(b.dataSize * 3 / 4), 6);
        }
    }
    // The read textures died at the end of each round and took their entries with them. The source
    // bitmaps were never entered.
    EXPECT_EQ(DatabaseBitmapCount(), 0u);
}

TEST(TextureFile, ThreeBytePixelsStayRawInTheJpegAndPaletteModes) {
    for (TextureWriteMode mode : {TextureWriteMode::Jpeg, TextureWriteMode::Palette, TextureWriteMode::Raw}) {
        auto source = MakeTexture(8, 2, 3, false);
        Bytes image = Image(*source, mode);
        // The record must name the form really used, not the mode asked for, since the reader goes
        // by this word.
        EXPECT_EQ(U16At(image, kRecord + 14), texcodec::kRaw);
        auto back = ReadBack(image);
        ASSERT_TRUE(back->HasPixels());
        EXPECT_EQ(back->bitmap->bytesPerPixel, 3u);
        EXPECT_EQ(0, std::memcmp(back->bitmap->data.get(), source->bitmap->data.get(), source->bitmap->dataSize));
    }
}

// Pictures the writer has to treat with care still read back: a single level that is not a power
// of two in JPEG, and a wholly transparent one in the palette mode (no colour to count).
TEST(TextureFile, UnusualPicturesReadBackInTheModesThatStoreThem) {
    struct Case {
        const char* name;
        std::uint32_t width, height, argb;
        TextureWriteMode mode;
    } cases[] = {
        {"100 x 60 in JPEG", 100, 60, 0xFF336699, TextureWriteMode::Jpeg},
        {"transparent in the palette mode", 8, 8, 0x00000000, TextureWriteMode::Palette},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One colour fills the picture. With alpha 0 the palette builder skips every pixel, so the
        // writer has to cope with an empty palette.
        std::vector<std::uint32_t> pixels(c.width * c.height, c.argb);
        CTexture t;
        ASSERT_TRUE(t.CreateFromPixels(reinterpret_cast<const std::uint8_t*>(pixels.data()), 4, c.width, c.height,
                                       0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, "unusual"));
        Bytes image = Image(t, c.mode);
        bool ok = false;
        auto back = ReadBack(image, false, &ok);
        EXPECT_TRUE(ok);
        ASSERT_TRUE(back->HasPixels());
        EXPECT_EQ(back->bitmap->width, c.width);
    }
}

TEST(TextureFile, AnimationTrackSitsBetweenHeaderAndRecord) {
    auto source = MakeTexture(4, 1, 4, false);
    source->animation = std::make_unique<KeySequence>();
    std::strcpy(source->animation->name, "Flicker");
    // The keys start with their time. The length is not set here; the 2.0 expected after reading
    // is the time of the last key.
    source->animation->scalarKeys = {{0.0f, 1.0f, 0.0f, 1.0f}, {2.0f, 0.0f, 1.0f, 1.0f}};
    Bytes image = Image(*source, TextureWriteMode::Lzo);
    // The track pushes the record back by its serialized size. The count in the record starts
    // behind the record's own head, so the track does not enter into it.
    std::size_t record = kRecord + source->animation->GetSerializedSize();
    EXPECT_NE(U32At(image, 94), 0u);
    EXPECT_EQ(U32At(image, record + 8), image.size() - record - 12);
    auto back = ReadBack(image);
    ASSERT_TRUE(back->animation);
    EXPECT_STREQ(back->animation->name, "Flicker");
    EXPECT_EQ(back->animation->length, 2.0f);
    EXPECT_TRUE(back->HasPixels());
}

TEST(TextureFile, QualityReductionDropsLevelZeroOfRawAndLzoOnly) {
    struct Case {
        TextureWriteMode mode;
        std::uint32_t mips;
        bool dropped;
    };
    // With four levels the raw and LZO forms lose the largest one; with three, LZO keeps them all.
    // The palette form keeps its four levels even when reduction is asked for.
    for (Case c : {Case{TextureWriteMode::Raw, 4, true}, Case{TextureWriteMode::Lzo, 4, true},
                   Case{TextureWriteMode::Palette, 4, false}, Case{TextureWriteMode::Lzo, 3, false}}) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.mips);
        auto source = MakeTexture(16, c.mips, 4, true);
        auto back = ReadBack(Image(*source, c.mode), true);
        ASSERT_TRUE(back->HasPixels());
        const CTextureBitmap& b = *back->bitmap;
        std::uint32_t drop = c.dropped ? 1 : 0;
        EXPECT_EQ(b.mipCount, c.mips - drop);
        EXPECT_EQ(b.width, 16u >> drop);
        EXPECT_EQ(b.levelsDropped, drop);
        EXPECT_EQ(b.log2Height, 4u - drop);
        EXPECT_EQ(b.level0Size, (16u >> drop) * (16u >> drop) * 4);
        // Offsets must be counted again from 0 after the drop. Levels of 8, 4 and 2 texels a side
        // start at 0, 256 and 320 and end at 336, and level l holds what was level l + 1.
        std::uint32_t at = 0;
        for (std::uint32_t l = 0; l < b.mipCount; ++l) {
            EXPECT_EQ(b.mipOffsets[l], at);
            EXPECT_EQ(LevelBytes(b, l), LevelBytes(*source->bitmap, l + drop));
            at += b.LevelSize(l);
        }
        EXPECT_EQ(b.dataSize, at);
    }
}

TEST(TextureFile, OldVersionsBuiltByHand) {
    // Version 4097: the stored compression is ignored and the data read as old-style JPEG,
    // whose stream offsets count from the start of the file.
    {
        const std::uint32_t side = 8, pixels = side * side;
        Bytes rgb(pixels * 3), alpha(pixels);
        for (std::uint32_t i = 0; i < pixels; ++i) {
            rgb[3 * i] = 200, rgb[3 * i + 1] = std::uint8_t(i * 3), rgb[3 * i + 2] = 40;
            // Alpha changes at pixel 40, in the middle of a row, so the samples at 39 and 40 below
            // catch a plane shifted by one pixel.
            alpha[i] = i < 40 ? 255 : 0;
        }
        Bytes stream;
        ASSERT_TRUE(texcodecs::CompressJpegImage(stream, rgb.data(), side, side, "fixture"));
        Bytes file;
        AddU16(file, 4097);
        AddU16(file, 0);
        AddName(file, "OldJpeg");
        // Eighteen words in the order of the bitmap header: sides, bytes per pixel, channel masks,
        // flags, log2 sides, level count and sizes, with zeros between. With the two leading
        // 16-bit words and the name this makes 4 + 68 + 72 = 144 bytes.
        for (std::uint32_t w : {side, side, 4u, 0u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u,
                                std::uint32_t(bmpflag::kAlphaZero | bmpflag::kSquare), 0u, 0u, 3u, 3u, 1u, pixels * 4,
                                pixels * 4, 0u, 0u})
            AddU32(file, w);
        ASSERT_EQ(file.size(), 4u + 140);
        AddU32(file, 0); // level offset
        texcodecs::WriteAlphaPlane(file, alpha.data(), pixels);
        // The word holds the position just behind itself, hence the 4. The size is read before
        // AddU32 grows the buffer.
        AddU32(file, std::uint32_t(file.size() + 4)); // the stream, absolute
        file.insert(file.end(), stream.begin(), stream.end());

        std::size_t entries = DatabaseBitmapCount();
        bool ok = false;
        auto t = ReadBack(file, false, &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(t->HasPixels());
        // The texture reports the current version after loading, not the one found in the file.
        EXPECT_EQ(t->version, kTextureVersion);
        EXPECT_STREQ(t->name, "OldJpeg");
        EXPECT_EQ(t->bitmap->compression, texcodec::kJpegOld);
        // A bitmap from this old form stays out of the database, so the entry count must not move.
        EXPECT_FALSE(t->bitmap->inDatabase);
        EXPECT_EQ(DatabaseBitmapCount(), entries);
        // This version stores no render word. The loader supplies one: blend bits 0x100 and alpha
        // reference 30.
        EXPECT_EQ(t->renderWord, 0x100u | 30);
        EXPECT_TRUE(t->flags & texflag::kTwoSided); // it has alpha
        for (std::uint32_t i : {0u, 20u, 39u, 40u, 63u}) {
            std::uint32_t v = U32At(Bytes(t->bitmap->data.get(), t->bitmap->data.get() + 256), 4 * i);
            EXPECT_EQ(v >> 24, alpha[i]) << i;
            // The tolerance allows for JPEG loss. Alpha above is compared exactly because it comes
            // from its own plane.
            EXPECT_NEAR(int((v >> 16) & 0xFF), 200, 12) << i;
            EXPECT_NEAR(int(v & 0xFF), 40, 12) << i;
        }
    }
    // Version 4100, raw, blend bits 0: additive by alpha with reference 30, other bits kept.
    {
        Bytes file;
        AddU16(file, 4100);
        AddU16(file, texcodec::kRaw);
        AddU32(file, 0x00AB0055); // render word
        AddU32(file, 0xBF000000); // bias -0.5
        AddU32(file, 3);          // render extra
        AddU32(file, 11);         // user word 3
        AddU32(file, 12);         // user word 4
        // A zero-terminated text of free length sits before the name, so the name's position is
        // known only after scanning for the terminator.
        for (char ch : std::string("exporter note"))
            file.push_back(std::uint8_t(ch));
        file.push_back(0);
        AddName(file, "Old4100");
        for (std::uint32_t w : {4u, 4u, 4u, 0u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0x00010003u, 0u, 0u, 2u, 2u, 1u,
                                64u, 64u, 0u, 0u})
            AddU32(file, w);
        AddU32(file, 0);
        for (std::uint32_t i = 0; i < 16; ++i)
            AddU32(file, 0xFF000000u | i);
        bool ok = false;
        auto t = ReadBack(file, false, &ok);
        ASSERT_TRUE(ok);
        // From 0x00AB0055 the upper half stays, the blend bits become 0x100 and the low byte 0x55
        // gives way to 30, or 0x1E.
        EXPECT_EQ(t->renderWord, 0x00AB011Eu);
        EXPECT_EQ(t->mipLodBias, -0.5f);
        EXPECT_EQ(t->userWord3, 11u);
        EXPECT_EQ(t->userWord4, 12u);
        EXPECT_EQ(t->flags, 0x00010003u);
        // The texture keeps flag bit 0x10000 while the bitmap takes only its own property bits.
        // kNoPixels is masked out because it tells the loading state, not what the file says.
        EXPECT_EQ(t->bitmap->propertyFlags & ~bmpflag::kNoPixels, 0x003u);
        // An alpha mask alone does not count as alpha; the flags decide, and these name none.
        EXPECT_FALSE(t->flags & texflag::kTwoSided); // no alpha
        ASSERT_TRUE(t->HasPixels());
        EXPECT_EQ(t->bitmap->data[4 * 15], 15);

        // The string must end inside the image.
        Bytes cut(file.begin(), file.begin() + 30);
        // The text starts at byte 24, behind two 16-bit words and five 32-bit ones. Cutting at 30
        // leaves six letters and no terminator, so the scan must stop at the end of the image.
        EXPECT_FALSE(ReadBack(cut)->HasPixels());
    }
}

TEST(TextureFile, VersionsOutsideTheKnownOnesGiveNoPixels) {
    platform::DebugCapture capture;
    Bytes image = Image(*MakeTexture(4, 1, 4, false), TextureWriteMode::Raw);
    // Only the low byte changes; the version is stored low byte first and its high byte 0x10
    // stays.
    image[0] = 0x07; // 4103
    bool ok = true;
    auto t = ReadBack(image, false, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(t->HasPixels());
    // The refused number must not remain in the texture, which still reports the version it would
    // write.
    EXPECT_EQ(t->version, kTextureVersion);
    std::string text = capture.Text();
    const char* box = "Version Waring: Texture Version is too new for this build!";
    ASSERT_NE(text.find(box), std::string::npos);
    // A second search from just behind the first hit finds any repeat of the message.
    EXPECT_EQ(text.find(box, text.find(box) + 1), std::string::npos); // once per load

    capture.Clear();
    image[0] = 0x00;
    image[1] = 0x0F; // 3840: an old version nobody wrote
    EXPECT_FALSE(ReadBack(image)->HasPixels());
    EXPECT_TRUE(capture.Contains("CTexture: Unknown Texture Data Format!\n"));

    capture.Clear();
    Bytes unknown = Image(*MakeTexture(4, 1, 4, false), TextureWriteMode::Raw);
    // Puts 0x1234 into the compression word. The name comes earlier in the image and is kept, so
    // the failure concerns only the pixels.
    unknown[kRecord + 14] = 0x34;
    unknown[kRecord + 15] = 0x12;
    auto u = ReadBack(unknown);
    EXPECT_FALSE(u->HasPixels());
    EXPECT_STREQ(u->name, "Crate");
    EXPECT_TRUE(capture.Contains("CTexture: Unknown Texture Compression Format!\n"));
}

TEST(TextureFile, DamagedImagesAreRefusedAndKeepTheHeader) {
    platform::DebugCapture quiet;
    for (TextureWriteMode mode :
         {TextureWriteMode::Raw, TextureWriteMode::Jpeg, TextureWriteMode::Palette, TextureWriteMode::Lzo}) {
        SCOPED_TRACE(int(mode));
        auto source = MakeTexture(8, 2, 4, true);
        source->animation = std::make_unique<KeySequence>();
        // One key gives the image a track, so that some of the cuts below fall inside it.
        source->animation->positionKeys.resize(1);
        Bytes image = Image(*source, mode);
        // Tries every proper prefix, from the empty image to one byte short of the whole. Each
        // must fail, drop the pixels and set the flag that marks them as unloaded.
        for (std::size_t cut = 0; cut < image.size(); ++cut) {
            Bytes shorter(image.begin(), image.begin() + std::ptrdiff_t(cut));
            bool ok = true;
            auto t = ReadBack(shorter, false, &ok);
            ASSERT_FALSE(ok) << cut;
            ASSERT_FALSE(t->HasPixels()) << cut;
            ASSERT_TRUE(t->flags & texflag::kPixelsUnloaded) << cut;
        }
    }

    // Header words that do not describe the data, each on its own.
    auto source = MakeTexture(8, 3, 4, true);
    // The true values behind the patches: sides of 8 with log2 3, level 0 of 256 bytes and 256 +
    // 64 + 16 = 336 bytes in all. An 8-texel side allows four levels, so 5 is the first impossible
    // count. The last level needs 16 bytes, so offset 324 would end at 340.
    Bytes image = Image(*source, TextureWriteMode::Raw);
    const std::size_t r = kRecord;
    struct Patch {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    for (Patch p :
         {Patch{"width 0", r + 16, 0}, Patch{"width beyond the largest side", r + 16, 8192},
          Patch{"height off its log2", r + 20, 4}, Patch{"bytes per pixel", r + 24, 9},
          Patch{"mip count 33", r + 56, 33}, Patch{"more levels than sides", r + 56, 5},
          Patch{"mip count 0", r + 56, 0}, Patch{"level 0 size", r + 60, 255}, Patch{"data size", r + 64, 336 + 4},
          Patch{"level offset past the data", r + 68 + 8, 324}, Patch{"log2 width", r + 48, 4}}) {
        // A fresh copy each time, so that one wrong word alone must cause the refusal.
        Bytes bad = image;
        PutU32(bad, p.at, p.value);
        auto t = ReadBack(bad);
        EXPECT_FALSE(t->HasPixels()) << p.what;
        EXPECT_STREQ(t->name, "Crate") << p.what;
    }
    // A huge track count cannot run past the image.
    Bytes tracked = Image(*MakeTexture(4, 1, 4, false), TextureWriteMode::Raw);
    // The word was 0 for no track. Set to 1, it makes the reader look for a track where the bitmap
    // record begins.
    PutU32(tracked, 94, 1);
    EXPECT_FALSE(ReadBack(tracked)->HasPixels());
}

TEST(TextureFile, CorruptLzoStreamsAreRefused) {
    platform::DebugCapture quiet;
    auto source = MakeTexture(16, 3, 4, false);
    Bytes image = Image(*source, TextureWriteMode::Lzo);
    // In the LZO form the words behind the layout hold the end of each level's stream. Three
    // levels take 12 bytes, and the streams follow.
    const std::size_t ends = kRecord + 68;
    {
        Bytes bad = image;
        PutU32(bad, ends + 8, U32At(image, ends + 8) + 1000); // last stream past the image
        EXPECT_FALSE(ReadBack(bad)->HasPixels());
    }
    {
        Bytes bad = image;
        // The first end now lies behind the second, which would give the second stream a negative
        // length.
        PutU32(bad, ends, U32At(image, ends + 4) + 1); // ends out of order
        EXPECT_FALSE(ReadBack(bad)->HasPixels());
    }
    for (std::size_t at = ends + 12; at < image.size(); at += 3) {
        Bytes bad = image;
        // The XOR with a nonzero value always changes the byte. The altered stream may still
        // decode, so success is allowed; then only the size of the bitmap is checked, not its
        // pixels.
        bad[at] ^= 0x5A;
        auto t = ReadBack(bad); // whatever comes out stays inside the bitmap
        if (t->HasPixels()) {
            EXPECT_EQ(t->bitmap->dataSize, source->bitmap->dataSize);
        }
    }
}

TEST(TextureFile, SharedBitmapsComeFromTheDatabaseAndReloadFromTheirOwnFiles) {
    testsupport::TempDir dir;
    auto first = MakeTexture(8, 2, 4, true, "First");
    auto second = MakeTexture(8, 2, 4, true, "Second");
    std::string pathA = dir.File("a.tex"), pathB = dir.File("b.tex");
    WriteFile(pathA, Image(*first, TextureWriteMode::Lzo));
    WriteFile(pathB, Image(*second, TextureWriteMode::Raw));
    // Same layout and same pixels give the same key, although names and compression differ. The
    // test depends on this for sharing.
    ASSERT_EQ(first->bitmap->key, second->bitmap->key);
    std::uint32_t key = first->bitmap->key;

    platform::DebugCapture capture;
    auto a = std::make_unique<CTexture>();
    auto b = std::make_unique<CTexture>();
    PackedFileSource sa = WholeFile(pathA), sb = WholeFile(pathB);
    ASSERT_TRUE(a->Load(&sa, true));
    EXPECT_TRUE(capture.Contains("CTexture: Adding First Bitmap to Bitmap Database!\n"));
    ASSERT_TRUE(b->Load(&sb, true));
    // The second load finds the key in the database and takes a reference instead of keeping a
    // bitmap of its own. Name and source still belong to each texture.
    EXPECT_EQ(a->bitmap, b->bitmap);
    EXPECT_EQ(a->bitmap->refCount, 2u);
    EXPECT_EQ(DatabaseBitmapCount(), 1u);
    EXPECT_EQ(FindDatabaseBitmap(key), a->bitmap);
    EXPECT_STREQ(b->name, "Second");
    EXPECT_EQ(b->source.path, pathB);
    EXPECT_TRUE(b->source.set);

    // Deleting a texture frees the pixels even when others share the bitmap. The bitmap itself
    // lives on with the remaining reference, so a sharer must check HasPixels() and reload.
    a.reset();
    EXPECT_STREQ(b->name, "Second");
    ASSERT_NE(b->bitmap, nullptr);
    EXPECT_EQ(b->bitmap->refCount, 1u);
    EXPECT_FALSE(b->HasPixels()); // the shared pixels went with the first texture
    // Without an argument Load goes back to the remembered source, here b's own raw file rather
    // than the LZO file the pixels first came from.
    ASSERT_TRUE(b->Load(nullptr, true));
    EXPECT_TRUE(b->HasPixels());
    EXPECT_EQ(FindDatabaseBitmap(key), b->bitmap);

    capture.Clear();
    b.reset();
    EXPECT_EQ(DatabaseBitmapCount(), 0u);
    EXPECT_TRUE(capture.Contains("CTexture: Last Bitmap Removed from the Bitmap Database!\n"));

    // No source at all.
    CTexture none;
    // A null source works only for a texture that remembers one from an earlier load, and this one
    // has none.
    EXPECT_FALSE(none.Load(nullptr, true));
    PackedFileSource missing = WholeFile(dir.File("missing.tex"));
    EXPECT_FALSE(none.Load(&missing, true));
}

TEST(TextureFile, ReloadAndRewriteMoveTheDatabaseEntry) {
    Bytes imageA = Image(*MakeTexture(8, 2, 4, false, "A", 1), TextureWriteMode::Raw);
    Bytes imageB = Image(*MakeTexture(8, 2, 4, false, "B", 2), TextureWriteMode::Lzo);
    // The key is the first word of the record, so it can be read from the image without loading
    // it.
    std::uint32_t keyA = U32At(imageA, kRecord), keyB = U32At(imageB, kRecord);
    ASSERT_NE(keyA, keyB);

    // A reload reads the bitmap in place; its entry follows the new key.
    auto t = ReadBack(imageA);
    CTextureBitmap* bitmap = t->bitmap;
    // The same bitmap object is refilled, so pointers to it stay valid. Its old key must leave the
    // database, or a lookup would return pixels that no longer match.
    ASSERT_TRUE(t->ReadFromMemory(nullptr, imageB.data(), imageB.size(), false, true));
    EXPECT_EQ(t->bitmap, bitmap);
    EXPECT_STREQ(t->name, "B");
    EXPECT_EQ(FindDatabaseBitmap(keyA), nullptr);
    EXPECT_EQ(FindDatabaseBitmap(keyB), bitmap);
    EXPECT_EQ(DatabaseBitmapCount(), 1u);

    // Writing computes a fresh key, and the entry moves with it.
    t->ReplacePixels(std::vector<std::uint8_t>(8 * 8 * 4, 0x42).data(), 8 * 8 * 4);
    Bytes rewritten = Image(*t, TextureWriteMode::Raw);
    std::uint32_t keyC = U32At(rewritten, kRecord);
    EXPECT_NE(keyC, keyB);
    EXPECT_EQ(FindDatabaseBitmap(keyB), nullptr);
    EXPECT_EQ(FindDatabaseBitmap(keyC), bitmap);

    t.reset();
    EXPECT_EQ(DatabaseBitmapCount(), 0u);
    // Loading either file again makes a new bitmap; a stale entry would hand out freed memory.
    auto again = ReadBack(imageB);
    EXPECT_TRUE(again->HasPixels());
    EXPECT_EQ(again->bitmap->refCount, 1u);

    // A private bitmap that happens to carry the same key leaves the entry alone.
    auto twin = MakeTexture(8, 2, 4, false, "B", 2);
    // Called only to compute the key; the image is thrown away.
    Image(*twin, TextureWriteMode::Raw);
    EXPECT_EQ(twin->bitmap->key, keyB);
    EXPECT_FALSE(twin->bitmap->inDatabase);
    twin.reset();
    // Deletion must go by the bitmap and not just by its key, or the twin would have removed an
    // entry that belongs to another texture.
    EXPECT_EQ(FindDatabaseBitmap(keyB), again->bitmap);
    again.reset();
    EXPECT_EQ(DatabaseBitmapCount(), 0u);
}

TEST(TextureFile, ReplacePixelsRebuildsTheSmallerLevels) {
    auto t = MakeTexture(4, 3, 4, false);
    std::vector<std::uint32_t> pixels(16, 0xFF204060u);
    // In a picture 4 wide, texels 0, 1, 4 and 5 form the first 2 x 2 block, and only 5 keeps its
    // colour.
    pixels[0] = pixels[1] = pixels[4] = 0xFF000000u; // three of level 1's first four texels are black
    t->ReplacePixels(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4);
    const CTextureBitmap& b = *t->bitmap;
    EXPECT_EQ(0, std::memcmp(b.Level(0), pixels.data(), 64));
    auto texel = [&](std::uint32_t level, std::uint32_t i) {
        std::uint32_t v;
        std::memcpy(&v, b.Level(level) + 4 * i, 4);
        return v;
    };
    // Each channel is the mean of the block: 0x20, 0x40 and 0x60 divided by 4 give 0x08, 0x10 and
    // 0x18. Alpha stays full because all four texels are opaque.
    EXPECT_EQ(texel(1, 0), 0xFF081018u);
    EXPECT_EQ(texel(1, 1), 0xFF204060u);
    // The last level averages level 1, one dark texel and three plain ones: red (8 + 3 * 32) / 4 =
    // 26, green (16 + 3 * 64) / 4 = 52, blue (24 + 3 * 96) / 4 = 78.
    EXPECT_EQ(texel(2, 0), (0xFFu << 24) | (0x1Au << 16) | (0x34u << 8) | 0x4Eu);

    CTexture empty;
    empty.ReplacePixels(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4); // nothing to replace
}

TEST(TextureFile, SavingWritesTheWholeImageOrNothing) {
    testsupport::TempDir dir;
    platform::DebugCapture capture;
    auto t = MakeTexture(8, 2, 4, true);
    std::string path = dir.File("saved.tex");

    // A null path is refused without a message, unlike a path that cannot be created.
    EXPECT_FALSE(t->SaveToFile(nullptr, TextureWriteMode::Raw));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_FALSE(t->SaveToFile(dir.File("no/such/folder/x.tex").c_str(), TextureWriteMode::Raw));
    EXPECT_TRUE(capture.Contains("Error Creating File: '"));
    EXPECT_TRUE(capture.Contains("' - Check Path and File Attributes!\n"));
    EXPECT_FALSE(t->SaveToFile("", TextureWriteMode::Raw));

    ASSERT_TRUE(t->SaveToFile(path.c_str(), TextureWriteMode::Lzo));
    Bytes saved = ReadFile(path);
    // Encoding the same pixels twice gives the same bytes, so the file can be compared with a
    // fresh image.
    EXPECT_EQ(saved, Image(*t, TextureWriteMode::Lzo));

    // A write that fails part-way keeps the old file.
    platform::FailNextFileStep(platform::FileStep::Write);
    EXPECT_FALSE(t->SaveToFile(path.c_str(), TextureWriteMode::Raw));
    // Clears the simulated failure, which is global and could otherwise hit a later write.
    platform::FailNextFileStep(platform::FileStep::None);
    // The failed save was raw and the earlier one LZO, so equal bytes show that nothing of the new
    // image reached the file.
    EXPECT_EQ(ReadFile(path), saved);

    // Nothing to encode: nothing is written, in any mode.
    t->UnloadPixels();
    for (TextureWriteMode mode :
         {TextureWriteMode::Raw, TextureWriteMode::Jpeg, TextureWriteMode::Palette, TextureWriteMode::Lzo}) {
        // The buffer starts with content, so a writer that clears it or adds a header before
        // finding no pixels is caught.
        Bytes out{1, 2, 3};
        EXPECT_FALSE(t->WriteToBuffer(out, mode));
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
        EXPECT_FALSE(t->SaveToFile(path.c_str(), mode));
    }
    EXPECT_EQ(ReadFile(path), saved);
}

TEST(TextureFile, RenderModeFollowsAlpha) {
    struct Case {
        bool alpha;
        std::uint32_t blend;
        std::uint32_t expectedBits;
    };
    // Without alpha the blend value 0x300 falls back to 0 while 0x200 is kept. With alpha both
    // values pass unchanged.
    for (Case c :
         {Case{false, 0x300, 0}, Case{false, 0x200, 0x200}, Case{true, 0x300, 0x300}, Case{true, 0x100, 0x100}}) {
        CTexture t;
        t.flags = c.alpha ? bmpflag::kAlphaZero : 0;
        // All three blend bits start set, so a result of 0 shows that they are cleared before the
        // new ones go in. The upper half must survive.
        t.renderWord = 0xABCD0700u;
        t.SetRenderMode(c.blend, 0x1F0, 0x1234, c.alpha);
        EXPECT_EQ(t.renderWord & 0x700, c.expectedBits);
        // Only the low byte of the reference is used: 0x1F0 gives 0xF0 without spilling into the
        // blend bits. The extra value 0x1234 is likewise cut to 0x34.
        EXPECT_EQ(t.renderWord & 0xFF, 0xF0u);
        EXPECT_EQ(t.renderWord & 0xFFFF0000u, 0xABCD0000u);
        EXPECT_EQ(t.renderExtra, 0x34u);
        EXPECT_EQ((t.flags & texflag::kTwoSided) != 0, c.alpha);
    }
}

TEST(TextureFile, LoadFollowsTheDisplaySettings) {
    testsupport::TempDir dir;
    PackedFileSource from =
        SavedFile(dir.File("detail.tex"), Image(*MakeTexture(16, 4, 4, false), TextureWriteMode::Lzo));

    CSettings settings;
    // The global pointer refers to a local object, so it must be reset before the test returns.
    // The checks in between are EXPECTs, which do not leave the function early.
    SetSettingsInstance(&settings);
    struct Case {
        float detail;
        std::int32_t mode;
        std::uint32_t mips;
        bool pixels;
    };
    // Detail 0.5 costs the LZO file one of its four levels. Mode 1 loads the header with all four
    // levels but no pixels, and Load still reports success.
    for (Case c : {Case{1.0f, 0, 4, true}, Case{0.5f, 0, 3, true}, Case{1.0f, 1, 4, false}}) {
        settings.display.textureDetail = c.detail;
        settings.display.textureMode = c.mode;
        CTexture t;
        EXPECT_TRUE(t.Load(&from, true));
        EXPECT_EQ(t.bitmap->mipCount, c.mips) << c.detail;
        EXPECT_EQ(t.HasPixels(), c.pixels) << c.mode;
        // A reload from the remembered source always decodes.
        if (!c.pixels) {
            EXPECT_TRUE(t.Load(nullptr, true));
            EXPECT_TRUE(t.HasPixels());
        }
    }
    SetSettingsInstance(nullptr);
}

TEST(TextureFile, TexelColourReloadsDroppedPixels) {
    testsupport::TempDir dir;
    PackedFileSource from =
        SavedFile(dir.File("texel.tex"), Image(*MakeTexture(8, 1, 4, false), TextureWriteMode::Raw));
    CTexture t;
    ASSERT_TRUE(t.Load(&from, true));
    t.UnloadPixels();
    EXPECT_TRUE(t.flags & texflag::kPixelsUnloaded);
    ASSERT_FALSE(t.HasPixels());
    TColor colour;
    // Half a texel is added so that each coordinate points at a texel's centre: column 2 and row 3
    // of 8, away from rounding at the edges.
    const float uv[2] = {2.5f / 8, 3.5f / 8};
    t.GetTexelColor(&colour, uv, 0);
    EXPECT_TRUE(t.HasPixels());
    // Texel (2, 3) lies in the second block both ways, so red and green are 0x20 and blue is 0 on
    // level 0: 0xFF202000. Reaching it takes a reload from the remembered file first.
    EXPECT_EQ(colour.Packed(), Texel(0, 2, 3, 0, false));
}

TEST(TextureFile, DeletingATextureTakesItsDeviceCopyAlong) {
    // No world and no rasterizer: the copy is deleted with the texture (LeakSanitizer watches),
    // and a texture sharing the bitmap no longer points at it.
    Bytes image = Image(*MakeTexture(4, 1, 4, false), TextureWriteMode::Raw);
    auto first = ReadBack(image);
    auto second = ReadBack(image);
    // The same image read twice gives one shared bitmap, which the rest of the test relies on.
    ASSERT_EQ(first->bitmap, second->bitmap);
    // Ownership passes to the bitmap; the test never deletes the copy itself. The pointer must be
    // cleared on deletion, since the second texture still reaches it through the shared bitmap.
    first->bitmap->deviceCopy = new CCachedTexture();
    first.reset();
    EXPECT_EQ(second->bitmap->deviceCopy, nullptr);
}
