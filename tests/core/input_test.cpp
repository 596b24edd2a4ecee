/*
 * Drives the input manager with made-up window events and scripted joysticks, and compares what
 * each step yields with exact event lists. The fixture holds a headless window, the sticks, the
 * settings and the manager. StartInput builds the manager from the current settings, and Step
 * sends events through the window, polls once and collects the result. Sticks are read by a timer,
 * so a joystick test changes a stick, waits for a pass and only then steps. The last test goes
 * through the application frame and a world layer instead.
 */
#include "engine/core/app_frame.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/joystick.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using platform::WindowEvent;
using platform::WindowEventType;

WindowEvent Key(WindowEventType type, std::uint8_t key, bool repeat = false) {
    WindowEvent e;
    e.type = type;
    e.key = key;
    e.repeat = repeat;
    return e;
}
WindowEvent Down(std::uint8_t key, bool repeat = false) {
    return Key(WindowEventType::KeyDown, key, repeat);
}
WindowEvent Up(std::uint8_t key) {
    return Key(WindowEventType::KeyUp, key);
}
WindowEvent Text(const char* utf8) {
    WindowEvent e;
    e.type = WindowEventType::Text;
    // Copies at most one byte less than the buffer holds, so the last byte keeps the value the
    // event was constructed with.
    std::strncpy(e.text, utf8, sizeof e.text - 1);
    return e;
}
WindowEvent Button(bool down, platform::MouseButton button, int x, int y) {
    WindowEvent e;
    e.type = down ? WindowEventType::ButtonDown : WindowEventType::ButtonUp;
    e.button = button;
    e.x = x;
    e.y = y;
    return e;
}

// The part of an InputEvent that the tests compare, matched exactly, floats included. Modifiers
// are left out, so the test about them reads the events directly.
struct Ev {
    std::int32_t code;
    float x, y, value;
    bool operator==(const Ev&) const = default;
};
// Lets the test framework print readable values when two event lists differ.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.code << ", " << e.x << ", " << e.y << ", " << e.value << "}";
}
std::vector<Ev> Simplify(const std::vector<InputEvent>& events) {
    std::vector<Ev> out;
    for (const InputEvent& e : events)
        out.push_back({e.code, e.x, e.y, e.value});
    return out;
}

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        // The key state is shared by the whole process, so a key left down by an earlier test
        // would otherwise still count as held here.
        platform::GlobalKeyState().ReleaseAll();
        platform::SetCurrentJoysticks(&sticks);
        window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        window->SetCursorPos(100, 100);
        settings.SetDefaults();
        SetSettingsInstance(&settings);
    }
    void TearDown() override {
        // The manager goes first, while the window, sticks and settings it worked with are still
        // in place.
        input.reset();
        SetSettingsInstance(nullptr);
        platform::SetCurrentJoysticks(nullptr);
        platform::GlobalKeyState().ReleaseAll();
    }
    // Sticks are plugged and settings changed before this call, because the bindings are handed
    // over here. A second call replaces the manager: the new one is constructed, the old one
    // destroyed, and only then is the new one started.
    void StartInput(bool frontEnd = false) {
        input = std::make_unique<CInputMan>();
        input->Start(window.get());
        settings.ApplyInputBindings(input.get());
        input->frontEnd = frontEnd;
    }
    // Pushes events through the window, hands them over as the application frame does, and
    // returns the step's events.
    std::vector<Ev> Step(std::initializer_list<WindowEvent> events = {}) {
        for (const WindowEvent& e : events)
            window->PushEvent(e);
        // This also drains events a test pushed straight into the window before calling Step.
        WindowEvent e;
        while (window->PollEvent(e))
            input->OnWindowEvent(e);
        // Polling comes before collecting, so that pointer and joystick events raised by the poll
        // belong to this step.
        input->PollFrame();
        std::vector<InputEvent> out;
        input->GetEvents(&out);
        // Without this the next step would return these events again.
        input->ClearEvents();
        return Simplify(out);
    }
    // Waits until the joystick timer has read the sticks twice more (one whole pass after
    // whatever the test changed).
    void WaitForJoystickPass() {
        // The first pass may already have been under way when the test changed a stick, so only
        // the second is sure to have seen the change.
        int start = sticks.PositionReads();
        // Gives up after 400 sleeps of 5 ms, about two seconds, so a stopped timer fails the test
        // instead of hanging it.
        for (int i = 0; i < 400 && sticks.PositionReads() < start + 4; ++i)
            platform::SleepMs(5);
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_GE(sticks.PositionReads(), start + 4) << "the joystick timer does not run";
    }

    platform::TestJoysticks sticks;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CInputMan> input;
};

// The x and y of actions that come from keys, which have no pointer position. Mouse buttons carry
// the pointer's position there, and the joystick and pointer movement actions carry 0.
constexpr float kNone = -1.0f;

// A key press and the text after it merge into one event of code 0, with the key in x and the
// character in y. A repeat gives another such event but no second action. The release gives only
// the negated action code.
TEST_F(Input, HeldKeyGivesOnePressCharactersWhileRepeatingAndOneRelease) {
    StartInput();
    // W drives action 28; Z drives 18 and 26 (one code, several actions, in table order).
    EXPECT_EQ(Step({Down('W'), Text("w"), Down('W', true), Text("w"), Down('W', true), Text("w")}),
              (std::vector<Ev>{{0, 'W', 'w', 1}, {28, kNone, kNone, 1}, {0, 'W', 'w', 1}, {0, 'W', 'w', 1}}));
    EXPECT_EQ(Step({Up('W')}), (std::vector<Ev>{{-28, kNone, kNone, 1}}));
    EXPECT_EQ(Step({Down('Z'), Text("z"), Up('Z')}), (std::vector<Ev>{{0, 'Z', 'z', 1},
                                                                      {18, kNone, kNone, 1},
                                                                      {26, kNone, kNone, 1},
                                                                      {-18, kNone, kNone, 1},
                                                                      {-26, kNone, kNone, 1}}));
    EXPECT_EQ(Step(), std::vector<Ev>{});
}

TEST_F(Input, CharactersComeFromTheTextTheKeyTyped) {
    // With the front end on no actions are made, so the lists below hold nothing but events of
    // code 0.
    StartInput(/*frontEnd=*/true);
    namespace vk = platform::vk;
    struct Case {
        const char* name;
        std::vector<WindowEvent> events;
        // x is the key, or 0 for text that belongs to no key, and y is the character as an 8-bit
        // code. The two bytes C3 A9 decode to 3 * 64 + 41 = 233, which is 0xE9. Control with a
        // letter gives its place in the alphabet, so C gives 3.
        std::vector<Ev> expected;
    } cases[] = {
        {"a letter as the layout types it", {Down('Q'), Text("a")}, {{0, 'Q', 'a', 1}}},
        {"shifted", {Down(vk::Shift), Down('2'), Text("@")}, {{0, vk::Shift, 0, 1}, {0, '2', '@', 1}}},
        {"an accented letter of the 8-bit set", {Down('2'), Text("\xC3\xA9")}, {{0, '2', 0xE9, 1}}},
        {"the euro sign of the 8-bit set", {Down('E'), Text("\xE2\x82\xAC")}, {{0, 'E', 0x80, 1}}},
        {"beyond the 8-bit set is no character", {Down('E'), Text("\xE4\xB8\xAD")}, {{0, 'E', 0, 1}}},
        {"a broken sequence is no character", {Down('E'), Text("\xE2\x82")}, {{0, 'E', 0, 1}}},
        {"text after a release is its own",
         {Down(vk::Shift), Up(vk::Shift), Text("x")},
         {{0, vk::Shift, 0, 1}, {0, 0, 'x', 1}}},
        {"no text", {Down(vk::F(1))}, {{0, vk::F(1), 0, 1}}},
        {"keys with the same character everywhere",
         {Down(vk::Return), Down(vk::Back), Down(vk::Tab), Down(vk::Escape)},
         {{0, vk::Return, 13, 1}, {0, vk::Back, 8, 1}, {0, vk::Tab, 9, 1}, {0, vk::Escape, 27, 1}}},
        {"control letters", {Down(vk::Control), Down('C')}, {{0, vk::Control, 0, 1}, {0, 'C', 3, 1}}},
        {"text of no key of its own",
         {Text("x"), Down('B'), Text("b"), Text("c")},
         {{0, 0, 'x', 1}, {0, 'B', 'b', 1}, {0, 0, 'c', 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Step takes an initializer list, which a vector cannot become, so the events are pushed
        // here and Step is called without any.
        for (const WindowEvent& e : c.events)
            window->PushEvent(e);
        EXPECT_EQ(Step(), c.expected);
        // A case may leave Shift or Control held, which would change the characters of the next
        // case.
        for (std::uint8_t key : {vk::Shift, vk::Control, static_cast<std::uint8_t>('2')})
            window->PushEvent(Up(key));
        // Discards whatever the releases produced, so that it does not show up in the next case.
        Step();
    }
}

// Shift goes down in the first step and stays held; Control joins it before W is released. The
// release must therefore carry both flags, although W was pressed with Shift alone.
TEST_F(Input, ModifiersTravelWithTheEvents) {
    StartInput();
    window->PushEvent(Down(platform::vk::Shift));
    window->PushEvent(Down('W'));
    Step();
    window->PushEvent(Down(platform::vk::Control));
    window->PushEvent(Up('W'));
    WindowEvent e;
    // Done by hand instead of through Step, which would drop the modifiers.
    while (window->PollEvent(e))
        input->OnWindowEvent(e);
    input->PollFrame();
    const std::vector<InputEvent>& events = input->GetEvents();
    // Stops here if the list is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, -28);
    EXPECT_EQ(events.back().modifiers, INPUT_MOD_SHIFT | INPUT_MOD_CTRL);
}

// The signs of the two kinds of event are opposite: an action is positive on press and negative on
// release, while a pointer event is negative on press and positive on release. The left button
// thus gives 42 and -INPUT_LEFT_BUTTON going down, then -42 and INPUT_LEFT_BUTTON coming up.
TEST_F(Input, MouseButtonsGiveActionsAndPointerEvents) {
    StartInput();
    using platform::MouseButton;
    EXPECT_EQ(Step({Button(true, MouseButton::Left, 10, 20)}),
              (std::vector<Ev>{{42, 10, 20, 1}, {-INPUT_LEFT_BUTTON, 10, 20, 1}}));
    EXPECT_TRUE(input->IsLeftButtonDown());
    EXPECT_FLOAT_EQ(input->GetControlValue(3, 1), 1.0f);
    // The middle button gives its action 17 but no pointer event, unlike the other two.
    EXPECT_EQ(Step({Button(false, MouseButton::Left, 11, 21), Button(true, MouseButton::Right, 5, 6),
                    Button(true, MouseButton::Middle, 7, 8)}),
              (std::vector<Ev>{{-42, 11, 21, 1},
                               {INPUT_LEFT_BUTTON, 11, 21, 1},
                               {31, 5, 6, 1},
                               {-INPUT_RIGHT_BUTTON, 5, 6, 1},
                               {17, 7, 8, 1}}));
    EXPECT_FALSE(input->IsLeftButtonDown());
    EXPECT_FLOAT_EQ(input->GetControlValue(3, 3), 1.0f);
    // With the right and middle buttons still held, these codes read 0; a code such as 99 is
    // answered with 0 and not with a failure.
    for (int code : {0, 4, 5, 10, 99})
        EXPECT_EQ(input->GetControlValue(3, code), 0.0f) << code;
}

TEST_F(Input, FrontEndMakesNoActionsButCharactersAndPointerEvents) {
    sticks.Plug(0, 4);
    StartInput(/*frontEnd=*/true);
    EXPECT_EQ(Step({Down('W'), Text("w"), Up('W'), Button(true, platform::MouseButton::Left, 3, 4)}),
              (std::vector<Ev>{{0, 'W', 'w', 1}, {-INPUT_LEFT_BUTTON, 3, 4, 1}}));
    window->SetCursorPos(180, 100);
    Step();
    EXPECT_EQ(Step(), std::vector<Ev>{}); // the pointer moved, but makes no action
    // Outside the front end this button and this axis position would both give actions. The wait
    // makes sure the timer has seen them, so the empty list means they were suppressed, not
    // missed.
    sticks.SetButton(0, 1, true);
    sticks.SetAxis(0, platform::AxisX, 0);
    WaitForJoystickPass();
    EXPECT_EQ(Step(), std::vector<Ev>{});
}

TEST_F(Input, PointerMovementScalesBySensitivity) {
    struct Case {
        const char* name;
        // The cases fit a full-value distance of 100 * (2 - sensitivity) pixels. At 1.0 that is
        // 100, so 50 pixels give 0.5; at 1.5 it is 50, so 25 pixels give 0.5; negated to -1.0 it
        // is 300, so 150 pixels give 0.5. Longer moves are capped at 1, as with 200 pixels at 1.0.
        float sensitivity;
        bool negateVertical;
        int dx, dy;
        std::vector<Ev> pressed, released;
    } cases[] = {
        {"50 pixels right at 1.0", 1.0f, false, 50, 0, {{30, 0, 0, 0.5f}}, {{-30, 0, 0, 0.5f}}},
        {"left and up",
         1.0f,
         false,
         -20,
         -200,
         {{29, 0, 0, 0.2f}, {28, 0, 0, 1.0f}},
         {{-29, 0, 0, 0.2f}, {-28, 0, 0, 1.0f}}},
        {"1.5 halves the range", 1.5f, false, 25, 0, {{30, 0, 0, 0.5f}}, {{-30, 0, 0, 0.5f}}},
        {"a negated vertical sensitivity widens its range",
         1.0f,
         true,
         0,
         150,
         {{27, 0, 0, 0.5f}},
         {{-27, 0, 0, 0.5f}}},
        {"2 or more never leaves an empty range", 2.5f, false, 1, 0, {{30, 0, 0, 1.0f}}, {{-30, 0, 0, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before StartInput, which is where the settings reach the new manager.
        settings.options.mouseSensitivity = c.sensitivity;
        settings.options.negateVerticalMouse = c.negateVertical ? 1 : 0;
        // The movement codes drive 27 (down), 28 (up), 29 (left) and 30 (right).
        window->SetCursorPos(100, 100);
        StartInput();
        // Two steps let the manager settle at (100, 100), so the jump from the previous case's
        // position is not taken for movement.
        Step();
        Step();
        window->SetCursorPos(100 + c.dx, 100 + c.dy);
        Step(); // the movement is read here and turned into events at the next poll
        EXPECT_EQ(Step(), c.pressed);
        float delta[2];
        input->GetMouseDelta(delta);
        if (c.dx > 0) {
            EXPECT_FLOAT_EQ(input->GetControlValue(3, 7), c.pressed[0].value);
        }
        // Holds even for the move of 200 pixels, which is twice the full range.
        EXPECT_TRUE(delta[0] >= -1.0f && delta[0] <= 1.0f && delta[1] >= -1.0f && delta[1] <= 1.0f);
        // Once the pointer rests, each movement action is released with the value it was pressed
        // with, and after that nothing more comes.
        EXPECT_EQ(Step(), c.released);
        EXPECT_EQ(Step(), std::vector<Ev>{});
    }
}

TEST_F(Input, CapturedPointerStaysWhileItsMovementCounts) {
    StartInput();
    Step();
    window->SetCursorPos(130, 100);
    input->CaptureCursor();
    Step();
    int x, y;
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 100);
    // The 30 pixels still count as 0.3 although the pointer is back at 100, and the way back makes
    // no movement to the left.
    EXPECT_EQ(Step(), (std::vector<Ev>{{30, 0, 0, 0.3f}}));

    input->frontEnd = true; // the front end never moves the pointer
    window->SetCursorPos(160, 100);
    input->CaptureCursor();
    Step();
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 160);
}

TEST_F(Input, CursorIsPlacedOnlyWhenActiveAndOutsideTheFrontEnd) {
    StartInput(/*frontEnd=*/true);
    int x, y;
    // Ignored in the front end, so the pointer stays where SetUp put it; the forced placement
    // below does get through.
    input->CenterCursor();
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 100);
    input->SetCursorClientPos(5, 6, /*force=*/true);
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 5);
    input->frontEnd = false;
    input->CenterCursor();
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    float normalized[2];
    window->SetCursorPos(640, 0);
    input->GetMousePositionNormalized(normalized);
    EXPECT_FLOAT_EQ(normalized[0], 1.0f);
    // Both axes fit a division by half the width: with the centre at (320, 240), y = (0 - 240) /
    // 320 = -0.75. The vertical range is therefore narrower than -1 to 1.
    EXPECT_FLOAT_EQ(normalized[1], -0.75f);

    WindowEvent inactive;
    inactive.type = WindowEventType::Activate;
    inactive.active = false;
    window->PushEvent(inactive);
    Step();
    // While the window is inactive even a forced placement is ignored, so x stays at 640.
    input->SetCursorClientPos(1, 1, true);
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 640);
}

// Without a stick, the controls of device 4 read 0 instead of failing.
TEST_F(Input, NoJoystickMeansNoTimer) {
    StartInput();
    EXPECT_FALSE(input->JoystickTimerRunning());
    EXPECT_EQ(input->GetControlValue(4, 1), 0.0f);
    EXPECT_EQ(input->GetControlValue(4, 34), 0.0f);
}

TEST_F(Input, JoystickAxisPastHalfGivesOnePressAndOneRelease) {
    sticks.Plug(0, 12);
    StartInput();
    ASSERT_TRUE(input->JoystickTimerRunning());
    // Inside the dead zone and below half the travel nothing happens.
    for (std::uint32_t x : {33000u, 32300u, 33500u, 40000u}) {
        sticks.SetAxis(0, platform::AxisX, x);
        WaitForJoystickPass();
    }
    EXPECT_EQ(Step(), std::vector<Ev>{});
    // Reads the last position of the loop: 40000 is about 22% of the way from the middle, 32768,
    // to the end. That is outside the dead zone but short of the half needed for a press.
    EXPECT_GT(input->GetControlValue(4, 34), 0.0f);
    EXPECT_LT(input->GetControlValue(4, 34), 0.5f);

    sticks.SetAxis(0, platform::AxisX, 65535); // X high drives 22 and 30
    WaitForJoystickPass();
    EXPECT_EQ(Step(), (std::vector<Ev>{{22, 0, 0, 1}, {30, 0, 0, 1}}));
    // Full deflection reads 0.99 as a control value, while the event it raised carries 1.
    EXPECT_FLOAT_EQ(input->GetControlValue(4, 34), 0.99f);
    // About 83% of the travel, still past half, so the control stays pressed and no event follows.
    sticks.SetAxis(0, platform::AxisX, 60000);
    WaitForJoystickPass();
    EXPECT_EQ(Step(), std::vector<Ev>{});
    sticks.SetAxis(0, platform::AxisX, 0); // straight across: low (21, 29) pressed, high released, in code order
    WaitForJoystickPass();
    EXPECT_EQ(Step(), (std::vector<Ev>{{21, 0, 0, 1}, {29, 0, 0, 1}, {-22, 0, 0, 1}, {-30, 0, 0, 1}}));

    // Axes the stick does not have never fire; buttons above its count neither.
    sticks.SetAxis(0, platform::AxisZ, 65535);
    sticks.SetButton(0, 13, true);
    sticks.SetButton(0, 2, true); // drives 40 and 45
    WaitForJoystickPass();
    // X is still hard over from before, but a control that stays pressed gives no new events, so
    // only button 2 shows.
    EXPECT_EQ(Step(), (std::vector<Ev>{{40, 0, 0, 1}, {45, 0, 0, 1}}));
    EXPECT_EQ(input->GetControlValue(4, 37), 0.0f);
}

TEST_F(Input, SilentJoystickKeepsItsState) {
    sticks.Plug(1, 4);
    // The second stick, index 1, is device 5; its button 3 is bound to action 9 before StartInput
    // hands the bindings over.
    settings.SetBinding(5, 9, 3, false);
    StartInput();
    sticks.SetButton(1, 3, true);
    WaitForJoystickPass();
    EXPECT_EQ(Step(), (std::vector<Ev>{{9, 0, 0, 1}}));
    sticks.SetSilent(1, true);
    // The button comes up while the stick gives no answer, so the manager keeps the last state it
    // read: no release event, and the control still reads 1.
    sticks.SetButton(1, 3, false);
    WaitForJoystickPass();
    EXPECT_EQ(Step(), std::vector<Ev>{});
    EXPECT_FLOAT_EQ(input->GetControlValue(5, 3), 1.0f);
}

TEST_F(Input, PendingJoystickEventsAreBounded) {
    sticks.Plug(0, 4);
    StartInput();
    std::vector<InputBinding> many;
    // One button bound to 150 actions overflows the pending list with a single press.
    for (int i = 0; i < 150; ++i)
        many.push_back({4, 1, 100 + i});
    input->SetBindings(many, 1.0f, 1.0f);
    sticks.SetButton(0, 1, true);
    WaitForJoystickPass();
    sticks.SetButton(0, 1, false);
    WaitForJoystickPass();
    // Nothing was polled between press and release, so both compete for the same list. The first
    // events win: codes 100 to 199 stay, and the other presses and all the releases are dropped.
    std::vector<Ev> events = Step();
    ASSERT_EQ(events.size(), CInputMan::kPendingLimit);
    EXPECT_EQ(events.front().code, 100);
    EXPECT_EQ(events.back().code, 199);
    // The next poll starts afresh.
    sticks.SetButton(0, 1, true);
    WaitForJoystickPass();
    // The release was noticed even though its events were dropped, so this counts as a new press
    // and fills the list again.
    EXPECT_EQ(Step().size(), CInputMan::kPendingLimit);
}

TEST_F(Input, StepEventsAreBoundedToo) {
    StartInput();
    // Must exist before the overflow, because it collects the message checked below.
    platform::DebugCapture capture;
    // Each pair makes three events, the key, action 28 and its release, so the 6000 in total run
    // well past the limit within one step.
    for (int i = 0; i < 2000; ++i) {
        window->PushEvent(Down('W'));
        window->PushEvent(Up('W'));
    }
    std::vector<Ev> events = Step({Text("w")});
    EXPECT_EQ(events.size(), CInputMan::kEventLimit);
    EXPECT_EQ(events.back(), (Ev{0, 'W', 0, 1})); // the late text finds no room of its own
    EXPECT_TRUE(capture.Contains("the rest are dropped"));
    // Collecting cleared the list, so the next step works normally and its text joins its key
    // again.
    EXPECT_EQ(Step({Down('W'), Text("w")}), (std::vector<Ev>{{0, 'W', 'w', 1}, {28, kNone, kNone, 1}}));
}

TEST_F(Input, ActionValueIsTheStrongestOfItsControls) {
    sticks.Plug(0, 4);
    StartInput();
    EXPECT_EQ(input->GetActionValue(42), 0.0f); // Enter, left button, first joystick button
    sticks.SetButton(0, 1, true);
    WaitForJoystickPass();
    EXPECT_FLOAT_EQ(input->GetActionValue(42), 1.0f);
    sticks.SetButton(0, 1, false);
    WaitForJoystickPass();
    EXPECT_EQ(input->GetActionValue(42), 0.0f);
    // Called for its effect on the key state; the returned events do not matter here.
    Step({Down(platform::vk::Return)});
    EXPECT_FLOAT_EQ(input->GetActionValue(42), 1.0f);
    sticks.SetAxis(0, platform::AxisX, 65535); // action 22: D or X high
    WaitForJoystickPass();
    EXPECT_FLOAT_EQ(input->GetActionValue(22), 0.99f);
    EXPECT_EQ(input->GetActionValue(8), 0.0f); // bound to nothing
    // Numbers outside the range of actions give 0, the same as an action bound to nothing.
    EXPECT_EQ(input->GetActionValue(-1), 0.0f);
    EXPECT_EQ(input->GetActionValue(1000), 0.0f);
}

// Layers see the window's events in the order they happened, through the application frame.
class RecordingLayer : public CGameActionLayer {
public:
    // Keeps copies, so the test can look at the events after the tick has ended.
    void HandleInput(const InputEvent* e) override { seen.push_back(*e); }
    std::vector<InputEvent> seen;
};

TEST_F(Input, WindowEventsReachTheLayersInOrder) {
    testsupport::TempDir dir;
    platform::DebugCapture capture;
    AppDefinition app;
    // The settings point at a temporary folder, so the file written by the end of the frame's life
    // lands there.
    app.createSettings = [&dir] {
        auto* s = new CSettings;
        s->SetFolder(dir.Path());
        return s;
    };
    {
        // The frame lives in an inner scope so that it is destroyed before the check for the
        // settings file below.
        CAppFrame frame(app, window.get());
        frame.InitApp();
        CGameWorld* world = frame.World();
        ASSERT_NE(world, nullptr);
        // Actions are made only outside the front end.
        world->GetInputManager()->frontEnd = false;
        auto* layer = new RecordingLayer;
        world->PushLayer(layer);
        WindowEvent wheel;
        wheel.type = WindowEventType::Wheel;
        wheel.wheel = 120;
        for (const WindowEvent& e : {Down('W'), Text("w"), Button(true, platform::MouseButton::Left, 40, 50), Up('W'),
                                     wheel, Button(false, platform::MouseButton::Left, 41, 51)})
            window->PushEvent(e);
        WindowEvent e;
        while (window->PollEvent(e))
            ASSERT_TRUE(frame.HandleWindowEvent(e));
        world->Tick(0.033f);
        // The wheel event leaves no trace in the list; the others keep the order in which they
        // were pushed.
        EXPECT_EQ(Simplify(layer->seen), (std::vector<Ev>{{0, 'W', 'w', 1},
                                                          {28, kNone, kNone, 1},
                                                          {42, 40, 50, 1},
                                                          {-INPUT_LEFT_BUTTON, 40, 50, 1},
                                                          {-28, kNone, kNone, 1},
                                                          {-42, 41, 51, 1},
                                                          {INPUT_LEFT_BUTTON, 41, 51, 1}}));
        layer->seen.clear();
        // A tick without new input must not deliver the previous tick's events again.
        world->Tick(0.033f);
        EXPECT_TRUE(layer->seen.empty());
    }
    EXPECT_TRUE(platform::FileExists(dir.File("settings.dat")));
}

} // namespace
