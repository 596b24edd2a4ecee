#pragma once
// The application frame: process start, the main window's events, the fixed-step frame clock
// that drives the world, start-up and shut-down, and the two display modes between which the
// one rasterizer is switched.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class Window;
struct WindowEvent;
} // namespace platform
class CGameWorld;
class CGameActionLayer;
class CSettings;

// What the game supplies to the frame.
struct AppDefinition {
    std::function<CSettings*()> createSettings;
    std::function<CGameWorld*(platform::Window* window, CSettings* settings)> createWorld;
    std::function<void(CGameWorld* world)> afterWorldCreated; // the global interface sounds
    std::function<CGameActionLayer*()> createFirstLayer;      // the publisher splash screen
    // Wheel turns: +1 away from the user, -1 towards.
    std::function<void(CGameWorld* world, int direction)> onWheel;
};

class CAppFrame {
public:
    static constexpr std::uint32_t kMinStepMs = 33, kMaxStepMs = 66, kTickCapMs = 132, kRestartMs = 99;

    CAppFrame(AppDefinition definition, platform::Window* window);
    ~CAppFrame();
    CAppFrame(const CAppFrame&) = delete;
    CAppFrame& operator=(const CAppFrame&) = delete;

    static CAppFrame* GetInstance();

    void InitApp();
    // One pass of the frame clock; false means the process must end.
    bool AppTick();
    // Milliseconds until AppTick has work again: 0 when it has now, -1 when nothing will be
    // owed until an event comes (the window is inactive).
    std::int32_t MillisecondsUntilDue() const;
    // The main loop: the window's events, a pass of the frame clock, then sleep until the next
    // step is owed or an event arrives. Returns when the program must end.
    void Run();
    void AppShutdown();
    // The window procedure: false once the program must end.
    bool HandleWindowEvent(const platform::WindowEvent& event);
    void HandleActivate(bool active);

    bool SetShellDisplayMode();
    void SetGameDisplayMode();
    void ConfigureTextureCache();
    // Called by Run where it would sleep, with the milliseconds until a step is owed (a scripted
    // run moves its clock and feeds the window instead of waiting).
    void SetIdle(std::function<void(std::int32_t dueMs)> idle) { m_idle = std::move(idle); }

    CGameWorld* World() const { return m_world; }
    CSettings* Settings() const { return m_settings; }
    platform::Window* Window() const { return m_window; }
    bool IsActive() const { return m_active; }
    int DisplayMode() const { return m_displayMode; }
    bool QuitPosted() const { return m_quitPosted; }
    // Ends the main loop before its next pass, as closing the window does.
    void PostQuit() { m_quitRequested = true; }
    bool QuitRequested() const { return m_quitRequested; }

    std::uint32_t lastTickTime = 0;

private:
    AppDefinition m_definition;
    std::function<void(std::int32_t dueMs)> m_idle;
    platform::Window* m_window;
    CGameWorld* m_world = nullptr;
    CSettings* m_settings = nullptr;
    bool m_active = true;
    int m_displayMode = -1;
    bool m_quitPosted = false;
    bool m_quitRequested = false;
};

// Sets the frame clock's last tick time (the splash screen does so when it appears).
void SetLastTickTime(std::uint32_t ms);
bool SetShellDisplayMode();
void SetGameDisplayMode();
void ConfigureTextureCache();
// The program's own quit (the main menu's Exit): the frame shuts down on its next pass. The code
// is not used: the process ends with 0.
void PostQuitMessage(int exitCode);

// The process entry: single instance, working directory, window, start-up, loop, shut-down.
int RunApplication(const AppDefinition& definition, int argc, char** argv);
