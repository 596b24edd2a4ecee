#pragma once
// Campaign commands: every change of the campaign state is one of these messages to object 101,
// sent to every player and carried out by the map screen on each machine. This file holds the
// wire format (codes, sizes, payload layouts, debug names), builders that write a command into
// a buffer of its own (never the world's shared message buffer, which a nested send may
// overwrite), the parsed form, and the checks a command must pass before it runs.

#include "engine/core/byte_io.h"
#include "engine/core/message.h"
#include "game/battle/battle_messages.h"

#include <array>
#include <cstddef>
#include <cstdint>

class CAppWorld;

// Command codes: the type byte of a campaign message. MESSAGE_BATTLE_RESULTS (13) is the
// battle's, declared with its layout in battle_messages.h.
enum : std::uint8_t {
    MESSAGE_END_TURN = 0,
    MESSAGE_BUY_GENERAL = 1,
    MESSAGE_BUY_UNITS = 2,
    MESSAGE_PLACE_GENERAL = 3,
    MESSAGE_PLACE_UNITS = 4,
    MESSAGE_MOVE_GENERAL = 5,
    MESSAGE_REALLY_MOVE_GENERAL = 6,
    MESSAGE_MOVE_UNITS = 7,
    MESSAGE_REALLY_MOVE_UNITS = 8,
    MESSAGE_ZOOM_IN = 9,
    MESSAGE_ZOOM_OUT = 10,
    MESSAGE_SELECT_LOCATION = 11,
    MESSAGE_FOCUS_CAMERA = 12,
    // 13: MESSAGE_BATTLE_RESULTS
    MESSAGE_GAME_OVER = 14,
    CAMPAIGN_COMMAND_COUNT = 15,
};
static_assert(MESSAGE_BATTLE_RESULTS == 13);

// Winner byte of MESSAGE_GAME_OVER, and its reasons.
enum : std::uint8_t { GAME_OVER_PLAYER0_WINS = 1, GAME_OVER_PLAYER1_WINS = 2 };
enum : std::uint32_t { GAME_OVER_CONQUEST = 3, GAME_OVER_OPPONENT_GONE = 7 };

// The size field every command of a code carries; 0 for a code that is none.
std::uint16_t CampaignCommandSize(std::uint8_t code);
// "MESSAGE_END_TURN" and so on; null for a code that is none.
const char* CampaignCommandName(std::uint8_t code);
// The same followed by a newline, as the executor prints it.
const char* CampaignCommandTrace(std::uint8_t code);
// The codes that change the campaign (everything but zoom, selection and focus).
bool IsStateChangingCommand(std::uint8_t code);

// The largest command (MESSAGE_BATTLE_RESULTS).
constexpr std::size_t kMaxCampaignCommandSize = 48;

// A built command in storage of its own, so it survives any nested send or handler.
struct CampaignCommandBuffer {
    std::array<std::uint8_t, kMaxCampaignCommandSize> bytes{};
    std::uint16_t size = 0;

    const MessageHeader* Message() const { return reinterpret_cast<const MessageHeader*>(bytes.data()); }
    std::uint8_t Code() const { return bytes[6]; }
};

// The 35-byte form of the move commands (codes 5 to 8), which the map screen keeps whole while
// their animation plays. Offsets: 7 general id (5, 6) or source location (7, 8); 11 destination;
// 15 five unit counts. Read and written field by field.
struct CampaignCommand {
    static constexpr std::uint16_t kSize = 35;

    MessageHeader header{kSize, kCampaignTargetId, MESSAGE_MOVE_GENERAL};
    std::int32_t first = 0; // general id or source location
    std::int32_t destination = 0;
    std::int32_t counts[kCampaignUnitKinds] = {};

    // Size 35, target 101, the code, zero payload.
    static CampaignCommand Make(std::uint8_t code);
    // False (out unchanged) unless the message is 35 bytes long by its size field.
    static bool Read(const MessageHeader* message, CampaignCommand& out);
    void Write(ByteWriter& out) const;
    CampaignCommandBuffer ToBuffer() const;
};

// Any command, parsed. Only the fields of its code are meaningful.
struct ParsedCampaignCommand {
    std::uint8_t code = 0;
    std::uint16_t size = 0;
    std::int32_t poolIndex = -1;                  // 1, 3
    std::int32_t location = -1;                   // 1 to 4, 11
    std::int32_t generalId = -1;                  // 5, 6
    std::int32_t source = -1;                     // 7, 8
    std::int32_t destination = -1;                // 5 to 8
    std::int32_t counts[kCampaignUnitKinds] = {}; // 2, 4 to 8
    float x = 0.0f, y = 0.0f;                     // 12
    std::uint8_t attackerWon = 0;                 // 13
    std::int32_t attackerLosses[kCampaignUnitKinds] = {};
    std::int32_t defenderLosses[kCampaignUnitKinds] = {};
    std::uint8_t winner = 0;  // 14
    std::uint32_t reason = 0; // 14
};

// Reads a command: false when the head is not that of a campaign command (target 101, a known
// code, the size of its code in the size field). Reads no further than the size field says.
bool ParseCampaignCommand(const MessageHeader* message, ParsedCampaignCommand& out);

// Builders.
CampaignCommandBuffer MakeEndTurn();
CampaignCommandBuffer MakeBuyGeneral(std::int32_t poolIndex, std::int32_t location);
CampaignCommandBuffer MakeBuyUnits(std::int32_t location, const std::int32_t (&counts)[kCampaignUnitKinds]);
CampaignCommandBuffer MakePlaceGeneral(std::int32_t poolIndex, std::int32_t location);
CampaignCommandBuffer MakePlaceUnits(std::int32_t location, const std::int32_t (&counts)[kCampaignUnitKinds]);
CampaignCommandBuffer MakeMoveGeneral(std::int32_t generalId, std::int32_t destination,
                                      const std::int32_t (&counts)[kCampaignUnitKinds]);
CampaignCommandBuffer MakeReallyMoveGeneral(std::int32_t generalId, std::int32_t destination,
                                            const std::int32_t (&counts)[kCampaignUnitKinds]);
CampaignCommandBuffer MakeMoveUnits(std::int32_t source, std::int32_t destination,
                                    const std::int32_t (&counts)[kCampaignUnitKinds]);
CampaignCommandBuffer MakeReallyMoveUnits(std::int32_t source, std::int32_t destination,
                                          const std::int32_t (&counts)[kCampaignUnitKinds]);
CampaignCommandBuffer MakeZoomIn();
CampaignCommandBuffer MakeZoomOut();
CampaignCommandBuffer MakeSelectLocation(std::int32_t location);
CampaignCommandBuffer MakeFocusCamera(float x, float y);
CampaignCommandBuffer MakeBattleResults(bool attackerWon, const std::int32_t (&attackerLosses)[kCampaignUnitKinds],
                                        const std::int32_t (&defenderLosses)[kCampaignUnitKinds]);
CampaignCommandBuffer MakeGameOver(std::uint8_t winner, std::uint32_t reason);

// Sends a command to every player (this machine first), reliable and critical; nothing without
// a world.
void SendCampaignCommand(const CampaignCommandBuffer& command);

// The mode-9 placement rule for the current player: in Free For All (game style 1) any location
// the opponent does not own, in North vs. South only the current player's own.
bool IsPlacementAllowed(const CAppWorld& world, std::int32_t location);

// Whether a command may run on the campaign as it is now, with the map screen in mapMode:
// null when it may, else a short text saying why not. Beyond the ranges (locations, generals,
// pool indices, counts not negative and within the units, stock and cash they draw on, finite
// coordinates, a winner of 1 or 2) it holds what the model relies on: a general is bought or
// placed only where none stands, bought generals and units only at a fort of the current
// player, placements only in the placement phase where the placement rule allows, moves only
// from the current player's locations, battle results only while a battle runs.
const char* CheckCampaignCommand(const ParsedCampaignCommand& command, const CAppWorld& world, std::int32_t mapMode);
// Whether a command a sender gives (not one carried out inside another) fits the map's mode: no
// order, purchase or end of turn while a battle is starting or running, and during placement
// nothing but placements, the end of a turn and the view. Null when it fits, else why not.
const char* CheckCommandInMode(std::uint8_t code, std::int32_t mapMode);

// What the map screen's command executor keeps between commands.
struct CampaignExecutorState {
    // Commands being carried out now (nested ones count).
    std::int32_t depth = 0;
    // A game over has been accepted; the campaign ends at the next safe point (the start of the
    // screen's next update) and every command until then is dropped.
    bool gameOverPending = false;
    CampaignCommandBuffer gameOver;
    // The campaign has been ended (left and reset); the screen is on its way out.
    bool campaignEnded = false;
};

// A network client's view of its connection to the host. The world's client implements it when
// it can tell; a client that does not counts as connected.
class CNetConnectionStatus {
public:
    virtual ~CNetConnectionStatus() = default;
    virtual bool IsConnected() const = 0;
};
