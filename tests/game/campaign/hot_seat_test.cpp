// A whole hot-seat campaign on map 0 of the demo set, played by clicks that go in as window
// events: both sides place their groups and generals, select, move along links and rails, zoom,
// scroll and focus, earn income and recruits, fight (the stand-in battle) and come back, and the
// North's conquest of the last fort ends the campaign. The model is checked after every command.

#include "engine/ui/ui_text_field.h"
#include "game/frontend/final_movie.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace {

using platform::MouseButton;
using testsupport::Count;
using testsupport::ScreenPoint;

class HotSeat : public testsupport::CampaignScreenTest {
protected:
    int L(const char* name) {
        const int index = world->GetMap()->FindLocation(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    std::string TurnText() const {
        std::string text;
        if (screen->turnField)
            for (const std::string& line : screen->turnField->lines)
                text += line;
        return text;
    }
    bool StepUntil(const std::function<bool()>& done, int limit = 400) {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            Step();
        }
        return done();
    }
    // Steps until the map is idle again (a move's animation, a battle).
    void Settle(bool thenStep = true) {
        ASSERT_TRUE(StepUntil([&] { return world->GetMapScreen() != screen || screen->mode == MAP_MODE_IDLE; }));
        CheckModel();
        // The plates show the idle map from the next step on.
        if (thenStep)
            Step();
    }

    // What the model must hold after every command.
    void CheckModel() {
        if (world->GetMapScreen() != screen)
            return;
        const OverviewMap& map = *world->GetMap();
        std::set<int> standing;
        for (int i = 0; i < map.GetLocationCount(); ++i) {
            const Location& l = map.locations[i];
            for (int k = 0; k < UNIT_KIND_COUNT; ++k) {
                EXPECT_GE(l.units[k], 0) << l.uniqueName;
                EXPECT_GE(l.movable[k], 0) << l.uniqueName;
                EXPECT_LE(l.movable[k], l.units[k]) << l.uniqueName;
            }
            EXPECT_GE(l.owner, -1);
            EXPECT_LE(l.owner, 1);
            if (l.general >= 0) {
                const GeneralRecord* g = world->MapGenerals().Find(l.general);
                ASSERT_NE(g, nullptr) << l.uniqueName;
                EXPECT_EQ(g->location, i) << l.uniqueName;
                EXPECT_NE(l.owner, -1) << "a general stands on neutral " << l.uniqueName;
                standing.insert(l.general);
            }
        }
        EXPECT_EQ(standing.size(), world->MapGenerals().Count());
        for (int p = 0; p < 2; ++p)
            EXPECT_GE(Turn().cash[p], 0);
        EXPECT_TRUE(screen->mode == MAP_MODE_IDLE || screen->mode == MAP_MODE_GENERAL_SELECTED ||
                    screen->mode == MAP_MODE_UNITS_SELECTED || screen->mode == MAP_MODE_PLACEMENT ||
                    screen->IsAnimating() || screen->IsBattleInProgress())
            << screen->mode;
    }

    void ClickLocation(int index, MouseButton button = MouseButton::Left) {
        const ScreenPoint p = PointOf(index);
        ASSERT_TRUE(p.Valid()) << Loc(index).uniqueName;
        Click(p, button);
        CheckModel();
    }
    void ClickButton(int id) {
        const ScreenPoint p = ButtonPoint(id);
        ASSERT_TRUE(p.Valid()) << "button " << id;
        Click(p);
        CheckModel();
    }

    // A placement click by the current player; the other side places next.
    void Place(const char* name, bool general) {
        const int at = L(name);
        const int player = Turn().currentPlayer;
        const std::int32_t before = Loc(at).units[UNIT_INFANTRY];
        ClickLocation(at);
        EXPECT_EQ(Turn().currentPlayer, 1 - player) << name;
        EXPECT_EQ(Loc(at).owner, player) << name;
        if (general) {
            const GeneralRecord* g = Loc(at).GetGeneral();
            ASSERT_NE(g, nullptr) << name;
            EXPECT_EQ(g->side, Turn().GetController(player)->GetSide());
        } else {
            EXPECT_EQ(Loc(at).units[UNIT_INFANTRY], before + 10) << name;
        }
    }

    // Selects from, then orders the move to to and waits for it to arrive. The last move of the
    // campaign is checked before the step that ends the campaign.
    void Move(const char* from, const char* to, bool last = false) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        const int a = L(from), b = L(to);
        const bool general = Loc(a).general >= 0;
        ClickLocation(a);
        ASSERT_EQ(screen->mode, general ? MAP_MODE_GENERAL_SELECTED : MAP_MODE_UNITS_SELECTED);
        EXPECT_TRUE(Loc(b).highlighted);
        std::int32_t moving[UNIT_KIND_COUNT];
        for (int k = 0; k < UNIT_KIND_COUNT; ++k)
            moving[k] = Loc(a).units[k];
        const std::int32_t id = Loc(a).general;
        const std::int32_t arriving = Loc(b).units[UNIT_INFANTRY] + moving[UNIT_INFANTRY];
        ClickLocation(b);
        EXPECT_TRUE(screen->IsAnimating());
        Settle(!last);
        if (general) {
            EXPECT_EQ(Loc(b).general, id);
        }
        EXPECT_EQ(Loc(a).general, -1);
        EXPECT_EQ(Loc(b).units[UNIT_INFANTRY], arriving);
        EXPECT_FALSE(Loc(b).HasMovableUnits()) << "the forces have moved this turn";
        EXPECT_EQ(Loc(b).owner, Turn().currentPlayer);
        for (const Location& l : world->GetMap()->locations)
            EXPECT_FALSE(l.highlighted) << l.uniqueName;
    }

    // The current player ends the turn: its income goes to its cash.
    void EndTurn() {
        const int player = Turn().currentPlayer;
        const std::int32_t expected = Turn().cash[player] + world->GetIncome(player);
        capture.Clear();
        ClickButton(MAP_BUTTON_END_TURN);
        EXPECT_EQ(Turn().currentPlayer, 1 - player) << capture.Text();
        EXPECT_EQ(Turn().cash[player], expected);
        EXPECT_EQ(screen->selectedLocation, -1);
        Step(); // the plates show the new player from the next step on
        EXPECT_EQ(TurnText(), player == 0 ? "South's Turn\n" : "North's Turn\n");
    }
};

TEST_F(HotSeat, TwoPlayersPlayACampaignToTheConquestOfTheLastFort) {
    StartCampaign(true, GAME_STYLE_NORTH_VS_SOUTH, 2);
    Step();
    ASSERT_EQ(screen->mode, MAP_MODE_PLACEMENT);
    ASSERT_EQ(world->GetMapScreen(), screen);

    // ---- placement: two groups of ten, then a general, each side in turn ----
    {
        SCOPED_TRACE("placement");
        // Only the zoom buttons work while the sides place.
        ClickButton(MAP_BUTTON_END_TURN);
        EXPECT_EQ(Turn().currentPlayer, 0);
        EXPECT_EQ(TurnText(), "North's Turn\nPlace 10\nMusketeer");
        // The South's ground and the neutral border take nothing from the North.
        ClickLocation(L("jackson"));
        ClickLocation(L("frankfort"));
        EXPECT_EQ(Turn().currentPlayer, 0);
        EXPECT_FALSE(Loc(L("jackson")).HasUnits());

        Place("springfield", false);
        EXPECT_EQ(TurnText(), "South's Turn\nPlace 10\nMusketeer");
        Place("jackson", false);
        Place("indianapolis", false);
        Place("tallahassee", false);
        EXPECT_EQ(TurnText(), "North's Turn\nPlace a\nGeneral");
        Place("indianapolis", true); // the general joins the second group
        EXPECT_EQ(TurnText(), "South's Turn\nPlace a\nGeneral");
        EXPECT_EQ(Turn().cash[0], 1000) << "no income while placing";
        Place("columbia", true);
        Step();
        EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
        EXPECT_EQ(Turn().currentPlayer, 0);
        EXPECT_EQ(TurnText(), "North's Turn\n");
        EXPECT_EQ(world->MapGenerals().Count(), 2u);
        for (const char* fort : {"fort_dodge", "fort_knox", "fort_pillow", "fort_marion"})
            EXPECT_EQ(Loc(L(fort)).fortStock[UNIT_INFANTRY], 0) << "no recruits while placing";
    }

    // ---- round 1 ----
    {
        SCOPED_TRACE("round 1, North: view");
        // The wheel towards the map zooms in; the next-army button focuses the first own force.
        const float maxZoom = screen->maxZoom;
        for (int i = 0; i < 3; ++i) {
            platform::WindowEvent wheel;
            wheel.type = platform::WindowEventType::Wheel;
            wheel.wheel = 120;
            window->PushEvent(wheel);
            Step();
        }
        EXPECT_NEAR(screen->zoom, maxZoom * 0.729f, 1e-4f);
        ClickButton(MAP_BUTTON_NEXT);
        EXPECT_EQ(screen->selectedLocation, L("springfield"));
        EXPECT_EQ(screen->mode, MAP_MODE_UNITS_SELECTED);
        EXPECT_FLOAT_EQ(screen->cameraX, static_cast<float>(Loc(L("springfield")).GetMapX()));
        // The pointer at the right edge scrolls the view, and it glides on once the pointer leaves.
        const float x0 = screen->cameraX;
        MovePointer(639, 200);
        Step(3);
        EXPECT_GT(screen->cameraX, x0);
        MovePointer(320, 200);
        Step();
        const float v = screen->scrollVelocityX;
        EXPECT_GT(v, 0.0f);
        Step();
        EXPECT_FLOAT_EQ(screen->scrollVelocityX, v * 0.7f);
        // Right-click drops the selection; the zoom-out button brings the whole map back.
        ClickLocation(L("springfield"), MouseButton::Right);
        EXPECT_EQ(screen->selectedLocation, -1);
        EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
        for (int i = 0; i < 4; ++i)
            ClickButton(MAP_BUTTON_ZOOM_OUT);
        EXPECT_FLOAT_EQ(screen->zoom, maxZoom);
        Step();
        EXPECT_FLOAT_EQ(screen->cameraX, 512.0f);
        EXPECT_FLOAT_EQ(screen->cameraY, 512.0f);
    }
    {
        SCOPED_TRACE("round 1, North: moves");
        // A rail runs only inside one's own ground: from an own station to a neutral one there is
        // none, and the click selects the other station instead.
        ClickLocation(L("springfield"));
        ASSERT_EQ(screen->mode, MAP_MODE_UNITS_SELECTED);
        ClickLocation(L("frankfort"));
        EXPECT_EQ(screen->selectedLocation, L("frankfort"));
        EXPECT_EQ(screen->mode, MAP_MODE_IDLE);
        EXPECT_EQ(Loc(L("springfield")).units[UNIT_INFANTRY], 10);
        ClickLocation(L("springfield"), MouseButton::Right);

        Move("springfield", "fort_pillow"); // units along a link take a neutral fort
        Move("indianapolis", "columbus");   // the general and his ten by rail
        // Both have moved: nothing more to select this turn.
        capture.Clear();
        ClickButton(MAP_BUTTON_NEXT);
        EXPECT_EQ(Count(capture.Text(), "MESSAGE_SELECT_LOCATION\n"), 0u);
        EndTurn();
    }
    {
        SCOPED_TRACE("round 1, South");
        Move("jackson", "huntsville"); // by rail inside the South
        EndTurn();
    }

    // ---- rounds 2 to 6: the North's general marches, the South waits ----
    struct Order {
        const char* from;
        const char* to;
    };
    const Order marches[] = {{"columbus", "fort_knox"}, {"fort_knox", "knoxville"}, {"knoxville", "columbia"}};
    int round = 2;
    for (const Order& o : marches) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::size_t southGenerals = world->MapGenerals().Count();
        const bool southGeneralThere = Loc(L(o.to)).general >= 0;
        Move(o.from, o.to);
        if (southGeneralThere) {
            // A lone general is no battle: he is taken off the map as the North arrives.
            EXPECT_EQ(world->MapGenerals().Count(), southGenerals - 1);
            EXPECT_FALSE(screen->IsBattleInProgress());
        }
        EndTurn();
        EndTurn();
        ++round;
    }
    // Recruits have grown at the forts at the turn ends.
    EXPECT_GT(Loc(L("fort_dodge")).fortStock[UNIT_INFANTRY], 0);
    EXPECT_GT(Loc(L("fort_knox")).fortStock[UNIT_INFANTRY], 0);

    {
        SCOPED_TRACE("round 5: an attack on a defended location");
        const int from = L("columbia"), to = L("tallahassee");
        const float zoom = screen->zoom;
        ClickLocation(from);
        ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_SELECTED);
        capture.Clear();
        ClickLocation(to);
        ASSERT_TRUE(StepUntil([&] { return screen->IsBattleInProgress(); }));
        EXPECT_TRUE(capture.Contains("Setting General Animation to GENERAL_ANIM_ENGAGE\n"));
        Settle();
        EXPECT_TRUE(capture.Contains("MESSAGE_BATTLE_RESULTS\n"));
        EXPECT_TRUE(capture.Contains("is not fought"));
        // Nobody fought: the defender keeps its ground, the attacker stays where it was.
        EXPECT_EQ(Loc(to).owner, 1);
        EXPECT_EQ(Loc(to).units[UNIT_INFANTRY], 10);
        EXPECT_GE(Loc(from).general, 0);
        EXPECT_EQ(Loc(from).units[UNIT_INFANTRY], 10);
        EXPECT_FALSE(Loc(from).HasUnmovedGeneral());
        EXPECT_FLOAT_EQ(screen->zoom, zoom);
        Step(2);
        EXPECT_EQ(world->GetRunningBattle(), nullptr);
        EndTurn();
        EndTurn();
    }
    {
        SCOPED_TRACE("round 6");
        Move("columbia", "low_country");
        EndTurn();
        EndTurn();
    }
    {
        SCOPED_TRACE("round 7: the last fort");
        capture.Clear();
        Move("low_country", "fort_marion", true);
        // The game over is sent by the victory check and the campaign ends at the next update.
        EXPECT_TRUE(capture.Contains("MESSAGE_REALLY_MOVE_GENERAL\n"));
        ASSERT_TRUE(StepUntil([&] { return world->GetMapScreen() == nullptr; }, 10));
        EXPECT_TRUE(capture.Contains("the game is over (winner 1)"));
        EXPECT_EQ(world->GetMap()->GetLocationCount(), 0);
        EXPECT_EQ(world->MapGenerals().Count(), 0u);
        Step(2);
        // The end screen is what is left to run.
        ASSERT_TRUE(world->HasLayers());
        EXPECT_TRUE(std::any_of(world->Layers().begin(), world->Layers().end(),
                                [](CGameActionLayer* layer) { return dynamic_cast<CFinalMovie*>(layer); }));
    }
}

} // namespace
