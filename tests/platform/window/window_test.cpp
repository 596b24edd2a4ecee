/*
 * Tests the Window interface on two backends: a headless one, and SDL on its offscreen driver.
 * Events arrive through PushEvent, injected SDL input or a process signal, and wait in a queue
 * until PollEvent takes them. Taking an event is also what updates the process-wide key state, so
 * tests drain the queue before they look at keys. That state is shared between tests, and those
 * that check it reset it first. Waits are tested with real threads and clocks, using wide limits
 * so that a slow machine does not fail them.
 */
#include "platform/debug/debug.h"
#include "platform/input/keys.h"
#include "platform/window/sdl_inject.h"
#include "platform/window/window.h"

#include "tests/support/scoped_env.h"
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

using testsupport::ScopedEnv;

// Press marks can outlive a release, so every code's mark is taken as well; otherwise a press from
// an earlier test could show up in the next. The counter is an int because a std::uint8_t wraps
// from 255 to 0 and would never end the loop.
void ResetGlobalKeys() {
    GlobalKeyState().ReleaseAll();
    for (int k = 0; k < 256; ++k)
        GlobalKeyState().TakePressed(static_cast<std::uint8_t>(k));
}

WindowEvent Key(WindowEventType type, std::uint8_t key, bool repeat = false) {
    WindowEvent e;
    e.type = type;
    e.key = key;
    e.repeat = repeat;
    return e;
}

WindowEvent Activate(bool active, bool minimised) {
    WindowEvent e;
    e.type = WindowEventType::Activate;
    e.active = active;
    e.minimised = minimised;
    return e;
}

// Takes events until the queue is empty. Many callers ignore the result and want only the side
// effect: each event taken is applied to the key state and the window state.
std::vector<WindowEvent> Drain(Window& window) {
    std::vector<WindowEvent> events;
    WindowEvent e;
    while (window.PollEvent(e))
        events.push_back(e);
    return events;
}

using Ms = std::chrono::milliseconds;

// Milliseconds that a call takes.
template <typename F>
long long Timed(F&& call) {
    // steady_clock never goes backwards, so a change of the system time cannot distort the result.
    auto start = std::chrono::steady_clock::now();
    call();
    // duration_cast rounds down, so 39.9 ms counts as 39 and a wait that ends too early cannot
    // pass a check for 40.
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}

// Waits for the next event (the close signal's comes from another thread) and takes it.
bool NextEvent(Window& window, WindowEvent& event) {
    // Polls first and again after each wait, because a wait may end without an event for the
    // program. With 50 waits of at most 100 ms it gives up after about five seconds and returns
    // false.
    for (int i = 0; i < 50; ++i) {
        if (window.PollEvent(event))
            return true;
        window.WaitEvent(100);
    }
    return false;
}

// A wait for an event that a thread pushes a moment later ends with it, long before its time.
void ExpectPushFromAnotherThreadWakes(Window& window) {
    WindowEvent paint;
    paint.type = WindowEventType::Paint;
    std::thread pusher([&] {
        // The delay gives the main thread time to enter its wait, so the push has to wake a
        // sleeping thread and not just fill the queue beforehand.
        std::this_thread::sleep_for(Ms(50));
        window.PushEvent(paint);
    });
    bool woken = false;
    long long took = Timed([&] {
        for (int i = 0; i < 10 && !woken; ++i) // SDL may also wake for events of its own
            woken = window.WaitEvent(10'000);
    });
    // Joined before the checks: a std::thread destroyed while still joinable ends the program, and
    // the thread uses local variables by reference.
    pusher.join();
    EXPECT_TRUE(woken);
    // If the push did not wake the wait, the first wait alone would run for ten seconds, so five
    // is a clear dividing line.
    EXPECT_LT(took, 5'000);
    auto events = Drain(window);
    // ASSERT leaves only this helper, not the test that called it, and it needs a function
    // returning void.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, WindowEventType::Paint);
}

// A signal handler may only touch a few kinds of object; volatile sig_atomic_t is the one meant
// for a flag like this.
volatile std::sig_atomic_t g_previousHandlerRan = 0;
void PreviousHandler(int) {
    g_previousHandlerRan = 1;
}

} // namespace

TEST(HeadlessWindow, KeepsWhatItIsToldAndStartsActive) {
    WindowConfig config;
    config.fullScreen = true;
    auto window = CreateMainWindow(config, WindowBackend::Headless);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->IsHeadless());
    EXPECT_EQ(window->NativeHandle(), nullptr);
    // Only fullScreen was set, so the title and the 640 by 480 size are the defaults. Full screen
    // is just a remembered flag here and does not change the client size.
    EXPECT_EQ(window->Title(), "Brevolt");
    EXPECT_EQ(window->ClientWidth(), 640);
    EXPECT_EQ(window->ClientHeight(), 480);
    EXPECT_TRUE(window->IsFullScreen());
    EXPECT_TRUE(window->IsActive());
    EXPECT_FALSE(window->IsMinimised());

    window->SetTitle("Time To Render=1.00ms");
    window->SetClientSize(800, 600);
    window->SetClientSize(0, -5); // ignored
    window->SetFullScreen(false);
    window->ShowCursor(false);
    window->SetCursorPos(320, 240);
    int x = 0, y = 0;
    window->GetCursorPos(x, y);
    EXPECT_EQ(window->Title(), "Time To Render=1.00ms");
    EXPECT_EQ(window->ClientWidth(), 800);
    EXPECT_EQ(window->ClientHeight(), 600);
    EXPECT_FALSE(window->IsFullScreen());
    EXPECT_FALSE(window->IsCursorShown());
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
}

TEST(HeadlessWindow, EventsComeOutInOrderAndFeedTheKeyState) {
    ResetGlobalKeys();
    auto window = CreateMainWindow({}, WindowBackend::Headless);
    WindowEvent move;
    move.type = WindowEventType::PointerMove;
    move.x = 10;
    move.y = 20;
    window->PushEvent(move);
    window->PushEvent(Key(WindowEventType::KeyDown, 'W'));
    window->PushEvent(Key(WindowEventType::KeyDown, 'W', true));

    // Nothing changes until the program takes the events.
    EXPECT_FALSE(GlobalKeyState().IsDown('W'));
    WindowEvent e;
    ASSERT_TRUE(window->PollEvent(e));
    EXPECT_EQ(e.type, WindowEventType::PointerMove);
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 20);
    // Only the pointer move has been taken, and the 'W' press is still queued. Key state moves
    // forward one event at a time, in step with what the program has seen.
    EXPECT_FALSE(GlobalKeyState().IsDown('W'));
    ASSERT_TRUE(window->PollEvent(e));
    EXPECT_EQ(e.type, WindowEventType::KeyDown);
    EXPECT_TRUE(GlobalKeyState().IsDown('W'));
    // Takes the mark of the first press, so the check after the repeat can tell whether the repeat
    // set a new one.
    EXPECT_TRUE(GlobalKeyState().TakePressed('W'));
    ASSERT_TRUE(window->PollEvent(e));
    EXPECT_TRUE(e.repeat);
    EXPECT_TRUE(GlobalKeyState().IsDown('W')) << "a repeat keeps the key held";
    EXPECT_FALSE(GlobalKeyState().TakePressed('W')) << "a repeat is not a new press";
    EXPECT_FALSE(window->PollEvent(e));

    window->PushEvent(Key(WindowEventType::KeyUp, 'W'));
    Drain(*window);
    EXPECT_FALSE(GlobalKeyState().IsDown('W'));
}

TEST(HeadlessWindow, FocusLossAndMinimiseReleaseKeysAndSetState) {
    ResetGlobalKeys();
    auto window = CreateMainWindow({}, WindowBackend::Headless);
    // The two cases are told apart on purpose: focus lost without minimising, and minimised while
    // still flagged active. Either one alone has to release the held keys, since their key-up
    // events may go to another window.
    for (auto [active, minimised] : {std::pair{false, false}, std::pair{true, true}}) {
        window->PushEvent(Key(WindowEventType::KeyDown, vk::Control));
        window->PushEvent(Key(WindowEventType::KeyDown, 'S'));
        window->PushEvent(Activate(active, minimised));
        Drain(*window);
        EXPECT_FALSE(GlobalKeyState().IsDown(vk::Control));
        EXPECT_FALSE(GlobalKeyState().IsDown('S'));
        EXPECT_EQ(window->IsActive(), active);
        EXPECT_EQ(window->IsMinimised(), minimised);
    }

    // Coming back to the front reports itself as an activation.
    window->Restore();
    auto events = Drain(*window);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, WindowEventType::Activate);
    EXPECT_TRUE(events[0].active);
    EXPECT_FALSE(events[0].minimised);
    EXPECT_TRUE(window->IsActive());
    EXPECT_FALSE(window->IsMinimised());
    window->Restore(); // already in front: nothing to report
    EXPECT_TRUE(Drain(*window).empty());
}

TEST(HeadlessWindow, DestroyQueuesOneDestroyEvent) {
    auto window = CreateMainWindow({}, WindowBackend::Headless);
    WindowEvent close;
    close.type = WindowEventType::Close;
    window->PushEvent(close);
    window->Destroy();
    window->Destroy();
    // The window counts as destroyed before its Destroy event is taken. Events queued earlier are
    // kept and come out first, and the second Destroy call adds nothing.
    EXPECT_TRUE(window->IsDestroyed());
    auto events = Drain(*window);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, WindowEventType::Close);
    EXPECT_EQ(events[1].type, WindowEventType::Destroy);
}

TEST(HeadlessWindow, WaitSleepsUntilAnEventOrItsTime) {
    auto window = CreateMainWindow({}, WindowBackend::Headless);
    // Starts as true, so the false checked below can only come from the wait.
    bool woken = true;
    EXPECT_GE(Timed([&] { woken = window->WaitEvent(40); }), 40);
    EXPECT_FALSE(woken);
    // A time of zero only looks at the queue and does not sleep.
    EXPECT_FALSE(window->WaitEvent(0));

    ExpectPushFromAnotherThreadWakes(*window);

    // With an event waiting the wait returns at once, and leaves the event in the queue.
    window->Destroy();
    EXPECT_LT(Timed([&] { woken = window->WaitEvent(10'000); }), 5'000);
    EXPECT_TRUE(woken);
    EXPECT_EQ(Drain(*window).size(), 1u);
}

TEST(HeadlessWindow, ScreenPositionsTurnIntoClientPixels) {
    WindowConfig config;
    config.x = 100;
    config.y = 40;
    auto window = CreateMainWindow(config, WindowBackend::Headless);
    int x = 0, y = 0;
    // The arguments are both input and output, and the window's origin (100, 40) is subtracted
    // from them. Screen (0, 0) becomes (-100, -40) and (150, 45) becomes (50, 5), so points
    // outside the window may come out negative.
    window->ScreenToClient(x, y);
    EXPECT_EQ(x, -100);
    EXPECT_EQ(y, -40);
    x = 150;
    y = 45;
    window->ScreenToClient(x, y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 5);
}

TEST(CloseSignals, TerminateAndInterruptCloseTheWindowWhileOneExists) {
    // The struct keyword is needed because the function sigaction hides the type of the same name.
    // The empty braces zero the fields, so no flags are set.
    struct sigaction previous {
    }, mine{};
    mine.sa_handler = PreviousHandler;
    sigemptyset(&mine.sa_mask);
    // Installed before any window exists, which makes PreviousHandler the handler that should be
    // back once the last window is gone.
    ASSERT_EQ(sigaction(SIGTERM, &mine, &previous), 0);
    ASSERT_EQ(sigaction(SIGINT, &mine, nullptr), 0);

    for (int signal : {SIGTERM, SIGINT}) {
        g_previousHandlerRan = 0;
        {
            // With two windows open, one signal has to reach both and not just the first or the
            // newest.
            auto window = CreateMainWindow({}, WindowBackend::Headless);
            auto other = CreateMainWindow({}, WindowBackend::Headless);
            ASSERT_EQ(raise(signal), 0);
            for (Window* w : {window.get(), other.get()}) {
                WindowEvent e;
                // The close event is delivered from another thread, so it may not be queued yet
                // when raise returns. That is why this waits and does not poll once.
                ASSERT_TRUE(NextEvent(*w, e)) << signal;
                EXPECT_EQ(e.type, WindowEventType::Close);
            }
            EXPECT_FALSE(window->WaitEvent(20)) << "one signal, one close event";
            // While a window exists the signal turns into a close event and is not passed on to
            // the earlier handler.
            EXPECT_EQ(g_previousHandlerRan, 0);
        }
        // With no window left the handler in force before is back.
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(g_previousHandlerRan, 1) << signal;
    }
    sigaction(SIGTERM, &previous, nullptr);
    sigaction(SIGINT, &previous, nullptr);
}

TEST(MainWindow, AutoIsHeadlessWithoutADisplay) {
    // SDL's dummy driver shows nothing, so the automatic choice treats it as having no display,
    // falls back to the headless window and logs that it did.
    ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    DebugCapture capture;
    auto window = CreateMainWindow({});
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->IsHeadless());
    EXPECT_TRUE(capture.Contains("headless"));
}

// The SDL window on SDL's offscreen driver: real SDL code, no display needed.
class SdlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalKeys();
        WindowConfig config;
        config.visible = false;
        window = CreateMainWindow(config, WindowBackend::Sdl);
        // No window means that the driver could not be used on this machine. GTEST_SKIP returns
        // from SetUp and keeps the test body from running, so the null pointer is never used.
        if (!window)
            GTEST_SKIP() << "SDL's offscreen video driver is not available here";
        // The tests below count events, so they have to begin with an empty queue.
        Drain(*window); // whatever SDL reports about the new window
    }

    // Declared before the window: it is set before SetUp starts SDL, and it is put back only after
    // the window has been destroyed.
    ScopedEnv m_driver{"SDL_VIDEODRIVER", "offscreen"};
    std::unique_ptr<Window> window;
};

TEST_F(SdlWindowTest, ClientSizeTitleAndHandle) {
    EXPECT_FALSE(window->IsHeadless());
    EXPECT_NE(window->NativeHandle(), nullptr);
    EXPECT_EQ(window->ClientWidth(), 640);
    EXPECT_EQ(window->ClientHeight(), 480);
    EXPECT_EQ(window->Title(), "Brevolt");
    window->SetTitle("Light calc");
    EXPECT_EQ(window->Title(), "Light calc");
    window->SetClientSize(800, 600);
    EXPECT_EQ(window->ClientWidth(), 800);
    EXPECT_EQ(window->ClientHeight(), 600);
    window->SetFullScreen(true);
    EXPECT_TRUE(window->IsFullScreen());
    window->SetFullScreen(false);
    EXPECT_FALSE(window->IsFullScreen());
    // Leaving full screen brings back the 800 by 600 size set earlier, not the one the window was
    // created with.
    EXPECT_EQ(window->ClientWidth(), 800);
    window->ShowCursor(false);
    EXPECT_FALSE(window->IsCursorShown());
    window->ShowCursor(true);
}

TEST_F(SdlWindowTest, SystemEventsAreTranslatedInOrder) {
    WindowEvent pushed;
    pushed.type = WindowEventType::Restore;
    // A pushed event and SDL's own events come out of one sequence. This one went in first and has
    // to come out first.
    window->PushEvent(pushed);
    ASSERT_TRUE(InjectSdlKey(*window, 69, 0x40000045, true));       // F12 down
    ASSERT_TRUE(InjectSdlKey(*window, 69, 0x40000045, true, true)); // auto-repeat
    ASSERT_TRUE(InjectSdlText(*window, "h\xC3\xA9"));               // two characters typed
    ASSERT_TRUE(InjectSdlKey(*window, 69, 0x40000045, false));      // F12 up
    ASSERT_TRUE(InjectSdlWheel(*window, 1.0f));                     // away from the user
    ASSERT_TRUE(InjectSdlWheel(*window, -1.0f, true));              // towards, with natural scrolling on
    // Parts of a notch are added up and reported once they make a whole one.
    ASSERT_TRUE(InjectSdlWheel(*window, 0.5f));                     // half a notch: nothing yet
    ASSERT_TRUE(InjectSdlWheel(*window, 0.5f));                     // now a whole one
    ASSERT_TRUE(InjectSdlButton(*window, 3, true, 5, 6));           // right button
    ASSERT_TRUE(InjectSdlButton(*window, 4, true, 5, 6));           // a side button: ignored
    ASSERT_TRUE(InjectSdlWindowEvent(*window, SdlTestWindowEvent::Exposed));
    ASSERT_TRUE(InjectSdlWindowEvent(*window, SdlTestWindowEvent::Close));

    auto events = Drain(*window);
    // One push and twelve injections give twelve events: the text counts twice, the first half
    // notch gives nothing by itself and the side button is ignored.
    ASSERT_EQ(events.size(), 12u);
    EXPECT_EQ(events[0].type, WindowEventType::Restore);
    EXPECT_EQ(events[1].type, WindowEventType::KeyDown);
    EXPECT_EQ(events[1].key, vk::F12);
    EXPECT_FALSE(events[1].repeat);
    EXPECT_EQ(events[2].type, WindowEventType::KeyDown);
    EXPECT_TRUE(events[2].repeat);
    EXPECT_EQ(events[3].type, WindowEventType::Text);
    EXPECT_STREQ(events[3].text, "h");
    EXPECT_STREQ(events[4].text, "\xC3\xA9");
    EXPECT_EQ(events[5].type, WindowEventType::KeyUp);
    EXPECT_EQ(events[5].key, vk::F12);
    EXPECT_EQ(events[6].type, WindowEventType::Wheel);
    // A full notch is 120, positive when turned away from the user. Turning towards the user gives
    // -120 with natural scrolling on, and the two halves together give a single 120.
    EXPECT_EQ(events[6].wheel, 120);
    EXPECT_EQ(events[7].wheel, -120);
    EXPECT_EQ(events[8].wheel, 120);
    EXPECT_EQ(events[9].type, WindowEventType::ButtonDown);
    EXPECT_EQ(events[9].button, MouseButton::Right);
    EXPECT_EQ(events[9].x, 5);
    EXPECT_EQ(events[9].y, 6);
    EXPECT_EQ(events[10].type, WindowEventType::Paint);
    EXPECT_EQ(events[11].type, WindowEventType::Close);
}

TEST_F(SdlWindowTest, KeyStateFollowsTakenEventsAndFocusLoss) {
    ASSERT_TRUE(InjectSdlKey(*window, 225, 0x400000E1, true)); // left Shift
    ASSERT_TRUE(InjectSdlKey(*window, 26, 'w', true));
    // Injected keys reach the global key state only when their events are taken, so the checks
    // below need this drain.
    Drain(*window);
    EXPECT_TRUE(GlobalKeyState().IsDown(vk::Shift));
    EXPECT_TRUE(GlobalKeyState().IsDown('W'));

    ASSERT_TRUE(InjectSdlWindowEvent(*window, SdlTestWindowEvent::FocusLost));
    auto events = Drain(*window);
    ASSERT_FALSE(events.empty());
    // Only the last event is checked, because the focus change may bring other events before it.
    EXPECT_EQ(events.back().type, WindowEventType::Activate);
    EXPECT_FALSE(events.back().active);
    EXPECT_FALSE(GlobalKeyState().IsDown(vk::Shift));
    EXPECT_FALSE(GlobalKeyState().IsDown('W'));

    ASSERT_TRUE(InjectSdlWindowEvent(*window, SdlTestWindowEvent::Minimised));
    ASSERT_TRUE(InjectSdlWindowEvent(*window, SdlTestWindowEvent::Close));
    events = Drain(*window);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, WindowEventType::Activate);
    // The window lost its focus earlier in this test, so minimising reports it as inactive as well
    // as minimised.
    EXPECT_FALSE(events[0].active);
    EXPECT_TRUE(events[0].minimised);
    EXPECT_EQ(events[1].type, WindowEventType::Close);
}

TEST_F(SdlWindowTest, WaitEndsWithAPushFromAnotherThreadOrASignal) {
    EXPECT_FALSE(window->WaitEvent(0));
    ExpectPushFromAnotherThreadWakes(*window);
    // While the window exists SIGTERM becomes a close event. The signal's default action would end
    // the whole test program.
    ASSERT_EQ(raise(SIGTERM), 0);
    WindowEvent e;
    ASSERT_TRUE(NextEvent(*window, e));
    EXPECT_EQ(e.type, WindowEventType::Close);
}

TEST_F(SdlWindowTest, CursorFollowsMotionOverTheWindowWhateverTheServerKeeps) {
    // Motion that reaches the window is where the pointer is, even where the server's own
    // answer stays behind (servers without raw input).
    ASSERT_TRUE(InjectSdlMotion(*window, 200, 120));
    Drain(*window);
    // Starting from -1 shows up a call that leaves its arguments untouched.
    int x = -1, y = -1;
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 120);
    // A second, different position shows that the reading follows each motion and does not stick
    // to the first.
    ASSERT_TRUE(InjectSdlMotion(*window, 37, 401));
    Drain(*window);
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 37);
    EXPECT_EQ(y, 401);
    // A warp reads back at once.
    window->SetCursorPos(5, 6);
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    // Outside the window the position is the server's again (where the warp put it).
    ASSERT_TRUE(InjectSdlMotion(*window, 200, 120));
    Drain(*window);
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 200);
    // Injected motion does not move the server's own pointer. Until now the window answered (200,
    // 120) from the last motion; after Leave it asks the server, which still has the (5, 6) of the
    // warp.
    ASSERT_TRUE(InjectSdlWindowEvent(*window, SdlTestWindowEvent::Leave));
    Drain(*window);
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
}

TEST_F(SdlWindowTest, CursorWarpAndDestroy) {
    window->SetCursorPos(100, 50);
    int x = -1, y = -1;
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    auto events = Drain(*window);
    ASSERT_FALSE(events.empty());
    // A warp also comes back as an ordinary pointer move, so a program that follows events sees it
    // too. Other events may come before it, so only the last one is checked.
    EXPECT_EQ(events.back().type, WindowEventType::PointerMove);
    EXPECT_EQ(events.back().x, 100);

    window->Destroy();
    EXPECT_TRUE(window->IsDestroyed());
    // The native handle is gone as soon as Destroy returns, before the Destroy event is taken, so
    // code handling that event can no longer use it.
    EXPECT_EQ(window->NativeHandle(), nullptr);
    events = Drain(*window);
    // Destroy is reported exactly once, and closing the SDL window adds no further events of its
    // own.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, WindowEventType::Destroy);
}
