#pragma once
// Named textures and their shared pixel data. A CTexture is a small record (name, flags, render
// settings, optional animation track, the file its pixels came from) that points at a
// reference-counted CTextureBitmap holding the pixels and their mip levels. Bitmaps read from
// texture files are shared through a process-wide database keyed by the checksum stored in the
// file, so identical pictures in different files hold one copy of their pixels.
//
// File layout and codecs: texture.cpp, texture_codecs.cpp. Pixels, conversion, import, export
// and sampling: texture_pixels.cpp.

#include "engine/core/color.h"
#include "engine/core/key_sequence.h"
#include "engine/core/packed_file.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::gfx {
class Device;
}
class CCachedTexture;

// Texture flags (CTexture::flags).
namespace texflag {
constexpr std::uint32_t kPropertyBits = 0x5FF; // the bitmap property flags a texture carries
constexpr std::uint32_t kNoImage = 0x040;      // the cache refuses to bind the texture
constexpr std::uint32_t kPixelsUnloaded = 0x080;
constexpr std::uint32_t kUnlit = 0x200;
constexpr std::uint32_t kTwoSided = 0x800;
constexpr std::uint32_t kNoDepthWriteBlended = 0x1000;
constexpr std::uint32_t kFromTarga = 0x8000;
constexpr std::uint32_t kClampU = 0x10000, kClampV = 0x20000, kMirrorU = 0x40000, kMirrorV = 0x80000;
constexpr std::uint32_t kBlendMask = 0x300000; // 0 alpha, 0x100000 additive by alpha, 0x200000 darken, 0x300000 add
constexpr std::uint32_t kFromBmp = 0x400000;
} // namespace texflag

// Bitmap property flags (CTextureBitmap::propertyFlags).
namespace bmpflag {
constexpr std::uint32_t kSquare = 0x001;
constexpr std::uint32_t kPowerOfTwo = 0x002;
constexpr std::uint32_t kAlphaZero = 0x004;    // some pixel has alpha 0 (or there are no pixels)
constexpr std::uint32_t kAlphaPartial = 0x008; // some pixel has an alpha between 0 and full
constexpr std::uint32_t kAlpha = kAlphaZero | kAlphaPartial;
constexpr std::uint32_t kMipMapped = 0x010;
constexpr std::uint32_t kColourMasks = 0x020;
constexpr std::uint32_t kNoPixels = 0x080;
constexpr std::uint32_t kCreationOption = 0x100;
constexpr std::uint32_t kDirty = 0x200; // pixels changed since the device copy was filled
constexpr std::uint32_t kAllAlphaZero = 0x400;
constexpr std::uint32_t kKeepPixels = 0x800; // keep the pixels after the cache copied them
constexpr std::uint32_t kDxt3 = 0x1000;
} // namespace bmpflag

// Load options of CTextureBitmap::SetPixels and the importers.
namespace loadopt {
constexpr std::uint32_t kSquare = 0x001;
constexpr std::uint32_t kPowerOfTwo = 0x002;
constexpr std::uint32_t kMipChain = 0x010;
constexpr std::uint32_t kHeaderOnly = 0x080;
constexpr std::uint32_t kStandard = 0x100; // with any of 0x013: at least 4x4, converted to 32-bit ARGB
constexpr std::uint32_t kRegistryTarga = 0x113;
} // namespace loadopt

// Stored encodings of a bitmap's pixel data.
namespace texcodec {
constexpr std::uint16_t kRaw = 0;
constexpr std::uint16_t kJpegOld = 0x1000;   // read only; stream offsets absolute in the file
constexpr std::uint16_t kJpegAlpha = 0x1001; // JPEG per level, run-coded alpha layer
constexpr std::uint16_t kPalette = 0x2000;
constexpr std::uint16_t kLzo = 0x3000;
} // namespace texcodec

// Writer modes of CTexture::WriteToBuffer and SaveToFile.
enum class TextureWriteMode : std::uint32_t { Raw = 0, Jpeg = 1, Palette = 2, Lzo = 3 };

constexpr std::uint16_t kTextureVersion = 4102;
// The largest side a texture may have; larger images are refused before anything is allocated.
constexpr std::uint32_t kMaxTextureSide = 4096;

// The index of the highest set bit; 0 for 0.
constexpr std::uint32_t Log2Floor(std::uint32_t v) {
    return v ? std::uint32_t(std::bit_width(v)) - 1 : 0;
}

class CTextureBitmap {
public:
    CTextureBitmap() = default;
    ~CTextureBitmap();
    CTextureBitmap(const CTextureBitmap&) = delete;
    CTextureBitmap& operator=(const CTextureBitmap&) = delete;

    std::uint32_t key = 0, keyHigh = 0;
    std::uint32_t refCount = 0;
    std::uint16_t headerVersion = 0;
    std::uint16_t compression = 0;
    // The 13 words the key covers, in their stored order (width .. dataSize).
    std::uint32_t width = 0, height = 0, bytesPerPixel = 0;
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    std::uint32_t propertyFlags = 0;
    std::uint32_t log2Width = 0, log2Height = 0;
    std::uint32_t mipCount = 0;
    std::uint32_t level0Size = 0;
    std::uint32_t dataSize = 0;
    // Largest levels dropped on the way in at reduced detail (never stored): the width the art
    // was made at is width << levelsDropped.
    std::uint32_t levelsDropped = 0;
    // dataSize + 3 bytes, so that a 32-bit access at the last 3-byte pixel stays inside; null
    // while the pixels are not in memory.
    std::unique_ptr<std::uint8_t[]> data;
    std::vector<std::uint32_t> mipOffsets; // empty while the pixels are not in memory
    CCachedTexture* deviceCopy = nullptr;
    // Entered in the bitmap database (bitmaps read from version-4102 files only).
    bool inDatabase = false;

    bool HasPixels() const { return data != nullptr; }
    bool HasAlpha() const { return (propertyFlags & bmpflag::kAlpha) != 0; }
    std::uint32_t LevelWidth(std::uint32_t level) const { return 1u << (log2Width - level); }
    std::uint32_t LevelHeight(std::uint32_t level) const { return 1u << (log2Height - level); }
    std::uint32_t LevelSize(std::uint32_t level) const { return level0Size >> (2 * level); }
    std::uint8_t* Level(std::uint32_t level) { return data.get() + mipOffsets[level]; }
    const std::uint8_t* Level(std::uint32_t level) const { return data.get() + mipOffsets[level]; }
    bool IsStandardArgb() const {
        return bytesPerPixel == 4 && redMask == 0xFF0000 && greenMask == 0xFF00 && blueMask == 0xFF &&
               alphaMask == 0xFF000000;
    }

    // The pixel format and the sizes of a width x height bitmap of mipCount levels: the log2
    // sizes, level0Size and dataSize (all the levels). Pixels, offsets and flags are left alone.
    void SetLayout(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel, std::uint32_t red,
                   std::uint32_t green, std::uint32_t blue, std::uint32_t alpha, std::uint32_t mipCount);
    // mipOffsets for mipCount levels, each level straight after the one before.
    void SetRunningOffsets();
    // Sets kNoPixels and frees the pixels and offsets.
    void FreeData();
    // The checksum over the 13 header words, the offsets and the pixels; 0 without pixels.
    void ComputeKey();
    // Allocates dataSize + 3 bytes (the pixels unset, the slack zeroed) and the offset table for
    // mipCount levels.
    bool AllocateData();

    // The bitmap record of a texture file. record points at the record inside an image of
    // imageSize bytes, recordOffset bytes from its start; false (no pixels) when the record does
    // not fit, its header is inconsistent or the data does not decode.
    bool Read(const PackedFileSource* source, const std::uint8_t* image, std::size_t imageSize,
              std::size_t recordOffset, bool reduce, bool decodePixels);
    // Appends the record, encoded by mode, computing a fresh key first; false (out unchanged)
    // when the encoding fails.
    bool Write(std::vector<std::uint8_t>& out, TextureWriteMode mode);

    // Codecs (texture_codecs.cpp). data points at the encoded data inside the image, dataOffset
    // bytes from its start; available bytes follow it.
    bool DecodeData(const PackedFileSource* source, const std::uint8_t* image, std::size_t imageSize,
                    std::size_t dataOffset, bool reduce);
    bool EncodeData(std::vector<std::uint8_t>& out) const;
    // Drops level 0 (quality reduction) of a mip-mapped bitmap with more than 3 levels; the
    // pixel data itself is the caller's to move.
    void DropLevel0Header();

    // Pixels (texture_pixels.cpp).
    bool SetPixels(const std::uint8_t* pixels, std::uint32_t bytesPerPixel, std::uint32_t width, std::uint32_t height,
                   std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
                   std::uint32_t options);
    bool ConvertFormat(std::uint32_t bytesPerPixel, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                       std::uint32_t alpha);
    bool CompressDXT3(platform::gfx::Device* device);
    // The same without a device: every level of at least 4 x 4 encoded in software, a block of
    // one colour encoded once and copied to its like (baked pictures are mostly clear or flat).
    bool CompressDXT3Software();
    void GetTexelColor(TColor* out, const float uv[2], std::uint32_t level) const;

private:
    // Takes the DXT3 blocks of the levels (their offsets into blocks) as the pixels.
    bool AdoptDxt3Levels(const std::vector<std::uint8_t>& blocks, std::vector<std::uint32_t> offsets);
};

class CTexture {
public:
    CTexture();
    ~CTexture();
    CTexture(const CTexture&) = delete;
    CTexture& operator=(const CTexture&) = delete;

    std::uint16_t version = kTextureVersion;
    char name[68] = {};
    std::uint32_t flags = texflag::kNoImage;
    std::uint32_t renderWord = 0; // bits 0-7 alpha reference, 0x700 render mode
    float mipLodBias = 0.0f;
    std::uint32_t renderExtra = 0;
    std::uint32_t userWord3 = 0, userWord4 = 0;
    std::unique_ptr<KeySequence> animation;
    PackedFileSource source;
    CTextureBitmap* bitmap = nullptr;

    bool HasAlpha() const { return (flags & bmpflag::kAlpha) != 0; }
    bool HasPixels() const { return bitmap && bitmap->HasPixels(); }

    // Loads or reloads the pixels from source, or from the texture's own source when source is
    // null or unset.
    bool Load(const PackedFileSource* source, bool decodePixels);
    // Parses a texture file image the caller has read; false when it is damaged (the texture then
    // keeps its header without pixels).
    bool ReadFromMemory(const PackedFileSource* source, const std::uint8_t* image, std::size_t size, bool reduce,
                        bool decodePixels);
    // Appends the version-4102 file image; false (out unchanged) when the encoding fails.
    bool WriteToBuffer(std::vector<std::uint8_t>& out, TextureWriteMode mode);
    // True only when the whole image was written; the old file stays when anything fails.
    bool SaveToFile(const char* path, TextureWriteMode mode);
    void UnloadPixels();
    void ReleaseBitmap();
    // size: the bytes at pixels; nothing happens when they are fewer than level 0 holds.
    void ReplacePixels(const std::uint8_t* pixels, std::size_t size);
    void SetRenderMode(std::uint32_t blendMode, std::uint32_t alphaReference, std::uint32_t extra, bool twoSided);
    void GetTexelColor(TColor* out, const float uv[2], std::uint32_t level);

    // Reads the header of a version-4102 image (image is the whole image; the header starts
    // after its version field); the offset of the bitmap record, or 0 when the header does not
    // fit.
    std::size_t ReadHeader(const std::uint8_t* image, std::size_t size);
    bool ReadOldVersion(const PackedFileSource* source, const std::uint8_t* image, std::size_t size, bool reduce,
                        bool decodePixels);

    // Pixels (texture_pixels.cpp).
    bool CreateFromPixels(const std::uint8_t* pixels, std::uint32_t bytesPerPixel, std::uint32_t width,
                          std::uint32_t height, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                          std::uint32_t alpha, std::uint32_t options, const char* name);
    bool LoadTarga(const PackedFileSource* source, std::uint32_t options);
    bool LoadBMP(const PackedFileSource* source, std::uint32_t options);
    // True only when the whole file was written.
    bool SaveAsTarga(const char* path, bool flip);

private:
    // Releases the bitmap's device copy, which serves this texture.
    void DropDeviceCopy();
};

// Bitmap database: the bitmaps read from version-4102 files, by key.
CTextureBitmap* FindDatabaseBitmap(std::uint32_t key);
std::size_t DatabaseBitmapCount();

// Pixel conversion between formats given by their pixel size and masks (rows srcPitch and
// dstPitch bytes apart).
void ConvertPixels(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                   std::uint32_t srcPitch, std::uint32_t dstPitch, std::uint32_t srcBytes, std::uint32_t srcRed,
                   std::uint32_t srcGreen, std::uint32_t srcBlue, std::uint32_t srcAlpha, std::uint32_t dstBytes,
                   std::uint32_t dstRed, std::uint32_t dstGreen, std::uint32_t dstBlue, std::uint32_t dstAlpha);
void RepackPixels32(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t width, std::uint32_t height,
                    std::uint32_t pitchInPixels, std::uint32_t srcRed, std::uint32_t srcGreen, std::uint32_t srcBlue,
                    std::uint32_t srcAlpha, std::uint32_t dstRed, std::uint32_t dstGreen, std::uint32_t dstBlue,
                    std::uint32_t dstAlpha);
void ResampleNearest(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcWidth, std::uint32_t srcHeight,
                     std::uint32_t dstWidth, std::uint32_t dstHeight, std::uint32_t bytesPerPixel);
void DownsampleMip(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                   std::uint32_t bytesPerPixel, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                   std::uint32_t alpha);
void DownsampleMip32(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t width, std::uint32_t height);
// The 8-bit value of a channel: (pixel & mask) moved so that the mask's top bit lands on bit 7.
std::uint8_t ExtractChannel8(std::uint32_t pixel, std::uint32_t mask);
// The reverse: an 8-bit value moved to the mask's place and masked.
std::uint32_t InsertChannel8(std::uint8_t value, std::uint32_t mask);
void ScaleColorBytes(TColor* colour, float factor);
// The texel (x, y) of a DXT3 level of the given width, as the sampler and the device-side read
// decode it.
TColor DecodeDxt3Texel(const std::uint8_t* level, std::uint32_t width, std::uint32_t x, std::uint32_t y);
