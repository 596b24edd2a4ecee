/*
 * Exercises the joystick source against a virtual SDL stick whose axes and buttons the tests set
 * themselves. Attach plugs in the stick and then creates the source; each test sets raw values on
 * the stick and reads them back through the source. The shared index is both the stick's place in
 * the source and the handle for moving or detaching it, so it goes back to -1 once the stick is
 * gone.
 */
#include "platform/input/joystick.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// A virtual stick that SDL reports like a plugged-in one, read through the SDL source.
class SdlJoystick : public ::testing::Test {
protected:
    void Attach(int axes, int buttons) {
        index = platform::AttachVirtualSdlJoystick(axes, buttons);
        if (index < 0)
            GTEST_SKIP() << "SDL cannot make a virtual joystick here";
        if (index > 1)
            GTEST_SKIP() << "real joysticks take the first two places";
        source = platform::CreateSdlJoysticks();
    }
    void TearDown() override {
        // The source is released while the stick is still attached; -1 means there is nothing to
        // detach.
        source.reset();
        if (index >= 0)
            platform::DetachVirtualSdlJoystick(index);
    }

    int index = -1;
    std::unique_ptr<platform::JoystickSource> source;
};

TEST_F(SdlJoystick, CapsAndPositionsInTheStoredRanges) {
    Attach(6, 12);
    EXPECT_GE(source->Count(), 1);
    platform::JoystickCaps caps;
    ASSERT_TRUE(source->GetCaps(index, caps));
    EXPECT_EQ(caps.buttonCount, 12u);
    for (int a = 0; a < platform::kJoystickAxes; ++a) {
        EXPECT_TRUE(caps.hasAxis[a]) << a;
        EXPECT_EQ(caps.axisMin[a], 0u);
        EXPECT_EQ(caps.axisMax[a], 65535u);
    }
    ASSERT_TRUE(platform::SetVirtualSdlJoystickAxis(index, platform::AxisX, 32767));
    ASSERT_TRUE(platform::SetVirtualSdlJoystickAxis(index, platform::AxisY, -32768));
    ASSERT_TRUE(platform::SetVirtualSdlJoystickAxis(index, platform::AxisV, 0));
    ASSERT_TRUE(platform::SetVirtualSdlJoystickButton(index, 0, true));
    ASSERT_TRUE(platform::SetVirtualSdlJoystickButton(index, 11, true));
    platform::JoystickPosition position;
    ASSERT_TRUE(source->GetPosition(index, position));
    EXPECT_EQ(position.axes[platform::AxisX], 65535u);
    EXPECT_EQ(position.axes[platform::AxisY], 0u);
    // Raw axes run from -32768 to 32767 and are stored 32768 higher, so a centred 0 reads as
    // 32768.
    EXPECT_EQ(position.axes[platform::AxisV], 32768u);
    EXPECT_EQ(position.buttons, (1u << 0) | (1u << 11));

    ASSERT_TRUE(platform::SetVirtualSdlJoystickButton(index, 0, false));
    ASSERT_TRUE(source->GetPosition(index, position));
    EXPECT_EQ(position.buttons, 1u << 11);
}

TEST_F(SdlJoystick, MissingAxesAndSticksAreReported) {
    Attach(2, 40);
    platform::JoystickCaps caps;
    ASSERT_TRUE(source->GetCaps(index, caps));
    EXPECT_TRUE(caps.hasAxis[platform::AxisX] && caps.hasAxis[platform::AxisY]);
    EXPECT_FALSE(caps.hasAxis[platform::AxisZ] || caps.hasAxis[platform::AxisR] || caps.hasAxis[platform::AxisU] ||
                 caps.hasAxis[platform::AxisV]);
    EXPECT_EQ(caps.buttonCount, 32u); // the button word holds 32
    platform::JoystickPosition position;
    ASSERT_TRUE(source->GetPosition(index, position));
    // An axis the stick lacks reads as centred, not as 0, which would be full deflection.
    EXPECT_EQ(position.axes[platform::AxisZ], 32768u);

    EXPECT_FALSE(source->GetCaps(5, caps));
    EXPECT_FALSE(source->GetPosition(-1, position));
    platform::DetachVirtualSdlJoystick(index);
    int gone = index;
    // Keeps TearDown from detaching the same stick twice.
    index = -1;
    // If the count is still above the old index, another stick may have moved into that place and
    // could answer.
    if (source->Count() <= gone) {
        EXPECT_FALSE(source->GetPosition(gone, position));
    }
}

} // namespace
