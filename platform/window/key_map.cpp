/*
 * Turns SDL key reports into virtual-key codes and KeyDown or KeyUp events, and measures UTF-8
 * characters for typed text. A scancode first gets its US-position code; the keycode may then
 * override it where the layout moves letters or punctuation. KeyTranslator remembers the code each
 * held scancode was given, so several physical keys sharing a code act as one. A separate table
 * brings Linux input codes into the same scancode numbering, which lets keys found held at startup
 * go through the same translation.
 */
#include "platform/window/key_map.h"

#include "platform/input/keys.h"

namespace platform {
namespace {

// USB HID usage numbers, which SDL uses as its scancodes.
enum Scan : int {
    ScanA = 4,
    ScanZ = 29,
    // The digits run 1 to 9 and then 0, here and on the keypad, so zero can't be reached by adding
    // to '1' and has a constant of its own.
    Scan1 = 30,
    Scan9 = 38,
    Scan0 = 39,
    ScanF1 = 58,
    ScanF12 = 69,
    ScanKp1 = 89,
    ScanKp9 = 97,
    ScanKp0 = 98,
    ScanF13 = 104,
    ScanF24 = 115,
};

// The runs are handled by offset and the scattered keys by the switch; 0 means no code. Scancode
// 16, for instance, is 12 past ScanA and gives 'M', and 105 is one past ScanF13 and gives F14.
std::uint8_t FromScancode(int scancode) {
    if (scancode >= ScanA && scancode <= ScanZ)
        return static_cast<std::uint8_t>('A' + (scancode - ScanA));
    if (scancode >= Scan1 && scancode <= Scan9)
        return static_cast<std::uint8_t>('1' + (scancode - Scan1));
    if (scancode == Scan0)
        return '0';
    if (scancode >= ScanF1 && scancode <= ScanF12)
        return vk::F(1 + scancode - ScanF1);
    if (scancode >= ScanF13 && scancode <= ScanF24)
        return vk::F(13 + scancode - ScanF13);
    if (scancode >= ScanKp1 && scancode <= ScanKp9)
        return vk::Numpad(1 + scancode - ScanKp1);
    if (scancode == ScanKp0)
        return vk::Numpad0;
    switch (scancode) {
        case 40:
            return vk::Return;
        case 41:
            return vk::Escape;
        case 42:
            return vk::Back;
        case 43:
            return vk::Tab;
        case 44:
            return vk::Space;
        case 45:
            return vk::OemMinus;
        case 46:
            return vk::OemPlus;
        case 47:
            return vk::OemOpenBracket;
        case 48:
            return vk::OemCloseBracket;
        case 49:
            return vk::OemBackslash;
        case 50:
            return vk::OemBackslash; // the ISO key beside Return sits where US has '\'
        case 51:
            return vk::OemSemicolon;
        case 52:
            return vk::OemQuote;
        case 53:
            return vk::OemTilde;
        case 54:
            return vk::OemComma;
        case 55:
            return vk::OemPeriod;
        case 56:
            return vk::OemSlash;
        case 57:
            return vk::Capital;
        case 70:
            return vk::Snapshot;
        case 71:
            return vk::Scroll;
        case 72:
            return vk::Pause;
        case 73:
            return vk::Insert;
        case 74:
            return vk::Home;
        case 75:
            return vk::Prior;
        case 76:
            return vk::Delete;
        case 77:
            return vk::End;
        case 78:
            return vk::Next;
        case 79:
            return vk::Right;
        case 80:
            return vk::Left;
        case 81:
            return vk::Down;
        case 82:
            return vk::Up;
        case 83:
            return vk::NumLock;
        case 84:
            return vk::Divide;
        case 85:
            return vk::Multiply;
        case 86:
            return vk::Subtract;
        case 87:
            return vk::Add;
        case 88:
            return vk::Return; // keypad Enter
        case 99:
            return vk::Decimal;
        case 100:
            return vk::Oem102;
        case 101:
            return vk::Apps;
        case 133:
            return vk::Separator; // keypad comma
        case 224:
            return vk::Control;
        case 225:
            return vk::Shift;
        case 226:
            return vk::Menu;
        case 227:
            return vk::LWin;
        case 228:
            return vk::Control;
        case 229:
            return vk::Shift;
        case 230:
            return vk::Menu;
        case 231:
            return vk::RWin;
        default:
            return 0;
    }
}

// The punctuation a layout may put on a letter position (',' where US has 'M', ...).
std::uint8_t FromPunctuation(int keycode) {
    switch (keycode) {
        case ',':
            return vk::OemComma;
        case '.':
            return vk::OemPeriod;
        case ';':
            return vk::OemSemicolon;
        case '/':
            return vk::OemSlash;
        case '-':
            return vk::OemMinus;
        case '=':
            return vk::OemPlus;
        case '\'':
            return vk::OemQuote;
        case '[':
            return vk::OemOpenBracket;
        case ']':
            return vk::OemCloseBracket;
        case '\\':
            return vk::OemBackslash;
        case '`':
            return vk::OemTilde;
        default:
            return 0;
    }
}

// Tests two runs of codes plus Oem102, so it depends on how vk numbers its punctuation keys: a
// code moved out of these runs would stop accepting letters from the layout.
bool IsPunctuationKey(std::uint8_t key) {
    return (key >= vk::OemSemicolon && key <= vk::OemTilde) || (key >= vk::OemOpenBracket && key <= vk::OemQuote) ||
           key == vk::Oem102;
}

} // namespace

// On AZERTY, scancode 4 with keycode 'q' gives 'Q', scancode 51 with 'm' gives 'M', and scancode
// 16 with ',' gives OemComma.
std::uint8_t VirtualKeyFromSdl(int scancode, int keycode) {
    std::uint8_t byScan = FromScancode(scancode);
    bool onLetterPosition = scancode >= ScanA && scancode <= ScanZ;
    bool keycodeIsLetter = keycode >= 'a' && keycode <= 'z';
    // A letter wherever the layout puts it among the letter and punctuation keys (AZERTY's 'M'
    // sits where US has ';'); keypad, modifiers, digits and the like keep their own codes.
    if (keycodeIsLetter && (onLetterPosition || IsPunctuationKey(byScan)))
        return static_cast<std::uint8_t>('A' + (keycode - 'a'));
    // And punctuation that a layout puts on a letter position (AZERTY's ',' where US has 'M').
    if (onLetterPosition) {
        if (std::uint8_t punctuation = FromPunctuation(keycode))
            return punctuation;
    }
    // A letter position whose keycode is neither a Latin letter nor known punctuation, as on a
    // Cyrillic layout, ends here with its US letter, so bindings still work.
    return byScan;
}

int ScancodeFromEvdev(int code) {
    // Letters in evdev order (the rows of a US keyboard) and their HID numbers.
    static constexpr unsigned char kTable[128] = {
        0,  41,  30, 31, 32,  33, 34,  35, 36,  37,  38,  39, 45, 46,  42,  43,  // 0-15
        20, 26,  8,  21, 23,  28, 24,  12, 18,  19,  47,  48, 40, 224, 4,   22,  // 16-31
        7,  9,   10, 11, 13,  14, 15,  51, 52,  53,  225, 49, 29, 27,  6,   25,  // 32-47
        5,  17,  16, 54, 55,  56, 229, 85, 226, 44,  57,  58, 59, 60,  61,  62,  // 48-63
        63, 64,  65, 66, 67,  83, 71,  95, 96,  97,  86,  92, 93, 94,  87,  89,  // 64-79
        90, 91,  98, 99, 0,   0,  100, 68, 69,  0,   0,   0,  0,  0,   0,   0,   // 80-95
        88, 228, 84, 70, 230, 0,  74,  82, 75,  80,  79,  77, 81, 78,  73,  76,  // 96-111
        0,  0,   0,  0,  0,   0,  0,   72, 0,   133, 0,   0,  0,  227, 231, 101, // 112-127
    };
    // Code 30 gives 4, which is ScanA. A 0 entry means the key has no scancode, and callers must
    // test for it.
    if (code >= 0 && code < 128)
        return kTable[code];
    // These lie beyond the table but keep their order: 183 gives 104 and 194 gives 115, which is
    // ScanF24.
    if (code >= 183 && code <= 194) // F13..F24
        return ScanF13 + (code - 183);
    return 0;
}

// Both tests are needed: m_code keeps its old value after a release or Reset, so only m_held says
// whether an entry counts.
bool KeyTranslator::AnyHeldWithCode(std::uint8_t key) const {
    for (int i = 0; i < kScancodes; ++i) {
        if (m_held[i] && m_code[i] == key)
            return true;
    }
    return false;
}

bool KeyTranslator::Translate(int scancode, int keycode, bool down, bool repeat, WindowEvent& out) {
    if (scancode < 0 || scancode >= kScancodes)
        return false;
    // A release reuses the code recorded at the press. If the layout changes while a key is down,
    // its keycode may differ by then, and translating again would release a different key and
    // leave the first one held.
    std::uint8_t key = down || !m_held[scancode] ? VirtualKeyFromSdl(scancode, keycode) : m_code[scancode];
    if (key == 0)
        return false;
    // From here on the event is overwritten even when the result is false, so callers may use it
    // only on true.
    out = WindowEvent{};
    out.key = key;
    if (down) {
        // Asked before this key is marked held; afterwards it would find itself and every press
        // would read as a repeat.
        bool alreadyDown = AnyHeldWithCode(key);
        m_held[scancode] = true;
        m_code[scancode] = key;
        out.type = WindowEventType::KeyDown;
        out.repeat = repeat || alreadyDown;
        return true;
    }
    if (!m_held[scancode]) {
        // A release we never saw go down (it went down before the window had focus): report it
        // so that nothing stays held.
        out.type = WindowEventType::KeyUp;
        // Also reached when Reset has cleared a key that is still physically down. Another held
        // key with the same code suppresses the release.
        return !AnyHeldWithCode(key);
    }
    // Cleared before the search, or the key would find itself and no KeyUp would ever be sent.
    // With scancodes 225 and 229 both down, releasing 225 reports nothing and releasing 229 then
    // reports Shift up.
    m_held[scancode] = false;
    if (AnyHeldWithCode(key))
        return false;
    out.type = WindowEventType::KeyUp;
    return true;
}

// Decodes the whole character, since the lead byte alone can't show that it is valid. Empty text
// gives 0 just as malformed text does; SplitTextIntoEvents tests for empty first and takes 0 as a
// cue to drop one byte and try again.
std::size_t Utf8CharLength(std::string_view text) {
    if (text.empty())
        return 0;
    auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t n;
    std::uint32_t cp;
    if (b0 < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, so leaving them out here spares two-byte
    // characters a check at the end. A stray continuation byte, 0x80 to 0xBF, matches no branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A character cut off at the end counts as malformed, and the loop below never reads past the
    // text.
    if (text.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then
        // 0x20AC, and the length is 3.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace platform
