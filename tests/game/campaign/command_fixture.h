#pragma once
// A running campaign for the command executor's suites: a world with a pool of generals, a map
// built location by location, two controllers and a map screen that the world routes campaign
// commands to (not on the layer stack, so nothing draws it).

#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "tests/game/campaign/campaign_world_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

class CommandWorldTest : public CampaignWorldTest {
protected:
    void SetUp() override {
        CampaignWorldTest::SetUp();
        previousServices = GetEngineServices();
    }
    void TearDown() override {
        Reset();
        CampaignWorldTest::TearDown();
        SetEngineServices(previousServices);
    }
    // Drops the screen and the world, for the next case of a table.
    void Reset() {
        if (world && world->GetMapScreen() == screen)
            world->SetMapScreen(nullptr);
        delete screen;
        screen = nullptr;
        world.reset();
        SetEngineServices(previousServices);
    }

    // perSide ordinary generals per side (Union first, ids from 0), then the two extras; player 0 Union and
    // player 1 Confederacy, player 0 to move.
    CAppWorld& MakeCampaign(const std::string& globals = "", int perSide = 2) {
        WriteCampaignRules(perSide, globals);
        // General ids from 0, as after a reset of the campaign.
        GeneralRecord::NextId() = 0;
        CAppWorld& w = MakeWorld();
        SetControllers(new CHumanTurnController(SIDE_UNION),
                       new CTurnController(CONTROLLER_COMPUTER, SIDE_CONFEDERACY));
        w.GetTurnState()->SetCurrentPlayer(0);
        return w;
    }
    void SetControllers(CTurnController* first, CTurnController* second) {
        world->GetTurnState()->SetController(0, first);
        world->GetTurnState()->SetController(1, second);
    }

    struct Spot {
        int type = LOCATION_OPEN;
        int owner = -1;
        std::vector<int> units = {};
        int x = 100, y = 100;
    };
    int AddLocation(const Spot& spot) {
        Location l;
        std::snprintf(l.uniqueName, sizeof l.uniqueName, "L%d", world->GetMap()->GetLocationCount());
        l.type = spot.type;
        l.owner = spot.owner;
        l.mapX = spot.x;
        l.mapY = spot.y;
        for (std::size_t k = 0; k < spot.units.size() && k < 5; ++k)
            l.units[k] = l.movable[k] = spot.units[k];
        EXPECT_TRUE(world->GetMap()->AddLocation(l));
        return world->GetMap()->GetLocationCount() - 1;
    }
    Location& At(int index) { return *world->GetMap()->GetLocation(index); }
    // A road both ways.
    void Link(int a, int b) {
        At(a).adjacent.push_back(b);
        At(b).adjacent.push_back(a);
    }
    // Puts a general of the side on the location; its id.
    int AddGeneral(int side, int location) {
        const int pool = world->AddGeneral(side, location, -1);
        EXPECT_GE(pool, 0);
        return pool < 0 ? -1 : At(location).general;
    }

    // The screen the world routes to, as Activate would leave it for this map.
    CMapScreen& OpenScreen(int mode = MAP_MODE_IDLE, bool placement = false) {
        screen = new CMapScreen(placement, false);
        screen->generalSprites.resize(world->GeneralPool().size());
        screen->armyMarkers.resize(static_cast<std::size_t>(world->GetMap()->GetLocationCount()));
        screen->maxZoom = screen->zoom = 2.0f;
        screen->SetMode(mode);
        world->SetMapScreen(screen);
        return *screen;
    }

    // Through the world's routing, as a command sent on this machine arrives.
    void Run(const CampaignCommandBuffer& command) { world->ReceiveMessage(0, command.Message()); }

    // Everything a command may change, for "nothing changed".
    std::string Snapshot() const {
        std::string s;
        const TurnState& t = *world->GetTurnState();
        s += "p" + std::to_string(t.currentPlayer) + " c" + std::to_string(t.cash[0]) + "," +
             std::to_string(t.cash[1]) + " t" + std::to_string(t.turnCounter) + " i" + std::to_string(t.placementIndex);
        s += " m" + std::to_string(screen->mode) + " s" + std::to_string(screen->selectedLocation) + " z" +
             std::to_string(screen->zoom) + " cam" + std::to_string(screen->cameraX) + "," +
             std::to_string(screen->cameraY) + " g" + std::to_string(world->MapGenerals().Count());
        for (const Location& l : world->GetMap()->locations) {
            s += " [" + std::to_string(l.owner) + " " + std::to_string(l.general) + " " +
                 std::to_string(l.generalsInStock);
            for (int k = 0; k < 5; ++k)
                s += " " + std::to_string(l.units[k]) + "/" + std::to_string(l.movable[k]) + "/" +
                     std::to_string(l.fortStock[k]);
            s += "]";
        }
        world->MapGenerals().ForEach([&](const GeneralRecord& g) {
            s += " G" + std::to_string(g.id) + "@" + std::to_string(g.location) + (g.moved ? "m" : "");
        });
        return s;
    }

    CMapScreen* screen = nullptr;
    EngineServices previousServices;
};

} // namespace testsupport
