#pragma once
// Reference-counted image handles over the three image kinds: generic DIB images (BMP,
// TIFF, TGA or blank), palettized "QK" sprites and 16-bit "C2" run-length sprites. All of
// them draw into a SurfaceDesc through BltRaw, which clips and picks the span routines.

#include "engine/image/surface_desc.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
class DibSection;
class DrawContext;
} // namespace platform

class QKDibImpl;
class QKGenericDibImpl;

// Image flags.
enum : std::uint8_t {
    kDibHasPixels = 0x01,
    kDibHasAlpha = 0x02,
    kDibFromBmp = 0x08,
    kDibFromTiff = 0x10,
    kDibFromTga = 0x20,
    kDibOwnFormat = 0x40,
    kDibOwnsData = 0x80,
};

// Option flags.
enum : std::uint8_t {
    kDibOptionDither = 0x01,
    kDibOptionAlphaThreshold = 0x02,
    kDibOption240Colours = 0x04,
    kDibOption15Colours = 0x08,
    kDibOptionCompress = 0x10,
};

// The kinds DetectImageKind tells apart.
enum ImageKind : int {
    kImageBmp = 0,
    kImageTiff = 1,
    kImageQK = 2,
    kImageC2 = 3,
    kImageTga = 4,
    kImageTgaRle = 5,
    kImageUnknown = 6,
};

class QKDib {
public:
    QKDib() = default;
    // Takes over the creation reference of a new implementation.
    explicit QKDib(QKDibImpl* impl) : m_impl(impl) {}
    QKDib(const QKDib& other);
    QKDib(QKDib&& other) noexcept : m_impl(other.m_impl) { other.m_impl = nullptr; }
    QKDib& operator=(const QKDib& other);
    QKDib& operator=(QKDib&& other) noexcept;
    ~QKDib() { Release(); }

    void Release();
    QKDibImpl* Get() const { return m_impl; }
    QKDibImpl* operator->() const { return m_impl; }
    explicit operator bool() const { return m_impl != nullptr; }

    // An image over caller data of the given size (the data stays the caller's and must
    // outlive the image); the empty handle for data of no known kind or damaged data.
    static QKDib CreateFromData(std::uint8_t* data, std::size_t size);
    // The same over a buffer that the image keeps (flag 0x80). Only the first dataSize bytes
    // count as data (ReadWholeFile's zero padding stays outside).
    static QKDib CreateFromData(std::vector<std::uint8_t>&& buffer, std::size_t dataSize);
    static QKDib LoadFile(const char* path);
    // A blank generic image; a format code of no format gives an image without pixels.
    static QKDib CreateBlank(const int size[2], int format);
    static QKDib CreatePalettized();

private:
    QKDibImpl* m_impl = nullptr;
};

// The whole file followed by 20 zero bytes; nullopt when it can't be read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const char* path);
constexpr std::size_t kReadWholeFilePadding = 20;

// Writes data as the whole file at path. Callers tell a file that could not be made from a
// failed write: only the second gets a diagnostic.
enum class FileWrite { kWritten, kNotOpened, kFailed };
FileWrite WriteWholeFile(const char* path, const std::vector<std::uint8_t>& data);

// Tells the kind of an image by its first bytes (fewer than 3 bytes: unknown).
int DetectImageKind(const std::uint8_t* data, std::size_t size);

// Clips one axis of a normal draw: source [s0, s1] of an image n wide into [d0, d1] of a
// target N wide. Nothing is scaled: the destination only limits the copy.
void ClipCopyAxis(int& s0, int& s1, int& d0, int& d1, int n, int N);

class QKDibImpl {
public:
    QKDibImpl() = default;
    QKDibImpl(const QKDibImpl&) = delete;
    QKDibImpl& operator=(const QKDibImpl&) = delete;
    virtual ~QKDibImpl() = default;

    // Attaches a data block of size bytes (palettized images); false for damaged data.
    virtual bool AttachData(std::uint8_t* data, std::size_t size) {
        (void)data;
        (void)size;
        return false;
    }

    virtual int BltFromRle(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect);
    virtual int BltFromPalettized(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect);
    virtual int BltFromGeneric(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect);
    virtual int StretchFromGeneric(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect);
    virtual int QuantizeFromGenericDithered(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect);

    // Draws count pixels of row y from column x0 into a destination row, with the span
    // routines selected by the current draw.
    virtual void BltRow(std::uint8_t* dst, int y, int x0, int count);
    // The same at twice the size: each source pixel becomes 2 x 2 pixels over two rows.
    virtual void BltRowDoubled(std::uint8_t* dst, int y, int x0, int count, int pitch);

    virtual bool BltToDC(platform::DrawContext& dc, int x, int y);
    virtual bool StretchToDC(platform::DrawContext& dc, int srcLeft, int srcTop, int srcRight, int srcBottom,
                             int dstLeft, int dstTop, int dstRight, int dstBottom);

    int BltToAt(const QKDib& target, int x, int y);
    // Double dispatch: the target draws this image with the routine for this image's kind.
    virtual int BltTo(const QKDib& target, ImageRect src, ImageRect dst) = 0;
    virtual int StretchTo(const QKDib& target, ImageRect src, ImageRect dst);
    virtual int QuantizeTo(const QKDib& target, ImageRect src, ImageRect dst);

    int BltWholeToSurface(const SurfaceDesc* surface, int dstLeft, int dstTop, int dstRight, int dstBottom);
    int BltToSurface(const SurfaceDesc* surface, int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft,
                     int dstTop, int dstRight, int dstBottom);
    // The drawing path of every image kind; 1 when drawn, 0 when nothing could be drawn.
    int BltRaw(std::uint8_t* bits, int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop,
               int dstRight, int dstBottom, int dstWidth, int dstHeight, int dstPitch, int dstFormat);

    virtual bool SetPixelFormat(int format) {
        (void)format;
        return false;
    }
    virtual void ApplyGamma(float gamma) { (void)gamma; }
    virtual void SetColorKey(int paletteIndex) { (void)paletteIndex; }
    virtual const std::uint16_t* GetPalette(int* count) {
        if (count)
            *count = 0;
        return nullptr;
    }
    void GetSize(int out[2]) const {
        out[0] = width;
        out[1] = height;
    }
    virtual bool SetColorKeyRGB(std::uint32_t key) {
        (void)key;
        return false;
    }
    virtual int GetPixel(int x, int y) {
        (void)x;
        (void)y;
        return 0;
    }
    virtual bool SetPixel(int x, int y, std::uint32_t color) {
        (void)x;
        (void)y;
        (void)color;
        return false;
    }
    virtual void GetBounds(ImageRect* out) {
        if (out)
            *out = ImageRect{};
    }
    virtual int FindColumnTop(int x) {
        (void)x;
        return 0;
    }
    virtual void BuildPairTable() {}
    virtual QKDib Clone() { return QKDib(); }
    virtual void FlipVertical() {}
    virtual void MirrorHorizontal() {}
    virtual bool SaveToFile(const char* path) {
        (void)path;
        return false;
    }
    // Bytes written, or needed when out is null; -1 when the image can't be saved this way
    // or the capacity is too small.
    virtual int SaveToMemory(std::uint8_t* out, std::size_t capacity) {
        (void)out;
        (void)capacity;
        return -1;
    }
    void AssertValid() const;
    virtual bool GetDC(platform::DrawContext** out) {
        if (out)
            *out = nullptr;
        return false;
    }
    virtual platform::DibSection* GetBitmapHandle() { return nullptr; }
    virtual void ReleaseDC() {}
    // Makes the image keep its data: caller data is copied into storage the image owns.
    void SetOwnsData();

    // Generic images only: the generic implementation behind this one, or null.
    virtual QKGenericDibImpl* AsGeneric() { return nullptr; }

    // The format that pixelFormat holds the code of; Unknown for a code of no format.
    platform::PixelFormat Format() const { return platform::PixelFormatFromCode(pixelFormat); }

    // Fields.
    int refCount = 1;
    std::uint8_t flags = 0;
    std::uint8_t optionFlags = 0;
    int pixelFormat = 0; // format code (the palette's for palettized images)
    int width = 0;
    int height = 0;
    int pitch = 0;
    std::uint8_t* bits = nullptr;
    std::uint8_t* fileData = nullptr;
    std::size_t fileSize = 0;

    // Keeps a buffer as the image's data (flag 0x80) and points fileData at it.
    void AdoptData(std::vector<std::uint8_t>&& buffer, std::size_t size);

protected:
    // Called when SetOwnsData moved the data to new storage: the image re-reads it there.
    virtual void OnDataMoved() {}

    std::vector<std::uint8_t> m_ownedData;
};

// Run-length rows as both sprite kinds store them: a table of u32 offsets from the start of
// the block, one per row, each pointing at runs that end in an end code. A kind describes
// its runs with a codec type:
//   static bool Read(const std::uint8_t*& p, const std::uint8_t* end, SpriteRun& run,
//                    bool* damaged = nullptr); // false at the end code, at an unknown code
//                                              // and (setting *damaged) past the block's end
//   static int BytesPerPixel(std::uint8_t code); // run data bytes per pixel
//   static constexpr std::uint8_t kEnd, kTransparent;
struct SpriteRun {
    std::uint8_t code = 0;
    int n = 0;
    const std::uint8_t* data = nullptr;
};

namespace spriterows {

// Walks a row to its end code; false when it runs off the block. *length counts the end (or
// unknown) code as well; *pixels is the sum of the run lengths.
template <typename Codec>
bool RowIsSound(const std::uint8_t* p, const std::uint8_t* end, std::size_t* length = nullptr,
                std::uint64_t* pixels = nullptr) {
    const std::uint8_t* start = p;
    SpriteRun run;
    bool damaged = false;
    std::uint64_t sum = 0;
    while (Codec::Read(p, end, run, &damaged))
        sum += static_cast<std::uint64_t>(run.n);
    if (damaged)
        return false;
    if (length)
        *length = static_cast<std::size_t>(p - start) + 1;
    if (pixels)
        *pixels = sum;
    return true;
}

// Checks the offset table of a block of total bytes: null when every row lies inside the
// block after the table, otherwise the reason it doesn't. Rows that started in the header or
// the table could be rewritten by in-place colour conversions into different header values.
// *widest gets the largest sum of run lengths of any row, so that draws can tell the rows
// that need no cutting at the right edge.
template <typename Codec>
const char* CheckRowTable(const std::uint8_t* block, std::size_t total, const std::uint8_t* table, std::size_t rows,
                          std::uint64_t* widest = nullptr) {
    const std::size_t firstRowByte = static_cast<std::size_t>(table - block) + 4 * rows;
    std::uint32_t lastChecked = 0;
    std::uint64_t most = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint32_t offset = LoadU32(table + 4 * y);
        if (offset >= total)
            return "row offset beyond the block";
        if (offset < firstRowByte)
            return "row offset inside the header";
        std::uint64_t pixels = 0;
        if (offset != lastChecked && !RowIsSound<Codec>(block + offset, block + total, nullptr, &pixels))
            return "row runs beyond the block";
        most = std::max(most, pixels);
        lastChecked = offset;
    }
    if (widest)
        *widest = most;
    return nullptr;
}

// Row y's runs through the offset table, or null when the offset lies outside the block.
inline const std::uint8_t* RowAt(const std::uint8_t* block, std::size_t blockSize, const std::uint8_t* table, int y) {
    std::uint32_t offset = LoadU32(table + 4u * y);
    return offset < blockSize ? block + offset : nullptr;
}

// Calls draw(run, d, m) for the pieces of a row's runs that cover columns x0 to x0 + count - 1:
// m (at least 1) pixels from column x0 + d, the run's data advanced to the first of them.
// Draw loops pass a lambda that is forced inline and takes the run and its captures by
// value, so that nothing has to be reloaded around the span routine calls.
template <typename Codec, typename Draw>
[[gnu::always_inline]] inline void ForEachSpan(const std::uint8_t* p, const std::uint8_t* end, int x0, int count,
                                               Draw&& draw) {
    SpriteRun run;
    int pos = 0;
    for (;;) {
        if (!Codec::Read(p, end, run))
            return;
        if (pos + run.n > x0) {
            int skip = x0 - pos;
            run.n -= skip;
            run.data += skip * Codec::BytesPerPixel(run.code);
            break;
        }
        pos += run.n;
    }
    int d = 0;
    for (;;) {
        int m = std::min(run.n, count - d);
        if (m > 0) {
            draw(static_cast<const SpriteRun&>(run), d, m);
            d += m;
        }
        if (d >= count || !Codec::Read(p, end, run))
            return;
    }
}

// The first of height rows that has any run, or height when none has.
template <typename Codec, typename RowOf>
int FirstRowWithRuns(int height, RowOf&& rowOf) {
    int y = 0;
    for (; y < height; ++y) {
        const std::uint8_t* row = rowOf(y);
        if (row && *row != Codec::kEnd)
            break;
    }
    return y;
}

// The box around every run that is not transparent (right and bottom inclusive); empty
// when there is none.
template <typename Codec, typename RowOf>
ImageRect DrawnBounds(int height, const std::uint8_t* end, RowOf&& rowOf) {
    int top = FirstRowWithRuns<Codec>(height, rowOf);
    if (top >= height)
        return ImageRect{};
    // Run lengths are summed in 64 bits: a long row of long runs passes any int.
    int bottom = top;
    long long left = LLONG_MAX, rightEnd = LLONG_MIN;
    bool drawn = false;
    for (int y = top; y < height; ++y) {
        const std::uint8_t* p = rowOf(y);
        if (!p)
            continue;
        SpriteRun run;
        long long pos = 0;
        while (Codec::Read(p, end, run)) {
            if (run.code != Codec::kTransparent) {
                drawn = true;
                bottom = y;
                left = std::min(left, pos);
                rightEnd = std::max(rightEnd, pos + run.n);
            }
            pos += run.n;
        }
    }
    if (!drawn)
        return ImageRect{};
    return ImageRect{static_cast<int>(std::min<long long>(left, INT_MAX)), top,
                     static_cast<int>(std::min<long long>(rightEnd - 1, INT_MAX)), bottom};
}

// A body of rows back to back after a new offset table, whatever order the rows were stored
// in; front is where the body starts in the block.
template <typename Codec, typename RowOf>
std::vector<std::uint8_t> PackRows(int height, std::size_t front, const std::uint8_t* end, RowOf&& rowOf) {
    std::vector<std::uint8_t> body(4u * height);
    for (int y = 0; y < height; ++y) {
        StoreU32(body.data() + 4u * y, static_cast<std::uint32_t>(front + body.size()));
        const std::uint8_t* row = rowOf(y);
        std::size_t length = 0;
        if (row && RowIsSound<Codec>(row, end, &length))
            body.insert(body.end(), row, row + length - 1);
        body.push_back(Codec::kEnd);
    }
    return body;
}

} // namespace spriterows
