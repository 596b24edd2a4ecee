/*
 * Checks the random sequence, the length limit of debug text and the byte reader and writer
 * against fixed values.
 */
#include "engine/core/debug.h"
#include "engine/core/rand15.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>
#include <string>

TEST(Rand15, FollowsTheSharedSequence) {
    SRand15(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(Rand15(), value);
    SRand15(1);
    EXPECT_EQ(Rand15(), 41);
    for (int i = 0; i < 10000; ++i) {
        int v = Rand15();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, RAND15_MAX);
    }
}

TEST(DebugPrintf, CutsLongTextAt1023Characters) {
    platform::DebugCapture capture;
    std::string longText(3000, 'x');
    DebugPrintf("%s", longText.c_str());
    EXPECT_EQ(capture.Text(), std::string(1023, 'x'));
    capture.Clear();
    DebugPrintf("GameWorld: %d objects\n", 3);
    EXPECT_EQ(capture.Text(), "GameWorld: 3 objects\n");
}

#include "engine/core/byte_io.h"

TEST(ByteIo, RoundTripsAndStopsAtTheEnd) {
    ByteWriter w;
    w.U16(0x1234);
    w.I32(-5);
    w.F32(1.5f);
    w.FixedString("Joe", 8);
    // Overwrites the first two bytes, where 0x1234 stood; the fields after them keep their places.
    w.Patch<std::uint16_t>(0, 0xBEEF);
    ByteReader r(w.Buffer().data(), w.Size());
    EXPECT_EQ(r.U16(), 0xBEEF);
    EXPECT_EQ(r.I32(), -5);
    EXPECT_EQ(r.F32(), 1.5f);
    EXPECT_EQ(r.FixedString(8), "Joe");
    EXPECT_TRUE(r.Ok());
    // All 18 bytes (2 + 4 + 4 + 8) are used up, so one more read gives 0 and turns Ok false
    // instead of reaching past the end.
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_FALSE(r.Ok());
}
