/*
 * Checks how animation times map into a sequence, how records are found by name or within a group,
 * and how a table is written to bytes and read back. A table is a flat list in which a group
 * record is followed directly by its children, so record order and child counts carry the
 * structure. MakeTable supplies the shared example, and Serialize turns it into the payload that
 * the reading tests compare, cut or patch. Those tests use fixed byte offsets, so a change to the
 * example's order or to the record layout must be carried into them.
 */
#include "engine/mesh/animation_table.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

// The last argument fills one word that is read as childCount in a group (kind 4) and as eventId
// in an event (kind 3). strncpy stops one short of the field's end and leaves that last byte as
// the default record has it.
AnimSequence Record(const char* name, std::uint32_t kind, std::uint32_t childCountOrEvent = 0) {
    AnimSequence s;
    std::strncpy(s.name, name, sizeof(s.name) - 1);
    s.kind = kind;
    s.childCount = childCountOrEvent;
    return s;
}

// "idle" a plain clip; "Fire" a group of a clip and two event windows; "Die" a clip after it.
AnimSequenceTable MakeTable() {
    AnimSequenceTable table;
    table.records = {Record("idle", 1),      Record("Fire", 4, 3), Record("FireClip", 1), Record("Shot", 3, 7),
                     Record("Reload", 3, 9), Record("Die", 1),     Record("IDLE", 1)};
    // RoundTripAndLayout looks for the length in record 1, the frame rate in record 2 and the
    // frame window in record 3, so these values and positions must change together with it.
    table.records[1].length = 2.0f;
    table.records[2].startFrame = 40;
    table.records[2].frameRate = 30.0f;
    table.records[3].startFrame = 5;
    table.records[3].frameCount = 3;
    return table;
}

std::vector<std::uint8_t> Serialize(const AnimSequenceTable& table) {
    std::vector<std::uint8_t> b(table.GetSerializedSize());
    table.Write(b.data());
    return b;
}

} // namespace

TEST(AnimSequence, MapTimeByMode) {
    // Expected values by mode, with t * repeat counted in cycles. Mode 1 repeats: 0.375 * 2 = 0.75
    // of a cycle, times length 2, gives 1.5. Mode 2 turns round in odd cycles: 1.25 is a quarter
    // into cycle 1, so 0.75 * 2 = 1.5. Mode 3 runs each cycle backwards, mode 4 gives length - t
    // held between 0 and length, and mode 7 just clamps t.
    struct Case {
        std::uint32_t mode;
        float rate, repeat, length, t, expected;
    } cases[] = {
        {0, 30, 0, 2, 5, 2 - 1.0f / 30}, // holds on the last frame, not one past it
        {0, 0, 0, 2, 5, 2},
        {0, 30, 0, 2, -1, 0},
        {0, 30, 0, 2, 1, 1},
        {0, 30, 0, 0.01f, 1, 0}, // shorter than a frame: stays at the start
        {1, 0, 1, 2, 0.25f, 0.5f},
        {1, 0, 1, 2, 1.25f, 0.5f},
        {1, 0, 2, 2, 0.375f, 1.5f},
        {1, 0, 1, 2, -0.25f, 1.5f},
        {2, 0, 1, 2, 0.25f, 0.5f},
        {2, 0, 1, 2, 1.25f, 1.5f},
        {2, 0, 1, 2, 2.25f, 0.5f},
        {2, 0, 1, 2, -0.25f, 0.5f}, // floor -1 counts as odd
        {2, 0, 1, 2, -1.25f, 1.5f}, // floor -2 is even
        {3, 0, 1, 2, 0.25f, 1.5f},
        {4, 0, 0, 2, 0, 2},
        {4, 0, 0, 2, 3, 0},
        {4, 0, 0, 2, -1, 2},
        {4, 0, 0, 2, 0.5f, 1.5f},
        {7, 0, 0, 2, 5, 2},
        {7, 0, 0, 2, -5, 0},
        {7, 0, 0, 2, 1.5f, 1.5f},
    };
    for (const Case& c : cases) {
        AnimSequence s;
        s.mode = c.mode;
        s.frameRate = c.rate;
        s.repeatFrequency = c.repeat;
        s.length = c.length;
        EXPECT_NEAR(s.MapTime(c.t), c.expected, 1e-5f) << "mode " << c.mode << " t " << c.t;
        EXPECT_EQ(s.MapTimeWithMode(c.t, c.mode), s.MapTime(c.t));
    }
}

TEST(AnimSequence, MapTimeStaysInsideTheSequenceForHugeAndNaNTimes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    AnimSequence s;
    s.length = 2.0f;
    s.repeatFrequency = 3.0f;
    s.frameRate = 30.0f;
    // 3e9 at 3 cycles per second is 9e9 cycles, more than a 32-bit integer holds, so a cycle count
    // kept in one would not do.
    for (std::uint32_t mode = 0; mode <= 5; ++mode)
        for (float t : {nan, inf, -inf, 1e30f, -1e30f, 3e9f}) {
            float mapped = s.MapTimeWithMode(t, mode);
            // Comparisons with NaN are false, so a NaN result fails here as well.
            EXPECT_TRUE(mapped >= 0.0f && mapped <= s.length) << "mode " << mode << " t " << t;
        }
    EXPECT_EQ(s.MapTimeWithMode(nan, 4), 0.0f);
}

TEST(AnimSequenceTable, FindIgnoresCaseAndTakesTheFirst) {
    AnimSequenceTable table = MakeTable();
    // Record 6 is spelled exactly "IDLE", yet record 0 must win because it comes first.
    EXPECT_EQ(table.Find("IDLE"), &table.records[0]);
    EXPECT_EQ(table.Find("fire"), &table.records[1]);
    EXPECT_EQ(table.Find("Idl"), nullptr);
    EXPECT_EQ(table.Find("idle2"), nullptr);
    EXPECT_EQ(table.Find(nullptr), nullptr);
    EXPECT_EQ(AnimSequenceTable().Find("idle"), nullptr);
    const AnimSequenceTable& constTable = table;
    EXPECT_EQ(constTable.Find("die"), &table.records[5]);
}

TEST(AnimSequenceTable, FindChildWithinTheGroupOnly) {
    AnimSequenceTable table = MakeTable();
    const AnimSequence* idle = table.Find("idle");
    const AnimSequence* fire = table.Find("Fire");
    // The arguments are a kind and a zero-based count of matches. The record itself counts as the
    // first match for its own kind, even when it has no children.
    EXPECT_EQ(idle->FindChild(1, 0), idle);
    EXPECT_EQ(idle->FindChild(1, 1), nullptr);
    EXPECT_EQ(idle->FindChild(3, 0), nullptr);
    EXPECT_EQ(fire->FindChild(4, 0), fire);
    // The child is found from the group record alone, so the search must start at the record in
    // its table, where the children follow it.
    EXPECT_EQ(fire->FindChild(1, 0), &table.records[2]);
    EXPECT_EQ(fire->FindChild(3, 0)->eventId, 7u);
    EXPECT_EQ(fire->FindChild(3, 1)->eventId, 9u);
    EXPECT_EQ(fire->FindChild(3, 2), nullptr);
    EXPECT_EQ(fire->FindChild(1, 1), nullptr); // "Die" follows the group but is not its child
}

TEST(AnimSequenceTable, RoundTripAndLayout) {
    AnimSequenceTable table = MakeTable();
    std::vector<std::uint8_t> b = Serialize(table);
    // A 4-byte record count and seven records of 100 bytes. Record i starts at 4 + 100 * i, so
    // "Fire" is at 104 and "FireClip" at 204. Within a record the name is at 0, the kind at 68,
    // the frame rate at 84 and the child count or event at 96.
    ASSERT_EQ(b.size(), 4u + 7 * 100);
    std::uint32_t word;
    std::memcpy(&word, b.data(), 4);
    EXPECT_EQ(word, 7u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 104), "Fire");
    std::memcpy(&word, b.data() + 104 + 96, 4);
    EXPECT_EQ(word, 3u);
    float f;
    std::memcpy(&f, b.data() + 204 + 84, 4);
    EXPECT_EQ(f, 30.0f);

    AnimSequenceTable back;
    ASSERT_TRUE(back.Read(b.data(), b.size()));
    ASSERT_EQ(back.records.size(), 7u);
    EXPECT_EQ(back.records[3].startFrame, 5u);
    EXPECT_EQ(back.records[3].frameCount, 3u);
    EXPECT_EQ(back.records[1].length, 2.0f);
    // Comparing the bytes again covers the fields that are not checked one by one.
    EXPECT_EQ(Serialize(back), b);
}

TEST(AnimSequenceTable, MalformedPayloadsAreAbsent) {
    const std::vector<std::uint8_t> good = Serialize(MakeTable());
    for (std::size_t cut = 0; cut < good.size(); cut += 13) {
        // The table starts out filled, so a failed Read must also clear what was there before.
        AnimSequenceTable table = MakeTable();
        EXPECT_FALSE(table.Read(good.data(), cut)) << cut;
        EXPECT_TRUE(table.records.empty());
    }
    struct Patch {
        std::size_t offset;
        std::uint32_t value;
    } patches[] = {
        {0, 0xFFFFFFFFu}, // record count far beyond the payload
        {104 + 96, 6},    // "Fire" claims one child more than there are records
        {104 + 96, 0x80000000u},
        {604 + 68, 4}, // the last record becomes a group with children
    };
    for (const Patch& p : patches) {
        std::vector<std::uint8_t> bad = good;
        std::memcpy(bad.data() + p.offset, &p.value, 4);
        // Record 6 has a child count of 0, so the new kind alone would claim nothing. One child,
        // with no record left behind it, makes the group run past the end.
        if (p.offset == 604 + 68) {
            std::uint32_t one = 1;
            std::memcpy(bad.data() + 604 + 96, &one, 4);
        }
        AnimSequenceTable table;
        EXPECT_FALSE(table.Read(bad.data(), bad.size())) << p.offset;
        EXPECT_TRUE(table.records.empty());
    }
    // A group whose children end exactly at the last record is sound.
    std::vector<std::uint8_t> edge = good;
    // "Fire" is record 1, so five children take records 2 to 6, the last of the seven.
    std::uint32_t five = 5;
    std::memcpy(edge.data() + 104 + 96, &five, 4);
    AnimSequenceTable table;
    EXPECT_TRUE(table.Read(edge.data(), edge.size()));
}

TEST(AnimSequenceTable, NameWithoutNulIsCut) {
    AnimSequenceTable table;
    table.records = {Record("x", 1)};
    std::vector<std::uint8_t> b = Serialize(table);
    // Fills the whole name field and stops right before the kind, so no terminator is left in the
    // payload.
    std::memset(b.data() + 4, 'a', 68);
    ASSERT_TRUE(table.Read(b.data(), b.size()));
    EXPECT_EQ(std::strlen(table.records[0].name), 67u);
    EXPECT_NE(table.Find(std::string(67, 'A').c_str()), nullptr);
    EXPECT_EQ(table.Find(std::string(68, 'a').c_str()), nullptr);
}
