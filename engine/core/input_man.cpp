/*
 * Gathers keyboard, mouse and joystick changes into one ordered event list per step. OnWindowEvent
 * appends characters and pointer buttons, and hands keys and buttons to PostInput, where the
 * bindings turn them into actions. A timer thread compares joystick readings and leaves its
 * actions in m_pending; PollFrame first turns pointer movement into mouse codes, then moves those
 * pending actions into the list. The mutex covers the bindings, joystick states and pending list,
 * which both threads use, while the timer thread never touches the event list. Events stay until
 * ClearEvents, and a full list refuses new ones.
 */
#include "engine/core/input_man.h"

#include "engine/core/debug.h"
#include "engine/core/settings.h"
#include "platform/input/keys.h"
#include "platform/system/charset.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t kKeyRepeatBit = 1u << 30;
constexpr std::uint32_t kKeyUpBit = 1u << 31;
// Two codes per axis, six axes: the odd code is the half below the centre, the even code the half
// above. Codes 1 to 32 are the buttons.
constexpr std::int32_t kFirstAxisCode = 33, kLastAxisCode = 44;

// Keys whose character is the same on every layout and that the window reports no text
// for (it reports printable characters only).
std::uint8_t ControlCharacter(std::uint8_t key, std::uint8_t modifiers) {
    namespace vk = platform::vk;
    switch (key) {
        case vk::Back:
            return 8;
        case vk::Tab:
            return 9;
        case vk::Return:
            return 13;
        case vk::Escape:
            return 27;
        default:
            break;
    }
    // Ctrl with C gives 67 - 65 + 1 = 3. Alt is excluded because Ctrl+Alt acts as AltGr on many
    // layouts and types ordinary characters, which arrive as text.
    if ((modifiers & INPUT_MOD_CTRL) && !(modifiers & INPUT_MOD_ALT) && key >= 'A' && key <= 'Z')
        return static_cast<std::uint8_t>(key - 'A' + 1);
    return 0;
}

} // namespace

CInputMan::CInputMan() {
    // Room for the whole limit at once; PostPendingInput stops at the same limit, so its push_back
    // does not have to grow the list.
    m_pending.reserve(kPendingLimit);
}

CInputMan::~CInputMan() {
    // The timer's thread reads everything below; it is gone before anything is freed.
    m_joystickTimer.Stop();
}

bool CInputMan::Start(platform::Window* window) {
    // Restarting: the timer's thread reads what is set up below.
    m_joystickTimer.Stop();
    m_window = window;
    if (m_window)
        m_window->GetCursorPos(m_cursorX, m_cursorY);
    m_joysticks = &platform::CurrentJoysticks();
    bool any = false;
    {
        std::lock_guard lock(m_mutex);
        for (int id = 0; id < 2; ++id) {
            m_joystickState[id] = {};
            platform::JoystickPosition position;
            // This first reading is the baseline for PollJoysticks: a button already held here
            // posts no press, though its later release is posted. Presence is sampled only in
            // Start, so the timer stays off if neither joystick answers now.
            m_joystickPresent[id] = m_joysticks->GetPosition(id, position);
            if (m_joystickPresent[id])
                m_joystickState[id] = position;
            m_joysticks->GetCaps(id, m_joystickCaps[id]);
            any = any || m_joystickPresent[id];
        }
    }
    if (any && !m_joystickTimer.Start(20, &CInputMan::JoystickTimerProc, this))
        DebugPrintf("CInputMan: could not start the joystick timer.\n");
    return window != nullptr;
}

// Reads the keys as they are at the moment of the call, so an event carries the modifiers held
// when it is handled.
std::uint8_t CInputMan::CurrentModifiers() const {
    const platform::KeyState& keys = platform::GlobalKeyState();
    std::uint8_t m = 0;
    if (keys.IsDown(platform::vk::Shift))
        m |= INPUT_MOD_SHIFT;
    if (keys.IsDown(platform::vk::Control))
        m |= INPUT_MOD_CTRL;
    if (keys.IsDown(platform::vk::Menu))
        m |= INPUT_MOD_ALT;
    return m;
}

// ---- window events ----

void CInputMan::OnWindowEvent(const platform::WindowEvent& event) {
    using platform::WindowEventType;
    // A key's text arrives right after its key press; anything in between ends the pairing.
    if (event.type != WindowEventType::Text && event.type != WindowEventType::KeyDown)
        m_charSlot = SIZE_MAX;
    switch (event.type) {
        case WindowEventType::KeyDown:
            OnKey(event, false);
            break;
        case WindowEventType::KeyUp:
            OnKey(event, true);
            break;
        case WindowEventType::Text:
            OnText(event);
            break;
        case WindowEventType::ButtonDown:
            OnButton(event, false);
            break;
        case WindowEventType::ButtonUp:
            OnButton(event, true);
            break;
        default:
            // Pointer movement is read from the cursor at each poll.
            break;
    }
}

void CInputMan::OnKey(const platform::WindowEvent& event, bool released) {
    std::uint32_t keyData = 1; // one keystroke
    if (released)
        keyData |= kKeyUpBit;
    else if (event.repeat)
        keyData |= kKeyRepeatBit;
    // The same keystroke is posted for both keyboard devices, since a binding may name either.
    // Only the character device also makes a code 0 event, and the second call leaves m_charSlot
    // alone.
    PostInput(INPUT_DEVICE_KEYBOARD_CHARS, event.key, keyData, released, -1.0f, -1.0f, 1.0f);
    PostInput(INPUT_DEVICE_KEYBOARD_KEYS, event.key, keyData, released, -1.0f, -1.0f, 1.0f);
}

namespace {

// The one character of a UTF-8 text as a code of the 8-bit Western character set the fonts
// draw, or 0 when the text is not one such character.
unsigned TextCharacter(const char* text) {
    auto b = [text](int i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = b(0);
    int length = 0;
    char32_t u = 0;
    if (lead < 0x80) {
        length = 1;
        u = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        u = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        u = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        u = lead & 0x07u;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // A text cut short meets its terminating zero here, which is no continuation byte, so
        // reading stops at the end of the string.
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 = 233.
        u = (u << 6) | (b(i) & 0x3Fu);
    }
    // Refuses an empty text, and one that goes on after its first character.
    if (!lead || b(length))
        return 0;
    return platform::UnicodeToCharset(u);
}

} // namespace

void CInputMan::OnText(const platform::WindowEvent& event) {
    unsigned c = TextCharacter(event.text);
    // A character outside the 8-bit set types nothing here.
    if (c == 0)
        return;
    // Fills in the character event of the key press just before. Pressing A appends x 65 with y 0,
    // and the text "a" then sets y to 97; appending instead would type the character twice. A y
    // that is not 0 already has its character.
    if (m_charSlot < m_events.size() && m_events[m_charSlot].code == 0 && m_events[m_charSlot].y == 0.0f) {
        m_events[m_charSlot].y = static_cast<float>(c);
        m_charSlot = SIZE_MAX;
        return;
    }
    // Text that follows no key press of its own (an input method, a compose sequence).
    m_charSlot = SIZE_MAX;
    InputEvent e{};
    e.code = 0;
    e.x = 0.0f;
    e.y = static_cast<float>(c);
    e.value = 1.0f;
    e.modifiers = CurrentModifiers();
    Append(e);
}

void CInputMan::OnButton(const platform::WindowEvent& event, bool released) {
    int button;
    switch (event.button) {
        case platform::MouseButton::Left:
            button = 0;
            break;
        case platform::MouseButton::Right:
            button = 1;
            break;
        default:
            button = 2;
            break;
    }
    std::uint8_t modifiers = CurrentModifiers();
    // Held state for GetControlValue and IsButtonDown, kept up to date even while frontEnd stops
    // bound actions.
    m_buttonDown[button] = released ? 0 : 1;
    auto x = static_cast<float>(event.x), y = static_cast<float>(event.y);
    PostInput(INPUT_DEVICE_MOUSE, button + 1, 0, released, x, y, 1.0f);
    // The middle button, which also stands for the buttons caught by the default case, has no
    // pointer code and reaches the list only through a binding.
    if (button == 2)
        return;
    std::int32_t code = button == 0 ? INPUT_LEFT_BUTTON : INPUT_RIGHT_BUTTON;
    InputEvent e{};
    // Pointer codes carry the opposite sign to actions: here the press is negative. These events
    // are made whether or not frontEnd is set.
    e.code = released ? code : -code;
    e.x = x;
    e.y = y;
    e.value = 1.0f;
    e.modifiers = modifiers;
    Append(e);
}

bool CInputMan::Append(const InputEvent& event) {
    if (m_events.size() >= kEventLimit) {
        // The flag keeps this to one message until ClearEvents resets it, however many events are
        // refused.
        if (!m_eventsOverflowed)
            DebugPrintf("CInputMan: more than %zu input events in one step; the rest are dropped.\n", kEventLimit);
        m_eventsOverflowed = true;
        return false;
    }
    m_events.push_back(event);
    return true;
}

// ---- events ----

void CInputMan::PostInput(std::int32_t device, std::int32_t code, std::uint32_t keyData, bool released, float x,
                          float y, float value) {
    std::uint8_t modifiers = CurrentModifiers();
    bool keyboard = device == INPUT_DEVICE_KEYBOARD_CHARS || device == INPUT_DEVICE_KEYBOARD_KEYS;
    bool keyUp = keyboard && (keyData & kKeyUpBit);
    bool repeat = keyboard && (keyData & kKeyRepeatBit);
    if (device == INPUT_DEVICE_KEYBOARD_CHARS && !keyUp) {
        // The character comes with the text the window reports right after the key.
        InputEvent e{};
        e.code = 0;
        e.x = static_cast<float>(code);
        e.y = static_cast<float>(ControlCharacter(static_cast<std::uint8_t>(code), modifiers));
        e.value = value;
        e.modifiers = modifiers;
        // Only a stored event still without a character waits for text; Return already has its 13.
        // When Append refuses the event, the last index would belong to some other event, so no
        // slot is kept.
        m_charSlot = Append(e) && e.y == 0.0f ? m_events.size() - 1 : SIZE_MAX;
    }
    // Comes after the character event on purpose: auto-repeat and frontEnd still allow typing, but
    // neither makes bound actions.
    if (repeat || frontEnd)
        return;
    std::lock_guard lock(m_mutex);
    // No early exit: one control bound to several actions makes an event for each, in the order of
    // the bindings.
    for (const InputBinding& b : m_bindings) {
        if (b.device != device || b.code != code)
            continue;
        InputEvent e{};
        e.code = released ? -b.action : b.action;
        e.x = x;
        e.y = y;
        e.value = value;
        e.modifiers = modifiers;
        Append(e);
    }
}

void CInputMan::GetEvents(std::vector<InputEvent>* out) {
    if (out)
        out->insert(out->end(), m_events.begin(), m_events.end());
}

void CInputMan::ClearEvents() {
    m_events.clear();
    m_charSlot = SIZE_MAX;
    m_eventsOverflowed = false;
}

// Looks the controls up in the settings rather than in m_bindings, one code per device with 0 for
// unbound, and keeps the largest value. GetControlValue locks the mutex for joysticks, so a caller
// must not hold it.
float CInputMan::GetActionValue(std::int32_t action) {
    CSettings* settings = GetSettings();
    if (!settings)
        return 0.0f;
    float best = 0.0f;
    for (std::int32_t device = INPUT_DEVICE_KEYBOARD_CHARS; device <= INPUT_DEVICE_JOYSTICK2; ++device)
        if (std::uint32_t code = settings->GetBinding(device, action))
            best = std::max(best, GetControlValue(device, static_cast<std::int32_t>(code)));
    return best;
}

float CInputMan::GetControlValue(std::int32_t device, std::int32_t code) {
    switch (device) {
        case INPUT_DEVICE_KEYBOARD_CHARS:
        case INPUT_DEVICE_KEYBOARD_KEYS:
            return code >= 0 && code < 256 && platform::GlobalKeyState().IsDown(static_cast<std::uint8_t>(code)) ? 1.0f
                                                                                                                 : 0.0f;
        case INPUT_DEVICE_MOUSE:
            if (code >= 1 && code <= 3)
                return m_buttonDown[code - 1] ? 1.0f : 0.0f;
            // Codes 6 to 9 split the signed axes of the last poll into halves: m_axisX of -0.4
            // gives 0.4 for code 6 and 0 for code 7. Wheel codes have no held state and fall
            // through to 0.
            if (code == 6)
                return std::max(-m_axisX, 0.0f);
            if (code == 7)
                return std::max(m_axisX, 0.0f);
            if (code == 8)
                return std::max(-m_axisY, 0.0f);
            if (code == 9)
                return std::max(m_axisY, 0.0f);
            return 0.0f;
        case INPUT_DEVICE_JOYSTICK1:
        case INPUT_DEVICE_JOYSTICK2: {
            int id = device - INPUT_DEVICE_JOYSTICK1;
            if (!m_joystickPresent[id] || code < 1)
                return 0.0f;
            std::lock_guard lock(m_mutex);
            // Code 1 is bit 0, so code 3 reads bit 2; staying below 33 keeps the shift within the
            // 32 bits.
            if (code < kFirstAxisCode)
                return (m_joystickState[id].buttons >> (code - 1)) & 1u ? 1.0f : 0.0f;
            return AxisMagnitude(code, m_joystickCaps[id], m_joystickState[id]);
        }
        default:
            return 0.0f;
    }
}

void CInputMan::SetBindings(std::vector<InputBinding> bindings, float horizontalSensitivity,
                            float verticalSensitivity) {
    // The timer's thread walks the bindings under this lock, so they may not be replaced in the
    // middle of its pass.
    std::lock_guard lock(m_mutex);
    m_bindings = std::move(bindings);
    m_horizontalSensitivity = horizontalSensitivity;
    m_verticalSensitivity = verticalSensitivity;
}

std::vector<InputBinding> CInputMan::Bindings() const {
    // The copy is made under the lock, so the caller can use it freely afterwards.
    std::lock_guard lock(m_mutex);
    return m_bindings;
}

// ---- pointer ----

float CInputMan::MovementRange(float sensitivity) {
    // A sensitivity of 2 or more would leave no range at all (or a negative one); the
    // pointer then answers as fast as it can, never backwards.
    if (!std::isfinite(sensitivity))
        sensitivity = 1.0f;
    // The pointer travel, in pixels per poll, that counts as full movement: 100 at sensitivity 1
    // and 150 at 0.5. The floor of 1 also keeps PollFrame from dividing by zero.
    return std::max(200.0f - 100.0f * sensitivity, 1.0f);
}

void CInputMan::PollFrame() {
    float rangeX = MovementRange(m_horizontalSensitivity);
    float rangeY = MovementRange(m_verticalSensitivity);
    // At sensitivity 1 a movement of 30 pixels gives 0.3, and anything beyond 100 stays at 1.
    float nx = std::clamp(static_cast<float>(m_deltaX), -rangeX, rangeX) / rangeX;
    float ny = std::clamp(static_cast<float>(m_deltaY), -rangeY, rangeY) / rangeY;
    const float oldMagnitude[4] = {std::max(-m_axisX, 0.0f), std::max(m_axisX, 0.0f), std::max(-m_axisY, 0.0f),
                                   std::max(m_axisY, 0.0f)};
    const float newMagnitude[4] = {std::max(-nx, 0.0f), std::max(nx, 0.0f), std::max(-ny, 0.0f), std::max(ny, 0.0f)};
    // The order left, right, up, down must match codes 6 to 9. A change from 0.3 to 0.5 in one
    // direction posts a release with 0.3 and then a press with 0.5; steady movement posts nothing.
    for (int i = 0; i < 4; ++i) {
        if (newMagnitude[i] == oldMagnitude[i])
            continue;
        if (oldMagnitude[i] > 0.0f)
            PostInput(INPUT_DEVICE_MOUSE, 6 + i, 0, true, 0.0f, 0.0f, oldMagnitude[i]);
        if (newMagnitude[i] > 0.0f)
            PostInput(INPUT_DEVICE_MOUSE, 6 + i, 0, false, 0.0f, 0.0f, newMagnitude[i]);
    }
    m_axisX = nx;
    m_axisY = ny;

    // The old movement has been used, so the counters restart before the fresh reading; what that
    // reading adds is reported at the next poll. The capture request ends here and must be made
    // again for each poll.
    m_deltaX = m_deltaY = 0;
    UpdateMousePosition();
    m_cursorCaptured = false;

    // Locked only now because PostInput above takes the same mutex, which a thread must not lock
    // twice.
    std::lock_guard lock(m_mutex);
    for (const InputEvent& e : m_pending)
        Append(e);
    m_pending.clear(); // keeps its room: the timer's thread never allocates
}

void CInputMan::UpdateMousePosition() {
    if (!m_window)
        return;
    std::int32_t previousX = m_cursorX, previousY = m_cursorY;
    m_window->GetCursorPos(m_cursorX, m_cursorY);
    // Adds up, because GetMousePosition may read the pointer several times between two polls.
    m_deltaX += m_cursorX - previousX;
    m_deltaY += m_cursorY - previousY;
    // Puts back both the pointer and the stored position. Moving from 100 to 107 counts 7 and
    // returns to 100; if 107 stayed stored, the next reading would count the jump back as -7.
    if (m_cursorCaptured && !frontEnd && m_window->IsActive()) {
        m_cursorX = previousX;
        m_cursorY = previousY;
        m_window->SetCursorPos(previousX, previousY);
    }
}

void CInputMan::GetMousePosition(std::int32_t& x, std::int32_t& y) {
    UpdateMousePosition();
    x = m_cursorX;
    y = m_cursorY;
}

void CInputMan::GetMousePositionNormalized(float out[2]) {
    std::int32_t x = 0, y = 0;
    GetMousePosition(x, y);
    int w = m_window ? m_window->ClientWidth() : 0;
    int h = m_window ? m_window->ClientHeight() : 0;
    int m = std::max(w, h);
    if (m <= 0) {
        out[0] = out[1] = 0.0f;
        return;
    }
    // Doubling x instead of halving w keeps odd sizes exact. In an 800 by 600 client area the
    // bottom right corner gives 1 and 0.75.
    out[0] = static_cast<float>(2 * x - w) / static_cast<float>(m);
    out[1] = static_cast<float>(2 * y - h) / static_cast<float>(m);
}

void CInputMan::GetMouseDelta(float out[2]) const {
    out[0] = m_axisX;
    out[1] = m_axisY;
}

void CInputMan::GetClientCenter(std::int32_t& x, std::int32_t& y) const {
    x = m_window ? m_window->ClientWidth() / 2 : 0;
    y = m_window ? m_window->ClientHeight() / 2 : 0;
}

void CInputMan::SetCursorClientPos(std::int32_t x, std::int32_t y, bool force) {
    if (!m_window || !m_window->IsActive() || (frontEnd && !force))
        return;
    m_window->SetCursorPos(x, y);
    // Reading the position back makes the jump the new starting point, so it is not counted as
    // movement.
    m_window->GetCursorPos(m_cursorX, m_cursorY);
}

void CInputMan::CenterCursor() {
    if (!m_window || !m_window->IsActive() || frontEnd)
        return;
    std::int32_t x, y;
    GetClientCenter(x, y);
    SetCursorClientPos(x, y, false);
}

// ---- joysticks ----

float CInputMan::AxisMagnitude(std::int32_t code, const platform::JoystickCaps& caps,
                               const platform::JoystickPosition& position) {
    if (code < kFirstAxisCode || code > kLastAxisCode)
        return 0.0f;
    // Code 36 is 3 past the first, which gives axis 1 and its upper half.
    int axis = (code - kFirstAxisCode) / 2;
    bool high = ((code - kFirstAxisCode) & 1) != 0;
    if (!caps.hasAxis[axis] || caps.axisMax[axis] <= caps.axisMin[axis])
        return 0.0f;
    auto min = static_cast<float>(caps.axisMin[axis]);
    auto max = static_cast<float>(caps.axisMax[axis]);
    auto pos = static_cast<float>(position.axes[axis]);
    if (!high) {
        // The two halves start at 49.6% and 50.4% of the span, leaving a small dead zone between
        // them. On an axis from 0 to 1000 the lower half starts at 496, and position 248 gives
        // 0.5.
        float centre = (max - min) * 0.496f + min;
        if (pos > centre)
            return 0.0f;
        return std::min((pos - centre) / (min - centre), 0.99f);
    }
    float centre = (max - min) * 0.504f + min;
    if (pos < centre)
        return 0.0f;
    return std::min((pos - centre) / (max - centre), 0.99f);
}

void CInputMan::JoystickTimerProc(void* context) {
    static_cast<CInputMan*>(context)->PollJoysticks();
}

void CInputMan::PollJoysticks() {
    if (!m_joysticks || m_joysticks->Count() == 0)
        return;
    for (int id = 0; id < 2; ++id) {
        platform::JoystickPosition fresh;
        if (!m_joysticks->GetPosition(id, fresh))
            continue; // keeps its stored state until it answers again
        std::int32_t device = INPUT_DEVICE_JOYSTICK1 + id;
        const platform::JoystickCaps& caps = m_joystickCaps[id];
        // Taken for each joystick after its position has been read, so the lock covers only the
        // comparison and the update.
        std::lock_guard lock(m_mutex);
        platform::JoystickPosition& stored = m_joystickState[id];
        for (std::uint32_t i = 0; i < caps.buttonCount && i < 32; ++i) {
            std::uint32_t bit = 1u << i;
            if ((fresh.buttons & bit) != (stored.buttons & bit))
                PostPendingInput(device, static_cast<std::int32_t>(i + 1), (fresh.buttons & bit) == 0, 1.0f);
        }
        for (std::int32_t code = kFirstAxisCode; code <= kLastAxisCode; ++code) {
            // An axis half acts as a button that is down from 0.5 upwards: going from 0.4 to 0.6
            // posts one press, and from 0.6 to 0.8 nothing.
            float was = AxisMagnitude(code, caps, stored) >= 0.5f ? 1.0f : 0.0f;
            float now = AxisMagnitude(code, caps, fresh) >= 0.5f ? 1.0f : 0.0f;
            if (was == now)
                continue;
            if (was == 1.0f)
                PostPendingInput(device, code, true, 1.0f);
            if (now == 1.0f)
                PostPendingInput(device, code, false, 1.0f);
        }
        // Stored even when PostPendingInput dropped the change, so a press made while frontEnd is
        // set does not turn up later.
        stored = fresh;
    }
}

// Called on the timer's thread with the lock held.
void CInputMan::PostPendingInput(std::int32_t device, std::int32_t code, bool released, float value) {
    if (frontEnd)
        return;
    for (const InputBinding& b : m_bindings) {
        if (b.device != device || b.code != code)
            continue;
        if (m_pending.size() >= kPendingLimit)
            return; // the rest waits for nobody: dropped until the next poll
        // Position and modifiers stay 0 for joystick actions, and PollFrame appends the event
        // unchanged.
        InputEvent e{};
        e.code = released ? -b.action : b.action;
        e.value = value;
        m_pending.push_back(e);
    }
}
