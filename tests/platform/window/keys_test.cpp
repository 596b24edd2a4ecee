/*
 * Checks key handling from raw codes up to events. KeyState keeps a held flag and a separate press
 * mark for a key. The mapping tests turn Linux input codes into SDL scancodes with
 * ScancodeFromEvdev, and scancodes plus layout keycodes into virtual keys with VirtualKeyFromSdl.
 * KeyTranslator adds memory to that step, so its calls depend on the ones made before, while
 * SplitTextIntoEvents cuts typed UTF-8 into one Text event per character.
 */
#include "platform/input/keys.h"
#include "platform/window/key_map.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform;

// OnKeyDown sets both the held flag and the press mark, TakePressed reads and clears the mark, and
// OnKeyUp clears the held flag. A repeat keeps the key held but leaves a taken mark taken, so
// holding a key counts as one press.
TEST(KeyState, PressMarkIsTakenOnceAndRepeatsDoNotRenewIt) {
    KeyState keys;
    keys.OnKeyDown('P');
    EXPECT_TRUE(keys.IsDown('P'));
    EXPECT_TRUE(keys.TakePressed('P'));
    EXPECT_FALSE(keys.TakePressed('P'));
    keys.OnKeyDown('P', true); // auto-repeat while held
    EXPECT_TRUE(keys.IsDown('P'));
    EXPECT_FALSE(keys.TakePressed('P'));
    keys.OnKeyUp('P');
    EXPECT_FALSE(keys.IsDown('P'));
    EXPECT_FALSE(keys.TakePressed('P'));

    // A press and release between two polls still counts as pressed.
    keys.OnKeyDown(vk::F(8));
    keys.OnKeyUp(vk::F(8));
    EXPECT_FALSE(keys.IsDown(vk::F(8)));
    // The mark outlives the release. A program that polls once per frame would otherwise lose a
    // tap that began and ended inside one frame.
    EXPECT_TRUE(keys.TakePressed(vk::F(8)));
}

TEST(KeyState, ReleaseAllAndStartUpSeed) {
    KeyState keys;
    keys.OnKeyDown(vk::Shift);
    // 0xFF is the largest value a std::uint8_t code can have, so this covers the upper edge of the
    // key range.
    keys.OnKeyDown(0xFF);
    keys.ReleaseAll();
    EXPECT_FALSE(keys.IsDown(vk::Shift));
    EXPECT_FALSE(keys.IsDown(0xFF));

    // A key that was already held at start-up counts as down, but it leaves no press mark, so it
    // does not trigger an action meant for a fresh press.
    keys.OnKeyHeldAtStart(vk::F12);
    EXPECT_TRUE(keys.IsDown(vk::F12));
    EXPECT_FALSE(keys.TakePressed(vk::F12));
}

// SDL scancodes are USB HID usage numbers; keycodes are the character the layout gives.
TEST(KeyMap, VirtualKeysFromScancodesAndKeycodes) {
    // Both inputs matter. A Latin letter in the keycode wins over the position: scancode 20 gives
    // 'A' with keycode 'a'. Without a usable character the position decides: the same scancode
    // with 0x44F gives 'Q'. The digit row and the keypad go by position, so 30 with '&' is still
    // '1' and 98 with 'a' is still keypad 0.
    struct Case {
        int scancode, keycode;
        std::uint8_t expected;
        const char* what;
    };
    // Rows with keycode 0 prove that the scancode alone is enough. Left and right Shift, Ctrl and
    // Alt each fold into one generic code, and both Enter keys give vk::Return. A result of 0
    // means that there is no virtual key.
    const Case cases[] = {
        {4, 'a', 'A', "A"},
        {29, 'z', 'Z', "Z"},
        {20, 'a', 'A', "AZERTY: A on the US Q position"},
        {51, 'm', 'M', "AZERTY: M on the US ; position"},
        {16, ',', vk::OemComma, "AZERTY: , on the US M position"},
        {20, 0x44F, 'Q', "Cyrillic layout: letters by position"},
        {30, '1', '1', "1"},
        {38, '9', '9', "9"},
        {39, '0', '0', "0"},
        {30, '&', '1', "AZERTY digit row keeps digit codes"},
        {58, 0x4000003A, vk::F1, "F1"},
        {69, 0x40000045, vk::F12, "F12"},
        {104, 0x40000068, vk::F13, "F13"},
        {79, 0, vk::Right, "Right"},
        {80, 0, vk::Left, "Left"},
        {81, 0, vk::Down, "Down"},
        {82, 0, vk::Up, "Up"},
        {75, 0, vk::Prior, "Page Up"},
        {78, 0, vk::Next, "Page Down"},
        {74, 0, vk::Home, "Home"},
        {77, 0, vk::End, "End"},
        {73, 0, vk::Insert, "Insert"},
        {76, 0x7F, vk::Delete, "Delete"},
        {41, 0x1B, vk::Escape, "Escape"},
        {40, '\r', vk::Return, "Return"},
        {88, 0x40000058, vk::Return, "keypad Enter"},
        {42, '\b', vk::Back, "Backspace"},
        {43, '\t', vk::Tab, "Tab"},
        {44, ' ', vk::Space, "Space"},
        {225, 0x400000E1, vk::Shift, "left Shift"},
        {229, 0x400000E5, vk::Shift, "right Shift"},
        {224, 0x400000E0, vk::Control, "left Ctrl"},
        {228, 0x400000E4, vk::Control, "right Ctrl"},
        {226, 0x400000E2, vk::Menu, "left Alt"},
        {230, 0x400000E6, vk::Menu, "right Alt (AltGr)"},
        {98, 0x40000062, vk::Numpad(0), "keypad 0"},
        {89, 0x40000059, vk::Numpad(1), "keypad 1"},
        {97, 0x40000061, vk::Numpad(9), "keypad 9"},
        {85, 0x40000055, vk::Multiply, "keypad *"},
        {87, 0x40000057, vk::Add, "keypad +"},
        {86, 0x40000056, vk::Subtract, "keypad -"},
        {99, 0x40000063, vk::Decimal, "keypad ."},
        {84, 0x40000054, vk::Divide, "keypad /"},
        {83, 0x40000053, vk::NumLock, "Num Lock"},
        {45, '-', vk::OemMinus, "-"},
        {46, '=', vk::OemPlus, "="},
        {47, '[', vk::OemOpenBracket, "["},
        {48, ']', vk::OemCloseBracket, "]"},
        {49, '\\', vk::OemBackslash, "\\"},
        {51, ';', vk::OemSemicolon, ";"},
        {52, '\'', vk::OemQuote, "'"},
        {53, '`', vk::OemTilde, "`"},
        {54, ',', vk::OemComma, ","},
        {55, '.', vk::OemPeriod, "."},
        {56, '/', vk::OemSlash, "/"},
        {47, 0xFC, vk::OemOpenBracket, "German: u-umlaut on the US [ position"},
        {100, '<', vk::Oem102, "ISO key beside left Shift"},
        {57, 0x40000039, vk::Capital, "Caps Lock"},
        {72, 0x40000048, vk::Pause, "Pause"},
        {98, 'a', vk::Numpad(0), "a remapped keypad key keeps its code"},
        {0, 0, 0, "unknown"},
        {300, 0, 0, "past the table"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyFromSdl(c.scancode, c.keycode), c.expected) << c.what;
}

// Linux input codes (X key codes less 8), used to read the keyboard held at start-up.
TEST(KeyMap, ScancodesFromLinuxInputCodes) {
    struct Case {
        int code;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {1, vk::Escape},   {2, '1'},         {11, '0'},         {16, 'Q'},           {30, 'A'},
        {50, 'M'},         {28, vk::Return}, {42, vk::Shift},   {54, vk::Shift},     {29, vk::Control},
        {97, vk::Control}, {56, vk::Menu},   {100, vk::Menu},   {59, vk::F1},        {68, vk::F(10)},
        {87, vk::F(11)},   {88, vk::F12},    {183, vk::F13},    {79, vk::Numpad(1)}, {82, vk::Numpad0},
        {96, vk::Return},  {103, vk::Up},    {111, vk::Delete}, {119, vk::Pause},    {39, vk::OemSemicolon},
        {86, vk::Oem102}};
    for (const Case& c : cases) {
        // The two mappings are chained, and keycode 0 leaves the choice to the position. Input
        // code 16 therefore ends as 'Q' whatever the layout, and 42 and 54 both end as vk::Shift.
        int scancode = ScancodeFromEvdev(c.code);
        EXPECT_EQ(VirtualKeyFromSdl(scancode, 0), c.expected) << "input code " << c.code;
    }
    // Zero, negative and too large codes give scancode 0, which VirtualKeyFromSdl turns into 0 in
    // the table above, so a bad code ends as no key.
    EXPECT_EQ(ScancodeFromEvdev(0), 0);
    EXPECT_EQ(ScancodeFromEvdev(-3), 0);
    EXPECT_EQ(ScancodeFromEvdev(500), 0);
}

// One translator is used throughout because it remembers which physical keys are down. Shift goes
// down with the first of the two keys and up with the last. Translate returns false when there is
// no event to report.
TEST(KeyMap, BothShiftsActAsOneGenericKey) {
    KeyTranslator keys;
    WindowEvent e;
    ASSERT_TRUE(keys.Translate(225, 0, true, false, e)); // left Shift down
    EXPECT_EQ(e.type, WindowEventType::KeyDown);
    EXPECT_EQ(e.key, vk::Shift);
    EXPECT_FALSE(e.repeat);
    // The second Shift key is reported as a repeat of the generic key, so it does not look like a
    // new press.
    ASSERT_TRUE(keys.Translate(229, 0, true, false, e)); // right Shift while left is held
    EXPECT_TRUE(e.repeat);
    EXPECT_FALSE(keys.Translate(225, 0, false, false, e)) << "Shift is still held by the right key";
    ASSERT_TRUE(keys.Translate(229, 0, false, false, e));
    EXPECT_EQ(e.type, WindowEventType::KeyUp);
    EXPECT_EQ(e.key, vk::Shift);

    // The system's own repeat flag passes through; a release reports the code it went down with
    // even when the layout changed in between.
    ASSERT_TRUE(keys.Translate(4, 'a', true, false, e));
    ASSERT_TRUE(keys.Translate(4, 'a', true, true, e));
    EXPECT_TRUE(e.repeat);
    // The layout now gives 'q' for this key, but the press was reported as 'A'. Releasing 'Q'
    // instead would leave 'A' held for good.
    ASSERT_TRUE(keys.Translate(4, 'q', false, false, e));
    EXPECT_EQ(e.key, 'A');

    // Keys without a code and out-of-range scancodes give nothing.
    EXPECT_FALSE(keys.Translate(0, 0, true, false, e));
    EXPECT_FALSE(keys.Translate(-1, 0, true, false, e));
    EXPECT_FALSE(keys.Translate(100000, 0, true, false, e));
}

TEST(KeyMap, TextSplitsIntoOneEventPerCharacter) {
    std::vector<std::string> got;
    // The callback runs once per character, in text order, and copies the text into a string so
    // that it outlives the event.
    auto collect = [&](const WindowEvent& e) {
        EXPECT_EQ(e.type, WindowEventType::Text);
        got.emplace_back(e.text);
    };
    // The sequences are one, two, three and four bytes long, so ten bytes become four events.
    SplitTextIntoEvents("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", collect); // a, e-acute, euro, emoji
    EXPECT_EQ(got, (std::vector<std::string>{"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}));

    // Stray continuation bytes, overlong forms, surrogates and cut-off tails are dropped.
    got.clear();
    // Here 0x80 is a stray byte, C0 AF is overlong, ED A0 80 is a surrogate and E2 82 lacks its
    // third byte. The letters in between must survive, which shows that decoding picks up again
    // after each bad sequence. They must not be hex digits, or the compiler would read them as
    // part of the escape before them.
    SplitTextIntoEvents("\x80x\xC0\xAFy\xED\xA0\x80z\xE2\x82", collect);
    EXPECT_EQ(got, (std::vector<std::string>{"x", "y", "z"}));
}
