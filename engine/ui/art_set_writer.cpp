/*
 * Turns entry, frame and image descriptions plus a list of "QK" blocks into the bytes of one art
 * set file, where records refer to each other by offsets from the start of the file. Build goes
 * over the descriptions twice in the same nested order: the first pass checks them and gives each
 * record its offset, the second writes the records in that order. The two passes have to agree on
 * order and record sizes, or the stored offsets point at the wrong bytes. Blocks go in first,
 * since an image names its block by the index AddBlock returned.
 */
#include "engine/ui/art_set_writer.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/image/generic_dib.h"
#include "engine/image/palette_quantizer.h"
#include "engine/image/palettized_dib.h"
#include "platform/files/files.h"

#include <cmath>

namespace {

constexpr std::uint32_t kHeaderSize = 84;
constexpr std::uint32_t kNameSize = 64;
constexpr std::uint32_t kBlockPrefix = 64;

bool Refuse(const char* what, const std::string& name) {
    DebugPrintf("Art set writer: %s (entry \"%s\") refused\n", what, name.c_str());
    return false;
}

} // namespace

// Nothing is checked here: a damaged block is refused by Build, and only if an image refers to it.
// Equal blocks are stored twice, so share the index to share the bytes.
int ArtsetWriter::AddBlock(std::vector<std::uint8_t> block) {
    m_blocks.push_back(std::move(block));
    return static_cast<int>(m_blocks.size()) - 1;
}

// Only the header is read, so true says nothing about the pixels. On failure width and height keep
// their values.
bool QKBlockSize(const std::vector<std::uint8_t>& block, int& width, int& height) {
    ByteReader r(block.data(), block.size());
    QKHeader head;
    if (!head.Read(r))
        return false;
    width = head.width;
    height = head.height;
    return true;
}

// Writes to out only on success; a refusal leaves the caller's bytes as they were.
bool ArtsetWriter::Build(std::vector<std::uint8_t>& out) const {
    // Check everything first, and place the records: entries, then frames, then images, then
    // the blocks, each block after its 64 unread bytes.
    std::size_t images = 0;
    for (const ArtsetEntrySpec& entry : m_entries) {
        // The name field holds 64 bytes including the closing zero, so 63 characters is the
        // longest that fits.
        if (entry.name.size() >= kNameSize)
            return Refuse("a name of 64 or more characters", entry.name);
        for (const ArtsetFrameSpec& frame : entry.frames) {
            // The negated comparison also refuses NaN, which a plain "<= 0" would let through.
            if (!(frame.duration > 0) || !std::isfinite(frame.duration))
                return Refuse("a frame duration not above 0", entry.name);
            for (const ArtsetImageSpec& image : frame.images) {
                int w = 0, h = 0;
                // The index is tested before the block is read, so the order of the conditions
                // matters.
                if (image.block < 0 || image.block >= static_cast<int>(m_blocks.size()) ||
                    !QKBlockSize(m_blocks[image.block], w, h))
                    return Refuse("an image without a block", entry.name);
                // Edges are inclusive: a block 10 wide gives right 9, and right - left is 0 for a
                // single column.
                ImageRect s = image.wholeBlock ? ImageRect{0, 0, w - 1, h - 1} : image.source;
                // One pixel wide or high images are never drawn.
                if (s.right - s.left < 1 || s.bottom - s.top < 1)
                    return Refuse("an image one pixel wide or high", entry.name);
            }
            images += frame.images.size();
        }
    }

    // With two entries the records start at 84 + 4 + 8 = 96; a first entry of three frames takes
    // 64 + 4 + 12 = 80 bytes, so the second lies at 176.
    std::size_t at = kHeaderSize + 4 + 4 * m_entries.size();
    std::vector<std::size_t> entryAt, frameAt, imageAt, blockAt;
    for (const ArtsetEntrySpec& entry : m_entries) {
        entryAt.push_back(at);
        at += kNameSize + 4 + 4 * entry.frames.size();
    }
    for (const ArtsetEntrySpec& entry : m_entries)
        for (const ArtsetFrameSpec& frame : entry.frames) {
            frameAt.push_back(at);
            // 16 bytes of hit rectangle, then duration, image count and pixel-hit flag at 4 each,
            // then one offset per image.
            at += 28 + 4 * frame.images.size();
        }
    for (std::size_t i = 0; i < images; ++i) {
        imageAt.push_back(at);
        at += 28;
    }
    for (const auto& block : m_blocks) {
        // The offset kept is that of the 64 byte prefix; the "QK" header starts 64 bytes after it.
        blockAt.push_back(at);
        at += kBlockPrefix + block.size();
    }
    if (at > 0xFFFFFFFFu) {
        DebugPrintf("Art set writer: the file would pass 4 GiB\n");
        return false;
    }

    ByteWriter w;
    for (std::uint32_t i = 0; i < kHeaderSize; ++i)
        w.U8(0);
    w.I32(static_cast<std::int32_t>(m_entries.size()));
    for (std::size_t offset : entryAt)
        w.U32(static_cast<std::uint32_t>(offset));
    // Both indices run on across entries, as frameAt and imageAt are flat lists.
    std::size_t frameIndex = 0, imageIndex = 0;
    for (const ArtsetEntrySpec& entry : m_entries) {
        for (std::uint32_t i = 0; i < kNameSize; ++i)
            w.U8(i < entry.name.size() ? static_cast<std::uint8_t>(entry.name[i]) : 0);
        w.I32(static_cast<std::int32_t>(entry.frames.size()));
        for (std::size_t i = 0; i < entry.frames.size(); ++i)
            w.U32(static_cast<std::uint32_t>(frameAt[frameIndex++]));
    }
    for (const ArtsetEntrySpec& entry : m_entries)
        for (const ArtsetFrameSpec& frame : entry.frames) {
            w.I32(frame.hit.left);
            w.I32(frame.hit.top);
            w.I32(frame.hit.right);
            w.I32(frame.hit.bottom);
            w.F32(frame.duration);
            w.I32(static_cast<std::int32_t>(frame.images.size()));
            w.U32(frame.pixelHitTest ? 1 : 0);
            for (std::size_t i = 0; i < frame.images.size(); ++i)
                w.U32(static_cast<std::uint32_t>(imageAt[imageIndex++]));
        }
    for (const ArtsetEntrySpec& entry : m_entries)
        for (const ArtsetFrameSpec& frame : entry.frames)
            for (const ArtsetImageSpec& image : frame.images) {
                int bw = 0, bh = 0;
                // The result can be ignored: the first pass has already read this header.
                QKBlockSize(m_blocks[image.block], bw, bh);
                ImageRect s = image.wholeBlock ? ImageRect{0, 0, bw - 1, bh - 1} : image.source;
                w.I32(s.left);
                w.I32(s.top);
                w.I32(s.right);
                w.I32(s.bottom);
                w.I32(image.x);
                w.I32(image.y);
                w.U32(static_cast<std::uint32_t>(blockAt[image.block]));
            }
    for (const auto& block : m_blocks) {
        for (std::uint32_t i = 0; i < kBlockPrefix; ++i)
            w.U8(0);
        w.Bytes(block.data(), block.size());
    }
    out = std::move(w.Buffer());
    return true;
}

// The bytes are complete before the path is touched, so a refused art set leaves an existing file
// alone.
bool ArtsetWriter::WriteFile(const std::string& path) const {
    std::vector<std::uint8_t> bytes;
    if (!Build(bytes))
        return false;
    if (!platform::WriteFileAtomic(path, bytes.data(), bytes.size())) {
        DebugPrintf("Art set writer: %s could not be written\n", path.c_str());
        return false;
    }
    return true;
}

std::vector<std::uint8_t> WriteQKBlock(const QKGenericDibImpl& picture, platform::PixelFormat format) {
    if (picture.width < 2 || picture.height < 2) {
        DebugPrintf("QK block writer: a picture one pixel wide or high refused\n");
        return {};
    }
    QuantizeOptions options;
    options.format = format;
    std::vector<std::uint8_t> block;
    if (!QuantizeToBlock(picture, options, block))
        return {};
    return block;
}
