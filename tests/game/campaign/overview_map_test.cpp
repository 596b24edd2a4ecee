// The campaign map on small maps written into a temporary program folder: loading, paths with the
// railway and territory rules, nearest-location searches, starting states, regions and the owner
// textures baked from the backgrounds.
#include "engine/core/resource_registry.h"
#include "engine/image/generic_dib.h"
#include "engine/image/rle_dib.h"
#include "engine/render/texture.h"
#include "engine/render/texture_resources.h"
#include "engine/ui/art_set_writer.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_state.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A campaign around the map: who moves, the sides, the costs and the generals it removes.
struct TestHost : CampaignMapHost {
    // Tests change this between calls. The map holds a pointer to the host, so the station rule
    // and the own and opponent answers follow the new value without a reload.
    int current = 0;
    // Indexed by player, holding the side. Players 0 and 1 play sides 0 and 1 unless a test swaps
    // the entries, which shows whether a result is a player or a side.
    int sides[2] = {0, 1};
    // Null in the plain fixture, whose maps are loaded without a registry. The region fixture and
    // the generated map set it before loading.
    ResourceRegistry* resources = nullptr;
    std::vector<int> removed;
    std::map<int, bool> moved;

    int GetCurrentPlayer() const override { return current; }
    // Any other player gives -1, so a neutral owner of -1 also has side -1.
    int GetSideOfPlayer(int p) const override { return p == 0 || p == 1 ? sides[p] : -1; }
    // The reverse of GetSideOfPlayer: with sides {1, 0}, side 0 gives player 1. A side that nobody
    // plays gives -1.
    int GetPlayerIndexOfSide(int side) const override { return sides[0] == side ? 0 : sides[1] == side ? 1 : -1; }
    void RemoveGeneral(int id) override { removed.push_back(id); }
    // The lookup inserts false for an id it has not met, so a general counts as unmoved until
    // SetGeneralMoved is called. That is also why this method cannot be const.
    bool IsGeneralMoved(int id) override { return moved[id]; }
    void SetGeneralMoved(int id) override { moved[id] = true; }
    // Kind 0 costs 100 and kind 3 costs 400. Different prices per kind let an army's value show
    // which kinds were counted.
    float GetUnitCost(int kind) const override { return 100.0f * float(kind + 1); }
    float GetGeneralCost() const override { return 1000.0f; }
    ResourceRegistry* GetResources() override { return resources; }
};

// The tests fill this by position: name, type, state, adjacencies, bitmap, station. Keep the
// order, or their brace lists change meaning. The default bitmap none.qk is not written by these
// tests, so such a location has no region image.
struct Section {
    std::string name, type = "open", state = "Iowa", adjacencies, bitmap = "none.qk";
    int station = 0;
};

// Writes the sections as an overviewmap file; each names its region bitmap.
std::string MapText(const std::vector<Section>& sections) {
    std::string text;
    // Sections are numbered from 0 without a gap, because loading ends at the first number that
    // has no name. The vector index is therefore also the location's index in the map.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        text += "[" + std::to_string(i) + "]\nunique_name=" + s.name + "\nfriendly_name=The " + s.name +
                "\nx=" + std::to_string(10 * i) + "\ny=" + std::to_string(20 * i) + "\ntype=" + s.type +
                "\nstate=" + s.state + "\nstation=" + std::to_string(s.station) + "\nbitmap=" + s.bitmap +
                "\nadjacencies=" + s.adjacencies + "\n\n";
    }
    return text;
}

// A region image width x height whose opaque area is the rectangle (inclusive corners).
std::vector<std::uint8_t> RegionImage(int width, int height, ImageRect area) {
    // The painter writes the colour through bgr and returns the alpha. The grey is the same
    // everywhere, so alpha alone separates the region from its surroundings.
    auto picture = PaintPicture(width, height, true, [&](int x, int y, std::uint8_t* bgr) {
        const bool in = x >= area.left && x <= area.right && y >= area.top && y <= area.bottom;
        bgr[0] = bgr[1] = bgr[2] = 200;
        return std::uint8_t(in ? 255 : 0);
    });
    return WriteQKBlock(*picture);
}

// The path must contain a '/': everything before the last one is created as a folder first.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    platform::CreateDirectories(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A 24-bit Targa background of one colour, at half brightness from row split down.
void WriteBackground(const std::string& path, int size, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     int split = 1 << 30) {
    // An 18-byte Targa header: type 2 is uncompressed true colour, and width and height are stored
    // low byte first. A size of 256 becomes the bytes 0 and 1.
    std::vector<std::uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = std::uint8_t(size & 0xFF);
    tga[13] = std::uint8_t(size >> 8);
    tga[14] = tga[12];
    tga[15] = tga[13];
    tga[16] = 24;
    // Puts the origin at the top left, so the first row written is the top one and split counts
    // rows from the top.
    tga[17] = 0x20;
    for (int i = 0; i < size * size; ++i) {
        // The default split of 1 << 30 lies beyond any row used here, which leaves the whole
        // picture at full brightness.
        const bool lower = i / size >= split;
        // Targa stores blue, green, red. The halving is integer division, so 255 becomes 127.
        tga.push_back(lower ? b / 2 : b);
        tga.push_back(lower ? g / 2 : g);
        tga.push_back(lower ? r / 2 : r);
    }
    WriteBytes(path, tga);
}

// Each test runs with a fresh temporary folder as its working directory, because the map opens its
// files by relative paths such as data/ini/overviewmap3.ini. The real folder is put back
// afterwards.
class OverviewMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path()));
        map.SetHost(&host);
    }
    void TearDown() override {
        // Leaves the temporary folder before the dir member is destroyed, which happens after
        // TearDown.
        platform::SetWorkingDirectory(oldFolder);
        // The next test uses the same relative ini name in another folder, so nothing cached from
        // this one may remain.
        platform::FlushProfileCache();
    }
    void Load(const std::vector<Section>& sections) { LoadText(MapText(sections)); }
    void LoadText(const std::string& text) {
        dir.Write("data/ini/overviewmap3.ini", text);
        // A test may call this twice and rewrite the same ini. Without the flush between writing
        // and loading, the second load could see the first text.
        platform::FlushProfileCache();
        map.Load(3);
    }
    int At(const char* name) const { return map.FindLocation(name); }
    // The name must exist: GetLocation returns null for an index outside the map, and this
    // dereferences the result. A later load replaces the locations, so fetch the reference again
    // after it.
    Location& Loc(const char* name) { return *map.GetLocation(At(name)); }

    testsupport::TempDir dir;
    std::string oldFolder;
    TestHost host;
    // Declared after host and therefore destroyed before it, since the map holds a pointer to the
    // host.
    OverviewMap map;
};

TEST_F(OverviewMapTest, ReadsLocationsWithDefaultsAndStopsAtTheFirstMissingName) {
    // There is no section [2], so Gamma in [3] is not reached and the count is 2. The repeated
    // Beta and the blank before Nowhere check how the list is split.
    LoadText("[0]\nunique_name=Alpha\nx=12\ny=-7\ntype=FORT\nstate=north carolina\nstation=2\nbitmap=none.qk\n"
             "adjacencies=Beta, Nowhere,Beta\nintersects_stations=Beta\n"
             "[1]\nunique_name=Beta\ntype=village\nstate=Texas\nbitmap=none.qk\nadjacencies=ALPHA\n"
             "[3]\nunique_name=Gamma\n");
    ASSERT_EQ(map.GetLocationCount(), 2);
    // Names are matched without regard to case: "alpha" finds Alpha, just as the link ALPHA in
    // Beta finds index 0.
    const Location& a = Loc("alpha");
    EXPECT_EQ(a.GetMapX(), 12);
    EXPECT_EQ(a.GetMapY(), -7);
    EXPECT_EQ(a.type, LOCATION_FORT);
    EXPECT_EQ(a.state, 14);
    // The file says station=2; a value other than 1 still makes a station.
    EXPECT_TRUE(a.IsStation());
    EXPECT_STREQ(a.displayName, "");
    EXPECT_STREQ(a.scenarioFile, "data/scenario/testlevel.ini");
    // Unknown names are skipped; links stay one-way as written.
    EXPECT_EQ(a.adjacent, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(a.intersectedStations, (std::vector<std::int32_t>{1}));
    const Location& b = Loc("Beta");
    // An unknown type or state does not reject the location. It is kept with LOCATION_UNKNOWN and
    // state -1.
    EXPECT_EQ(b.type, LOCATION_UNKNOWN);
    EXPECT_EQ(b.state, -1);
    EXPECT_FALSE(b.IsStation());
    EXPECT_EQ(b.adjacent, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(b.GetIndex(), 1);
    EXPECT_EQ(map.GetStateLocations(14), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(map.GetLocation(2), nullptr);
    EXPECT_EQ(map.GetLocation(-1), nullptr);
}

TEST_F(OverviewMapTest, AMissingFileGivesAnEmptyMapAndReplacesTheOldOne) {
    Load({{"A"}, {"B"}});
    ASSERT_EQ(map.GetLocationCount(), 2);
    platform::DebugCapture capture;
    map.Load(9);
    EXPECT_EQ(map.GetLocationCount(), 0);
    EXPECT_TRUE(capture.Contains("overviewmap9.ini"));
    // Even the path from 0 to 0 fails here, because index 0 is not in an empty map. On a map that
    // has the location, the same call succeeds with no steps.
    EXPECT_FALSE(map.FindLocationPath(0, 0, true));
}

TEST_F(OverviewMapTest, OverlongValuesAreCutToTheirFields) {
    // Both values are longer than their fields, which keep 63 and 259 characters and the
    // terminating zero. The names must be cut, not refused, so the location still loads.
    const std::string name(100, 'n'), scenario(300, 's');
    platform::DebugCapture capture;
    LoadText("[0]\nunique_name=" + name + "\nfriendly_name=" + name + "\nscenario=" + scenario + "\nbitmap=none.qk\n");
    ASSERT_EQ(map.GetLocationCount(), 1);
    EXPECT_EQ(std::string(map.locations[0].uniqueName), name.substr(0, 63));
    EXPECT_EQ(std::string(map.locations[0].displayName), name.substr(0, 63));
    EXPECT_EQ(std::string(map.locations[0].scenarioFile), scenario.substr(0, 259));
    EXPECT_TRUE(capture.Contains("cut to 63"));
    EXPECT_TRUE(capture.Contains("cut to 259"));
}

TEST_F(OverviewMapTest, AtMost128LocationsAndSearchesRefuseIndicesOutsideTheMap) {
    // A one-way chain: L1 links to L0, L2 to L1, and so on. Of the 130 sections the first 128 are
    // kept, and L0 can be reached from all of them.
    std::vector<Section> sections;
    for (int i = 0; i < 130; ++i)
        sections.push_back({"L" + std::to_string(i), "open", "Ohio", i ? "L" + std::to_string(i - 1) : ""});
    platform::DebugCapture capture;
    Load(sections);
    EXPECT_EQ(map.GetLocationCount(), kMaxLocations);
    EXPECT_TRUE(capture.Contains("more than 128"));
    EXPECT_FALSE(map.AddLocation(Location{}));
    // The longest path the map can hold: from 127 down to 0 it visits all 128 locations over 127
    // links.
    EXPECT_TRUE(map.FindLocationPath(127, 0, true));
    EXPECT_EQ(map.GetPathLength(), 127);
    for (auto [from, to] : {std::pair{-1, 0}, {0, -1}, {128, 0}, {0, 128}, {0, 100000}}) {
        EXPECT_FALSE(map.FindLocationPath(from, to, true)) << from << " " << to;
        // A refused search also clears the previous result: the length was 127 and must now read
        // -1, so a caller cannot follow an old path.
        EXPECT_EQ(map.GetPathLength(), -1);
    }
    EXPECT_FALSE(map.FindPathToNearest(-1, 0));
    EXPECT_FALSE(map.FindPathToNearest(128, 0));
    // A damaged link (as a saved map could hold) is passed over.
    map.locations[5].adjacent.push_back(1000);
    // Location 5 now links to 4, 1000 and -3. The search must skip the last two without indexing
    // the map with them, and still walk 5, 4, 3, 2, 1, 0.
    map.locations[5].adjacent.push_back(-3);
    EXPECT_TRUE(map.FindLocationPath(5, 0, true));
}

TEST_F(OverviewMapTest, PathsRunTargetFirstAndToItselfHaveNoStep) {
    Load({{"A", "open", "Ohio", "B"}, {"B", "open", "Ohio", "A,C"}, {"C", "open", "Ohio", "B"}, {"D"}});
    ASSERT_TRUE(map.FindLocationPath(At("A"), At("C"), false));
    // The path is stored from the target back to the start: C is 2, B is 1, A is 0. Its length
    // counts links, one less than the entries, and the next step is the entry just before the
    // start at the end.
    EXPECT_EQ(map.GetPath(), (std::vector<std::int32_t>{2, 1, 0}));
    EXPECT_EQ(map.GetPathLength(), 2);
    EXPECT_EQ(map.GetNextPathStep(), 1);
    // The last argument of FindLocationPath switches the territory rule off: false leaves
    // territoryRule at 1, true sets it to 0.
    EXPECT_EQ(map.territoryRule, 1);
    EXPECT_EQ(map.searchStart, &Loc("A"));

    // A start that is its own target succeeds with a single entry. The length is then 0 and not
    // -1, but there is no next step, so callers must tell "already there" from "no path" by the
    // length.
    ASSERT_TRUE(map.FindLocationPath(At("B"), At("B"), true));
    EXPECT_EQ(map.GetPath(), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(map.GetPathLength(), 0);
    EXPECT_EQ(map.GetNextPathStep(), -1);
    EXPECT_EQ(map.territoryRule, 0);

    platform::DebugCapture capture;
    EXPECT_FALSE(map.FindLocationPath(At("A"), At("D"), true));
    EXPECT_TRUE(capture.Contains("Path not found.\n"));
    EXPECT_EQ(map.GetPathLength(), -1);
    EXPECT_EQ(map.GetNextPathStep(), -1);
}

TEST_F(OverviewMapTest, StationsLinkOnlyInsideOneTerritory) {
    Load({{"S", "open", "Ohio", "T", "none.qk", 1},
          {"T", "open", "Ohio", "S", "none.qk", 1},
          {"U", "open", "Ohio", "S"}});
    struct Case {
        int ownerS, ownerT, current;
        bool adjacent;
    };
    // Two stations link when both or neither belong to the current player. With player 0 to move,
    // {1, -1} links because neither end is his, while {0, -1} does not because only S is.
    const Case cases[] = {
        {0, 0, 0, true}, {0, -1, 0, false}, {-1, -1, 0, true}, {1, -1, 0, true}, {0, 1, 1, false}, {1, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ownerS << " " << c.ownerT << " current " << c.current);
        Loc("S").owner = c.ownerS;
        Loc("T").owner = c.ownerT;
        host.current = c.current;
        EXPECT_EQ(Loc("S").IsAdjacentTo(At("T")), c.adjacent);
        // The territory rule is off here and the station rule still decides. S has no link but T,
        // so there is no way round a closed railway.
        EXPECT_EQ(map.FindLocationPath(At("S"), At("T"), true), c.adjacent);
    }
    // Not a station at one end: the link counts whoever owns it; no link at all: never.
    Loc("S").owner = 0;
    Loc("U").owner = -1;
    EXPECT_TRUE(Loc("U").IsAdjacentTo(At("S")));
    // U lists S but S does not list U: a link counts only from the location that names it.
    EXPECT_FALSE(Loc("S").IsAdjacentTo(At("U")));
}

TEST_F(OverviewMapTest, TheTerritoryRuleKeepsToNeutralAndTheStartersOwn) {
    Load({{"A", "open", "Ohio", "B"}, {"B", "open", "Ohio", "A,C"}, {"C", "open", "Ohio", "B"}});
    Loc("A").owner = 0;
    // In the last row the way through B is neutral and only C belongs to player 1. The path is
    // still refused, so the rule covers the target as well as the locations passed through.
    for (auto [ownerB, ownerC, kept] : {std::tuple{1, -1, false}, {-1, -1, true}, {0, 0, true}, {-1, 1, false}}) {
        SCOPED_TRACE(::testing::Message() << ownerB << " " << ownerC);
        Loc("B").owner = ownerB;
        Loc("C").owner = ownerC;
        EXPECT_EQ(map.FindLocationPath(At("A"), At("C"), false), kept);
        // With the rule switched off, the same owners do not matter and the two-link path is found
        // in every row.
        EXPECT_TRUE(map.FindLocationPath(At("A"), At("C"), true));
        EXPECT_EQ(map.GetPathLength(), 2);
    }
}

TEST_F(OverviewMapTest, TheNearestLocationWithAllFlagsIncludingTheStart) {
    Load({{"A", "open", "Ohio", "B"},
          {"B", "city", "Ohio", "A,C"},
          {"C", "fort", "Ohio", "B,D"},
          {"D", "fort", "Ohio", "C", "none.qk", 1}});
    // The locations form a chain, so from A the fort C is two links away and the fort D three.
    // Different owners let the flags choose between the two forts.
    Loc("C").owner = 1;
    Loc("D").owner = 0;
    // Leaves a territory rule of 1 and a start behind. The nearest searches below must not touch
    // either, which is checked further down.
    map.FindLocationPath(At("A"), At("B"), false);
    const Location* start = map.searchStart;

    ASSERT_TRUE(map.FindPathToNearest(At("A"), SEARCH_FORT));
    EXPECT_EQ(map.GetPath(), (std::vector<std::int32_t>{2, 1, 0}));
    // C is nearer but belongs to player 1, so asking for an own fort passes over it and ends at D,
    // three links away.
    ASSERT_TRUE(map.FindPathToNearest(At("A"), SEARCH_FORT | SEARCH_OWN));
    EXPECT_EQ(map.GetPathLength(), 3);
    ASSERT_TRUE(map.FindPathToNearest(At("A"), SEARCH_FORT | SEARCH_OPPONENT | SEARCH_EMPTY));
    EXPECT_EQ(map.GetPathLength(), 2);
    // A itself is neutral and empty. The start is tested first, so the path holds just A and has
    // no steps.
    ASSERT_TRUE(map.FindPathToNearest(At("A"), SEARCH_NEUTRAL | SEARCH_EMPTY));
    EXPECT_EQ(map.GetPath(), (std::vector<std::int32_t>{0}));
    // Territory and railway rules do not apply; the last path search's rule and start stay.
    EXPECT_TRUE(map.FindPathToNearest(At("A"), SEARCH_STATION));
    EXPECT_EQ(map.territoryRule, 1);
    EXPECT_EQ(map.searchStart, start);

    Loc("B").AddUnits(1, 3);
    Loc("D").general = 7;
    EXPECT_TRUE(map.FindPathToNearest(At("A"), SEARCH_UNITS));
    EXPECT_EQ(map.GetPathLength(), 1);
    EXPECT_TRUE(map.FindPathToNearest(At("A"), SEARCH_GENERAL));
    EXPECT_EQ(map.GetPathLength(), 3);
    platform::DebugCapture capture;
    // A location has one type, so it cannot be city and fort at once and the search must fail.
    // Unlike FindLocationPath, it fails without a debug message, but it also sets the length to
    // -1.
    EXPECT_FALSE(map.FindPathToNearest(At("A"), SEARCH_CITY | SEARCH_FORT));
    EXPECT_EQ(map.GetPathLength(), -1);
    EXPECT_FALSE(capture.Contains("Path not found"));
}

TEST_F(OverviewMapTest, TheNearestSearchTestsExactlyTheSearchFlags) {
    // A single location without links: the search finds the start or nothing, so its result is
    // exactly the flag test for that location.
    Load({{"A", "fort", "Ohio", "", "none.qk", 1}});
    Location& a = Loc("A");
    struct Setup {
        int owner, type, general, units;
        bool station;
    };
    const Setup setups[] = {{-1, LOCATION_FORT, -1, 0, true},
                            {0, LOCATION_CITY, 3, 0, false},
                            {1, LOCATION_OPEN, -1, 2, false},
                            {0, LOCATION_UNKNOWN, 5, 1, true}};
    for (int current : {0, 1}) {
        host.current = current;
        for (const Setup& s : setups) {
            a.owner = s.owner;
            a.type = s.type;
            a.general = s.general;
            a.units[4] = s.units;
            // Assigns the whole flag word, so a station from the previous setup does not carry
            // over.
            a.flags = s.station ? kLocationStation : 0;
            const std::uint32_t flags = a.GetSearchFlags();
            // Tries all 1024 combinations of the ten low bits. A match needs every required bit to
            // be present, and required 0 therefore always matches.
            for (std::uint32_t required = 0; required < 0x400; ++required)
                ASSERT_EQ(map.FindPathToNearest(0, required), (flags & required) == required)
                    << "current " << current << " owner " << s.owner << " required " << required;
        }
    }
}

TEST_F(OverviewMapTest, StartingStatesInBothStyles) {
    // One location in each state but Florida.
    std::vector<Section> sections;
    // Stops one short of kStateCount, leaving out Florida, the last state. Location Li then lies
    // in state i.
    for (int s = 0; s < kStateCount - 1; ++s)
        sections.push_back({"L" + std::to_string(s), "open", kStateNames[s]});
    // A second location in Ohio, state 4, so that one state has two locations whose owners can
    // differ.
    sections.push_back({"Extra", "city", "Ohio"});
    Load(sections);
    // Player 0 plays the South.
    host.sides[0] = 1;
    host.sides[1] = 0;
    platform::DebugCapture capture;
    map.AssignStartingStates(0);
    EXPECT_TRUE(capture.Contains("Setting ownership of L0 to: PLAYER2 : UNION\n"));
    EXPECT_TRUE(capture.Contains("Setting ownership of L8 to: PLAYER1 : CONFEDERATE\n"));
    EXPECT_TRUE(capture.Contains("Setting ownership of L1 to: PLAYER2 : NEUTRAL\n"));
    // Indexed by state. With the sides swapped, 1 marks the Union's states and 0 the Confederate
    // ones. A -1 is a neutral state or, for the last entry, one without a location.
    const int expected[kStateCount] = {1, -1, 1, 1, 1, -1, -1, -1, 0, 0, 0, 1, -1, 1, -1, 0, 0, -1};
    for (int s = 0; s < kStateCount; ++s)
        EXPECT_EQ(map.GetStateOwner(s), expected[s]) << kStateNames[s];
    EXPECT_EQ(Loc("L1").owner, -1); // Missouri
    EXPECT_EQ(Loc("Extra").owner, 1);
    // The owner is player 1, whose side is now 0. This would fail if the player number were
    // returned as the side.
    EXPECT_EQ(Loc("Extra").GetOwnerSide(), 0);
    // Florida has no location here: nobody owns it, whatever the style.
    EXPECT_EQ(map.GetStateOwner(17), -1);
    // 18 is one past the last state and gives -1 instead of reading beyond the table.
    EXPECT_EQ(map.GetStateOwner(18), -1);

    // A state split between owners belongs to nobody.
    Loc("Extra").owner = 0;
    // L4 still belongs to player 1 while Extra now belongs to player 0, so Ohio has no single
    // owner.
    EXPECT_EQ(map.GetStateOwner(4), -1);

    // Style 1 must also take away the ownership that style 0 handed out above, not just leave the
    // locations as they are.
    map.AssignStartingStates(1);
    for (const Location& loc : map.locations)
        EXPECT_EQ(loc.owner, -1) << loc.uniqueName;
    EXPECT_EQ(map.GetStateOwner(0), -1);
}

TEST_F(OverviewMapTest, ForcesAndOwnershipAnswers) {
    Load({{"A"}});
    Location& a = Loc("A");
    a.AddUnits(0, 5);
    a.AddUnits(3, 2);
    a.AddUnits(7, 9); // no such kind
    EXPECT_TRUE(a.HasUnits());
    // Added units are counted at once but may not move until ResetMovableUnits has run.
    EXPECT_FALSE(a.HasMovableUnits());
    a.ResetMovableUnits();
    // Removing units lowers the movable count too: 5 less 4 leaves 1 in both. Otherwise more units
    // could move than are present.
    a.RemoveUnits(0, 4);
    EXPECT_EQ(a.units[0], 1);
    EXPECT_EQ(a.movable[0], 1);
    EXPECT_EQ(a.movable[3], 2);
    // One unit of kind 0 at 100 and two of kind 3 at 400 make 900. The nine units of kind 7 add
    // nothing. The general below brings it to 1900.
    EXPECT_FLOAT_EQ(a.GetArmyValue(), 1 * 100.0f + 2 * 400.0f);
    a.general = 4;
    EXPECT_FLOAT_EQ(a.GetArmyValue(), 1900.0f);
    EXPECT_TRUE(a.HasUnmovedGeneral());
    // Clears the movable units and reports general 4 to the host as moved, because the location
    // stores only the general's id and asks the host for his state.
    a.MarkAllMoved();
    EXPECT_FALSE(a.HasUnmovedGeneral());
    EXPECT_FALSE(a.HasMovableUnits());
    // The general's id goes to the host's RemoveGeneral before the location forgets it, so the
    // host can drop him as well.
    a.ClearForces();
    EXPECT_EQ(host.removed, (std::vector<int>{4}));
    EXPECT_EQ(a.general, -1);
    EXPECT_FALSE(a.HasForces());

    host.current = 1;
    a.owner = 0;
    EXPECT_TRUE(a.IsOwnedByOpponent());
    EXPECT_FALSE(a.IsOwnedByCurrentPlayer());
    // Neutral ground is not the opponent's: the answer needs a real owner other than the current
    // player.
    a.owner = -1;
    EXPECT_FALSE(a.IsOwnedByOpponent());
    EXPECT_EQ(a.GetOwnerSide(), -1);
}

// Adds what regions need for textures: loaders that can open them and a registry to hold them.
// With a registry on the host, loading a map also bakes or opens the owner textures.
class OverviewMapRegionTest : public OverviewMapTest {
protected:
    void SetUp() override {
        OverviewMapTest::SetUp();
        InstallTextureResourceLoaders();
        host.resources = &registry;
        host.current = 0;
    }
    ResourceRegistry registry;
};

TEST_F(OverviewMapRegionTest, RegionsHitTheirOpaquePixelsAndSizeTheirTextures) {
    // 64 x 20 opaque pixels at (30, 40) in a 256 x 256 map.
    WriteBytes(dir.File("data/map3/r.QK"), RegionImage(256, 256, {30, 40, 93, 59}));
    MapRegion region;
    ASSERT_TRUE(region.LoadImage("data/map3/r.QK"));
    EXPECT_EQ(region.bounds.left, 30);
    EXPECT_EQ(region.bounds.top, 40);
    EXPECT_EQ(region.bounds.right, 93);
    // The bounds are inclusive: 64 columns from 30 end at 93, and 20 rows from 40 end at 59.
    EXPECT_EQ(region.bounds.bottom, 59);
    EXPECT_EQ(region.textureWidth, 128);
    // 20 rows alone would fit a side of 32. The texture is square, so the 64 columns set both
    // sides, and the next power of two above 64 is 128.
    EXPECT_EQ(region.textureHeight, 128);
    EXPECT_TRUE(region.HitTest(30.0f, 40.0f));
    EXPECT_TRUE(region.HitTest(92.9f, 58.5f));
    // The last column and row of the bounds fall outside, as do the points around it.
    EXPECT_FALSE(region.HitTest(93.0f, 50.0f));
    EXPECT_FALSE(region.HitTest(50.0f, 59.0f));
    EXPECT_FALSE(region.HitTest(29.0f, 45.0f));
    // This value does not fit an int. It has to be refused while still a float, since converting
    // it would be undefined behaviour.
    EXPECT_FALSE(region.HitTest(1e30f, 45.0f));
    // The side is the first power of two greater than the size, so 64 itself goes up to 128 and an
    // empty region gets 1.
    for (auto [size, side] : {std::pair{64, 128}, {100, 128}, {0, 1}, {1, 2}, {1024, 2048}})
        EXPECT_EQ(RegionTextureSide(size), side) << size;
    EXPECT_EQ(MapRegion::TextureName("data/map0/iowa_b.qk", "_blue.tex"), "data/map0/iowa_b_blue.tex");
    // The name is cut at the first ".qk" in any case and the rest is dropped, here ".qk/x" too. A
    // name without that extension gives an empty one.
    EXPECT_EQ(MapRegion::TextureName("a.Qk.qk/x", "_tan.tex"), "a_tan.tex");
    EXPECT_EQ(MapRegion::TextureName("a.png", "_tan.tex"), "");

    // A copy shares the image.
    MapRegion copy = region;
    EXPECT_EQ(copy.image.Get(), region.image.Get());
    EXPECT_TRUE(copy.HitTest(31.0f, 41.0f));
}

TEST_F(OverviewMapRegionTest, UnreadableRegionsAndBackgroundsLeaveNoTexturesAndPlayGoesOn) {
    WriteBytes(dir.File("data/map3/broken.qk"), {'Q', 'K', 1, 2, 3});
    WriteBytes(dir.File("data/map3/good.qk"), RegionImage(64, 64, {4, 4, 11, 11}));
    // Wider than any texture may be.
    WriteBytes(dir.File("data/map3/wide.qk"), RegionImage(4200, 4, {0, 0, 4199, 1}));
    // Of the three backgrounds just the north one is written, so the good region can bake its blue
    // texture but not the other two.
    WriteBackground(dir.File("data/map3/background_north.tga"), 64, 0, 0, 255);
    platform::DebugCapture capture;
    Load({{"Broken", "open", "Ohio", "Good", "data/map3/broken.qk"},
          {"Good", "open", "Ohio", "Broken", "data/map3/good.qk"},
          {"Outside", "open", "Ohio", "", "../outside.qk"},
          {"Wide", "open", "Ohio", "", "data/map3/wide.qk"}});
    ASSERT_EQ(map.GetLocationCount(), 4);
    // The image itself was read, so picking works on it although no texture can be made from it.
    EXPECT_TRUE(Loc("Wide").region.HitTest(4000.0f, 0.0f));
    EXPECT_EQ(Loc("Wide").region.GetOwnerTexture(0), -1);
    EXPECT_TRUE(capture.Contains("Owner texture could not be baked: data/map3/wide_blue.tex"));
    const MapRegion& broken = Loc("Broken").region;
    EXPECT_FALSE(broken.image);
    EXPECT_FALSE(broken.HitTest(5.0f, 5.0f));
    EXPECT_EQ(broken.GetOwnerTexture(0), -1);
    EXPECT_TRUE(capture.Contains("Map region image could not be read: data/map3/broken.qk"));
    // Only the north background exists.
    const MapRegion& good = Loc("Good").region;
    EXPECT_NE(good.GetOwnerTexture(0), -1);
    EXPECT_EQ(good.GetOwnerTexture(1), -1);
    EXPECT_EQ(good.GetOwnerTexture(-1), -1);
    EXPECT_TRUE(capture.Contains("Map background could not be read: data/map3/background_south.tga"));
    EXPECT_TRUE(capture.Contains("No owner texture: data/map3/good_tan.tex"));
    EXPECT_FALSE(Loc("Outside").region.image);
    EXPECT_TRUE(capture.Contains("outside the program folder"));
    // Broken has no image and still takes part in paths: links do not depend on the regions.
    EXPECT_TRUE(map.FindLocationPath(0, 1, false));
}

// A 4 x 4 "C2" image of plain (opaque) rows whose header claims the given drawn bounds.
std::vector<std::uint8_t> C2Region(ImageRect claimed) {
    C2Header head;
    head.width = head.height = 4;
    head.rowCoding = 0;
    // The total covers the header and 32 bytes of pixels: 4 x 4 at two bytes each. It must agree
    // with the zeros written below.
    head.totalSize = static_cast<std::uint32_t>(kC2HeaderSize + 2 * 4 * 4);
    head.bounds = claimed;
    ByteWriter out;
    head.Write(out);
    out.Zeros(2 * 4 * 4);
    return out.Buffer();
}

TEST_F(OverviewMapRegionTest, BoundsAFileClaimsAreKeptInsideItsImage) {
    WriteBackground(dir.File("data/map3/background_north.tga"), 64, 0, 0, 255);
    // The claims reach the ends of int on purpose. In the second row, computing the width from the
    // claimed edges would overflow, so they must be cut to 0 to 3 before any arithmetic.
    const struct {
        ImageRect claimed, kept;
    } cases[] = {
        {{-2, -1, INT_MAX, 3}, {0, 0, 3, 3}},
        {{INT_MIN, 1, INT_MAX - 1, INT_MAX}, {0, 1, 3, 3}},
        {{INT_MAX - 2, 0, INT_MAX, 3}, {0, 0, 0, 0}}, // wholly outside: empty
        {{1, 1, 2, 2}, {1, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.claimed.left << " " << c.claimed.top << " " << c.claimed.right << " " << c.claimed.bottom);
        WriteBytes(dir.File("data/map3/claims.qk"), C2Region(c.claimed));
        // Every case uses the same file name. A texture left by the previous case would be reused
        // as it stands, and the new bounds would not be baked.
        std::filesystem::remove(dir.File("data/map3/claims_blue.tex"));
        MapRegion region;
        ASSERT_TRUE(region.Load("data/map3/claims.qk", &registry, 3));
        EXPECT_EQ(region.bounds.left, c.kept.left);
        EXPECT_EQ(region.bounds.top, c.kept.top);
        EXPECT_EQ(region.bounds.right, c.kept.right);
        EXPECT_EQ(region.bounds.bottom, c.kept.bottom);
        // A 4 x 4 image can keep at most four columns, and the next power of two above 4 is 8. A
        // larger width would mean the claimed bounds had been used.
        EXPECT_LE(region.textureWidth, 8);
        // The right edge is excluded from hits, so x = 1 is inside when the kept right edge is 2
        // or 3. The empty region has 0 there and hits nothing.
        EXPECT_EQ(region.HitTest(1.0f, 1.0f), c.kept.right > 1);
    }
}

TEST_F(OverviewMapRegionTest, OwnerTexturesAreBakedFromTheBackgroundsAndThenReused) {
    // The opaque area is 64 x 20 from (100, 60). Map row 70, where the backgrounds turn dark, is
    // thus region row 10.
    WriteBytes(dir.File("data/map3/iowa_b.qk"), RegionImage(256, 256, {100, 60, 163, 79}));
    // Darker from the region's eleventh row down, to tell the texture's rows apart.
    WriteBackground(dir.File("data/map3/background_north.tga"), 256, 0, 0, 255, 70);
    WriteBackground(dir.File("data/map3/background_south.tga"), 256, 128, 128, 128, 70);
    WriteBackground(dir.File("data/map3/background_neutral.tga"), 256, 210, 180, 140, 70);
    // The default bitmap names the region; no scratch file may appear anywhere in the folder.
    LoadText("[0]\nunique_name=Des Moines\nstate=Iowa\n");
    ASSERT_EQ(map.GetLocationCount(), 1);
    const MapRegion& region = map.locations[0].region;
    // The default path is built from the state's name and points to map 0's folder, even though
    // map 3 is being loaded.
    EXPECT_EQ(region.bitmapPath, "data/map0/iowa_b.qk");
    EXPECT_FALSE(region.image); // the default lies in map 0's folder, which this program lacks

    LoadText("[0]\nunique_name=Des Moines\nstate=Iowa\nbitmap=data/map3/iowa_b.qk\n");
    // Taken anew because the second load replaced the locations; the reference above belongs to
    // the first load.
    const MapRegion& baked = map.locations[0].region;
    // Slots run blue, tan, grey, which is north, neutral, south, so a slot is not a player number.
    // The neutral background 210, 180, 140 reads D2 B4 8C in the colour table.
    const char* names[3] = {"data/map3/iowa_b_blue.tex", "data/map3/iowa_b_tan.tex", "data/map3/iowa_b_grey.tex"};
    const std::uint32_t colours[3] = {0xFF0000FF, 0xFFD2B48C, 0xFF808080};
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(names[slot]);
        ASSERT_NE(baked.ownerTextures[slot], -1);
        EXPECT_EQ(registry.GetName(baked.ownerTextures[slot]), std::string(names[slot]));
        auto* texture = static_cast<CTexture*>(registry.Get(baked.ownerTextures[slot]));
        ASSERT_NE(texture, nullptr);
        ASSERT_TRUE(texture->HasPixels());
        EXPECT_EQ(texture->bitmap->width, 128u);
        EXPECT_EQ(texture->bitmap->height, 128u);
        EXPECT_NE(texture->bitmap->propertyFlags & bmpflag::kDxt3, 0u);
        // The first rows are the region's bottom.
        auto texel = [&](float u, float v) {
            // Takes texture coordinates from 0 to 1. The callers add half a texel, as in 10.5 /
            // 128, to sample the middle of a texel and not the border between two.
            TColor c;
            const float uv[2] = {u, v};
            texture->GetTexelColor(&c, uv, 0);
            return c;
        };
        // Region rows 0-19 sit at texture rows 127 down to 108: region row 5 is bright, 15 dark.
        const TColor bright = texel(10.5f / 128, (127 - 5 + 0.5f) / 128);
        const TColor dark = texel(10.5f / 128, (127 - 15 + 0.5f) / 128);
        // The sampler reads DXT3's four alpha bits as the top of the byte.
        EXPECT_GE(bright.a, 240);
        EXPECT_GE(dark.a, 240);
        // DXT3 stores its colours with five or six bits per channel, so a baked value can differ a
        // little from the background's.
        EXPECT_NEAR(bright.r, (colours[slot] >> 16) & 0xFF, 8);
        EXPECT_NEAR(bright.g, (colours[slot] >> 8) & 0xFF, 8);
        EXPECT_NEAR(bright.b, colours[slot] & 0xFF, 8);
        EXPECT_NEAR(dark.r, ((colours[slot] >> 16) & 0xFF) / 2, 8);
        EXPECT_NEAR(dark.b, (colours[slot] & 0xFF) / 2, 8);
        // Row 120 holds region pixels, but the region fills only columns 0 to 63, so column 100 is
        // transparent.
        EXPECT_EQ(texel(100.5f / 128, 120.5f / 128).a, 0); // right of the region
        EXPECT_EQ(texel(10.5f / 128, 10.5f / 128).a, 0);   // below it
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(entry.is_directory() || name.ends_with(".tex") || name.ends_with(".qk") || name.ends_with(".tga") ||
                    name.ends_with(".ini"))
            << name;
    }

    // Present files are used as they stand: the backgrounds are not read again.
    std::filesystem::remove(dir.File("data/map3/background_north.tga"));
    // An empty registry has none of the textures already loaded, so the load below has to open the
    // .tex files from the folder.
    ResourceRegistry fresh;
    host.resources = &fresh;
    platform::DebugCapture capture;
    map.Load(3);
    EXPECT_NE(map.locations[0].region.GetOwnerTexture(0), -1);
    // The north background is gone, so trying to read it would leave a message with its name.
    // Silence shows that the stored textures were enough.
    EXPECT_FALSE(capture.Contains("background"));
}

} // namespace

namespace {

// Map 0 as the generator writes it, read from the program folder above its data.
class GeneratedMapTest : public testsupport::GeneratedDataTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
        host.resources = &registry;
        map.SetHost(&host);
    }
    void TearDown() override { platform::SetWorkingDirectory(oldFolder); }

    std::string oldFolder;
    ResourceRegistry registry;
    TestHost host;
    OverviewMap map;
};

TEST_F(GeneratedMapTest, MapZeroHasTheIconPlacesEveryStateAndPreBakedTextures) {
    platform::DebugCapture capture;
    // The capture is set up first so that it holds all messages of this load; the two checks after
    // it look for any sign of baking or reading trouble.
    map.Load(0);
    // Nothing had to be baked or could not be read.
    EXPECT_FALSE(capture.Contains("could not")) << capture.Text();
    EXPECT_FALSE(capture.Contains("No owner texture")) << capture.Text();
    std::vector<std::pair<int, int>> forts, cities;
    int stations = 0;
    for (int i = 0; i < map.GetLocationCount(); ++i) {
        const Location& loc = map.locations[i];
        SCOPED_TRACE(loc.uniqueName);
        // The fort table below holds points 32 left of and above the location, so 32 is taken off
        // first: a fort at (83, 209) matches the entry (51, 177). Cities are compared as they are.
        if (loc.type == LOCATION_FORT)
            forts.push_back({loc.mapX - 32, loc.mapY - 32});
        if (loc.type == LOCATION_CITY)
            cities.push_back({loc.mapX, loc.mapY});
        EXPECT_NE(loc.type, LOCATION_UNKNOWN);
        EXPECT_NE(loc.state, -1);
        EXPECT_STREQ(loc.scenarioFile, "data/scenario/testlevel.ini");
        for (int a : loc.adjacent) {
            // Loading keeps links one-way as written, so the data must name each link from both
            // ends. Otherwise an army could go somewhere and not come back the same way.
            const auto& back = map.locations[a].adjacent;
            EXPECT_NE(std::find(back.begin(), back.end(), i), back.end()) << map.locations[a].uniqueName;
        }
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_NE(loc.region.ownerTextures[slot], -1);
        // The region holds its own point, 1024 x 1024 map coordinates.
        EXPECT_TRUE(loc.region.HitTest(float(loc.mapX), float(loc.mapY)));
        int w[2];
        loc.region.image->GetSize(w);
        EXPECT_EQ(w[0], 1024);
        EXPECT_EQ(w[1], 1024);
        stations += loc.IsStation();
    }
    // Both lists are sorted before comparing, so the order of the locations in the map file does
    // not matter.
    std::sort(forts.begin(), forts.end());
    std::sort(cities.begin(), cities.end());
    using Points = std::vector<std::pair<int, int>>;
    Points fortIcons = {{51, 177}, {588, 343}, {354, 445}, {685, 829}};
    Points cityIcons = {{259, 211}, {176, 379}, {385, 362}, {270, 502}, {503, 286}, {533, 377},
                        {611, 467}, {182, 715}, {368, 684}, {592, 675}, {650, 747}, {683, 232},
                        {716, 338}, {809, 266}, {921, 312}, {831, 508}, {744, 589}, {452, 545}};
    std::sort(fortIcons.begin(), fortIcons.end());
    std::sort(cityIcons.begin(), cityIcons.end());
    EXPECT_EQ(forts, fortIcons);
    EXPECT_EQ(cities, cityIcons);
    EXPECT_GE(stations, 2);
    // The 4 forts and 18 cities make 22, so a higher count proves that locations of another type
    // exist.
    EXPECT_GT(map.GetLocationCount(), 22); // open ground too

    // North vs. South: each side starts with a fort; Free For All: nobody owns anything.
    map.AssignStartingStates(0);
    int fortsOf[2] = {};
    for (const Location& loc : map.locations)
        if (loc.type == LOCATION_FORT && loc.owner >= 0)
            ++fortsOf[loc.owner];
    EXPECT_GE(fortsOf[0], 1);
    EXPECT_GE(fortsOf[1], 1);
    for (int s = 0; s < kStateCount; ++s)
        EXPECT_FALSE(map.GetStateLocations(s).empty()) << kStateNames[s];
    // The host's default sides apply here, so player 0 holds the northern state 0 and player 1
    // holds state 17. State 1 is neutral.
    EXPECT_EQ(map.GetStateOwner(0), 0);
    EXPECT_EQ(map.GetStateOwner(17), 1);
    EXPECT_EQ(map.GetStateOwner(1), -1);
    map.AssignStartingStates(1);
    for (int s = 0; s < kStateCount; ++s)
        EXPECT_EQ(map.GetStateOwner(s), -1);
}

TEST(Location, UnitCountsStopAtTheEndsOfTheirRange) {
    // Counts from set-up files and saved games may be anything; sums must not wrap.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // A bare location without a map or host: adding and removing units works on its own counts
    // alone.
    Location l;
    l.AddUnits(UNIT_CAVALRY, kMax);
    l.AddUnits(UNIT_CAVALRY, kMax);
    EXPECT_EQ(l.units[UNIT_CAVALRY], kMax);
    // Removing the lowest int amounts to adding 2147483648. The amount cannot simply be negated,
    // as the result does not fit, so the count has to stay at the top.
    l.RemoveUnits(UNIT_CAVALRY, kMin);
    EXPECT_EQ(l.units[UNIT_CAVALRY], kMax);
    l.AddUnits(UNIT_CANNON, kMin);
    l.RemoveUnits(UNIT_CANNON, kMax);
    // Counts may go below zero: they stop at the ends of int, not at 0. Adding 5 afterwards gives
    // exactly kMin + 5.
    EXPECT_EQ(l.units[UNIT_CANNON], kMin);
    l.AddUnits(UNIT_CANNON, 5);
    EXPECT_EQ(l.units[UNIT_CANNON], kMin + 5);
}

} // namespace
