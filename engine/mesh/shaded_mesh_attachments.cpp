// Attachment payload readers and the mesh's attachment list.

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/param_tokenizer.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/shaded_mesh.h"

#include <algorithm>
#include <cstring>

namespace {

// A texture animation's payload has its frame count at byte 64, slot at 68 and flags at 72; the
// four-byte frame entries start right after, at byte 76.
constexpr std::size_t kTextureAnimationHead = 76;
constexpr std::size_t kBoundsOverrideSize = 24;

// The caller must have checked that four bytes exist at p, because the reader is simply told that
// they do.
std::uint32_t LoadU32(const std::uint8_t* p) {
    ByteReader r(p, 4);
    return r.U32();
}

} // namespace

const char* FindNoCase(const char* text, const char* word) {
    // The shared search finds no empty word; here it stands at the start of any text.
    if (text && *text && word && !*word)
        return text;
    // A null text or word, or an empty text, goes on to the shared search as it is.
    return FindSubstringNoCase(text, word);
}

// The stored size and the bytes held can disagree, so the span takes the smaller of the two. It is
// a view and must not outlive or survive a change to the attachment's data.
std::span<const std::uint8_t> AttachmentBytes(const MeshAttachment& attachment) {
    return {attachment.data.data(), std::min<std::size_t>(attachment.dataSize, attachment.data.size())};
}

// Offset 0 is a real answer, so types without text return -1 and callers test the sign.
std::int32_t PropertyTextOffset(std::uint32_t type) {
    switch (type) {
        case kAttachPropertyText:
            return 0;
        case kAttachPropertyBox:
            return 24;
        case kAttachPropertyText4:
            return 4;
        case kAttachPropertyText8:
        case kAttachOccluderHull:
            return 8;
        case kAttachPropertyText12:
            return 12;
        default:
            return -1;
    }
}

const char* GetAttachmentText(const MeshAttachment& attachment) {
    const std::int32_t offset = PropertyTextOffset(attachment.type);
    const std::span<const std::uint8_t> bytes = AttachmentBytes(attachment);
    // At least one byte must follow the offset. A property box with 24 bytes has no text, while
    // one with 25 bytes whose last is NUL has an empty one.
    if (offset < 0 || bytes.size() <= static_cast<std::size_t>(offset))
        return nullptr;
    const std::uint8_t* text = bytes.data() + offset;
    // Finding the NUL inside the payload is what lets callers use the result as a C string without
    // a length.
    if (!std::memchr(text, 0, bytes.size() - static_cast<std::size_t>(offset)))
        return nullptr;
    return reinterpret_cast<const char*>(text);
}

std::uint32_t MeshTextureAnimation::FrameTexture(std::uint32_t frame) const {
    // A frame past the end gives 0, which a caller cannot tell from a stored 0, so the frame count
    // has to be compared where that matters.
    return frame < FrameCount() ? LoadU32(frames.data() + 4 * std::size_t{frame}) : 0;
}

// On success out.frames points into the attachment's own data, so the attachment must stay
// unchanged while out is in use. On failure out is left untouched.
bool ReadTextureAnimation(const MeshAttachment& attachment, MeshTextureAnimation& out) {
    const std::span<const std::uint8_t> bytes = AttachmentBytes(attachment);
    if (attachment.type != kAttachTextureAnimation || bytes.size() < kTextureAnimationHead)
        return false;
    const std::uint32_t count = LoadU32(bytes.data() + 64);
    // In size_t so that a huge count cannot wrap past the check.
    if (std::size_t{count} > (bytes.size() - kTextureAnimationHead) / 4)
        return false;
    out.slot = LoadU32(bytes.data() + 68);
    out.flags = LoadU32(bytes.data() + 72);
    out.frames = bytes.subspan(kTextureAnimationHead, 4 * std::size_t{count});
    return true;
}

bool ReadBoundsOverride(const MeshAttachment& attachment, TBox& out) {
    const std::span<const std::uint8_t> bytes = AttachmentBytes(attachment);
    if (attachment.type != kAttachBoundingBox || bytes.size() < kBoundsOverrideSize)
        return false;
    ByteReader r(bytes.data(), kBoundsOverrideSize);
    for (int i = 0; i < 3; ++i)
        out.min[i] = r.F32();
    for (int i = 0; i < 3; ++i)
        out.max[i] = r.F32();
    return true;
}

// Null means that no defect was found, which includes types that have no check here. Parse only
// logs the returned text and keeps the attachment.
const char* DescribeMalformedAttachment(const MeshAttachment& attachment) {
    const std::span<const std::uint8_t> bytes = AttachmentBytes(attachment);
    const std::int32_t textOffset = PropertyTextOffset(attachment.type);
    if (textOffset >= 0) {
        // A text type with no data at all counts as having no property text, not as damaged.
        if (bytes.empty())
            return nullptr;
        return GetAttachmentText(attachment) ? nullptr : "property text without an end inside its data";
    }
    switch (attachment.type) {
        case kAttachTextureAnimation: {
            MeshTextureAnimation animation;
            // The type already matches here, so the read can fail only on the head size or the
            // frame count, and the size tells which.
            if (!ReadTextureAnimation(attachment, animation))
                return bytes.size() < kTextureAnimationHead ? "texture animation shorter than its head"
                                                            : "texture animation frames past its data";
            return nullptr;
        }
        case kAttachBoundingBox:
            return bytes.size() < kBoundsOverrideSize ? "bounds override shorter than its box" : nullptr;
        case kAttachMeshIdentity:
            return bytes.size() < 16 ? "mesh identity shorter than its four words" : nullptr;
        case kAttachCollisionSphere:
            return bytes.size() < 4 ? "collision sphere without its radius" : nullptr;
        case kAttachSequenceTable: {
            if (bytes.size() < 4)
                return "sequence table without its count";
            const std::uint32_t count = LoadU32(bytes.data());
            // Records take 100 bytes after the four-byte count: 204 bytes hold at most 2. Dividing
            // the room avoids multiplying a count taken from the file.
            return std::size_t{count} > (bytes.size() - 4) / 100 ? "sequence table records past its data" : nullptr;
        }
        default:
            return nullptr;
    }
}

// ---- the mesh's attachment list ----

MeshAttachment* ShadedMesh::GetAttachment(std::uint32_t index) {
    // The pointer goes into the attachment vector, so adding an attachment can invalidate it.
    return index < attachments.size() ? &attachments[index] : nullptr;
}

const char* ShadedMesh::GetAttachmentText(std::uint32_t index) const {
    // The leading :: is needed because the member of the same name hides the free function.
    return index < attachments.size() ? ::GetAttachmentText(attachments[index]) : nullptr;
}

// Indices are appended in ascending order and out is not cleared first. Every type that carries
// text is searched, unlike in FindPropertyAttachmentIndex.
void ShadedMesh::FindAttachmentsWithProperty(const char* keyword, std::vector<std::uint32_t>& out) const {
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const char* text = ::GetAttachmentText(attachments[i]);
        if (text && HasParam(text, keyword))
            out.push_back(static_cast<std::uint32_t>(i));
    }
}

std::int32_t ShadedMesh::FindPropertyAttachmentIndex(const char* keyword) const {
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (attachments[i].type != kAttachPropertyText)
            continue;
        // This is a plain substring match without regard to case, so the keyword "door" also hits
        // "Doorway"; the lowest matching index wins.
        if (FindNoCase(::GetAttachmentText(attachments[i]), keyword))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

MeshAttachment* ShadedMesh::FindPropertyAttachment(const char* keyword) {
    const std::int32_t i = FindPropertyAttachmentIndex(keyword);
    return i < 0 ? nullptr : &attachments[static_cast<std::size_t>(i)];
}

std::uint32_t ShadedMesh::GetAttachmentOwner(std::uint32_t index) const {
    // An index without an entry gives the same value as an attachment that belongs to the mesh
    // itself.
    return index < attachmentOwners.size() ? attachmentOwners[index] : 0xFFFFFFFFu;
}

std::uint32_t ShadedMesh::AddAttachment(const TMatrix& matrix, const TVector& position, std::uint32_t type,
                                        std::uint32_t dataSize, const void* data, bool animated,
                                        std::uint32_t ownerWord) {
    // With this flag set Serialize writes the owner words, and it refuses the mesh unless there is
    // exactly one per attachment.
    flags |= kFlagOwnerWords;
    MeshAttachment record;
    static_cast<TMatrix&>(record.frame) = matrix;
    record.frame.position = position;
    // A bad orientation is only reported; the attachment is still added.
    if (!record.frame.IsValid())
        DebugPrintf("Bad Orientation!\n");
    record.type = type;
    record.SetData(data, dataSize);
    // The three lists stay one entry per attachment, whatever was in them before.
    animatedTransforms.resize(attachments.size());
    attachmentOwners.resize(attachments.size(), 0xFFFFFFFFu);
    const std::uint32_t index = static_cast<std::uint32_t>(attachments.size());
    // An animated attachment starts with its transform repeated for each frame, since writing
    // requires exactly frameCount entries. An empty list marks it as not animated.
    if (animated)
        animatedTransforms.emplace_back(frameCount, record.frame);
    else
        animatedTransforms.emplace_back();
    attachments.push_back(std::move(record));
    attachmentOwners.push_back(ownerWord);
    return index;
}

void ShadedMesh::AddAttachmentAt(const MeshAttachment& attachment, std::int32_t animated, std::int32_t ownerWord) {
    const std::span<const std::uint8_t> bytes = AttachmentBytes(attachment);
    // The clipped byte count is passed instead of the record's dataSize, so the new record never
    // claims more than the source holds. An ownerWord of -1 becomes 0xFFFFFFFF.
    AddAttachment(attachment.frame, attachment.frame.position, attachment.type,
                  static_cast<std::uint32_t>(bytes.size()), bytes.data(), animated != 0,
                  static_cast<std::uint32_t>(ownerWord));
}

const COrientation& ShadedMesh::GetAttachmentTransform(std::uint32_t index, std::uint32_t frame) const {
    static const COrientation kIdentity;
    if (index >= attachments.size())
        return kIdentity;
    // Frame 0 uses the record's own transform even when per-frame ones exist. A frame past the
    // list falls back to it too: with 10 entries, frame 9 reads the list and frame 10 does not.
    if (frame != 0 && index < animatedTransforms.size() && frame < animatedTransforms[index].size())
        return animatedTransforms[index][frame];
    return attachments[index].frame;
}
