/*
 * Starts the program, runs its main loop and takes it down again. RunApplication prepares the
 * clock, the single-instance lock and the window, then builds one CAppFrame and calls InitApp, a
 * first AppTick and Run. Run drains the window's events, ticks the world and sleeps until a step
 * is due, with lastTickTime as the record of how much time the world is still owed. Settings and
 * world belong to the frame, and AppShutdown deletes them whether a tick, a window event or the
 * destructor gets there first. The free functions forward to the current frame.
 */
#include "engine/core/app_frame.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/rand15.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/scripted_input.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

#include <algorithm>

namespace {
// The frame built last, not owned here. It is null outside a frame's life, and the free functions
// below then do nothing.
CAppFrame* g_frame = nullptr;
}

CAppFrame* CAppFrame::GetInstance() {
    return g_frame;
}

CAppFrame::CAppFrame(AppDefinition definition, platform::Window* window)
    : m_definition(std::move(definition)), m_window(window) {
    g_frame = this;
}

CAppFrame::~CAppFrame() {
    // Runs while g_frame is still set, so code called during the world's destruction can still
    // reach the frame.
    AppShutdown();
    if (g_frame == this)
        g_frame = nullptr;
}

void CAppFrame::InitApp() {
    m_settings = m_definition.createSettings ? m_definition.createSettings() : new CSettings;
    m_settings->Load();
    // F12 held at start-up flips the full-screen setting. The change is saved, so it also holds
    // for later starts.
    if (platform::GlobalKeyState().IsDown(platform::vk::F12)) {
        m_settings->display.fullScreen = m_settings->display.fullScreen ? 0 : 1;
        DebugOutputString(m_settings->display.fullScreen ? "Switching to Fullscreen Mode!\n"
                                                         : "Switching to Windowed Mode!\n");
        m_settings->Save();
    }
    if (m_settings->display.fullScreen && m_window)
        m_window->SetFullScreen(true);
    SRand15(platform::Milliseconds());
    if (m_window)
        m_window->ShowCursor(false);
    m_world = m_definition.createWorld ? m_definition.createWorld(m_window, m_settings)
                                       : new CGameWorld(m_window, m_settings);
    if (m_world && m_definition.afterWorldCreated)
        m_definition.afterWorldCreated(m_world);
    // Without a layer the first AppTick finds HasLayers false and shuts the program down.
    if (m_world && m_definition.createFirstLayer)
        if (CGameActionLayer* first = m_definition.createFirstLayer())
            m_world->InsertLayerAtBottom(first);
    SetShellDisplayMode();
    // Taken last, so that the time spent creating the world and setting the display mode is not
    // owed to the first tick.
    lastTickTime = platform::Milliseconds();
}

bool CAppFrame::AppTick() {
    if (!m_world)
        return false;
    // A requested quit is carried out here, between updates, so the world is not deleted from
    // inside its own Update.
    if (m_quitRequested || !m_world->HasLayers()) {
        AppShutdown();
        return false;
    }
    std::uint32_t now = platform::Milliseconds();
    // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
    // 0x10 is 32. Read as signed, a lastTickTime that lies in the future comes out negative, and
    // the world is handed 0.
    auto elapsed = static_cast<std::int32_t>(now - lastTickTime);
    std::uint32_t handed = elapsed < 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(elapsed), kTickCapMs);
    if (!m_active) {
        // Inactive time is written off as it passes, so no debt builds up.
        lastTickTime = now;
        return true;
    }
    std::uint32_t consumed = m_world->Update(handed, kMinStepMs, kMaxStepMs);
    // Only the time the world used is paid off: with 40 ms elapsed and 33 consumed, 7 stay owed to
    // the next tick. Past the cap the backlog is dropped instead, and the clock is read again so
    // that the time this update took is dropped with it, leaving just kRestartMs owed.
    if (elapsed <= static_cast<std::int32_t>(kTickCapMs))
        lastTickTime += consumed;
    else
        lastTickTime = platform::Milliseconds() - kRestartMs;
    return true;
}

std::int32_t CAppFrame::MillisecondsUntilDue() const {
    if (!m_world || m_quitRequested || !m_world->HasLayers())
        return 0; // the next tick ends the program
    // An inactive frame has no due time. Only an event can give it work, and -1 tells the waiter
    // so.
    if (!m_active)
        return -1;
    auto elapsed = static_cast<std::int32_t>(platform::Milliseconds() - lastTickTime);
    return std::max<std::int32_t>(static_cast<std::int32_t>(kMinStepMs) - elapsed, 0);
}

void CAppFrame::Run() {
    if (!m_window)
        return;
    platform::WindowEvent event;
    for (;;) {
        // All waiting events are handled before the tick. A false result means the world is
        // already gone, so the loop ends without another tick.
        while (m_window->PollEvent(event))
            if (!HandleWindowEvent(event))
                return;
        if (!AppTick())
            return;
        // Below one step nothing is owed, and a tick would neither render nor step: sleep.
        if (m_idle)
            m_idle(MillisecondsUntilDue());
        else
            m_window->WaitEvent(MillisecondsUntilDue());
    }
}

void CAppFrame::AppShutdown() {
    // Makes a second call harmless: closing the window shuts down at once, and the frame's
    // destructor calls this again.
    if (!m_world)
        return;
    // The world was given a pointer to the settings, so it goes first. The global settings pointer
    // is cleared before the object is deleted, so it never points at freed memory.
    delete m_world;
    m_world = nullptr;
    SetSettingsInstance(nullptr);
    delete m_settings;
    m_settings = nullptr;
    DebugOutputString("Program should quit normally now...\n");
    if (m_window)
        m_window->ShowCursor(true);
    m_quitPosted = true;
}

void CAppFrame::HandleActivate(bool active) {
    // The loop sleeps while inactive, so the last inactive tick may be long past: coming back
    // owes nothing for the time away, as a tick at this moment would have left it.
    if (active && !m_active)
        lastTickTime = platform::Milliseconds();
    m_active = active;
    if (m_world)
        m_world->OnActivate(active);
}

bool CAppFrame::HandleWindowEvent(const platform::WindowEvent& event) {
    using platform::WindowEventType;
    // Null once the world is gone; input events are then dropped.
    CInputMan* input = m_world ? m_world->GetInputManager() : nullptr;
    switch (event.type) {
        case WindowEventType::Destroy:
            AppShutdown();
            return false;
        case WindowEventType::Close:
            if (m_window)
                m_window->Destroy();
            AppShutdown();
            return false;
        case WindowEventType::Activate:
            // A minimised window counts as inactive even when the event says it is active.
            HandleActivate(event.active && !event.minimised);
            return true;
        case WindowEventType::Restore:
            if (m_window)
                m_window->Restore();
            return true;
        case WindowEventType::Wheel:
            if (input && event.wheel != 0) {
                // Only the sign is kept, so one event is one step however far the wheel turned:
                // 240 does the same as 120.
                int direction = event.wheel > 0 ? 1 : -1;
                std::int32_t code = direction > 0 ? INPUT_MOUSE_WHEEL_UP : INPUT_MOUSE_WHEEL_DOWN;
                if (m_definition.onWheel)
                    m_definition.onWheel(m_world, direction);
                // The position is the screen origin in client terms, not the pointer's.
                int x = 0, y = 0;
                if (m_window)
                    m_window->ScreenToClient(x, y);
                auto fx = static_cast<float>(x), fy = static_cast<float>(y);
                input->PostInput(INPUT_DEVICE_MOUSE, code, 0, false, fx, fy, 1.0f);
                input->PostInput(INPUT_DEVICE_MOUSE, code, 0, true, fx, fy, 1.0f);
            }
            return true;
        case WindowEventType::KeyDown:
        case WindowEventType::KeyUp:
        case WindowEventType::Text:
        case WindowEventType::PointerMove:
        case WindowEventType::ButtonDown:
        case WindowEventType::ButtonUp:
            if (input)
                input->OnWindowEvent(event);
            return true;
        default:
            return true;
    }
}

// Returns true only when it switched. It gives false when the shell mode is already set as well as
// when the world, settings or renderer are not there.
bool CAppFrame::SetShellDisplayMode() {
    if (m_displayMode == 0 || !m_world || !m_settings)
        return false;
    CSceneRendererInterface* renderer = m_world->GetSceneRenderer();
    if (!renderer)
        return false;
    CRasterizerInterface* r = renderer->GetRasterizer();
    if (!r) {
        // The rasterizer is made on the first call and reused by later ones. If the services offer
        // none, the memory rasterizer steps in, so r is not null from here on.
        const auto& create = GetEngineServices().createRasterizer;
        r = create ? create() : nullptr;
        if (!r)
            r = new CMemoryRasterizer;
    }
    renderer->lodScale = 1.0f;
    // Changed on a copy, so the player's own display settings survive for SetGameDisplayMode to
    // use.
    DisplaySettings shell = m_settings->display;
    shell.sceneryDetail = shell.detail1 = shell.shadowDetail = shell.detail3 = shell.detail4 = shell.textureDetail =
        1.0f;
    shell.width = 640;
    shell.height = 480;
    shell.bitsPerPixel = 16;
    shell.textureMode = 0;
    if (CRasterizerDevice* device = GetRasterizerDevice(r))
        device->Init(m_window, &shell, false);
    renderer->AttachRasterizer(r, 0, 0);
    // Read after Init, because the pixel format belongs to the colour buffer of the new mode.
    if (PixelBufferDesc* d = r->GetColorBufferDesc())
        ScreenPixelFormat() = PixelFormatOf(*d);
    ConfigureTextureCache();
    // Set last, so that an early return above leaves the old mode recorded and a later call can
    // try again.
    m_displayMode = 0;
    return true;
}

void CAppFrame::SetGameDisplayMode() {
    if (m_displayMode != 0 || !m_world || !m_settings)
        return;
    CSceneRendererInterface* renderer = m_world->GetSceneRenderer();
    CRasterizerInterface* r = renderer ? renderer->GetRasterizer() : nullptr;
    // Unlike the shell's version this creates no rasterizer, so it has no effect until
    // SetShellDisplayMode has attached one.
    if (!r)
        return;
    if (CRasterizerDevice* device = GetRasterizerDevice(r))
        device->Init(m_window, &m_settings->display, false);
    renderer->lodScale = 1.0f;
    renderer->AttachRasterizer(r, 0, 0);
    if (PixelBufferDesc* d = r->GetColorBufferDesc())
        ScreenPixelFormat() = PixelFormatOf(*d);
    ConfigureTextureCache();
    m_displayMode = 1;
}

void CAppFrame::ConfigureTextureCache() {
    CRasterizerInterface* r = m_world ? m_world->GetRasterizer() : nullptr;
    if (!r)
        return;
    // The quotas add up to 6 * 50 + 44 + 1 + 1 = 346, so the device is given the sizes 346 and
    // 692.
    const std::uint32_t quotas[12] = {0, 0, 50, 50, 50, 50, 50, 50, 44, 1, 1, 0};
    std::uint32_t total = 0;
    for (std::uint32_t q : quotas)
        total += q;
    if (CRasterizerDevice* device = GetRasterizerDevice(r))
        device->SetTextureCacheSize(total, total * 2, quotas);
    r->SetTextureFormats({});
}

void SetLastTickTime(std::uint32_t ms) {
    // Setting this to the present moment forgives the time owed so far, as after a long load.
    if (g_frame)
        g_frame->lastTickTime = ms;
}
bool SetShellDisplayMode() {
    return g_frame && g_frame->SetShellDisplayMode();
}
void SetGameDisplayMode() {
    if (g_frame)
        g_frame->SetGameDisplayMode();
}
void ConfigureTextureCache() {
    if (g_frame)
        g_frame->ConfigureTextureCache();
}
// Only leaves a request, which the next AppTick acts on. The exit code is ignored.
void PostQuitMessage(int) {
    if (g_frame)
        g_frame->PostQuit();
}

int RunApplication(const AppDefinition& definition, int argc, char** argv) {
    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        if (i)
            commandLine += ' ';
        commandLine += argv[i];
    }
    SetCommandLineText(commandLine);

    // A scripted run (tests): a headless window, the script's clock, its input pushed into the
    // window where the loop would sleep.
    std::unique_ptr<CScriptedInput> script = CScriptedInput::FromEnvironment();
    // Declared after the script and so destroyed before it: on each return path the global clock
    // is reset before the script that owns it goes away.
    struct ClockGuard {
        ~ClockGuard() {
            if (installed)
                platform::SetCurrentClock(nullptr);
        }
        bool installed = false;
    } clockGuard;
    if (script) {
        platform::SetCurrentClock(&script->Clock());
        clockGuard.installed = true;
    }

    // Made before the lock so that it goes after it: the lock's listener pushes into it.
    std::unique_ptr<platform::Window> window;
    platform::SingleInstance instance("Brevolt");
    if (instance.Acquire() == platform::SingleInstance::Result::AlreadyRunning) {
        if (script)
            DebugOutputString("Script: another copy of the program is running.\n");
        return script ? 1 : 0;
    }

    std::string folder = platform::ExecutableFolder();
    // Relative paths are resolved from the program's own folder, wherever it was started from, so
    // this comes before InitApp loads the settings.
    platform::SetWorkingDirectory(folder);
    platform::RegistrySetString(platform::RegistryRoot::CurrentUser, "Software\\Quennick\\Tormelle\\",
                                "InstallDirectory", folder);

    platform::WindowConfig config;
    config.title = "Brevolt";
    config.clientWidth = 640;
    config.clientHeight = 480;
    window =
        platform::CreateMainWindow(config, script ? platform::WindowBackend::Headless : platform::WindowBackend::Auto);
    if (!window)
        return 0;
    window->Show();
    // Nobody can answer a message box in a headless run, and it would hold the run up.
    if (window->IsHeadless())
        platform::SetMessageBoxesEnabled(false);
    // A later start's request arrives as an event, which also wakes the sleeping loop.
    instance.ListenInBackground([target = window.get()] {
        platform::WindowEvent restore;
        restore.type = platform::WindowEventType::Restore;
        target->PushEvent(restore);
    });

    // Declared after the window and the lock, so the world is torn down while both still exist.
    CAppFrame frame(definition, window.get());
    // The world is asked for on each call, not captured, because it does not exist until InitApp
    // and is gone after a shutdown.
    if (script)
        frame.SetIdle([&](std::int32_t dueMs) { script->Step(*window, frame.World(), dueMs); });
    frame.InitApp();
    // False here means there was no world or no layer to run. Only a failed script turns the exit
    // code into 1.
    if (!frame.AppTick())
        return script && script->Failed() ? 1 : 0;
    frame.Run();
    return script && script->Failed() ? 1 : 0;
}
