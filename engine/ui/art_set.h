#pragma once
// Art sets: ".bin" files of named sprite animations. An entry is a list of frames, a frame a
// list of palettized "QK" images placed relative to the sprite's position. The file is read
// whole (in chunks) or mapped copy-on-write, and sprites keep offsets into that image of the
// file; nothing is parsed into structures. Each image block is checked once per load, when
// the first sprite that shows it is made, and kept attached to an image of its own, so a
// draw costs only the decoding of its pixels.

#include "engine/core/engine_services.h"
#include "engine/image/qk_dib.h"
#include "engine/image/surface_desc.h"
#include "platform/files/files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CArtset;
class CArtsetSprite;

// Layout of the file (little-endian; offsets count from the start of the file).
constexpr std::uint32_t kArtsetHeaderSize = 84; // not read
constexpr std::uint32_t kArtsetEntryCountAt = 84;
constexpr std::uint32_t kArtsetEntryTableAt = 88;
constexpr std::uint32_t kArtsetNameSize = 64;
constexpr std::uint32_t kArtsetEntryFrameCountAt = 64;
constexpr std::uint32_t kArtsetEntryFrameTableAt = 68;
constexpr std::uint32_t kArtsetFrameDurationAt = 16;
constexpr std::uint32_t kArtsetFrameImageCountAt = 20;
constexpr std::uint32_t kArtsetFramePixelHitAt = 24;
constexpr std::uint32_t kArtsetFrameImageTableAt = 28;
constexpr std::uint32_t kArtsetImageXAt = 16;
constexpr std::uint32_t kArtsetImageYAt = 20;
constexpr std::uint32_t kArtsetImageDataAt = 24;
constexpr std::uint32_t kArtsetImageRecordSize = 28;
constexpr std::uint32_t kArtsetBlockPrefix = 64; // bytes before each "QK" block, not read

constexpr std::uint32_t kArtsetChunkBytes = 0x80000;

// One instance of one entry: frame, animation, motion and clipping. Made and owned by its art
// set; it lives exactly as long as the art set.
class CArtsetSprite {
public:
    CArtsetSprite(const CArtsetSprite&) = delete;
    CArtsetSprite& operator=(const CArtsetSprite&) = delete;
    ~CArtsetSprite() = default;

    // Past either end the index wraps with loop set and clamps without. Nothing happens on an
    // entry without frames.
    void SetFrame(int index);
    void NextFrame() { SetFrame(frame + 1); }
    void PreviousFrame() { SetFrame(frame - 1); }
    int GetFrame() const { return frame; }
    int GetFrameCount() const { return frameCount; }

    // Animation by the frames' durations (times speed), then motion. Only when animate is set.
    void Advance(float milliseconds);

    // Size of the current frame's first image; 0 without one.
    int GetWidth();
    int GetHeight();
    // The offset of the current frame's image when it has exactly one, else 0.
    int GetHotSpotX();
    int GetHotSpotY();
    ImageRect* GetBounds(ImageRect* out);

    // Draws every image of the current frame; false without a current frame, when not visible
    // or when the sprite's data is gone. doubleSize draws each pixel as 2 x 2.
    bool Draw(SurfaceDesc* target, int x, int y, bool doubleSize);
    bool DrawAtPosition(SurfaceDesc* target) { return Draw(target, 0, 0, false); }

    // By the images' pixels when the frame asks for it, else by its hit rectangle (edges
    // inclusive). Never a hit when the sprite's data is gone.
    bool HitTest(int x, int y);
    // The frame's hit rectangle moved by the position; false for a pixel-tested frame or a
    // frame without a rectangle.
    bool GetHitRect(ImageRect* out);

    // Follows the art set's data after a reload; the entry is checked again against the new
    // data, and a sprite whose entry no longer holds draws and hit-tests nothing.
    void Rebase(std::uint8_t* newBase);

    // True while the sprite's entry is sound in its art set's current data.
    bool IsValid() const { return base != nullptr && valid; }
    // The name of the entry (empty when the data is gone).
    std::string GetName() const;

    void SetPosition(float px, float py) {
        x = px;
        y = py;
    }
    void SetVelocity(float px, float py) {
        vx = px;
        vy = py;
    }
    void SetAcceleration(float px, float py) {
        ax = px;
        ay = py;
    }
    void SetClip(const ImageRect& r) { clip = r; }

    // Fields as the sprite's users read and set them.
    std::uint32_t entry = 0; // offset of the entry in the art set's data
    std::uint8_t* base = nullptr;
    int frame = 0;
    float time = 0;
    float speed = 1.0f; // buttons set 0
    float x = 0, y = 0;
    float vx = 0, vy = 0; // pixels per millisecond
    float ax = 0, ay = 0;
    int frameCount = 0;
    std::uint32_t currentFrame = 0; // offset of frame `frame`; 0 when there is none
    std::uint32_t loop = 1;
    std::uint32_t visible = 1;
    std::uint32_t animate = 1;
    ImageRect clip{0, 0, 1000000, 1000000};

private:
    friend class CArtset;
    CArtsetSprite(CArtset& owner, std::uint32_t entryOffset, std::uint8_t* data);

    // Reads from the data, bounds checked again (in-place palette conversions of a damaged file
    // could rewrite records that were sound when the sprite was made): 0 outside the data.
    bool Fits(std::uint64_t offset, std::uint64_t bytes) const;
    std::int32_t ReadI32(std::uint64_t offset) const;
    std::uint32_t ReadU32(std::uint64_t offset) const;
    bool HasFrame() const { return m_hasFrame; }
    // The current frame's duration, image count, and image record i (its offset, 0 when it
    // lies outside the data).
    float FrameDuration() const;
    // The sum of every frame's duration; -1 when one of them is not above 0.
    float CycleDuration() const;
    int FrameImageCount() const;
    std::uint32_t FrameImage(int i) const;
    // The block an image record points at; null when it is not sound.
    const std::vector<std::uint8_t>* OpaqueRowsOf(std::uint32_t imageOffset);
    QKDibImpl* ImageOf(std::uint32_t imageOffset);
    // Draws rows t0..t1 of an image doubled at (d0, e0): opaque rows are decoded once and
    // copied to both target rows, the others go through the image's doubled row drawing.
    void DrawDoubled(SurfaceDesc* target, QKDibImpl* image, const std::vector<std::uint8_t>& opaqueRows, int s0, int s1,
                     int t0, int t1, int d0, int e0);

    CArtset* m_owner;
    bool valid = true;
    bool m_hasFrame = false;
};

// One loaded art set file; an interface layer holds one as its sprite library.
class CArtset : public CSpriteLibraryInterface {
public:
    CArtset();
    CArtset(const CArtset&) = delete;
    CArtset& operator=(const CArtset&) = delete;
    ~CArtset() override;

    // The library's re-conversion: the same as Reload(), which reads the screen's format itself.
    void Reload(int) override { Reload(); }

    // Reads the whole file in chunks. False for a null path, a file that can't be opened, or a
    // read that fails twice (the art set then stays empty).
    bool Load(const char* path);
    // Starts a chunked load: keeps the path, opens the file and allocates its size.
    bool Open(const char* path);
    // One step of loading: chunkBytes (0: 512 KiB) more, or the closing step once all is
    // read. False when a read failed twice: the load is abandoned and the buffer freed.
    bool ReadChunk(std::uint32_t chunkBytes);
    // Maps the whole file copy-on-write: in-place palette conversions stay in this process.
    bool MapFile(const char* path);
    // -2 before loading, 100 down to 0 while loading, -1 when loaded.
    int GetProgress() const { return progress; }

    // The first entry whose name matches without regard to case gets a new sprite; null when
    // there is no data, no such entry, or the entry, one of its frames or images is damaged.
    CArtsetSprite* CreateSprite(const char* entryName);
    // A sprite of a random entry, never the entry of the previous random pick (of any art set)
    // when there is more than one.
    CArtsetSprite* CreateRandomSprite();

    // Loads the file again when the screen's pixel format changed since the last load, so the
    // palettes convert afresh from the stored data. A failed read keeps the old data; a failed
    // re-map leaves the art set without data and its sprites drawing nothing.
    void Reload();
    // Unmaps mapped data and closes an open file; a read buffer stays.
    void Close();

    std::uint8_t* GetData() const { return data; }
    std::uint32_t GetSize() const { return size; }
    bool IsMapped() const { return mapping.IsMapped(); }
    int GetEntryCount() const;
    const std::vector<CArtsetSprite*>& GetSprites() const { return sprites; }
    int GetPixelFormatAtLoad() const { return pixelFormatAtLoad; }
    // How many times the data was loaded or mapped again by Reload.
    int GetReloadCount() const { return reloads; }

private:
    friend class CArtsetSprite;

    struct BlockImage {
        QKDib image;
        bool sound = false;
        // Per row: 1 when every pixel of the row is opaque, so a doubled draw can decode the
        // row once and copy it, whatever lies below.
        std::vector<std::uint8_t> opaqueRows;
    };

    // The entry offset of table index i; 0 when the table or the entry lies outside the file.
    std::uint32_t EntryAt(int i) const;
    // Checks an entry with its frames and images (and their blocks); false with a debug line.
    bool CheckEntry(std::uint32_t entryOffset);
    // A frame with its images; the verdict is kept. budget limits the images walked.
    bool CheckFrame(std::uint32_t frameOffset, std::uint64_t& budget);
    // The image kept for the block at dataOffset; checked (and attached) on first use.
    BlockImage* Block(std::uint32_t dataOffset);
    CArtsetSprite* AddSprite(std::uint32_t entryOffset);
    // Forgets the data (sprites then draw nothing); Rebased points every sprite at new data.
    void DropData();
    void Rebased();

    std::uint8_t* data = nullptr;
    platform::FileReader file;
    std::uint32_t size = 0;
    int progress = -2;
    std::vector<CArtsetSprite*> sprites; // owned
    std::string fileName;
    int pixelFormatAtLoad = 15;
    std::uint32_t bytesRead = 0;
    platform::FileMapping mapping;

    std::vector<std::uint8_t> m_buffer;                     // the read form of the data
    std::unordered_map<std::uint32_t, BlockImage> m_blocks; // by data offset
    std::unordered_map<std::uint32_t, bool> m_frames;       // checked frames, by offset
    bool m_mapped = false;                                  // loaded by MapFile
    int reloads = 0;
};

// The spelling some callers use.
using CArtSet = CArtset;
