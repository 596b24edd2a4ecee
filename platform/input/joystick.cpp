/*
 * Supplies joystick state from one of two sources: sticks read through SDL, or a test double whose
 * state is set by hand. CurrentJoysticks returns the source installed by SetCurrentJoysticks, or
 * an SDL source made on first need. Both sources describe axes as running from 0 to 65535 with
 * 32768 as the centre, and give buttons as a 32-bit mask with the first button in bit 0. The last
 * functions drive virtual SDL devices, which the SDL source can read like real ones.
 */
#include "platform/input/joystick.h"

#include "platform/debug/debug.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

namespace platform {
namespace {

bool StartSdlJoysticks() {
    // The static runs the start-up once, even when several threads arrive together, and remembers
    // a failure, so SDL joysticks are not tried again in this process. The hints come first
    // because SDL looks at them while it starts.
    static const bool started = [] {
        // Sticks keep answering while another window has the focus, as the game expects.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Close signals are the window service's; SDL must not install handlers of its own.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            DebugOutput(std::string("Could not start SDL joysticks: ") + SDL_GetError() + "\n");
            return false;
        }
        // Positions are read on demand; the event queue does not need them.
        SDL_JoystickEventState(SDL_IGNORE);
        return true;
    }();
    return started;
}

class SdlJoysticks final : public JoystickSource {
public:
    SdlJoysticks() : m_started(StartSdlJoysticks()) {}
    ~SdlJoysticks() override {
        if (!m_started)
            return;
        SDL_LockJoysticks();
        for (SDL_Joystick*& stick : m_sticks)
            if (stick) {
                SDL_JoystickClose(stick);
                stick = nullptr;
            }
        SDL_UnlockJoysticks();
    }

    int Count() override {
        if (!m_started)
            return 0;
        SDL_LockJoysticks();
        SDL_JoystickUpdate();
        // SDL returns a negative number on failure, which counts as no sticks. The result may be
        // larger than the 2 ids that GetCaps and GetPosition take.
        int n = SDL_NumJoysticks();
        SDL_UnlockJoysticks();
        return n < 0 ? 0 : n;
    }

    bool GetCaps(int id, JoystickCaps& out) override {
        out = {};
        if (!m_started || id < 0 || id >= kSticks)
            return false;
        SDL_LockJoysticks();
        SDL_Joystick* stick = Open(id);
        if (stick) {
            int axes = std::clamp(SDL_JoystickNumAxes(stick), 0, static_cast<int>(kJoystickAxes));
            for (int a = 0; a < kJoystickAxes; ++a) {
                out.axisMin[a] = 0;
                out.axisMax[a] = 65535;
                // X and Y are reported for each opened stick, even one with fewer axes;
                // GetPosition gives such an axis the centre value.
                out.hasAxis[a] = a < 2 || a < axes;
            }
            out.buttonCount = static_cast<std::uint32_t>(std::clamp(SDL_JoystickNumButtons(stick), 0, 32));
        }
        SDL_UnlockJoysticks();
        return stick != nullptr;
    }

    bool GetPosition(int id, JoystickPosition& out) override {
        out = {};
        if (!m_started || id < 0 || id >= kSticks)
            return false;
        SDL_LockJoysticks();
        // With joystick events turned off, SDL's state has to be refreshed by hand before it is
        // read.
        SDL_JoystickUpdate();
        SDL_Joystick* stick = Open(id);
        bool ok = stick && SDL_JoystickGetAttached(stick);
        if (ok) {
            int axes = std::min(SDL_JoystickNumAxes(stick), static_cast<int>(kJoystickAxes));
            // SDL axes run from -32768 to 32767; adding 32768 turns them into 0 to 65535, with
            // rest at 32768.
            for (int a = 0; a < kJoystickAxes; ++a)
                out.axes[a] = a < axes ? static_cast<std::uint32_t>(SDL_JoystickGetAxis(stick, a) + 32768) : 32768u;
            int buttons = std::min(SDL_JoystickNumButtons(stick), 32);
            for (int b = 0; b < buttons; ++b)
                if (SDL_JoystickGetButton(stick, b))
                    out.buttons |= 1u << b;
        }
        SDL_UnlockJoysticks();
        return ok;
    }

private:
    static constexpr int kSticks = 2;

    // Called with the joysticks locked.
    SDL_Joystick* Open(int id) {
        SDL_Joystick*& stick = m_sticks[id];
        // A handle whose device has gone is closed first, so that a stick plugged in later can
        // take the slot.
        if (stick && !SDL_JoystickGetAttached(stick)) {
            SDL_JoystickClose(stick);
            stick = nullptr;
        }
        if (!stick && id < SDL_NumJoysticks())
            stick = SDL_JoystickOpen(id);
        return stick;
    }

    bool m_started;
    SDL_Joystick* m_sticks[kSticks] = {};
};

// Not owned: whoever installs a source must keep it alive while callers may still hold the
// reference from CurrentJoysticks. Null selects the SDL source.
std::atomic<JoystickSource*> g_installed{nullptr};

// The handles stay open because SDL's virtual setters take a handle, not a device index.
std::map<int, SDL_Joystick*>& VirtualSticks() {
    static std::map<int, SDL_Joystick*> sticks;
    return sticks;
}

} // namespace

std::unique_ptr<JoystickSource> CreateSdlJoysticks() {
    return std::make_unique<SdlJoysticks>();
}

void TestJoysticks::Plug(int id, std::uint32_t buttonCount, bool hasZ, bool hasR, bool hasU, bool hasV) {
    if (id < 0 || id >= kSticks)
        return;
    std::lock_guard lock(m_mutex);
    Stick& s = m_sticks[id];
    // Starting from a fresh Stick drops buttons, axis positions and silence left from an earlier
    // plug.
    s = Stick{};
    s.present = true;
    const bool has[kJoystickAxes] = {true, true, hasZ, hasR, hasU, hasV};
    for (int a = 0; a < kJoystickAxes; ++a) {
        s.caps.axisMin[a] = 0;
        s.caps.axisMax[a] = 65535;
        s.caps.hasAxis[a] = has[a];
        s.position.axes[a] = 32768;
    }
    s.caps.buttonCount = std::min<std::uint32_t>(buttonCount, 32);
}

void TestJoysticks::Unplug(int id) {
    if (id < 0 || id >= kSticks)
        return;
    std::lock_guard lock(m_mutex);
    m_sticks[id] = Stick{};
}

void TestJoysticks::SetAxis(int id, int axis, std::uint32_t value) {
    if (id < 0 || id >= kSticks || axis < 0 || axis >= kJoystickAxes)
        return;
    std::lock_guard lock(m_mutex);
    m_sticks[id].position.axes[axis] = value;
}

void TestJoysticks::SetButton(int id, int button, bool down) {
    if (id < 0 || id >= kSticks || button < 1 || button > 32)
        return;
    std::lock_guard lock(m_mutex);
    // Buttons are numbered from 1 here: button 1 is bit 0 and button 32 is bit 31.
    std::uint32_t bit = 1u << (button - 1);
    std::uint32_t& buttons = m_sticks[id].position.buttons;
    buttons = down ? buttons | bit : buttons & ~bit;
}

void TestJoysticks::SetSilent(int id, bool silent) {
    if (id < 0 || id >= kSticks)
        return;
    std::lock_guard lock(m_mutex);
    m_sticks[id].silent = silent;
}

int TestJoysticks::PositionReads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}

int TestJoysticks::Count() {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Stick& s : m_sticks)
        n += s.present ? 1 : 0;
    return n;
}

bool TestJoysticks::GetCaps(int id, JoystickCaps& out) {
    out = {};
    if (id < 0 || id >= kSticks)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_sticks[id].present)
        return false;
    out = m_sticks[id].caps;
    return true;
}

bool TestJoysticks::GetPosition(int id, JoystickPosition& out) {
    out = {};
    if (id < 0 || id >= kSticks)
        return false;
    std::lock_guard lock(m_mutex);
    // Counted before the presence test, so reads of absent and silent sticks are included; ids out
    // of range are not.
    ++m_reads;
    const Stick& s = m_sticks[id];
    // A silent stick still shows up in Count and GetCaps and fails only here.
    if (!s.present || s.silent)
        return false;
    out = s.position;
    return true;
}

JoystickSource& CurrentJoysticks() {
    if (JoystickSource* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static const std::unique_ptr<JoystickSource> sdl = CreateSdlJoysticks();
    return *sdl;
}

JoystickSource* SetCurrentJoysticks(JoystickSource* source) {
    // Returning the previous source lets the caller put it back afterwards.
    return g_installed.exchange(source, std::memory_order_acq_rel);
}

int AttachVirtualSdlJoystick(int axes, int buttons) {
    if (!StartSdlJoysticks())
        return -1;
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, 0);
    if (index < 0) {
        DebugOutput(std::string("Could not attach a virtual joystick: ") + SDL_GetError() + "\n");
        return -1;
    }
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    if (!stick) {
        // Without a handle the device could not be driven, so it is taken away again.
        SDL_JoystickDetachVirtual(index);
        return -1;
    }
    VirtualSticks()[index] = stick;
    return index;
}

bool SetVirtualSdlJoystickAxis(int deviceIndex, int axis, std::int16_t value) {
    auto it = VirtualSticks().find(deviceIndex);
    return it != VirtualSticks().end() && SDL_JoystickSetVirtualAxis(it->second, axis, value) == 0;
}

bool SetVirtualSdlJoystickButton(int deviceIndex, int button, bool down) {
    auto it = VirtualSticks().find(deviceIndex);
    return it != VirtualSticks().end() &&
           SDL_JoystickSetVirtualButton(it->second, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

void DetachVirtualSdlJoystick(int deviceIndex) {
    auto it = VirtualSticks().find(deviceIndex);
    if (it == VirtualSticks().end())
        return;
    // The handle is closed before its device is removed; an unknown index has already returned.
    SDL_JoystickClose(it->second);
    VirtualSticks().erase(it);
    SDL_JoystickDetachVirtual(deviceIndex);
}

} // namespace platform
