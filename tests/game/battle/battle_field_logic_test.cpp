// The battle layer that fights no battle: what it sends and shows on the host or the single
// machine, what a client waits for, an end from outside, and the wire layouts it uses.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/core/vector.h"
#include "game/battle/battle_field_logic.h"
#include "game/battle/battle_messages.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

class RecordingOverlay : public CGameActionLayer, public CMessageOverlay {
public:
    // Announces itself on construction, which is how the session manager can hand it out later,
    // and withdraws on destruction so that no pointer to a dead overlay stays registered.
    RecordingOverlay() { RegisterMessageOverlay(this); }
    ~RecordingOverlay() override { UnregisterMessageOverlay(this); }
    void AddMessage(const char* text, std::int32_t box) override { lines.emplace_back(text, box); }
    std::vector<std::pair<std::string, std::int32_t>> lines;
};

// Routes the two command streams as the game's world does: 102 to the running battle, 101
// (the campaign map screen's) recorded.
class RoutingWorld : public CGameWorld {
public:
    using CGameWorld::CGameWorld;
    // Answers true for both streams without passing them to the base class. Other messages take
    // the base class's normal path.
    bool ReceiveMessage(std::int32_t from, const MessageHeader* message) override {
        const MessageHeader head = ReadMessageHeader(message);
        if (head.targetId == kBattleTargetId || head.targetId == kCampaignTargetId) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
            // The size in the header includes the header itself, so this copies the whole message.
            // It is stored before the battle handles it, so anything sent during the handling
            // lands behind its cause in the list.
            received.emplace_back(bytes, bytes + head.size);
            if (head.targetId == kBattleTargetId)
                if (CBattleFieldLogic* battle = GetRunningBattle())
                    battle->HandleBattleMessage(message);
            return true;
        }
        return CGameWorld::ReceiveMessage(from, message);
    }
    std::vector<std::vector<std::uint8_t>> received;
};

// Replaces two engine services before the world is built, so that the overlay the world brings up
// is the recording one and a client session can start without a network. The previous services are
// put back after the world is gone.
class BattleStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        saved = GetEngineServices();
        EngineServices services = saved;
        services.createMessageOverlay = []() -> CGameActionLayer* { return new RecordingOverlay; };
        services.createNetClient = []() -> CNetClientInterface* { return new CNullNetClient; };
        SetEngineServices(services);
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        world = new RoutingWorld(nullptr, &settings);
    }
    void TearDown() override {
        delete world;
        platform::SetCurrentClock(nullptr);
        SetEngineServices(saved);
    }
    // Null if the session manager holds no overlay or one of another type.
    RecordingOverlay* Overlay() const {
        return dynamic_cast<RecordingOverlay*>(world->GetSessionManager()->GetMessageOverlay());
    }
    // The world owns the battle once it is pushed and deletes it in the step after it is marked.
    CBattleFieldLogic* PushBattle() {
        auto* battle = new CBattleFieldLogic;
        EXPECT_TRUE(battle->Init(3, 7, false));
        world->PushLayer(battle);
        return battle;
    }
    // Compares addresses and does not look inside the layer, so it may be asked about a battle
    // that has already been deleted.
    bool HasLayer(const CGameActionLayer* layer) const {
        for (const CGameActionLayer* l : world->Layers())
            if (l == layer)
                return true;
        return false;
    }

    EngineServices saved;
    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    RoutingWorld* world = nullptr;
};

TEST_F(BattleStandIn, TheFirstUpdateEndsTheBattleWithTheAttackerStandingAndNoLosses) {
    CBattleFieldLogic* battle = PushBattle();
    EXPECT_EQ(GetRunningBattle(), battle);
    EXPECT_EQ(world->currentBattle, battle);
    world->Tick(0.033f);

    EXPECT_TRUE(capture.Contains("not fought"));
    EXPECT_EQ(Overlay()->lines, (std::vector<std::pair<std::string, std::int32_t>>{
                                    {"The battle was not fought: battles are not available yet.\n", 0}}));
    ASSERT_EQ(world->received.size(), 2u);
    // The command to itself first, then the result for the campaign.
    const std::vector<std::uint8_t>& end = world->received[0];
    // Seven bytes are the bare header: two for the size, four for the target and one for the type.
    // A battle command without arguments has nothing more.
    ASSERT_EQ(end.size(), 7u);
    const MessageHeader endHead = ReadMessageHeader(AsMessage(end));
    const std::int32_t endTarget = endHead.targetId; // the head is packed
    EXPECT_EQ(endTarget, kBattleTargetId);
    EXPECT_EQ(endHead.type, BF_MESSAGE_END_BATTLE);
    BattleResultsMessage results{};
    ASSERT_TRUE(ReadBattleResults(AsMessage(world->received[1]), &results));
    const std::int32_t target = results.header.targetId; // the head is packed
    EXPECT_EQ(target, kCampaignTargetId);
    EXPECT_EQ(results.attackerStands, 1);
    for (int i = 0; i < kCampaignUnitKinds; ++i) {
        EXPECT_EQ(results.attackerLosses[i], 0);
        EXPECT_EQ(results.defenderLosses[i], 0);
    }
    // Marked but still in the stack, so the battle can be inspected here. After the next Tick the
    // pointer is good for comparison only.
    EXPECT_TRUE(battle->IsMarkedForDeletion());
    EXPECT_EQ(battle->turnState, CBattleFieldLogic::TURN_ENDED);
    EXPECT_TRUE(capture.Contains("BF_MESSAGE_END_BATTLE\n"));

    // Closed in the next step, and the world forgets it.
    world->Tick(0.033f);
    EXPECT_FALSE(HasLayer(battle));
    EXPECT_EQ(world->currentBattle, nullptr);
    EXPECT_EQ(GetRunningBattle(), nullptr);
    EXPECT_EQ(world->received.size(), 2u);
}

TEST_F(BattleStandIn, WithoutRoutingTheBattleStillCloses) {
    // A world that carries no battle commands back: the layer closes on its own.
    delete world;
    // The engine has one current world, so the fixture's world goes before another is built. Null
    // makes TearDown skip it.
    world = nullptr;
    CGameWorld plain(nullptr, &settings);
    auto* battle = new CBattleFieldLogic;
    plain.PushLayer(battle);
    plain.Tick(0.033f);
    EXPECT_TRUE(battle->IsMarkedForDeletion());
    plain.Tick(0.033f);
    EXPECT_EQ(plain.currentBattle, nullptr);
    EXPECT_TRUE(plain.Layers().size() == 1u); // the overlay
}

TEST_F(BattleStandIn, AClientSendsNothingAndWaitsForTheHostsEnd) {
    world->SetNetworkMode(NET_CLIENT);
    ASSERT_EQ(world->GetNetworkMode(), NET_CLIENT);
    CBattleFieldLogic* battle = PushBattle();
    // Several steps show that the client neither ends the battle by itself nor repeats its notice.
    for (int i = 0; i < 5; ++i)
        world->Tick(0.033f);
    EXPECT_TRUE(world->received.empty());
    EXPECT_FALSE(battle->IsMarkedForDeletion());
    EXPECT_EQ(Overlay()->lines.size(), 1u); // told once

    // The host's END_BATTLE arrives: closed, and still no result from here.
    const std::vector<std::uint8_t> end = WriteBattleCommand(BF_MESSAGE_END_BATTLE);
    // Delivered as if it came from the network: the routing world records it and passes it to the
    // battle, which marks itself at once.
    world->ReceiveMessage(0, AsMessage(end));
    EXPECT_TRUE(battle->IsMarkedForDeletion());
    world->Tick(0.033f);
    EXPECT_FALSE(HasLayer(battle));
    EXPECT_EQ(world->received.size(), 1u); // only the END_BATTLE that came in
}

TEST_F(BattleStandIn, AnEndFromOutsideClosesItWithoutResults) {
    CBattleFieldLogic* battle = PushBattle();
    // As leaving the campaign does while a battle runs.
    world->SendMessage(DEST_ALL, AsMessage(WriteBattleCommand(BF_MESSAGE_END_BATTLE)), true, true);
    EXPECT_TRUE(battle->IsMarkedForDeletion());
    world->Tick(0.033f);
    world->Tick(0.033f);
    EXPECT_FALSE(HasLayer(battle));
    ASSERT_EQ(world->received.size(), 1u);
    EXPECT_TRUE(Overlay()->lines.empty());
}

// With no armies the queries answer zero, false or null, also for null arguments, and must not
// crash.
TEST_F(BattleStandIn, CommandsAndQueriesOfABattleWithoutArmies) {
    CBattleFieldLogic* battle = PushBattle();
    EXPECT_EQ(battle->EvaluateAttack(nullptr), 0);
    TVector point(1, 2, 3);
    float value = 5.0f;
    std::uint8_t flag = 9;
    EXPECT_FALSE(battle->PickGroundTarget(10, 20, &point, &value, &flag));
    EXPECT_EQ(battle->PickUnitAtCursor(nullptr), nullptr);
    const float at[2] = {1.0f, 2.0f};
    EXPECT_EQ(battle->PickUnitAtCursor(at), nullptr);
    BattleUnitRef ref;
    EXPECT_FALSE(battle->FindUnit(nullptr, &ref));
    battle->RunCpuUnitTurn(0.033f);
    EXPECT_EQ(battle->infoBar, nullptr);
    EXPECT_EQ(battle->busy, 0);

    // Null and an unknown type are ignored. A move and a retreat are named in the debug log, but
    // neither closes the battle nor changes its turn state.
    battle->HandleBattleMessage(nullptr);
    std::vector<std::uint8_t> unknown = WriteBattleCommand(7);
    battle->HandleBattleMessage(AsMessage(unknown));
    battle->HandleBattleMessage(AsMessage(WriteBattleMove(0, 1, 1, 2, 3, -1.0f)));
    battle->HandleBattleMessage(AsMessage(WriteBattleCommand(BF_MESSAGE_RETREAT)));
    EXPECT_FALSE(battle->IsMarkedForDeletion());
    EXPECT_EQ(battle->turnState, CBattleFieldLogic::TURN_ENDED);
    EXPECT_TRUE(capture.Contains("BF_MESSAGE_MOVE\n"));
    EXPECT_TRUE(capture.Contains("BF_MESSAGE_RETREAT\n"));
}

// The constructor makes the new battle the current one. Deleting the first must not clear the
// pointer, because it already belongs to the second. Neither is pushed, so the test deletes both
// itself.
TEST_F(BattleStandIn, OnlyItsOwnDestructionClearsTheCurrentBattle) {
    auto* first = new CBattleFieldLogic;
    auto* second = new CBattleFieldLogic;
    EXPECT_EQ(world->currentBattle, second);
    delete first;
    EXPECT_EQ(world->currentBattle, second);
    delete second;
    EXPECT_EQ(world->currentBattle, nullptr);
}

TEST(BattleMessages, LayoutsByteForByte) {
    const std::vector<std::uint8_t> move = WriteBattleMove(1, 4, 1.5f, -2.0f, 3.0f, -1.0f);
    // 7 bytes of header, one each at offsets 7 and 8, and four floats from offset 9: 7 + 2 + 16 =
    // 25. The last float therefore starts at 21.
    ASSERT_EQ(move.size(), 25u);
    EXPECT_EQ(move[0], 25);
    EXPECT_EQ(move[2], 102);
    EXPECT_EQ(move[6], BF_MESSAGE_MOVE);
    EXPECT_EQ(move[7], 1);
    EXPECT_EQ(move[8], 4);
    float x = 0, length = 0;
    std::memcpy(&x, &move[9], 4);
    std::memcpy(&length, &move[21], 4);
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ(length, -1.0f);
    BattleMoveMessage readMove{};
    ASSERT_TRUE(ReadBattleMove(AsMessage(move), &readMove));
    const float y = readMove.y, z = readMove.z; // packed: copied out, not referenced
    EXPECT_EQ(y, -2.0f);
    EXPECT_EQ(z, 3.0f);

    const std::vector<std::uint8_t> attack = WriteBattleAttack(0, 2, 255, 12.5f);
    // 7 bytes of header, three single bytes and one float: 7 + 3 + 4 = 14. The value 255 shows
    // that the byte at offset 9 uses its full unsigned range.
    ASSERT_EQ(attack.size(), 14u);
    EXPECT_EQ(attack[6], BF_MESSAGE_ATTACK);
    EXPECT_EQ(attack[9], 255);
    BattleAttackMessage readAttack{};
    ASSERT_TRUE(ReadBattleAttack(AsMessage(attack), &readAttack));
    const float distance = readAttack.distance;
    EXPECT_EQ(readAttack.unitIndex, 2);
    EXPECT_EQ(distance, 12.5f);
    EXPECT_FALSE(ReadBattleAttack(AsMessage(move), &readAttack)); // another command

    BattleResultsMessage results{};
    results.attackerStands = 0;
    for (int i = 0; i < kCampaignUnitKinds; ++i) {
        results.attackerLosses[i] = 10 + i;
        results.defenderLosses[i] = -i;
    }
    std::vector<std::uint8_t> bytes = WriteBattleResults(results);
    // 7 bytes of header, one for attackerStands, then five 4-byte losses for each side: 7 + 1 + 20
    // + 20 = 48. The attacker's start at 8 and the defender's at 28, so offset 44 holds the
    // defender's last, -4. The header was left zero above; the writer fills in the type.
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes[6], MESSAGE_BATTLE_RESULTS);
    std::int32_t first = 0, last = 0;
    std::memcpy(&first, &bytes[8], 4);
    std::memcpy(&last, &bytes[44], 4);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, -4);
    BattleResultsMessage back{};
    ASSERT_TRUE(ReadBattleResults(AsMessage(bytes), &back));
    EXPECT_EQ(back.attackerStands, 0);
    EXPECT_EQ(back.attackerLosses[4], 14);
    EXPECT_EQ(back.defenderLosses[3], -3);

    // A short or relabelled result is refused.
    std::vector<std::uint8_t> shortened(bytes.begin(), bytes.end() - 1);
    // The size field is lowered along with the buffer, so the two agree and the refusal comes from
    // the length being wrong for a result.
    shortened[0] = 47;
    EXPECT_FALSE(ReadBattleResults(AsMessage(shortened), &back));
    bytes[6] = 12;
    EXPECT_FALSE(ReadBattleResults(AsMessage(bytes), &back));
    EXPECT_FALSE(ReadBattleResults(nullptr, &back));
}

} // namespace
