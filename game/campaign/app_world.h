#pragma once
// The game's world: the engine's world with everything that is the game rather than the engine:
// the screens' fonts and text cursors, the hover help beside the mouse cursor, the rules read from
// the .ini files, the campaign map, the turn state and the generals, the description of a network
// game, and the routing of the campaign (101) and battle (102) command streams.

#include "engine/core/byte_io.h"
#include "engine/core/game_world.h"
#include "game/battle/battle_messages.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_state.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

class CArtset;
class CArtsetSprite;
class CFont;
class CUILabel;

// Target object IDs of the two game command streams (the battle's message layouts name them).
constexpr std::int32_t CAMPAIGN_TARGET_ID = kCampaignTargetId;
constexpr std::int32_t BATTLE_TARGET_ID = kBattleTargetId;

// Battle unit types: the records' order, which is not the campaign's.
enum : std::int32_t {
    UNIT_TYPE_CONFEDERATE_MUSKETEER = 0,
    UNIT_TYPE_CONFEDERATE_RIFLEMEN = 1,
    UNIT_TYPE_CONFEDERATE_CAVALRY = 2,
    UNIT_TYPE_CONFEDERATE_MORTAR = 3,
    UNIT_TYPE_CONFEDERATE_CANNON = 4,
    UNIT_TYPE_UNION_MUSKETEER = 5,
    UNIT_TYPE_UNION_RIFLEMEN = 6,
    UNIT_TYPE_UNION_CAVALRY = 7,
    UNIT_TYPE_UNION_MORTAR = 8,
    UNIT_TYPE_UNION_CANNON = 9,
    UNIT_TYPE_COUNT = 10,
};

// The section of MilitaryUnits.ini that fills a record; null outside 0..9.
const char* UnitTypeSectionName(std::int32_t type);

// One battle unit type, from its section of MilitaryUnits.ini.
struct UnitTypeRecord {
    static constexpr std::size_t kTextSize = 256;

    char meshName[kTextSize] = {};
    char meshName2[kTextSize] = {};
    char meshName3[kTextSize] = {};
    char friendlyName[kTextSize] = {};
    char attachName[kTextSize] = {};
    std::string description;
    float walkingSpeed = 0.0f;
    float runningSpeed = 0.0f;
    std::uint8_t isUnion = 0;
    float fov = 0.0f; // radians
    float moveRange = 0.0f;
    float sightDistance = 0.0f;
    std::int32_t movesPerTurn = 0;
    float maxFiringRange = 0.0f;
    float maxFiringRangeSquared = 0.0f;
    float minFiringRange = 0.0f;
    float minFiringRangeSquared = 0.0f;
    std::int32_t weaponDamageMin = 0;
    std::int32_t weaponDamageMax = 0;
    std::int32_t baseHitPoints = 0;
    float reloadTime = 0.0f;
    float infantryDamage = 0.0f;
    float cavalryDamage = 0.0f;
    float artilleryDamage = 0.0f;
    float infantryResistance = 0.0f;
    float cavalryResistance = 0.0f;
    float artilleryResistance = 0.0f;
    std::string moveAcceptedSound;
};

// The description of a network game, as LAN announcements, matchmaker records and the session's
// game-info message carry it: 71 bytes, packed, little-endian.
#pragma pack(push, 1)
struct GameInfoBlock {
    static constexpr std::uint32_t kSize = 71;
    static constexpr std::uint8_t kVersion = 2;

    std::uint8_t reserved[64];
    std::uint8_t gameStyle;     // 0 North vs. South, 1 Free For All
    std::uint8_t hostSide;      // 0 Union, 1 Confederacy, 2 random
    std::uint8_t mapIndex;      // the N of overviewmap<N>.ini
    std::uint8_t startingUnits; //
    std::uint16_t startingCash; //
    std::uint8_t version;       // kVersion

    static GameInfoBlock Read(ByteReader& in);
    void Write(ByteWriter& out) const;
};
#pragma pack(pop)
static_assert(sizeof(GameInfoBlock) == GameInfoBlock::kSize);

// The generals standing on the map, by ID: chained buckets, 100 at first, doubled whenever the
// entries would outnumber them. Records keep their addresses while they are in the table.
class GeneralTable {
public:
    static constexpr std::size_t kInitialBuckets = 100;

    GeneralTable() : m_buckets(kInitialBuckets) {}

    // Null for an ID it does not hold (negative IDs included).
    GeneralRecord* Find(std::int32_t id);
    const GeneralRecord* Find(std::int32_t id) const;
    // Replaces a record of the same ID.
    GeneralRecord* Insert(const GeneralRecord& record);
    bool Erase(std::int32_t id);
    // Frees every entry; the bucket count stays.
    void Clear();
    std::size_t Count() const { return m_count; }
    std::size_t BucketCount() const { return m_buckets.size(); }
    // In ascending ID order, whatever the history of the buckets: a loaded campaign visits its
    // generals (and saves them) in the order the campaign it was saved from did.
    template <typename F>
    void ForEach(F&& f) {
        for (GeneralRecord* g : Ordered())
            f(*g);
    }
    template <typename F>
    void ForEach(F&& f) const {
        for (GeneralRecord* g : const_cast<GeneralTable*>(this)->Ordered())
            f(static_cast<const GeneralRecord&>(*g));
    }

private:
    std::size_t BucketOf(std::int32_t id) const { return static_cast<std::uint32_t>(id) % m_buckets.size(); }
    void Grow(std::size_t entries);
    std::vector<GeneralRecord*> Ordered();

    std::vector<std::list<GeneralRecord>> m_buckets;
    std::size_t m_count = 0;
};

// The campaign map asks the world for the turn state, the generals and the costs.
class CAppWorld : public CGameWorld, public CampaignMapHost {
public:
    static constexpr int kFontCount = 14;
    static constexpr std::uint32_t kTextCursorCount = 2;
    static constexpr int kGlobalSoundCount = 6;
    static constexpr int kStateCount = ::kStateCount;
    // What only copies of this game answer to, and how soon a lost player's object goes.
    static constexpr std::uint32_t kLanAnnouncementMagic = 0x00E4F1A7;
    static constexpr std::uint8_t kLanAnnouncementVersion = 1;
    static constexpr float kDisconnectedPlayerDelay = 2.0f;
    // The two extra generals the program adds after those of Generals.ini: one man who turns
    // up on both sides, with an icon set per side (by side number).
    static constexpr const char* kExtraGeneralName = "General Barnaby Pudding";
    static constexpr const char* kExtraGeneralIcons[2] = {"Pudding_North", "Pudding_South"};
    static constexpr const char* kPopupArtPath = "data/ui/global/popup_text.bin";

    CAppWorld(platform::Window* window, CSettings* settings);
    ~CAppWorld() override;

    // The world as the game's world; null when there is none or it is only the engine's.
    static CAppWorld* Get();

    // Overridden operations of the engine's world.
    bool ReceiveMessage(std::int32_t fromConnection, const MessageHeader* message) override;
    void RenderCursor(CSceneRendererInterface* renderer, PixelBufferDesc** locked) override;
    std::uint32_t GetGameInfoSize() override { return GameInfoBlock::kSize; }
    const void* GetGameInfo() override { return m_gameInfo.data(); }
    // Refuses (false, the block unchanged) a block of another size or version, or one whose
    // style, side, starting units or map index this copy cannot play.
    bool SetGameInfo(const void* data, std::uint32_t size) override;
    CGameObject* CreateObject(std::int32_t type) override;
    void PreloadResources() override;

    // The block's fields; setting them rewrites the wire bytes.
    GameInfoBlock GetGameInfoBlock() const;
    void SetGameInfoBlock(const GameInfoBlock& block);

    // Fonts 0..13 (null outside), the text cursors 0..1, the hover-help background.
    CFont* GetFont(int index) const;
    CArtsetSprite* GetTextCursor(std::uint32_t index) const;
    CArtsetSprite* GetPopupBackground() const { return m_popupBackground; }
    CUILabel* GetHoverHelpLabel() const { return m_hoverLabel; }

    // The campaign map screen (a layer of the stack, not owned). A screen already recorded is
    // marked for deletion first.
    void SetMapScreen(CGameActionLayer* screen);
    CGameActionLayer* GetMapScreen() const { return m_mapScreen; }
    // The running battle (a layer of the stack, not owned): the engine world's current battle,
    // which the battle layer sets as it comes and clears as it goes.
    void SetRunningBattle(CGameActionLayer* battle) { currentBattle = battle; }
    CGameActionLayer* GetRunningBattle() const { return currentBattle; }

    // Empties the campaign: ends a running battle, closes the map screen, new turn state and
    // map, rebuilt pool, rules read again.
    void ResetCampaign();
    // Ends the network session of a finished or abandoned game.
    void LeaveSession();

    // State bonus x states + city bonus x cities + location bonus x locations of the player.
    std::int32_t GetIncome(std::int32_t playerIndex) const;
    // State ownership: the index in the 18-state table (names without case), -1 when none.
    static std::int32_t GetStateIndex(const char* name);
    static const char* GetStateName(std::int32_t state);
    void SetStateOwner(std::int32_t state, std::int32_t playerIndex);
    // The player owning every location of the state; -1 when none does, or the map has none.
    std::int32_t GetStateOwner(std::int32_t state) const;
    const std::vector<std::int32_t>& GetStateLocations(std::int32_t state) const;

    // Registers a sound file (a '*' names a group) and plays it once, without a position.
    void PlayUISound(const char* path, int ignored);
    // One logic step more and the seconds added to the elapsed time.
    void AdvanceClock(float seconds);

    // Rules files.
    std::int32_t LoadGlobals();
    void LoadGlobalSounds();
    void LoadGenerals();
    void LoadMilitaryUnits();
    // "Musketeer", "Rifleman", "Cavalry", "Cannon", "Mortar" by campaign kind; "Empty" for -1.
    static const char* GetUnitTypeName(std::int32_t type);
    const UnitTypeRecord* GetUnitType(std::int32_t type) const;

    // Loads map N (its locations filed by state).
    void StartCampaign(std::int32_t mapIndex);
    OverviewMap* GetMap() const { return m_map; }
    TurnState* GetTurnState() const { return m_turnState; }

    // Generals.
    GeneralRecord* FindGeneral(int id) override;
    // The first ordinary pool entry of the side not in use; -1 when none.
    std::int32_t FindAvailableGeneral(std::int32_t side) const;
    // Puts a free general of the side on the location: the pool index, or -1 (nothing changed)
    // when there is none. An extra general is only taken when startIndex names it.
    std::int32_t AddGeneral(std::int32_t side, std::int32_t location, std::int32_t startIndex);
    void MoveGeneral(std::int32_t id, std::int32_t toLocation);
    void RemoveGeneral(int id) override;
    std::vector<GeneralRecord>& GeneralPool() { return m_generalPool; }
    const std::vector<GeneralRecord>& GeneralPool() const { return m_generalPool; }
    GeneralTable& MapGenerals() { return m_mapGenerals; }
    const GeneralTable& MapGenerals() const { return m_mapGenerals; }

    // Turn bookkeeping of the end-turn command.
    void StartTurn();
    void UpdateRecruitStock();

    const std::vector<std::int32_t>& GetGlobalSounds() const { return m_globalSounds; }

    // What the campaign map asks of the campaign.
    int GetCurrentPlayer() const override;
    int GetSideOfPlayer(int playerIndex) const override;
    int GetPlayerIndexOfSide(int side) const override;
    int GetMapIndex() const override;
    bool IsGeneralMoved(int id) override;
    void SetGeneralMoved(int id) override;
    float GetUnitCost(int kind) const override;
    float GetGeneralCost() const override;
    ResourceRegistry* GetResources() override { return GetResourceRegistry(); }

    // Rules values (globals.ini, section "Globals"), by campaign unit kind where there are five.
    std::int32_t initialCash = 0;
    std::int32_t bonusPerLocationOwned = 0;
    std::int32_t bonusPerCityOwned = 0;
    std::int32_t bonusPerStateOwned = 0;
    std::int32_t turnsPerSpawn[UNIT_KIND_COUNT] = {};
    std::int32_t unitCost[UNIT_KIND_COUNT] = {};
    std::int32_t unitsPerSpawn[UNIT_KIND_COUNT] = {};
    std::int32_t generalCost = 0;
    std::int32_t turnsPerGeneral = 0;
    std::int32_t turnLimitPerBattle = 24;

    // 0 easy, 1 medium, 2 hard.
    std::int32_t aiDifficulty = 1;
    // 0 nothing pending, 1 the wheel turned away from the user, 2 towards.
    std::int32_t wheelWord = 0;

    UnitTypeRecord unitTypes[UNIT_TYPE_COUNT];

private:
    void CreateFonts();
    void CreateHoverHelp();
    // Working directory + "/" + relative path, as the rules loaders read them.
    static std::string RulesPath(const char* relative);
    // A new, empty campaign map that asks this world.
    void CreateMap();
    bool RouteBattleMessage(const MessageHeader* message);
    // The campaign stream (target 101): what the other machine may send is checked here, then
    // the map screen carries it out.
    bool RouteCampaignMessage(std::int32_t fromConnection, const MessageHeader* message);
    bool IsFromOtherMachine(std::int32_t fromConnection) const;
    bool AcceptRemoteCampaignCommand(std::uint8_t code) const;
    // Campaign messages being routed now: a nested one was sent from inside a handler here.
    std::int32_t m_campaignRoutingDepth = 0;

    std::vector<CFont*> m_fontList;
    std::vector<std::int32_t> m_globalSounds;
    CGameActionLayer* m_mapScreen = nullptr;
    std::array<std::uint8_t, GameInfoBlock::kSize> m_gameInfo{};
    TurnState* m_turnState = nullptr;
    CArtset* m_popupArt = nullptr;
    CArtsetSprite* m_popupBackground = nullptr;
    std::vector<CArtsetSprite*> m_textCursors;
    CUILabel* m_hoverLabel = nullptr;
    OverviewMap* m_map = nullptr;
    std::vector<GeneralRecord> m_generalPool;
    GeneralTable m_mapGenerals;
};
