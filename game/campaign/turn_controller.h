#pragma once
// Turn controllers: what plays each of the two players of a campaign. A local human, the
// computer or the remote player of a network game. A controller never changes the campaign
// itself: it sends campaign commands (target 101) and, in a battle, queues battle commands
// (target 102), so local and remote play take the same path.

#include <cstddef>
#include <cstdint>

class ByteReader;
class ByteWriter;
class CMapScreen;
struct InputEvent;

// Kinds of turn controller, as saved games store them.
enum : std::int32_t { CONTROLLER_HUMAN = 0, CONTROLLER_COMPUTER = 1, CONTROLLER_NETWORK = 2 };

// A controller's saved record as a read found it, before anything is installed: the saved-games
// loader parses a whole file first and installs only when every record passed.
struct TurnControllerRecord {
    // The base record: version byte, i32 side, i32 kind. The human and network records put one
    // more version byte in front of it.
    static constexpr std::uint8_t kVersion = 0;
    static constexpr std::size_t kBaseSize = 9;
    static constexpr std::size_t kPrefixedSize = 10;

    std::int32_t side = -1;
    std::int32_t kind = -1;
};

// Plays one player's turns. The base answers every operation with nothing (a controller that is
// only a kind and a side, as tests and the turn state's bookkeeping use it).
class CTurnController {
public:
    CTurnController(std::int32_t kind, std::int32_t side) : kind(kind), side(side) {}
    virtual ~CTurnController() = default;
    CTurnController(const CTurnController&) = delete;
    CTurnController& operator=(const CTurnController&) = delete;

    // Once per map-screen update while this controller's player is the current one.
    virtual void Think(CMapScreen* screen, float seconds);
    // The map screen's input events while this player is current and the map is not animating.
    virtual void HandleInput(CMapScreen* screen, const InputEvent* event);
    // False only for the controller of the other machine's player.
    virtual bool IsLocal() const { return true; }
    // The turn state made this controller's player the current one (also when it already was).
    virtual void OnTurnStart() { ++turnStarts; }

    // The saved record. ParseRecord reads one record of this controller's form and checks it
    // (version, a side of 0 or 1, the stored kind equal to this controller's) without changing
    // the controller; the cursor moves past what was read, a refused record gives a debug line.
    // Load is ParseRecord, then the side taken over when it passed.
    virtual bool ParseRecord(ByteReader& in, TurnControllerRecord& out) const;
    virtual bool Load(ByteReader& in);
    virtual void Save(ByteWriter& out) const;

    // Some fort of the current player has a stock of the unit kind above 0.
    bool HasFortWithStock(std::int32_t unitKind) const;
    // The unit kind's cost is at most cash (false for a kind outside 0-4).
    bool CanAfford(std::int32_t unitKind, std::int32_t cash) const;

    std::int32_t GetKind() const { return kind; }
    std::int32_t GetSide() const { return side; }

    std::int32_t kind = CONTROLLER_HUMAN;
    std::int32_t side = 0; // 0 Union, 1 Confederacy; -1 for a controller about to be loaded
    std::int32_t turnStarts = 0;

protected:
    // The base record (version, side, kind), checked against this controller's kind.
    bool ParseBaseRecord(ByteReader& in, TurnControllerRecord& out) const;
    void SaveBaseRecord(ByteWriter& out) const;
    // The human and network form: a version byte, then the base record.
    bool ParsePrefixedRecord(ByteReader& in, TurnControllerRecord& out) const;
    void SavePrefixedRecord(ByteWriter& out) const;
};

// The local player: the map screen's buttons, clicks on the map and in a battle.
class CHumanTurnController : public CTurnController {
public:
    // Map-screen button ids (the layout's), and the cancel id a layout may carry.
    static constexpr std::int32_t kButtonRecruit = 0;
    static constexpr std::int32_t kButtonNextArmy = 1;
    static constexpr std::int32_t kButtonSplit = 2;
    static constexpr std::int32_t kButtonEndTurn = 3;
    static constexpr std::int32_t kButtonZoomOut = 4;
    static constexpr std::int32_t kButtonZoomIn = 5;
    static constexpr std::int32_t kButtonCancel = 13;

    explicit CHumanTurnController(std::int32_t side) : CTurnController(CONTROLLER_HUMAN, side) {}

    // The button the screen's UI manager reports activated this step, then the hovered location.
    void Think(CMapScreen* screen, float seconds) override;
    // Battle clicks while the map is in battle mode, map clicks otherwise.
    void HandleInput(CMapScreen* screen, const InputEvent* event) override;
    void HandleMapClick(CMapScreen* screen, const InputEvent* event);
    void HandleBattleClick(CMapScreen* screen, const InputEvent* event);
    // Selects a location (the select command), with the general's voice when it has one that
    // may still move, and sets the mode the selection leaves.
    void PlayGeneralVoice(CMapScreen* screen, std::int32_t location);

    bool ParseRecord(ByteReader& in, TurnControllerRecord& out) const override;
    void Save(ByteWriter& out) const override;

    // The voice of a general of this controller's side: "select", "attack" or
    // "complete_command", numbered by pool index (mod 3, from 1). The path of a sound group.
    static void GeneralVoicePath(std::int32_t side, std::int32_t poolIndex, const char* what, char* out,
                                 std::size_t size);
};

// The other machine's player: does nothing here; its commands arrive through the world.
class CNetTurnController : public CTurnController {
public:
    explicit CNetTurnController(std::int32_t side) : CTurnController(CONTROLLER_NETWORK, side) {}

    bool IsLocal() const override { return false; }
    bool ParseRecord(ByteReader& in, TurnControllerRecord& out) const override;
    void Save(ByteWriter& out) const override;
};

// 0 a human, 1 the computer, 2 a network controller; any other kind gives null with a debug
// line. The caller owns the result.
CTurnController* CreateTurnController(std::int32_t kind, std::int32_t side);
