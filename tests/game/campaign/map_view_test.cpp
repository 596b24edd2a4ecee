// The map screen's input and view on map 0 of the demo set: edge scrolling and its glide, the
// camera clamp, the zoom limits, the HUD's pointer limits, picking, the movement rule and its
// highlights, and which events reach the turn controller.

#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "game/campaign/campaign_command.h"
#include "platform/debug/debug.h"
#include "tests/game/campaign/map_screen_world.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// A human player's controller that keeps the codes of the events it is handed.
class RecordingController : public CTurnController {
public:
    explicit RecordingController(std::int32_t side) : CTurnController(CONTROLLER_HUMAN, side) {}
    void HandleInput(CMapScreen*, const InputEvent* event) override { codes.push_back(event->code); }
    std::vector<std::int32_t> codes;
};

class MapView : public testsupport::MapScreenWorldTest {
protected:
    void Open(int width = 640, int height = 480) {
        OpenWorld(width, height);
        StartCampaign();
        PushScreen();
    }
    InputEvent Event(std::int32_t code, float x = 0.0f, float y = 0.0f) {
        InputEvent e{};
        e.code = code;
        e.x = x;
        e.y = y;
        return e;
    }
};

TEST_F(MapView, ThePointerAtTheVeryEdgeScrollsByOneZoomPerStepAndTheViewGlidesOut) {
    Open();
    screen->zoom = 0.5f;
    // Normalised x = (2 px - 640) / 640: -1.0 at px 0, -0.95 at px 16 (times 1.05 = -0.9975).
    Pointer(16, 192);
    Step();
    EXPECT_EQ(screen->scrollVelocityX, 0.0f);
    EXPECT_EQ(screen->cameraX, 512.0f);
    Pointer(0, 192);
    Step();
    EXPECT_FLOAT_EQ(screen->scrollVelocityX, -0.5f);
    Step();
    EXPECT_FLOAT_EQ(screen->scrollVelocityX, -1.0f);
    EXPECT_FLOAT_EQ(screen->cameraX, 512.0f - 1.5f);
    EXPECT_EQ(screen->scrollVelocityY, 0.0f);
    // Away from the edge the velocity decays by 0.7 a step and the camera keeps moving.
    Pointer(320, 192);
    Step();
    EXPECT_FLOAT_EQ(screen->scrollVelocityX, -0.7f);
    EXPECT_FLOAT_EQ(screen->cameraX, 512.0f - 2.2f);
    Step();
    EXPECT_FLOAT_EQ(screen->scrollVelocityX, -0.49f);
    // Vertically from 0.75 / 1.05 of the half height: the bottom edge scrolls down.
    Pointer(320, 479);
    Step();
    EXPECT_GT(screen->scrollVelocityY, 0.0f);
}

TEST_F(MapView, TheClampKeepsTheViewOverTheMapAndHoldsItAtTheMaximumZoom) {
    Open();
    // At the maximum zoom the whole map height shows: the camera stays at the centre.
    Pointer(0, 0);
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_EQ(screen->cameraX, 512.0f);
    EXPECT_EQ(screen->cameraY, 512.0f);
    // At half of it, half the map height shows: the camera stops a quarter in from the edge.
    screen->zoom = screen->maxZoom / 2.0f;
    for (int i = 0; i < 200; ++i)
        Step();
    EXPECT_FLOAT_EQ(screen->cameraX, 256.0f);
    EXPECT_FLOAT_EQ(screen->cameraY, 256.0f);
    screen->cameraX = screen->cameraY = 2000.0f;
    screen->ClampCamera();
    EXPECT_FLOAT_EQ(screen->cameraX, 1024.0f - 256.0f);
    // A focus is clamped the same way.
    screen->HandleCampaignMessage(MakeFocusCamera(-50.0f, 600.0f).Message());
    EXPECT_FLOAT_EQ(screen->cameraX, 256.0f);
    EXPECT_FLOAT_EQ(screen->cameraY, 600.0f);
    EXPECT_EQ(screen->scrollVelocityX, 0.0f);
}

TEST_F(MapView, TheWheelZoomsBetweenTheLimits) {
    Open();
    struct Case {
        float from;
        std::int32_t wheel;
        float to;
    };
    // 1: a turn forwards, the map grows (MESSAGE_ZOOM_OUT); anything else: MESSAGE_ZOOM_IN.
    const float max = screen->maxZoom;
    for (const Case c : {Case{0.4f, 2, 0.44444448f}, Case{0.42f, 1, 0.4f}, Case{1.0f, 1, 0.9f},
                         Case{max * 0.95f, 7, max}, Case{0.4f, 1, 0.4f}}) {
        SCOPED_TRACE(c.from);
        screen->zoom = c.from;
        world->wheelWord = c.wheel;
        screen->ScrollView();
        EXPECT_FLOAT_EQ(screen->zoom, c.to);
        EXPECT_EQ(world->wheelWord, 0);
    }
}

TEST_F(MapView, TheHudsPointerLimitsFollowTheClientHeight) {
    struct Case {
        int width, height, x, y;
        bool over;
    };
    for (const Case c :
         {Case{1024, 768, 100, 300, true}, Case{1024, 768, 152, 300, false}, Case{1024, 768, 500, 685, true},
          Case{1024, 768, 500, 684, false}, Case{640, 480, 94, 200, true}, Case{640, 480, 95, 200, false},
          Case{640, 480, 300, 428, true}, Case{640, 480, 300, 427, false}}) {
        SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        OpenWorld(c.width, c.height);
        StartCampaign();
        PushScreen();
        Pointer(c.x, c.y);
        EXPECT_EQ(screen->IsPointerOverHud(), c.over);
    }
}

TEST_F(MapView, PickingFindsTheLocationUnderThePointAndTheFirstOfOverlappingRegions) {
    Open();
    const int count = Map().GetLocationCount();
    ASSERT_GT(count, 2);
    int hits = 0;
    for (int i = 0; i < count; ++i) {
        const Location& l = At(i);
        if (!l.region.HitTest(float(l.mapX), float(l.mapY)) || screen->LocationAtMapPoint(l.mapX, l.mapY) != i)
            continue;
        float px = 0, py = 0;
        screen->MapPointToScreen(float(l.mapX) + 0.5f, float(l.mapY) + 0.5f, &px, &py);
        const InputEvent click = Event(-INPUT_LEFT_BUTTON, px, py);
        EXPECT_EQ(screen->PickLocation(&click), i) << l.uniqueName;
        EXPECT_EQ(screen->hoveredLocation, i);
        Pointer(static_cast<int>(px), static_cast<int>(py));
        EXPECT_EQ(screen->PickLocation(nullptr), i);
        ++hits;
    }
    EXPECT_GT(hits, count / 2);
    // Outside every region (the map's corner at the largest zoom-in): none.
    screen->zoom = 0.4f;
    screen->cameraX = screen->cameraY = 0.0f;
    const InputEvent corner = Event(-INPUT_LEFT_BUTTON, 96.0f, 20.0f);
    EXPECT_EQ(screen->PickLocation(&corner), -1);
    EXPECT_EQ(screen->hoveredLocation, -1);

    // Location 1 takes the region of location 2: a point of it picks 1, the earlier one.
    ASSERT_TRUE(At(2).region.HitTest(float(At(2).mapX), float(At(2).mapY)));
    At(1).region = At(2).region;
    EXPECT_EQ(screen->LocationAtMapPoint(At(2).mapX, At(2).mapY), 1);
}

TEST_F(MapView, TheMovementRuleAndItsHighlights) {
    Open();
    // a and b linked; c not linked to a.
    int a = -1, b = -1, c = -1;
    for (int i = 0; i < Map().GetLocationCount() && a < 0; ++i)
        for (int n : At(i).adjacent)
            if (!At(i).IsStation() && !At(n).IsStation() && At(i).IsAdjacentTo(n)) {
                a = i;
                b = n;
                break;
            }
    for (int i = 0; i < Map().GetLocationCount(); ++i)
        if (i != a && !At(a).IsAdjacentTo(i))
            c = i;
    ASSERT_GE(a, 0);
    ASSERT_GE(c, 0);
    struct Case {
        const char* what;
        int toOwner;
        bool fromGeneral, fromUnits, toGeneral, toUnits;
        bool allowed;
    };
    const Case cases[] = {
        {"own, empty", 0, false, true, false, false, true},
        {"neutral", -1, true, true, false, true, true},
        {"own, both with a general", 0, true, true, true, false, false},
        {"enemy, empty", 1, false, true, false, false, true},
        {"enemy with units, a general leads units", 1, true, true, false, true, true},
        {"enemy with units, units alone", 1, false, true, false, true, false},
        {"enemy with a general, a general alone", 1, true, false, true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Location& from = At(a);
        Location& to = At(b);
        from.owner = 0;
        to.owner = k.toOwner;
        from.general = k.fromGeneral ? 1000 : -1;
        to.general = k.toGeneral ? 1001 : -1;
        from.units[UNIT_INFANTRY] = k.fromUnits ? 5 : 0;
        to.units[UNIT_INFANTRY] = k.toUnits ? 5 : 0;
        EXPECT_EQ(screen->CanMoveBetween(&from, &to), k.allowed);
        screen->ClearHighlights();
        screen->selectedLocation = a;
        screen->HighlightReachableLocations();
        EXPECT_EQ(to.highlighted != 0, k.allowed);
        for (int i = 0; i < Map().GetLocationCount(); ++i)
            EXPECT_TRUE(At(a).IsAdjacentTo(i) || !At(i).highlighted) << i;
        from.general = to.general = -1;
    }
    EXPECT_FALSE(screen->CanMoveBetween(&At(a), &At(c)));
    EXPECT_FALSE(screen->CanMoveBetween(&At(a), nullptr));
    screen->ClearHighlights();
    for (const Location& l : Map().locations)
        EXPECT_FALSE(l.highlighted);
    // Without a selection nothing lights up.
    screen->selectedLocation = -1;
    screen->HighlightReachableLocations();
    for (const Location& l : Map().locations)
        EXPECT_FALSE(l.highlighted);
}

TEST_F(MapView, EscapeOpensItsMenuInEveryModeButOnlyAnIdleMapHandsEventsOn) {
    OpenWorld();
    auto* human = new RecordingController(SIDE_UNION);
    StartCampaign(human);
    PushScreen();
    const InputEvent escape = Event(INPUT_ACTION_ESCAPE), key = Event(0, 'A', 'a');
    struct Case {
        int mode;
        bool swallowed;
        bool menu, handedOn;
    };
    for (const Case c :
         {Case{MAP_MODE_IDLE, false, true, true}, Case{MAP_MODE_MOVING, false, true, false},
          Case{MAP_MODE_GENERAL_ORDERED, false, true, false}, Case{MAP_MODE_BATTLE_STARTING, false, true, false},
          Case{MAP_MODE_BATTLE_RUNNING, false, true, true}, Case{MAP_MODE_BATTLE_5, false, false, false},
          Case{MAP_MODE_BATTLE_7, false, false, false}, Case{MAP_MODE_IDLE, true, false, false},
          Case{MAP_MODE_BATTLE_RUNNING, true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.swallowed ? " swallowed" : ""));
        screen->SetMode(c.mode);
        world->inputSwallowed = c.swallowed ? 1 : 0;
        human->codes.clear();
        platform::DebugCapture capture;
        screen->HandleInput(&escape);
        screen->HandleInput(&key);
        EXPECT_EQ(capture.Text().find("escape menu") != std::string::npos, c.menu);
        const std::vector<std::int32_t> handed = {INPUT_ACTION_ESCAPE, 0};
        EXPECT_EQ(human->codes, c.handedOn ? handed : std::vector<std::int32_t>());
    }
    world->inputSwallowed = 0;
}

} // namespace
