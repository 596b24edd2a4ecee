/*
 * Drives the application frame over a headless window and a settings file in a temporary folder,
 * and checks when it steps, how long it may sleep and how it ends. The fixture's Start builds the
 * window, hands the frame its factories and initialises it. The tests then either call the frame's
 * handlers and AppTick by hand under a test clock, or let Run loop in real time. TimedLayer, the
 * first layer, records steps and frames in static members, because it is gone by the time Run
 * returns. Close events and signals must both end in one single teardown.
 */
#include "engine/core/app_frame.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts frames and records step lengths; closes itself once it has run closeAfter seconds.
class TimedLayer : public CGameActionLayer {
public:
    explicit TimedLayer(float closeAfter) : closeAfter(closeAfter) {}
    void Update(float seconds) override {
        steps.push_back(seconds);
        total += seconds;
        // With closeAfter 0, the default of Start, the layer never ends itself and something else
        // has to end the loop.
        if (closeAfter > 0.0f && total >= closeAfter)
            MarkForDeletion();
    }
    void Render(CSceneRendererInterface*, PixelBufferDesc**) override { ++frames; }

    float closeAfter;
    float total = 0.0f;
    static inline int frames = 0;
    static inline std::vector<float> steps;
};

// A frame over a headless window and a settings file in a temporary folder. The clock is the
// system's unless a test installs its own before Start.
class AppFrameLoop : public ::testing::Test {
protected:
    void Start(float closeAfter = 0.0f, platform::WindowConfig config = {}) {
        TimedLayer::frames = 0;
        TimedLayer::steps.clear();
        window = platform::CreateMainWindow(config, platform::WindowBackend::Headless);
        AppDefinition def;
        def.createFirstLayer = [closeAfter] { return new TimedLayer(closeAfter); };
        def.createSettings = [this] {
            auto* settings = new CSettings;
            // The folder is set before the frame gets the object, so what it loads or saves stays
            // in the temporary folder.
            settings->SetFolder(dir.Path());
            return settings;
        };
        def.onWheel = [this](CGameWorld*, int direction) { wheelTurns.push_back(direction); };
        frame = std::make_unique<CAppFrame>(def, window.get());
        frame->InitApp();
    }
    void TearDown() override {
        // The frame holds a bare pointer to the window, so it has to go first.
        frame.reset();
        window.reset();
        platform::SetCurrentClock(nullptr);
    }
    int TeardownCount() const {
        std::string text = capture.Text(), line = "Program should quit normally now...\n";
        int count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }

    platform::DebugCapture capture;
    testsupport::TempDir dir;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<CAppFrame> frame;
    std::vector<int> wheelTurns;
};

// The window stands at (100, 40), so screen (0, 0) is (-100, -40) in client pixels; that is the
// position the posted events must have, whatever the wheel event says.
TEST_F(AppFrameLoop, WheelTurnsPostTheWheelCodeAtTheScreenOriginInClientTerms) {
    platform::WindowConfig config;
    config.x = 100;
    config.y = 40;
    Start(0.0f, config);
    CInputMan* input = frame->World()->GetInputManager();
    input->SetBindings({{INPUT_DEVICE_MOUSE, INPUT_MOUSE_WHEEL_UP, 7}, {INPUT_DEVICE_MOUSE, INPUT_MOUSE_WHEEL_DOWN, 8}},
                       1.0f, 1.0f);
    input->frontEnd = false;
    // The pointer somewhere else: the events must not carry it.
    window->SetCursorPos(300, 200);

    struct Case {
        std::int32_t delta;
        std::int32_t action;
        int direction;
    };
    // A delta of -240 is two notches, yet it gives one press and release pair (8, then -8) and a
    // single direction of -1: the sign counts, not the size.
    for (Case c : {Case{120, 7, 1}, Case{-240, 8, -1}}) {
        wheelTurns.clear();
        platform::WindowEvent wheel;
        wheel.type = platform::WindowEventType::Wheel;
        wheel.wheel = c.delta;
        wheel.x = 300;
        wheel.y = 200;
        EXPECT_TRUE(frame->HandleWindowEvent(wheel));
        input->PollFrame();
        const auto& events = input->GetEvents();
        ASSERT_EQ(events.size(), 2u) << c.delta;
        EXPECT_EQ(events[0].code, c.action);
        EXPECT_EQ(events[1].code, -c.action);
        for (const InputEvent& e : events) {
            EXPECT_FLOAT_EQ(e.x, -100.0f);
            EXPECT_FLOAT_EQ(e.y, -40.0f);
            EXPECT_FLOAT_EQ(e.value, 1.0f);
        }
        EXPECT_EQ(wheelTurns, std::vector<int>{c.direction});
        input->ClearEvents();
    }

    // No turn, nothing posted.
    platform::WindowEvent still;
    still.type = platform::WindowEventType::Wheel;
    frame->HandleWindowEvent(still);
    input->PollFrame();
    EXPECT_TRUE(input->GetEvents().empty());
    EXPECT_EQ(wheelTurns.size(), 1u);
}

TEST_F(AppFrameLoop, SleepLastsUntilTheNextStepIsOwed) {
    platform::TestClock clock(5000);
    platform::SetCurrentClock(&clock);
    Start();
    // A step falls due 33 ms after the last one, and no time has passed yet.
    EXPECT_EQ(frame->MillisecondsUntilDue(), 33);
    clock.Advance(20);
    EXPECT_TRUE(frame->AppTick());
    EXPECT_EQ(frame->MillisecondsUntilDue(), 13) << "the 20 ms stay owed";
    clock.Advance(13);
    EXPECT_EQ(frame->MillisecondsUntilDue(), 0);
    clock.Advance(47); // 80 owed: one 66 ms step, 14 carried over
    frame->AppTick();
    EXPECT_EQ(TimedLayer::frames, 1);
    EXPECT_EQ(frame->MillisecondsUntilDue(), 19);
    clock.Advance(500);
    EXPECT_EQ(frame->MillisecondsUntilDue(), 0);
    frame->AppTick(); // a stall: the clock restarts 99 ms behind
    EXPECT_EQ(frame->MillisecondsUntilDue(), 0);

    // Inactive, nothing is ever owed: sleep until an event. Coming back after a long sleep
    // with no tick in between owes nothing either.
    frame->HandleActivate(false);
    // A negative wait is what WaitEvent takes as no limit.
    EXPECT_EQ(frame->MillisecondsUntilDue(), -1);
    frame->AppTick();
    int frames = TimedLayer::frames;
    clock.Advance(10'000);
    frame->HandleActivate(true);
    EXPECT_EQ(frame->MillisecondsUntilDue(), 33);
    clock.Advance(10);
    frame->AppTick();
    EXPECT_EQ(TimedLayer::frames, frames);
    // lastTickTime stands at the moment of activation, not at this tick: 10 ms are below the 33 of
    // a step, so they stay owed, while the 10 s slept through are gone.
    EXPECT_EQ(frame->lastTickTime, clock.Milliseconds() - 10);

    // An empty stack ends the program at the next tick: no sleep before it.
    frame->World()->Layers()[0]->MarkForDeletion();
    clock.Advance(40);
    frame->AppTick();
    EXPECT_EQ(frame->MillisecondsUntilDue(), 0);
    EXPECT_FALSE(frame->AppTick());
    EXPECT_EQ(frame->MillisecondsUntilDue(), 0);
}

TEST_F(AppFrameLoop, TheLoopSleepsBetweenStepsAndEndsWithTheLastLayer) {
    Start(0.4f);
    std::clock_t cpuBefore = std::clock();
    std::uint32_t wallBefore = platform::Milliseconds();
    frame->Run();
    double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    std::uint32_t wallMs = platform::Milliseconds() - wallBefore;

    EXPECT_EQ(frame->World(), nullptr);
    EXPECT_EQ(TeardownCount(), 1);
    ASSERT_FALSE(TimedLayer::steps.empty());
    for (float step : TimedLayer::steps) {
        EXPECT_GE(step, 0.033f);
        EXPECT_LE(step, 0.066f);
    }
    // Never more than one frame per step's worth of time.
    EXPECT_LE(TimedLayer::frames, static_cast<int>(wallMs / 33) + 1);
    // Time is not stepped before it has passed, so 0.4 s of steps take at least 400 ms.
    EXPECT_GE(wallMs, 400u);
    // Spinning would burn about as much processor time as wall time.
    EXPECT_LT(cpuMs, 0.5 * wallMs) << "cpu " << cpuMs << " ms over " << wallMs << " ms";
}

TEST_F(AppFrameLoop, AnEventFromAnotherThreadWakesTheLoopAtOnce) {
    Start();
    frame->HandleActivate(false); // nothing owed: only an event ends the sleep
    std::thread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::WindowEvent close;
        close.type = platform::WindowEventType::Close;
        window->PushEvent(close);
    });
    // Runs on the test's own thread with no time limit on its sleep, so if the push did not wake
    // it, Run would never return and the test would hang here.
    frame->Run();
    closer.join();
    EXPECT_EQ(frame->World(), nullptr);
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_EQ(TeardownCount(), 1);
}

TEST_F(AppFrameLoop, TerminationSignalsCloseTheProgramLikeTheWindow) {
    for (int signal : {SIGTERM, SIGINT}) {
        Start();
        // Puts a settings file on disk first, so the check below can tell a teardown that leaves
        // it whole from one that cuts it short.
        ASSERT_TRUE(frame->Settings()->Save());
        std::string settingsFile = dir.File(CSettings::kFileName);
        auto size = std::filesystem::file_size(settingsFile);
        capture.Clear();
        // Sent while the loop sleeps, and on another thread than the loop's.
        std::thread killer([signal] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // raise runs the handler on the calling thread, so the signal arrives outside the
            // loop's thread. Run has no other reason to end, so the window is still there and
            // watching for signals when this fires.
            std::raise(signal);
        });
        frame->Run();
        killer.join();
        EXPECT_EQ(frame->World(), nullptr) << signal;
        EXPECT_TRUE(window->IsDestroyed());
        EXPECT_EQ(TeardownCount(), 1);
        ASSERT_TRUE(std::filesystem::exists(settingsFile));
        EXPECT_EQ(std::filesystem::file_size(settingsFile), size);
        // The next Start assigns the window before the frame, which would destroy the old window
        // under a frame still pointing at it; clearing both here, frame first, avoids that.
        frame.reset();
        window.reset();
    }
}

} // namespace
