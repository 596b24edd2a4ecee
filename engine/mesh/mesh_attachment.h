#pragma once
// Reading the payloads of mesh attachments. The data of an attachment comes from the mesh file,
// so every reader here stays inside the stored size: property text counts only when a NUL ends
// it within the data, and counted payloads are checked against the bytes they claim. A payload
// that does not fit is treated as absent, never read in part.

#include "engine/core/box.h"
#include "engine/core/level_services.h"

#include <cstdint>
#include <span>

// Attachment types the mesh itself reads (the level's own types are in level_services.h).
enum : std::uint32_t {
    kAttachCollisionSphere = 2,
    kAttachSequenceTable = 63,
    kAttachTextureAnimation = 50001,
    kAttachPropertyBox = 50003,
    kAttachPropertyText4 = 50004,
    kAttachPropertyText8 = 50005,
    kAttachPropertyText12 = 50006,
};

// The first match of word in text, comparing characters with bit 0x20 set (ASCII case folding,
// which also makes "[" equal "{"); null for a null or empty text or a null word.
const char* FindNoCase(const char* text, const char* word);

// The attachment's data bytes: no more than its stated size and than the block it holds.
std::span<const std::uint8_t> AttachmentBytes(const MeshAttachment& attachment);

// Where the property text of a type starts in its data, -1 for a type without text.
std::int32_t PropertyTextOffset(std::uint32_t type);

// The property text of a property-text attachment: null for any other type, without data, when
// the data is shorter than the text's offset, or when no NUL ends the text within the data.
const char* GetAttachmentText(const MeshAttachment& attachment);

// A texture animation of one texture slot (type 50001): a frame count at byte 64, the slot at
// 68, flags at 72 and one texture index per frame from byte 76.
struct MeshTextureAnimation {
    std::uint32_t slot = 0;
    std::uint32_t flags = 0;
    std::span<const std::uint8_t> frames; // frameCount x u32, little-endian, unaligned

    std::uint32_t FrameCount() const { return static_cast<std::uint32_t>(frames.size() / 4); }
    std::uint32_t FrameTexture(std::uint32_t frame) const;
};
// False when the attachment is not a texture animation or its frames do not fit its data.
bool ReadTextureAnimation(const MeshAttachment& attachment, MeshTextureAnimation& out);

// The box override of type 1019; false (out untouched) for another type or fewer than 24 bytes.
bool ReadBoundsOverride(const MeshAttachment& attachment, TBox& out);

// Why the attachment's payload cannot be used (its readers treat it as absent), or null when
// nothing is wrong with it or the mesh does not read its type. For the file reader's debug line.
const char* DescribeMalformedAttachment(const MeshAttachment& attachment);
