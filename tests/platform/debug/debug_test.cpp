/*
 * Checks that debug output and message boxes land in the same captured text, a box as its title, a
 * colon, its message and a newline.
 */
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Debug, CaptureCollectsOutputAndMessageBoxesNeverBlock) {
    DebugCapture capture;
    DebugOutput("hello ");
    SetMessageBoxesEnabled(true);
    ShowMessageBox("Not Enough Video Memory for Buffers!", "Fatal Error!");
    EXPECT_EQ(capture.Text(), "hello Fatal Error!: Not Enough Video Memory for Buffers!\n");
}
