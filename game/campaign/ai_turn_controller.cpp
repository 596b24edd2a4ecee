// The computer player: its state machine, decisions, purchases, placement and saved record.

#include "game/campaign/ai_turn_controller.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/rand15.h"
#include "game/battle/battle_field_logic.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_command.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"
#include "game/campaign/turn_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

CAppWorld* World() {
    return CAppWorld::Get();
}

OverviewMap* Map() {
    CAppWorld* world = World();
    return world ? world->GetMap() : nullptr;
}

TurnState* Turn() {
    CAppWorld* world = World();
    return world ? world->GetTurnState() : nullptr;
}

// Without a turn state the answer is -1, which is no valid index into the per-player arrays. Code
// that indexes by it has to test for 0 or 1 first, as BuyUnits does.
std::int32_t CurrentPlayer() {
    const TurnState* turn = Turn();
    return turn ? turn->currentPlayer : -1;
}

std::int32_t TurnCounter() {
    const TurnState* turn = Turn();
    return turn ? turn->turnCounter : 0;
}

float GeneralCost() {
    const CAppWorld* world = World();
    return world ? world->GetGeneralCost() : 0.0f;
}

// A location's army value without its general.
float ValueWithoutGeneral(const Location& l) {
    // TryAttack measures both sides with this value, so the price of a general does not pass for
    // fighting strength.
    float value = l.GetArmyValue();
    if (l.general != -1)
        value -= GeneralCost();
    return value;
}

// The states a saved record may hold. A new state has to be added here as well, or a game saved
// while in it is refused on load.
bool IsKnownState(std::int32_t state) {
    return state == AI_STATE_DECIDING || state == AI_STATE_PLACING || state == AI_STATE_ENDING_TURN ||
           state == AI_STATE_BUYING_GENERAL || state == AI_STATE_BUYING_UNITS;
}

// The general of a location as the map table has it; null for none.
const GeneralRecord* GeneralAt(const Location& l) {
    return l.general == -1 ? nullptr : l.GetGeneral();
}

std::int32_t Truncate(float v) {
    // Casting a float outside the integer's range is undefined, so both ends are cut off first.
    // The negated test also catches NaN, which fails every comparison and so becomes the minimum.
    // 2147483520 is the largest float below 2^31; values within the limits lose their fraction
    // towards zero, 7.9 giving 7 and -7.9 giving -7.
    if (!(v > -2147483520.0f))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483520.0f)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

} // namespace

CAITurnController::DecisionScope::DecisionScope(const CAITurnController& ai)
    : m_cache(ai.m_threats), m_outer(ai.m_threats.active) {
    // The outermost scope switches the threat cache on and drops old results; the tables are
    // filled at the first question about a threat, so a decision that asks none does not pay for
    // them. A nested scope finds the cache active, keeps its results and leaves switching it off
    // to the outer one.
    if (!m_outer) {
        m_cache.active = true;
        m_cache.computed = false;
    }
}

CAITurnController::DecisionScope::~DecisionScope() {
    if (!m_outer)
        m_cache.active = false;
}

namespace {

// Breadth-first path lengths from a location over the map's links, with the path search's
// railway rule and, when territory is set, its territory rule; -1 where no path reaches.
void PathLengthsFrom(const OverviewMap& map, int from, bool territory, std::int32_t current,
                     std::int32_t (&depth)[kMaxLocations]) {
    // The depth array doubles as the visited mark: a location is queued when its -1 is replaced,
    // so it enters the queue at most once and the fixed queue cannot overflow while the map has no
    // more than kMaxLocations locations.
    std::fill(std::begin(depth), std::end(depth), -1);
    const int n = map.GetLocationCount();
    if (from < 0 || from >= n)
        return;
    const std::int32_t startOwner = map.locations[static_cast<std::size_t>(from)].owner;
    std::int32_t queue[kMaxLocations];
    int head = 0, tail = 0;
    depth[from] = 0;
    queue[tail++] = from;
    while (head < tail) {
        const Location& here = map.locations[static_cast<std::size_t>(queue[head])];
        const std::int32_t d = depth[queue[head++]];
        for (std::int32_t a : here.adjacent) {
            if (a < 0 || a >= n || depth[a] >= 0)
                continue;
            const Location& there = map.locations[static_cast<std::size_t>(a)];
            // A link between two stations is open when both or neither belong to the current
            // player. With player 0 to move, a link from a station of 0 to one of 1 or to an
            // unowned one is closed, while a link from one of 1 to an unowned one is open.
            if (here.IsStation() && there.IsStation() && (here.owner == current) != (there.owner == current))
                continue;
            // The rule follows the owner of the starting location, not the owner of the general
            // standing there. From a location of player 1 the search enters unowned ground and
            // that of player 1, never that of player 0; from an unowned start it stays on unowned
            // ground.
            if (territory && there.owner != -1 && there.owner != startOwner)
                continue;
            depth[a] = d + 1;
            queue[tail++] = a;
        }
    }
}

} // namespace

void CAITurnController::ComputeThreats() const {
    ThreatCache& c = m_threats;
    // Set before the early return, so that without a world or map the tables count as computed
    // with nothing threatened and all distances at kFarAway.
    c.computed = true;
    std::fill(std::begin(c.threatened), std::end(c.threatened), static_cast<std::uint8_t>(0));
    std::fill(std::begin(c.enemy), std::end(c.enemy), kFarAway);
    std::fill(std::begin(c.own), std::end(c.own), kFarAway);
    CAppWorld* world = World();
    OverviewMap* map = Map();
    if (!world || !map)
        return;
    const std::int32_t current = CurrentPlayer();
    // Locations beyond the cache's size get no entry; IsThreatened and GetThreatDistances search
    // paths for those directly.
    const int n = std::min(map->GetLocationCount(), kMaxLocationsCached);
    std::int32_t depth[kMaxLocations];
    auto markThreats = [&] {
        for (int i = 0; i < n; ++i)
            if (depth[i] >= 0)
                c.threatened[i] = 1;
    };
    auto keepNearest = [&](float(&nearest)[kMaxLocationsCached]) {
        for (int i = 0; i < n; ++i)
            if (depth[i] >= 0)
                nearest[i] = std::min(nearest[i], static_cast<float>(depth[i]));
    };
    world->MapGenerals().ForEach([&](const GeneralRecord& g) {
        // The current player's generals count for distance alone, under the territory rule. An
        // opposing general is searched twice: under the territory rule for what it threatens, and
        // across foreign ground for how near it is. IsThreatened and GetThreatDistances apply the
        // same pairing when they work without the cache, so a change here must be made there too.
        if (g.GetPlayerIndex() == current) {
            PathLengthsFrom(*map, g.location, true, current, depth);
            keepNearest(c.own);
            return;
        }
        PathLengthsFrom(*map, g.location, true, current, depth);
        markThreats();
        PathLengthsFrom(*map, g.location, false, current, depth);
        keepNearest(c.enemy);
    });
    // An opposing fort threatens what it can reach even with no general in it, but it does not
    // enter the distances, which are measured from generals.
    for (int i = 0; i < map->GetLocationCount(); ++i) {
        const Location& l = map->locations[static_cast<std::size_t>(i)];
        if (l.type == LOCATION_FORT && l.IsOwnedByOpponent()) {
            PathLengthsFrom(*map, i, true, current, depth);
            markThreats();
        }
    }
}

AITurnControllerRecord::AITurnControllerRecord() {
    base.kind = CONTROLLER_COMPUTER;
    std::fill(std::begin(entries), std::end(entries), -1);
    std::fill(std::begin(parameters), std::end(parameters), -1);
}

CAITurnController::CAITurnController(std::int32_t side) : CTurnController(CONTROLLER_COMPUTER, side) {
    std::fill(std::begin(entries), std::end(entries), -1);
    std::fill(std::begin(parameters), std::end(parameters), -1);
}

// ---- the saved record ----

bool CAITurnController::ParseAIRecord(ByteReader& in, AITurnControllerRecord& out) {
    // All fields are read into a staged record that moves to out after the last check, so a
    // refused record leaves out as it was. The reader has moved on all the same, and a caller that
    // wants to go on reading must set its own position.
    const std::size_t start = in.Position();
    const std::uint8_t version = in.U8();
    if (!in.Ok()) {
        DebugPrintf("CAITurnController: the record ends before its version (offset %zu)\n", start);
        return false;
    }
    if (version != TurnControllerRecord::kVersion) {
        DebugPrintf("CAITurnController: record version %u refused (offset %zu)\n", static_cast<unsigned>(version),
                    start);
        return false;
    }
    // The base record's own checks, through a controller of this kind.
    const CAITurnController probe(SIDE_UNION);
    AITurnControllerRecord staged;
    if (!probe.ParseBaseRecord(in, staged.base))
        return false;
    staged.state = in.I32();
    staged.step = in.I32();
    staged.timer = in.F32();
    const std::uint32_t count = in.U32();
    if (!in.Ok()) {
        DebugPrintf("CAITurnController: the record is cut short before its list (offset %zu)\n", in.Position());
        return false;
    }
    // The list is only carried; its count must fit in what is left before anything is reserved.
    if (count > in.Remaining() / 4) {
        DebugPrintf("CAITurnController: a list of %u entries with %zu bytes left (offset %zu)\n", count, in.Remaining(),
                    in.Position());
        return false;
    }
    // The check above divides the bytes left instead of multiplying the count, which could wrap:
    // 1073741825 entries times 4 would be 4 in 32-bit arithmetic. With 40 bytes left, 10 entries
    // pass and 11 are refused.
    staged.list.resize(count);
    for (std::int32_t& e : staged.list)
        e = in.I32();
    in.Bytes(staged.flags, sizeof staged.flags);
    for (std::int32_t& e : staged.entries)
        e = in.I32();
    for (std::int32_t& p : staged.parameters)
        p = in.I32();
    if (!in.Ok()) {
        DebugPrintf("CAITurnController: the record is cut short (offset %zu)\n", in.Position());
        return false;
    }
    if (!IsKnownState(staged.state)) {
        DebugPrintf("CAITurnController: state %d refused (record at offset %zu)\n", staged.state, start);
        return false;
    }
    if (staged.step < AI_STEP_START || staged.step > AI_STEP_FINISHED) {
        DebugPrintf("CAITurnController: step %d refused (record at offset %zu)\n", staged.step, start);
        return false;
    }
    // A pause that never runs out would stop the player for good.
    if (!std::isfinite(staged.timer) || staged.timer < 0.0f) {
        DebugPrintf("CAITurnController: timer %g refused (record at offset %zu)\n", static_cast<double>(staged.timer),
                    start);
        return false;
    }
    out = std::move(staged);
    return true;
}

bool CAITurnController::ParseRecord(ByteReader& in, TurnControllerRecord& out) const {
    // The whole record is read and checked although just the base part is handed out, so the
    // reader ends behind the complete record and damage in the computer player's own fields still
    // makes the call fail.
    AITurnControllerRecord staged;
    if (!ParseAIRecord(in, staged))
        return false;
    out = staged.base;
    return true;
}

void CAITurnController::InstallRecord(const AITurnControllerRecord& record) {
    // The kind in the record is not taken over, since the constructor has already fixed it as
    // CONTROLLER_COMPUTER.
    side = record.base.side;
    state = record.state;
    step = record.step;
    timer = record.timer;
    list.insert(list.end(), record.list.begin(), record.list.end());
    std::copy(std::begin(record.flags), std::end(record.flags), std::begin(flags));
    std::copy(std::begin(record.entries), std::end(record.entries), std::begin(entries));
    std::copy(std::begin(record.parameters), std::end(record.parameters), std::begin(parameters));
}

bool CAITurnController::Load(ByteReader& in) {
    AITurnControllerRecord staged;
    // Parsing is finished before anything is installed, so a failed load leaves this controller as
    // it was.
    if (!ParseAIRecord(in, staged))
        return false;
    InstallRecord(staged);
    return true;
}

AITurnControllerRecord CAITurnController::CaptureRecord() const {
    // The two purchase-refused marks and the threat cache are not part of the record. They serve
    // the running turn and a single decision, and a purchase that is refused again after a load
    // sets its mark anew.
    AITurnControllerRecord r;
    r.base.side = side;
    r.base.kind = kind;
    r.state = state;
    r.step = step;
    r.timer = timer;
    r.list = list;
    std::copy(std::begin(flags), std::end(flags), std::begin(r.flags));
    std::copy(std::begin(entries), std::end(entries), std::begin(r.entries));
    std::copy(std::begin(parameters), std::end(parameters), std::begin(r.parameters));
    return r;
}

void CAITurnController::Save(ByteWriter& out) const {
    // The order of the writes is the format and must mirror ParseAIRecord: version, base record,
    // state, step, timer, the list's count and its entries, flags, entries, parameters. The
    // version byte comes first because the parser judges it before it reads anything else.
    out.U8(TurnControllerRecord::kVersion);
    SaveBaseRecord(out);
    out.I32(state);
    out.I32(step);
    out.F32(timer);
    out.U32(static_cast<std::uint32_t>(list.size()));
    for (std::int32_t e : list)
        out.I32(e);
    out.Bytes(flags, sizeof flags);
    for (std::int32_t e : entries)
        out.I32(e);
    for (std::int32_t p : parameters)
        out.I32(p);
}

// ---- the state machine ----

void CAITurnController::OnTurnStart() {
    CTurnController::OnTurnStart();
    // Besides a fresh start for the decisions this leaves AI_STATE_PLACING, which
    // PlaceInitialUnits does not leave by itself. The timer needs no reset, because the first
    // deciding step sets it.
    state = AI_STATE_DECIDING;
    step = AI_STEP_START;
    // A refusal holds for one turn. In the next one cash, stock and free generals may have
    // changed, so both kinds of purchase are tried again.
    m_generalPurchaseRefused = false;
    m_unitPurchaseRefused = false;
}

void CAITurnController::Think(CMapScreen* screen, float seconds) {
    // While the map animates nothing runs, not even the timer, so the pauses between decisions
    // begin after the movement has been shown.
    if (!screen || screen->IsAnimating())
        return;
    // During a battle the time goes to the battle layer and the campaign timer stands still. The
    // campaign decision resumes where it was once the mode changes.
    if (screen->mode == MAP_MODE_BATTLE_RUNNING) {
        if (screen->battleLayer)
            screen->battleLayer->RunCpuUnitTurn(seconds);
        return;
    }
    // The timer stops at exactly 0. The steps below wait for that, and ParseAIRecord refuses a
    // negative timer, so a saved value below zero could not be loaded again.
    timer = std::max(timer - seconds, 0.0f);
    // Placement is handled before the switch because it keeps its own state, AI_STATE_PLACING,
    // which the switch would pass over in its default branch.
    if (screen->mode == MAP_MODE_PLACEMENT) {
        PlaceInitialUnits(screen);
        return;
    }
    switch (state) {
        case AI_STATE_DECIDING:
            if (step == AI_STEP_START) {
                timer = kDecisionPause;
                step = AI_STEP_WAITING;
            } else if (step == AI_STEP_WAITING && timer <= 0.0f) {
                DebugPrintf("CPU SAYS: Hmm, what shall I do?\n");
                // The order is the priority, and the first operation that returns true ends this
                // decision; the next one starts after a new pause. An operation that returns true
                // must have sent an order or marked its source as moved. Otherwise the same source
                // would be found again each time and the turn would not end.
                if (TryAttack() || AdvanceUnits() || MoveGeneralToFront() || MoveUnitsToFront()) {
                    state = AI_STATE_DECIDING;
                    step = AI_STEP_START;
                } else if (!DecidePurchase()) {
                    DebugPrintf("CPU SAYS: I've run out of things to do.  Ending turn...\n");
                    state = AI_STATE_ENDING_TURN;
                    step = AI_STEP_START;
                }
            }
            break;
        case AI_STATE_ENDING_TURN:
            // State and step are reset before the command is sent, so that whatever the command
            // changes when it is carried out at once is not overwritten afterwards.
            state = AI_STATE_DECIDING;
            step = AI_STEP_START;
            SendCampaignCommand(MakeEndTurn());
            break;
        case AI_STATE_BUYING_GENERAL:
            BuyGeneral();
            break;
        case AI_STATE_BUYING_UNITS:
            BuyUnits();
            break;
        default:
            break;
    }
}

// ---- support operations ----

void CAITurnController::MakeRandomOrder(std::vector<int>& out, int n) {
    out.clear();
    if (n <= 0)
        return;
    // Draws without putting back, so the result holds each number from 0 to n - 1 exactly once.
    // For n = 3, a random number of 4 picks position 4 % 3 = 1, which is index 1, and leaves 0 and
    // 2 for the next draws.
    std::vector<int> left(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        left[static_cast<std::size_t>(i)] = i;
    out.reserve(left.size());
    while (!left.empty()) {
        const std::size_t at = static_cast<std::size_t>(Rand15()) % left.size();
        out.push_back(left[at]);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void CAITurnController::ClassifyOwnLocations(std::vector<int>* frontier, std::vector<int>* interior,
                                             bool requireGeneral, bool requireMovable, bool requireUnits) const {
    if (frontier)
        frontier->clear();
    if (interior)
        interior->clear();
    OverviewMap* map = Map();
    if (!map)
        return;
    std::vector<int> order;
    // The lists come out in random order, and the decisions rely on it: taking the front of a list
    // is their way of choosing a random source. Passing null for a list leaves out that class of
    // locations.
    MakeRandomOrder(order, map->GetLocationCount());
    for (int index : order) {
        const Location& l = map->locations[static_cast<std::size_t>(index)];
        if (!l.IsOwnedByCurrentPlayer())
            continue;
        bool isFrontier = false;
        // One neighbour that the current player does not own is enough to make a location
        // frontier. Unowned neighbours count as well as those of the opponent, so interior means
        // surrounded by own ground.
        for (std::int32_t a : l.adjacent) {
            const Location* other = map->GetLocation(a);
            if (other && l.IsAdjacentTo(a) && !other->IsOwnedByCurrentPlayer()) {
                isFrontier = true;
                break;
            }
        }
        // The movable test below replaces the answer of the general test. With both required, a
        // location without a general still passes if it has movable units, so callers asking for
        // generals must be ready to find none.
        bool ok = true;
        if (requireGeneral && l.general == -1)
            ok = false;
        // Forces that may still move stand in for a general: a general that has not moved
        // counts as movable on its own.
        if (requireMovable && (l.general == -1 || !l.HasUnmovedGeneral()))
            ok = l.HasMovableUnits();
        if (!ok || (requireUnits && !l.HasUnits()))
            continue;
        if (std::vector<int>* outList = isFrontier ? frontier : interior)
            outList->push_back(index);
    }
}

void CAITurnController::CollectFreeNeighbours(const Location* from, std::vector<int>& out, bool avoidThreatened) const {
    out.clear();
    OverviewMap* map = Map();
    if (!from || !map)
        return;
    for (std::int32_t a : from->adjacent) {
        // Free means neither owned by the current player nor holding forces, which includes an
        // empty location of the opponent. Moving there meets no resistance, so no strength is
        // compared.
        const Location* other = map->GetLocation(a);
        if (!other || !from->IsAdjacentTo(a) || other->IsOwnedByCurrentPlayer() || other->HasForces())
            continue;
        if (avoidThreatened && IsThreatened(a))
            continue;
        out.push_back(a);
    }
}

bool CAITurnController::IsThreatened(int location) const {
    CAppWorld* world = World();
    OverviewMap* map = Map();
    if (!world || !map || !map->GetLocation(location))
        return false;
    // Inside a DecisionScope the answer comes from tables computed once for the whole decision.
    // Outside one, or for an index beyond the cache, the paths are searched anew for each call.
    if (m_threats.active && location < kMaxLocationsCached) {
        if (!m_threats.computed)
            ComputeThreats();
        return m_threats.threatened[location] != 0;
    }
    const std::int32_t current = CurrentPlayer();
    bool threatened = false;
    world->MapGenerals().ForEach([&](const GeneralRecord& g) {
        // The callback cannot stop the walk over the generals, so testing the flag first at least
        // saves the path searches once a threat is found.
        if (!threatened && g.GetPlayerIndex() != current && map->FindLocationPath(g.location, location, false))
            threatened = true;
    });
    if (threatened)
        return true;
    for (int i = 0; i < map->GetLocationCount(); ++i) {
        const Location& l = map->locations[static_cast<std::size_t>(i)];
        if (l.type == LOCATION_FORT && l.IsOwnedByOpponent() && map->FindLocationPath(i, location, false))
            return true;
    }
    return false;
}

void CAITurnController::GetThreatDistances(int location, float* enemy, float* own) const {
    CAppWorld* world = World();
    OverviewMap* map = Map();
    if (!world || !map)
        return;
    float nearestEnemy = kFarAway, nearestOwn = kFarAway;
    if (m_threats.active && map->GetLocation(location) && location < kMaxLocationsCached) {
        if (!m_threats.computed)
            ComputeThreats();
        nearestEnemy = m_threats.enemy[location];
        nearestOwn = m_threats.own[location];
    } else {
        const std::int32_t current = CurrentPlayer();
        world->MapGenerals().ForEach([&](const GeneralRecord& g) {
            const bool mine = g.GetPlayerIndex() == current;
            // Own generals are measured under the territory rule, opposing ones across foreign
            // ground as well: an enemy counts as near even when it would have to fight its way
            // through.
            if (!map->FindLocationPath(g.location, location, !mine))
                return;
            float& nearest = mine ? nearestOwn : nearestEnemy;
            nearest = std::min(nearest, static_cast<float>(map->GetPathLength()));
        });
    }
    // Only a distance that was found is written.
    if (nearestEnemy < kFarAway && enemy)
        *enemy = nearestEnemy;
    if (nearestOwn < kFarAway && own)
        *own = nearestOwn;
}

bool CAITurnController::SendMoveUnits(const Location* to, const Location* from, float fraction, bool withGeneral) {
    DebugPrintf("CPU SAYS: I'm moving units.\n");
    if (!to || !from)
        return false;
    // Each kind is scaled and cut down on its own, so half of 5 units is 2 and half of 1 is 0.
    std::int32_t counts[kCampaignUnitKinds] = {};
    for (int k = 0; k < kCampaignUnitKinds; ++k)
        counts[k] = Truncate(static_cast<float>(from->units[k]) * fraction);
    const std::int32_t toIndex = to->GetIndex();
    const std::int32_t fromIndex = from->GetIndex();
    const GeneralRecord* general = GeneralAt(*from);
    // With a general the counts may all be zero, since the general itself is the move. True means
    // that an order was sent, not that it was accepted; SendMove deals with a refusal.
    if (withGeneral && general) {
        SendMove(MakeMoveGeneral(general->id, toIndex, counts), fromIndex);
        return true;
    }
    if (!from->HasUnits())
        return false;
    // An order without a general must carry something, so when every count was cut to zero, one
    // unit of each kind present goes. Callers use this with fraction 0 to send a token force: from
    // units 3, 0, 1, 0, 0 the order takes 1, 0, 1, 0, 0.
    if (std::all_of(std::begin(counts), std::end(counts), [](std::int32_t n) { return n == 0; }))
        for (int k = 0; k < kCampaignUnitKinds; ++k)
            counts[k] = from->units[k] > 0 ? 1 : 0;
    SendMove(MakeMoveUnits(fromIndex, toIndex, counts), fromIndex);
    return true;
}

void CAITurnController::SendMove(const CampaignCommandBuffer& command, std::int32_t source) {
    CAppWorld* world = World();
    CMapScreen* screen = world ? dynamic_cast<CMapScreen*>(world->GetMapScreen()) : nullptr;
    Location* l = screen ? screen->GetLocation(source) : nullptr;
    if (!l) {
        SendCampaignCommand(command);
        // A move can change owners and the positions of generals, so the tables are computed again
        // at the next question, even within the same decision.
        m_threats.computed = false;
        return;
    }
    // The source is copied before the order goes out, because the comparison below needs its old
    // units and general to tell whether the order had any effect.
    std::int32_t units[kLocationUnitKinds];
    std::copy(std::begin(l->units), std::end(l->units), units);
    const std::int32_t general = l->general;
    SendCampaignCommand(command);
    m_threats.computed = false;
    // An accepted order animates or has already been carried out. One the executor dropped
    // changed nothing, and the next decision would choose it again, so that the turn never
    // ended: its source counts as moved instead.
    const std::int32_t mode = screen->mode;
    if (mode == MAP_MODE_GENERAL_ORDERED || mode == MAP_MODE_MOVING || screen->IsBattleInProgress() ||
        l->general != general || !std::equal(std::begin(units), std::end(units), l->units))
        return;
    DebugPrintf("CPU SAYS: That move was refused; %s stays where it is this turn.\n", l->uniqueName);
    // Marked as moved, the location no longer passes the movable test in ClassifyOwnLocations, so
    // the next decision picks another source.
    l->MarkAllMoved();
}

float CAITurnController::ScoreGeneralTarget(int candidate, int source) const {
    OverviewMap* map = Map();
    Location* f = map ? map->GetLocation(candidate) : nullptr;
    if (!f)
        return -kFarAway;
    bool threatenedNeighbour = false;
    for (std::int32_t a : f->adjacent)
        if (f->IsAdjacentTo(a) && IsThreatened(a)) {
            threatenedNeighbour = true;
            break;
        }
    // A location that already has a general gets a fixed score, whatever its distances are.
    // BestCandidate still takes it when nothing scores higher, and the entry rule in
    // MoveGeneralToFront then decides about the step.
    if (f->general != -1) {
        f->aiScore = kGeneralTargetTaken;
        return kGeneralTargetTaken;
    }
    float s = threatenedNeighbour ? 0.0f : kGeneralTargetQuiet;
    if (map->FindLocationPath(source, candidate, false))
        s -= static_cast<float>(map->GetPathLength());
    // Both start at 0 because GetThreatDistances writes nothing when no path is found; an
    // unreachable general therefore leaves the score alone instead of swamping it with kFarAway.
    float enemy = 0.0f, own = 0.0f;
    GetThreatDistances(candidate, &enemy, &own);
    // Being near an enemy and far from other own generals raises the score, which spreads the
    // generals along the front. Enemy distance 2 and own distance 5 add 3; the other way round
    // they take 3 away.
    s = s - enemy + own;
    if (map->FindPathToNearest(candidate, SEARCH_FORT))
        s -= static_cast<float>(map->GetPathLength());
    if (map->FindPathToNearest(candidate, SEARCH_STATION))
        s -= kGeneralStationStep * static_cast<float>(map->GetPathLength());
    // StepTowards stamps a target with the turn counter, so a location another general was sent
    // towards this turn loses points here. The stamp needs no clearing, as it no longer matches
    // once the counter moves on.
    if (f->aiGeneralStamp == TurnCounter())
        s -= kGeneralTargetedPenalty;
    f->aiScore = s;
    return s;
}

float CAITurnController::ScoreReinforcementTarget(int candidate, int source) const {
    OverviewMap* map = Map();
    Location* c = map ? map->GetLocation(candidate) : nullptr;
    if (!c)
        return kFarAway;
    // Here the lowest score wins. Each term contains the army value, so a location with value 0
    // scores 0 at any distance and draws reinforcements before stronger ones do.
    const float v = c->GetArmyValue();
    float s = v;
    for (std::int32_t a : c->adjacent)
        if (c->IsAdjacentTo(a) && IsThreatened(a)) {
            s *= kReinforceThreatFactor;
            break;
        }
    if (map->FindLocationPath(source, candidate, false))
        s += v * kReinforceStepFactor * static_cast<float>(map->GetPathLength());
    // The factors scale what has been added up so far, so the order of the steps is part of the
    // formula: this one covers the value and the path from the source but not the distances added
    // below, while the factor for a location already targeted this turn comes last and covers the
    // whole sum.
    if (c->general != -1)
        s *= kReinforceGeneralFactor;
    float enemy = 0.0f, own = 0.0f;
    GetThreatDistances(candidate, &enemy, &own);
    s += v * enemy * kReinforceStepFactor;
    s += v * own * kReinforceStepFactor;
    if (map->FindPathToNearest(candidate, SEARCH_FORT))
        s += v * static_cast<float>(map->GetPathLength()) * kReinforceStepFactor;
    if (map->FindPathToNearest(candidate, SEARCH_STATION))
        s += v * static_cast<float>(map->GetPathLength()) * kReinforceStationStep;
    if (c->aiReinforcementStamp == TurnCounter())
        s *= kReinforceTargetedFactor;
    c->aiScore = s;
    return s;
}

float CAITurnController::AttackFactor(std::int32_t difficulty) {
    // The share of its own strength that the computer player counts on when it looks for a target.
    // With 100 of its own it attacks values below 100 at difficulty 0, below 60 at difficulty 2
    // and below 80 otherwise, so a smaller factor means a more careful player.
    switch (difficulty) {
        case 0:
            return 1.0f;
        case 2:
            return 0.6f;
        default:
            return 0.8f;
    }
}

std::int32_t CAITurnController::UnitBudget(std::int32_t cash, float ownValue, float opponentValue,
                                           std::int32_t generals, float generalCost, float cut) {
    const float r = ownValue / (opponentValue + kArmyRatioOffset);
    // A side that is well ahead holds cash back. Up to kArmyRatioFullCash all of it may be spent,
    // beyond that the share is 1 / r: a ratio of 2 past the threshold turns 1000 into 500. The cap
    // of 1 matters for ratios below 1.
    const float f = r <= kArmyRatioFullCash ? 1.0f : std::min(1.0f, 1.0f / r);
    std::int32_t budget = Truncate(static_cast<float>(cash) * f);
    // A weak side saves less for its next general: a ratio of 0.25 gives half the reserve, and
    // from 0.5 upwards the reserve is full.
    const float q = std::clamp(2.0f * r, 0.0f, 1.0f);
    // The fewer generals on the map, the more is set aside for the next: the whole cost with none,
    // two thirds with one, half with two, nothing from three on. A budget of 1000 with two
    // generals, a cost of 300 and q = 1 leaves 850. The result may be negative, which
    // DecidePurchase takes as no purchase.
    if (generals == 0)
        budget = Truncate(static_cast<float>(budget) - generalCost * q);
    else if (generals == 1)
        budget = Truncate(static_cast<float>(budget) - generalCost * q * 0.6666667f);
    else if (generals == 2)
        budget = Truncate(static_cast<float>(budget) - generalCost * q * 0.5f);
    return Truncate(static_cast<float>(budget) - cut);
}

// ---- decisions ----

bool CAITurnController::TryAttack() {
    const DecisionScope scope(*this);
    OverviewMap* map = Map();
    CAppWorld* world = World();
    if (!map || !world)
        return false;
    std::vector<int> sources;
    // One random frontier source is handled per call. The movable test is what ends the sequence,
    // since each call either sends an order from the source or marks it as moved.
    ClassifyOwnLocations(&sources, nullptr, true, true, false);
    if (sources.empty())
        return false;
    Location* from = map->GetLocation(sources.front());
    std::vector<int> free;
    CollectFreeNeighbours(from, free, true);
    // Fraction 0 sends one unit of each kind present to claim a free neighbour out of the enemy's
    // reach, while general and main force stay. A source without units cannot do this, and the
    // call falls through to the steps below.
    if (!free.empty() && SendMoveUnits(map->GetLocation(free.front()), from, 0.0f, false))
        return true;
    CollectFreeNeighbours(from, free, false);
    if (!free.empty()) {
        const int target = free.front();
        // If the source borders another location not owned by this side, half the units go and the
        // rest stay to hold it. A source that has no units but a general sends the general
        // instead. Without such a neighbour nothing needs guarding, and the whole force moves with
        // its general.
        bool sent = false;
        bool other = false;
        for (std::int32_t a : from->adjacent) {
            const Location* l = map->GetLocation(a);
            if (!l || !from->IsAdjacentTo(a) || a == target || l->IsOwnedByCurrentPlayer())
                continue;
            other = true;
            sent = from->HasUnits() ? SendMoveUnits(map->GetLocation(target), from, 0.5f, false)
                                    : SendMoveUnits(map->GetLocation(target), from, 1.0f, true);
            break;
        }
        if (!other)
            sent = SendMoveUnits(map->GetLocation(target), from, 1.0f, true);
        if (sent)
            return true;
    }
    std::vector<int> enemies;
    for (std::int32_t a : from->adjacent) {
        const Location* l = map->GetLocation(a);
        if (l && from->IsAdjacentTo(a) && l->IsOwnedByOpponent())
            enemies.push_back(a);
    }
    // Neither a free neighbour nor an enemy beside it: the source is marked as moved and the call
    // reports success, so the next decision looks at another location.
    if (enemies.empty()) {
        from->MarkAllMoved();
        return true;
    }
    const float own = ValueWithoutGeneral(*from);
    const float k = AttackFactor(world->aiDifficulty);
    int best = -1;
    float bestValue = 0.0f;
    for (int e : enemies) {
        const float value = ValueWithoutGeneral(*map->GetLocation(e));
        // The strongest target that can still be beaten wins, the first one among equals. With
        // factor 0.8 and 100 of its own, out of enemies worth 50, 70 and 90 the one worth 70 is
        // attacked.
        if (k * own > value && (best < 0 || value > bestValue)) {
            best = e;
            bestValue = value;
        }
    }
    // A general without units does not attack, even where the values would allow it.
    if (best < 0 || !from->HasUnits()) {
        from->MarkAllMoved();
        return true;
    }
    SendMoveUnits(map->GetLocation(best), from, 1.0f, true);
    return true;
}

bool CAITurnController::AdvanceUnits() {
    const DecisionScope scope(*this);
    OverviewMap* map = Map();
    if (!map)
        return false;
    std::vector<int> sources;
    // Units are required here but no general, so a force can advance on its own.
    ClassifyOwnLocations(&sources, nullptr, false, true, true);
    if (sources.empty())
        return false;
    Location* from = map->GetLocation(sources.front());
    std::vector<int> free;
    CollectFreeNeighbours(from, free, true);
    if (!free.empty() && SendMoveUnits(map->GetLocation(free.front()), from, 0.0f, false))
        return true;
    CollectFreeNeighbours(from, free, false);
    // With no free ground beside it, the force supports a neighbour that is itself frontier,
    // provided the source is stronger than kReinforceFactor times that neighbour. The first
    // neighbour that fits is taken, in the order of the links.
    if (free.empty()) {
        std::vector<int> front;
        ClassifyOwnLocations(&front, nullptr, false, false, false);
        bool sent = false;
        for (std::int32_t a : from->adjacent) {
            if (!from->IsAdjacentTo(a) || std::find(front.begin(), front.end(), a) == front.end())
                continue;
            Location* t = map->GetLocation(a);
            const float fromValue = from->GetArmyValue();
            const float toValue = t->GetArmyValue();
            // The weaker the neighbour, the larger the share that goes: a source worth 99 beside
            // one worth 25 sends 1 - 25 / 100, that is 0.75 of its units. The added 1 keeps the
            // divisor above zero.
            if (fromValue > kReinforceFactor * toValue &&
                SendMoveUnits(t, from, 1.0f - toValue / (fromValue + 1.0f), false)) {
                sent = true;
                break;
            }
        }
        if (!sent)
            from->MarkAllMoved();
        return true;
    }
    const int target = free.front();
    // As in TryAttack, another neighbour outside the own territory keeps half the units and the
    // general at home; without one the whole force goes and takes a general along.
    for (std::int32_t a : from->adjacent) {
        const Location* l = map->GetLocation(a);
        if (!l || !from->IsAdjacentTo(a) || a == target || l->IsOwnedByCurrentPlayer())
            continue;
        return SendMoveUnits(map->GetLocation(target), from, 0.5f, false);
    }
    return SendMoveUnits(map->GetLocation(target), from, 1.0f, true);
}

// The next step from src towards target: under the territory rule, else across foreign ground;
// -1 when neither finds a path.
static int NextStepTowards(OverviewMap& map, int src, int target) {
    // The second search runs only if the first found nothing, so the step returned below belongs
    // to the search that succeeded. No other search may come between the two.
    if (!map.FindLocationPath(src, target, false) && !map.FindLocationPath(src, target, true))
        return -1;
    return map.GetNextPathStep();
}

// The candidate with the highest score (or, with lowest, the lowest), the first of equals; -1
// for none.
template <class Score>
static int BestCandidate(const std::vector<int>& candidates, bool lowest, Score score) {
    int winner = -1;
    float best = 0.0f;
    for (int c : candidates) {
        const float s = score(c);
        // The first candidate is taken whatever its score, because best starts at 0 and scores may
        // be negative; without that test a list of negative scores would have no highest one.
        if (winner < 0 || (lowest ? s < best : s > best)) {
            winner = c;
            best = s;
        }
    }
    return winner;
}

template <class CanEnter>
void CAITurnController::StepTowards(int source, int target, float fraction, std::int32_t Location::*stamp,
                                    CanEnter canEnter) {
    OverviewMap* map = Map();
    Location* from = map ? map->GetLocation(source) : nullptr;
    Location* to = map ? map->GetLocation(target) : nullptr;
    if (!from)
        return;
    if (to) {
        // A missing path gives -1, for which no location is found, so it ends like a forbidden
        // step: the source is marked as moved and does not come up again this turn.
        const Location* next = map->GetLocation(NextStepTowards(*map, source, target));
        if (next && canEnter(*from, *next)) {
            // The stamp goes on the final target, not on the next step, since the scoring
            // functions ask where earlier moves of this turn were heading. It is set before the
            // order and stays even if the order is refused.
            to->*stamp = TurnCounter();
            SendMoveUnits(next, from, fraction, true);
            return;
        }
    }
    from->MarkAllMoved();
}

bool CAITurnController::MoveGeneralToFront() {
    const DecisionScope scope(*this);
    OverviewMap* map = Map();
    if (!map)
        return false;
    std::vector<int> interior;
    std::vector<int> front;
    ClassifyOwnLocations(&front, &interior, true, true, false);
    if (interior.empty())
        return false;
    const int src = interior.front();
    // The first call filtered by forces to find the source; this one refills the list with the
    // whole frontier, because a target needs no forces of its own.
    ClassifyOwnLocations(&front, nullptr, false, false, false);
    const int target = BestCandidate(front, false, [&](int f) { return ScoreGeneralTarget(f, src); });
    // The general takes half the units along. It does not enter a location that has a general
    // already, and steps onto the opponent's ground only when the source has units to fight with.
    StepTowards(src, target, 0.5f, &Location::aiGeneralStamp, [](const Location& from, const Location& next) {
        return next.general == -1 && (!next.IsOwnedByOpponent() || from.HasUnits());
    });
    return true;
}

bool CAITurnController::MoveUnitsToFront() {
    const DecisionScope scope(*this);
    CAppWorld* world = World();
    OverviewMap* map = Map();
    if (!map || !world)
        return false;
    std::vector<int> interior;
    std::vector<int> candidates;
    ClassifyOwnLocations(&candidates, &interior, false, true, true);
    if (interior.empty())
        return false;
    const int src = interior.front();
    ClassifyOwnLocations(&candidates, nullptr, false, false, false);
    const std::int32_t current = CurrentPlayer();
    // Own generals are destinations too, wherever they stand, so units from the interior can join
    // one that is not at the front. A location listed twice does no harm, as the first of equal
    // scores is kept.
    world->MapGenerals().ForEach([&](const GeneralRecord& g) {
        if (g.GetPlayerIndex() == current)
            candidates.push_back(g.location);
    });
    const int target = BestCandidate(candidates, true, [&](int c) { return ScoreReinforcementTarget(c, src); });
    // All units go, together with a general if the source has one. The entry rule keeps this move
    // off the opponent's ground, so it never starts an attack.
    StepTowards(src, target, 1.0f, &Location::aiReinforcementStamp,
                [](const Location&, const Location& next) { return !next.IsOwnedByOpponent(); });
    return true;
}

bool CAITurnController::DecidePurchase() {
    const DecisionScope scope(*this);
    CAppWorld* world = World();
    OverviewMap* map = Map();
    TurnState* turn = Turn();
    if (!world || !map || !turn)
        return false;
    const std::int32_t p = turn->GetPlayerIndexOfSide(side);
    if (p != 0 && p != 1)
        return false;
    const std::int32_t cash = turn->cash[p];
    const float g = GeneralCost();
    const std::int32_t current = CurrentPlayer();

    int bestFort = -1;
    // The cash must exceed the price; having exactly the price is not enough to look for a fort.
    if (static_cast<float>(cash) > g) {
        float bestScore = 0.0f;
        std::vector<int> order;
        MakeRandomOrder(order, map->GetLocationCount());
        for (int i : order) {
            Location& l = map->locations[static_cast<std::size_t>(i)];
            if (l.type != LOCATION_FORT)
                continue;
            DebugPrintf("%s fort contains %i generals in stock.\n", l.scenarioFile, l.generalsInStock);
            if (!l.IsOwnedByCurrentPlayer() || l.general != -1 || l.generalsInStock < 1)
                continue;
            float enemy = 0.0f, own = 0.0f;
            GetThreatDistances(i, &enemy, &own);
            // The fort with the largest sum of distances wins, so the new general appears far from
            // the enemy and from the generals already there. A distance that was not found counts
            // as 0.
            const float score = own + enemy;
            l.aiScore = score;
            if (bestFort < 0 || score > bestScore) {
                bestFort = i;
                bestScore = score;
            }
        }
    }
    // A general is bought only when one of the side is free: otherwise the purchase would be
    // refused and chosen again at every decision.
    if (bestFort < 0 || turn->AreGeneralsExhausted() || world->FindAvailableGeneral(side) == -1 ||
        m_generalPurchaseRefused) {
        DebugPrintf("CPU SAYS: I cannot buy any more generals.  Moving on...\n");
    } else {
        std::int32_t inPlay = 0;
        for (const GeneralRecord& r : world->GeneralPool())
            if (r.side == side && r.inUse)
                ++inPlay;
        // The first kGeneralsAlwaysBought generals of the side are bought whatever its strength;
        // beyond that the army's value must justify another one.
        if (inPlay < kGeneralsAlwaysBought || turn->GetOwnArmyValue() > kArmyValueForMoreGenerals) {
            // The parameter carries the choice across the pause to the state that acts on it. It
            // is a fort's index here and the budget when units are bought, so its meaning depends
            // on the state.
            SetParameter(bestFort);
            DebugPrintf("CPU SAYS: I am going to buy new general(s)\n");
            state = AI_STATE_BUYING_GENERAL;
            step = AI_STEP_START;
            return true;
        }
        DebugPrintf("CPU SAYS: Army not big enough to justify 3rd general yet.  Moving on...\n");
    }

    std::int32_t generals = 0;
    world->MapGenerals().ForEach([&](const GeneralRecord& r) {
        if (r.GetPlayerIndex() == current)
            ++generals;
    });
    const float cut = static_cast<float>(Rand15()) * kRandomScale * kRandomCut;
    // A random amount is taken off, so the same position does not lead to the same spending each
    // time.
    const std::int32_t budget =
        UnitBudget(cash, turn->GetOwnArmyValue(), turn->GetOpponentArmyValue(), generals, g, cut);
    if (budget < 0 || m_unitPurchaseRefused)
        return false;
    std::vector<int> kinds;
    MakeRandomOrder(kinds, UNIT_KIND_COUNT);
    // This loop only asks whether one unit of some kind is in stock and within the budget. Which
    // units are bought is settled in BuyUnits, which goes through the kinds again.
    for (int k : kinds) {
        if (HasFortWithStock(k) && CanAfford(k, budget)) {
            SetParameter(budget);
            DebugPrintf("CPU SAYS: I am going to buy new units.\n");
            state = AI_STATE_BUYING_UNITS;
            step = AI_STEP_START;
            return true;
        }
    }
    return false;
}

void CAITurnController::BuyGeneral() {
    // Runs over several calls: start the pause, buy when it is over, and return to deciding in the
    // call after that.
    if (step == AI_STEP_START) {
        timer = kGeneralPurchasePause;
        step = AI_STEP_WAITING;
    } else if (step == AI_STEP_WAITING) {
        if (timer > 0.0f)
            return;
        TurnState* turn = Turn();
        const std::int32_t p = turn ? turn->GetPlayerIndexOfSide(side) : -1;
        const std::int32_t before = p == 0 || p == 1 ? turn->cash[p] : 0;
        SendCampaignCommand(MakeBuyGeneral(-1, Parameter()));
        if (p == 0 || p == 1) {
            // Unchanged cash is the sign of a refused purchase, which assumes that the command is
            // carried out before the call returns. The mark makes DecidePurchase pass over
            // generals for the rest of the turn instead of choosing the same fort again.
            if (turn->cash[p] == before) {
                DebugPrintf("CPU SAYS: The general was not bought; no more generals this turn.\n");
                m_generalPurchaseRefused = true;
            }
        }
        step = AI_STEP_FINISHED;
    } else if (step == AI_STEP_FINISHED) {
        DebugPrintf("Ending CPU_STATE_BUYING_GENERAL\n");
        state = AI_STATE_DECIDING;
        step = AI_STEP_START;
    }
}

void CAITurnController::BuyUnits() {
    if (step == AI_STEP_START) {
        timer = kUnitPurchasePause;
        step = AI_STEP_WAITING;
    } else if (step == AI_STEP_WAITING) {
        if (timer > 0.0f)
            return;
        OverviewMap* map = Map();
        TurnState* turn = Turn();
        const std::int32_t current = CurrentPlayer();
        if (map && turn && (current == 0 || current == 1)) {
            std::vector<int> forts;
            for (int i = 0; i < map->GetLocationCount(); ++i) {
                const Location& l = map->locations[static_cast<std::size_t>(i)];
                if (l.type == LOCATION_FORT && l.IsOwnedByCurrentPlayer())
                    forts.push_back(i);
            }
            std::vector<int> order;
            // The order holds positions in the list of forts, not location indices, hence the
            // double lookup further down.
            MakeRandomOrder(order, static_cast<int>(forts.size()));
            bool boughtAny = false;
            bool progress = true;
            auto anyLeft = [&] {
                for (int k = 0; k < UNIT_KIND_COUNT; ++k)
                    if (CanAfford(k, Parameter()) && HasFortWithStock(k))
                        return true;
                return false;
            };
            // Stops when no kind is both affordable and in stock, or after a full round over the
            // forts in which nothing was bought.
            while (progress && anyLeft()) {
                progress = false;
                for (int o : order) {
                    Location* f = map->GetLocation(forts[static_cast<std::size_t>(o)]);
                    // Buys a single unit of each kind per fort and round, so the budget is spread
                    // over kinds and forts instead of being spent on the first one. Budget and
                    // stock are checked before each unit because the purchase before it has
                    // changed them.
                    for (int k = 0; k < UNIT_KIND_COUNT; ++k) {
                        if (!f || !CanAfford(k, Parameter()) || f->fortStock[k] <= 0)
                            continue;
                        const std::int32_t cashBefore = turn->cash[current];
                        const std::int32_t stockBefore = f->fortStock[k];
                        std::int32_t counts[kCampaignUnitKinds] = {};
                        counts[k] = 1;
                        SendCampaignCommand(MakeBuyUnits(forts[static_cast<std::size_t>(o)], counts));
                        // The budget falls by what was really paid: with cash going from 900 to
                        // 870, a budget of 500 becomes 470. A refused purchase leaves it
                        // unchanged.
                        SetParameter(Truncate(static_cast<float>(Parameter()) +
                                              static_cast<float>(turn->cash[current] - cashBefore)));
                        // A purchase that changed nothing was refused: asking again would
                        // never end.
                        if (turn->cash[current] != cashBefore || f->fortStock[k] != stockBefore) {
                            progress = true;
                            boughtAny = true;
                        }
                    }
                }
            }
            // Without this mark DecidePurchase could find the same units affordable again and
            // return here without end.
            if (!boughtAny) {
                DebugPrintf("CPU SAYS: No units could be bought; no more units this turn.\n");
                m_unitPurchaseRefused = true;
            }
        }
        step = AI_STEP_FINISHED;
    } else if (step == AI_STEP_FINISHED) {
        DebugPrintf("End CPU_STATE_BUYING_UNITS\n");
        state = AI_STATE_DECIDING;
        step = AI_STEP_START;
    }
}

// ---- placement ----

void CAITurnController::PlaceInitialUnits(CMapScreen* screen) {
    // Placement counts its steps from 0 to 4 with bare numbers in the same field that other states
    // use for the named steps. Entering the state restarts the count, so a turn start, which sets
    // the state back to deciding, makes the next placement begin at 0.
    if (state != AI_STATE_PLACING) {
        state = AI_STATE_PLACING;
        step = 0;
    }
    switch (step) {
        case 0:
            step = 1;
            break;
        case 1:
            DebugPrintf("CPU SAYS: Deciding the best place to place units.\n");
            SetParameter(ChoosePlacementLocation());
            timer = kPlacementPause;
            step = 2;
            break;
        case 2: {
            if (timer > 0.0f)
                break;
            // The camera moves in a step of its own before the units appear. A parameter that
            // names no location on this map skips the camera and is replaced in the next step.
            const Location* l = screen->GetLocation(Parameter());
            if (l)
                SendCampaignCommand(
                    MakeFocusCamera(static_cast<float>(l->GetMapX()), static_cast<float>(l->GetMapY())));
            step = 3;
            break;
        }
        case 3: {
            DebugPrintf("CPU SAYS: I'm gonna place my dudes HERE\n");
            // A location from a saved record may not be on this map: choose again.
            if (!screen->GetLocation(Parameter()))
                SetParameter(ChoosePlacementLocation());
            Location* l = screen->GetLocation(Parameter());
            TurnState* turn = Turn();
            if (l && turn) {
                // A count of -1 stands for a general instead of a number of units. Otherwise the
                // entry at the placement index is the unit kind, and a missing or negative entry
                // places nothing.
                const std::int32_t count = turn->GetPlacementCount();
                const std::vector<std::int32_t>& entries = PlacementList();
                // A negative index is raised to 0 before the cast, which would otherwise turn it
                // into a huge position.
                const std::size_t at = static_cast<std::size_t>(std::max(turn->placementIndex, 0));
                if (count == -1) {
                    if (!screen->PlaceGeneral(Parameter(), -1))
                        DebugPrintf("CPU SAYS: No general could be placed at %s.\n", l->uniqueName);
                } else if (at < entries.size() && entries[at] >= 0) {
                    l->AddUnits(entries[at], count);
                    l->SetOwner(turn->currentPlayer);
                }
            }
            step = 4;
            break;
        }
        default:
            SendCampaignCommand(MakeEndTurn());
            break;
    }
}

int CAITurnController::ChoosePlacementLocation() const {
    OverviewMap* map = Map();
    TurnState* turn = Turn();
    if (!map || !turn || map->GetLocationCount() == 0)
        return -1;
    // The list must not be empty, because the remainder would divide by zero; all three uses test
    // this first.
    auto pick = [](const std::vector<int>& from) { return from[static_cast<std::size_t>(Rand15()) % from.size()]; };
    // A general goes to a frontier location that already has units. If there is none, it is placed
    // by the same rule as units.
    if (turn->GetPlacementCount() == -1) {
        std::vector<int> frontier;
        ClassifyOwnLocations(&frontier, nullptr, false, false, true);
        if (!frontier.empty())
            return pick(frontier);
    }
    std::vector<int> candidates;
    // In this branch units claim unowned ground, and the first group with any location decides:
    // forts before stations, stations before cities, cities before the rest.
    if (turn->gameStyle != 0) {
        std::vector<int> forts, stations, cities, neutral;
        for (int i = 0; i < map->GetLocationCount(); ++i) {
            const Location& l = map->locations[static_cast<std::size_t>(i)];
            if (l.owner == 0 || l.owner == 1)
                continue;
            neutral.push_back(i);
            if (l.type == LOCATION_FORT)
                forts.push_back(i);
            if (l.IsStation())
                stations.push_back(i);
            if (l.type == LOCATION_CITY)
                cities.push_back(i);
        }
        for (const std::vector<int>* list : {&forts, &stations, &cities, &neutral})
            if (!list->empty()) {
                candidates = *list;
                break;
            }
    } else {
        std::vector<int> frontier;
        ClassifyOwnLocations(&frontier, nullptr, false, false, false);
        // The start value is also a limit: a frontier location worth more than it is never a
        // candidate.
        float smallest = kPlacementStartValue;
        for (int i : frontier) {
            const float value = map->locations[static_cast<std::size_t>(i)].GetArmyValue();
            // A new minimum throws away the earlier candidates, and the test after it adds the
            // location itself along with later equals. Values of 30, 10, 20 and 10, all below the
            // limit, leave the two locations worth 10, and one of them is drawn at random.
            if (value < smallest) {
                smallest = value;
                candidates.clear();
            }
            if (value == smallest)
                candidates.push_back(i);
        }
    }
    if (!candidates.empty())
        return pick(candidates);
    // Nowhere the rule allows: any own location, then any the opponent does not own, then the
    // first.
    for (int i = 0; i < map->GetLocationCount(); ++i)
        if (map->locations[static_cast<std::size_t>(i)].IsOwnedByCurrentPlayer())
            candidates.push_back(i);
    if (candidates.empty())
        for (int i = 0; i < map->GetLocationCount(); ++i)
            if (!map->locations[static_cast<std::size_t>(i)].IsOwnedByOpponent())
                candidates.push_back(i);
    if (!candidates.empty())
        return pick(candidates);
    // Location 0 exists, since an empty map was turned away at the start.
    return 0;
}
