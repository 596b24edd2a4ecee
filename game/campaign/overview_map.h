#pragma once
// The campaign map: named locations (open ground, cities, forts, stations) in 18 states, joined
// by one-way adjacency links, with their owners, forces and fort stock. Loaded from
// data/ini/overviewmap<N>.ini; answers path questions by a breadth-first search with the railway
// rule and an optional territory rule. Each location has a clickable region image (as large as
// the map) and three owner-coloured textures of that region, baked from the map's backgrounds
// when no texture file exists yet.
//
// What the map needs of the campaign around it (turn state, generals, costs, the resource
// registry) comes through a CampaignMapHost; without one the map answers as a campaign of two
// players on sides 0 and 1 with player 0 to move, no generals and no textures.

#include "engine/image/qk_dib.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ResourceRegistry;
class CTexture;
struct GeneralRecord;
class OverviewMap;

// The states of every campaign map; names compare without case.
constexpr int kStateCount = 18;
extern const char* const kStateNames[kStateCount];
// The index of the first state whose name equals name without case; -1 for none (and null).
int GetStateIndex(const char* name);

// Location types.
enum : std::int32_t { LOCATION_UNKNOWN = -1, LOCATION_OPEN = 0, LOCATION_CITY = 1, LOCATION_FORT = 2 };
// Location flags.
constexpr std::uint32_t kLocationStation = 0x1;

// Search flags of FindPathToNearest: a location matches when it has all the required ones.
enum : std::uint32_t {
    SEARCH_NEUTRAL = 0x1,
    SEARCH_OWN = 0x2,      // owned by the current player
    SEARCH_OPPONENT = 0x4, // owned by the other player
    SEARCH_FORT = 0x8,
    SEARCH_CITY = 0x10,
    SEARCH_STATION = 0x20,
    SEARCH_UNITS = 0x40,   // at least one unit of some kind
    SEARCH_GENERAL = 0x80, // a general
    SEARCH_EMPTY = 0x100,  // neither a general nor units
};

// The most locations a map holds: the search arrays are this long.
constexpr int kMaxLocations = 128;
constexpr int kLocationUnitKinds = 5;

// What the map asks of the campaign. CAppWorld implements it; every answer has a default that
// stands for a two-player campaign without generals.
class CampaignMapHost {
public:
    virtual ~CampaignMapHost() = default;
    // The turn state's current player index.
    virtual int GetCurrentPlayer() const { return 0; }
    // The side (0 Union, 1 Confederacy) of a player's turn controller; -1 for no player (-1
    // included) or no controller.
    virtual int GetSideOfPlayer(int playerIndex) const {
        return playerIndex == 0 || playerIndex == 1 ? playerIndex : -1;
    }
    // TurnState::GetPlayerIndexOfSide.
    virtual int GetPlayerIndexOfSide(int side) const { return side == 0 || side == 1 ? side : -1; }
    // The turn state's map index: the folder data/map<N>/ of the backgrounds for regions loaded
    // without a map file (saved games). Load(N) takes the folder from its own argument.
    virtual int GetMapIndex() const { return 0; }
    // The generals on the map, by ID (CAppWorld::FindGeneral, RemoveGeneral, and the record's moved
    // flag).
    virtual GeneralRecord* FindGeneral(int id) {
        (void)id;
        return nullptr;
    }
    virtual void RemoveGeneral(int id) { (void)id; }
    virtual bool IsGeneralMoved(int id) {
        (void)id;
        return false;
    }
    virtual void SetGeneralMoved(int id) { (void)id; }
    // Rules costs of a unit kind (0-4) and of a general.
    virtual float GetUnitCost(int kind) const {
        (void)kind;
        return 0.0f;
    }
    virtual float GetGeneralCost() const { return 0.0f; }
    // The registry the owner textures register in; null registers none.
    virtual ResourceRegistry* GetResources() { return nullptr; }
};

// Owner texture slots of a region, in their stored order.
enum : int { OWNER_TEXTURE_UNION = 0, OWNER_TEXTURE_NEUTRAL = 1, OWNER_TEXTURE_CONFEDERATE = 2 };

// The three backgrounds of a map folder, read once for all the regions that need baking.
struct RegionBackgrounds {
    int mapIndex = -1;
    QKDib images[3]; // north, south, neutral
    bool tried[3] = {};
};

class MapRegion {
public:
    // Loads the region image and finds or bakes the three owner textures (registered in resources,
    // backgrounds from data/map<mapIndex>/). An unreadable image leaves an empty image and empty
    // bounds (HitTest false everywhere) and no textures; an unreadable background leaves that
    // colour's texture at -1. Both with a debug line. False when the image could not be loaded.
    bool Load(const char* path, ResourceRegistry* resources, int mapIndex);
    bool Load(const char* path, ResourceRegistry* resources, int mapIndex, RegionBackgrounds& backgrounds);
    // The image alone, without textures (saved games, tools).
    bool LoadImage(const char* path);
    // (x, y) as integers inside the bounds (right and bottom excluded) on an opaque pixel.
    bool HitTest(float x, float y) const;
    // The texture drawn for a location whose owner has side (0, 1, or anything else for none).
    std::int32_t GetOwnerTexture(int side) const;
    // The owner texture name for a suffix ("_blue.tex"): the path with its first ".qk" (without
    // case) and everything after it replaced; empty when the path has no ".qk".
    static std::string TextureName(const std::string& bitmapPath, const char* suffix);

    std::string bitmapPath; // empty when none
    QKDib image;
    ImageRect bounds;
    std::int32_t textureWidth = 0, textureHeight = 0;
    std::int32_t ownerTextures[3] = {-1, -1, -1}; // Union, neutral, Confederate
};

// The power of two above a size (64 -> 128, 100 -> 128, 0 -> 1).
std::int32_t RegionTextureSide(std::int32_t size);

// Bakes one owner texture in memory: a textureWidth x textureHeight picture that has the
// background's colour (opaque) where the region is opaque and is clear elsewhere, read at map
// points from the region's bounds' top left corner; stored with rows bottom first, as the map
// draws them, mip-mapped and DXT3-compressed. False (texture untouched) when an image is missing.
bool BakeOwnerTexture(const MapRegion& region, const QKDib& background, const char* textureName, CTexture& out);
// The same, written to textureName (LZO-packed levels). False with a debug line on failure.
bool BakeOwnerTextureFile(const MapRegion& region, const QKDib& background, const char* textureName);

// Counts from rules and saved games may be anything: sums stop at the ends of the 32-bit range
// rather than wrap.
std::int32_t ClampedInt32(std::int64_t value);
inline std::int32_t AddClamped(std::int32_t a, std::int32_t b) {
    return ClampedInt32(std::int64_t(a) + b);
}

struct Location {
    float aiScore = 0.0f;
    std::int32_t aiReinforcementStamp = -1;
    std::int32_t aiGeneralStamp = -1;
    std::int32_t mapX = -1, mapY = -1;
    std::vector<std::int32_t> adjacent;
    char uniqueName[64] = {};
    char displayName[64] = {};
    char scenarioFile[260] = {};
    std::int32_t type = LOCATION_UNKNOWN;
    std::uint32_t flags = 0;
    std::int32_t owner = -1; // player index, -1 neutral
    std::int32_t state = -1;
    std::int32_t units[kLocationUnitKinds] = {};
    // Written and read by the battle (the units it deployed); carried in saved games.
    std::int32_t deployed[kLocationUnitKinds] = {};
    std::int32_t general = -1; // general ID, -1 for none
    std::vector<std::int32_t> intersectedStations;
    std::int32_t movable[kLocationUnitKinds] = {};
    MapRegion region;
    std::uint8_t highlighted = 0;
    std::int32_t fortStock[kLocationUnitKinds] = {};
    std::int32_t generalsInStock = 0;

    // The map this location belongs to (set by the map; not saved).
    OverviewMap* map = nullptr;

    bool IsStation() const { return (flags & kLocationStation) != 0; }
    bool HasUnits() const;
    bool HasForces() const;
    bool HasMovableUnits() const;
    bool HasUnmovedGeneral() const;
    // Kinds outside 0-4 change nothing.
    void AddUnits(int kind, int count);
    void RemoveUnits(int kind, int count);
    void ResetMovableUnits();
    void MarkAllMoved();
    void ClearForces();
    GeneralRecord* GetGeneral() const;
    float GetArmyValue() const;
    int GetIndex() const;
    bool IsOwnedByCurrentPlayer() const;
    bool IsOwnedByOpponent() const;
    int GetOwnerSide() const;
    // Stores the owner with the trace "Setting ownership of <name> to: PLAYER1 : UNION".
    void SetOwner(int playerIndex);
    // Linked to index, and for two stations both or neither the current player's.
    bool IsAdjacentTo(int index) const;
    int GetMapX() const { return mapX; }
    int GetMapY() const { return mapY; }
    // The search flags (SEARCH_...) the location has now.
    std::uint32_t GetSearchFlags() const;
};

class OverviewMap {
public:
    OverviewMap();
    OverviewMap(const OverviewMap&) = delete;
    OverviewMap& operator=(const OverviewMap&) = delete;

    // Not owned; null for the defaults.
    void SetHost(CampaignMapHost* host) { m_host = host; }
    CampaignMapHost* GetHost() const { return m_host; }

    // Replaces the locations with those of <working directory>/data/ini/overviewmap<mapIndex>.ini
    // (at most kMaxLocations; a missing file gives none) and rebuilds the state lists.
    void Load(int mapIndex);
    // The same from a file of any name (tests, tools); backgrounds still from data/map<mapIndex>/.
    void LoadFile(const std::string& path, int mapIndex);
    // Drops every location and the last search.
    void Clear();

    int FindLocation(const char* uniqueName) const;
    Location* GetLocation(int index);
    const Location* GetLocation(int index) const;
    int GetLocationCount() const { return static_cast<int>(locations.size()); }
    // Appends a location (the map pointer set); false when the map is full.
    bool AddLocation(Location location);

    // Per state, the location indices in map order (filled by Load; call after changing
    // locations' states by hand or after reading a saved map).
    void RebuildStateLists();
    const std::vector<std::int32_t>& GetStateLocations(int state) const;
    // Location::SetOwner on every location of the state (CAppWorld::SetStateOwner).
    void SetStateOwner(int state, int playerIndex);
    // 0 or 1 when that player owns every location of the state; -1 otherwise, and for a state
    // without locations on this map (CAppWorld::GetStateOwner).
    int GetStateOwner(int state) const;
    // Free For All (gameStyle != 0): every state neutral. North vs. South (0): the northern
    // states to side 0's player, the southern to side 1's, the border states neutral.
    void AssignStartingStates(int gameStyle);

    // Breadth-first searches; both refuse start or target indices outside the map (false, empty
    // path). The path is target first, start last.
    bool FindLocationPath(int from, int to, bool allowForeign);
    bool FindPathToNearest(int from, std::uint32_t requiredFlags);
    int GetPathLength() const;
    int GetNextPathStep() const;
    const std::vector<std::int32_t>& GetPath() const { return path; }

    std::vector<Location> locations;
    std::vector<std::int32_t> path;
    std::vector<std::int32_t> searchQueue; // what the last search left queued, front first
    std::uint8_t visited[kMaxLocations] = {};
    std::int32_t predecessor[kMaxLocations];
    std::uint8_t territoryRule = 0;
    Location* searchStart = nullptr;

private:
    template <typename Goal, typename Pass>
    bool Search(int from, Goal&& goal, Pass&& pass);
    void BuildPath(int found);

    CampaignMapHost* m_host = nullptr;
    std::array<std::vector<std::int32_t>, kStateCount> m_stateLocations;
};

// The host of a map that has none: every default answer.
CampaignMapHost& DefaultCampaignMapHost();
