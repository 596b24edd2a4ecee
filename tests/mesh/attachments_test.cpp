/*
 * Checks how the typed data blocks of a mesh are read and how the mesh keeps its list of them. The
 * first half builds single blocks in memory and hands them to the free functions that look for
 * text, a texture animation or a bounds box in the raw bytes. The second half fills a ShadedMesh
 * through AddAttachment and queries it by index, type and keyword, along with the owner and the
 * per-frame transforms kept for each index. A block whose content does not fit its stated size is
 * expected to read as absent, not in part.
 */
#include "engine/core/byte_io.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/shaded_mesh.h"

#include "platform/debug/debug.h"

#include <cmath>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The vector dies on return, so the tests depend on SetData taking its own copy. An empty vector
// passes size 0 and leaves the attachment without data.
MeshAttachment Make(std::uint32_t type, std::vector<std::uint8_t> bytes) {
    MeshAttachment a;
    a.type = type;
    a.SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return a;
}

// prefix bytes of 0xEE, then the text with or without its NUL.
std::vector<std::uint8_t> TextData(std::size_t prefix, const std::string& text, bool terminated = true) {
    // The filler is not zero on purpose: a reader that starts too early gets a string with filler
    // in front, and the comparison fails, where zeros would look like an empty text.
    std::vector<std::uint8_t> bytes(prefix, 0xEE);
    bytes.insert(bytes.end(), text.begin(), text.end());
    if (terminated)
        bytes.push_back(0);
    return bytes;
}

// The head is 76 bytes, with count, slot and flags at 64, 68 and 72, and the frames follow. count
// is written as given and does not size the block, so a test can state more frames than there are.
std::vector<std::uint8_t> TextureAnimationData(std::uint32_t count, std::uint32_t slot,
                                               std::vector<std::uint32_t> frames) {
    std::vector<std::uint8_t> bytes(76 + 4 * frames.size(), 0);
    ByteWriter w;
    w.U32(count);
    w.U32(slot);
    w.U32(0x5);
    for (std::uint32_t f : frames)
        w.U32(f);
    // The writer holds 12 bytes plus 4 per frame, which from offset 64 ends exactly at the block's
    // end: three frames give 24 bytes in a block of 88.
    std::memcpy(bytes.data() + 64, w.Buffer().data(), w.Size());
    return bytes;
}

TEST(MeshAttachments, FindNoCaseFoldsBit0x20) {
    // In the first case "size=3 " takes seven characters, so the match is at 7. An empty word
    // matches at the start of the text.
    struct Case {
        const char* text;
        const char* word;
        int at; // -1 for no match
    } cases[] = {
        {"size=3 GLOW=1", "glow", 7}, {"a[b", "a{b", 0}, // '[' | 0x20 is '{'
        {"glo", "glow", -1},                             // the text ends inside the word
        {"xxglowglow", "GLOW", 2},    {"", "glow", -1},  {"text", "", 0},
    };
    for (const Case& c : cases) {
        const char* found = FindNoCase(c.text, c.word);
        // No match is mapped to -1 before the subtraction, so one comparison covers both outcomes
        // and a null result is never subtracted from.
        EXPECT_EQ(found ? found - c.text : -1, c.at) << c.text << " / " << c.word;
    }
    EXPECT_EQ(FindNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(FindNoCase("abc", nullptr), nullptr);
}

TEST(MeshAttachments, PropertyTextSitsAtItsTypesOffset) {
    struct Case {
        std::uint32_t type;
        std::size_t offset;
    } cases[] = {{50000, 0}, {50003, 24}, {50004, 4}, {50005, 8}, {50006, 12}, {50007, 8}};
    // The offset is the length of the type's own head, which TextData fills before the text: 24
    // bytes for 50003, none for 50000.
    for (const Case& c : cases) {
        const MeshAttachment a = Make(c.type, TextData(c.offset, "glow=2"));
        const char* text = GetAttachmentText(a);
        ASSERT_NE(text, nullptr) << c.type;
        EXPECT_STREQ(text, "glow=2") << c.type;
    }
    // Types without text, and a text type without data.
    for (std::uint32_t type : {50001u, 50002u, 1019u, 2u})
        EXPECT_EQ(GetAttachmentText(Make(type, TextData(0, "glow=2"))), nullptr) << type;
    // With size 0 there is not even room for a NUL, so this is no text and not an empty one.
    EXPECT_EQ(GetAttachmentText(Make(50000, {})), nullptr);
}

TEST(MeshAttachments, TextWithoutEndInsideItsDataIsAbsent) {
    // No NUL within the data: the text would run on past the block.
    const MeshAttachment open = Make(50000, TextData(0, "glow=2", false));
    EXPECT_EQ(GetAttachmentText(open), nullptr);
    EXPECT_NE(DescribeMalformedAttachment(open), nullptr);
    // Data no longer than the text's offset.
    EXPECT_EQ(GetAttachmentText(Make(50003, std::vector<std::uint8_t>(24, 0))), nullptr);
    // The stated size counts, not what the block happens to hold beyond it.
    MeshAttachment cut = Make(50000, TextData(0, "glow=2"));
    // The text and its NUL take 7 bytes. Cut to 3, the reader may look at "glo" only and must not
    // find the NUL that is still in memory behind it.
    cut.dataSize = 3;
    EXPECT_EQ(GetAttachmentText(cut), nullptr);
    // A NUL early in the data ends the text there.
    const MeshAttachment early = Make(50000, TextData(0, std::string("ab\0cd", 5), false));
    // The string was built with an explicit length of 5, so the NUL and "cd" really are in the
    // data. Bytes behind the first NUL do not make the block malformed.
    EXPECT_STREQ(GetAttachmentText(early), "ab");
    EXPECT_EQ(DescribeMalformedAttachment(early), nullptr);
}

TEST(MeshAttachments, TextureAnimationFramesMustFitTheData) {
    MeshTextureAnimation animation;
    const MeshAttachment good = Make(50001, TextureAnimationData(3, 2, {7, 8, 9}));
    ASSERT_TRUE(ReadTextureAnimation(good, animation));
    EXPECT_EQ(animation.slot, 2u);
    EXPECT_EQ(animation.flags, 5u);
    ASSERT_EQ(animation.FrameCount(), 3u);
    EXPECT_EQ(animation.FrameTexture(0), 7u);
    EXPECT_EQ(animation.FrameTexture(2), 9u);
    // One past the last frame answers 0 and does not read beyond the data.
    EXPECT_EQ(animation.FrameTexture(3), 0u);
    EXPECT_EQ(DescribeMalformedAttachment(good), nullptr);

    // Each entry breaks one condition. The wrapping count is 0x40000000 frames of 4 bytes, which
    // is 2^32 and becomes 0 in 32 bits, so a size check done in 32 bits would accept it. The
    // 75-byte block is one byte short of the head.
    struct Bad {
        const char* what;
        MeshAttachment attachment;
    } bad[] = {
        {"count past the data", Make(50001, TextureAnimationData(4, 2, {7, 8, 9}))},
        {"count that would wrap", Make(50001, TextureAnimationData(0x40000000u, 2, {7}))},
        {"shorter than its head", Make(50001, std::vector<std::uint8_t>(75, 0))},
        {"another type", Make(50000, TextureAnimationData(1, 2, {7}))},
    };
    for (const Bad& b : bad) {
        MeshTextureAnimation out;
        EXPECT_FALSE(ReadTextureAnimation(b.attachment, out)) << b.what;
        // The last entry is refused for its type and not for its size, so it is left out of this
        // check.
        if (b.attachment.type == 50001) {
            EXPECT_NE(DescribeMalformedAttachment(b.attachment), nullptr) << b.what;
        }
    }
}

// The box is six floats, 24 bytes, with min before max. One byte less and the block is refused as
// a whole.
TEST(MeshAttachments, BoundsOverrideNeedsItsSixFloats) {
    ByteWriter w;
    for (float f : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f})
        w.F32(f);
    std::vector<std::uint8_t> bytes = w.Buffer();
    TBox box;
    ASSERT_TRUE(ReadBoundsOverride(Make(1019, bytes), box));
    EXPECT_EQ(box.min, TVector(1, 2, 3));
    EXPECT_EQ(box.max, TVector(4, 5, 6));
    bytes.pop_back();
    EXPECT_FALSE(ReadBoundsOverride(Make(1019, bytes), box));
    EXPECT_NE(DescribeMalformedAttachment(Make(1019, bytes)), nullptr);
}

// The two calls each give half of the input: a size without a pointer, then a pointer without a
// size. The first also has to drop the two bytes held before, with size and pointer reset
// together.
TEST(MeshAttachments, SetDataWithoutBytesLeavesNoData) {
    MeshAttachment a = Make(50000, TextData(0, "x"));
    a.SetData(nullptr, 8);
    EXPECT_EQ(a.dataSize, 0u);
    EXPECT_EQ(a.Data(), nullptr);
    const std::uint8_t byte = 1;
    a.SetData(&byte, 0);
    EXPECT_EQ(a.dataSize, 0u);
    EXPECT_EQ(a.Data(), nullptr);
}

// ---- the mesh's list ----

std::uint32_t AddText(ShadedMesh& m, std::uint32_t type, std::size_t offset, const std::string& text,
                      bool terminated = true) {
    const std::vector<std::uint8_t> bytes = TextData(offset, text, terminated);
    // The false asks for no per-frame transforms. 0xFFFFFFFF is the owner value that
    // GetAttachmentOwner also answers for an index outside the list.
    return m.AddAttachment(TMatrix(), TVector(0, 0, 0), type, static_cast<std::uint32_t>(bytes.size()), bytes.data(),
                           false, 0xFFFFFFFFu);
}

TEST(ShadedMeshAttachments, LookupsByTypeAndKeyword) {
    ShadedMesh m;
    EXPECT_EQ(m.FindAttachment(50000), -1);
    EXPECT_EQ(m.FindPropertyAttachmentIndex("glow"), -1);

    AddText(m, 50003, 24, "glow=1 size=2");           // 0: a property box, not a plain property text
    AddText(m, 50000, 0, "name=hut GLOW=0.5");        // 1
    AddText(m, 50000, 0, "glow=3", false);            // 2: runs off its data, absent
    AddText(m, 50000, 0, "sectionSplit afterglow=1"); // 3
    AddText(m, 50007, 8, "occluder glow=2");          // 4

    // The type must match exactly, so entry 0 is passed over. Entry 2 counts in the list below
    // although its text is unreadable, since that search goes by type alone.
    EXPECT_EQ(m.FindAttachment(50000), 1);
    // The 99 shows what happens to old contents: FindAttachments clears the list first, while
    // FindAttachmentsWithProperty further down appends to it.
    std::vector<std::uint32_t> found = {99};
    m.FindAttachments(50000, found);
    EXPECT_EQ(found, (std::vector<std::uint32_t>{1, 2, 3}));

    // The first plain property text holding the word anywhere, in any case.
    EXPECT_EQ(m.FindPropertyAttachmentIndex("Glow"), 1);
    EXPECT_EQ(m.FindPropertyAttachment("Glow"), m.GetAttachment(1));
    EXPECT_EQ(m.FindPropertyAttachmentIndex("sectionsplit"), 3);
    EXPECT_EQ(m.FindPropertyAttachment("missing"), nullptr);

    // As a key, in every property-text type; appended after what the list held.
    std::vector<std::uint32_t> withKey = {99};
    m.FindAttachmentsWithProperty("glow", withKey);
    // Entry 3 is missing because "glow" is only the tail of "afterglow" there, and entry 2 because
    // its text has no end.
    EXPECT_EQ(withKey, (std::vector<std::uint32_t>{99, 0, 1, 4}));

    EXPECT_STREQ(m.GetAttachmentText(0), "glow=1 size=2");
    EXPECT_EQ(m.GetAttachmentText(2), nullptr);
    EXPECT_EQ(m.GetAttachmentText(5), nullptr);
    EXPECT_EQ(m.GetAttachment(5), nullptr);
}

// One index serves the attachments, their owners and animatedTransforms, so each add must extend
// all of them. Without the empty entry for an unanimated attachment, later ones would get the
// wrong transforms.
TEST(ShadedMeshAttachments, AddingKeepsTheListsInStep) {
    ShadedMesh m;
    // Must be set before the add, which creates one transform per frame for an animated
    // attachment, here three, filled with the pose passed in.
    m.frameCount = 3;
    TMatrix turn;
    turn.row[0] = TVector(0, 1, 0);
    turn.row[1] = TVector(-1, 0, 0);
    const float radius = 2.5f;
    EXPECT_EQ(m.AddAttachment(turn, TVector(1, 2, 3), 2, 4, &radius, true, 7), 0u);
    EXPECT_EQ(m.AddAttachment(TMatrix(), TVector(0, 0, 0), 4, 16, nullptr, false, 0xFFFFFFFFu), 1u);
    EXPECT_NE(m.flags & 0x100000u, 0u);

    ASSERT_EQ(m.animatedTransforms.size(), 2u);
    ASSERT_EQ(m.animatedTransforms[0].size(), 3u);
    EXPECT_EQ(m.animatedTransforms[0][2].position, TVector(1, 2, 3));
    EXPECT_EQ(m.animatedTransforms[0][2].row[0], TVector(0, 1, 0));
    EXPECT_TRUE(m.animatedTransforms[1].empty());
    EXPECT_EQ(m.GetAttachmentOwner(0), 7u);
    EXPECT_EQ(m.GetAttachmentOwner(1), 0xFFFFFFFFu);
    EXPECT_EQ(m.GetAttachmentOwner(2), 0xFFFFFFFFu);
    // A size without bytes leaves the record without data.
    EXPECT_EQ(m.GetAttachment(1)->dataSize, 0u);

    // Per-frame transforms answer from frame 1 on.
    m.animatedTransforms[0][1].position = TVector(9, 9, 9);
    EXPECT_EQ(m.GetAttachmentTransform(0, 1).position, TVector(9, 9, 9));
    EXPECT_EQ(m.GetAttachmentTransform(0, 0).position, TVector(1, 2, 3));
    // Attachment 1 has no per-frame transforms, so frame 2 falls back to the pose it was added
    // with.
    EXPECT_EQ(m.GetAttachmentTransform(1, 2).position, TVector(0, 0, 0));

    // A copy of a record: its transform, type and data.
    m.AddAttachmentAt(*m.GetAttachment(0), 0, 5);
    const MeshAttachment* copy = m.GetAttachment(2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, 2u);
    EXPECT_EQ(copy->frame.row[1], TVector(-1, 0, 0));
    ASSERT_EQ(copy->dataSize, 4u);
    // Equal bytes at different addresses: the copy owns its data and does not share the source's
    // block.
    EXPECT_NE(copy->Data(), m.GetAttachment(0)->Data());
    EXPECT_EQ(std::memcmp(copy->Data(), &radius, 4), 0);
    EXPECT_EQ(m.GetAttachmentOwner(2), 5u);
    // The source is animated, but its per-frame transforms are not carried over; the copy still
    // gets its empty entry.
    EXPECT_TRUE(m.animatedTransforms[2].empty());
}

// A NaN in the rotation or in the position is only reported. The attachment is stored all the
// same, so the returned index and the count stay in step.
TEST(ShadedMeshAttachments, BadOrientationIsReportedAndKept) {
    ShadedMesh m;
    TMatrix bad;
    bad.row[1].y = std::nanf("");
    platform::DebugCapture capture;
    EXPECT_EQ(m.AddAttachment(bad, TVector(0, 0, 0), 4, 0, nullptr, false, 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(capture.Contains("Bad Orientation!\n"));
    // Without this the first message would satisfy the second check.
    capture.Clear();
    m.AddAttachment(TMatrix(), TVector(0, std::nanf(""), 0), 4, 0, nullptr, false, 0xFFFFFFFFu);
    EXPECT_TRUE(capture.Contains("Bad Orientation!"));
    EXPECT_EQ(m.GetAttachmentCount(), 2u);
}

} // namespace
