#pragma once
// Joysticks: how many the system has, what each offers (axis ranges, buttons, which of the
// optional axes exist) and where each stands now. Two sources: SDL's joysticks, and a test
// source whose sticks tests move by hand. Positions may be read from any thread.

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// The six axes in their fixed order.
enum JoystickAxis : int { AxisX, AxisY, AxisZ, AxisR, AxisU, AxisV, kJoystickAxes };

struct JoystickCaps {
    std::uint32_t axisMin[kJoystickAxes] = {};
    std::uint32_t axisMax[kJoystickAxes] = {};
    bool hasAxis[kJoystickAxes] = {}; // X and Y always; Z, R, U and V when the stick has them
    std::uint32_t buttonCount = 0;    // at most 32
};

struct JoystickPosition {
    std::uint32_t axes[kJoystickAxes] = {};
    std::uint32_t buttons = 0; // bit i: button i + 1 held
};

class JoystickSource {
public:
    virtual ~JoystickSource() = default;
    // Joysticks the system knows of (0: none).
    virtual int Count() = 0;
    // False when joystick id (0 or 1) is not there.
    virtual bool GetCaps(int id, JoystickCaps& out) = 0;
    // False when joystick id does not answer. Safe on any thread.
    virtual bool GetPosition(int id, JoystickPosition& out) = 0;
};

// SDL's joysticks: axes range 0 .. 65535 with the centre at 32768.
std::unique_ptr<JoystickSource> CreateSdlJoysticks();

// Sticks that tests plug in and move. Thread-safe.
class TestJoysticks final : public JoystickSource {
public:
    static constexpr int kSticks = 2;

    // A stick with the usual range 0 .. 65535 on the axes it has, centred.
    void Plug(int id, std::uint32_t buttonCount, bool hasZ = false, bool hasR = false, bool hasU = false,
              bool hasV = false);
    void Unplug(int id);
    void SetAxis(int id, int axis, std::uint32_t value);
    void SetButton(int id, int button, bool down); // button 1 .. 32
    // While set, the stick does not answer position reads.
    void SetSilent(int id, bool silent);
    int PositionReads() const;

    int Count() override;
    bool GetCaps(int id, JoystickCaps& out) override;
    bool GetPosition(int id, JoystickPosition& out) override;

private:
    struct Stick {
        bool present = false;
        bool silent = false;
        JoystickCaps caps;
        JoystickPosition position;
    };
    mutable std::mutex m_mutex;
    Stick m_sticks[kSticks];
    int m_reads = 0;
};

// The source the input manager reads: SDL's unless a test installed another.
JoystickSource& CurrentJoysticks();
// Installs a source (null restores SDL's); returns the previous one when it was installed.
JoystickSource* SetCurrentJoysticks(JoystickSource* source);

// Tests of the SDL source: a virtual stick that SDL reports like a real one. Returns its
// device index, or -1 when SDL cannot make one.
int AttachVirtualSdlJoystick(int axes, int buttons);
bool SetVirtualSdlJoystickAxis(int deviceIndex, int axis, std::int16_t value);
bool SetVirtualSdlJoystickButton(int deviceIndex, int button, bool down); // button 0 .. n-1
void DetachVirtualSdlJoystick(int deviceIndex);

} // namespace platform
