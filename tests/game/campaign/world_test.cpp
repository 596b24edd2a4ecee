// The game's world: hover help, the network game description, income and state ownership, the
// routing of campaign and battle commands, resetting a campaign and leaving a session, and map 0
// of the demo set started in both styles.

#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_sound.h"
#include "game/battle/battle_field_logic.h"
#include "game/battle/battle_messages.h"
#include "game/battle/bv_level.h"
#include "game/campaign/app_world.h"
#include "platform/window/window.h"
#include "tests/game/campaign/campaign_world_fixture.h"
#include "tests/game/generated_data.h"
#include "tests/game/screen_world.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stands in for the campaign map screen: records the campaign commands routed to it.
class RecordingScreen : public CGameActionLayer {
public:
    // Copies the whole message, using the size in its header, so a test can still compare the
    // bytes after the sender's buffer is gone. It answers true for every message, so a false from
    // the world means the message never got here.
    bool ReceiveMessage(std::int32_t, const MessageHeader* message) override {
        const MessageHeader head = ReadMessageHeader(message);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
        received.emplace_back(bytes, bytes + head.size);
        return true;
    }
    std::vector<std::vector<std::uint8_t>> received;
};

// Builds a command that is nothing but a header. The returned buffer must outlive the call that
// uses it, because AsMessage is only handed the buffer and the message is read from there.
std::vector<std::uint8_t> Command(std::int32_t target, std::uint8_t type) {
    ByteWriter out;
    MessageHeader{MessageHeader::kSize, target, type}.Write(out);
    return out.Buffer();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// ---- a world in a folder of its own ----

class World : public testsupport::CampaignWorldTest {
protected:
    // Names the location after the count before it is added, so the first is L0, and returns its
    // index. The state lists are rebuilt each time because ownership and income are asked for
    // right after. MakeWorld has to run first, since this works on the fixture's current world.
    int AddLocation(int type, int owner, int state) {
        Location l;
        std::snprintf(l.uniqueName, sizeof l.uniqueName, "L%d", world->GetMap()->GetLocationCount());
        l.type = type;
        l.owner = owner;
        l.state = state;
        EXPECT_TRUE(world->GetMap()->AddLocation(l));
        world->GetMap()->RebuildStateLists();
        return world->GetMap()->GetLocationCount() - 1;
    }
    // A recording screen pushed and made the world's map screen.
    static RecordingScreen* PushMapScreen(CAppWorld& w) {
        // The test keeps only a borrowed pointer. The layer stack disposes of the screen, so the
        // tests look at it only until the step that removes marked layers.
        auto* screen = new RecordingScreen;
        w.PushLayer(screen);
        w.SetMapScreen(screen);
        return screen;
    }
    // A battle between the armies at the two locations, pushed.
    static CBattleFieldLogic* PushBattle(CAppWorld& w, std::int32_t attackerLocation, std::int32_t defenderLocation) {
        auto* battle = new CBattleFieldLogic;
        // The two armies are set before the push, so the battle is complete when the world first
        // sees it. Pushing it is enough to make it the running battle.
        battle->Init(attackerLocation, defenderLocation, false);
        w.PushLayer(battle);
        return battle;
    }
};

TEST_F(World, ConstructionSetsTheEngineValuesOnlyThisGameAnswersTo) {
    CAppWorld& w = MakeWorld();
    EXPECT_EQ(LanAnnouncementMagic(), 0x00E4F1A7u);
    EXPECT_EQ(LanAnnouncementVersion(), 1u);
    EXPECT_EQ(PlayerDisconnectDelay(), 2.0f);
    EXPECT_EQ(w.aiDifficulty, 1);
    EXPECT_EQ(w.wheelWord, 0);
    EXPECT_EQ(w.GetMapScreen(), nullptr);
    EXPECT_EQ(w.GetRunningBattle(), nullptr);
    ASSERT_NE(w.GetMap(), nullptr);
    EXPECT_EQ(w.GetMap()->GetHost(), &w);
    ASSERT_NE(w.GetTurnState(), nullptr);
    // The block is 71 bytes: seventy zero bytes, then the version in the last one, which is 2 from
    // the start.
    EXPECT_EQ(w.GetGameInfoSize(), 71u);
    const auto* block = static_cast<const std::uint8_t*>(w.GetGameInfo());
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[70], 2);
    // Without popup_text.bin the cursor list still has its two (empty) entries.
    EXPECT_EQ(w.GetTextCursor(0), nullptr);
    EXPECT_EQ(w.GetTextCursor(2), nullptr);
    // The fonts are numbered 0 to 13, so these are the indices just outside both ends. They give
    // null instead of reading beyond the list.
    EXPECT_EQ(w.GetFont(-1), nullptr);
    EXPECT_EQ(w.GetFont(14), nullptr);
}

TEST_F(World, ACityAddsBothBonusesAndAStateTheMapLacksEarnsNothing) {
    // Written before MakeWorld, so the bonuses are in place when the world is built.
    WriteRules("globals.ini", "[Globals]\nBonusPerCityOwned=200\nBonusPerLocationOwned=50\nBonusPerStateOwned=300\n");
    CAppWorld& w = MakeWorld();
    // State names are matched without regard to case; an unknown name and a null both give -1.
    const int iowa = CAppWorld::GetStateIndex("IOWA"), ohio = CAppWorld::GetStateIndex("ohio");
    ASSERT_EQ(iowa, 0);
    ASSERT_EQ(ohio, 4);
    EXPECT_EQ(CAppWorld::GetStateIndex("Texas"), -1);
    EXPECT_EQ(CAppWorld::GetStateIndex(nullptr), -1);
    AddLocation(LOCATION_CITY, 0, iowa);
    AddLocation(LOCATION_OPEN, 0, iowa);
    // The index is kept because this fort changes hands further down, which splits Ohio between
    // the players.
    const int contested = AddLocation(LOCATION_FORT, 1, ohio);
    AddLocation(LOCATION_OPEN, 1, ohio);
    AddLocation(LOCATION_CITY, -1, -1); // in no state

    EXPECT_EQ(w.GetStateOwner(iowa), 0);
    EXPECT_EQ(w.GetStateOwner(ohio), 1);
    // The sixteen states without a location on this map belong to nobody.
    for (int s = 0; s < CAppWorld::kStateCount; ++s)
        if (s != iowa && s != ohio) {
            EXPECT_EQ(w.GetStateOwner(s), -1) << s;
        }
    // The city is paid twice, once as a city and once as a location: 300 for Iowa, 200 for the
    // city and 50 for each of two locations make 600.
    EXPECT_EQ(w.GetIncome(0), 300 + 200 + 2 * 50);
    // A fort has no bonus of its own here, so player 1 gets 300 for Ohio and 100 for two
    // locations, 400 in all.
    EXPECT_EQ(w.GetIncome(1), 300 + 2 * 50);

    // A state split between the players is nobody's; handing it over moves every location.
    w.GetMap()->GetLocation(contested)->owner = 0;
    EXPECT_EQ(w.GetStateOwner(ohio), -1);
    // Afterwards player 0 holds both states, one city and four locations: 600 + 200 + 200 = 1000.
    // The unowned city outside the states still pays nobody.
    w.SetStateOwner(ohio, 0);
    EXPECT_EQ(w.GetStateOwner(ohio), 0);
    EXPECT_EQ(w.GetIncome(0), 2 * 300 + 200 + 4 * 50);
    EXPECT_EQ(w.GetIncome(1), 0);
}

// Only the final total is held to the 32-bit range, not the sums on the way. In the third case two
// states give 4000000000 and two locations take away 2000000000, which leaves 2000000000. Capping
// the first part at 2147483647 would leave only 147483647.
TEST_F(World, IncomeFromExtremeBonusesStopsAtTheEndsOfTheRange) {
    const struct {
        const char* globals;
        std::int32_t income;
    } cases[] = {
        {"[Globals]\nBonusPerStateOwned=2147483647\nBonusPerCityOwned=2147483647\n", INT32_MAX},
        {"[Globals]\nBonusPerStateOwned=-2147483648\nBonusPerLocationOwned=-2147483648\n", INT32_MIN},
        {"[Globals]\nBonusPerStateOwned=2000000000\nBonusPerLocationOwned=-1000000000\n", 2000000000},
    };
    for (const auto& c : cases) {
        WriteRules("globals.ini", c.globals);
        // Each case needs a new world, both to read the rewritten rules and to start from an empty
        // map. Locations left from the case before would change the third sum.
        CAppWorld& w = MakeWorld();
        // Two locations in two different states give player 0 two states, one city and two
        // locations, the counts behind each expected income.
        AddLocation(LOCATION_CITY, 0, CAppWorld::GetStateIndex("Iowa"));
        AddLocation(LOCATION_OPEN, 0, CAppWorld::GetStateIndex("Ohio"));
        EXPECT_EQ(w.GetIncome(0), c.income) << c.globals;
    }
}

TEST_F(World, GameInfoFromAPeerIsTakenOnlyWhenThisCopyCanPlayIt) {
    // This file makes map 0 one that this copy has. Map 7 has no such file, which is why the block
    // naming it is refused below.
    dir.Write("data/ini/overviewmap0.ini", "[0]\nunique_name=A\n");
    CAppWorld& w = MakeWorld();
    // Places each field at its byte offset by hand, so the test holds the layout that travels
    // between machines and not just the struct. The cash goes low byte first: 0x1234 is stored as
    // 0x34, 0x12.
    const auto block = [](std::uint8_t style, std::uint8_t side, std::uint8_t map, std::uint8_t units,
                          std::uint16_t cash, std::uint8_t version) {
        std::vector<std::uint8_t> b(71, 0);
        b[3] = 0xAB; // the reserved bytes travel as they are
        b[64] = style;
        b[65] = side;
        b[66] = map;
        b[67] = units;
        b[68] = static_cast<std::uint8_t>(cash & 0xFF);
        b[69] = static_cast<std::uint8_t>(cash >> 8);
        b[70] = version;
        return b;
    };
    // Style 1, side 2 and 20 units each lie one below a value refused further down, so the limits
    // are tested from both sides.
    const auto good = block(1, 2, 0, 20, 0x1234, 2);
    ASSERT_TRUE(w.SetGameInfo(good.data(), 71));
    EXPECT_EQ(std::memcmp(w.GetGameInfo(), good.data(), 71), 0);
    const GameInfoBlock fields = w.GetGameInfoBlock();
    const std::uint16_t cash = fields.startingCash; // packed: read by value
    EXPECT_EQ(cash, 0x1234);
    EXPECT_EQ(fields.hostSide, 2);

    // Each row spoils one thing. The short row still has all 71 bytes and only the size passed
    // with it is 70, so it is the stated size that counts.
    const struct {
        const char* why;
        std::vector<std::uint8_t> bytes;
        std::uint32_t size;
    } refused[] = {
        {"version 1", block(0, 0, 0, 5, 1000, 1), 71},     {"short", block(0, 0, 0, 5, 1000, 2), 70},
        {"style 2", block(2, 0, 0, 5, 1000, 2), 71},       {"side 3", block(0, 3, 0, 5, 1000, 2), 71},
        {"21 units", block(0, 0, 0, 21, 1000, 2), 71},     {"no map 7", block(0, 0, 7, 5, 1000, 2), 71},
        {"version 255", block(0, 0, 0, 5, 1000, 255), 71},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(w.SetGameInfo(r.bytes.data(), r.size)) << r.why;
        // A refusal must leave the block accepted earlier untouched, down to its reserved byte. A
        // half-copied block would show here.
        EXPECT_EQ(std::memcmp(w.GetGameInfo(), good.data(), 71), 0) << r.why;
    }
    // The first 71 bytes are the accepted block, yet one extra byte is enough for a refusal: the
    // size must match exactly.
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(w.SetGameInfo(longer.data(), 72));
    EXPECT_FALSE(w.SetGameInfo(nullptr, 71));
}

TEST_F(World, CampaignCommandsWithoutAMapScreenAreDropped) {
    CAppWorld& w = MakeWorld();
    // Made before the message is sent, because the drop is reported as debug text during the call.
    platform::DebugCapture capture;
    const auto results = Command(CAMPAIGN_TARGET_ID, MESSAGE_BATTLE_RESULTS);
    EXPECT_FALSE(w.ReceiveMessage(0, AsMessage(results)));
    EXPECT_TRUE(capture.Contains("campaign message 13 dropped: there is no map screen"));
    EXPECT_FALSE(w.ReceiveMessage(0, nullptr));

    RecordingScreen* screen = PushMapScreen(w);
    // The command is delivered within the call, without a step in between, and exactly once, as
    // the count below shows.
    w.SendMessage(DEST_ALL, AsMessage(results), true, true);
    ASSERT_EQ(screen->received.size(), 1u);
    EXPECT_EQ(screen->received[0], results);

    // A new map screen replaces the old one, which goes.
    RecordingScreen* next = PushMapScreen(w);
    // Replacing a screen only marks the old one. It is still alive until the next step, so its
    // flag can be read through the old pointer.
    EXPECT_TRUE(screen->IsMarkedForDeletion());
    EXPECT_FALSE(next->IsMarkedForDeletion());
    // A null screen closes the current one without putting another in its place.
    w.SetMapScreen(nullptr);
    EXPECT_TRUE(next->IsMarkedForDeletion());
}

TEST_F(World, BattleCommandsReachOnlyARunningBattle) {
    CAppWorld& w = MakeWorld();
    platform::DebugCapture capture;
    const auto endTurn = Command(BATTLE_TARGET_ID, BF_MESSAGE_END_TURN);
    EXPECT_FALSE(w.ReceiveMessage(0, AsMessage(endTurn)));
    EXPECT_TRUE(capture.Contains("battle message 4 dropped: no battle is running"));

    // Another kind of layer recorded as the battle gets nothing.
    auto* other = new RecordingScreen;
    w.PushLayer(other);
    // The pointer takes any layer, so the world has to check that it is a battle before routing to
    // it. This recorder would have answered true and kept the message.
    w.SetRunningBattle(other);
    EXPECT_FALSE(w.ReceiveMessage(0, AsMessage(endTurn)));
    EXPECT_TRUE(other->received.empty());
    w.SetRunningBattle(nullptr);

    auto* battle = new CBattleFieldLogic;
    w.PushLayer(battle);
    // Nobody called SetRunningBattle for this one: the battle was recorded when its layer was
    // pushed.
    EXPECT_EQ(w.GetRunningBattle(), battle);
    EXPECT_TRUE(w.ReceiveMessage(0, AsMessage(endTurn)));
    EXPECT_EQ(battle->endTurnFlag, 1);
    // The battle layer's end clears the pointer, so a later command finds nothing.
    battle->MarkForDeletion();
    // The step deletes the marked layer, so the battle pointer must not be used from here on.
    w.Tick(0.033f);
    EXPECT_EQ(w.GetRunningBattle(), nullptr);
    capture.Clear();
    EXPECT_FALSE(w.ReceiveMessage(0, AsMessage(endTurn)));
    EXPECT_TRUE(capture.Contains("no battle is running"));
}

TEST_F(World, ResetDuringABattleEndsItOnceBeforeTheMapScreenCloses) {
    CAppWorld& w = MakeWorld();
    RecordingScreen* screen = PushMapScreen(w);
    CBattleFieldLogic* battle = PushBattle(w, 2, 3);
    const std::int32_t placed = w.AddGeneral(SIDE_UNION, -1, 0); // no map yet: refused
    EXPECT_EQ(placed, -1);

    platform::DebugCapture capture;
    w.ResetCampaign();
    // The newline in the search text ties the match to the end of a debug line. A count of one
    // shows that the closing of the layers did not send the command a second time.
    EXPECT_EQ(Count(capture.Text(), "BF_MESSAGE_END_BATTLE\n"), 1u);
    // No step has run since the reset, so the battle and the screen are only marked and their
    // pointers still valid.
    EXPECT_TRUE(battle->IsMarkedForDeletion());
    EXPECT_EQ(w.GetRunningBattle(), nullptr);
    EXPECT_TRUE(screen->IsMarkedForDeletion());
    EXPECT_EQ(w.GetMapScreen(), nullptr);
    // A battle closed by the reset sends no result: nothing reached the old screen.
    EXPECT_TRUE(screen->received.empty());
    // Nothing is routed to the closing battle any more.
    capture.Clear();
    // The temporary buffer lives until the end of the whole expression, which covers the call.
    // False is expected although the battle object still exists, because the pointer to it is
    // already cleared.
    EXPECT_FALSE(w.ReceiveMessage(0, AsMessage(Command(BATTLE_TARGET_ID, BF_MESSAGE_END_BATTLE))));
    EXPECT_EQ(Count(capture.Text(), "BF_MESSAGE_END_BATTLE\n"), 0u);
    // Without a battle a reset sends nothing.
    capture.Clear();
    // By now there is neither a battle nor a map screen, so this also shows that a reset can
    // follow a reset.
    w.ResetCampaign();
    EXPECT_EQ(Count(capture.Text(), "BF_MESSAGE_END_BATTLE"), 0u);
}

TEST_F(World, TheStandInBattlesResultReachesTheMapScreen) {
    CAppWorld& w = MakeWorld();
    RecordingScreen* screen = PushMapScreen(w);
    PushBattle(w, 0, 1);
    // A single step is enough for this battle to finish: it sends its result at once, with the
    // attacker standing and no losses on either side.
    w.Tick(0.033f);
    ASSERT_EQ(screen->received.size(), 1u);
    BattleResultsMessage results{};
    ASSERT_TRUE(ReadBattleResults(AsMessage(screen->received[0]), &results));
    EXPECT_EQ(results.attackerStands, 1);
    for (int k = 0; k < 5; ++k) {
        const std::int32_t attacker = results.attackerLosses[k], defender = results.defenderLosses[k];
        EXPECT_EQ(attacker, 0);
        EXPECT_EQ(defender, 0);
    }
    // The layer is gone after the step and took the running-battle pointer with it.
    w.Tick(0.033f);
    EXPECT_EQ(w.GetRunningBattle(), nullptr);
}

TEST_F(World, InterfaceSoundsPlayOnceWithoutAPosition) {
    EngineServices services;
    CRecordingSoundManager* recorder = nullptr;
    // The world makes its sound manager through this function, so the services must be set before
    // MakeWorld. The pointer is noted on the way out for the test to look at.
    services.createSoundManager = [&recorder]() -> CSoundManagerInterface* {
        return recorder = new CRecordingSoundManager;
    };
    SetEngineServices(services);
    dir.Write("data/sounds/ui/a.wav", "RIFF");
    CAppWorld& w = MakeWorld();
    // The function above refers to a local variable of this test. Left installed, it would write
    // to a dead variable when a later test builds its world.
    SetEngineServices({});
    ASSERT_NE(recorder, nullptr);
    w.PlayUISound("data/sounds/ui/a.wav", 7);
    // A missing file does not stop the request: it still reaches the sound manager, with -1 as its
    // resource.
    w.PlayUISound("data/sounds/ui/missing.wav", 0);
    ASSERT_EQ(recorder->soundRequests.size(), 2u);
    const auto& played = recorder->soundRequests[0];
    EXPECT_EQ(played.operation, CRecordingSoundManager::Operation::NonPositional);
    EXPECT_GE(played.resource, 0);
    // Registering a path again returns the index it already has, which makes this a way to look it
    // up.
    EXPECT_EQ(played.resource, w.GetResourceRegistry()->Register("data/sounds/ui/a.wav"));
    EXPECT_FALSE(played.loop);
    EXPECT_EQ(played.volume, 1.0f);
    EXPECT_EQ(played.variant, -1);
    EXPECT_EQ(recorder->soundRequests[1].resource, -1);
}

TEST_F(World, PreloadingRegistersTheGamesResourceFolders) {
    const char* files[] = {"data/textures/fort.tga", "data/sounds/click.wav", "data/sounds/theme.ogg",
                           "data/terrain/hill.mesh", "data/Objects/crate.mesh"};
    for (const char* f : files)
        dir.Write(f, "data");
    dir.Write("data/textures/notes.txt", "not a texture");
    CAppWorld& w = MakeWorld();
    w.PreloadResources();
    ResourceRegistry& registry = *w.GetResourceRegistry();
    // Every file of the six folders and patterns is registered, and nothing else.
    const std::int32_t count = registry.Count();
    // The text file lies in one of the searched folders but fits no pattern, so the count is five
    // and not six.
    EXPECT_EQ(count, 5);
    for (const char* f : files)
        EXPECT_GE(registry.Register(f), 0) << f;
    // Had a file been missed by the preload, the calls just above would have added it and raised
    // the count.
    EXPECT_EQ(registry.Count(), count);
}

// A client endpoint that keeps what it is asked to send to the host.
class RecordingClient : public CNullNetClient {
public:
    void Send(const MessageHeader* message, bool reliable, bool critical) override {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
        sent.emplace_back(bytes, bytes + ReadMessageHeader(message).size);
        EXPECT_TRUE(reliable);
        EXPECT_TRUE(critical);
    }
    // Static because the world makes and owns the endpoint, and the test has no pointer to it.
    // Being shared by all instances, it must be cleared before use.
    static inline std::vector<std::vector<std::uint8_t>> sent;
};

TEST_F(World, AClientLeavingAsksTheHostToDestroyItsPlayer) {
    CAppWorld& w = MakeWorld();
    CSessionManagerBase* session = w.GetSessionManager();
    ASSERT_NE(session, nullptr);
    // The session is first run locally, so that the join request gives it a local player on the
    // next step. Only then is the world switched to client mode.
    session->StartSession(2, 2, true, true, false, "Campaign", "", false, false);
    session->SendJoinRequest("Player", 0, -1);
    w.Tick(0.033f);
    CPlayerBase* local = session->GetLocalPlayer();
    ASSERT_NE(local, nullptr);
    const std::int32_t localId = local->id;

    RecordingClient::sent.clear();
    EngineServices services;
    // The endpoint is made inside SetNetworkMode, so this service is needed just around that call
    // and is taken out again after it.
    services.createNetClient = []() -> CNetClientInterface* { return new RecordingClient; };
    SetEngineServices(services);
    w.SetNetworkMode(NET_CLIENT);
    SetEngineServices({});
    ASSERT_EQ(w.GetNetworkMode(), NET_CLIENT);
    w.LeaveSession();
    ASSERT_EQ(RecordingClient::sent.size(), 1u);
    // The fields are read in the order they were written: two bytes of size, four of target and
    // one of type. That makes 7, so the message is a bare header.
    ByteReader in(RecordingClient::sent[0].data(), RecordingClient::sent[0].size());
    const std::uint16_t size = in.U16();
    const std::int32_t target = in.I32();
    const std::uint8_t type = in.U8();
    EXPECT_EQ(size, 7);
    EXPECT_EQ(target, localId);
    EXPECT_EQ(type, MSG_DESTROY);
    // The host ends the session; the client does not end it itself.
    EXPECT_NE(session->GetState(), SESSION_ENDED);
    // The client drops its own player from the list at once, without waiting for the host.
    EXPECT_EQ(std::count(session->playerIds.begin(), session->playerIds.end(), localId), 0);
    w.StopNetwork();
}

TEST_F(World, TheObjectFactoryMakesTheBattleLevel) {
    CAppWorld& w = MakeWorld();
    // The caller owns what the factory returns, hence the unique_ptr. For a type nobody knows,
    // such as 200 below, the result is null.
    std::unique_ptr<CGameObject> level(w.CreateObject(OBJECT_TYPE_LEVEL));
    EXPECT_NE(dynamic_cast<CBVLevel*>(level.get()), nullptr);
    // Every other type is the engine's.
    std::unique_ptr<CGameObject> team(w.CreateObject(OBJECT_TYPE_TEAM));
    EXPECT_NE(dynamic_cast<CTeamBase*>(team.get()), nullptr);
    EXPECT_EQ(w.CreateObject(200), nullptr);
}

TEST_F(World, AdvanceClockCountsAStepAndItsSeconds) {
    CAppWorld& w = MakeWorld();
    // The test compares against these starting values, so it does not depend on what construction
    // did to the clock.
    const std::uint32_t steps = w.stepCount;
    const double seconds = w.totalSeconds;
    w.AdvanceClock(0.25f);
    w.AdvanceClock(0.5f);
    EXPECT_EQ(w.stepCount, steps + 2);
    EXPECT_DOUBLE_EQ(w.totalSeconds, seconds + 0.75);
}

// ---- the world on the generated demo set ----

class DemoWorld : public testsupport::GeneratedDataTest {
protected:
    // The order matters. The working folder and the font creator must be in place before the world
    // is built, because it loads its data by relative path. The profile cache is flushed so that
    // values read under the same relative names in another folder are not reused. Settings go to a
    // temporary folder, apart from the shared demo set.
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
        platform::FlushProfileCache();
        window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        InstallFontManagerCreator(services);
        SetEngineServices(services);
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        SetEngineServices({});
        raster = testsupport::AttachMemoryScreen(*world);
    }
    void TearDown() override {
        // The world goes first, while the window and settings it was given still exist, and before
        // the folder is switched back.
        world.reset();
        platform::SetWorkingDirectory(oldFolder);
    }
    // Has to run before every start, because a reset leaves no current player (-1).
    void Controllers() {
        world->GetTurnState()->SetController(0, new CTurnController(CONTROLLER_HUMAN, SIDE_UNION));
        world->GetTurnState()->SetController(1, new CTurnController(CONTROLLER_COMPUTER, SIDE_CONFEDERACY));
        world->GetTurnState()->SetCurrentPlayer(0);
    }
    // The hover text drawn with the mouse at (x, y): the box of pixels it changed (inclusive), or
    // an empty box (right < left) when nothing changed.
    ImageRect DrawHoverHelp(const char* text, int x, int y) {
        window->SetCursorPos(x, y);
        PixelBufferDesc* lock = raster->LockColorBuffer();
        // The buffer is blanked first, so text left from an earlier call cannot hide a change.
        std::memset(lock->bits, 0, static_cast<std::size_t>(lock->pitch) * lock->height);
        const std::vector<std::uint8_t> before(lock->bits, lock->bits + lock->pitch * lock->height);
        HoverHelpText() = text;
        PixelBufferDesc* holder = lock;
        world->RenderCursor(world->GetSceneRenderer(), &holder);
        // The lock is handed over through the holder. The world unlocks the buffer and sets the
        // holder to null, so the caller must not unlock it again.
        EXPECT_EQ(holder, nullptr);
        // The box starts inside out, so the first changed pixel sets all four edges. Without any
        // change right stays -1, left of 640, which is the empty box.
        ImageRect box{640, 480, -1, -1};
        const std::vector<std::uint8_t>& after = raster->Pixels();
        for (int row = 0; row < 480; ++row)
            for (int col = 0; col < 640; ++col) {
                // Pixels are two bytes wide and rows are a pitch apart: with a pitch of 1280, row
                // 1, column 3 starts at byte 1286. Both bytes are compared, as a change may touch
                // only one.
                const std::size_t at = static_cast<std::size_t>(row) * lock->pitch + col * 2;
                if (after[at] != before[at] || after[at + 1] != before[at + 1]) {
                    box.left = std::min(box.left, col);
                    box.right = std::max(box.right, col);
                    box.top = std::min(box.top, row);
                    box.bottom = std::max(box.bottom, row);
                }
            }
        HoverHelpText().clear();
        return box;
    }

    testsupport::TempDir dir;
    std::string oldFolder;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMemoryRasterizer* raster = nullptr;
};

TEST_F(DemoWorld, FourteenFontsAndTheTwoTextCursors) {
    for (int i = 0; i < CAppWorld::kFontCount; ++i)
        EXPECT_NE(world->GetFont(i), nullptr) << i;
    EXPECT_NE(world->GetFont(0), world->GetFont(5));
    auto* manager = dynamic_cast<CFontManager*>(world->GetFontManager());
    ASSERT_NE(manager, nullptr);
    // Font 12: 21 pixels, bold, with a two-pixel shadow, supersampled two by two.
    EXPECT_GE(manager->FindFont(manager->charset, "Type No. 12", 21, 0xC8AF7D, true, false, true, 2, 2, 0, 1), 0);
    EXPECT_NE(world->GetTextCursor(0), nullptr);
    EXPECT_NE(world->GetTextCursor(1), nullptr);
    EXPECT_NE(world->GetPopupBackground(), nullptr);
    EXPECT_NE(world->GetHoverHelpLabel(), nullptr);
}

TEST_F(DemoWorld, HoverHelpKeepsToTheRightEdgeAndTheTop) {
    CFont* font = world->GetFont(10);
    ASSERT_NE(font, nullptr);
    const char* text = "Recruit units here";
    const int w = font->GetTrimmedWidth(text, -1, false);
    // The box width is the text width rounded up to a multiple of ten, plus 14. A text 113 wide
    // gives 120 + 14 = 134; flush with the right edge the box starts at 506, and the text, centred
    // by (134 - 113) / 2 = 10, at 516.
    const int b = 10 * ((w + 9) / 10) + 14;
    const int left = 640 - b + (b - w) / 2;

    const ImageRect atEdge = DrawHoverHelp(text, 630, 200);
    ASSERT_GE(atEdge.right, atEdge.left) << "nothing drawn";
    // The box ends at the screen's edge: the text sits centred in it, not cut by the edge.
    EXPECT_GE(atEdge.left, left - 1);
    EXPECT_LE(atEdge.left, left + 3);
    EXPECT_LE(atEdge.right, left + w + 1);
    EXPECT_LT(atEdge.right, 640 - (b - w) / 2 + 2);
    // Drawn from 12 pixels above the pointer (less the 2 of the box).
    EXPECT_GE(atEdge.top, 200 - 14);
    EXPECT_LE(atEdge.bottom, 200 - 14 + 30);

    // Twelve above 4 would be -8, so the height is held at 0; less the 2 of the box, that gives
    // the -2 below.
    const ImageRect atTop = DrawHoverHelp(text, 100, 4);
    ASSERT_GE(atTop.right, atTop.left);
    EXPECT_GE(atTop.left, 100 + (b - w) / 2 - 1);
    EXPECT_LT(atTop.top, 12);    // from y = -2
    EXPECT_LE(atTop.bottom, 28); // within the 30 rows from -2

    // Left of the screen the pointer counts as 0.
    const ImageRect atLeft = DrawHoverHelp(text, -50, 200);
    ASSERT_GE(atLeft.right, atLeft.left);
    EXPECT_GE(atLeft.left, (b - w) / 2 - 1);
}

TEST_F(DemoWorld, AnEmptyHoverHelpDrawsNothingAndLocksNothing) {
    HoverHelpText().clear();
    PixelBufferDesc* holder = nullptr;
    world->RenderCursor(world->GetSceneRenderer(), &holder);
    EXPECT_EQ(holder, nullptr);
    // Null bits mean the colour buffer is not locked, so an empty text never touched it.
    EXPECT_EQ(raster->GetColorBufferDesc()->bits, nullptr);
    // With text and no holder the world locks and unlocks itself.
    HoverHelpText() = "Help";
    world->RenderCursor(world->GetSceneRenderer(), &holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(raster->GetColorBufferDesc()->bits, nullptr);
    HoverHelpText().clear();
}

TEST_F(DemoWorld, MapZeroStartsInBothStylesAndStartsAgainAfterAReset) {
    // Style 0 comes round again after style 1, so anything the reset left behind would show in the
    // third pass.
    for (int style : {0, 1, 0}) {
        Controllers();
        world->GetTurnState()->gameStyle = style;
        world->StartCampaign(0);
        OverviewMap& map = *world->GetMap();
        ASSERT_GT(map.GetLocationCount(), 0);
        map.AssignStartingStates(style);
        int forts = 0;
        for (int s = 0; s < CAppWorld::kStateCount; ++s) {
            EXPECT_FALSE(world->GetStateLocations(s).empty()) << CAppWorld::GetStateName(s);
            for (int i : world->GetStateLocations(s))
                EXPECT_EQ(map.GetLocation(i)->state, s);
        }
        for (const Location& l : map.locations)
            forts += l.type == LOCATION_FORT;
        EXPECT_EQ(forts, 4);
        const int iowa = CAppWorld::GetStateIndex("Iowa"), missouri = CAppWorld::GetStateIndex("Missouri");
        const int florida = CAppWorld::GetStateIndex("Florida");
        if (style == 0) {
            EXPECT_EQ(world->GetStateOwner(iowa), 0);
            EXPECT_EQ(world->GetStateOwner(missouri), -1);
            EXPECT_EQ(world->GetStateOwner(florida), 1);
            EXPECT_GT(world->GetIncome(0), 0);
            EXPECT_GT(world->GetIncome(1), 0);
        } else {
            // In style 1 every location starts without an owner. No state belongs to anyone
            // either, and the income is zero.
            for (const Location& l : map.locations)
                EXPECT_EQ(l.owner, -1);
            EXPECT_EQ(world->GetIncome(0), 0);
        }
        // A path to a neighbour, and a general placed and found.
        const Location& first = map.locations[0];
        ASSERT_FALSE(first.adjacent.empty());
        EXPECT_TRUE(map.FindLocationPath(0, first.adjacent[0], true));
        // The length counts the moves and not the places, so a direct neighbour is 1 away.
        EXPECT_EQ(map.GetPathLength(), 1);
        const int pool = world->AddGeneral(SIDE_UNION, 0, 0);
        EXPECT_EQ(pool, 0);
        EXPECT_NE(map.locations[0].GetGeneral(), nullptr);
        // The pool has eight entries with one general placed and still eight after the reset, so
        // its size does not tell how many are in use.
        EXPECT_EQ(world->GeneralPool().size(), 8u);

        world->ResetCampaign();
        // The map is asked for again here. The reference to its first location taken above must
        // not be used once the reset has emptied the list.
        EXPECT_EQ(world->GetMap()->GetLocationCount(), 0);
        EXPECT_EQ(world->MapGenerals().Count(), 0u);
        EXPECT_EQ(world->GeneralPool().size(), 8u);
        EXPECT_EQ(world->GeneralPool()[0].id, 0); // IDs count from 0 again
        EXPECT_EQ(world->GetTurnState()->currentPlayer, -1);
    }
}

TEST_F(DemoWorld, LeavingASessionEndsItAndASessionCanStartAgain) {
    CSessionManagerBase* session = world->GetSessionManager();
    ASSERT_NE(session, nullptr);
    for (int round = 0; round < 2; ++round) {
        session->StartSession(2, 2, true, true, false, "Campaign", "", false, false);
        session->SendJoinRequest("Player", 0, -1);
        world->Tick(0.033f);
        CPlayerBase* local = session->GetLocalPlayer();
        ASSERT_NE(local, nullptr) << round;
        // Copied now because the player object is deleted in the step after leaving, while its ID
        // is still needed for the checks.
        const std::int32_t localId = local->id;
        // A new capture each round, so the second round cannot pass on text printed in the first.
        platform::DebugCapture capture;
        world->LeaveSession();
        EXPECT_EQ(session->GetState(), SESSION_ENDED);
        EXPECT_EQ(session->endGameValue, 6);
        EXPECT_TRUE(session->teamIds.empty());
        EXPECT_EQ(std::count(session->playerIds.begin(), session->playerIds.end(), localId), 0);
        EXPECT_TRUE(capture.Contains("CPlayer: Destroying Player. ID = " + std::to_string(localId)));
        world->Tick(0.033f); // the marked objects go
        EXPECT_EQ(world->FindObject(localId), nullptr);
        world->ResetCampaign();
    }
}

} // namespace
