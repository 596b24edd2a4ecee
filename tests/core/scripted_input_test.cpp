// A scripted run: the script's grammar, and its input reaching a layer through the real frame loop
// on the script's clock.

#include "engine/core/app_frame.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/scripted_input.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Op = CScriptedInput::Op;

TEST(ScriptedInputParse, EachCommandAndItsArguments) {
    CScriptedInput script;
    ASSERT_TRUE(script.Parse("# a comment\n"
                             "\n"
                             "wait 250\n"
                             "  screen <Main Menu>  \n"
                             "noscreen CMapScreen\n"
                             "timeout 5000\n"
                             "limit 90000\n"
                             "move 10 -20\n"
                             "click 320 240\r\n"
                             "rclick 1 2\n"
                             "key Escape\n"
                             "key f12\n"
                             "key q\n"
                             "key 65\n"
                             "type my game 1\n"
                             "log half way\n"
                             "exit\n"));
    const auto& c = script.Commands();
    // 17 lines less the comment and the blank one leave 15 commands. This has to be an assertion,
    // because the loop below indexes expected by the size of the parsed list.
    ASSERT_EQ(c.size(), 15u);
    struct Expect {
        Op op;
        std::int32_t a, b;
        const char* text;
        int line;
    };
    // Operands a command doesn't use stay zero or empty. The rows also fix the lenient parts of
    // the grammar: spaces around a screen name are trimmed, the carriage return after click 320
    // 240 is dropped, f12 matches in lower case, q becomes the key code 'Q', and 65 is taken as a
    // code directly.
    const Expect expected[] = {
        {Op::Wait, 250, 0, "", 3},
        {Op::Screen, 0, 0, "<Main Menu>", 4},
        {Op::NoScreen, 0, 0, "CMapScreen", 5},
        {Op::Timeout, 5000, 0, "", 6},
        {Op::Limit, 90000, 0, "", 7},
        {Op::Move, 10, -20, "", 8},
        {Op::Click, 320, 240, "", 9},
        {Op::RightClick, 1, 2, "", 10},
        {Op::Key, platform::vk::Escape, 0, "", 11},
        {Op::Key, platform::vk::F(12), 0, "", 12},
        {Op::Key, 'Q', 0, "", 13},
        {Op::Key, 65, 0, "", 14},
        {Op::Type, 0, 0, "my game 1", 15},
        {Op::Log, 0, 0, "half way", 16},
        {Op::Exit, 0, 0, "", 17},
    };
    for (std::size_t i = 0; i < c.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c[i].op, expected[i].op);
        EXPECT_EQ(c[i].a, expected[i].a);
        EXPECT_EQ(c[i].b, expected[i].b);
        EXPECT_EQ(c[i].text, expected[i].text);
        EXPECT_EQ(c[i].line, expected[i].line);
    }
}

TEST(ScriptedInputParse, ABadLineIsNamedAndNothingIsKept) {
    // The bad lines cover an unknown command, missing or surplus arguments, trailing characters as
    // in 1x, a negative wait (though move takes negatives), a coordinate out of range, unknown
    // keys, a key code of 255, and a tab inside typed text.
    const char* bad[] = {
        "jump 1 2", "wait",     "wait -5", "wait 10 20", "wait 1x", "click 5",   "click 1 2 3", "move 1 99999",
        "key",      "key Nope", "key F13", "key 255",    "type",    "type a\tb", "screen",      "exit now",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        platform::DebugCapture capture;
        CScriptedInput script;
        ASSERT_TRUE(script.Parse("wait 1\n"));
        EXPECT_FALSE(script.Parse(std::string("wait 5\n# note\n") + line + "\nexit\n"));
        EXPECT_TRUE(capture.Contains("Script: line 3 is not understood"));
        ASSERT_EQ(script.Commands().size(), 1u); // the earlier script stays
    }
}

// Records what input reaches it and the clock at each step; named for the screen waits.
class RecordingLayer : public CGameActionLayer {
public:
    void Update(float) override { ++steps; }
    void HandleInput(const InputEvent* e) override {
        // Each event is stored with the script clock and the number of updates so far, so a test
        // can tell whether two events arrived in different steps.
        if (e)
            events.push_back({*e, platform::Milliseconds(), steps});
    }
    const char* GetName() override { return "Recorder"; }

    struct Seen {
        InputEvent event;
        std::uint32_t ms;
        int step;
    };
    // Static because the frame builds the layer through a factory and the tests read the records
    // after Run, when the world is already gone. Run has to clear them, since they outlive a
    // single test.
    static inline std::vector<Seen> events;
    static inline int steps = 0;
};

// Drives the real frame loop with a headless window. Run parses the script, installs its clock and
// lets the loop go until the script ends the program; the tests then look at the recorded events,
// the captured log and the final clock.
class ScriptedRun : public ::testing::Test {
protected:
    // Runs the frame loop on the script until the program ends.
    void Run(const std::string& text) {
        RecordingLayer::events.clear();
        RecordingLayer::steps = 0;
        ASSERT_TRUE(script.Parse(text));
        // The script's clock is installed before the window and the frame are created, so start-up
        // and the loop run on the same time as the waits and timeouts.
        platform::SetCurrentClock(&script.Clock());
        window = platform::CreateMainWindow({}, platform::WindowBackend::Headless);
        AppDefinition def;
        def.createFirstLayer = [] { return new RecordingLayer; };
        def.createSettings = [this] {
            auto* settings = new CSettings;
            settings->SetFolder(dir.Path());
            return settings;
        };
        frame = std::make_unique<CAppFrame>(def, window.get());
        // The script advances from the idle callback, which hands it the time due. World() is
        // asked for at each call instead of being captured, because it becomes null when the
        // program ends.
        frame->SetIdle([this](std::int32_t due) { script.Step(*window, frame->World(), due); });
        frame->InitApp();
        frame->Run();
    }
    void TearDown() override {
        // The frame holds a plain pointer to the window, so it goes first. The clock belongs to
        // script and is uninstalled before that member is destroyed.
        frame.reset();
        window.reset();
        platform::SetCurrentClock(nullptr);
    }
    // Picks events by code in order of arrival. A button press has the negated code and its
    // release the positive one; characters arrive under code 0.
    std::vector<RecordingLayer::Seen> Matching(std::int32_t code) const {
        std::vector<RecordingLayer::Seen> out;
        for (const auto& s : RecordingLayer::events)
            if (s.event.code == code)
                out.push_back(s);
        return out;
    }

    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CScriptedInput script;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<CAppFrame> frame;
};

TEST_F(ScriptedRun, ClicksKeysAndTextReachTheLayersInTimeOrderThenExitEndsTheProgram) {
    Run("screen Recorder\n"
        "wait 500\n"
        "click 100 200\n"
        "type a!\n"
        "key Escape\n"
        "exit\n");
    EXPECT_FALSE(script.Failed());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(frame->World(), nullptr);
    EXPECT_TRUE(capture.Contains("Script: line 1: reached Recorder"));
    EXPECT_TRUE(capture.Contains("layers Recorder"));
    EXPECT_TRUE(capture.Contains("Program should quit normally now...\n"));

    // The press comes a step after the pointer arrived, the release a step after the press, and
    // not before the wait was over; the pointer is where the click was.
    const auto presses = Matching(-INPUT_LEFT_BUTTON), releases = Matching(INPUT_LEFT_BUTTON);
    // Exactly one press and one release, asserted because the checks below index the first element
    // of both lists.
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_GE(presses[0].ms, CScriptedInput::kStartMs + 500);
    EXPECT_EQ(presses[0].event.x, 100.0f);
    EXPECT_EQ(presses[0].event.y, 200.0f);
    EXPECT_GT(releases[0].step, presses[0].step);

    // Characters: 'a' paired with its key, '!' as text alone; then Escape's key character.
    std::vector<int> chars;
    // Starting from the step of the press makes the loop demand that the first character comes
    // after the click, and each further one in a later step than the one before.
    int lastStep = presses[0].step;
    // Under code 0 the character travels in y, so events with a zero y are passed over. The
    // expected 27 is the character of the Escape key.
    for (const auto& s : Matching(0)) {
        if (s.event.y != 0.0f) {
            chars.push_back(static_cast<int>(s.event.y));
            EXPECT_GT(s.step, lastStep);
            lastStep = s.step;
        }
    }
    EXPECT_EQ(chars, (std::vector<int>{'a', '!', 27}));
    int x = 0, y = 0;
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);
}

// No layer is named <Main Menu>, so the screen wait runs into its 400 ms timeout. That failure
// ends the program, and the click behind it is not delivered.
TEST_F(ScriptedRun, AScreenThatNeverComesFailsTheRunAfterItsTimeoutAndClosesTheWindow) {
    Run("timeout 400\n"
        "screen <Main Menu>\n"
        "click 1 1\n");
    EXPECT_TRUE(script.Failed());
    EXPECT_TRUE(capture.Contains("Script: failed: line 2: no layer \"<Main Menu>\" after 400 ms"));
    EXPECT_TRUE(Matching(-INPUT_LEFT_BUTTON).empty());
    EXPECT_EQ(frame->World(), nullptr);
    // It gave up on its timeout, not much later.
    EXPECT_GE(platform::Milliseconds(), CScriptedInput::kStartMs + 400);
    // The 200 ms above the timeout leave room for the step in which the script notices it.
    EXPECT_LT(platform::Milliseconds(), CScriptedInput::kStartMs + 600);
}

// The limit covers the whole run and cuts into a wait that is still going: the wait asks for
// 100000 ms, yet the script clock must stop short of 500 ms after the start.
TEST_F(ScriptedRun, ARunPastItsLimitFails) {
    Run("limit 300\n"
        "wait 100000\n");
    EXPECT_TRUE(script.Failed());
    EXPECT_TRUE(capture.Contains("Script: failed: the run took longer than 300 ms"));
    EXPECT_LT(platform::Milliseconds(), CScriptedInput::kStartMs + 500);
}

} // namespace
