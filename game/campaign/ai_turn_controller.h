#pragma once
// The computer player of a campaign. On the map it plays whole turns by itself: it places its
// starting forces, then picks one action at a time (attack or take a neighbour, reinforce, move
// a general or units towards the front) with a short pause before each, buys generals and units
// with part of its money, and ends its turn when nothing is left to do. Like a human it acts only
// through campaign commands, carried out at once on this machine, except that placed units are
// written into their location directly. In a battle it hands its units to the battle's own
// computer player. Every decision prints a "CPU SAYS" trace; every random choice draws from the
// engine's shared generator (Rand15), so a seeded game replays the same way.

#include "game/campaign/turn_controller.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct CampaignCommandBuffer;
struct Location;

// States of the computer player.
enum : std::int32_t {
    AI_STATE_DECIDING = 0,
    AI_STATE_PLACING = 1,
    AI_STATE_ENDING_TURN = 4,
    AI_STATE_BUYING_GENERAL = 6,
    AI_STATE_BUYING_UNITS = 7,
};

// Steps inside a state (placement counts 0 to 4 on its own).
enum : std::int32_t { AI_STEP_START = 0, AI_STEP_WAITING = 3, AI_STEP_FINISHED = 4 };

// The computer player's saved record as its parse leaves it, before anything is installed: the
// saved-games loader parses a whole file first and installs only when every record passed.
// Layout: version byte; the base record (version, i32 side, i32 kind 1); i32 state; i32 step;
// f32 timer; u32 n and n i32 list entries; 128 flag bytes; 128 i32; 128 i32 parameters (the
// first is the one in use, the others are only carried).
struct AITurnControllerRecord {
    static constexpr std::size_t kSlots = 128;
    // Every byte but the list entries: 1 + 9 + 4 + 4 + 4 + 4 + 128 + 512 + 512.
    static constexpr std::size_t kFixedSize = 1 + TurnControllerRecord::kBaseSize + 16 + kSlots + 8 * kSlots;

    TurnControllerRecord base;
    std::int32_t state = AI_STATE_DECIDING;
    std::int32_t step = AI_STEP_START;
    float timer = 0.0f;
    std::vector<std::int32_t> list;
    std::uint8_t flags[kSlots] = {};
    std::int32_t entries[kSlots];
    std::int32_t parameters[kSlots];

    AITurnControllerRecord();
};

class CAITurnController : public CTurnController {
    static constexpr int kMaxLocationsCached = 128;

public:
    static constexpr std::size_t kSlots = AITurnControllerRecord::kSlots;

    // Pauses, in seconds.
    static constexpr float kDecisionPause = 0.1f;
    static constexpr float kGeneralPurchasePause = 0.1f;
    static constexpr float kUnitPurchasePause = 0.2f;
    static constexpr float kPlacementPause = 0.1f;
    // A general is always bought below this many in play, and a third or later one only above
    // this army value.
    static constexpr std::int32_t kGeneralsAlwaysBought = 2;
    static constexpr float kArmyValueForMoreGenerals = 120000.0f;
    // Unit budget: the opponent's value is offset by this before the ratio is taken; below the
    // ratio's threshold the whole cash is used.
    static constexpr float kArmyRatioOffset = 10.0f;
    static constexpr float kArmyRatioFullCash = 0.1f;
    // The random cut of a unit budget: Rand15() * kRandomScale * kRandomCut, up to 12000.
    static constexpr float kRandomScale = 3.0518509e-05f;
    static constexpr float kRandomCut = 12000.0f;
    // A weaker own neighbour is reinforced when the source is worth this many times more.
    static constexpr float kReinforceFactor = 1.2f;
    // Scores of a general's target.
    static constexpr float kGeneralTargetQuiet = -1000.0f;
    static constexpr float kGeneralTargetTaken = -5000.0f;
    static constexpr float kGeneralStationStep = 0.25f;
    static constexpr float kGeneralTargetedPenalty = 10.0f;
    // Scores of a reinforcement target (smaller is better).
    static constexpr float kReinforceThreatFactor = 0.33333334f;
    static constexpr float kReinforceStepFactor = 0.2f;
    static constexpr float kReinforceStationStep = 0.05f;
    static constexpr float kReinforceGeneralFactor = 0.5f;
    static constexpr float kReinforceTargetedFactor = 2.0f;
    // Placement: where the search for the smallest army value starts.
    static constexpr float kPlacementStartValue = 999999.0f;
    // Largest and smallest floats, where the searches for the best score start.
    static constexpr float kFarAway = 3.4028235e38f;

    // Kind 1, state 0, step 0, timer 0, an empty list, flags 0, every slot and parameter -1.
    explicit CAITurnController(std::int32_t side);

    // Nothing while the map animates; in a running battle the battle's computer player moves
    // this side's units; otherwise the state machine (placement in the placement mode).
    void Think(CMapScreen* screen, float seconds) override;
    // State 0, step 0.
    void OnTurnStart() override;

    // The saved record. ParseRecord reads a whole record and checks it (versions, the base,
    // kind 1, a known state and step, a finite timer not below 0, a list count the bytes left can
    // hold) without changing the controller; the cursor moves past what was read. The staging
    // form is ParseAIRecord; InstallRecord takes a record it accepted (the list appended to this
    // controller's). Load is both.
    bool ParseRecord(ByteReader& in, TurnControllerRecord& out) const override;
    bool Load(ByteReader& in) override;
    void Save(ByteWriter& out) const override;
    static bool ParseAIRecord(ByteReader& in, AITurnControllerRecord& out);
    void InstallRecord(const AITurnControllerRecord& record);
    // The record of the controller as it is now (what Save writes).
    AITurnControllerRecord CaptureRecord() const;

    // The decision routines: true when they did something, or decided that their candidate
    // cannot act this turn (marked moved). In this order in each decision.
    bool TryAttack();
    bool AdvanceUnits();
    bool MoveGeneralToFront();
    bool MoveUnitsToFront();
    // Chooses a purchase and enters its state: a general (state 6, parameter the fort) or
    // units (state 7, parameter the budget). False when nothing is to be bought.
    bool DecidePurchase();
    // The purchase states, step by step.
    void BuyGeneral();
    void BuyUnits();
    // The placement phase's machine (map mode 9).
    void PlaceInitialUnits(CMapScreen* screen);

    // Support operations.
    // out := a random permutation of 0..n-1 (empty for n <= 0).
    static void MakeRandomOrder(std::vector<int>& out, int n);
    // The current player's locations in random order, split into those with a linked location
    // it does not own (frontier) and the others (interior); either output may be null. With the
    // requirements a location must have a general, forces that may still move, or units.
    void ClassifyOwnLocations(std::vector<int>* frontier, std::vector<int>* interior, bool requireGeneral,
                              bool requireMovable, bool requireUnits) const;
    // Linked locations of from, in its list order, not the current player's and without
    // forces; with avoidThreatened also not threatened.
    void CollectFreeNeighbours(const Location* from, std::vector<int>& out, bool avoidThreatened) const;
    // Some general of another player, or some fort of the opponent, has a path to the location
    // under the territory rule.
    bool IsThreatened(int location) const;
    // The shortest path lengths to the location from the other players' generals (foreign
    // ground allowed) and from the current player's own (territory rule). Each output is
    // written only when a path was found.
    void GetThreatDistances(int location, float* enemy, float* own) const;
    // MOVE_GENERAL with the general and trunc(units * fraction) when withGeneral and from has
    // one; else MOVE_UNITS of those counts (one of each kind present when all come out 0);
    // false when from has no units and nothing was sent.
    bool SendMoveUnits(const Location* to, const Location* from, float fraction, bool withGeneral);
    // Larger is better; stored as the candidate's AI score.
    float ScoreGeneralTarget(int candidate, int source) const;
    // Smaller is better; stored as the candidate's AI score.
    float ScoreReinforcementTarget(int candidate, int source) const;
    // Where the current placement entry goes. Never an empty pick: when the rule's candidates
    // are none, any own location, then any location the opponent does not own, then index 0;
    // -1 only for a map without locations.
    int ChoosePlacementLocation() const;

    // The attack factor of a difficulty: 1.0, 0.8, 0.6 for 0, 1, 2 and 0.8 for any other.
    static float AttackFactor(std::int32_t difficulty);
    // The unit budget of DecidePurchase from cash, both army values and the generals in play,
    // before (cut = 0) or after the random cut.
    static std::int32_t UnitBudget(std::int32_t cash, float ownValue, float opponentValue, std::int32_t generals,
                                   float generalCost, float cut);

    std::int32_t state = AI_STATE_DECIDING;
    std::int32_t step = AI_STEP_START;
    float timer = 0.0f;
    // Only carried in the saved record.
    std::vector<std::int32_t> list;
    std::uint8_t flags[kSlots] = {};
    std::int32_t entries[kSlots];
    // parameters[0]: the budget of a unit purchase, the fort of a general purchase or the
    // placement location; the others only carried.
    std::int32_t parameters[kSlots];
    std::int32_t Parameter() const { return parameters[0]; }
    void SetParameter(std::int32_t value) { parameters[0] = value; }

private:
    // Sends a move order; an order the executor dropped marks its source moved, so that the
    // next decision picks another one.
    void SendMove(const CampaignCommandBuffer& command, std::int32_t source);
    // Sends that fraction of the source's forces, with its general, one step towards the target
    // when canEnter accepts the step, and stamps the target with the turn; otherwise marks the
    // source's forces moved. A target of -1 only marks them.
    template <class CanEnter>
    void StepTowards(int source, int target, float fraction, std::int32_t Location::*stamp, CanEnter canEnter);

    // A purchase of this kind was refused this turn: not chosen again until the next turn.
    bool m_generalPurchaseRefused = false;
    bool m_unitPurchaseRefused = false;

    // Threat answers inside one decision, while nothing on the map changes: every candidate asks
    // about its neighbours, and each answer would cost a path search per general and fort. The
    // first question of a decision searches once from every general and fort instead; outside a
    // decision (and after any command) every question is searched afresh.
    struct ThreatCache {
        bool active = false;
        bool computed = false;
        std::uint8_t threatened[kMaxLocationsCached];
        float enemy[kMaxLocationsCached]; // kFarAway where no path was found
        float own[kMaxLocationsCached];
    };
    void ComputeThreats() const;

    mutable ThreatCache m_threats;

public:
    // Keeps threat answers for its lifetime (each decision routine opens one); nothing on the
    // map may change meanwhile but through the controller's own commands.
    class DecisionScope {
    public:
        explicit DecisionScope(const CAITurnController& ai);
        ~DecisionScope();
        DecisionScope(const DecisionScope&) = delete;
        DecisionScope& operator=(const DecisionScope&) = delete;

    private:
        ThreatCache& m_cache;
        bool m_outer;
    };
};
