// Saved games on a hot-seat campaign on map 0 of the demo set: byte-identical round trips in the
// states a game can be saved in, a loaded game going on, refusals of damaged and hostile files
// that change nothing, and saves that survive failed and killed writes.

#include "engine/core/byte_io.h"
#include "engine/core/rand15.h"
#include "game/campaign/ai_turn_controller.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/saved_games.h"
#include "tests/game/campaign/campaign_screen_fixture.h"

#include <gtest/gtest.h>

#include "platform/system/child_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixture treats the bytes of a saved game as the measure of campaign state: tests build an
// image before and after an action and compare the two. Helpers drive the game into a position,
// save it and load it back. LoadGame installs a new map screen, so the inherited screen pointer
// must be taken again from the world after each load that a test goes on to play from.
class SavedGames : public testsupport::CampaignScreenTest {
protected:
    // Disarms a file fault that a test armed but did not use up, so it cannot hit a write of the
    // next test. The error_code overload keeps remove_all from throwing when no save folder was
    // made.
    void TearDown() override {
        platform::FailNextFileStep(platform::FileStep::None);
        std::error_code ec;
        std::filesystem::remove_all(std::string(generated->Path()) + "/" + kSavedGamesFolder, ec);
        CampaignScreenTest::TearDown();
    }

    // Builds the same bytes that SaveGame puts in the file. Equal images prove equality only of
    // what the save holds; state the format leaves out has to be checked on its own.
    Bytes Image() const { return BuildSavedGame(*world); }
    // Gives null when the world has no map screen or has one of another type, which is why
    // SaveAndLoad checks the result before going on.
    CMapScreen* CurrentScreen() const { return dynamic_cast<CMapScreen*>(world->GetMapScreen()); }

    // Saves to a file and loads it again: the new map screen becomes the fixture's.
    void SaveAndLoad(const std::string& path) {
        // A failed ASSERT in a helper returns from the helper only, so callers must look at
        // HasFatalFailure() before they use the loaded screen.
        ASSERT_TRUE(SaveGame(*world, path.c_str())) << capture.Text();
        // Kept for its address alone: after the load it is compared with the new screen but not
        // dereferenced.
        CMapScreen* before = screen;
        ASSERT_TRUE(LoadGame(*world, path.c_str())) << capture.Text();
        screen = CurrentScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen, before);
        ASSERT_EQ(world->Layers().back(), screen);
    }

    // Units of the current player at a location, movable this turn.
    void PutUnits(int at, std::int32_t infantry, std::int32_t cannons = 0) {
        // Takes the location over for the player to move and sets two unit kinds; the other kinds
        // stay as they were. ResetMovableUnits comes last so that it sees the new counts.
        Loc(at).owner = Turn().currentPlayer;
        Loc(at).units[UNIT_INFANTRY] = infantry;
        Loc(at).units[UNIT_CANNON] = cannons;
        Loc(at).ResetMovableUnits();
    }
    // A mid-game position: armies at two linked locations of player 0, one with a general,
    // a move made along the link and back so the map keeps a search.
    void MidGame(int& a, int& b) {
        // Hands back the two locations through a and b. Afterwards a holds the general, 25
        // infantry and 2 cannons, and b has no infantry left, which later tests count on in their
        // sums.
        StartCampaign(false);
        Step();
        ASSERT_TRUE(FindLinkedPair(a, b));
        PutUnits(a, 20, 2);
        ASSERT_TRUE(screen->PlaceGeneral(a, -1));
        PutUnits(b, 5);
        // Gives the fort stock and a spawn countdown values other than zero, so a round trip that
        // dropped either field would change the image.
        Loc(b).fortStock[UNIT_CAVALRY] = 3;
        Turn().spawnCountdowns[UNIT_MORTAR] = 2;
        const std::int32_t counts[UNIT_KIND_COUNT] = {5, 0, 0, 0, 0};
        // Sends all 5 infantry of b to join the 20 at a, then steps until the map screen is idle
        // again: 20 + 5 = 25.
        SendCampaignCommand(MakeMoveUnits(b, a, counts));
        ASSERT_TRUE(StepUntil([&] { return screen->mode == MAP_MODE_IDLE; }));
        ASSERT_EQ(Loc(a).units[UNIT_INFANTRY], 25);
        // The map keeps its last search (path, queue, marks and start) in the save.
        ASSERT_TRUE(world->GetMap()->FindLocationPath(b, a, true));
        // An empty path would leave the variable-length part of the search untested, and the
        // refusal tests patch its count.
        ASSERT_FALSE(world->GetMap()->path.empty());
    }
    // Steps at most limit times and asks done() once more at the end, so done() can be called
    // twice for the same state. The condition must therefore have no side effects; one that
    // remembers its last call belongs in Play().
    bool StepUntil(const std::function<bool()>& done, int limit = 400) {
        for (int i = 0; i < limit && !done(); ++i)
            Step();
        return done();
    }

    // The computer against the computer on map 0, placing first.
    void StartComputers(std::uint32_t seed) {
        // Seeded before the campaign starts, so that random draws made while it is set up are
        // repeatable too.
        SRand15(seed);
        NewCampaignSettings s;
        s.gameType = GAME_TYPE_COMPUTER_ONLY;
        s.startingUnits = 2;
        s.startingCash = 3000;
        ASSERT_TRUE(StartNewCampaign(*world, s));
        // The new screen has to be both the world's map screen and a layer on its stack;
        // SaveAndLoad expects the same of a loaded one.
        screen = new CMapScreen(true, false);
        world->SetMapScreen(screen);
        world->PushLayer(screen);
    }
    // Longer steps than a frame: the computer's pauses and the moves pass sooner.
    void Play(const std::function<bool()>& until, int limit = 20000) {
        // Calls until() once at the start and once after each tick, and keeps the answer instead
        // of asking again. The turn boundary condition needs this, because it changes its own
        // memory with every call and would be false if asked a second time.
        bool done = until();
        for (int i = 0; i < limit && !done; ++i) {
            // The clock and the tick move on together by the same tenth of a second, so pauses
            // measured by either one pass at the same rate.
            clock.Advance(100);
            world->Tick(0.1f);
            done = until();
        }
        ASSERT_TRUE(done) << "turn " << Turn().turnCounter;
    }
    // Null for a player who is not played by the computer, so callers test the pointer before
    // reading the state.
    CAITurnController* Computer(int player) { return dynamic_cast<CAITurnController*>(Turn().GetController(player)); }

    // A parsed copy of the current campaign, to patch and write again.
    SavedCampaign Staged() {
        // The copy is made through the save format, so patching it leaves the running campaign
        // alone. A failed parse is reported with EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        SavedCampaign c;
        EXPECT_TRUE(ParseSavedGame(Image(), c)) << capture.Text();
        return c;
    }
};

// ---- round trips ----

TEST_F(SavedGames, SaveLoadSaveIsByteIdenticalInEverySavableState) {
    const std::string path = SavedGamePath("roundtrip");
    // The mode is the one the map screen must be in once setUp has run. It is checked before
    // saving, so a set-up that drifts out of its state fails instead of quietly testing another.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::int32_t mode;
    };
    const Case cases[] = {
        {"placement, after the first groups",
         [this] {
             // Each of the two players places 10 infantry at the first location allowed and ends
             // the turn, which hands placement to the other. The check on placementIndex then
             // proves that the save falls inside the placement sequence, not at its start.
             StartCampaign(true, GAME_STYLE_NORTH_VS_SOUTH, 2);
             Step();
             for (int player = 0; player < 2; ++player)
                 for (int i = 0; i < world->GetMap()->GetLocationCount(); ++i)
                     if (IsPlacementAllowed(*world, i)) {
                         const std::int32_t counts[UNIT_KIND_COUNT] = {10, 0, 0, 0, 0};
                         SendCampaignCommand(MakePlaceUnits(i, counts));
                         SendCampaignCommand(MakeEndTurn());
                         break;
                     }
             Step();
             ASSERT_GT(Turn().placementIndex, 0);
         },
         MAP_MODE_PLACEMENT},
        {"mid-turn, after a move",
         [this] {
             int a = -1, b = -1;
             MidGame(a, b);
         },
         MAP_MODE_IDLE},
        {"a units move on its way",
         [this] {
             int a = -1, b = -1;
             MidGame(a, b);
             // Seven infantry and one cannon set out from a. Two steps start the animation without
             // finishing it, so moveProgress is above zero and the save has to carry a move that
             // is half done.
             const std::int32_t counts[UNIT_KIND_COUNT] = {7, 0, 0, 1, 0};
             SendCampaignCommand(MakeMoveUnits(a, b, counts));
             Step(2);
             ASSERT_GT(screen->moveProgress, 0.0f);
         },
         MAP_MODE_MOVING},
        {"a general's order being acknowledged",
         [this] {
             int a = -1, b = -1;
             MidGame(a, b);
             const std::int32_t counts[UNIT_KIND_COUNT] = {10, 0, 0, 0, 0};
             // No step follows the order: the screen is still acknowledging it when the game is
             // saved, and the move itself has not begun.
             SendCampaignCommand(MakeMoveGeneral(Loc(a).general, b, counts));
         },
         MAP_MODE_GENERAL_ORDERED},
        {"the computer buying",
         [this] {
             StartComputers(7);
             // Plays until the computer is waiting in the middle of a purchase, so that the state
             // and step of its controller are saved at values other than those it starts with.
             Play([&] {
                 const CAITurnController* ai = Computer(Turn().currentPlayer);
                 return ai && screen->mode == MAP_MODE_IDLE &&
                        (ai->state == AI_STATE_BUYING_UNITS || ai->state == AI_STATE_BUYING_GENERAL) &&
                        ai->step == AI_STEP_WAITING;
             });
         },
         MAP_MODE_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one world, so each starts from a reset campaign; otherwise the position
        // of the case before would leak into it.
        world->ResetCampaign();
        c.setUp();
        // An ASSERT inside setUp leaves only the lambda, so the test has to stop here by itself
        // before it uses a half-made position.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(screen->mode, c.mode);
        const Bytes before = Image();
        // The placement list is compared directly as well as through the image, so a loss on both
        // saving and loading cannot hide.
        const std::vector<std::int32_t> placement = PlacementList();
        SaveAndLoad(path);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Image(), before);
        EXPECT_EQ(screen->mode, c.mode);
        EXPECT_EQ(PlacementList(), placement);
        // The staging records write what they read.
        SavedCampaign staged;
        // Parses the image into staging records and writes those out again. The refusal tests rely
        // on this: they patch a staged copy, and only if an unpatched one gives the same bytes is
        // the patch the sole difference.
        ASSERT_TRUE(ParseSavedGame(before, staged));
        EXPECT_EQ(BuildSavedGame(staged), before);
    }
}

// Saves while a general's order is still being acknowledged. After loading, the order must
// complete on its own: of the 25 infantry and 2 cannons at a, 10 and 1 go with the general, which
// leaves 15 infantry behind and puts 10 at b, where none were left.
TEST_F(SavedGames, ALoadedGameGoesOnFromWhereItWasSaved) {
    int a = -1, b = -1;
    MidGame(a, b);
    const std::int32_t id = Loc(a).general;
    const std::int32_t counts[UNIT_KIND_COUNT] = {10, 0, 0, 1, 0};
    SendCampaignCommand(MakeMoveGeneral(id, b, counts));
    ASSERT_EQ(screen->mode, MAP_MODE_GENERAL_ORDERED);
    const std::int32_t cash = Turn().cash[0];
    const int player = Turn().currentPlayer;
    SaveAndLoad(SavedGamePath("goeson"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Turn().GetController(player)->turnStarts, 0) << "the player to move is not told again";
    // The camera starts over; the move waiting for its animation completes.
    EXPECT_EQ(screen->cameraX, 512.0f);
    ASSERT_TRUE(StepUntil([&] { return screen->mode == MAP_MODE_IDLE; }));
    EXPECT_EQ(Loc(b).general, id);
    EXPECT_EQ(Loc(a).general, -1);
    EXPECT_EQ(Loc(b).units[UNIT_INFANTRY], 10);
    EXPECT_EQ(Loc(a).units[UNIT_INFANTRY], 15);
    EXPECT_EQ(Loc(b).units[UNIT_CANNON], 1);
    EXPECT_EQ(world->MapGenerals().Find(id)->location, b);
    EXPECT_EQ(Turn().currentPlayer, player);
    EXPECT_EQ(Turn().cash[0], cash);
    // The turn passes as in any game.
    SendCampaignCommand(MakeEndTurn());
    // One step is enough for the turn to pass; with players 0 and 1, the other one is 1 - player.
    Step();
    EXPECT_EQ(Turn().currentPlayer, 1 - player);
}

// Saved at a turn boundary and loaded, with the generator seeded alike, the game plays the same
// twenty turns as the game that went on: whatever the save missed would show.
TEST_F(SavedGames, ALoadedGamePlaysTheSameTurnsAsTheGameItWasSavedFrom) {
    StartComputers(11);
    ASSERT_FALSE(HasFatalFailure());
    std::int32_t last = Turn().turnCounter;
    // True only on the call that first sees a new turn number, and then only if the map is idle,
    // no battle runs, placement is over and the turn is past 16. If the number changes while the
    // screen is busy, last has already moved on and the wait goes on to a later turn.
    const auto boundary = [&] {
        const bool passed = Turn().turnCounter != last && screen->mode == MAP_MODE_IDLE && !world->GetRunningBattle();
        last = Turn().turnCounter;
        return passed && PlacementList().size() > 0 && Turn().placementIndex > 0 && Turn().turnCounter > 16;
    };
    Play(boundary);
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = SavedGamePath("replay");
    ASSERT_TRUE(SaveGame(*world, path.c_str())) << capture.Text();
    const std::int32_t end = Turn().turnCounter + 20;
    const auto twentyTurns = [&] { return Turn().turnCounter == end; };
    // Seeded after the save here, and after the load in the second run. Draws made by saving or
    // loading then cannot shift the sequence, and both runs start their twenty turns with the same
    // numbers.
    SRand15(99);
    // Drops the log of the turns before the save, so the commands looked for below must come from
    // the twenty turns that are compared.
    capture.Clear();
    Play(twentyTurns);
    ASSERT_FALSE(HasFatalFailure());
    const Bytes played = Image();
    // The turns were played, not passed.
    const std::string trace = capture.Text();
    // Two games in which nothing happens would also match. Each kind of command must appear in the
    // log, and the newline at its end keeps a longer message name from counting as a match.
    for (const char* command : {"MESSAGE_REALLY_MOVE_UNITS\n", "MESSAGE_REALLY_MOVE_GENERAL\n", "MESSAGE_BUY_UNITS\n",
                                "MESSAGE_BATTLE_RESULTS\n", "MESSAGE_END_TURN\n"})
        EXPECT_NE(trace.find(command), std::string::npos) << command;

    ASSERT_TRUE(LoadGame(*world, path.c_str())) << capture.Text();
    screen = CurrentScreen();
    SRand15(99);
    Play(twentyTurns);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Image(), played);
    // The images were compared as a whole just above; these two fields give a readable hint at
    // what went apart when they differ.
    SavedCampaign a, b;
    ASSERT_TRUE(ParseSavedGame(played, a));
    ASSERT_TRUE(ParseSavedGame(Image(), b));
    EXPECT_EQ(a.turn.players[0].cash, b.turn.players[0].cash);
    EXPECT_EQ(a.mapGenerals.size(), b.mapGenerals.size());
}

// The regions of a loaded map bake their owner textures from that map's own folder: the map
// index is in place before they load.
TEST_F(SavedGames, ALoadedMapBakesItsRegionsFromItsOwnFolder) {
    namespace fs = std::filesystem;
    // Map 1: map 0's locations with their regions in data/map1/, which has no backgrounds.
    const Bytes map0 = platform::ReadWholeFile("data/ini/overviewmap0.ini").value_or(Bytes{});
    std::string ini(map0.begin(), map0.end());
    // Both folder names are 10 characters long, so the text keeps its length. The search can
    // resume at the same position because the replaced text no longer matches.
    for (std::size_t at = ini.find("data/map0/"); at != std::string::npos; at = ini.find("data/map0/", at))
        ini.replace(at, 10, "data/map1/");
    {
        FILE* f = std::fopen("data/ini/overviewmap1.ini", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(ini.data(), 1, ini.size(), f);
        std::fclose(f);
    }
    fs::create_directories("data/map1");
    // Copies only the .qk regions. With no background in the new folder, the error message names
    // the folder that was tried, and this is how the test tells map 1 from map 0.
    for (const fs::directory_entry& e : fs::directory_iterator("data/map0"))
        if (e.path().extension() == ".qk")
            fs::copy_file(e.path(), fs::path("data/map1") / e.path().filename());
    NewCampaignSettings s;
    s.gameType = GAME_TYPE_HOT_SEAT;
    s.mapIndex = 1;
    ASSERT_TRUE(StartNewCampaign(*world, s));
    screen = new CMapScreen(false, false);
    world->SetMapScreen(screen);
    world->PushLayer(screen);
    Step();
    ASSERT_TRUE(capture.Contains("Map background could not be read: data/map1/background_north.tga"));

    const std::string path = SavedGamePath("mapone");
    ASSERT_TRUE(SaveGame(*world, path.c_str())) << capture.Text();
    // The fresh game has already logged the same message, so the log is emptied to make sure that
    // the next one comes from the load.
    capture.Clear();
    ASSERT_TRUE(LoadGame(*world, path.c_str())) << capture.Text();
    EXPECT_EQ(world->GetMapIndex(), 1);
    EXPECT_TRUE(capture.Contains("Map background could not be read: data/map1/background_north.tga"));
    EXPECT_FALSE(capture.Contains("data/map0/background")) << capture.Text();
    EXPECT_TRUE(platform::FindFiles("data/map1/*.tex").empty()) << "nothing baked from map 0's backgrounds";
    // TearDown of this fixture removes only the save folder, so the extra map is deleted here.
    fs::remove_all("data/map1");
    fs::remove("data/ini/overviewmap1.ini");
}

// Puts the same generals into the table in reverse order and expects the same bytes. It takes at
// least two, since a single general has no order to change. The records are copied out first
// because Clear() empties the table they are read from.
TEST_F(SavedGames, TheGeneralsAreSavedInAnOrderFixedByTheirIds) {
    int a = -1, b = -1;
    MidGame(a, b);
    ASSERT_TRUE(screen->PlaceGeneral(b, -1));
    ASSERT_EQ(world->MapGenerals().Count(), 2u);
    const Bytes before = Image();
    // The same generals, put into the table the other way round.
    std::vector<GeneralRecord> held;
    world->MapGenerals().ForEach([&](const GeneralRecord& g) { held.push_back(g); });
    world->MapGenerals().Clear();
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        world->MapGenerals().Insert(*it);
    EXPECT_EQ(Image(), before);
}

// ---- refusals ----

class SavedGameRefusals : public SavedGames {
protected:
    // Brings the campaign to a mid-game position and notes its image and layers as the state that
    // refusals must leave alone. The folder is made here because the tests write their files
    // directly, without SaveGame to create it.
    void SetUp() override {
        SavedGames::SetUp();
        MidGame(a, b);
        ASSERT_FALSE(HasFatalFailure());
        original = Image();
        layers = world->Layers();
        path = SavedGamePath("refused");
        ASSERT_TRUE(platform::CreateDirectories(kSavedGamesFolder));
    }
    // The bytes are refused for the reason named, and nothing changed.
    void ExpectRefused(const Bytes& bytes, const std::string& why) {
        // The log is cleared so that the reason found belongs to this load. The file is written
        // without SaveGame, so the damaged bytes reach the loader as they are. Unchanged screen
        // and layer pointers show that no part of the new campaign was installed.
        capture.Clear();
        ASSERT_TRUE(platform::WriteFileAtomic(path, bytes.data(), bytes.size()));
        EXPECT_FALSE(LoadGame(*world, path.c_str()));
        EXPECT_TRUE(capture.Contains("Saved game refused: ")) << capture.Text();
        EXPECT_TRUE(capture.Contains(why)) << capture.Text();
        EXPECT_EQ(world->GetMapScreen(), screen);
        EXPECT_EQ(world->Layers(), layers);
    }
    // Called once after a run of refusals: a change that one of them left in the saved state still
    // shows in the image at the end.
    void ExpectUnchanged() { EXPECT_EQ(Image(), original); }
    // Where records start in the image of the campaign as it is.
    struct Offsets {
        // Most of these point at the version byte that opens a record. pathCount and pool point at
        // a four-byte count instead, and hasScreen at a flag, so the first general of the pool
        // starts at pool + 4.
        std::size_t location0, region0, pathCount, general0, hasScreen, turn, controller0, pool;
    };
    Offsets Find() {
        // Works out the offsets by writing the live records again and adding up their sizes, since
        // strings and lists make their lengths vary. It must follow the order in which the save is
        // written; a change to the format has to be repeated here.
        Offsets o{};
        const OverviewMap& map = *world->GetMap();
        // After the head come the campaign version and the has-map flag (2), the map version (1)
        // and the location count (4).
        o.location0 = kSavedGameHeadSize + 2 + 1 + 4;
        ByteWriter loc;
        WriteLocationRecord(loc, map.locations[0]);
        const std::size_t bitmap = map.locations[0].region.bitmapPath.size();
        // The region closes the location record, so its start is found by going back from the end:
        // version, has-bitmap flag, the path with its ending zero, and 25 bytes more. This holds
        // only while location 0 has a bitmap path, as an empty one is written without a string.
        o.region0 = o.location0 + loc.Size() - (1 + 1 + bitmap + 1 + 1 + 24);
        o.pathCount = o.location0;
        for (const Location& l : map.locations) {
            ByteWriter w;
            WriteLocationRecord(w, l);
            o.pathCount += w.Size();
        }
        ByteWriter m;
        WriteMapRecord(m, map);
        // The generals follow the map record and their own four-byte count, so the count itself is
        // at general0 - 4.
        o.general0 = kSavedGameHeadSize + 2 + m.Size() + 4;
        o.hasScreen = o.general0;
        // Only the sum of the sizes matters, so it makes no difference that the table may be
        // walked in another order than the one saved.
        world->MapGenerals().ForEach([&](const GeneralRecord& g) {
            ByteWriter w;
            WriteGeneralRecord(w, g);
            o.hasScreen += w.Size();
        });
        o.turn = o.hasScreen + 1 + MapScreenState::kSize;
        o.controller0 = o.turn + 1 + 20 + 8;
        ByteWriter t;
        WriteTurnStateRecord(t, Turn());
        o.pool = o.turn + t.Size();
        return o;
    }

    int a = -1, b = -1;
    Bytes original;
    std::vector<CGameActionLayer*> layers;
    std::string path;
};

TEST_F(SavedGameRefusals, TheHeadIsTheMagicTheConstantAndAZero) {
    // Spelled out byte by byte instead of taken from the code's constants, so a change to the
    // format's head is noticed here.
    const Bytes expected = {'Q', 'K', '_', 'B', 'R', 'E', 'V', 'L', 'T', 0x91, 0x4C, 0x2E, 0x7B, 0};
    ASSERT_GT(original.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), original.begin()));
    // The first and last byte of the magic (0 and 8), the first and last of the constant (9 and
    // 12) and the zero (13). Flipping a bit always changes the byte, for example Q to q, and each
    // of them is reported as a fault of the whole head at offset 0.
    for (std::size_t at : {0u, 8u, 9u, 12u, 13u}) {
        SCOPED_TRACE(at);
        Bytes patched = original;
        patched[at] ^= 0x20;
        ExpectRefused(patched, "head at offset 0");
    }
    ExpectUnchanged();
}

TEST_F(SavedGameRefusals, EveryVersionByteAndPresenceFlagIsChecked) {
    const Offsets o = Find();
    // One byte is changed per case. The flags are also tried with 2, because a reader that took
    // every value but zero as yes would let it through.
    const struct {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        const char* why;
    } cases[] = {
        {"campaign version", kSavedGameHeadSize, 1, "campaign state at offset 15: version"},
        {"no map", kSavedGameHeadSize + 1, 0, "without a map"},
        {"has-map 2", kSavedGameHeadSize + 1, 2, "without a map"},
        {"map version", kSavedGameHeadSize + 2, 1, "map at offset 17: version"},
        {"location version", o.location0, 1, "location 0 at"},
        {"region version", o.region0, 1, "location 0 region"},
        {"has-bitmap 2", o.region0 + 1, 2, "has-bitmap"},
        {"general version", o.general0, 1, "map table general 0"},
        {"no map screen", o.hasScreen, 0, "without a map screen"},
        {"map screen version", o.hasScreen + 1, 1, "map screen"},
        {"turn state version", o.turn, 1, "turn state at"},
        {"controller version", o.controller0, 1, "player 0 controller"},
        {"pool version", o.pool + 4, 1, "pool general 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the write below: an offset past the end would change memory outside the vector.
        ASSERT_LT(c.at, original.size());
        Bytes patched = original;
        patched[c.at] = c.value;
        ExpectRefused(patched, c.why);
    }
    ExpectUnchanged();
}

TEST_F(SavedGameRefusals, EveryPrefixIsRefused) {
    std::size_t accepted = 0;
    // Cuts the image at each length from 0 to one byte short, so every field is at some point the
    // one that is missing. Parsing happens in memory, without a file, which keeps thousands of
    // possible cuts quick.
    for (std::size_t n = 0; n < original.size(); ++n) {
        SavedCampaign staged;
        if (ParseSavedGame(std::span(original.data(), n), staged))
            ++accepted;
    }
    EXPECT_EQ(accepted, 0u);
    // A cut file through the loader; bytes after the campaign are not read.
    ExpectRefused(Bytes(original.begin(), original.end() - 1), "at offset");
    // Comes last because this load succeeds and replaces the campaign; after it the screen and
    // layers kept for ExpectRefused are out of date.
    Bytes longer = original;
    longer.push_back(0xEE);
    ASSERT_TRUE(platform::WriteFileAtomic(path, longer.data(), longer.size()));
    EXPECT_TRUE(LoadGame(*world, path.c_str())) << capture.Text();
    EXPECT_EQ(Image(), original);
}

TEST_F(SavedGameRefusals, CountsAreCheckedAgainstTheBytesLeftBeforeAnythingIsMade) {
    const Offsets o = Find();
    // Besides plain huge counts, some would wrap in 32-bit arithmetic: 0x40000000 times 4 and
    // 0x10000000 times 16 both give 0, so a size check that multiplied in that width would let
    // them pass. 129 locations is small enough to look harmless and is still over the limit.
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t count;
        const char* why;
    } cases[] = {
        {"locations", kSavedGameHeadSize + 3, 0xFFFFFFFFu, "locations: count 4294967295 too large"},
        {"129 locations", kSavedGameHeadSize + 3, 129, "locations: count 129 too large"},
        {"path", o.pathCount, 0x40000000u, "path: count"},
        {"map generals", o.general0 - 4, 0x10000000u, "generals: count"},
        {"pool", o.pool, 0xFFFFFFF0u, "generals: count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes patched = original;
        // Counts are stored with the lowest byte first: 129 becomes 0x81, 0, 0, 0.
        for (int i = 0; i < 4; ++i)
            patched[c.at + i] = static_cast<std::uint8_t>(c.count >> (8 * i));
        ExpectRefused(patched, c.why);
    }
    ExpectUnchanged();
}

TEST_F(SavedGameRefusals, FieldsOutsideTheirRangesAreRefused) {
    // The number of locations is also the first index past the last one, so it serves as the
    // smallest index that must be refused.
    const std::int32_t n = world->GetMap()->GetLocationCount();
    int freeEntry = -1;
    // Looks for an unused pool entry, which a case below marks as in use although no general on
    // the map holds it. Written as i + 2 < size because size - 2 would wrap for a pool of fewer
    // than two entries.
    for (std::size_t i = 0; i + 2 < world->GeneralPool().size(); ++i)
        if (!world->GeneralPool()[i].inUse) {
            freeEntry = static_cast<int>(i);
            break;
        }
    ASSERT_GE(freeEntry, 0);
    // The only general on the map stands at a. Moving its record to other, or naming general 999
    // there, therefore breaks the agreement between the locations and the table of generals from
    // one side each.
    const int at = a, other = b;
    // Each patch spoils one thing in a campaign that is otherwise valid, so the refusal must name
    // that thing. Many values lie just outside their range, such as owner 2 or -2.
    const struct {
        const char* name;
        std::function<void(SavedCampaign&)> patch;
        const char* why;
    } cases[] = {
        {"adjacent index n", [&](SavedCampaign& c) { c.map.locations[1].adjacent.push_back(n); }, "adjacent"},
        {"adjacent index -1", [&](SavedCampaign& c) { c.map.locations[1].adjacent.push_back(-1); }, "adjacent"},
        {"station index", [&](SavedCampaign& c) { c.map.locations[2].intersectedStations.push_back(n); },
         "intersected stations"},
        {"path entry", [&](SavedCampaign& c) { c.map.path.push_back(n); }, "path"},
        {"queue entry", [&](SavedCampaign& c) { c.map.queue.push_back(-1); }, "search queue"},
        {"predecessor -3", [&](SavedCampaign& c) { c.map.predecessor[3] = -3; }, "predecessor"},
        {"predecessor n", [&](SavedCampaign& c) { c.map.predecessor[3] = n; }, "predecessor"},
        {"search start", [&](SavedCampaign& c) { c.map.searchStart = n; }, "search start"},
        {"owner 2", [&](SavedCampaign& c) { c.map.locations[1].owner = 2; }, "owner"},
        {"owner -2", [&](SavedCampaign& c) { c.map.locations[1].owner = -2; }, "owner"},
        {"state 18", [&](SavedCampaign& c) { c.map.locations[1].state = 18; }, "state out of range"},
        {"state -2", [&](SavedCampaign& c) { c.map.locations[1].state = -2; }, "state out of range"},
        {"type 3", [&](SavedCampaign& c) { c.map.locations[1].type = 3; }, "type"},
        {"type -2", [&](SavedCampaign& c) { c.map.locations[1].type = -2; }, "type"},
        {"units", [&](SavedCampaign& c) { c.map.locations[1].units[4] = -1; }, "units"},
        {"movable", [&](SavedCampaign& c) { c.map.locations[1].movable[0] = -1; }, "movable"},
        {"fort stock", [&](SavedCampaign& c) { c.map.locations[1].fortStock[2] = -1; }, "fort stock"},
        {"generals in stock", [&](SavedCampaign& c) { c.map.locations[1].generalsInStock = -1; }, "generals in stock"},
        {"general army", [&](SavedCampaign& c) { c.mapGenerals[0].army[1] = -1; }, "army"},
        {"general side", [&](SavedCampaign& c) { c.pool[0].side = 2; }, "side"},
        {"general ID", [&](SavedCampaign& c) { c.pool[0].id = -1; }, "negative ID"},
        {"a location's general missing", [&](SavedCampaign& c) { c.map.locations[other].general = 999; },
         "not in the map table"},
        {"a general away from its location", [&](SavedCampaign& c) { c.mapGenerals[0].location = other; },
         "does not stand"},
        {"an ID twice", [&](SavedCampaign& c) { c.mapGenerals.push_back(c.mapGenerals[0]); }, "ID used twice"},
        {"pool index", [&](SavedCampaign& c) { c.mapGenerals[0].poolIndex = static_cast<int>(c.pool.size()); },
         "pool index"},
        {"a pool entry in use by nobody",
         [&](SavedCampaign& c) { c.pool[static_cast<std::size_t>(freeEntry)].inUse = 1; }, "in use"},
        {"current player 2", [&](SavedCampaign& c) { c.turn.currentPlayer = 2; }, "current player"},
        {"current player -1", [&](SavedCampaign& c) { c.turn.currentPlayer = -1; }, "current player"},
        {"map index", [&](SavedCampaign& c) { c.turn.mapIndex = 7; }, "map index"},
        {"map index -1", [&](SavedCampaign& c) { c.turn.mapIndex = -1; }, "map index"},
        {"controller kind 3", [&](SavedCampaign& c) { c.turn.players[0].kind = 3; }, "unknown controller kind"},
        {"controller of another kind", [&](SavedCampaign& c) { c.turn.players[1].kind = CONTROLLER_NETWORK; },
         "player 1 controller"},
        {"controller side", [&](SavedCampaign& c) { c.turn.players[0].controller->side = 2; }, "player 0 controller"},
        {"map screen in a battle", [&](SavedCampaign& c) { c.screen.mode = MAP_MODE_BATTLE_RUNNING; }, "map screen"},
        {"map screen move source", [&](SavedCampaign& c) { c.screen.moveSource = n; }, "map screen"},
        {"bitmap above data", [&](SavedCampaign& c) { c.map.locations[0].region.bitmapPath = "../data/x.qk"; },
         "bitmap"},
        {"bitmap at the root", [&](SavedCampaign& c) { c.map.locations[0].region.bitmapPath = "/data/map0/x.qk"; },
         "bitmap"},
        {"bitmap on a drive", [&](SavedCampaign& c) { c.map.locations[0].region.bitmapPath = "C:data/map0/x.qk"; },
         "bitmap"},
        {"bitmap climbing out",
         [&](SavedCampaign& c) { c.map.locations[0].region.bitmapPath = "data\\map0\\..\\..\\x.qk"; }, "bitmap"},
        {"bitmap elsewhere", [&](SavedCampaign& c) { c.map.locations[0].region.bitmapPath = "maps/x.qk"; }, "bitmap"},
        {"bitmap not .qk", [&](SavedCampaign& c) { c.map.locations[0].region.bitmapPath = "data/map0/x.tga"; },
         "bitmap"},
        {"scenario elsewhere", [&](SavedCampaign& c) { std::strcpy(c.map.locations[3].scenarioFile, "data/x.ini"); },
         "scenario"},
        {"scenario climbing out",
         [&](SavedCampaign& c) { std::strcpy(c.map.locations[3].scenarioFile, "data/scenario/../../x.ini"); },
         "scenario"},
        {"scenario at the root",
         [&](SavedCampaign& c) { std::strcpy(c.map.locations[3].scenarioFile, "/data/scenario/x.ini"); }, "scenario"},
        {"scenario folder only",
         [&](SavedCampaign& c) { std::strcpy(c.map.locations[3].scenarioFile, "data/scenario"); }, "scenario"},
        {"icon with a separator", [&](SavedCampaign& c) { std::strcpy(c.pool[1].iconSpriteName, "a/b"); }, "icon"},
        {"icon with a backslash", [&](SavedCampaign& c) { std::strcpy(c.pool[1].iconSpriteName, "a\\b"); }, "icon"},
        {"icon climbing", [&](SavedCampaign& c) { std::strcpy(c.pool[1].iconSpriteName, ".."); }, "icon"},
        {"icon on a drive", [&](SavedCampaign& c) { std::strcpy(c.pool[1].iconSpriteName, "c:x"); }, "icon"},
    };
    (void)at;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so patches do not add up. BuildSavedGame writes the bad
        // values as they are; refusing them is left to the load.
        SavedCampaign staged = Staged();
        c.patch(staged);
        ExpectRefused(BuildSavedGame(staged), c.why);
    }
    ExpectUnchanged();
}

TEST_F(SavedGameRefusals, PathsInTheirFoldersInEitherSpellingAreKept) {
    SavedCampaign staged = Staged();
    // Upper case, backslashes and mixed spelling must pass the folder checks, and the text must be
    // kept as written: the image after loading equals the bytes that were loaded.
    staged.map.locations[0].region.bitmapPath = "DATA\\Map0\\missing_region.QK";
    std::strcpy(staged.map.locations[3].scenarioFile, "data\\scenario\\historical\\shiloh.ini");
    std::strcpy(staged.pool[1].iconSpriteName, "Grant_North");
    const Bytes bytes = BuildSavedGame(staged);
    ASSERT_TRUE(platform::WriteFileAtomic(path, bytes.data(), bytes.size()));
    ASSERT_TRUE(LoadGame(*world, path.c_str())) << capture.Text();
    EXPECT_EQ(Loc(0).region.bitmapPath, "DATA\\Map0\\missing_region.QK");
    EXPECT_FALSE(Loc(0).region.image) << "the image is missing; the location stays";
    EXPECT_EQ(Image(), bytes);
}

TEST_F(SavedGameRefusals, AnEmptyBitmapPathIsRefusedWhereNoneIsKept) {
    // The writer cannot produce this file, since it turns an empty path into has-bitmap 0. So a
    // path that is easy to find is written and its characters are cut out, which leaves the flag
    // at 1 followed by only the ending zero.
    SavedCampaign staged = Staged();
    staged.map.locations[0].region.bitmapPath = "data/map0/EMPTYME.qk";
    Bytes bytes = BuildSavedGame(staged);
    const std::string marker = "data/map0/EMPTYME.qk";
    const auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(it, bytes.end());
    Bytes empty(bytes.begin(), it);
    empty.insert(empty.end(), it + static_cast<std::ptrdiff_t>(marker.size()), bytes.end());
    ExpectRefused(empty, "bitmap is not a .qk path below data/");
    ExpectUnchanged();

    staged.map.locations[0].region.bitmapPath.clear();
    const Bytes none = BuildSavedGame(staged);
    // The two files differ by exactly the ending zero of the string. The form without it is the
    // valid one and loads, with no bitmap path and no owner texture.
    ASSERT_EQ(none.size() + 1, empty.size()) << "has-bitmap 0 and no string";
    ASSERT_TRUE(platform::WriteFileAtomic(path, none.data(), none.size()));
    ASSERT_TRUE(LoadGame(*world, path.c_str())) << capture.Text();
    EXPECT_TRUE(Loc(0).region.bitmapPath.empty());
    EXPECT_EQ(Loc(0).region.ownerTextures[0], -1);
}

TEST_F(SavedGameRefusals, StringsFillTheirFieldsAndNoMore) {
    SavedCampaign staged = Staged();
    // With the ending zero these fill their fields exactly: 63 + 1 = 64, 127 + 1 = 128, and 14 +
    // 245 + 1 = 260 for the scenario path.
    const std::string unique(63, 'U'), name(127, 'N'), scenario = "data/scenario/" + std::string(245, 'S');
    std::strcpy(staged.map.locations[5].uniqueName, unique.c_str());
    std::strcpy(staged.pool.back().name, name.c_str());
    std::strcpy(staged.map.locations[6].scenarioFile, scenario.c_str());
    const Bytes full = BuildSavedGame(staged);
    SavedCampaign check;
    ASSERT_TRUE(ParseSavedGame(full, check)) << capture.Text();
    for (const std::string& text : {unique, name, scenario}) {
        SCOPED_TRACE(text.substr(0, 16));
        Bytes longer = full;
        const auto it = std::search(longer.begin(), longer.end(), text.begin(), text.end());
        ASSERT_NE(it, longer.end());
        // One more letter goes in front of the text. For the scenario this also spoils its folder,
        // yet the length has to be the reason given, so the length is checked before the path.
        longer.insert(it, text[text.size() - 1]);
        ExpectRefused(longer, "longer than its field");
    }
    Bytes unterminated = full;
    unterminated.resize(unterminated.size() - 4);
    const auto it = std::search(unterminated.begin(), unterminated.end(), name.begin(), name.end());
    // Ends the file 20 letters into the 127 of the name, so the reader runs out of bytes before it
    // meets the ending zero.
    unterminated.resize(static_cast<std::size_t>(it - unterminated.begin()) + 20);
    ExpectRefused(unterminated, "the file ends inside the string");
    ExpectUnchanged();
}

TEST_F(SavedGameRefusals, APlayerWithoutAControllerIsReadThenRefused) {
    // Kind -1 stands for no controller and is followed by no record, so the file is shorter than
    // the original by exactly the record of player 1.
    SavedCampaign staged = Staged();
    staged.turn.players[1].kind = -1;
    staged.turn.players[1].controller.reset();
    const Bytes bytes = BuildSavedGame(staged);
    ByteWriter record;
    Turn().GetController(1)->Save(record);
    EXPECT_EQ(bytes.size() + record.Size(), original.size()) << "kind -1 has no record";
    ExpectRefused(bytes, "player 1 has no controller (kind -1)");
    ExpectUnchanged();
}

// ---- files ----

TEST_F(SavedGames, AFailedWriteReturnsFalseAndKeepsTheOldSave) {
    int a = -1, b = -1;
    MidGame(a, b);
    const std::string path = SavedGamePath("kept");
    ASSERT_TRUE(SaveGame(*world, path.c_str()));
    const Bytes old = platform::ReadWholeFile(path).value();
    // Makes the new save differ from the old one, so a write that got through in spite of the
    // fault would show.
    Turn().cash[0] += 1;
    for (platform::FileStep step :
         {platform::FileStep::Open, platform::FileStep::Write, platform::FileStep::Sync, platform::FileStep::Rename}) {
        SCOPED_TRACE(platform::FileStepName(step));
        capture.Clear();
        // Arms one failure for the next save only. The old file must stay byte for byte and no
        // temporary file may remain, whichever step fails; the save after the loop shows that no
        // fault is left over.
        platform::FailNextFileStep(step);
        EXPECT_FALSE(SaveGame(*world, path.c_str()));
        EXPECT_TRUE(capture.Contains("Error Creating File: '" + path + "' - Check Path and File Attributes!"));
        EXPECT_EQ(platform::ReadWholeFile(path).value(), old);
        EXPECT_TRUE(platform::FindFiles(std::string(kSavedGamesFolder) + "/*.tmp~").empty());
    }
    ASSERT_TRUE(SaveGame(*world, path.c_str()));
    EXPECT_NE(platform::ReadWholeFile(path).value(), old);
}

TEST_F(SavedGames, SavingMakesItsFolderAndRefusesWhatCouldNotLoad) {
    StartCampaign(false);
    Step();
    std::error_code ec;
    // The folder is removed so that SaveGame has to make it again.
    std::filesystem::remove_all(kSavedGamesFolder, ec);
    const std::string path = SavedGamePath("Fresh Start!");
    // The space and the exclamation mark are dropped from the name, which leaves FreshStart.
    EXPECT_EQ(path, "data/savedgames/FreshStart.sav");
    ASSERT_TRUE(SaveGame(*world, path.c_str())) << capture.Text();
    EXPECT_TRUE(platform::DirectoryExists(kSavedGamesFolder));
    EXPECT_EQ(platform::ReadWholeFile(path).value(), Image());

    // In a battle, or with a controller missing, nothing is written.
    const Bytes saved = Image();
    screen->mode = MAP_MODE_BATTLE_RUNNING;
    EXPECT_FALSE(SaveGame(*world, path.c_str()));
    screen->mode = MAP_MODE_IDLE;
    // A save is held to the same rules as a load: a scenario path outside its folder is refused
    // before the file is touched, and the earlier save keeps its bytes.
    std::strcpy(Loc(0).scenarioFile, "../outside.ini");
    EXPECT_FALSE(SaveGame(*world, path.c_str()));
    EXPECT_EQ(platform::ReadWholeFile(path).value(), saved);
    // A name with no usable character gives an empty path, and a name of 100 letters is cut to 64.
    EXPECT_EQ(SavedGamePath("../../"), "");
    EXPECT_EQ(SavedGamePath(std::string(100, 'x').c_str()), "data/savedgames/" + std::string(64, 'x') + ".sav");
}

TEST_F(SavedGames, LoadingAMissingOrOversizedFileSaysSo) {
    StartCampaign(false);
    Step();
    const Bytes before = Image();
    EXPECT_FALSE(LoadGame(*world, "data/savedgames/none.sav"));
    EXPECT_TRUE(capture.Contains("Error Loading File: 'data/savedgames/none.sav' - Check Path and File Exists!\n"));
    EXPECT_TRUE(capture.Contains("Current Working Directory: " + platform::WorkingDirectory() + "\n"));
    ASSERT_TRUE(platform::CreateDirectories(kSavedGamesFolder));
    const std::string big = SavedGamePath("big");
    ASSERT_TRUE(SaveGame(*world, big.c_str()));
    // Grows a valid save to one byte over the limit. Extra bytes after the campaign are otherwise
    // ignored, so only the size can be the reason for the refusal.
    std::filesystem::resize_file(big, kMaxSavedGameBytes + 1);
    EXPECT_FALSE(LoadGame(*world, big.c_str()));
    EXPECT_TRUE(capture.Contains("more than a save may"));
    EXPECT_EQ(Image(), before);
    EXPECT_EQ(world->GetMapScreen(), screen);
}

// A child saving in a loop is killed at random moments: what it leaves is always a whole save,
// the old one or the new.
TEST_F(SavedGames, AKilledSaveLeavesTheOldOrTheNewFile) {
    int a = -1, b = -1;
    MidGame(a, b);
    const std::string path = SavedGamePath("killed");
    ASSERT_TRUE(SaveGame(*world, path.c_str()));
    // The three images that may be found in the file: the first save, and those with 5000 and 5001
    // in cash[1], which the child writes in turn. They are built before the child starts, so what
    // it leaves can be compared with them.
    std::vector<Bytes> whole = {Image()};
    for (std::int32_t i = 0; i < 2; ++i) {
        Turn().cash[1] = 5000 + i;
        whole.push_back(Image());
    }
    // The fixed seed repeats the same delays in each run; the moment at which a kill meets a write
    // still depends on the system.
    std::mt19937 random(1234);
    int replaced = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        platform::ChildProcess child;
        ASSERT_TRUE(child.Start([&] {
            for (std::int32_t i = 0;; ++i) {
                Turn().cash[1] = 5000 + (i & 1);
                SaveGame(*world, path.c_str());
            }
        }));
        // Waits between 200 and 20199 microseconds, so that kills land at different points of a
        // save.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 20000));
        ASSERT_TRUE(child.Kill());
        // A missing file reads as no bytes at all, which matches none of the three images and so
        // fails as well.
        const Bytes left = platform::ReadWholeFile(path).value_or(Bytes{});
        EXPECT_NE(std::find(whole.begin(), whole.end(), left), whole.end()) << left.size() << " bytes";
        // Counts the rounds that end with one of the child's saves in place. With none, the child
        // would have been killed too early each time and the test would prove nothing.
        replaced += left != whole[0] ? 1 : 0;
    }
    EXPECT_GT(replaced, 0) << "the child never finished a save";
    // Only names ending in .sav are counted, so a temporary file left by a killed save does not
    // matter here.
    EXPECT_EQ(platform::FindFiles(std::string(kSavedGamesFolder) + "/*.sav").size(), 1u);
    EXPECT_TRUE(LoadGame(*world, path.c_str())) << capture.Text();
}

} // namespace
