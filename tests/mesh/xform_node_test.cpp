/*
 * Exercises transform nodes on two levels: the tree of local, animated and world frames, and the
 * stack of operations on each node that produces the animated frame. World frames are cached and
 * refreshed on demand, so one test compares them with a tree computed from scratch under random
 * changes. The stack tests play, blend, layer and remove operations and watch the order of
 * entries, which entry consumes which, and when an operation that drives no node is deleted. The
 * last group plays small hand-made sequence records and checks clip timing, event windows and the
 * queries on the current sequence.
 */
#include "engine/mesh/xform_node.h"

#include "engine/core/key_sequence.h"
#include "engine/mesh/animation_table.h"
#include "engine/mesh/key_sequence_xform.h"
#include "engine/mesh/marker_operation.h"
#include "engine/mesh/xform_auto_blend_operation.h"
#include "platform/debug/debug.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A turn about z with a scale of its own per row, so a single helper can produce each class of
// frame the flags distinguish, apart from the mirrored one.
COrientation Frame(float yaw, float scaleX, float scaleY, float scaleZ, const TVector& p) {
    COrientation o(p);
    const float c = std::cos(yaw), s = std::sin(yaw);
    o.row[0].Set(c * scaleX, s * scaleX, 0.0f);
    o.row[1].Set(-s * scaleY, c * scaleY, 0.0f);
    o.row[2].Set(0.0f, 0.0f, scaleZ);
    return o;
}

void ExpectNear(const COrientation& a, const COrientation& b, float tol = 1e-4f) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(a.row[i][j], b.row[i][j], tol) << "row " << i << " col " << j;
    EXPECT_NEAR(a.position.x, b.position.x, tol);
    EXPECT_NEAR(a.position.y, b.position.y, tol);
    EXPECT_NEAR(a.position.z, b.position.z, tol);
}

// A track that moves along x from 0 at key time 0 to 10 at key time 10.
KeySequence MakeTrack(float fromX, float toX) {
    KeySequence t;
    std::strcpy(t.name, "Bone");
    t.timeScale = 1.0f;
    t.positionKeys = {{0.0f, 0.1f, TVector(fromX, 0, 0)}, {10.0f, 0.0f, TVector(toX, 0, 0)}};
    t.rotationKeys = {{0.0f, 0.0f, TQuaternion(0, 0, 0, 1)}};
    // Derives the length from the keys, so it comes after both key lists are filled.
    t.ComputeLength();
    return t;
}

COrientation Evaluate(const KeySequence& track, float t) {
    COrientation o;
    track.EvaluateTransform(t, &o);
    return o;
}

AnimSequence Record(const char* name, std::uint32_t kind, std::uint32_t startFrame, std::uint32_t frameCount,
                    float frameRate, float length) {
    // The braces zero the whole record, so childCount, eventId and mode are 0 unless a test sets
    // them, and the name stays terminated even when it is cut to fit.
    AnimSequence r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.kind = kind;
    r.startFrame = startFrame;
    r.frameCount = frameCount;
    r.frameRate = frameRate;
    r.length = length;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Frames, classification and lazy world refresh

TEST(XFormNode, NewNodeIsIdentityAndValid) {
    CXFormNode n;
    EXPECT_EQ(n.worldFlags, 0x1);
    EXPECT_EQ(n.localFlags, 0x1);
    EXPECT_TRUE(n.GetWorldTransform().IsIdentity());
    EXPECT_EQ(n.GetWorldScale(), 1.0f);
    EXPECT_EQ(n.GetRoot(), &n);
    EXPECT_EQ(n.GetName(), nullptr);
    EXPECT_EQ(n.GetTopStackIndex(), -1);
    EXPECT_EQ(n.GetTopOperationWeight(), 1.0f);
    EXPECT_FALSE(n.HasActiveAnimation());
}

// The classes build on each other: 0x1 is a valid identity, 0x2 is added once the frame is
// anything else, 0x4 for scale, 0x8 for non-uniform scale and 0x10 for mirroring. A plain move and
// a rotation share 0x3.
TEST(XFormNode, ClassifiesLocalFrame) {
    COrientation mirrored;
    // One negated axis makes the determinant -1 while each row keeps length 1, so the flags change
    // but the scale stays 1.
    mirrored.row[1].Set(0, -1, 0);
    struct Case {
        const char* what;
        COrientation frame;
        std::uint16_t flags;
        float scale;
    } cases[] = {
        {"exact identity", COrientation(), 0x1, 1.0f},
        {"moved only", COrientation(TVector(1, 2, 3)), 0x3, 1.0f},
        {"rotation", Frame(0.7f, 1, 1, 1, TVector(0, 0, 0)), 0x3, 1.0f},
        {"uniform scale", Frame(0.0f, 2, 2, 2, TVector(0, 0, 0)), 0x7, 2.0f},
        {"non-uniform", Frame(0.0f, 1, 3, 1, TVector(0, 0, 0)), 0xf, 3.0f},
        {"mirrored", mirrored, 0x1f, 1.0f},
    };
    for (const Case& c : cases) {
        CXFormNode n;
        // Passing true brings the node's world frame up to date at once, so worldFlags can be read
        // directly on the lines below, without a call that refreshes it.
        n.SetLocalTransform(c.frame, true);
        EXPECT_EQ(n.localFlags, c.flags) << c.what;
        EXPECT_EQ(n.worldFlags & 0x1f, c.flags) << c.what;
        EXPECT_FLOAT_EQ(n.GetWorldScale(), c.scale) << c.what;
    }
    // A rotated scaled frame: the estimate is largest component plus a quarter of the others.
    COrientation turned;
    // The rows are orthogonal and each has length 2, so the frame counts as uniformly scaled. The
    // estimates per row are 2.02, 1.82 and 1.9; the reported scale is the largest, slightly above
    // the true 2.
    turned.row[0].Set(1.6f, 0.96f, 0.72f);
    turned.row[1].Set(-1.2f, 1.28f, 0.96f);
    turned.row[2].Set(0.0f, -1.2f, 1.6f);
    CXFormNode n;
    n.SetLocalTransform(turned, true);
    EXPECT_EQ(n.localFlags, 0x7);
    EXPECT_NEAR(n.GetWorldScale(), 1.6f + 0.25f * (0.96f + 0.72f), 1e-5f);
}

TEST(XFormNode, ChildFlagsCombineWithParentsAndSkinningBitSurvivesRefresh) {
    CXFormNode root, child;
    // Only z is scaled, which makes the root non-uniform. The child keeps an identity local frame,
    // yet its world flags must take over the parent's class.
    root.SetLocalTransform(Frame(0.0f, 1, 1, 4, TVector(0, 0, 0)), true);
    root.AddChild(&child, nullptr);
    EXPECT_EQ(child.parent, &root);
    EXPECT_EQ(child.GetWorldTransform().row[2].z, 4.0f);
    EXPECT_EQ(child.worldFlags & 0x1f, 0xf);
    EXPECT_EQ(child.localFlags, 0x1);

    child.worldFlags |= CXFormNode::FlagSkinningValid;
    root.SetLocalTransform(COrientation(TVector(1, 0, 0)), true);
    // Changing the root clears the child's validity bits at once, while its world frame keeps the
    // old values until somebody asks for it.
    EXPECT_EQ(child.worldFlags & 0x21, 0);
    child.worldFlags |= CXFormNode::FlagSkinningValid; // the skin refreshed it meanwhile
    // Still the stale frame, since nothing has refreshed the child yet. The update must move it to
    // previousWorld before it computes the new one.
    const COrientation before = child.world;
    child.UpdateWorldTransform();
    EXPECT_EQ(child.worldFlags & CXFormNode::FlagSkinningValid, CXFormNode::FlagSkinningValid);
    ExpectNear(child.previousWorld, before);
    EXPECT_EQ(child.world.position.x, 1.0f);
}

// The reference: every world frame computed from the root down, nothing cached.
struct EagerTree {
    std::vector<int> parent;
    std::vector<COrientation> local, animated;

    // Walks up to the root on each call: the parent's world frame composed with local and
    // animated. The recursion ends because a node's parent has a lower index than the node itself.
    COrientation World(int i) const {
        COrientation t, w;
        t.SetComposition(local[i], animated[i]);
        if (parent[i] < 0)
            return t;
        w.SetComposition(World(parent[i]), t);
        return w;
    }
};

TEST(XFormNode, LazyWorldFramesMatchEagerOnSeededTree) {
    // The fixed seed makes a failure repeatable with the same toolchain. The sequence may differ
    // elsewhere, because C++ leaves open both the order in which arguments are evaluated and the
    // algorithm of the distribution.
    std::mt19937 rng(20261219);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f), coord(-5.0f, 5.0f), scale(0.5f, 1.5f);
    auto randomFrame = [&] {
        // About a third of the frames are scaled, and about a quarter draw a z scale of their own,
        // so non-uniform parents occur inside the chains.
        const float s = (rng() % 3 == 0) ? scale(rng) : 1.0f;
        return Frame(angle(rng), s, s, (rng() % 4 == 0) ? scale(rng) : s, TVector(coord(rng), coord(rng), coord(rng)));
    };
    constexpr int kNodes = 60;
    std::vector<std::unique_ptr<CXFormNode>> nodes;
    EagerTree eager;
    for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(std::make_unique<CXFormNode>());
        // Drawing the parent from the nodes already made gives a tree without cycles, with
        // branches of varying depth.
        eager.parent.push_back(i == 0 ? -1 : static_cast<int>(rng() % i));
        eager.local.push_back(randomFrame());
        eager.animated.push_back(COrientation());
        if (i == 0)
            nodes[0]->SetLocalTransform(eager.local[0], true);
        else
            nodes[eager.parent[i]]->AddChild(nodes[i].get(), &eager.local[i]);
    }
    for (int step = 0; step < 400; ++step) {
        const int i = static_cast<int>(rng() % kNodes);
        switch (rng() % 3) {
            case 0:
                eager.local[i] = randomFrame();
                // The flag is drawn at random because an immediate refresh and a deferred one have
                // to lead to the same world frames.
                nodes[i]->SetLocalTransform(eager.local[i], rng() % 2 == 0);
                break;
            case 1:
                eager.animated[i] = randomFrame();
                nodes[i]->SetAnimatedTransform(eager.animated[i], false);
                break;
            default: {
                const int q = static_cast<int>(rng() % kNodes);
                // Rounding errors add up along a chain of up to 60 scaled frames, hence a wider
                // tolerance than usual.
                ExpectNear(nodes[q]->GetWorldTransform(), eager.World(q), 2e-3f);
                // Stops at the first mismatch, since later steps would only repeat it in many more
                // lines.
                if (HasFailure())
                    return;
            }
        }
    }
    // Reaches the nodes that were changed after their last query or never queried at all.
    for (int i = 0; i < kNodes; ++i)
        ExpectNear(nodes[i]->GetWorldTransform(), eager.World(i), 2e-3f);
}

TEST(XFormNode, InvalidationStaysInsideTheChangedSubtree) {
    CXFormNode root, a, b, a1;
    root.AddChild(&a, nullptr);
    root.AddChild(&b, nullptr);
    a.AddChild(&a1, nullptr);
    // Refreshing the grandchild also refreshes a and the root, so all four nodes are valid before
    // the change.
    a1.GetWorldTransform();
    b.GetWorldTransform();
    // With false the node itself is left stale as well, not just its children.
    a.SetLocalTransform(COrientation(TVector(0, 1, 0)), false);
    EXPECT_EQ(a.worldFlags & 1, 0);
    EXPECT_EQ(a1.worldFlags & 1, 0);
    EXPECT_EQ(root.worldFlags & 1, 1);
    EXPECT_EQ(b.worldFlags & 1, 1);
    EXPECT_EQ(a1.GetWorldTransform().position.y, 1.0f);

    // An animated frame stored by hand holds until the stack is invalidated.
    KeySequence track = MakeTrack(0, 10);
    a.track = &track;
    a.PlaySequence(nullptr, 5.0f, 0.0f, false, nullptr, 1.0f);
    EXPECT_EQ(a.GetAnimatedTransform().position.x, Evaluate(track, 5.0f).position.x);
    a.SetAnimatedTransform(COrientation(TVector(0, 0, 7)), false);
    EXPECT_EQ(a1.GetWorldTransform().position.z, 7.0f);
    // Moving the sequence time marks the animated frame as stale, so the frame stored by hand
    // gives way to the track at the next query.
    a.SetCurrentSequenceTime(6.0f);
    a.SetAnimatedTransform(COrientation(TVector(0, 0, 9)), true); // left stale: the stack wins
    EXPECT_EQ(a.GetAnimatedTransform().position.x, Evaluate(track, 6.0f).position.x);
    EXPECT_EQ(a1.GetWorldTransform().position.z, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Operand stacks

struct Rig {
    KeySequence rootTrack = MakeTrack(0, 10), childTrack = MakeTrack(100, 200);
    CXFormNode root, child, bare; // bare has no track

    Rig() {
        root.track = &rootTrack;
        child.track = &childTrack;
        root.AddChild(&child, nullptr);
        root.AddChild(&bare, nullptr);
    }
};

// The animated frame as the world refresh sees it (parents first).
const COrientation& Animated(CXFormNode& n) {
    // Called for its side effect: the refresh runs from the root down and evaluates the stack
    // where the animated frame is stale.
    n.GetWorldTransform();
    return n.animated;
}

// Lists the stack from the bottom up. Operands lie below the entry that consumes them, so K, K, B
// reads as a blend of the two key sequences.
std::vector<std::uint32_t> Kinds(const CXFormNode& n) {
    std::vector<std::uint32_t> k;
    for (const XFormStackEntry& e : n.stack)
        k.push_back(e.op->kind);
    return k;
}

constexpr std::uint32_t K = CXFormControlOp::KindKeySequence, M = CXFormControlOp::KindMarker,
                        B = CXFormControlOp::KindAutoBlend;

TEST(XFormStack, PlayWithoutBlendReplacesAndOldOpIsDeletedAtNextAdvance) {
    Rig r;
    r.root.PlaySequence(nullptr, 1.0f, 0.0f, true, nullptr, 1.0f);
    ASSERT_EQ(r.root.operations.size(), 1u);
    CXFormControlOp* first = r.root.operations[0];
    // A single operation drives the whole tree, including the node without a track; it is one
    // object shared by three stacks.
    EXPECT_EQ(first->nodes.size(), 3u);
    EXPECT_TRUE(first->wholeTree);
    EXPECT_TRUE(r.root.HasActiveAnimation());
    EXPECT_TRUE(r.bare.HasActiveAnimation());

    r.child.PlaySequence(nullptr, 4.0f, 0.0f, false, nullptr, 1.0f);
    EXPECT_EQ(Kinds(r.child), std::vector<std::uint32_t>{K});
    EXPECT_NE(r.child.stack[0].op, first);
    EXPECT_EQ(r.root.operations.size(), 2u); // registered on the root
    EXPECT_EQ(first->nodes.size(), 2u);
    ExpectNear(r.child.GetAnimatedTransform(), Evaluate(r.childTrack, 4.0f));

    r.root.PlaySequence(nullptr, 0.0f, 0.0f, true, nullptr, 1.0f);
    // The replaced operations are still registered although they drive nothing. Deletion waits for
    // the next advance, so a pointer to a replaced operation must not be used after that.
    EXPECT_EQ(r.root.operations.size(), 3u);
    r.root.AdvanceOperations(0.5f);
    ASSERT_EQ(r.root.operations.size(), 1u); // both older ones drove nothing any more
    EXPECT_EQ(r.root.GetCurrentSequenceTime(), 0.5f);
    ExpectNear(r.child.GetAnimatedTransform(), Evaluate(r.childTrack, 0.5f));
}

TEST(XFormStack, PlayWithExcludeLeavesThatSubtreeAlone) {
    Rig r;
    r.root.PlaySequence(nullptr, 2.0f, 0.0f, true, &r.child, 1.0f);
    EXPECT_TRUE(r.child.stack.empty());
    EXPECT_EQ(Kinds(r.bare), std::vector<std::uint32_t>{K});
    // With a subtree left out the operation no longer covers the whole tree, and wholeTree has to
    // say so.
    EXPECT_FALSE(r.root.operations[0]->wholeTree);
    r.root.AdvanceOperations(1.0f);
    ExpectNear(r.root.GetWorldTransform(), Evaluate(r.rootTrack, 3.0f));
}

TEST(XFormStack, BlendCrossFadesThenCollapsesToNewer) {
    Rig r;
    // Rate 0 freezes each sequence at its start time, so the only thing that changes as time
    // advances is the blend.
    r.root.PlaySequence(nullptr, 0.0f, 0.0f, true, nullptr, 0.0f); // old: held at time 0
    CXFormControlOp* old = r.root.operations[0];
    r.root.PlaySequence(nullptr, 8.0f, 0.3f, true, nullptr, 0.0f); // new: held at time 8
    EXPECT_EQ(Kinds(r.root), (std::vector<std::uint32_t>{K, K, B}));
    EXPECT_EQ(Kinds(r.child), (std::vector<std::uint32_t>{K, K, B}));
    EXPECT_EQ(Kinds(r.bare), std::vector<std::uint32_t>{K}); // no track, no blend: replaced
    EXPECT_EQ(r.root.stack[0].op, old);
    // Operands are counted from the blend downwards: operand 0 is the newer sequence at index 1,
    // operand 1 the older one at index 0, and there is no third.
    EXPECT_EQ(r.root.FindStackEntry(2, 0), 1);
    EXPECT_EQ(r.root.FindStackEntry(2, 1), 0);
    EXPECT_EQ(r.root.FindStackEntry(2, 2), -1);

    const COrientation oldFrame = Evaluate(r.childTrack, 0.0f), newFrame = Evaluate(r.childTrack, 8.0f);
    ExpectNear(Animated(r.child), oldFrame); // elapsed 0
    r.root.AdvanceOperations(0.1f);
    COrientation third;
    // 0.1 s of a 0.3 s blend have passed, so the factor is 1/3 on the way from the older frame to
    // the newer.
    third.Interpolate(oldFrame, newFrame, 1.0f / 3.0f);
    ExpectNear(Animated(r.child), third, 1e-3f);
    EXPECT_EQ(r.root.GetTopOperationWeight(), 1.0f);
    r.root.AdvanceOperations(0.1f);
    EXPECT_EQ(Kinds(r.child).size(), 3u);
    // The elapsed time reaches 0.35 s, past the 0.3 s of the blend. The blend and the older
    // operand leave both stacks, and the newer sequence is left without a consumer.
    r.root.AdvanceOperations(0.15f);
    EXPECT_EQ(Kinds(r.root), std::vector<std::uint32_t>{K});
    EXPECT_EQ(Kinds(r.child), std::vector<std::uint32_t>{K});
    ExpectNear(Animated(r.child), newFrame);
    EXPECT_EQ(r.root.operations.size(), 2u); // the blend went at once; the old one was checked earlier
    r.root.AdvanceOperations(0.0f);
    ASSERT_EQ(r.root.operations.size(), 1u);
    EXPECT_EQ(r.root.operations[0]->kind, K);
    EXPECT_EQ(r.root.stack[0].consumer, nullptr);
}

TEST(XFormStack, BlendFactorFollowsCurve) {
    // Four samples span 2 s in three pieces of 2/3 s. At 1 s the position is 1.5, halfway from 0.5
    // down to 0, so the factor is 0.25. Times before the start or past the end take the first or
    // the last sample.
    CXFormAutoBlendOperation blend(2.0f, {0.0f, 0.5f, 0.0f, 1.0f});
    struct {
        float elapsed, factor;
    } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f},        {1.0f / 3.0f, 0.25f}, {2.0f / 3.0f, 0.5f},
                 {1.0f, 0.25f}, {5.0f / 3.0f, 0.5f}, {2.0f, 1.0f},         {9.0f, 1.0f}};
    for (const auto& c : cases) {
        blend.elapsed = c.elapsed;
        EXPECT_NEAR(blend.GetBlendFactor(), c.factor, 1e-5f) << c.elapsed;
    }
    CXFormAutoBlendOperation instant(0.0f, {0.0f, 1.0f});
    // For a blend time of 0 the inverse is stored as 0 rather than infinity, which keeps the curve
    // position at 0 as well.
    EXPECT_EQ(instant.inverseBlendTime, 0.0f);
    EXPECT_EQ(instant.GetBlendFactor(), 0.0f);

    // A denormal blend time has an infinite inverse, so elapsed 0 gives no position on the
    // curve; nor does a NaN step. Both stay on the first sample.
    CXFormAutoBlendOperation tiny(1e-40f, {0.0f, 0.5f, 1.0f});
    EXPECT_EQ(tiny.GetBlendFactor(), 0.0f);
    blend.elapsed = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(blend.GetBlendFactor(), 0.0f);
}

TEST(XFormStack, MarkerLayersAndPlayBelowIt) {
    Rig r;
    r.child.PlaySequence(nullptr, 1.0f, 0.0f, false, nullptr, 0.0f);
    CXFormControlOp* a = r.child.stack[0].op;
    r.child.PushMarker(7, false, CXFormNode::NoMarker);
    EXPECT_EQ(Kinds(r.child), (std::vector<std::uint32_t>{K, M}));
    EXPECT_EQ(r.child.stack[0].consumer, r.child.stack[1].op);
    // The result is an insertion point, the index just past the end of a layer. The base layer
    // ends below the marker at index 1; the layer above marker 7 is still empty and ends at the
    // top, index 2.
    EXPECT_EQ(r.child.FindMarkerIndex(CXFormNode::NoMarker), 1u);
    EXPECT_EQ(r.child.FindMarkerIndex(7), 2u);
    EXPECT_STREQ(r.child.stack[1].op->GetDescription(), "<<< MARKER >>> id = 7");

    // A blend below the marker: the marker takes the blend, which collapses when its owner advances.
    r.child.PlaySequence(nullptr, 6.0f, 0.5f, false, nullptr, 0.0f);
    EXPECT_EQ(Kinds(r.child), (std::vector<std::uint32_t>{K, K, B, M}));
    EXPECT_EQ(r.child.stack[2].consumer, r.child.stack[3].op);
    r.child.AdvanceOperations(0.5f);
    EXPECT_EQ(Kinds(r.child), (std::vector<std::uint32_t>{K, M}));
    EXPECT_EQ(r.child.stack[0].consumer, r.child.stack[1].op);
    ExpectNear(r.child.GetAnimatedTransform(), Evaluate(r.childTrack, 6.0f));

    // Without a blend time the sequence replaces only what lies in its own layer. The marker above
    // stays and becomes the consumer of the new entry.
    r.child.PlaySequence(nullptr, 3.0f, 0.0f, false, nullptr, 0.0f);
    EXPECT_EQ(Kinds(r.child), (std::vector<std::uint32_t>{K, M}));
    EXPECT_NE(r.child.stack[0].op, a);
    EXPECT_EQ(r.child.stack[0].consumer, r.child.stack[1].op);
    ExpectNear(r.child.GetAnimatedTransform(), Evaluate(r.childTrack, 3.0f));
    EXPECT_EQ(r.child.GetCurrentSequenceTime(), 3.0f);

    // A second layer above marker 7, and a marker inside it.
    CXFormNode& n = r.child;
    // The last argument names the layer to push into, so marker 9 lands above marker 7 and
    // consumes it. A marker passes its operand's frame through unchanged, as the comparison below
    // shows.
    n.PushMarker(9, false, 7);
    EXPECT_EQ(Kinds(n), (std::vector<std::uint32_t>{K, M, M}));
    EXPECT_EQ(n.stack[1].consumer, n.stack[2].op);
    EXPECT_EQ(n.FindMarkerIndex(7), 2u);
    EXPECT_EQ(n.FindMarkerIndex(9), 3u);
    ExpectNear(n.GetAnimatedTransform(), Evaluate(r.childTrack, 3.0f));
    EXPECT_EQ(n.GetTopOperationWeight(), 1.0f);

    // Only the stack entries go here. The operations are deleted by the advances that follow, once
    // they find no nodes left.
    n.ClearStack();
    EXPECT_TRUE(n.stack.empty());
    r.root.AdvanceOperations(0.0f);
    n.AdvanceOperations(0.0f);
    EXPECT_TRUE(r.root.operations.empty());
    EXPECT_TRUE(n.operations.empty());
}

TEST(XFormStack, MarkerOverWholeTreeAndDestroyingOwnerUnhooksIt) {
    Rig r;
    r.root.PlaySequence(nullptr, 1.0f, 0.0f, true, nullptr, 1.0f);
    {
        CXFormNode owner;
        auto* marker = new CMarkerOperation(3);
        // Registering hands the marker over to the node, which deletes it when it is destroyed, so
        // there is no delete here.
        owner.RegisterOperation(marker);
        r.root.PushOperation(marker, CXFormNode::NoMarker, false, true, nullptr);
        EXPECT_TRUE(marker->wholeTree);
        EXPECT_EQ(Kinds(r.child), (std::vector<std::uint32_t>{K, M}));
        EXPECT_EQ(Kinds(r.bare), (std::vector<std::uint32_t>{K, M}));
    } // the marker goes with its owner, taking its operands along
    EXPECT_TRUE(r.child.stack.empty());
    EXPECT_TRUE(r.root.stack.empty());
    // The sequence lost its entries together with the marker that consumed it but still belongs to
    // the root; this advance finds it without nodes and deletes it.
    r.root.AdvanceOperations(0.1f);
    EXPECT_TRUE(r.root.operations.empty());
}

TEST(XFormStack, CollapseKeepsChosenOperandAndRemoveTakesSubtree) {
    Rig r;
    auto* older = new CKeySequenceXForm();
    auto* newer = new CKeySequenceXForm();
    auto* blend = new CXFormAutoBlendOperation(1.0f, {0.0f, 1.0f});
    auto* marker = new CMarkerOperation(1);
    for (CXFormControlOp* op : std::initializer_list<CXFormControlOp*>{older, newer, blend, marker})
        r.root.RegisterOperation(op);
    // Different start times make it possible to tell from the frame which of the two survives the
    // collapse.
    older->Set(nullptr, 2.0f, 1.0f);
    newer->Set(nullptr, 4.0f, 1.0f);
    CXFormNode& n = r.root;
    EXPECT_EQ(n.PushOperation(older, CXFormNode::NoMarker, false, false, nullptr), 0u);
    EXPECT_EQ(n.PushOperation(marker, CXFormNode::NoMarker, false, false, nullptr), 1u);
    // Goes in at index 1, not on top: without a marker id the entry belongs to the base layer and
    // slides in below the marker.
    EXPECT_EQ(n.PushOperation(newer, CXFormNode::NoMarker, false, false, nullptr), 1u);
    EXPECT_EQ(n.PushOperation(blend, CXFormNode::NoMarker, false, false, nullptr), 2u);
    EXPECT_EQ(Kinds(n), (std::vector<std::uint32_t>{K, K, B, M}));
    EXPECT_EQ(n.stack[2].consumer, marker);

    // Keeps operand 1 of the blend, the older sequence, and hands it to the marker as the blend's
    // consumer. The blend and the newer sequence no longer drive any node.
    n.CollapseStackEntry(2, 1, 0);
    EXPECT_EQ(Kinds(n), (std::vector<std::uint32_t>{K, M}));
    EXPECT_EQ(n.stack[0].op, older);
    EXPECT_EQ(n.stack[0].consumer, marker);
    EXPECT_TRUE(blend->nodes.empty());
    EXPECT_TRUE(newer->nodes.empty());
    older->InvalidateNodes(); // a bare push leaves the animated frame to the operation's clock
    ExpectNear(n.GetAnimatedTransform(), Evaluate(r.rootTrack, 2.0f));

    // Removing an entry takes its operands with it, and the result is the number of entries
    // removed: the marker and the sequence.
    EXPECT_EQ(n.RemoveStackEntry(1), 2u);
    EXPECT_TRUE(n.stack.empty());
    EXPECT_TRUE(older->nodes.empty());

    // The index returned is where the entry ended up once the replaced ones were gone.
    n.PushOperation(older, CXFormNode::NoMarker, false, false, nullptr);
    // The entry first sits above the old one and moves down to index 0 when that is removed, so an
    // index taken before the removal would be wrong.
    EXPECT_EQ(n.PushOperation(newer, CXFormNode::NoMarker, true, false, nullptr), 0u);
    EXPECT_EQ(Kinds(n), std::vector<std::uint32_t>{K});
    EXPECT_EQ(n.stack[0].op, newer);
    n.ClearStack();
    n.AdvanceOperations(0.0f);
    EXPECT_TRUE(n.operations.empty());
}

TEST(XFormStack, WarnsWhenStackGrowsPast30) {
    CXFormNode n;
    platform::DebugCapture capture;
    // Thirty entries are still silent; the 31st brings the first warning, and each further push
    // reports the new count.
    for (int i = 0; i < 30; ++i)
        n.PushMarker(static_cast<std::uint32_t>(i), false, CXFormNode::NoMarker);
    EXPECT_EQ(capture.Text(), "");
    n.PushMarker(99, false, CXFormNode::NoMarker);
    EXPECT_EQ(capture.Text(), "Warning: Node Operand Count is getting high! (31)\n");
    n.PushMarker(100, false, CXFormNode::NoMarker);
    EXPECT_TRUE(capture.Contains("(32)"));
}

// ---------------------------------------------------------------------------------------------
// Sequences, events and queries

struct Table {
    // "fire": a group holding its clip (frames 10..40 at 30 fps, 1 s) and an event window on
    // frames 20..24 of it; "bare": a group without a transform clip.
    std::vector<AnimSequence> records;

    Table() {
        AnimSequence group = Record("fire", 4, 0, 0, 30.0f, 1.0f);
        // The two children are the records that directly follow the group, so the order in the
        // vector matters.
        group.childCount = 2;
        AnimSequence clip = Record("fire clip", 1, 10, 30, 30.0f, 1.0f);
        clip.mode = 4; // backwards, to tell the window's own mode from the clip's
        AnimSequence window = Record("shot", 3, 20, 5, 0.0f, 0.0f);
        window.eventId = 42;
        window.mode = 0;
        AnimSequence bare = Record("bare", 4, 0, 0, 30.0f, 2.0f);
        records = {group, clip, window, bare};
    }
};

TEST(XFormSequence, TransformClipMapsTimeIntoTrack) {
    Table table;
    KeySequence track = MakeTrack(0, 10);
    track.timeScale = 0.1f; // key time per frame
    CXFormNode n;
    n.track = &track;
    n.PlaySequence(&table.records[0], 0.25f, 0.0f, false, nullptr, 1.0f);
    // Mode 4: 1 - 0.25 seconds in, frame 10 + 0.75 x 30, key time x 0.1.
    ExpectNear(n.GetAnimatedTransform(), Evaluate(track, 0.1f * (10.0f + 0.75f * 30.0f)));
    EXPECT_EQ(n.GetCurrentSequence(), &table.records[0]);
    EXPECT_STREQ(n.FindTopKeySequence()->GetDescription(), "Key Sequence XForm, \"fire\"");

    // No transform clip: nothing is written, the frame stays.
    n.SetAnimatedTransform(COrientation(TVector(0, 0, 5)), true);
    n.PlaySequence(&table.records[3], 0.5f, 0.0f, false, nullptr, 1.0f);
    EXPECT_EQ(n.GetAnimatedTransform().position.z, 5.0f);
    EXPECT_EQ(n.GetTopOperationWeight(), 1.0f);
}

TEST(XFormSequence, EventWindowUsesOwnerClipAndStartDelay) {
    Table table;
    CKeySequenceXForm op;
    // The window times against the clip at its own mode 0: frame = 10 + t x 30.
    struct {
        float time;
        std::uint32_t eventId;
        float active;
    } cases[] = {
        {0.0f, 42, 0.0f},  {0.04f, 42, 0.0f}, {0.3f, 42, 0.0f}, // frame 19
        {0.34f, 42, 1.0f},                                      // frame 20.2
        {0.45f, 42, 1.0f}, {0.5f, 42, 0.0f},                    // frame 25
        {0.4f, 41, 0.0f},
    };
    for (const auto& c : cases) {
        op.Set(&table.records[0], c.time, 1.0f);
        EXPECT_EQ(op.IsEventActive(c.eventId), c.active) << c.time << " " << c.eventId;
    }
    // A window that opens on frame 0 still waits for 0.05 s.
    table.records[2].startFrame = 0;
    table.records[1].startFrame = 0;
    op.Set(&table.records[0], 0.01f, 1.0f);
    EXPECT_EQ(op.IsEventActive(42), 0.0f);
    op.Set(nullptr, 1.0f, 1.0f);
    EXPECT_EQ(op.IsEventActive(42), 0.0f);
    EXPECT_STREQ(op.GetDescription(), "Key Sequence XForm");
}

TEST(XFormSequence, QueriesOnCurrentSequence) {
    Table table;
    CXFormNode n;
    // With nothing on the stack the queries give null, zero or false, and setting the time has no
    // effect, so callers need no check of their own.
    EXPECT_EQ(n.GetCurrentSequence(), nullptr);
    EXPECT_EQ(n.GetCurrentSequenceTime(), 0.0f);
    EXPECT_EQ(n.GetCurrentSequenceLength(), 0.0f);
    EXPECT_FALSE(n.IsCurrentSequenceFinished());
    EXPECT_EQ(n.EvaluateCurrentSequence(42), 0.0f);
    n.SetCurrentSequenceTime(3.0f); // nothing to set

    n.PlaySequence(&table.records[0], 0.0f, 0.0f, false, nullptr, 0.5f);
    EXPECT_TRUE(n.HasActiveAnimation());
    EXPECT_EQ(n.GetCurrentSequenceLength(), 1.0f);
    // At rate 0.5, 0.68 s of real time move the sequence by 0.34 s, which is frame 20.2 and inside
    // the event window.
    n.AdvanceOperations(0.68f); // 0.34 s in
    EXPECT_FLOAT_EQ(n.GetCurrentSequenceTime(), 0.34f);
    EXPECT_EQ(n.EvaluateCurrentSequence(42), 1.0f);
    n.SetCurrentSequenceTime(0.999f);
    EXPECT_FALSE(n.IsCurrentSequenceFinished());
    // The sequence counts as finished from exactly its length on, here 1 s.
    n.SetCurrentSequenceTime(1.0f);
    EXPECT_TRUE(n.IsCurrentSequenceFinished());

    n.PlaySequence(&table.records[0], 0.2f, 0.0f, false, nullptr, 0.0f);
    // Ten seconds go by in all, far more than the length, so any drift of the time would show in
    // the exact comparison below.
    for (int i = 0; i < 10; ++i)
        n.AdvanceOperations(1.0f);
    EXPECT_EQ(n.GetCurrentSequenceTime(), 0.2f); // rate 0 never moves
    EXPECT_FALSE(n.IsCurrentSequenceFinished());

    // A marker above the layer does not hide the layer's sequence.
    n.PushMarker(5, false, CXFormNode::NoMarker);
    EXPECT_EQ(n.GetCurrentSequence(), &table.records[0]);
}

TEST(XFormSequence, DescriptionsShareOneBuffer) {
    CXFormAutoBlendOperation blend(1.0f, {0.0f, 1.0f});
    CMarkerOperation marker(12);
    // The pointer is good only until the next description is asked for, from this or another
    // operation. The text is therefore compared before the marker's call overwrites it.
    const char* a = blend.GetDescription();
    EXPECT_STREQ(a, "Auto Blend XForm");
    const char* b = marker.GetDescription();
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b, "<<< MARKER >>> id = 12");
}

} // namespace
