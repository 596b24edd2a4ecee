// libs: brevolt_game
// Campaign commands from the other machine: the bytes as a run of target-101 messages from a
// client's connection to a host in the middle of a campaign (moves animating to their end
// between messages), then the invariants the campaign model relies on.
#include "engine/core/byte_io.h"
#include "engine/core/engine_services.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "platform/files/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kClientConnection = 5;

// Input: a control byte (bit 0: the remote player is to move; bits 1-2: the map's mode 0, 9, 4
// or 10), then messages, each a length byte and that many bytes. A message's size field and
// target are set to its length and 101 when bit 3 of the control byte is clear, so that most
// inputs reach the executor; with it set they arrive as they are.
std::vector<std::uint8_t> Input(std::uint8_t control, const std::vector<CampaignCommandBuffer>& commands) {
    std::vector<std::uint8_t> bytes{control};
    for (const CampaignCommandBuffer& c : commands) {
        bytes.push_back(static_cast<std::uint8_t>(c.size));
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.begin() + c.size);
    }
    return bytes;
}

fuzzseeds::Seeds MakeSeeds() {
    const std::int32_t none[5] = {}, some[5] = {2, 1, 0, 0, 0}, all[5] = {10, 2, 0, 0, 0};
    return {
        Input(0x01, {MakeSelectLocation(4), MakeMoveUnits(4, 5, some), MakeEndTurn()}),
        Input(0x01, {MakeMoveGeneral(2, 1, all), MakeEndTurn(), MakeEndTurn()}),
        Input(0x01, {MakeBuyUnits(4, some), MakeBuyGeneral(-1, 4), MakeEndTurn()}),
        Input(0x05, {MakeBattleResults(true, none, all), MakeGameOver(1, 3)}),
        Input(0x03, {MakePlaceUnits(5, all), MakePlaceGeneral(-1, 5), MakeEndTurn()}),
        Input(0x00, {MakeEndTurn(), MakeZoomIn(), MakeFocusCamera(1.0f, 2.0f)}),
        Input(0x09, {MakeEndTurn()}),
    };
}

// Map: 0 Union fort (general, units), 1 Union open, 2 Confederate fort (general, units),
// 3 Confederate open, 4 Confederate fort with stock, 5 neutral, 6 neutral fort, 7 Union city.
void BuildCampaign(CAppWorld& w, std::int32_t current, std::int32_t mode, CMapScreen*& screen) {
    w.ResetCampaign();
    w.ResetSession(NET_HOST);
    for (std::int32_t k = 0; k < UNIT_KIND_COUNT; ++k)
        w.unitCost[k] = 100 * (k + 1);
    w.generalCost = 500;
    w.bonusPerLocationOwned = 50;
    w.bonusPerCityOwned = 100;
    // Two ordinary generals a side ahead of the two extras.
    std::vector<GeneralRecord>& pool = w.GeneralPool();
    while (pool.size() < 6) {
        GeneralRecord g;
        g.side = pool.size() % 2 == 0 ? SIDE_UNION : SIDE_CONFEDERACY;
        pool.insert(pool.begin(), g);
    }
    for (std::size_t i = 0; i < pool.size(); ++i)
        pool[i].poolIndex = static_cast<std::int32_t>(i);

    struct Spot {
        std::int32_t type, owner, infantry, x, y;
    } spots[] = {{LOCATION_FORT, 0, 10, 100, 100}, {LOCATION_OPEN, 0, 0, 200, 120}, {LOCATION_FORT, 1, 6, 600, 500},
                 {LOCATION_OPEN, 1, 3, 500, 420},  {LOCATION_FORT, 1, 4, 700, 700}, {LOCATION_OPEN, -1, 0, 400, 300},
                 {LOCATION_FORT, -1, 2, 900, 100}, {LOCATION_CITY, 0, 1, 120, 900}};
    for (const Spot& s : spots) {
        Location l;
        std::snprintf(l.uniqueName, sizeof l.uniqueName, "L%d", w.GetMap()->GetLocationCount());
        l.type = s.type;
        l.owner = s.owner;
        l.units[0] = l.movable[0] = s.infantry;
        l.units[1] = l.movable[1] = s.infantry / 2;
        l.mapX = s.x;
        l.mapY = s.y;
        if (s.type == LOCATION_FORT) {
            for (std::int32_t& n : l.fortStock)
                n = 3;
            l.generalsInStock = 1;
        }
        w.GetMap()->AddLocation(l);
    }
    // Roads: each location to the next and to the third after it, both ways.
    const int n = w.GetMap()->GetLocationCount();
    for (int i = 0; i < n; ++i)
        for (int j : {i + 1, i + 3})
            if (j < n) {
                w.GetMap()->GetLocation(i)->adjacent.push_back(j);
                w.GetMap()->GetLocation(j)->adjacent.push_back(i);
            }
    TurnState& t = *w.GetTurnState();
    t.SetController(0, new CHumanTurnController(SIDE_UNION));
    t.SetController(1, new CNetTurnController(SIDE_CONFEDERACY));
    t.cash[0] = t.cash[1] = 3000;
    t.SetCurrentPlayer(current);
    w.AddGeneral(SIDE_UNION, 0, -1);
    w.AddGeneral(SIDE_CONFEDERACY, 2, -1);
    // The session holds both players, so the opponent counts as present.
    if (CSessionManagerBase* session = w.GetSessionManager())
        session->playerIds = {2, 3};

    screen = new CMapScreen(mode == MAP_MODE_PLACEMENT, false);
    screen->generalSprites.resize(pool.size());
    screen->armyMarkers.resize(static_cast<std::size_t>(w.GetMap()->GetLocationCount()));
    screen->maxZoom = screen->zoom = 2.0f;
    screen->SetMode(mode);
    if (mode == MAP_MODE_BATTLE_RUNNING) {
        screen->attackerLocation = 0;
        screen->defenderLocation = 2;
    }
    w.SetMapScreen(screen);
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// What every command leaves true.
void CheckInvariants(CAppWorld& w) {
    const OverviewMap& map = *w.GetMap();
    const TurnState& t = *w.GetTurnState();
    Check(t.currentPlayer == 0 || t.currentPlayer == 1);
    Check(t.cash[0] >= 0 && t.cash[1] >= 0);
    for (int i = 0; i < map.GetLocationCount(); ++i) {
        const Location& l = map.locations[static_cast<std::size_t>(i)];
        Check(l.owner >= -1 && l.owner <= 1);
        Check(l.generalsInStock >= 0);
        for (int k = 0; k < UNIT_KIND_COUNT; ++k) {
            Check(l.units[k] >= 0 && l.movable[k] >= 0 && l.movable[k] <= l.units[k]);
            Check(l.fortStock[k] >= 0);
        }
        if (l.general != -1) {
            const GeneralRecord* g = w.MapGenerals().Find(l.general);
            Check(g && g->location == i);
        }
    }
    w.MapGenerals().ForEach([&](const GeneralRecord& g) {
        const Location* l = map.GetLocation(g.location);
        Check(l && l->general == g.id);
        Check(g.poolIndex >= 0 && static_cast<std::size_t>(g.poolIndex) < w.GeneralPool().size());
    });
}

// An empty program folder: the rules are the target's own. The world works in it only while an
// input runs, since the fuzzer writes its corpus by paths relative to where it was started.
const std::string& ProgramFolder() {
    static const std::string folder = [] {
        const std::filesystem::path path = std::filesystem::temp_directory_path() / "brevolt-fuzz-campaign-commands";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

struct InProgramFolder {
    InProgramFolder() : previous(platform::WorkingDirectory()) { platform::SetWorkingDirectory(ProgramFolder()); }
    ~InProgramFolder() { platform::SetWorkingDirectory(previous); }
    std::string previous;
};

CAppWorld& World() {
    static CAppWorld* world = [] {
        fuzzsupport::Quiet();
        EngineServices services;
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new CNullNetServer); };
        services.createNetClient = [] { return static_cast<CNetClientInterface*>(new CNullNetClient); };
        SetEngineServices(services);
        return new CAppWorld(nullptr, nullptr);
    }();
    return *world;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static constexpr std::int32_t kModes[4] = {MAP_MODE_IDLE, MAP_MODE_PLACEMENT, MAP_MODE_BATTLE_RUNNING,
                                               MAP_MODE_MOVING};
    InProgramFolder inFolder;
    CAppWorld& w = World();
    CMapScreen* screen = nullptr;
    BuildCampaign(w, data[0] & 1, kModes[(data[0] >> 1) & 3], screen);
    const bool raw = data[0] & 8;
    std::size_t at = 1;
    while (at < size && w.GetMapScreen() == screen) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        std::vector<std::uint8_t> message(data + at + 1, data + at + 1 + n);
        at += 1 + n;
        if (!raw && n >= MessageHeader::kSize) {
            ByteWriter head;
            head.U16(static_cast<std::uint16_t>(n));
            head.I32(CAMPAIGN_TARGET_ID);
            std::copy(head.Buffer().begin(), head.Buffer().end(), message.begin());
        }
        DeliverReceivedMessage(&w, kClientConnection, message.data(), message.size());
        CheckInvariants(w);
        // A step of the screen: moves animate on and arrive, a game over ends the campaign.
        if (screen->CheckSessionAlive()) {
            screen->UpdateTransition(0.5f);
            CheckInvariants(w);
        }
    }
    if (w.GetMapScreen() == screen)
        w.SetMapScreen(nullptr);
    delete screen;
    return 0;
}
