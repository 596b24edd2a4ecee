// Saved games: the record writers, the checked parse into staging records, the install of a
// parsed campaign, and the file operations around them.

#include "game/campaign/saved_games.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "game/campaign/app_world.h"
#include "game/campaign/turn_controller.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string_view>
#include <utility>

namespace {

// ---- writing ----

void WriteString(ByteWriter& out, const char* text) {
    // The terminating zero is written too; Parser::String finds the end of the text by it.
    out.Bytes(text, std::strlen(text) + 1);
}

// Writes no count, so the reader must already know n. WriteList is the form that carries its
// length.
void WriteI32s(ByteWriter& out, const std::int32_t* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out.I32(values[i]);
}

void WriteList(ByteWriter& out, const std::vector<std::int32_t>& list) {
    out.U32(static_cast<std::uint32_t>(list.size()));
    WriteI32s(out, list.data(), list.size());
}

// The map record's fields, whichever holds them.
void WriteMapFields(ByteWriter& out, const std::vector<Location>& locations, const std::vector<std::int32_t>& path,
                    const std::vector<std::int32_t>& queue, const std::uint8_t* visited,
                    const std::int32_t* predecessor, std::uint8_t territoryRule, std::int32_t searchStart) {
    // The order here is the file format: Parser::ReadMap reads the same fields in the same order,
    // and a change to one needs the same change to the other. The visited and predecessor arrays
    // are written at their full kMaxLocations length, however few locations there are.
    out.U8(kSavedRecordVersion);
    out.U32(static_cast<std::uint32_t>(locations.size()));
    for (const Location& l : locations)
        WriteLocationRecord(out, l);
    WriteList(out, path);
    WriteList(out, queue);
    out.Bytes(visited, kMaxLocations);
    WriteI32s(out, predecessor, kMaxLocations);
    out.U8(territoryRule);
    out.I32(searchStart);
}

void WritePlayer(ByteWriter& out, std::int32_t cash, std::int32_t kind, const CTurnController* controller) {
    out.I32(cash);
    // A player without a controller is written as kind -1 with no record after it, so the reader
    // knows there is nothing to load. ReadCampaign later refuses such a campaign.
    if (!controller)
        kind = -1;
    out.I32(kind);
    if (kind != -1)
        controller->Save(out);
}

void WriteGenerals(ByteWriter& out, const std::vector<GeneralRecord>& generals) {
    // The same count and records that Parser::ReadGenerals expects, used for the pool and for the
    // staged map table.
    out.U32(static_cast<std::uint32_t>(generals.size()));
    for (const GeneralRecord& g : generals)
        WriteGeneralRecord(out, g);
}

// The turn record's head; the world's turn state and a staged one name their fields alike.
template <typename Turn>
void WriteTurnHead(ByteWriter& out, const Turn& turn) {
    // The callers write both players between this head and WriteTurnTail; Parser::ReadTurn reads
    // all three as one record.
    out.U8(kSavedRecordVersion);
    out.I32(turn.placementIndex);
    out.I32(turn.gameStyle);
    out.I32(turn.mapIndex);
    out.I32(turn.currentPlayer);
    out.I32(turn.turnCounter);
}

void WriteTurnTail(ByteWriter& out, const std::vector<std::int32_t>& placementList, std::int32_t itemsPerSide,
                   const std::int32_t* spawnCountdowns, std::int32_t generalCountdown) {
    WriteList(out, placementList);
    out.I32(itemsPerSide);
    WriteI32s(out, spawnCountdowns, UNIT_KIND_COUNT);
    out.I32(generalCountdown);
}

// What an image holds besides its locations, and about what a location takes.
constexpr std::size_t kImageReserve = 4096;
constexpr std::size_t kLocationReserve = 256;

// Every element of the magic array is written, which matches the sizeof that ParseSavedGame reads
// back.
void WriteHead(ByteWriter& out) {
    for (char c : kSavedGameMagic)
        out.U8(static_cast<std::uint8_t>(c));
    out.U32(kSavedGameConstant);
    out.U8(0);
}

// ---- reading ----

// Every refusal names the record and where in the bytes it was found.
class Parser {
public:
    // Only references are kept, so the reader and the checks must outlive the parser. The read
    // methods return false at the first fault and leave their output half filled;
    // ParseCampaignState throws that away.
    Parser(ByteReader& in, const SavedGameChecks& checks) : in(in), checks(checks) {}

    // Returns false in every case, so a check can report and leave in one statement. The offset is
    // where the reader stands now, usually just behind the value at fault.
    bool Fail(const char* record, const char* what) {
        DebugPrintf("Saved game refused: %s at offset %zu: %s\n", record, in.Position(), what);
        return false;
    }
    bool Fail(const std::string& record, const char* what) { return Fail(record.c_str(), what); }

    bool Version(const std::string& record) {
        const std::uint8_t v = in.U8();
        // Tested before the value, so that a file that ends here is reported as cut off and not as
        // a wrong version.
        if (!in.Ok())
            return Fail(record, "the file ends before its version byte");
        if (v != kSavedRecordVersion)
            return Fail(record, "version byte is not 0");
        return true;
    }
    // A zero-terminated string of at most maxLength characters; the cursor moves past its zero.
    bool String(const std::string& record, const char* what, std::size_t maxLength, std::string& out) {
        const std::size_t left = in.Remaining();
        const char* p = reinterpret_cast<const char*>(in.Current());
        // The search covers only the bytes that are left, so a string without its zero cannot lead
        // past the end of the data.
        const void* end = in.Ok() ? std::memchr(p, 0, left) : nullptr;
        if (!end) {
            in.Skip(left + 1);
            return Fail(record, (std::string(what) + ": the file ends inside the string").c_str());
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - p);
        // The limit does not count the zero: with a maximum of 259, a text of 259 characters
        // passes and one of 260 is refused.
        if (length > maxLength)
            return Fail(record, (std::string(what) + ": longer than its field").c_str());
        out.assign(p, length);
        in.Skip(length + 1);
        return true;
    }
    // For fixed character arrays. N - 1 keeps room for the zero: a field of 32 takes at most 31
    // characters. The length is checked before the copy, and the field stays untouched when the
    // string is refused.
    template <std::size_t N>
    bool Field(const std::string& record, const char* what, char (&field)[N]) {
        std::string text;
        if (!String(record, what, N - 1, text))
            return false;
        std::memcpy(field, text.data(), text.size());
        field[text.size()] = '\0';
        return true;
    }
    // A count of elements of at least minBytes each, checked against the bytes left before any
    // of them is made.
    bool Count(const std::string& record, const char* what, std::size_t minBytes, std::size_t limit, std::uint32_t& n) {
        n = in.U32();
        if (!in.Ok())
            return Fail(record, (std::string(what) + ": the file ends before the count").c_str());
        // Divides the bytes left instead of multiplying the count, which could overflow. With 10
        // bytes left and 4 per element, a count of 2 passes and 3 is refused, before the caller
        // allocates anything.
        if (n > limit || n > in.Remaining() / minBytes)
            return Fail(record, (std::string(what) + ": count " + std::to_string(n) + " too large").c_str());
        return true;
    }
    // A list of i32 location indices in 0..n-1.
    bool IndexList(const std::string& record, const char* what, std::int32_t locations,
                   std::vector<std::int32_t>& out) {
        std::uint32_t n = 0;
        if (!Count(record, what, 4, 1u << 30, n))
            return false;
        out.resize(n);
        // No test for the end of the data is needed in the loop: Count has made sure that four
        // bytes are there for each entry.
        for (std::int32_t& v : out) {
            v = in.I32();
            if (v < 0 || v >= locations)
                return Fail(record, (std::string(what) + ": location index out of range").c_str());
        }
        return true;
    }
    bool Counts(const std::string& record, const char* what, std::int32_t* out, std::size_t n) {
        // Everything is read before anything is judged, so a file cut short is reported as such
        // and not as a bad number. Zero is an allowed count.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = in.I32();
        if (!in.Ok())
            return Fail(record, (std::string(what) + ": the file ends inside them").c_str());
        for (std::size_t i = 0; i < n; ++i)
            if (out[i] < 0)
                return Fail(record, (std::string(what) + ": a negative count").c_str());
        return true;
    }
    // True while the reader has not run out. Callers read several plain fields, ask once here, and
    // only then judge the values.
    bool Cut(const std::string& record) { return in.Ok() || Fail(record, "the file ends inside the record"); }

    // The index only names the record in messages; the second argument is the number of locations,
    // against which neighbour indices are checked.
    bool ReadLocation(std::int32_t index, std::int32_t locations, Location& l);
    bool ReadGeneral(const std::string& record, GeneralRecord& g);
    bool ReadMap(SavedMap& map);
    bool ReadGenerals(const char* what, std::size_t limit, std::vector<GeneralRecord>& out);
    bool ReadTurn(SavedTurnState& turn);
    bool ReadCampaign(SavedCampaign& c);
    bool CrossCheck(const SavedCampaign& c);

    ByteReader& in;
    const SavedGameChecks& checks;
};

// The smallest location and general records: empty lists and strings.
constexpr std::size_t kMinLocationBytes = 1 + 20 + 4 + 3 + 16 + 40 + 4 + 4 + 20 + 2 + 1 + 24;
// By field: the version, two empty strings, three i32, the in-use byte, the location, the moved
// byte and five army counts, 41 bytes in all. A field added to the record has to be added here as
// well, or Count works with the wrong minimum.
constexpr std::size_t kMinGeneralBytes = 1 + 2 + 12 + 1 + 4 + 1 + 20;
// No rules file names more generals than this; the map screen makes sprites per pool general.
constexpr std::size_t kMaxPoolGenerals = 1024;
// Counts characters without the terminating zero.
constexpr std::size_t kMaxPathLength = 259;

bool Parser::ReadLocation(std::int32_t index, std::int32_t locations, Location& l) {
    // Reads exactly what WriteLocationRecord writes, in the same order. Links to other locations
    // are checked only for range here; whether the general named really exists is left to
    // CrossCheck, because the map table comes later in the file.
    const std::string record = "location " + std::to_string(index);
    if (!Version(record))
        return false;
    l.aiScore = in.F32();
    l.aiReinforcementStamp = in.I32();
    l.aiGeneralStamp = in.I32();
    l.mapX = in.I32();
    l.mapY = in.I32();
    if (!Cut(record) || !IndexList(record, "adjacent locations", locations, l.adjacent))
        return false;
    if (!Field(record, "unique name", l.uniqueName) || !Field(record, "display name", l.displayName) ||
        !Field(record, "scenario", l.scenarioFile))
        return false;
    // The path comes from the file, so it is held to the scenario folder before anything can open
    // it.
    if (!IsSavedScenarioPath(l.scenarioFile))
        return Fail(record, "scenario is not a path below data/scenario/");
    l.type = in.I32();
    l.flags = in.U32();
    l.owner = in.I32();
    l.state = in.I32();
    if (!Cut(record))
        return false;
    if (l.type < LOCATION_UNKNOWN || l.type > LOCATION_FORT)
        return Fail(record, "type out of range");
    if (l.owner < -1 || l.owner > 1)
        return Fail(record, "owner out of range");
    // -1 is allowed for the state as it is for the owner; the upper end is exclusive.
    if (l.state < -1 || l.state >= kStateCount)
        return Fail(record, "state out of range");
    if (!Counts(record, "units", l.units, kLocationUnitKinds))
        return false;
    for (std::int32_t& n : l.deployed)
        n = in.I32();
    l.general = in.I32();
    if (!Cut(record))
        return false;
    // -1 stands for no general. Any other ID has to turn up in the map table, which CrossCheck
    // tests.
    if (l.general < -1)
        return Fail(record, "general ID out of range");
    if (!IndexList(record, "intersected stations", locations, l.intersectedStations) ||
        !Counts(record, "movable units", l.movable, kLocationUnitKinds) || !Version(record + " region"))
        return false;
    // Only a flag of 1 is followed by a path. The path is merely stored here; the region is loaded
    // from it in InstallCampaign, once the whole file has been accepted.
    const std::uint8_t hasBitmap = in.U8();
    if (!Cut(record))
        return false;
    if (hasBitmap > 1)
        return Fail(record, "has-bitmap is neither 0 nor 1");
    if (hasBitmap) {
        if (!String(record, "bitmap", kMaxPathLength, l.region.bitmapPath))
            return false;
        if (!IsSavedBitmapPath(l.region.bitmapPath.c_str()))
            return Fail(record, "bitmap is not a .qk path below data/");
    }
    l.highlighted = in.U8();
    // generalsInStock is a single value, passed as an array of one to get the same checks as the
    // stock.
    if (!Cut(record) || !Counts(record, "fort stock", l.fortStock, kLocationUnitKinds) ||
        !Counts(record, "generals in stock", &l.generalsInStock, 1))
        return false;
    return true;
}

bool Parser::ReadGeneral(const std::string& record, GeneralRecord& g) {
    if (!Version(record) || !Field(record, "name", g.name) || !Field(record, "icon set", g.iconSpriteName))
        return false;
    if (!IsSavedIconSetName(g.iconSpriteName))
        return Fail(record, "icon set is not a plain name");
    g.poolIndex = in.I32();
    g.id = in.I32();
    g.side = in.I32();
    g.inUse = in.U8();
    g.location = in.I32();
    g.moved = in.U8();
    // Counts also notices when the data ended in one of the fields before the army, so the range
    // checks below never judge values from a file cut short.
    if (!Counts(record, "army", g.army, UNIT_KIND_COUNT))
        return false;
    if (g.id < 0)
        return Fail(record, "negative ID");
    if (g.side != SIDE_UNION && g.side != SIDE_CONFEDERACY)
        return Fail(record, "side is neither 0 nor 1");
    // CrossCheck casts this index to an unsigned type and relies on it not being negative; the
    // upper end is tested there, once the pool is known.
    if (g.poolIndex < 0)
        return Fail(record, "negative pool index");
    return true;
}

bool Parser::ReadMap(SavedMap& map) {
    const char* record = "map";
    if (!Version(record))
        return false;
    std::uint32_t n = 0;
    // A location takes at least 139 bytes, so with 1000 bytes left a count of 8 is refused and 7
    // goes on to be read.
    if (!Count(record, "locations", kMinLocationBytes, kMaxLocations, n))
        return false;
    const std::int32_t count = static_cast<std::int32_t>(n);
    map.locations.resize(n);
    // Each location gets the full count, not the number read so far, so it may name neighbours
    // that come later in the file.
    for (std::int32_t i = 0; i < count; ++i)
        if (!ReadLocation(i, count, map.locations[static_cast<std::size_t>(i)]))
            return false;
    if (!IndexList(record, "path", count, map.path) || !IndexList(record, "search queue", count, map.queue))
        return false;
    // Fixed lengths without a count, as WriteMapFields writes them; the Cut below covers both
    // arrays.
    in.Bytes(map.visited, kMaxLocations);
    for (std::int32_t& p : map.predecessor)
        p = in.I32();
    map.territoryRule = in.U8();
    map.searchStart = in.I32();
    if (!Cut(record))
        return false;
    // All kMaxLocations entries are checked, also those beyond the last location. With 10
    // locations the values -2 to 9 pass.
    for (std::int32_t p : map.predecessor)
        if (p < -2 || p >= count)
            return Fail(record, "predecessor out of range");
    if (map.searchStart < -1 || map.searchStart >= count)
        return Fail(record, "search start out of range");
    return true;
}

bool Parser::ReadGenerals(const char* what, std::size_t limit, std::vector<GeneralRecord>& out) {
    std::uint32_t n = 0;
    if (!Count(what, "generals", kMinGeneralBytes, limit, n))
        return false;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The record is made in place and then filled, so a refused general remains at the end of
        // the list; the caller gives up the whole campaign in that case.
        out.emplace_back();
        if (!ReadGeneral(std::string(what) + " general " + std::to_string(i), out.back()))
            return false;
    }
    return true;
}

bool Parser::ReadTurn(SavedTurnState& turn) {
    const char* record = "turn state";
    if (!Version(record))
        return false;
    turn.placementIndex = in.I32();
    turn.gameStyle = in.I32();
    turn.mapIndex = in.I32();
    turn.currentPlayer = in.I32();
    turn.turnCounter = in.I32();
    if (!Cut(record))
        return false;
    // The value indexes the two players' arrays later on, so nothing else may pass.
    if (turn.currentPlayer != 0 && turn.currentPlayer != 1)
        return Fail(record, "current player is neither 0 nor 1");
    // A map count of 0 or more in the checks is the limit: with 3, the indices 0 to 2 pass. A
    // negative count means that the map's ini file is looked for instead. The test for a negative
    // index comes first, so no file name is built from one.
    const bool mapKnown =
        turn.mapIndex >= 0 &&
        (checks.mapCount >= 0 ? turn.mapIndex < checks.mapCount
                              : platform::FileExists("data/ini/overviewmap" + std::to_string(turn.mapIndex) + ".ini"));
    if (!mapKnown)
        return Fail(record, "map index names no campaign map");
    for (int p = 0; p < 2; ++p) {
        SavedPlayer& player = turn.players[p];
        const std::string who = "player " + std::to_string(p) + " controller";
        player.cash = in.I32();
        player.kind = in.I32();
        if (!Cut(who))
            return false;
        // Kind -1 has no record; the campaign is refused once the rest is read.
        if (player.kind == -1)
            continue;
        // Checked before the factory is called, so it is asked only for kinds from
        // CONTROLLER_HUMAN to CONTROLLER_NETWORK.
        if (player.kind < CONTROLLER_HUMAN || player.kind > CONTROLLER_NETWORK)
            return Fail(who, "unknown controller kind");
        player.controller.reset(CreateTurnController(player.kind, -1));
        if (!player.controller)
            return Fail(who, "no controller of this kind can be made");
        // The controller reads its own record from the shared reader and has to stop exactly at
        // its end, because the next player's cash or the placement list follows directly.
        if (!player.controller->Load(in))
            return Fail(who, "record refused");
    }
    std::uint32_t n = 0;
    if (!Count(record, "placement list", 4, 1u << 30, n))
        return false;
    // Plain numbers, not location indices, so they are taken without a range check.
    turn.placementList.resize(n);
    for (std::int32_t& v : turn.placementList)
        v = in.I32();
    turn.placementItemsPerSide = in.I32();
    for (std::int32_t& c : turn.spawnCountdowns)
        c = in.I32();
    turn.generalCountdown = in.I32();
    // Covers everything read since the placement count in one test.
    return Cut(record);
}

bool Parser::ReadCampaign(SavedCampaign& c) {
    const char* record = "campaign state";
    // The parts come in the order in which WriteCampaignState writes them. The map has to be
    // first, since the number of its locations is needed to check the map screen's record.
    if (!Version(record))
        return false;
    const std::uint8_t hasMap = in.U8();
    if (!Cut(record))
        return false;
    // The writer puts 0 here when the world has no map. Such an image can be written, but it is
    // refused on reading.
    if (hasMap != 1)
        return Fail(record, "a campaign without a map");
    if (!ReadMap(c.map) || !ReadGenerals("map table", kMaxPoolGenerals, c.mapGenerals))
        return false;
    const std::uint8_t hasScreen = in.U8();
    if (!Cut(record))
        return false;
    if (hasScreen != 1)
        return Fail(record, "a campaign without a map screen");
    // Kept so that a refusal is reported at the start of the screen's record and not wherever its
    // parser happened to stop.
    const std::size_t screenAt = in.Position();
    if (!CMapScreen::ParseState(in, c.screen, static_cast<int>(c.map.locations.size()))) {
        in.Seek(screenAt);
        return Fail("map screen", "record refused");
    }
    if (!ReadTurn(c.turn) || !ReadGenerals("pool", kMaxPoolGenerals, c.pool))
        return false;
    c.aiDifficulty = in.U32();
    if (!Cut(record))
        return false;
    // Only now, so that a fault elsewhere in the file is reported first.
    for (int p = 0; p < 2; ++p)
        if (c.turn.players[p].kind == -1)
            return Fail("turn state",
                        ("player " + std::to_string(p) + " has no controller (kind -1); a campaign needs two").c_str());
    return CrossCheck(c);
}

// The generals against the locations and the pool.
bool Parser::CrossCheck(const SavedCampaign& c) {
    // Makes sure that generals, locations and pool entries match one to one: each general on the
    // map has its own location and its own pool entry, and no location or entry in use is left
    // over. InstallCampaign takes the three lists over without testing this again.
    const std::int32_t n = static_cast<std::int32_t>(c.map.locations.size());
    std::set<std::int32_t> ids;
    std::vector<std::uint8_t> poolTaken(c.pool.size(), 0);
    for (const GeneralRecord& g : c.mapGenerals) {
        const std::string record = "map table general " + std::to_string(g.id);
        if (!ids.insert(g.id).second)
            return Fail(record, "ID used twice");
        // Two generals cannot share a location: it holds a single ID, and IDs are already known to
        // be unique.
        if (g.location < 0 || g.location >= n || c.map.locations[static_cast<std::size_t>(g.location)].general != g.id)
            return Fail(record, "does not stand at its location");
        if (static_cast<std::size_t>(g.poolIndex) >= c.pool.size())
            return Fail(record, "pool index outside the pool");
        const GeneralRecord& entry = c.pool[static_cast<std::size_t>(g.poolIndex)];
        // The increment gives the old value, so the first general to claim an entry sees 0 and a
        // second one sees 1 and is refused. The entry must also be in use and of the same side.
        if (poolTaken[static_cast<std::size_t>(g.poolIndex)]++ || !entry.inUse || entry.side != g.side)
            return Fail(record, "pool entry not in use by it alone");
    }
    // The opposite direction: the loop above starts from the generals and would miss a location
    // that names one who does not exist.
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t id = c.map.locations[static_cast<std::size_t>(i)].general;
        if (id != -1 && !ids.count(id))
            return Fail("location " + std::to_string(i), "its general is not in the map table");
    }
    std::size_t inUse = 0;
    for (const GeneralRecord& g : c.pool) {
        if (static_cast<std::size_t>(g.poolIndex) >= c.pool.size())
            return Fail("pool general " + std::to_string(g.id), "pool index outside the pool");
        inUse += g.inUse ? 1 : 0;
    }
    // Each map general has claimed a different entry in use, so equal numbers mean that none is
    // left over. Three generals with four entries in use are refused.
    if (inUse != c.mapGenerals.size())
        return Fail("pool", "entries in use without a general on the map");
    return true;
}

// Splits a game path on either separator.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final component is added too. "data//a"
    // gives "data", an empty part and "a"; a separator at either end also gives an empty part. The
    // views point into the caller's text and last only as long as it does.
    for (std::size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: tolower is undefined for negative values, which a plain char
               // above 127 can have.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A relative path whose first components are the folders, every component a name.
bool IsBelow(const char* path, std::initializer_list<const char*> folders) {
    // A colon would allow a drive letter in front of the path.
    if (!path || std::strchr(path, ':'))
        return false;
    const std::vector<std::string_view> parts = Components(path);
    // At least one component must follow the folders, so the folder by itself does not count as
    // below it.
    if (parts.size() <= folders.size())
        return false;
    for (std::string_view part : parts)
        if (part.empty() || part == "..")
            return false;
    std::size_t i = 0;
    for (const char* folder : folders)
        if (!SameNoCase(parts[i++], folder))
            return false;
    return true;
}

} // namespace

// ---- path rules ----

bool IsSavedBitmapPath(const char* path) {
    if (!IsBelow(path, {"data"}))
        return false;
    // The length is tested before three is subtracted from it. The case of the ending does not
    // matter: "data/maps/a.QK" passes.
    const std::size_t n = std::strlen(path);
    return n >= 3 && SameNoCase(std::string_view(path + n - 3), ".qk");
}

// "data/scenario/a.ini" passes with either separator and in any case; "data/scenario" alone does
// not.
bool IsSavedScenarioPath(const char* path) {
    return IsBelow(path, {"data", "scenario"});
}

bool IsSavedIconSetName(const char* name) {
    if (!name)
        return false;
    // The name must not lead to another folder, so separators, colons and ".." are refused. An
    // empty name passes.
    const std::string_view s(name);
    return s.find_first_of("/\\:") == std::string_view::npos && s.find("..") == std::string_view::npos && s != ".";
}

// Keeps ASCII letters and digits only, so "My Save #1" ends as "MySave1.sav". Different names can
// therefore give the same path. When nothing is left the result is empty, which SaveGame refuses
// as no path.
std::string SavedGamePath(const char* name) {
    std::string kept;
    for (const char* p = name; p && *p && kept.size() < kMaxSaveNameLength; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) < 0x80)
            kept += *p;
    return kept.empty() ? std::string() : std::string(kSavedGamesFolder) + "/" + kept + ".sav";
}

// ---- writers ----

void WriteLocationRecord(ByteWriter& out, const Location& l) {
    // Parser::ReadLocation reads these fields in the same order. A field added here also changes
    // kMinLocationBytes.
    out.U8(kSavedRecordVersion);
    out.F32(l.aiScore);
    out.I32(l.aiReinforcementStamp);
    out.I32(l.aiGeneralStamp);
    out.I32(l.mapX);
    out.I32(l.mapY);
    WriteList(out, l.adjacent);
    WriteString(out, l.uniqueName);
    WriteString(out, l.displayName);
    WriteString(out, l.scenarioFile);
    out.I32(l.type);
    out.U32(l.flags);
    out.I32(l.owner);
    out.I32(l.state);
    WriteI32s(out, l.units, kLocationUnitKinds);
    WriteI32s(out, l.deployed, kLocationUnitKinds);
    out.I32(l.general);
    WriteList(out, l.intersectedStations);
    WriteI32s(out, l.movable, kLocationUnitKinds);
    // The region is a record of its own inside the location's, with its own version byte.
    out.U8(kSavedRecordVersion);
    // A region without a path has no bitmap.
    const bool hasBitmap = !l.region.bitmapPath.empty();
    out.U8(hasBitmap ? 1 : 0);
    if (hasBitmap)
        WriteString(out, l.region.bitmapPath.c_str());
    out.U8(l.highlighted);
    WriteI32s(out, l.fortStock, kLocationUnitKinds);
    out.I32(l.generalsInStock);
}

void WriteGeneralRecord(ByteWriter& out, const GeneralRecord& g) {
    // Mirrored by Parser::ReadGeneral, with its smallest size in kMinGeneralBytes.
    out.U8(kSavedRecordVersion);
    WriteString(out, g.name);
    WriteString(out, g.iconSpriteName);
    out.I32(g.poolIndex);
    out.I32(g.id);
    out.I32(g.side);
    out.U8(g.inUse);
    out.I32(g.location);
    out.U8(g.moved);
    WriteI32s(out, g.army, UNIT_KIND_COUNT);
}

void WriteMapRecord(ByteWriter& out, const OverviewMap& map) {
    // The map holds a pointer to the start of its search, which means nothing in a file. It is
    // saved as an index found by the unique name, or -1 for none, and InstallCampaign turns it
    // back into a pointer.
    const std::int32_t start = map.searchStart ? map.FindLocation(map.searchStart->uniqueName) : -1;
    WriteMapFields(out, map.locations, map.path, map.searchQueue, map.visited, map.predecessor, map.territoryRule,
                   start);
}

void WriteTurnStateRecord(ByteWriter& out, const TurnState& turn) {
    WriteTurnHead(out, turn);
    for (int p = 0; p < 2; ++p) {
        const CTurnController* c = turn.controllers[p];
        WritePlayer(out, turn.cash[p], c ? c->GetKind() : -1, c);
    }
    // The placement list and its size per side are not members of the turn state; they come from
    // functions of their own, and InstallCampaign puts them back the same way.
    WriteTurnTail(out, PlacementList(), PlacementItemsPerSide(), turn.spawnCountdowns, turn.generalCountdown);
}

void WriteCampaignState(const CAppWorld& world, ByteWriter& out) {
    out.U8(kSavedRecordVersion);
    const OverviewMap* map = world.GetMap();
    // A missing map or screen is written as a 0 flag and no record. That keeps the image well
    // formed, though the parser will not accept it as a campaign.
    out.U8(map ? 1 : 0);
    if (map)
        WriteMapRecord(out, *map);
    const GeneralTable& table = world.MapGenerals();
    // The count goes first and must equal the number of records ForEach visits, or all that
    // follows would be read from the wrong place.
    out.U32(static_cast<std::uint32_t>(table.Count()));
    table.ForEach([&](const GeneralRecord& g) { WriteGeneralRecord(out, g); });
    const auto* screen = dynamic_cast<const CMapScreen*>(world.GetMapScreen());
    out.U8(screen ? 1 : 0);
    if (screen)
        screen->WriteState(out.Buffer());
    // The world makes its turn state with itself; only a world being torn down has none.
    if (const TurnState* turn = world.GetTurnState())
        WriteTurnStateRecord(out, *turn);
    WriteGenerals(out, world.GeneralPool());
    out.U32(static_cast<std::uint32_t>(world.aiDifficulty));
}

// Writes a parsed campaign back in the layout of the overload above. Both flags are fixed at 1,
// since the parser accepts no campaign without a map and a screen. The two overloads must change
// together.
void WriteCampaignState(const SavedCampaign& c, ByteWriter& out) {
    out.U8(kSavedRecordVersion);
    out.U8(1);
    WriteMapFields(out, c.map.locations, c.map.path, c.map.queue, c.map.visited, c.map.predecessor, c.map.territoryRule,
                   c.map.searchStart);
    WriteGenerals(out, c.mapGenerals);
    out.U8(1);
    CMapScreen::WriteState(c.screen, out.Buffer());
    WriteTurnHead(out, c.turn);
    for (const SavedPlayer& p : c.turn.players)
        WritePlayer(out, p.cash, p.kind, p.controller.get());
    WriteTurnTail(out, c.turn.placementList, c.turn.placementItemsPerSide, c.turn.spawnCountdowns,
                  c.turn.generalCountdown);
    WriteGenerals(out, c.pool);
    out.U32(c.aiDifficulty);
}

std::vector<std::uint8_t> BuildSavedGame(const CAppWorld& world) {
    ByteWriter out;
    // Room for a typical campaign up front: the image then grows without copying.
    const OverviewMap* map = world.GetMap();
    // With 40 locations this reserves 4096 + 40 * 256 = 14336 bytes. It is only a hint: a larger
    // image still grows as needed.
    out.Buffer().reserve(kImageReserve + (map ? map->locations.size() : 0) * kLocationReserve);
    WriteHead(out);
    WriteCampaignState(world, out);
    // The buffer belongs to the writer, so without the move the whole image would be copied on
    // return.
    return std::move(out.Buffer());
}

std::vector<std::uint8_t> BuildSavedGame(const SavedCampaign& campaign) {
    ByteWriter out;
    out.Buffer().reserve(kImageReserve + campaign.map.locations.size() * kLocationReserve);
    WriteHead(out);
    WriteCampaignState(campaign, out);
    return std::move(out.Buffer());
}

// ---- parse and install ----

bool ParseCampaignState(ByteReader& in, SavedCampaign& out, const SavedGameChecks& checks) {
    // Staging records are made like any general, but the program's ID counter is the campaign's.
    const std::int32_t nextId = GeneralRecord::NextId();
    // Parsing goes into a local record, so the caller's campaign is replaced only when everything
    // was accepted; on a refusal it stays as it was.
    SavedCampaign staged;
    Parser parser(in, checks);
    const bool ok = parser.ReadCampaign(staged);
    // Restored after a refusal as well, since the records made up to that point have already used
    // up IDs.
    GeneralRecord::NextId() = nextId;
    if (ok)
        out = std::move(staged);
    return ok;
}

bool ParseSavedGame(std::span<const std::uint8_t> bytes, SavedCampaign& out, const SavedGameChecks& checks) {
    ByteReader in(bytes);
    char magic[sizeof kSavedGameMagic] = {};
    in.Bytes(magic, sizeof magic);
    const std::uint32_t constant = in.U32();
    const std::uint8_t zero = in.U8();
    // The first fault found is the one reported. The length comes first, because the other values
    // mean nothing when the data ended early.
    const char* fault = !in.Ok()                                                 ? "the file is shorter than its head"
                        : std::memcmp(magic, kSavedGameMagic, sizeof magic) != 0 ? "not a saved game (magic)"
                        : constant != kSavedGameConstant                         ? "another constant"
                        : zero != 0                                              ? "head byte is not 0"
                                                                                 : nullptr;
    if (fault) {
        DebugPrintf("Saved game refused: head at offset 0: %s\n", fault);
        return false;
    }
    return ParseCampaignState(in, out, checks);
}

// Expects a campaign that has passed ParseCampaignState: it checks nothing itself and cannot
// report a failure. The old campaign is gone after the first line, and the staged one is used up.
void InstallCampaign(CAppWorld& world, SavedCampaign&& c) {
    world.ResetCampaign();
    // Read after the reset, so it includes the IDs the reset itself has given out; the new counter
    // is worked out from it below.
    const std::int32_t rulesPoolIds = GeneralRecord::NextId();

    // The map index first: the regions bake their owner textures from that map's folder.
    TurnState& turn = *world.GetTurnState();
    turn.mapIndex = c.turn.mapIndex;
    turn.placementIndex = c.turn.placementIndex;
    turn.gameStyle = c.turn.gameStyle;
    // Set directly: the player to move is not told that a turn starts.
    turn.currentPlayer = c.turn.currentPlayer;
    turn.turnCounter = c.turn.turnCounter;
    for (int p = 0; p < 2; ++p) {
        turn.cash[p] = c.turn.players[p].cash;
        // release() gives up the staged record's ownership, so the controller is not destroyed
        // along with it.
        turn.SetController(p, c.turn.players[p].controller.release());
    }
    PlacementList() = std::move(c.turn.placementList);
    PlacementItemsPerSide() = c.turn.placementItemsPerSide;
    std::copy(std::begin(c.turn.spawnCountdowns), std::end(c.turn.spawnCountdowns), turn.spawnCountdowns);
    turn.generalCountdown = c.turn.generalCountdown;

    OverviewMap& map = *world.GetMap();
    map.Clear();
    // One object shared by all the region loads below.
    RegionBackgrounds backgrounds;
    for (Location& staged : c.map.locations) {
        // The path is taken out before the region is replaced by a fresh one, which would
        // otherwise lose it.
        const std::string bitmap = std::move(staged.region.bitmapPath);
        staged.region = MapRegion();
        map.locations.push_back(std::move(staged));
        // Valid only for this round of the loop: the next push_back may move the locations.
        Location& l = map.locations.back();
        l.map = &map;
        if (!bitmap.empty())
            l.region.Load(bitmap.c_str(), world.GetResources(), turn.mapIndex, backgrounds);
    }
    map.path = std::move(c.map.path);
    map.searchQueue = std::move(c.map.queue);
    std::copy(std::begin(c.map.visited), std::end(c.map.visited), map.visited);
    std::copy(std::begin(c.map.predecessor), std::end(c.map.predecessor), map.predecessor);
    map.territoryRule = c.map.territoryRule;
    // Looked up only when the list is complete; a pointer taken earlier could be left dangling as
    // the list grew.
    map.searchStart = map.GetLocation(c.map.searchStart);
    // After the locations are in place, since they carry the saved states.
    map.RebuildStateLists();

    GeneralTable& table = world.MapGenerals();
    table.Clear();
    std::int32_t highestId = -1;
    for (const GeneralRecord& g : c.mapGenerals) {
        table.Insert(g);
        highestId = std::max(highestId, g.id);
    }
    // Pool entries carry IDs of their own, which may be higher than those on the map.
    for (const GeneralRecord& g : c.pool)
        highestId = std::max(highestId, g.id);
    // Has to be counted before the pool is moved away below. If the counter stood at 40 after the
    // reset, 50 records were read and the highest ID is 72, the next ID is 90; with a highest ID
    // of 120 it is 121.
    const std::int32_t readRecords = static_cast<std::int32_t>(c.mapGenerals.size() + c.pool.size());
    world.GeneralPool() = std::move(c.pool);
    // Later generals take IDs above any read.
    GeneralRecord::NextId() = std::max(rulesPoolIds + readRecords, highestId + 1);
    world.aiDifficulty = static_cast<std::int32_t>(c.aiDifficulty);

    auto* screen = new CMapScreen(false, true);
    screen->PlayMapMusic(false);
    world.SetMapScreen(screen);
    world.PushLayer(screen);
    // Its activation chose the loaded map's backgrounds; the saved values replace what it set.
    screen->InstallState(c.screen);
}

bool ReadCampaignState(CAppWorld& world, ByteReader& in) {
    // The campaign record alone, without the file's head. The world is not touched until the parse
    // has succeeded.
    SavedCampaign staged;
    if (!ParseCampaignState(in, staged))
        return false;
    InstallCampaign(world, std::move(staged));
    return true;
}

// ---- files ----

bool CanSaveCampaign(const CAppWorld& world) {
    // Null when there is no map screen or the world's screen is of another type. Both controllers
    // are required because a player without one is written as kind -1, which the parser refuses.
    const auto* screen = dynamic_cast<const CMapScreen*>(world.GetMapScreen());
    const TurnState* turn = world.GetTurnState();
    // A screen not yet activated has no mode; battles are never saved.
    return world.GetMap() && screen && turn && turn->controllers[0] && turn->controllers[1] &&
           CMapScreen::IsSavedMode(screen->mode);
}

bool SaveGame(const CAppWorld& world, const char* path) {
    const std::string where = path ? path : "";
    // Logs the reason and the path and returns false, so each step below can leave with a single
    // statement.
    const auto refuse = [&](const char* why) {
        DebugPrintf("SaveGame: %s\n", why);
        DebugPrintf("Error Creating File: '%s' - Check Path and File Attributes!\n", where.c_str());
        return false;
    };
    if (where.empty())
        return refuse("no path");
    if (!CanSaveCampaign(world))
        return refuse("the campaign cannot be saved now (no map screen, a battle, or a missing controller)");
    const std::vector<std::uint8_t> image = BuildSavedGame(world);
    // Never replace a save by one that would not load again.
    SavedCampaign check;
    // The image just built goes through the same parser as a load, before the file is touched. A
    // refusal therefore leaves an existing save as it was.
    if (!ParseSavedGame(image, check))
        return refuse("the campaign holds what a saved game may not");
    const std::size_t slash = where.find_last_of("/\\");
    // "saves/a.sav" gives the folder "saves". A path without a separator, or with its only one at
    // the start, has no folder to create.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = where.substr(0, slash);
        if (!platform::DirectoryExists(folder) && !platform::CreateDirectories(folder))
            return refuse("its folder could not be created");
    }
    platform::FileFailure failure;
    // The failure record is filled by the call and names the step that went wrong, which is logged
    // before the general message.
    if (!platform::WriteFileAtomic(where, image.data(), image.size(), &failure)) {
        DebugPrintf("SaveGame: the %s step failed (error %d)\n", platform::FileStepName(failure.step), failure.error);
        return refuse("the file was not written; the old one is kept");
    }
    return true;
}

bool LoadGame(CAppWorld& world, const char* path) {
    const std::string where = path ? path : "";
    const platform::LimitedRead file = platform::ReadFileLimited(where, kMaxSavedGameBytes);
    // Reported apart from other read errors, so the log does not claim that a file which is merely
    // too big is missing.
    if (file.status == platform::ReadStatus::TooLarge) {
        DebugPrintf("Saved game refused: '%s' holds %llu bytes, more than a save may\n", where.c_str(),
                    static_cast<unsigned long long>(file.size));
        return false;
    }
    if (file.status != platform::ReadStatus::Ok) {
        DebugPrintf("Error Loading File: '%s' - Check Path and File Exists!\n", where.c_str());
        DebugPrintf("Current Working Directory: %s\n", platform::WorkingDirectory().c_str());
        return false;
    }
    SavedCampaign staged;
    if (!ParseSavedGame(file.data, staged)) {
        DebugPrintf("LoadGame: '%s' refused; the campaign is unchanged\n", where.c_str());
        return false;
    }
    // Reached only with a fully accepted campaign. On each earlier return the running campaign is
    // still as it was.
    InstallCampaign(world, std::move(staged));
    return true;
}
