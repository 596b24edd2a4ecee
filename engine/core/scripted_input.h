#pragma once
// A scripted run: a text script of pointer clicks, keys, typed text, waits and checks on the layer
// stack, played into the headless window's event queue on a test clock that moves only as the
// frame asks. The program takes one when the environment variable BREVOLT_SCRIPT names a file.
//
// One command a line; '#' starts a comment line. Times are milliseconds of the test clock.
//   wait <ms>            let the game run this long
//   screen <name>        wait until a layer of that name is on the stack (the rest of the line)
//   noscreen <name>      wait until no layer of that name is left
//   timeout <ms>         how long later screen and noscreen waits may take (default 60000)
//   limit <ms>           the whole run's time limit (default 1800000)
//   move <x> <y>         put the pointer there
//   click <x> <y>        move there, then press and release the left button a step apart
//   rclick <x> <y>       the same with the right button
//   key <key>            press and release a key: a name (Escape, Return, Space, Tab, Back,
//                        Delete, Left, Right, Up, Down, Home, End, F1..F12), one letter or
//                        digit, or a virtual-key number
//   type <text>          types the rest of the line, one character a step
//   log <text>           a debug line
//   exit                 closes the window, as the user would
// A wait that runs out, or a run past its limit, fails the script: a debug line, and the window
// is closed.

#include "platform/clock/clock.h"
#include "platform/window/window.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CGameWorld;

class CScriptedInput {
public:
    static constexpr const char* kScriptVariable = "BREVOLT_SCRIPT";
    static constexpr std::uint32_t kStartMs = 1000;
    static constexpr std::uint32_t kDefaultTimeoutMs = 60000;
    static constexpr std::uint32_t kDefaultLimitMs = 1800000;
    // What the clock moves when the frame owes nothing (an inactive window).
    static constexpr std::uint32_t kIdleStepMs = 33;

    enum class Op : std::uint8_t {
        Wait,
        Screen,
        NoScreen,
        Timeout,
        Limit,
        Move,
        Click,
        RightClick,
        Key,
        Type,
        Log,
        Exit
    };
    struct Command {
        Op op = Op::Wait;
        std::int32_t a = 0, b = 0;
        std::string text;
        int line = 0;
    };

    // Reads a script; false with a debug line naming the first bad line (nothing is kept then).
    bool Parse(std::string_view script);
    bool LoadFile(const std::string& path);
    // The script named by BREVOLT_SCRIPT; null when the variable is unset or empty, and a script
    // that failed (with its debug line) when the file cannot be read or parsed.
    static std::unique_ptr<CScriptedInput> FromEnvironment();

    // Called where the main loop would sleep, with the milliseconds until the frame owes its next
    // step (-1: nothing owed): moves the clock on by that much, then pushes what has come due into
    // the window. The world (may be null) is what screen waits look at.
    void Step(platform::Window& window, CGameWorld* world, std::int32_t dueMs);

    platform::TestClock& Clock() { return m_clock; }
    const std::vector<Command>& Commands() const { return m_commands; }
    bool Failed() const { return m_failed; }
    // Every command has been carried out.
    bool Done() const { return m_next >= m_commands.size() && m_stages.empty(); }

private:
    using Stage = std::vector<platform::WindowEvent>;

    // Runs commands until one has to wait for a later step.
    void RunCommands(platform::Window& window, CGameWorld* world);
    void Fail(platform::Window& window, const char* why);
    // Pushes the window's close, once in a run.
    void CloseWindow(platform::Window& window);
    void NoteLayers(CGameWorld* world);
    void PushStage(platform::Window& window, const Stage& stage);
    bool DeadlinePassed();

    platform::TestClock m_clock{kStartMs};
    std::vector<Command> m_commands;
    std::size_t m_next = 0;
    std::deque<Stage> m_stages; // one entry per later pass of the loop
    std::uint32_t m_timeoutMs = kDefaultTimeoutMs;
    std::uint32_t m_limitMs = kDefaultLimitMs;
    std::uint32_t m_elapsedMs = 0;
    bool m_waiting = false;
    std::uint32_t m_waitStartMs = 0;
    std::string m_layerNames;
    bool m_failed = false;
    bool m_closed = false;
};

// Is a layer with this name on the world's stack, not marked for deletion?
bool HasLiveLayer(const CGameWorld* world, std::string_view name);
