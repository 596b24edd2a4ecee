/*
 * Checks the observer camera: its field of view range, how actions change its mode and zoom, and
 * how UpdateView turns held keys, mouse movement and a target into a new pose. Key events go
 * through the headless window's queue, which updates the global key state as they are taken, then
 * into the input manager, whose bound actions go to HandleInput. UpdateView reads held keys and
 * mouse movement itself, so a step hands out the actions first. The last two tests let a whole
 * world pass the actions on. The key state is shared by the process, so the fixture and the world
 * tests release it.
 */
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/generic_cam.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/level_services.h"
#include "engine/core/observer_cam.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"
#include "tests/core/level_load_fixture.h"
#include "tests/support/temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

namespace vk = platform::vk;

constexpr float kTol = 1e-5f;

void ExpectNear(const TVector& a, const TVector& b, float tol = kTol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// A level frame turned a quarter round to the left: forward +y, left -x, up +z.
COrientation TurnedFrame(const TVector& position) {
    // Forward and left differ from world x and y here, so a camera pushing along world axes
    // instead of its own would be caught.
    COrientation o(position);
    o.row[0].Set(0.0f, 1.0f, 0.0f);
    o.row[1].Set(-1.0f, 0.0f, 0.0f);
    o.row[2].Set(0.0f, 0.0f, 1.0f);
    return o;
}

// Stands in for one event of the input manager: a positive code is a press, the same code negated
// its release.
InputEvent Action(std::int32_t code) {
    InputEvent e{};
    e.code = code;
    e.value = 1.0f;
    return e;
}

// Only queues the event: the key counts as held once PollEvent has taken it, so a PumpWindow has
// to follow.
void PushKey(platform::Window& window, platform::WindowEventType type, std::uint8_t key) {
    platform::WindowEvent e;
    e.type = type;
    e.key = key;
    window.PushEvent(e);
}

// Hands the window's events to the input manager, as the application frame does.
void PumpWindow(platform::Window& window, CInputMan& input) {
    platform::WindowEvent e;
    while (window.PollEvent(e))
        input.OnWindowEvent(e);
}

// Gives each test a camera in free flight, with an input manager that listens to a headless window
// and has the default key bindings.
class Camera : public ::testing::Test {
protected:
    void SetUp() override {
        platform::GlobalKeyState().ReleaseAll();
        window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        window->SetCursorPos(100, 100);
        settings.SetDefaults();
        SetSettingsInstance(&settings);
        input = std::make_unique<CInputMan>();
        input->Start(window.get());
        settings.ApplyInputBindings(input.get());
        input->frontEnd = false; // as a battle level sets it
        // Damping 1.0 leaves the step's own factor (1 - t) as the one thing that slows the camera.
        camera.SetPose(TurnedFrame({10.0f, 20.0f, 30.0f}), CObserverCam::kFreeFlight, 1.0f, false);
    }
    void TearDown() override {
        // The input manager goes while the window and settings it was given still exist; then the
        // global pointer to the settings is dropped before the member dies.
        input.reset();
        SetSettingsInstance(nullptr);
        platform::GlobalKeyState().ReleaseAll();
    }
    // Replaces the held keys rather than adding to them, and writes straight into the global state
    // without passing the window.
    void Hold(std::initializer_list<std::uint8_t> keys) {
        platform::GlobalKeyState().ReleaseAll();
        for (std::uint8_t k : keys)
            platform::GlobalKeyState().OnKeyDown(k);
    }
    void Poll() {
        PumpWindow(*window, *input);
        input->PollFrame();
    }

    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CInputMan> input;
    CObserverCam camera;
};

TEST(CameraRange, FieldOfViewRangeAndItsReciprocal) {
    CObserverCam fresh;
    EXPECT_FLOAT_EQ(fresh.GetMaxFieldOfView(), 1.5707964f);
    EXPECT_FLOAT_EQ(fresh.GetMinFieldOfView(), 0.39269909f);
    EXPECT_FLOAT_EQ(fresh.view.fieldOfView, 1.5707964f);
    EXPECT_NEAR(fresh.view.tanHalfFov, 1.0f, kTol);
    EXPECT_FLOAT_EQ(fresh.GetFieldOfViewRangeReciprocal(), 1.0f / (1.5707964f - 0.39269909f));
    EXPECT_EQ(fresh.GetCameraType(), 0);
    EXPECT_FALSE(fresh.lookNeedsButton);

    struct Case {
        float widest, narrowest, reciprocal;
    } cases[] = {
        {1.0f, 0.5f, 2.0f},
        {0.8f, 0.8f, 0.0f}, // the ends meet
        {0.5f, 1.0f, -2.0f},
        {1.5707964f, 1.5707964f, 0.0f},
    };
    // The reciprocal is 1 / (widest - narrowest): 1 / (1.0 - 0.5) = 2. Ends in reverse order are
    // kept as given and make it negative, and ends that meet give 0 instead of a division by zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widest);
        CObserverCam cam;
        cam.SetMaxFieldOfView(c.widest);
        cam.SetMinFieldOfView(c.narrowest);
        EXPECT_FLOAT_EQ(cam.GetMaxFieldOfView(), c.widest);
        EXPECT_FLOAT_EQ(cam.GetMinFieldOfView(), c.narrowest);
        EXPECT_FLOAT_EQ(cam.GetFieldOfViewRangeReciprocal(), c.reciprocal);
    }
    // Either setter alone updates the reciprocal.
    CObserverCam cam;
    cam.SetMinFieldOfView(1.5707964f);
    EXPECT_EQ(cam.GetFieldOfViewRangeReciprocal(), 0.0f);
}

TEST(CameraRange, PoseResetsMotionZoomAndRangeButKeepsTheReciprocal) {
    CObserverCam cam;
    cam.SetMaxFieldOfView(1.0f);
    cam.SetMinFieldOfView(1.0f);
    cam.velocity.Set(1.0f, 2.0f, 3.0f);
    cam.zoomScale = 3.0f;
    cam.zoomRate = 1.02f;
    const COrientation frame = TurnedFrame({1.0f, 2.0f, 3.0f});
    cam.SetPose(frame, CObserverCam::kFollowTarget, 0.5f, true);
    EXPECT_FLOAT_EQ(cam.GetMaxFieldOfView(), CGenericCam::kDefaultMaxFieldOfView);
    EXPECT_FLOAT_EQ(cam.GetMinFieldOfView(), CGenericCam::kDefaultMinFieldOfView);
    // Range ends of 1.0 and 1.0 had made this 0, and SetPose puts the ends back without working it
    // out again. The two setters do that, so code that needs the matching value after a pose has
    // to call one.
    EXPECT_EQ(cam.GetFieldOfViewRangeReciprocal(), 0.0f);
    EXPECT_TRUE(cam.view.orientation.IsNear(frame, 0.0f, 0.0f));
    EXPECT_TRUE(cam.velocity.IsZero());
    EXPECT_EQ(cam.mode, CObserverCam::kFollowTarget);
    EXPECT_FLOAT_EQ(cam.damping, 0.5f);
    EXPECT_EQ(cam.lookNeedsButton, 1);
    EXPECT_FLOAT_EQ(cam.zoomScale, 1.0f);
    EXPECT_FLOAT_EQ(cam.zoomRate, 1.0f);

    // Twelve floats: the rows, then the position.
    const float floats[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};
    CObserverCam other;
    // Row 0 is (0, 1, 0), as in TurnedFrame, and the last three floats are its position, so both
    // overloads must give the same frame.
    other.SetPose(floats, 3, 0.95f, false);
    EXPECT_TRUE(other.view.orientation.IsNear(frame, 0.0f, 0.0f));
    EXPECT_EQ(other.mode, 3);
    EXPECT_EQ(other.lookNeedsButton, 0);
}

TEST(CameraRange, ActionsSetTheZoomRateAndCycleTheModes) {
    struct Step {
        std::int32_t code;
        std::int32_t mode;
        float zoomScale, zoomRate;
    } steps[] = {
        {CAMERA_ACTION_ZOOM_IN, 0, 2.0f, 0.98039216f},
        {-CAMERA_ACTION_ZOOM_IN, 0, 2.0f, 1.0f}, // the release stops the zoom, the scale stays
        {CAMERA_ACTION_ZOOM_OUT, 0, 2.0f, 1.02f},
        {-CAMERA_ACTION_ZOOM_IN, 0, 2.0f, 1.0f}, // either release
        {CAMERA_ACTION_ZOOM_IN, 0, 2.0f, 0.98039216f},
        {-CAMERA_ACTION_ZOOM_OUT, 0, 2.0f, 1.0f},
        {CAMERA_ACTION_NEXT_MODE, 1, 1.0f, 1.0f},
        {CAMERA_ACTION_NEXT_MODE, 2, 1.0f, 1.0f},
        {CAMERA_ACTION_NEXT_MODE, 3, 1.0f, 1.0f},
        {17, 3, 1.0f, 1.0f},
        {-CAMERA_ACTION_NEXT_MODE, 3, 1.0f, 1.0f},
        {0, 3, 1.0f, 1.0f},
        {INPUT_LEFT_BUTTON, 3, 1.0f, 1.0f},
    };
    CObserverCam cam;
    cam.SetPose(COrientation(), 0, 0.95f, false);
    cam.zoomScale = 2.0f;
    // One camera takes the steps in turn, so each row starts from what the row before left. A zoom
    // action sets just the rate, which UpdateView multiplies into the scale later; 0.98039216 is 1
    // / 1.02, so one step in undoes one step out. The mode key also puts scale and rate back to 1.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        InputEvent e = Action(s.code);
        cam.HandleInput(&e);
        EXPECT_EQ(cam.mode, s.mode);
        EXPECT_FLOAT_EQ(cam.zoomScale, s.zoomScale);
        EXPECT_FLOAT_EQ(cam.zoomRate, s.zoomRate);
    }
    // From mode 3 the mode key goes back to free flight and drops the zoom.
    cam.zoomScale = 1.5f;
    InputEvent next = Action(CAMERA_ACTION_NEXT_MODE);
    cam.HandleInput(&next);
    EXPECT_EQ(cam.mode, 0);
    EXPECT_FLOAT_EQ(cam.zoomScale, 1.0f);
    cam.HandleInput(nullptr);
}

TEST_F(Camera, ShiftAndCtrlChooseTheSpeed) {
    struct Case {
        std::initializer_list<std::uint8_t> keys;
        float speed;
    } cases[] = {
        {{}, 30.0f},
        {{vk::Shift}, 100.0f},
        {{vk::Control}, 3.0f},
        {{vk::Shift, vk::Control}, 100.0f},
    };
    const float t = 0.1f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Hold(c.keys);
        // Shift wins when both are held: 100, not 3.
        EXPECT_FLOAT_EQ(CObserverCam::CurrentSpeed(), c.speed);
        Hold(c.keys);
        platform::GlobalKeyState().OnKeyDown('F');
        camera.SetPose(TurnedFrame({10.0f, 20.0f, 30.0f}), CObserverCam::kFreeFlight, 1.0f, false);
        camera.UpdateView(nullptr, t, input.get(), 0, nullptr, 0);
        // The push is added first, then damped, and the position moves by the damped velocity.
        // With speed 30 and t = 0.1: 30 * 0.1 * 0.9 = 2.7, so y goes from 20 to 20.27.
        const float v = c.speed * t * (1.0f - t);
        ExpectNear(camera.velocity, {0.0f, v, 0.0f}, 1e-4f);
        ExpectNear(camera.view.orientation.position, {10.0f, 20.0f + v * t, 30.0f}, 1e-4f);
    }
}

TEST_F(Camera, MovementKeysPushAlongTheFrameAxes) {
    struct Case {
        std::initializer_list<std::uint8_t> keys;
        TVector direction; // in the world, for the turned frame
    } cases[] = {
        {{'F'}, {0, 1, 0}}, {{'R'}, {0, -1, 0}},     {{'A'}, {-1, 0, 0}},      {{'D'}, {1, 0, 0}},
        {{'W'}, {0, 0, 1}}, {{'S'}, {0, 0, -1}},     {{'F', 'A'}, {-1, 1, 0}}, {{'F', 'R'}, {0, 0, 0}},
        {{'Q'}, {0, 0, 0}}, {{'W', 'D'}, {1, 0, 1}},
    };
    // 30 * 0.05 * 0.95 = 1.425 along each pushed axis. Two keys are not scaled back to one length,
    // so F with A moves faster, about 2.015, than F alone; F with R cancel out, and Q pushes
    // nowhere.
    const float t = 0.05f, step = 30.0f * t * (1.0f - t);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.keys.begin(), c.keys.end())));
        Hold(c.keys);
        camera.SetPose(TurnedFrame({0.0f, 0.0f, 0.0f}), CObserverCam::kFreeFlight, 1.0f, false);
        camera.UpdateView(nullptr, t, input.get(), 0, nullptr, 0);
        ExpectNear(camera.velocity, c.direction * step, 1e-4f);
        // Without an input manager the keys are not read at all.
        camera.SetPose(TurnedFrame({0.0f, 0.0f, 0.0f}), CObserverCam::kFreeFlight, 1.0f, false);
        camera.UpdateView(nullptr, t, nullptr, 0, nullptr, 0);
        EXPECT_TRUE(camera.velocity.IsZero());
    }
}

TEST_F(Camera, VelocityDampsByTheStepAndMovesThePosition) {
    for (float t : {0.033f, 0.066f, 0.5f}) {
        SCOPED_TRACE(t);
        camera.SetPose(TurnedFrame({0.0f, 0.0f, 0.0f}), CObserverCam::kFreeFlight, 0.95f, false);
        TVector v(10.0f, -4.0f, 2.0f), p;
        camera.velocity = v;
        for (int i = 0; i < 3; ++i) {
            // The input manager is there on the first pass and missing on the others: damping and
            // movement do not depend on it.
            camera.UpdateView(nullptr, t, i == 0 ? input.get() : nullptr, 0, nullptr, 0);
            // For t = 0.033 the factor is 0.967 * 0.95 = 0.91865, so the x velocity falls from 10
            // to 9.1865 and the position gains 9.1865 * 0.033 = 0.303.
            v *= (1.0f - t) * 0.95f;
            p += v * t;
            ExpectNear(camera.velocity, v);
            ExpectNear(camera.view.orientation.position, p);
        }
    }
}

TEST_F(Camera, MouseLookTurnsTheFrameAndLevelsIt) {
    struct Case {
        const char* name;
        bool needsButton, buttonDown;
        int dx, dy;
        bool turns;
    } cases[] = {
        {"free look, right", false, false, 50, 0, true},
        {"free look, down", false, false, 0, 50, true},
        {"button needed, not held", true, false, 50, 50, false},
        {"button needed and held", true, true, 50, 0, true},
    };
    const float t = 0.1f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.SetPose(COrientation(), CObserverCam::kFreeFlight, 1.0f, c.needsButton);
        platform::WindowEvent button;
        button.type = c.buttonDown ? platform::WindowEventType::ButtonDown : platform::WindowEventType::ButtonUp;
        button.button = platform::MouseButton::Left;
        // Sent in every case, as a release where the button is not wanted, so a press cannot carry
        // over into the next case.
        window->PushEvent(button);
        Poll();
        int x, y;
        window->GetCursorPos(x, y);
        window->SetCursorPos(x + c.dx, y + c.dy);
        Poll(); // read here, turned into the poll's movement at the next one
        Poll();
        float delta[2];
        input->GetMouseDelta(delta);
        // Makes sure the movement arrived: where the camera must not turn, the button is then the
        // reason and not a missing delta.
        ASSERT_EQ(delta[0] > 0.0f, c.dx > 0);
        ASSERT_EQ(delta[1] > 0.0f, c.dy > 0);
        camera.UpdateView(nullptr, t, input.get(), 0, nullptr, 0);
        const COrientation& o = camera.view.orientation;
        if (!c.turns) {
            ExpectNear(o.row[0], {1, 0, 0});
            continue;
        }
        // Right turns forward towards -y (the right); down tilts it below the horizon.
        const float yaw = delta[0] * t * 8.0f, pitch = delta[1] * t * 8.0f;
        // Movement times step times 8 gives radians: a delta of 0.5 over 0.1 s would be 0.5 * 0.1
        // * 8 = 0.4. Forward is (1, 0, 0) turned by the yaw and then tilted by the pitch.
        ExpectNear(o.row[0], {std::cos(yaw) * std::cos(pitch), -std::sin(yaw) * std::cos(pitch), -std::sin(pitch)});
        EXPECT_NEAR(o.row[1].z, 0.0f, kTol); // level again
        EXPECT_NEAR(o.row[1].Length(), 1.0f, kTol);
        EXPECT_GT(o.row[2].z, 0.0f);
    }
}

// Facing straight up or down gives no level left axis: the frame keeps the one it has, and the
// movement keys still push along it.
TEST_F(Camera, AFrameFacingStraightUpOrDownKeepsItsAxes) {
    struct Case {
        const char* name;
        std::int32_t mode;
        TVector forward, left, target;
    } cases[] = {
        {"free flight, up", CObserverCam::kFreeFlight, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}},
        {"free flight, down", CObserverCam::kFreeFlight, {0, 0, -1}, {0, 1, 0}, {0, 0, 0}},
        {"looking at a target overhead", CObserverCam::kLookAtTarget, {1, 0, 0}, {0, 1, 0}, {0, 0, 50}},
        {"looking at a target below", CObserverCam::kLookAtTarget, {1, 0, 0}, {0, 1, 0}, {0, 0, -50}},
    };
    const float t = 0.1f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COrientation frame;
        frame.row[0] = c.forward;
        frame.row[1] = c.left;
        // Up is forward cross left: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0), so the starting frame is a
        // proper one even when it faces the sky.
        c.forward.Cross(c.left, frame.row[2]);
        camera.SetPose(frame, c.mode, 1.0f, false);
        const COrientation target(c.target);
        Hold({'A'});
        camera.UpdateView(&target, t, input.get(), 0, nullptr, 0);
        const COrientation& o = camera.view.orientation;
        // A left axis worked out from a vertical forward would have no length, and scaling it to 1
        // would leave zeros or values that are no numbers; both fail here.
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(o.row[r].Length(), 1.0f, kTol) << "row " << r;
        ExpectNear(o.row[1], c.left);
        ExpectNear(camera.velocity, c.left * (30.0f * t * (1.0f - t)), 1e-4f);
    }
}

TEST_F(Camera, AStepThatIsNoLengthOfTimeLeavesTheCameraAlone) {
    for (float t : {std::nanf(""), INFINITY, -INFINITY, -0.1f}) {
        SCOPED_TRACE(t);
        camera.SetPose(TurnedFrame({1.0f, 2.0f, 3.0f}), CObserverCam::kFreeFlight, 0.95f, false);
        camera.velocity.Set(4.0f, 5.0f, 6.0f);
        Hold({'F'});
        // A fresh capture for each step length, so each has to write its own line.
        platform::DebugCapture capture;
        camera.UpdateView(nullptr, t, input.get(), 0, nullptr, 0);
        EXPECT_TRUE(capture.Contains("CObserverCam: step of"));
        ExpectNear(camera.velocity, {4.0f, 5.0f, 6.0f});
        EXPECT_TRUE(camera.view.orientation.IsNear(TurnedFrame({1.0f, 2.0f, 3.0f}), 0.0f, 0.0f));
        EXPECT_FLOAT_EQ(camera.view.fieldOfView, CGenericCam::kDefaultMaxFieldOfView);
    }
    // A step of no time still damps, as any step does.
    camera.velocity.Set(4.0f, 0.0f, 0.0f);
    Hold({});
    camera.UpdateView(nullptr, 0.0f, input.get(), 0, nullptr, 0);
    // (1 - 0) * 0.95 * 4 = 3.8, and no time means no distance.
    ExpectNear(camera.velocity, {3.8f, 0.0f, 0.0f});
    ExpectNear(camera.view.orientation.position, {1.0f, 2.0f, 3.0f});
}

TEST_F(Camera, TheCursorIsCentredAndHeldWhileTheCameraReadsTheMouse) {
    int cx, cy;
    input->GetClientCenter(cx, cy);
    camera.UpdateView(nullptr, 0.033f, input.get(), 0, nullptr, 0);
    int x, y;
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, cx);
    EXPECT_EQ(y, cy);
    // Captured for the next poll: the movement counts, the pointer stays.
    Poll();
    camera.UpdateView(nullptr, 0.033f, input.get(), 0, nullptr, 0);
    window->SetCursorPos(cx + 20, cy);
    Poll();
    window->GetCursorPos(x, y);
    // Put back at the centre, though the 20 pixels are kept as movement.
    EXPECT_EQ(x, cx);
    // The movement read by one poll is handed out at the next one; 20 pixels come out as 0.2.
    Poll();
    float delta[2];
    input->GetMouseDelta(delta);
    EXPECT_FLOAT_EQ(delta[0], 0.2f);

    // The front end keeps the pointer free.
    input->frontEnd = true;
    window->SetCursorPos(5, 6);
    camera.UpdateView(nullptr, 0.033f, input.get(), 0, nullptr, 0);
    window->GetCursorPos(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
}

// Adds a scene node with a mesh as the camera's target; the mesh supplies the radius that framing
// works with.
class CameraTarget : public Camera {
protected:
    void SetUp() override {
        Camera::SetUp();
        mesh.boundingRadius = 2.0f;
        node.mesh = &mesh;
        MoveNode({10.0f, 0.0f, 0.0f});
    }
    void TearDown() override {
        // The mesh is a member of the fixture, so the node is parted from it before both are
        // destroyed.
        node.mesh = nullptr;
        Camera::TearDown();
    }
    void MoveNode(const TVector& p) {
        node.localTransform.position = p;
        node.worldValid = false; // stale: the camera must refresh it
    }

    CMeshResource mesh;
    CMeshInstance node;
};

TEST_F(CameraTarget, ModesLookAtFollowAndFrameTheTarget) {
    // Mode 1 faces the target frame.
    camera.SetPose(COrientation(), CObserverCam::kLookAtTarget, 1.0f, false);
    COrientation target(TVector(0.0f, 10.0f, 0.0f));
    camera.UpdateView(&target, 0.033f, nullptr, 0, nullptr, 0);
    ExpectNear(camera.view.orientation.row[0], {0, 1, 0});
    // Without a target frame the camera keeps its heading.
    camera.UpdateView(nullptr, 0.033f, nullptr, 0, nullptr, 0);
    ExpectNear(camera.view.orientation.row[0], {0, 1, 0});

    // Outside mode 2 the offset follows the camera; in mode 2 the camera follows the node.
    camera.SetPose(COrientation(TVector(4.0f, 3.0f, 2.0f)), CObserverCam::kFreeFlight, 1.0f, false);
    camera.UpdateView(nullptr, 0.033f, nullptr, 0, &node, 0);
    // Camera less node: (4, 3, 2) - (10, 0, 0). An update outside mode 2 renews it, so entering
    // mode 2 keeps the offset the camera had last.
    ExpectNear(camera.followOffset, {-6.0f, 3.0f, 2.0f});
    InputEvent next = Action(CAMERA_ACTION_NEXT_MODE);
    camera.HandleInput(&next);
    // From 0 over mode 1 to mode 2, with no update in between that could change the offset.
    camera.HandleInput(&next);
    ASSERT_EQ(camera.mode, CObserverCam::kFollowTarget);
    MoveNode({20.0f, 5.0f, 0.0f});
    camera.UpdateView(&node.GetWorldTransform(), 0.033f, nullptr, 0, &node, 0);
    ExpectNear(camera.view.orientation.position, {14.0f, 8.0f, 2.0f});
    ExpectNear(camera.followOffset, {-6.0f, 3.0f, 2.0f});
}

TEST_F(CameraTarget, FramingSetsTheFieldOfViewWithinTheRange) {
    const float kMax = CGenericCam::kDefaultMaxFieldOfView, kMin = CGenericCam::kDefaultMinFieldOfView;
    // The angle is 2 * atan(radius / distance), held between kMin and kMax. For a node at (10, 4,
    // 0) the distance that counts is 11, not the exact 10.77: 3 / 11 gives 0.5325, while the exact
    // length would give about 0.543 and fail. No distance, or a radius that is no number, gives
    // the wide end, as do the other modes and mode 3 without a node.
    struct Case {
        const char* name;
        std::int32_t mode;
        bool withNode;
        TVector nodePosition;
        float radius, fieldOfView;
    } cases[] = {
        {"in range", 3, true, {10, 4, 0}, 3.0f, 2.0f * std::atan(3.0f / 11.0f)},
        {"just above the narrow end", 3, true, {10, 0, 0}, 2.0f, 2.0f * std::atan(0.2f)},
        {"too wide", 3, true, {10, 0, 0}, 20.0f, kMax},
        {"too narrow", 3, true, {100, 0, 0}, 1.0f, kMin},
        {"no radius", 3, true, {100, 0, 0}, 0.0f, kMin},
        {"node at the camera", 3, true, {0, 0, 0}, 2.0f, kMax},
        {"radius of no number", 3, true, {10, 0, 0}, std::nanf(""), kMax},
        {"mode 3 without a node", 3, false, {10, 0, 0}, 2.0f, kMax},
        {"mode 1 with a node", 1, true, {10, 0, 0}, 2.0f, kMax},
        {"mode 0", 0, true, {10, 0, 0}, 2.0f, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.SetPose(COrientation(), c.mode, 1.0f, false);
        // None of the cases expects 1.0, so each result must have been written by the update.
        camera.view.SetFieldOfView(1.0f);
        mesh.boundingRadius = c.radius;
        MoveNode(c.nodePosition);
        COrientation target(c.nodePosition);
        camera.UpdateView(&target, 0.033f, nullptr, 0, c.withNode ? &node : nullptr, 0);
        EXPECT_NEAR(camera.view.fieldOfView, c.fieldOfView, kTol);
        EXPECT_NEAR(camera.view.tanHalfFov, std::tan(c.fieldOfView / 2.0f), kTol);
    }
}

TEST_F(CameraTarget, TheZoomRateScalesTheFramingUntilReleased) {
    camera.SetPose(COrientation(), CObserverCam::kFrameTarget, 1.0f, false);
    mesh.boundingRadius = 4.0f;
    MoveNode({20.0f, 0.0f, 0.0f});
    COrientation target(TVector(20.0f, 0.0f, 0.0f));
    InputEvent out = Action(CAMERA_ACTION_ZOOM_OUT), release = Action(-CAMERA_ACTION_ZOOM_OUT);
    camera.HandleInput(&out);
    camera.UpdateView(&target, 0.033f, nullptr, 0, &node, 0);
    // The scale grows by the plain rate once per update, with no share of t in it: 1.02 * 1.02 =
    // 1.0404.
    camera.UpdateView(&target, 0.033f, nullptr, 0, &node, 0);
    EXPECT_FLOAT_EQ(camera.zoomScale, 1.02f * 1.02f);
    // 4 * 1.0404 / 20 = 0.20808 gives 0.4103, just above the narrow end of 0.3927, so the range
    // does not hide the zoom.
    EXPECT_NEAR(camera.view.fieldOfView, 2.0f * std::atan(4.0f * 1.0404f / 20.0f), kTol);
    camera.HandleInput(&release);
    camera.UpdateView(&target, 0.033f, nullptr, 0, &node, 0);
    EXPECT_FLOAT_EQ(camera.zoomScale, 1.02f * 1.02f);
    InputEvent in = Action(CAMERA_ACTION_ZOOM_IN);
    camera.HandleInput(&in);
    camera.UpdateView(&target, 0.033f, nullptr, 0, &node, 0);
    EXPECT_FLOAT_EQ(camera.zoomScale, 1.02f * 1.02f * 0.98039216f);
    // Outside mode 3 the scale is not touched.
    camera.mode = CObserverCam::kLookAtTarget;
    // The mode was set directly, since the mode key would also have put scale and rate back to 1;
    // the rate of 0.98 is still running here and is not applied.
    camera.UpdateView(&target, 0.033f, nullptr, 0, &node, 0);
    EXPECT_FLOAT_EQ(camera.zoomScale, 1.02f * 1.02f * 0.98039216f);
    EXPECT_FLOAT_EQ(camera.view.fieldOfView, CGenericCam::kDefaultMaxFieldOfView);
}

// The keys travel the whole way: window events, the keyboard state and the input manager's
// bound actions.
TEST_F(Camera, FliesUnderInjectedKeys) {
    auto key = [&](platform::WindowEventType type, std::uint8_t k) { PushKey(*window, type, k); };
    camera.SetPose(TurnedFrame({0.0f, 0.0f, 0.0f}), CObserverCam::kFreeFlight, 0.95f, false);
    // One press is enough for all ten steps: the key stays down in the global state until its
    // release is taken.
    key(platform::WindowEventType::KeyDown, 'F');
    key(platform::WindowEventType::KeyDown, vk::Shift);
    const float t = 0.033f;
    TVector v;
    for (int i = 0; i < 10; ++i) {
        Poll();
        // Actions first, then the update, and the list is emptied so that the next step does not
        // hear them again.
        for (const InputEvent& e : input->GetEvents())
            camera.HandleInput(&e);
        input->ClearEvents();
        camera.UpdateView(nullptr, t, input.get(), 0, nullptr, 0);
        // Shift makes the speed 100: the first step gives 3.3 * 0.967 * 0.95 = 3.03, the second
        // (3.03 + 3.3) * 0.91865 = 5.82.
        v.y = (v.y + 100.0f * t) * (1.0f - t) * 0.95f;
    }
    EXPECT_NEAR(camera.velocity.y, v.y, 1e-3f);
    const float flown = camera.view.orientation.position.y;
    EXPECT_GT(flown, 1.0f);
    EXPECT_NEAR(camera.view.orientation.position.x, 0.0f, kTol);

    // Z is bound to the mode key; letting go of F lets the velocity die down.
    key(platform::WindowEventType::KeyUp, 'F');
    key(platform::WindowEventType::KeyDown, 'Z');
    Poll();
    for (const InputEvent& e : input->GetEvents())
        camera.HandleInput(&e);
    input->ClearEvents();
    EXPECT_EQ(camera.mode, CObserverCam::kLookAtTarget);
    camera.mode = CObserverCam::kFreeFlight;
    // Each step keeps 0.91865 of the velocity, and 200 of them leave far less than the 0.001 asked
    // for. Shift is still down, but it pushes nowhere by itself.
    for (int i = 0; i < 200; ++i)
        camera.UpdateView(nullptr, t, input.get(), 0, nullptr, 0);
    EXPECT_LT(camera.velocity.Length(), 1e-3f);
    EXPECT_GT(camera.view.orientation.position.y, flown);
}

// The world's step hands every input event to the level's active camera, after the layers and
// the world's own keys; the battle then moves the camera with the same input manager.
TEST(CameraWorld, TheStepGivesItsInputToTheActiveCamera) {
    platform::GlobalKeyState().ReleaseAll();
    platform::TestClock clock{1000};
    platform::SetCurrentClock(&clock);
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    settings.SetFolder(dir.Path());
    settings.Load();
    auto window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
    auto* world = new CGameWorld(window.get(), &settings);
    CInputMan* input = world->GetInputManager();
    ASSERT_NE(input, nullptr);
    input->frontEnd = false;
    auto key = [&](platform::WindowEventType type, std::uint8_t k) { PushKey(*window, type, k); };
    // Tick reads the input manager and hands out its actions itself, so here nobody calls
    // PollFrame or HandleInput.
    auto tick = [&] {
        PumpWindow(*window, *input);
        world->Tick(0.033f);
    };

    // No level: the step runs without a camera.
    key(platform::WindowEventType::KeyDown, 'Z');
    tick();

    world->LoadLevel("", 0);
    CGameLevel* level = world->GetLevel();
    ASSERT_NE(level, nullptr);
    auto* first = new CObserverCam;
    auto* second = new CObserverCam;
    first->SetPose(TurnedFrame({0.0f, 0.0f, 0.0f}), CObserverCam::kFreeFlight, 0.95f, false);
    second->SetPose(COrientation(), CObserverCam::kFreeFlight, 0.95f, false);
    level->AddCamera(first);
    level->SetActiveCamera(level->AddCamera(second));
    ASSERT_EQ(world->GetLevelCamera(), second);

    // Z is still down from the step without a level, so it comes up first to make the next press a
    // new one.
    key(platform::WindowEventType::KeyUp, 'Z');
    key(platform::WindowEventType::KeyDown, 'Z');
    key(platform::WindowEventType::KeyDown, vk::Prior); // zoom out while held
    tick();
    EXPECT_EQ(second->mode, CObserverCam::kLookAtTarget);
    EXPECT_FLOAT_EQ(second->zoomRate, CObserverCam::kZoomOutRate);
    EXPECT_EQ(first->mode, CObserverCam::kFreeFlight); // only the active camera hears it
    key(platform::WindowEventType::KeyUp, vk::Prior);
    tick();
    EXPECT_FLOAT_EQ(second->zoomRate, 1.0f);

    // Flying: the held key is read as the step's keyboard state.
    level->SetActiveCamera(0);
    key(platform::WindowEventType::KeyDown, 'F');
    for (int i = 0; i < 5; ++i) {
        tick();
        // Tick brings the camera its actions but does not move it; that takes this call.
        world->GetLevelCamera()->UpdateView(nullptr, 0.033f, input, 0, nullptr, 0);
    }
    EXPECT_GT(first->view.orientation.position.y, 0.1f);
    EXPECT_NEAR(first->view.orientation.position.x, 0.0f, kTol);
    key(platform::WindowEventType::KeyUp, 'F');
    key(platform::WindowEventType::KeyUp, 'Z');
    tick();

    // The world goes while its window, its settings and the clock are still there; the clock
    // pointer is then dropped before the local clock ends.
    delete world;
    platform::SetCurrentClock(nullptr);
    platform::GlobalKeyState().ReleaseAll();
}

// A whole load of the demo level: its default camera, made active, flies under keys that come
// through a window into the world's input manager, and takes the mode key from the world's step.
class CameraDemoLevel : public LevelLoadTest {};

TEST_F(CameraDemoLevel, TheDefaultCameraFliesUnderInjectedKeys) {
    platform::GlobalKeyState().ReleaseAll();
    WriteDemoLevel();
    CGameLevel* level = LoadFile(demo_level::kDescriptionPath);
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(level->Cameras().empty());
    auto* camera = dynamic_cast<CObserverCam*>(level->Cameras()[0]);
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->damping, 0.95f);
    level->SetActiveCamera(0);
    ASSERT_EQ(world->GetLevelCamera(), camera);

    auto window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
    CInputMan* input = world->GetInputManager();
    input->frontEnd = false;
    auto key = [&](platform::WindowEventType type, std::uint8_t k) { PushKey(*window, type, k); };
    const float t = 0.033f;
    auto step = [&] {
        PumpWindow(*window, *input);
        world->Tick(t);
        world->GetLevelCamera()->UpdateView(nullptr, t, input, 0, nullptr, 0);
    };

    step(); // levels the frame; nothing held yet
    const TVector start = camera->GetPosition();
    // Taken after the first step, because that one may turn the loaded frame level; the flight is
    // measured along this heading.
    const TVector forward = camera->view.orientation.row[0];
    EXPECT_TRUE(camera->velocity.IsZero());
    key(platform::WindowEventType::KeyDown, vk::Shift);
    key(platform::WindowEventType::KeyDown, 'F');
    float v = 0.0f, flown = 0.0f;
    for (int i = 0; i < 10; ++i) {
        step();
        v = (v + 100.0f * t) * (1.0f - t) * 0.95f;
        // Same sums as the camera does: velocity damped first, then the distance from it. Ten
        // steps come to about 4.4 units.
        flown += v * t;
    }
    ExpectNear(camera->GetPosition(), start + forward * flown, 1e-3f);

    // Z is the mode key; with F let go the camera coasts to a stop.
    key(platform::WindowEventType::KeyUp, 'F');
    key(platform::WindowEventType::KeyUp, vk::Shift);
    key(platform::WindowEventType::KeyDown, 'Z');
    step();
    EXPECT_EQ(camera->mode, CObserverCam::kLookAtTarget);
    key(platform::WindowEventType::KeyUp, 'Z');
    camera->mode = CObserverCam::kFreeFlight;
    for (int i = 0; i < 200; ++i)
        step();
    EXPECT_LT(camera->velocity.Length(), 1e-3f);
    // The part of the way along the old heading; it must exceed flown, since the camera glides on
    // after the key is let go.
    const float coasted = (camera->GetPosition() - start).Dot(forward);
    EXPECT_GT(coasted, flown);
    platform::GlobalKeyState().ReleaseAll();
}

} // namespace
