/*
 * Draws, animates and hit-tests sprites whose images live in a single block of file data,
 * addressed throughout by byte offsets into that block. A set fills the block either by reading a
 * file in pieces or by mapping it, and publishes it to its sprites when it is complete. Creating a
 * sprite checks its entry, frames and image blocks, and the verdicts are cached by offset.
 * Whenever the block is replaced or dropped, the caches are emptied and each sprite is rebased,
 * which checks its entry again or leaves it detached. The set owns its sprites and deletes them.
 */
#include "engine/ui/art_set.h"

#include "engine/core/debug.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/image/palettized_dib.h"
#include "platform/clock/clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

namespace {

// The entry of the last random pick of any art set.
int g_lastRandomPick = -1;

// A generator of its own: the engine's shared sequence must not move for an interface choice.
std::minstd_rand& PickGenerator() {
    // Default seeded, so each run of the program produces the same sequence of numbers.
    static std::minstd_rand generator;
    return generator;
}

// Asked afresh on each call, because Reload compares the current code with the one noted when the
// data was loaded.
int ScreenFormatCode() {
    return platform::PixelFormatCode(ScreenPixelFormat());
}

// Truncation toward zero, held inside the int range (NaN gives 0).
long long Trunc(double v) {
    if (!(v == v))
        return 0;
    // The clamp comes before the cast, since converting a double that does not fit the integer
    // type is undefined. The result is 64 bits wide so that callers can add offsets to it without
    // overflow.
    return static_cast<long long>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Folds only A to Z, independent of the locale, so entry names compare the same way everywhere.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Coordinates are 64-bit because they are sums of 32-bit file values, sprite positions and caller
// offsets, which could overflow an int.
struct Rect64 {
    long long left, top, right, bottom;
};

// Win32 rectangle intersection: right and bottom are exclusive, so one pixel wide or high
// rectangles come out empty.
bool IntersectExclusive(const Rect64& a, const Rect64& b, Rect64& out) {
    out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return out.left < out.right && out.top < out.bottom;
}

// One axis of a doubled draw, clipped in whole source pixels to the image (n wide) and the
// target (N wide) as the image library would, so that it receives only small values with the
// destination exactly twice the source.
bool ClipDoubledAxis(long long& s0, long long& s1, long long& d0, long long& d1, long long n, long long N) {
    // Each source pixel skipped moves the destination by two. With s0 = -3 and d0 = 10, drawing
    // starts at source 0 and destination 16.
    if (s0 < 0) {
        d0 -= 2 * s0;
        s0 = 0;
    }
    if (d0 < 0) {
        // Rounds up to whole source pixels, so a pixel that is half outside is dropped entirely.
        // With d0 = -3, skip is 2 and d0 becomes 1, leaving target column 0 untouched.
        long long skip = (1 - d0) / 2;
        s0 += skip;
        d0 += 2 * skip;
    }
    s1 = std::min(s1, n - 1);
    // Counts the whole pairs of target pixels that remain. With N = 10 and d0 = 7 three columns
    // are left, which hold one doubled pixel. With no room at all the count is zero or less, s1
    // falls below s0 and the axis is rejected.
    long long room = (std::min(d1, N - 1) - d0 + 1) / 2;
    s1 = std::min(s1, s0 + room - 1);
    if (s1 < s0)
        return false;
    d1 = d0 + 2 * (s1 - s0 + 1) - 1;
    return true;
}

// One axis of a normal draw clipped to the image and the target.
bool ClipAxis(long long& s0, long long& s1, long long& d0, long long& d1, long long n, long long N) {
    // lo and hi are the first and last usable steps from the start, common to source and
    // destination. For s 0 to 9, d0 = -4, n = 10 and N = 5 they are 4 and 8, giving source 4 to 8
    // on target 0 to 4. The incoming d1 is not read, it is just replaced.
    long long lo = std::max({0ll, -s0, -d0});
    long long hi = std::min({s1 - s0, n - 1 - s0, N - 1 - d0});
    if (hi < lo)
        return false;
    long long s = s0, d = d0;
    s0 = s + lo;
    s1 = s + hi;
    d0 = d + lo;
    d1 = d + hi;
    return true;
}

// Which rows of an image are wholly opaque: plain rows always are; run-length rows when their
// runs are all opaque and cover the width.
std::vector<std::uint8_t> OpaqueRows(const QKPalettizedDibImpl& image) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(std::max(image.height, 0)), 1);
    if (!image.IsRunLengthCoded())
        return rows;
    const std::uint8_t* end = image.header + image.BlockSize();
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.GetRowData(y);
        long long covered = 0;
        bool opaque = p != nullptr;
        // Walks the codes of one row until the end mark. The two short codes carry their count in
        // the low six bits, the long opaque one in the 16 bits that follow. Any other code makes
        // the row count as not opaque, which merely sends it down the slower path in DrawDoubled.
        while (opaque && p < end && *p != kQKEnd) {
            std::uint8_t code = *p;
            if (code >= kQKLiteralShort) {
                covered += code & 0x3F;
                p += 1 + (code & 0x3F);
            } else if (code >= kQKSolidShort) {
                covered += code & 0x3F;
                p += 2;
            } else if (code == kQKOpaque && end - p >= 3) {
                int n = LoadU16(p + 1);
                covered += n;
                p += 3 + n;
            } else {
                opaque = false;
            }
        }
        // The end mark must have been met inside the block and the runs must reach the full width.
        // A row that stops short leaves pixels unset, so it can't be copied as a solid strip.
        rows[y] = opaque && p < end && covered >= image.width;
    }
    return rows;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sprites

CArtsetSprite::CArtsetSprite(CArtset& owner, std::uint32_t entryOffset, std::uint8_t* data)
    : entry(entryOffset), base(data), m_owner(&owner) {
    frameCount = static_cast<int>(std::max(0, ReadI32(entry + kArtsetEntryFrameCountAt)));
    SetFrame(0);
}

// The sum is made in 64 bits, so a large 32-bit offset from the file can't wrap round and appear
// to fit. The read helpers below give 0 for anything outside, which lets callers treat a bad
// offset as an empty value.
bool CArtsetSprite::Fits(std::uint64_t offset, std::uint64_t bytes) const {
    return base && offset + bytes <= m_owner->size;
}

std::int32_t CArtsetSprite::ReadI32(std::uint64_t offset) const {
    return Fits(offset, 4) ? static_cast<std::int32_t>(LoadU32(base + offset)) : 0;
}

std::uint32_t CArtsetSprite::ReadU32(std::uint64_t offset) const {
    return Fits(offset, 4) ? LoadU32(base + offset) : 0;
}

// Selects a frame by number and resolves its record. An index outside the table is not taken
// modulo the count: with five frames, 7 becomes 0 and -3 becomes 4 when looping, and 4 and 0
// otherwise. Without a valid entry or any frames the current state is left alone.
void CArtsetSprite::SetFrame(int index) {
    if (!IsValid() || frameCount <= 0)
        return;
    frame = index;
    if (frame >= frameCount)
        frame = loop ? 0 : frameCount - 1;
    if (frame < 0)
        frame = loop ? frameCount - 1 : 0;
    std::uint64_t slot = static_cast<std::uint64_t>(entry) + kArtsetEntryFrameTableAt + 4ull * frame;
    std::uint32_t offset = ReadU32(slot);
    // An offset of 0 stands in for a record that does not fit, so m_hasFrame is what tells whether
    // the frame can really be used.
    currentFrame = Fits(offset, kArtsetFrameImageTableAt) ? offset : 0;
    m_hasFrame = Fits(slot, 4) && Fits(offset, kArtsetFrameImageTableAt);
}

// The duration is stored as the bits of a float and may be zero, negative or NaN. Callers must
// cope with that.
float CArtsetSprite::FrameDuration() const {
    std::uint32_t bits = ReadU32(static_cast<std::uint64_t>(currentFrame) + kArtsetFrameDurationAt);
    float d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

int CArtsetSprite::FrameImageCount() const {
    if (!HasFrame())
        return 0;
    std::int32_t n = ReadI32(static_cast<std::uint64_t>(currentFrame) + kArtsetFrameImageCountAt);
    std::uint64_t table = static_cast<std::uint64_t>(currentFrame) + kArtsetFrameImageTableAt;
    // The whole table must fit before the count is believed, so a loop over the images stays
    // bounded by the size of the data.
    if (n <= 0 || !Fits(table, 4ull * static_cast<std::uint64_t>(n)))
        return 0;
    return n;
}

// Returns 0 unless the complete record fits. Draw and HitTest rely on this when they read its
// fields straight from base without further checks.
std::uint32_t CArtsetSprite::FrameImage(int i) const {
    std::uint32_t offset =
        ReadU32(static_cast<std::uint64_t>(currentFrame) + kArtsetFrameImageTableAt + 4ull * static_cast<unsigned>(i));
    return Fits(offset, kArtsetImageRecordSize) ? offset : 0;
}

const std::vector<std::uint8_t>* CArtsetSprite::OpaqueRowsOf(std::uint32_t imageOffset) {
    if (!imageOffset)
        return nullptr;
    CArtset::BlockImage* block = m_owner->Block(ReadU32(static_cast<std::uint64_t>(imageOffset) + kArtsetImageDataAt));
    return block && block->sound ? &block->opaqueRows : nullptr;
}

// Draws source columns s0 to s1 and rows t0 to t1, both ends included, at twice the size. Pixels
// are written straight into the target, so the caller must have clipped with ClipDoubledAxis: 2n
// columns and two target rows per source row have to fit.
void CArtsetSprite::DrawDoubled(SurfaceDesc* target, QKDibImpl* image, const std::vector<std::uint8_t>& opaqueRows,
                                int s0, int s1, int t0, int t1, int d0, int e0) {
    const int bpp = BytesPerPixelOf(target->bitsPerPixel);
    const int n = s1 - s0 + 1;
    // Kept between calls to avoid allocating for each image. It is shared by all sprites, so two
    // threads must not draw doubled at the same time.
    static std::vector<std::uint8_t> scratch;
    scratch.resize(static_cast<std::size_t>(n) * bpp);
    SurfaceDesc row{scratch.data(), n, 1, n * bpp, target->bitsPerPixel};
    for (int y = t0; y <= t1; ++y) {
        const int top = e0 + 2 * (y - t0);
        std::uint8_t* out =
            target->bits + static_cast<std::ptrdiff_t>(top) * target->pitch + static_cast<std::ptrdiff_t>(d0) * bpp;
        // Rows with see-through pixels go to the image's own stretching blit, because a scratch
        // copy can't tell which pixels should leave the target unchanged.
        if (y >= static_cast<int>(opaqueRows.size()) || !opaqueRows[y] || (bpp != 2 && bpp != 3 && bpp != 4)) {
            image->BltToSurface(target, s0, y, s1, y, d0, top, d0 + 2 * n - 1, top + 1);
            continue;
        }
        // Converts one row to target pixels at normal size. If that fails the scratch still holds
        // older pixels, so the row is skipped.
        if (!image->BltToSurface(&row, s0, y, s1, y, 0, 0, n - 1, 0))
            continue;
        const std::uint8_t* in = scratch.data();
        if (bpp == 2) {
            for (int i = 0; i < n; ++i) {
                std::uint32_t p = LoadU16(in + 2 * i);
                // Two equal 16-bit pixels in one store: 0x1234 becomes 0x12341234.
                StoreU32(out + 4 * i, p | (p << 16));
            }
        } else if (bpp == 4) {
            for (int i = 0; i < n; ++i) {
                std::uint32_t p = LoadU32(in + 4 * i);
                StoreU32(out + 8 * i, p);
                StoreU32(out + 8 * i + 4, p);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                std::memcpy(out + 6 * i, in + 3 * i, 3);
                std::memcpy(out + 6 * i + 3, in + 3 * i, 3);
            }
        }
        // The second target row is a copy of the finished first one, which saves widening the
        // pixels again.
        std::memcpy(out + target->pitch, out, static_cast<std::size_t>(2 * n) * bpp);
    }
}

QKDibImpl* CArtsetSprite::ImageOf(std::uint32_t imageOffset) {
    if (!imageOffset)
        return nullptr;
    CArtset::BlockImage* block = m_owner->Block(ReadU32(static_cast<std::uint64_t>(imageOffset) + kArtsetImageDataAt));
    return block && block->sound ? block->image.Get() : nullptr;
}

// Sums the durations of all frames, or gives -1 when any of them is not positive and finite, or
// when the total would not fit a float. Advance divides by the result only if it is positive. An
// offset outside the data reads as duration 0 and so also ends in -1.
float CArtsetSprite::CycleDuration() const {
    double sum = 0;
    for (int f = 0; f < frameCount; ++f) {
        std::uint32_t offset = ReadU32(static_cast<std::uint64_t>(entry) + kArtsetEntryFrameTableAt + 4ull * f);
        std::uint32_t bits = ReadU32(static_cast<std::uint64_t>(offset) + kArtsetFrameDurationAt);
        float d;
        std::memcpy(&d, &bits, sizeof d);
        if (!(d > 0) || !std::isfinite(d))
            return -1;
        sum += d;
    }
    return sum > 0 && sum < 3e38 ? static_cast<float>(sum) : -1;
}

// Moves the animation clock and then the position. Leftover time is carried over: with frames of
// 100, a time of 250 takes two steps and leaves 50. Switching animate off stops the motion too,
// while a sprite without a usable frame still moves.
void CArtsetSprite::Advance(float milliseconds) {
    if (!animate)
        return;
    if (IsValid() && HasFrame()) {
        time += milliseconds * speed;
        // Infinity or NaN would defeat the comparisons and remainders below, so the clock restarts
        // at 0.
        if (!std::isfinite(time))
            time = 0;
        // Bounded walks: a frame of no positive duration shows for one call; a clamped end
        // takes the remainder at once, and a long step goes round the cycle once by division.
        const int reduceAfter = std::min(frameCount, 64);
        // Upper bound on steps for either walk, so that durations too small to change a large time
        // can't keep the loop running.
        const long long limit = static_cast<long long>(reduceAfter) + frameCount + 2;
        bool moved = false, reduced = false;
        for (long long steps = 0; HasFrame(); ++steps) {
            float d = FrameDuration();
            // Written as a negation so that a NaN duration also ends the walk. A time exactly
            // equal to the duration still belongs to the current frame.
            if (!(time > d))
                break;
            if (!(d > 0)) {
                // If this call has already changed the frame, the walk stops here so that the
                // frame is shown. Otherwise it has been shown and the next one is due.
                if (!moved)
                    NextFrame();
                time = 0;
                break;
            }
            if (!loop && frame == frameCount - 1) {
                // The last frame stays and its clock wraps into the range above 0 up to d. With d
                // = 100, a time of 250 becomes 50 and 200 becomes 100.
                time = std::fmod(time, d);
                if (time <= 0)
                    time += d;
                break;
            }
            // After a bounded number of single steps the rest is cut by whole cycles. For four
            // looping frames of 100 and a time of 10050, four steps leave 9650, and the remainder
            // by 400 is 50.
            if (steps >= reduceAfter && !reduced) {
                reduced = true;
                float cycle = CycleDuration();
                if (cycle > 0) {
                    time = std::fmod(time, cycle);
                    continue;
                }
            }
            if (steps > limit) {
                time = 0;
                break;
            }
            int before = frame;
            time -= d;
            NextFrame();
            // Compared by number, since a step need not change the frame, for example when there
            // is just one.
            moved = moved || frame != before;
        }
        // Mirror of the walk above for a negative clock, which a negative speed can cause. Here a
        // duration must also be finite, because adding infinity would ruin the clock.
        for (long long steps = 0; HasFrame() && time < 0; ++steps) {
            float d = FrameDuration();
            if (!(d > 0) || !std::isfinite(d)) {
                if (!moved)
                    PreviousFrame();
                time = 0;
                break;
            }
            if (!loop && frame == 0) {
                // The remainder keeps the sign of time, so d is added to bring it back up: with d
                // = 100, -250 gives -50 and then 50.
                time = std::fmod(time, d);
                if (time < 0)
                    time += d;
                break;
            }
            if (steps >= reduceAfter && !reduced) {
                reduced = true;
                float cycle = CycleDuration();
                if (cycle > 0) {
                    time = std::fmod(time, cycle);
                    continue;
                }
            }
            if (steps > limit) {
                time = 0;
                break;
            }
            time += d;
            PreviousFrame();
            moved = true;
        }
    }
    // Position moves with the old velocity before the acceleration is applied. From rest with ax =
    // 1, a step of 10 leaves x unchanged and sets vx to 10, and the next step of 10 adds 100.
    // Results therefore depend on the step length.
    x += milliseconds * vx;
    y += milliseconds * vy;
    vx += milliseconds * ax;
    vy += milliseconds * ay;
}

// Size of the first image of the current frame, even if the frame has several. It is the full
// image width, not the part named by the record's rectangle.
int CArtsetSprite::GetWidth() {
    QKDibImpl* image = FrameImageCount() > 0 ? ImageOf(FrameImage(0)) : nullptr;
    return image ? image->width : 0;
}

int CArtsetSprite::GetHeight() {
    QKDibImpl* image = FrameImageCount() > 0 ? ImageOf(FrameImage(0)) : nullptr;
    return image ? image->height : 0;
}

// Offsets are reported just for frames of exactly one image. With several images no single offset
// applies, and the answer is 0.
int CArtsetSprite::GetHotSpotX() {
    if (FrameImageCount() != 1)
        return 0;
    std::uint32_t image = FrameImage(0);
    return image ? ReadI32(static_cast<std::uint64_t>(image) + kArtsetImageXAt) : 0;
}

int CArtsetSprite::GetHotSpotY() {
    if (FrameImageCount() != 1)
        return 0;
    std::uint32_t image = FrameImage(0);
    return image ? ReadI32(static_cast<std::uint64_t>(image) + kArtsetImageYAt) : 0;
}

ImageRect* CArtsetSprite::GetBounds(ImageRect* out) {
    if (!out)
        return out;
    // The sums are made in 64 bits and held to the int range at the end, so a sprite far away gets
    // a clamped rectangle rather than one that has wrapped to the other side.
    auto clampInt = [](long long v) { return static_cast<std::int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
    long long left = GetHotSpotX() + Trunc(x);
    long long top = GetHotSpotY() + Trunc(y);
    *out = ImageRect{clampInt(left), clampInt(top), clampInt(left + GetWidth()), clampInt(top + GetHeight())};
    return out;
}

bool CArtsetSprite::Draw(SurfaceDesc* target, int px, int py, bool doubleSize) {
    if (!IsValid() || !HasFrame() || !visible)
        return false;
    // A null target turns the call into a question: would this sprite be drawn at all? True does
    // not promise that pixels were written, as images that are missing or clipped away are passed
    // over.
    if (!target)
        return true;
    const int format = ScreenFormatCode();
    const Rect64 clipRect{clip.left, clip.top, clip.right, clip.bottom};
    const int images = FrameImageCount();
    for (int i = 0; i < images; ++i) {
        std::uint32_t record = FrameImage(i);
        QKDibImpl* image = ImageOf(record);
        if (!image)
            continue;
        const std::uint8_t* r = base + record;
        Rect64 source{static_cast<std::int32_t>(LoadU32(r)), static_cast<std::int32_t>(LoadU32(r + 4)),
                      static_cast<std::int32_t>(LoadU32(r + 8)), static_cast<std::int32_t>(LoadU32(r + 12))};
        // ox and oy map image coordinates to the target. The sprite position is truncated before
        // the sum, so the images of a frame keep their distances whatever the fraction of x and y.
        long long ox = static_cast<std::int32_t>(LoadU32(r + kArtsetImageXAt)) + Trunc(x) + px;
        long long oy = static_cast<std::int32_t>(LoadU32(r + kArtsetImageYAt)) + Trunc(y) + py;
        Rect64 clipped;
        if (!IntersectExclusive({source.left + ox, source.top + oy, source.right + ox, source.bottom + oy}, clipRect,
                                clipped))
            continue;
        // From here right and bottom count as the last pixel included, unlike in the emptiness
        // test above. A record running from 0 to 9 draws ten columns.
        long long s0 = clipped.left - ox, s1 = clipped.right - ox, t0 = clipped.top - oy, t1 = clipped.bottom - oy;
        long long d0 = clipped.left, d1 = clipped.right, e0 = clipped.top, e1 = clipped.bottom;
        bool drawable;
        if (doubleSize) {
            // Doubles the extent while the top left corner stays put: 10 to 14 is five pixels and
            // becomes 10 to 19. The clip rectangle has been applied at single size, so after this
            // step only the target's edges limit the drawing.
            d1 = 2 * d1 - d0 + 1;
            e1 = 2 * e1 - e0 + 1;
            drawable = ClipDoubledAxis(s0, s1, d0, d1, image->width, target->width) &&
                       ClipDoubledAxis(t0, t1, e0, e1, image->height, target->height);
        } else {
            drawable = ClipAxis(s0, s1, d0, d1, image->width, target->width) &&
                       ClipAxis(t0, t1, e0, e1, image->height, target->height);
        }
        if (!drawable)
            continue;
        // Set before either path blits, because DrawDoubled also lets the image produce the target
        // pixels.
        image->SetPixelFormat(format);
        const std::vector<std::uint8_t>* opaqueRows = doubleSize ? OpaqueRowsOf(record) : nullptr;
        if (opaqueRows && target->bits)
            DrawDoubled(target, image, *opaqueRows, static_cast<int>(s0), static_cast<int>(s1), static_cast<int>(t0),
                        static_cast<int>(t1), static_cast<int>(d0), static_cast<int>(e0));
        else
            image->BltToSurface(target, static_cast<int>(s0), static_cast<int>(t0), static_cast<int>(s1),
                                static_cast<int>(t1), static_cast<int>(d0), static_cast<int>(e0), static_cast<int>(d1),
                                static_cast<int>(e1));
    }
    return true;
}

// Tests a point against the current frame in one of two ways. If the frame's flag is set, each
// image is asked for its pixel and any value other than -1 is a hit. Otherwise the frame's own
// rectangle decides. Visibility plays no part.
bool CArtsetSprite::HitTest(int px, int py) {
    if (!IsValid() || !HasFrame())
        return false;
    if (ReadU32(static_cast<std::uint64_t>(currentFrame) + kArtsetFramePixelHitAt) != 0) {
        const int images = FrameImageCount();
        for (int i = 0; i < images; ++i) {
            std::uint32_t record = FrameImage(i);
            QKDibImpl* image = ImageOf(record);
            if (!image)
                continue;
            double ix = static_cast<std::int32_t>(LoadU32(base + record + kArtsetImageXAt));
            double iy = static_cast<std::int32_t>(LoadU32(base + record + kArtsetImageYAt));
            // Undoes the placement by subtracting the sprite position and the image offset. Trunc
            // keeps far away points inside the int range before the casts below.
            long long qx = Trunc(static_cast<double>(px) - x - ix), qy = Trunc(static_cast<double>(py) - y - iy);
            if (image->GetPixel(static_cast<int>(qx), static_cast<int>(qy)) != -1)
                return true;
        }
        return false;
    }
    const std::uint64_t f = currentFrame;
    long long left = ReadI32(f), top = ReadI32(f + 4), right = ReadI32(f + 8), bottom = ReadI32(f + 12);
    // A left edge of -1 marks a frame without a hit rectangle, so that value can't serve as a real
    // coordinate. GetHitRect follows the same rule.
    if (left == -1)
        return false;
    long long sx = Trunc(x), sy = Trunc(y);
    // All four edges belong to the rectangle: with left 0 and right 9 at position 0, both 0 and 9
    // are hits.
    return left + sx <= px && px <= right + sx && top + sy <= py && py <= bottom + sy;
}

bool CArtsetSprite::GetHitRect(ImageRect* out) {
    if (!IsValid() || !HasFrame() || !out)
        return false;
    const std::uint64_t f = currentFrame;
    if (ReadU32(f + kArtsetFramePixelHitAt) != 0 || ReadI32(f) == -1)
        return false;
    auto moved = [](long long v, long long by) {
        return static_cast<std::int32_t>(std::clamp<long long>(v + by, INT_MIN, INT_MAX));
    };
    long long sx = Trunc(x), sy = Trunc(y);
    *out = ImageRect{moved(ReadI32(f), sx), moved(ReadI32(f + 4), sy), moved(ReadI32(f + 8), sx),
                     moved(ReadI32(f + 12), sy)};
    return true;
}

// Attaches the sprite to new data, or detaches it when given null. The entry offset and frame
// number survive, so a sprite detached by DropData resumes at its old frame once data returns and
// its entry passes the check.
void CArtsetSprite::Rebase(std::uint8_t* newBase) {
    base = newBase;
    valid = newBase && newBase == m_owner->data && m_owner->CheckEntry(entry);
    currentFrame = 0;
    m_hasFrame = false;
    if (!valid)
        return;
    frameCount = static_cast<int>(std::max(0, ReadI32(static_cast<std::uint64_t>(entry) + kArtsetEntryFrameCountAt)));
    // Goes through SetFrame because the new table may be shorter than the old one, in which case
    // the number is wrapped or held at the end.
    SetFrame(frame);
}

std::string CArtsetSprite::GetName() const {
    if (!IsValid() || !Fits(entry, kArtsetNameSize))
        return {};
    const char* name = reinterpret_cast<const char*>(base + entry);
    // The name fills a fixed field and need not end in a zero when it uses the whole field, hence
    // the bounded length.
    return std::string(name, strnlen(name, kArtsetNameSize));
}

// ---------------------------------------------------------------------------------------------
// Art sets

CArtset::CArtset() = default;

CArtset::~CArtset() {
    for (CArtsetSprite* sprite : sprites)
        delete sprite;
    // Must come before Close, which rebases whatever is still in the list and would touch deleted
    // sprites.
    sprites.clear();
    Close();
}

// Forgets the data from either source. Sprites stay in the list, detached, and can come back to
// life when another file is loaded.
void CArtset::DropData() {
    file.Close();
    mapping.Unmap();
    m_buffer = {};
    m_blocks.clear();
    m_frames.clear();
    data = nullptr;
    size = 0;
    bytesRead = 0;
    for (CArtsetSprite* sprite : sprites)
        sprite->Rebase(nullptr);
}

void CArtset::Rebased() {
    // The caches are keyed by offset and describe the old bytes. They are emptied first because
    // rebasing a sprite runs CheckEntry, which fills them again.
    m_blocks.clear();
    m_frames.clear();
    for (CArtsetSprite* sprite : sprites)
        sprite->Rebase(data);
}

bool CArtset::Load(const char* path) {
    if (!path || !Open(path))
        return false;
    // progress is -2 until a file has been opened, counts down from 100 while reading, and is -1
    // once reading has ended, for better or worse.
    while (progress != -1)
        if (!ReadChunk(0))
            return false;
    return true;
}

// Prepares a load in pieces: the buffer gets its full size here and ReadChunk fills it. data stays
// null until the last piece is in, so neither sprites nor lookups see a partly filled buffer.
bool CArtset::Open(const char* path) {
    if (!path)
        return false;
    fileName = path;
    DropData();
    m_mapped = false;
    progress = -2;
    if (!file.Open(path)) {
        DebugPrintf("Error Loading Artset: %s\n", path);
        DebugPrintf("CurrentWorkingDirectory: %s\n", platform::WorkingDirectory().substr(0, 500).c_str());
        return false;
    }
    std::optional<std::uint64_t> length = file.Size();
    if (!length)
        return false;
    if (*length > platform::kMaxWholeFileBytes) {
        DebugPrintf("Artset %s is too large to load\n", path);
        file.Close();
        return false;
    }
    m_buffer.assign(static_cast<std::size_t>(*length), 0);
    size = static_cast<std::uint32_t>(*length);
    progress = 100;
    bytesRead = 0;
    return true;
}

bool CArtset::ReadChunk(std::uint32_t chunkBytes) {
    // After the end, the answer depends on whether data was published, so further calls do no
    // harm. Before a successful Open it is false.
    if (progress < 0)
        return progress == -1 && data;
    const std::uint32_t chunk = chunkBytes ? chunkBytes : kArtsetChunkBytes;
    if (bytesRead < size && file.IsOpen()) {
        const std::uint32_t n = std::min(chunk, size - bytesRead);
        auto readOnce = [&] {
            // Seeks each time, so that the second attempt starts at the same place even if the
            // first one read a part.
            return file.Seek(bytesRead) && file.Read(m_buffer.data() + bytesRead, n) == static_cast<long long>(n);
        };
        if (!readOnce()) {
            platform::SleepMs(50);
            if (!readOnce()) {
                // Half-read art data would draw as garbage: the load fails as a whole.
                DebugPrintf("Error Reading Artset: %s\n", fileName.c_str());
                DropData();
                progress = -1;
                return false;
            }
        }
        bytesRead += n;
        // Dividing by size + 1 keeps the result at 1 or more, even after the last piece. For 1000
        // bytes, 500 read gives 51 and 1000 read gives 1. The call after the last piece publishes
        // the data and sets -1.
        long long left = 100 - static_cast<long long>(bytesRead) * 100 / (static_cast<long long>(size) + 1);
        progress = static_cast<int>(std::max(0ll, left));
        return true;
    }
    file.Close();
    if (bytesRead < size) {
        // The file was closed before everything was read.
        DebugPrintf("Error Reading Artset: %s\n", fileName.c_str());
        DropData();
        progress = -1;
        return false;
    }
    progress = -1;
    pixelFormatAtLoad = ScreenFormatCode();
    data = m_buffer.empty() ? nullptr : m_buffer.data();
    // Comes after data is set, since Rebase accepts a sprite only if its new base equals the set's
    // data.
    Rebased();
    return true;
}

// The alternative to Open and ReadChunk: the data is usable as soon as this returns true, and the
// mapping must stay in place for as long as sprites use it.
bool CArtset::MapFile(const char* path) {
    if (!path)
        return false;
    fileName = path;
    DropData();
    m_mapped = true;
    DebugPrintf("Memory mapping %s.\n", path);
    platform::FileFailure failure;
    if (!mapping.Map(path, &failure)) {
        DebugPrintf("Error Mapping Artset: %s (%s failed)\n", path, platform::FileStepName(failure.step));
        return false;
    }
    if (mapping.Size() > platform::kMaxWholeFileBytes) {
        DebugPrintf("Artset %s is too large to load\n", path);
        mapping.Unmap();
        return false;
    }
    data = mapping.Data();
    size = static_cast<std::uint32_t>(mapping.Size());
    bytesRead = 0;
    progress = -1;
    pixelFormatAtLoad = ScreenFormatCode();
    Rebased();
    return true;
}

void CArtset::Close() {
    file.Close();
    // Data that was read lives in m_buffer and outlasts the file, so its sprites go on working.
    // Mapped data vanishes with the mapping, so its sprites have to be detached.
    if (mapping.IsMapped()) {
        mapping.Unmap();
        data = nullptr;
        size = 0;
        m_blocks.clear();
        m_frames.clear();
        for (CArtsetSprite* sprite : sprites)
            sprite->Rebase(nullptr);
    }
}

void CArtset::Reload() {
    const int format = ScreenFormatCode();
    if (pixelFormatAtLoad == format)
        return;
    // Noted before anything can fail, so a failed reload is not tried again on each call while the
    // screen format stays the same.
    pixelFormatAtLoad = format;
    if (fileName.empty())
        return;
    ++reloads;
    if (m_mapped) {
        Close();
        // MapFile assigns fileName from its argument, so it is given a copy instead of a pointer
        // into that same string.
        std::string name = fileName;
        if (!MapFile(name.c_str()))
            DebugPrintf("Artset %s is gone: its sprites draw nothing\n", name.c_str());
        progress = -1;
        return;
    }
    Close();
    // The old data stays unless the whole file is read again.
    platform::FileReader reader;
    if (!reader.Open(fileName)) {
        DebugPrintf("Error Loading Artset: %s\n", fileName.c_str());
        return;
    }
    std::optional<std::uint64_t> length = reader.Size();
    if (!length || *length > platform::kMaxWholeFileBytes)
        return;
    std::vector<std::uint8_t> fresh(static_cast<std::size_t>(*length));
    if (!fresh.empty() && reader.Read(fresh.data(), fresh.size()) != static_cast<long long>(fresh.size())) {
        DebugPrintf("Error Reading Artset: %s (the old data stays)\n", fileName.c_str());
        return;
    }
    m_buffer = std::move(fresh);
    data = m_buffer.empty() ? nullptr : m_buffer.data();
    size = static_cast<std::uint32_t>(m_buffer.size());
    progress = -1;
    // The old buffer was freed by the move, and sprites still hold pointers into it until this
    // call.
    Rebased();
}

int CArtset::GetEntryCount() const {
    if (!data || progress != -1 || size < kArtsetEntryTableAt)
        return 0;
    std::int32_t count = static_cast<std::int32_t>(LoadU32(data + kArtsetEntryCountAt));
    if (count <= 0)
        return 0;
    // Entries whose table slots lie past the end can't be reached.
    return static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(count), (size - kArtsetEntryTableAt) / 4));
}

// The slot itself is not checked, so i must lie below GetEntryCount. An entry whose fixed part
// does not fit comes back as 0, which callers take as missing.
std::uint32_t CArtset::EntryAt(int i) const {
    std::uint32_t offset = LoadU32(data + kArtsetEntryTableAt + 4u * static_cast<unsigned>(i));
    if (static_cast<std::uint64_t>(offset) + kArtsetEntryFrameTableAt > size)
        return 0;
    return offset;
}

// Finds or builds the image stored at an offset, shared by all records that name it. The result is
// never null, so callers test sound. Failures are cached as well, and the message appears once
// until the caches are emptied.
CArtset::BlockImage* CArtset::Block(std::uint32_t dataOffset) {
    auto found = m_blocks.find(dataOffset);
    if (found != m_blocks.end())
        return &found->second;
    BlockImage& block = m_blocks[dataOffset];
    std::uint64_t start = static_cast<std::uint64_t>(dataOffset) + kArtsetBlockPrefix;
    if (data && start < size) {
        block.image = QKDib::CreatePalettized();
        block.sound = block.image && block.image->AttachData(data + start, size - start);
        if (block.sound)
            block.opaqueRows = OpaqueRows(static_cast<QKPalettizedDibImpl&>(*block.image.Get()));
    }
    if (!block.sound) {
        block.image.Release();
        DebugPrintf("Artset %s: the image block at %u is damaged\n", fileName.c_str(), dataOffset);
    }
    return &block;
}

// Checks one frame and remembers the verdict, so a frame shared by several slots or entries is
// walked once. A single damaged image condemns the whole frame. The budget counts images across
// the frames of one entry that had to be walked.
bool CArtset::CheckFrame(std::uint32_t frameOffset, std::uint64_t& budget) {
    auto found = m_frames.find(frameOffset);
    if (found != m_frames.end())
        return found->second;
    auto verdict = [&](bool sound) {
        m_frames[frameOffset] = sound;
        return sound;
    };
    const std::uint64_t f = frameOffset;
    if (f + kArtsetFrameImageTableAt > size)
        return verdict(false);
    std::int32_t images = static_cast<std::int32_t>(LoadU32(data + f + kArtsetFrameImageCountAt));
    if (images < 0 || f + kArtsetFrameImageTableAt + 4ull * static_cast<std::uint32_t>(images) > size)
        return verdict(false);
    // Not recorded as a verdict: the refusal reflects what this entry has already spent, and the
    // same frame may pass for another entry with a full budget.
    if (static_cast<std::uint64_t>(images) > budget)
        return false;
    budget -= static_cast<std::uint64_t>(images);
    for (std::int32_t i = 0; i < images; ++i) {
        std::uint32_t image = LoadU32(data + f + kArtsetFrameImageTableAt + 4u * static_cast<std::uint32_t>(i));
        // The record must fit before its data offset is read in the next step.
        if (static_cast<std::uint64_t>(image) + kArtsetImageRecordSize > size)
            return verdict(false);
        if (!Block(LoadU32(data + image + kArtsetImageDataAt))->sound)
            return verdict(false);
    }
    return verdict(true);
}

// Accepts an entry only when its fixed part, its frame table and all its frames are sound. Sprites
// are created and rebased through this check, so their image blocks are built here and not at the
// first draw.
bool CArtset::CheckEntry(std::uint32_t entryOffset) {
    const std::uint64_t e = entryOffset;
    if (!data || e + kArtsetEntryFrameTableAt > size) {
        DebugPrintf("Artset %s: an entry lies outside the file\n", fileName.c_str());
        return false;
    }
    const char* rawName = reinterpret_cast<const char*>(data + e);
    std::string name(rawName, strnlen(rawName, kArtsetNameSize));
    std::int32_t frames = static_cast<std::int32_t>(LoadU32(data + e + kArtsetEntryFrameCountAt));
    if (frames < 0 || e + kArtsetEntryFrameTableAt + 4ull * static_cast<std::uint32_t>(frames) > size) {
        DebugPrintf("Artset %s: the frame table of \"%s\" lies outside the file\n", fileName.c_str(), name.c_str());
        return false;
    }
    // Frames may share records; a table of many distinct huge frames is refused rather than walked.
    std::uint64_t budget = 1u << 22;
    for (std::int32_t i = 0; i < frames; ++i) {
        std::uint32_t frame = LoadU32(data + e + kArtsetEntryFrameTableAt + 4u * static_cast<std::uint32_t>(i));
        if (!CheckFrame(frame, budget)) {
            DebugPrintf("Artset %s: frame %d of \"%s\" is damaged\n", fileName.c_str(), i, name.c_str());
            return false;
        }
    }
    return true;
}

CArtsetSprite* CArtset::AddSprite(std::uint32_t entryOffset) {
    if (!CheckEntry(entryOffset))
        return nullptr;
    auto* sprite = new CArtsetSprite(*this, entryOffset, data);
    sprites.push_back(sprite);
    return sprite;
}

// Looks an entry up by name, ignoring the case of ASCII letters. The first match decides: if that
// entry is damaged the result is null, and later entries of the same name are not tried.
CArtsetSprite* CArtset::CreateSprite(const char* entryName) {
    if (!entryName)
        return nullptr;
    const int count = GetEntryCount();
    const std::size_t wanted = std::strlen(entryName);
    if (wanted > kArtsetNameSize)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        std::uint32_t entryOffset = EntryAt(i);
        if (!entryOffset) {
            DebugPrintf("Artset %s: entry %d lies outside the file\n", fileName.c_str(), i);
            continue;
        }
        const char* name = reinterpret_cast<const char*>(data + entryOffset);
        // Equal lengths are required first, so the comparison below stays inside both names and a
        // mere prefix does not match.
        if (strnlen(name, kArtsetNameSize) != wanted)
            continue;
        bool same = true;
        for (std::size_t k = 0; same && k < wanted; ++k)
            same = LowerAscii(name[k]) == LowerAscii(entryName[k]);
        if (same)
            return AddSprite(entryOffset);
    }
    return nullptr;
}

CArtsetSprite* CArtset::CreateRandomSprite() {
    const int count = GetEntryCount();
    if (count <= 0)
        return nullptr;
    int pick = 0;
    if (count > 1) {
        // Draws again until the number differs from the last pick. With at least two entries
        // another number exists, so the loop can end. The last pick is shared by all sets: after
        // entry 3 of one set, entry 3 of the next is also passed over.
        do
            pick = static_cast<int>(PickGenerator()() % static_cast<unsigned>(count));
        while (pick == g_lastRandomPick);
    }
    g_lastRandomPick = pick;
    std::uint32_t entryOffset = EntryAt(pick);
    if (!entryOffset) {
        DebugPrintf("Artset %s: an entry lies outside the file\n", fileName.c_str());
        return nullptr;
    }
    return AddSprite(entryOffset);
}
