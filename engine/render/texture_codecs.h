#pragma once
// The pixel encodings of texture files, below the bitmap's DecodeData/EncodeData: alpha runs,
// the palette builder and its run coding, JPEG in memory, and the header check every reader
// applies before it touches pixel data.

#include "engine/render/texture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace texcodecs {

constexpr std::uint32_t kMaxMipLevels = 32;
constexpr std::size_t kMaxPaletteRun = 123;
constexpr std::int32_t kAlphaMismatchDistance = 650000;

// Width and height of a bitmap's level (level 0 may be of any size; smaller levels follow the
// log2 sizes).
std::uint32_t LevelWidthOf(const CTextureBitmap& bitmap, std::uint32_t level);
std::uint32_t LevelHeightOf(const CTextureBitmap& bitmap, std::uint32_t level);

// True when the header words describe a bitmap the decoders can fill: sizes within the largest
// side, log2 sizes matching them, at most 32 levels (no more than the smaller side allows),
// level 0 of width x height x bytes per pixel and the level sizes adding up to dataSize.
bool CheckBitmapHeader(const CTextureBitmap& bitmap);
// True when every offset places its whole level inside dataSize.
bool CheckLevelOffsets(const CTextureBitmap& bitmap, const std::vector<std::uint32_t>& offsets);

// 8, 16 or 24 for the byte masks 0xFF00, 0xFF0000, 0xFF000000; 0 for any other mask.
std::uint32_t ChannelMaskShift(std::uint32_t mask);

// (value, count) pairs with counts 1 to 255.
std::vector<std::uint8_t> EncodeAlphaRuns(const std::uint8_t* layer, std::size_t count);
// The stored layer: u32 length and the bytes, raw when the runs are not shorter.
void WriteAlphaPlane(std::vector<std::uint8_t>& out, const std::uint8_t* layer, std::size_t count);
// Reads a stored layer of exactly pixelCount values from at most available bytes; the bytes
// consumed (length field included), or 0 when the layer is short, damaged or does not expand
// to pixelCount values.
std::size_t ReadAlphaRuns(const std::uint8_t* in, std::size_t available, std::size_t pixelCount,
                          std::vector<std::uint8_t>& layer);

// At most maxColours colours for the pixels (32-bit ARGB), merging the least used ones into
// their nearest neighbours.
std::vector<std::uint32_t> BuildPalette(const std::uint32_t* pixels, std::size_t count, std::size_t maxColours);
// a and b are 4-byte colours: bytes 0-2 colour, byte 3 alpha.
std::int32_t ColorDistance(const std::uint8_t* a, const std::uint8_t* b);
// palette holds count 4-byte colours; the first of equally near ones wins.
std::uint32_t NearestPaletteIndex(std::uint32_t colour, const std::uint8_t* palette, std::size_t count);
// Appends the run stream of pixelCount pixels; returns the bytes appended.
std::size_t EncodePaletteRuns(std::vector<std::uint8_t>& out, const std::uint32_t* pixels, const std::uint8_t* palette,
                              std::size_t paletteCount, std::size_t pixelCount);
// Decodes a whole stream into exactly pixelCount pixels; false when a run would pass the
// pixel count, an index is not below paletteCount, the stream ends inside a run, or fewer
// pixels come out.
bool DecodePaletteRuns(std::uint32_t* out, std::size_t pixelCount, const std::uint8_t* stream, std::size_t length,
                       const std::uint32_t* palette, std::size_t paletteCount);

// One baseline JPEG at quality 90 of width x height packed RGB pixels; false (out unchanged)
// on a libjpeg error.
bool CompressJpegImage(std::vector<std::uint8_t>& out, const std::uint8_t* rgb, std::uint32_t width,
                       std::uint32_t height, const char* imageName);
// Decodes one JPEG stream read from at most size bytes into width x height packed RGB pixels;
// false when it is damaged or is not of exactly that size with 3 components.
bool DecompressJpegImage(const std::uint8_t* data, std::size_t size, std::uint8_t* rgbOut, std::uint32_t width,
                         std::uint32_t height);
// The same into 4-byte pixels: B, G, R bytes and a fourth byte taken from alpha (width x height
// values), or 0 when alpha is null.
bool DecompressJpegImageArgb(const std::uint8_t* data, std::size_t size, std::uint8_t* argbOut, std::uint32_t width,
                             std::uint32_t height, const std::uint8_t* alpha);

} // namespace texcodecs
