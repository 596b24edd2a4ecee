// The generated text-entry art set: the hover-help box and the two blinking carets that the
// game's world and the entry fields take from it.

#include "engine/ui/art_set.h"
#include "platform/debug/debug.h"
#include "tests/game/generated_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PopupTextArt : public testsupport::GeneratedDataTest {};

TEST_F(PopupTextArt, TheBoxAndBothCaretsAreThere) {
    ASSERT_TRUE(generatedOk);
    platform::DebugCapture capture;
    CArtset art;
    ASSERT_TRUE(art.Load((generated->Path() + "/data/ui/global/popup_text.bin").c_str()));

    CArtsetSprite* box = art.CreateSprite("popuptextbg"); // names match without case
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetFrameCount(), 1);
    EXPECT_GE(box->GetWidth(), 100); // wide enough behind a short help text
    EXPECT_GE(box->GetHeight(), 20);

    struct Caret {
        const char* name;
        int height;
    };
    for (const Caret& c : {Caret{"TextCursors", 16}, Caret{"12PtCursor", 14}}) {
        SCOPED_TRACE(c.name);
        CArtsetSprite* caret = art.CreateSprite(c.name);
        ASSERT_NE(caret, nullptr);
        ASSERT_EQ(caret->GetFrameCount(), 2); // lit, then dark
        caret->SetFrame(0);
        EXPECT_EQ(caret->GetHeight(), c.height);
        EXPECT_LE(caret->GetWidth(), 8);
        caret->SetFrame(1);
        EXPECT_EQ(caret->GetWidth(), 0);
    }
    EXPECT_FALSE(capture.Contains("damaged"));
}

} // namespace
