// The computer against the computer for hundreds of turns: on map 0 of the demo set and on a
// generated 128-location map, in both styles and at every difficulty, from fixed seeds. The
// model is checked after every command; the turns must keep coming, no animating mode may stick,
// and a seed played again gives the same save image.

#include "engine/core/rand15.h"
#include "game/campaign/ai_turn_controller.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/saved_games.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A 16 x 8 grid of roads, every fifth location a station on one railway, every eighth a fort and
// every eighth from the fourth a city. North vs. South: the five western columns the Union's
// (player 0), the five eastern ones the Confederacy's, the middle neutral; Free For All: all
// neutral. Location 0's battle level of map 0 for every battle.
void BuildGridMap(CAppWorld& world, std::int32_t style) {
    OverviewMap& map = *world.GetMap();
    std::string scenario = map.GetLocationCount() > 0 ? map.locations[0].scenarioFile : "";
    map.Clear();
    constexpr int kColumns = 16, kRows = 8;
    int lastStation = -1;
    for (int i = 0; i < kColumns * kRows; ++i) {
        Location l;
        std::snprintf(l.uniqueName, sizeof l.uniqueName, "Grid%d", i);
        std::snprintf(l.displayName, sizeof l.displayName, "Grid %d", i);
        std::snprintf(l.scenarioFile, sizeof l.scenarioFile, "%s", scenario.c_str());
        const int column = i % kColumns, row = i / kColumns;
        l.mapX = 40 + column * 60;
        l.mapY = 40 + row * 120;
        l.type = i % 8 == 0 ? LOCATION_FORT : i % 8 == 3 ? LOCATION_CITY : LOCATION_OPEN;
        l.state = i % kStateCount;
        if (style == 0)
            l.owner = column < 5 ? 0 : column >= kColumns - 5 ? 1 : -1;
        if (i % 5 == 2)
            l.flags |= kLocationStation;
        if (column > 0)
            l.adjacent.push_back(i - 1);
        if (column + 1 < kColumns)
            l.adjacent.push_back(i + 1);
        if (row > 0)
            l.adjacent.push_back(i - kColumns);
        if (row + 1 < kRows)
            l.adjacent.push_back(i + kColumns);
        ASSERT_TRUE(map.AddLocation(l));
        if (l.IsStation()) {
            if (lastStation >= 0) {
                map.locations[static_cast<std::size_t>(lastStation)].adjacent.push_back(i);
                map.locations[static_cast<std::size_t>(i)].adjacent.push_back(lastStation);
            }
            lastStation = i;
        }
    }
    map.RebuildStateLists();
}

struct SoakCase {
    bool grid;
    std::int32_t style;
    std::int32_t difficulty;
    std::uint32_t seed;
    int turns;
};

class ComputerSoak : public testsupport::CampaignScreenTest {
protected:
    static constexpr float kSoakStep = 1.0f;

    void Start(const SoakCase& c) {
        SRand15(c.seed);
        NewCampaignSettings s;
        s.gameType = GAME_TYPE_COMPUTER_ONLY;
        s.firstSide = SIDE_UNION;
        s.startingUnits = 3;
        s.startingCash = 3000;
        s.gameStyle = c.style;
        s.mapIndex = 0;
        ASSERT_TRUE(StartNewCampaign(*world, s));
        if (c.grid)
            BuildGridMap(*world, c.style);
        world->aiDifficulty = c.difficulty;
        screen = new CMapScreen(true, false);
        world->SetMapScreen(screen);
        world->PushLayer(screen);
    }

    bool Running() const { return world->GetMapScreen() == screen && !screen->IsMarkedForDeletion(); }

    // What must hold between commands.
    void CheckModel() {
        if (!Running())
            return;
        ++checks;
        const OverviewMap& map = *world->GetMap();
        const TurnState& turn = *world->GetTurnState();
        std::set<std::int32_t> standing;
        for (int i = 0; i < map.GetLocationCount(); ++i) {
            const Location& l = map.locations[static_cast<std::size_t>(i)];
            for (int k = 0; k < UNIT_KIND_COUNT; ++k) {
                ASSERT_GE(l.units[k], 0) << l.uniqueName;
                ASSERT_GE(l.movable[k], 0) << l.uniqueName;
                ASSERT_LE(l.movable[k], l.units[k]) << l.uniqueName;
                ASSERT_GE(l.fortStock[k], 0) << l.uniqueName;
            }
            ASSERT_GE(l.generalsInStock, 0) << l.uniqueName;
            ASSERT_TRUE(l.owner >= -1 && l.owner <= 1) << l.uniqueName << " " << l.owner;
            if (l.general != -1) {
                const GeneralRecord* g = world->MapGenerals().Find(l.general);
                ASSERT_NE(g, nullptr) << l.uniqueName;
                ASSERT_EQ(g->location, i) << l.uniqueName;
                ASSERT_TRUE(standing.insert(l.general).second);
            }
        }
        ASSERT_EQ(standing.size(), world->MapGenerals().Count());
        std::set<std::int32_t> poolInPlay;
        world->MapGenerals().ForEach([&](const GeneralRecord& g) {
            const Location* l = map.GetLocation(g.location);
            EXPECT_TRUE(l && l->general == g.id) << "general " << g.id << " at " << g.location;
            poolInPlay.insert(g.poolIndex);
        });
        const std::vector<GeneralRecord>& pool = world->GeneralPool();
        for (std::size_t i = 0; i < pool.size(); ++i)
            ASSERT_EQ(pool[i].inUse != 0, poolInPlay.count(static_cast<std::int32_t>(i)) == 1) << "pool " << i;
        ASSERT_GE(turn.cash[0], 0);
        ASSERT_GE(turn.cash[1], 0);
    }

    // Plays until the turn counter passes turns (or the campaign ends); false with a failure when
    // the turns stop coming or an animation sticks.
    void Play(int turns) {
        // Every command prints its name before it runs: the model is checked there (the previous
        // command is complete) unless the command is nested in another.
        platform::DebugSink previous = platform::SetDebugSink([this](std::string_view text) {
            if (text.rfind("MESSAGE_", 0) == 0 && text.find(' ') == std::string_view::npos) {
                ++commands;
                ++byCode[std::string(text.substr(0, text.size() - 1))];
                if (Running() && screen->executor.depth == 0)
                    CheckModel();
            }
        });
        const int target = world->GetTurnState()->turnCounter + turns;
        int stepsThisTurn = 0, animatingSteps = 0;
        int lastTurn = world->GetTurnState()->turnCounter;
        while (Running() && world->GetTurnState()->turnCounter < target && !HasFatalFailure()) {
            Pump();
            clock.Advance(1000);
            world->Tick(kSoakStep);
            ++steps;
            const int now = Running() ? world->GetTurnState()->turnCounter : lastTurn;
            if (now != lastTurn) {
                lastTurn = now;
                stepsThisTurn = 0;
            }
            if (++stepsThisTurn > kStepsPerTurnBound) {
                ADD_FAILURE() << "turn " << now << " has taken " << stepsThisTurn << " steps";
                break;
            }
            animatingSteps = Running() && screen->IsAnimating() ? animatingSteps + 1 : 0;
            if (animatingSteps > kAnimatingStepsBound) {
                ADD_FAILURE() << "mode " << screen->mode << " for " << animatingSteps << " steps";
                break;
            }
        }
        platform::SetDebugSink(std::move(previous));
        turnsPlayed += world->GetTurnState()->turnCounter - (target - turns);
    }

    static constexpr int kStepsPerTurnBound = 4000;
    static constexpr int kAnimatingStepsBound = 200;
    long commands = 0;
    std::map<std::string, long> byCode;
    long checks = 0;
    long steps = 0;
    long turnsPlayed = 0;
};

TEST_F(ComputerSoak, BothStylesAndEveryDifficultyOnMapZeroAndAGeneratedMap) {
    // Every map, style and difficulty for a while; one of each map for hundreds of turns.
    const SoakCase cases[] = {
        {false, 0, 0, 11, 40}, {false, 0, 1, 12, 200}, {false, 0, 2, 13, 40}, {false, 1, 0, 14, 40},
        {false, 1, 1, 15, 40}, {false, 1, 2, 16, 40},  {true, 0, 0, 21, 40},  {true, 0, 1, 22, 40},
        {true, 0, 2, 23, 40},  {true, 1, 0, 24, 40},   {true, 1, 1, 25, 200}, {true, 1, 2, 26, 40},
    };
    for (const SoakCase& c : cases) {
        SCOPED_TRACE(std::string(c.grid ? "grid" : "map 0") + " style " + std::to_string(c.style) + " difficulty " +
                     std::to_string(c.difficulty) + " seed " + std::to_string(c.seed));
        world.reset();
        GeneralRecord::NextId() = 0;
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        raster = testsupport::AttachMemoryScreen(*world);
        Start(c);
        const long before = commands;
        Play(c.turns);
        if (HasFatalFailure())
            return;
        // Placement ended, forces bought and moved.
        ASSERT_TRUE(Running());
        EXPECT_NE(screen->mode, MAP_MODE_PLACEMENT);
        EXPECT_GT(commands - before, 5 * c.turns);
        int generals = 0, armies = 0;
        for (const Location& l : world->GetMap()->locations) {
            generals += l.general != -1;
            armies += l.HasUnits();
        }
        EXPECT_GE(generals, 2);
        EXPECT_GT(armies, 2);
    }
    std::printf("[ soak ] %ld turns, %ld logic steps, %ld commands, %ld checks\n", turnsPlayed, steps, commands,
                checks);
    // The computer placed, bought generals and units, moved, attacked and ended its turns.
    for (const char* code : {"MESSAGE_END_TURN", "MESSAGE_BUY_GENERAL", "MESSAGE_BUY_UNITS", "MESSAGE_MOVE_GENERAL",
                             "MESSAGE_MOVE_UNITS", "MESSAGE_BATTLE_RESULTS"}) {
        EXPECT_GT(byCode[code], 0) << code;
        std::printf("[ soak ] %s %ld\n", code, byCode[code]);
    }
}

TEST_F(ComputerSoak, ASeedPlayedAgainGivesTheSameSaveImage) {
    const SoakCase c{true, 1, 1, 77, 40};
    std::string first;
    for (int run = 0; run < 2; ++run) {
        world.reset();
        GeneralRecord::NextId() = 0;
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        raster = testsupport::AttachMemoryScreen(*world);
        Start(c);
        Play(c.turns);
        ASSERT_TRUE(Running());
        const std::vector<std::uint8_t> image = BuildSavedGame(*world);
        const std::string now(image.begin(), image.end());
        ASSERT_FALSE(now.empty());
        if (run == 0) {
            first = now;
            continue;
        }
        const auto differ = std::mismatch(first.begin(), first.end(), now.begin(), now.end());
        EXPECT_TRUE(differ.first == first.end() && differ.second == now.end())
            << "the runs part at byte " << (differ.first - first.begin());
    }
}

} // namespace
