/*
 * Opens images and carries the part of drawing that image classes share. Image data is recognised
 * by its first bytes, handed to the matching implementation and held through a reference-counted
 * handle, either in the caller's memory or in a buffer that the image takes over. A draw onto a
 * surface ends up in BltRaw, which picks the span routines for the target format, clips both axes
 * and then calls the virtual row methods once per source row. The base class supplies do-nothing
 * versions of the operations that an image class may leave out.
 */
#include "engine/image/qk_dib.h"

#include "engine/core/debug.h"
#include "engine/image/blend_tables.h"
#include "engine/image/generic_dib.h"
#include "engine/image/palettized_dib.h"
#include "engine/image/rle_dib.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cstdio>
#include <new>

// Copies share one implementation, so a change made through one handle shows in the others.
QKDib::QKDib(const QKDib& other) : m_impl(other.m_impl) {
    if (m_impl)
        ++m_impl->refCount;
}

QKDib& QKDib::operator=(const QKDib& other) {
    // Covers self-assignment and also two handles that already share an image, where the count
    // must stay as it is.
    if (other.m_impl == m_impl)
        return *this;
    if (other.m_impl)
        ++other.m_impl->refCount;
    Release();
    m_impl = other.m_impl;
    return *this;
}

QKDib& QKDib::operator=(QKDib&& other) noexcept {
    if (this != &other) {
        // If both handles share an image, the count drops from 2 to 1 here and this handle then
        // takes over the other's reference.
        Release();
        m_impl = other.m_impl;
        other.m_impl = nullptr;
    }
    return *this;
}

void QKDib::Release() {
    if (m_impl && --m_impl->refCount == 0)
        delete m_impl;
    m_impl = nullptr;
}

namespace {

// Makes the implementation for data of a known kind; null for anything else.
QKDibImpl* MakeImpl(std::uint8_t* data, std::size_t size) {
    switch (DetectImageKind(data, size)) {
        case kImageBmp:
        case kImageTiff:
        case kImageTga:
        case kImageTgaRle: {
            auto* impl = new (std::nothrow) QKGenericDibImpl(data, size);
            // A constructor can't return failure, so a missing pixel flag is how unusable data
            // shows; a failed allocation passes through as null.
            if (impl && !(impl->flags & kDibHasPixels)) {
                delete impl;
                return nullptr;
            }
            return impl;
        }
        case kImageQK: {
            auto* impl = new (std::nothrow) QKPalettizedDibImpl();
            if (impl && !impl->AttachData(data, size)) {
                delete impl;
                return nullptr;
            }
            return impl;
        }
        case kImageC2: {
            auto* impl = new (std::nothrow) QKRleDibImpl();
            if (impl && !impl->Attach(data, size)) {
                delete impl;
                return nullptr;
            }
            return impl;
        }
        default:
            return nullptr;
    }
}

} // namespace

QKDib QKDib::CreateFromData(std::uint8_t* data, std::size_t size) {
    if (!data)
        return QKDib();
    return QKDib(MakeImpl(data, size));
}

// The implementation is built while the vector still belongs to the caller, and the vector is
// moved only on success, so unrecognised data leaves it untouched. The size is cut to what the
// vector really holds.
QKDib QKDib::CreateFromData(std::vector<std::uint8_t>&& buffer, std::size_t dataSize) {
    dataSize = std::min(dataSize, buffer.size());
    QKDibImpl* impl = MakeImpl(buffer.data(), dataSize);
    if (!impl)
        return QKDib();
    // Palettized and run-length images point into the buffer; moving a vector keeps its storage.
    impl->AdoptData(std::move(buffer), dataSize);
    return QKDib(impl);
}

QKDib QKDib::LoadFile(const char* path) {
    if (!path)
        return QKDib();
    auto data = ReadWholeFile(path);
    if (!data) {
        DebugPrintf("Failed File Open");
        return QKDib();
    }
    // The zero padding stays in the buffer but is not counted as image data.
    std::size_t size = data->size() - kReadWholeFilePadding;
    QKDib dib = CreateFromData(std::move(*data), size);
    if (!dib)
        DebugPrintf("Image file not recognised or damaged: %s\n", path);
    return dib;
}

QKDib QKDib::CreateBlank(const int size[2], int format) {
    auto* impl = new (std::nothrow) QKGenericDibImpl(size, CheckedPixelFormat(format, "Blank image"));
    return QKDib(impl);
}

QKDib QKDib::CreatePalettized() {
    return QKDib(new (std::nothrow) QKPalettizedDibImpl());
}

// The returned vector is longer than the file by kReadWholeFilePadding zero bytes, which a caller
// must subtract to get the file's size.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const char* path) {
    if (!path)
        return std::nullopt;
    auto data = platform::ReadWholeFile(path);
    if (!data)
        return std::nullopt;
    data->resize(data->size() + kReadWholeFilePadding, 0);
    return data;
}

FileWrite WriteWholeFile(const char* path, const std::vector<std::uint8_t>& data) {
    std::FILE* f = std::fopen(platform::ResolvePath(path).c_str(), "wb");
    if (!f)
        return FileWrite::kNotOpened;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered bytes may fail to reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok ? FileWrite::kWritten : FileWrite::kFailed;
}

int DetectImageKind(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 2)
        return kImageUnknown;
    auto is = [&](char a, char b) { return data[0] == a && data[1] == b; };
    if (is('B', 'M'))
        return kImageBmp;
    if (is('Q', 'K'))
        return kImageQK;
    if (is('I', 'I') || is('M', 'M'))
        return kImageTiff;
    if (is('C', '2'))
        return kImageC2;
    // TGA has no magic at the front, so three header bytes stand in for it: no ID field, no colour
    // map, and an image type of 2 (plain) or 10 (run-length).
    if (size >= 3 && data[0] == 0 && data[1] == 0) {
        if (data[2] == 2)
            return kImageTga;
        if (data[2] == 10)
            return kImageTgaRle;
    }
    return kImageUnknown;
}

void QKDibImpl::AdoptData(std::vector<std::uint8_t>&& buffer, std::size_t size) {
    m_ownedData = std::move(buffer);
    fileData = m_ownedData.data();
    fileSize = size;
    flags |= kDibOwnsData;
}

// Gives the image its own copy of data that it has been borrowing. The copy lies at a new address,
// so OnDataMoved must run after fileData changes, letting a derived class renew its pointers into
// the block. Without data only the flag is set, and a second call does nothing.
void QKDibImpl::SetOwnsData() {
    if (flags & kDibOwnsData)
        return;
    if (fileData && fileSize) {
        m_ownedData.assign(fileData, fileData + fileSize);
        fileData = m_ownedData.data();
        flags |= kDibOwnsData;
        OnDataMoved();
    } else {
        flags |= kDibOwnsData;
    }
}

void QKDibImpl::AssertValid() const {
    if (!(flags & (kDibFromBmp | kDibFromTiff | kDibOwnFormat)))
        DebugPrintf("Invalid DIB");
}

// These defaults report 0, or false, for an operation that the image class does not override.
int QKDibImpl::BltFromRle(QKDibImpl*, const ImageRect*, const ImageRect*) {
    return 0;
}
int QKDibImpl::BltFromPalettized(QKDibImpl*, const ImageRect*, const ImageRect*) {
    return 0;
}
int QKDibImpl::BltFromGeneric(QKDibImpl*, const ImageRect*, const ImageRect*) {
    return 0;
}
int QKDibImpl::StretchFromGeneric(QKDibImpl*, const ImageRect*, const ImageRect*) {
    return 0;
}
int QKDibImpl::QuantizeFromGenericDithered(QKDibImpl*, const ImageRect*, const ImageRect*) {
    return 0;
}
void QKDibImpl::BltRow(std::uint8_t*, int, int, int) {}
void QKDibImpl::BltRowDoubled(std::uint8_t*, int, int, int, int) {}
bool QKDibImpl::BltToDC(platform::DrawContext&, int, int) {
    return false;
}
bool QKDibImpl::StretchToDC(platform::DrawContext&, int, int, int, int, int, int, int, int) {
    return false;
}
int QKDibImpl::StretchTo(const QKDib&, ImageRect, ImageRect) {
    return 0;
}
int QKDibImpl::QuantizeTo(const QKDib&, ImageRect, ImageRect) {
    return 0;
}

int QKDibImpl::BltToAt(const QKDib& target, int x, int y) {
    return BltTo(target, ImageRect{0, 0, width, height}, ImageRect{x, y, x + width, y + height});
}

// Right and bottom are passed as width and height, one past the last pixel; the clipping in BltRaw
// brings them back, so a 10 pixel wide image ends at column 9.
int QKDibImpl::BltWholeToSurface(const SurfaceDesc* surface, int dstLeft, int dstTop, int dstRight, int dstBottom) {
    if (!surface)
        return 0;
    return BltRaw(surface->bits, 0, 0, width, height, dstLeft, dstTop, dstRight, dstBottom, surface->width,
                  surface->height, surface->pitch, surface->bitsPerPixel);
}

int QKDibImpl::BltToSurface(const SurfaceDesc* surface, int srcLeft, int srcTop, int srcRight, int srcBottom,
                            int dstLeft, int dstTop, int dstRight, int dstBottom) {
    if (!surface)
        return 0;
    return BltRaw(surface->bits, srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom,
                  surface->width, surface->height, surface->pitch, surface->bitsPerPixel);
}

void ClipCopyAxis(int& s0, int& s1, int& d0, int& d1, int n, int N) {
    if (s0 < 0) {
        d0 -= s0;
        s0 = 0;
    }
    if (d0 < 0) {
        s0 -= d0;
        d0 = 0;
    }
    s1 = std::min(s1, n - 1);
    d1 = std::min(d1, N - 1);
    if (s1 - s0 > d1 - d0)
        s1 -= (s1 - s0) - (d1 - d0);
}

namespace {

// Clips one axis of a doubled draw in whole source pixels, each covering two target
// pixels, so that no pair ever reaches past the target's edge.
void ClipDoubled(int& s0, int& s1, int& d0, int& d1, int n, int N) {
    if (s0 < 0) {
        d0 -= 2 * s0;
        s0 = 0;
    }
    if (d0 < 0) {
        // Rounds up, so a pair cut by the edge is dropped whole: d0 = -3 skips 2 source pixels and
        // drawing starts at target column 1.
        int skip = (1 - d0) / 2; // source pixels wholly or partly left of the target
        s0 += skip;
        d0 += 2 * skip;
    }
    s1 = std::min(s1, n - 1);
    d1 = std::min(d1, N - 1);
    // An odd last column is left out: 9 columns hold 4 pairs. A negative span is set to -1
    // explicitly, since integer division would round -1 / 2 to 0 and make a draw outside the
    // target look merely empty.
    int pairs = d1 - d0 + 1 >= 0 ? (d1 - d0 + 1) / 2 : -1;
    if (s1 - s0 + 1 > pairs)
        s1 = s0 + pairs - 1;
}

} // namespace

// Returns 1 when the draw was carried out or clipped to exactly zero size, and 0 when it was
// refused or the clipped size is negative.
int QKDibImpl::BltRaw(std::uint8_t* dstBits, int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft,
                      int dstTop, int dstRight, int dstBottom, int dstWidth, int dstHeight, int dstPitch,
                      int dstFormat) {
    if (!dstBits || !(flags & kDibHasPixels))
        return 0;
    const SpanRoutines* set = SpanRoutinesFor(platform::PixelFormatFromCode(dstFormat));
    if (!set) {
        DebugPrintf("Image draw into an unsupported pixel format %d refused\n", dstFormat);
        return 0;
    }
    // Doubling needs both axes to match, and an odd target size also qualifies: 10 source pixels
    // double into 20 or 21. Other size differences are cropped, not stretched.
    bool doubled = srcRight - srcLeft + 1 == (dstRight - dstLeft + 1) / 2 &&
                   srcBottom - srcTop + 1 == (dstBottom - dstTop + 1) / 2;
    if (doubled) {
        ClipDoubled(srcLeft, srcRight, dstLeft, dstRight, width, dstWidth);
        ClipDoubled(srcTop, srcBottom, dstTop, dstBottom, height, dstHeight);
    } else {
        ClipCopyAxis(srcLeft, srcRight, dstLeft, dstRight, width, dstWidth);
        ClipCopyAxis(srcTop, srcBottom, dstTop, dstBottom, height, dstHeight);
    }
    int w = srcRight - srcLeft + 1;
    int h = srcBottom - srcTop + 1;
    if (w < 0 || h < 0)
        return 0;
    // BltRow and BltRowDoubled are not told the target format, so the shared table has to be set
    // before the first row.
    g_SpanTable = *set;
    if (w == 0 || h == 0)
        return 1;
    // Uses the clipped target corner, with offsets widened before multiplying. At 2 bytes per
    // pixel, column 5 of row 2 with a pitch of 1280 lies at byte 2570.
    std::uint8_t* dst = dstBits + static_cast<std::ptrdiff_t>(set->bytesPerPixel) * dstLeft +
                        static_cast<std::ptrdiff_t>(dstTop) * dstPitch;
    for (int y = srcTop; y <= srcBottom; ++y) {
        if (doubled) {
            BltRowDoubled(dst, y, srcLeft, w, dstPitch);
            // Each source row fills two target rows, so the pointer moves on by two pitches.
            dst += 2 * static_cast<std::ptrdiff_t>(dstPitch);
        } else {
            BltRow(dst, y, srcLeft, w);
            dst += dstPitch;
        }
    }
    return 1;
}
