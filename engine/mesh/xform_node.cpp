/*
 * Computes a node's animated and world frames on demand and maintains the operation stack behind
 * the animated one. Setters and pushes clear valid bits down the tree; UpdateWorldTransform later
 * refreshes the parent, runs the top operation if the animated frame is stale, and composes the
 * result. The stack is a postfix expression whose operations pull operands from below through
 * ApplyOperationBelow, and markers split it into layers. One operation can sit in many nodes'
 * stacks, so stack entries and the operation's node list must change together. The node an
 * operation is registered with deletes it.
 */
#include "engine/mesh/xform_node.h"

#include "engine/core/debug.h"
#include "engine/mesh/key_sequence_xform.h"
#include "engine/mesh/marker_operation.h"
#include "engine/mesh/xform_auto_blend_operation.h"

#include <algorithm>
#include <cmath>

namespace {

// Invalidation clears both bits together, and a node holding either one still counts as needing
// it.
constexpr std::uint16_t kWorldBits = CXFormNode::FlagValid | CXFormNode::FlagSkinningValid;

bool IsMarker(const XFormStackEntry& e) {
    return e.op->kind == CXFormControlOp::KindMarker;
}

} // namespace

// The stack is emptied first because removing an entry reads its operation and edits that
// operation's node list, which must still exist.
CXFormNode::~CXFormNode() {
    ClearStack();
    for (CXFormControlOp* op : operations)
        delete op;
    operations.clear();
}

// A null localFrame keeps the child's present local frame. The parent link is set before
// SetLocalTransform, since that call already computes the child's world frame through it.
void CXFormNode::AddChild(CXFormNode* child, const COrientation* localFrame) {
    child->parent = this;
    COrientation m = localFrame ? *localFrame : child->local;
    child->SetLocalTransform(m, true);
    children.push_back(child);
}

// Without classify the scale and mirror flags stay as they were and the world frame is left stale,
// so the caller must know that the new frame is of the same class as the old one.
void CXFormNode::SetLocalTransform(const COrientation& m, bool classify) {
    local = m;
    if (worldFlags & kWorldBits)
        InvalidateSubtree();
    if (!classify)
        return;
    // Only the animated frame's valid bit survives; the class bits are derived afresh below.
    localFlags &= FlagValid;
    // A mirrored frame also counts as scaled, so the world scale is measured for it.
    if (local.IsMirrored()) {
        localFlags |= FlagNotIdentity | FlagScales | FlagNonUniform | FlagMirrors;
    } else {
        switch (local.ClassifyScale(0.01f)) {
            case 2:
                localFlags |= FlagNotIdentity | FlagScales | FlagNonUniform;
                break;
            case 1:
                localFlags |= FlagNotIdentity | FlagScales;
                break;
            default:
                if (!local.IsIdentity())
                    localFlags |= FlagNotIdentity;
                break;
        }
    }
    UpdateWorldTransform();
}

// With leaveStale the valid bit is not set: if it is already clear, the next GetAnimatedTransform
// runs the top operation, which may write over m. Otherwise m stands until the animated frame is
// invalidated.
void CXFormNode::SetAnimatedTransform(const COrientation& m, bool leaveStale) {
    animated = m;
    if (worldFlags & kWorldBits)
        InvalidateSubtree();
    if (!leaveStale)
        localFlags |= FlagValid;
}

const COrientation& CXFormNode::GetAnimatedTransform() {
    if (!(localFlags & FlagValid)) {
        // With an empty stack this does nothing, so the last stored frame is marked valid and
        // returned.
        ApplyTopOperation();
        localFlags |= FlagValid;
    }
    return animated;
}

void CXFormNode::UpdateWorldTransform() {
    if (worldFlags & FlagValid)
        return;
    // Saved now because worldFlags is overwritten below.
    const bool skinningValid = (worldFlags & FlagSkinningValid) != 0;
    // Holds the result of the previous recomputation, which need not be the previous rendered
    // frame.
    previousWorld = world;
    if (parent) {
        parent->UpdateWorldTransform();
        const COrientation& a = GetAnimatedTransform();
        // Class bits accumulate down the tree: one scaling ancestor marks its descendants as
        // scaled. localFlags is read after GetAnimatedTransform, which has set its valid bit.
        worldFlags = static_cast<std::uint16_t>(localFlags | parent->worldFlags);
        COrientation t;
        t.SetComposition(local, a);
        // Running the operation may have invalidated the parent again, so it is checked once more
        // before its frame is used.
        if (!(parent->worldFlags & FlagValid))
            parent->UpdateWorldTransform();
        world.SetComposition(parent->world, t);
    } else {
        const COrientation& a = GetAnimatedTransform();
        worldFlags = localFlags;
        world.SetComposition(local, a);
    }
    // The largest row length is the scale: rows of about 1, 2 and 0.5 give 2. Unscaled chains skip
    // the measurement.
    if (worldFlags & FlagScales) {
        worldScale =
            std::max(world.row[0].ApproxLength(), std::max(world.row[1].ApproxLength(), world.row[2].ApproxLength()));
    } else {
        worldScale = 1.0f;
    }
    // The node keeps its own skinning bit; the one merged in from the parent says nothing about
    // this node.
    if (skinningValid)
        worldFlags |= FlagSkinningValid;
    else
        worldFlags &= static_cast<std::uint16_t>(~FlagSkinningValid);
}

// Skips children with neither bit set, relying on the rule that nothing below a stale node is
// valid. UpdateWorldTransform upholds it by validating parents first.
void CXFormNode::InvalidateSubtree() {
    worldFlags &= static_cast<std::uint16_t>(~kWorldBits);
    for (CXFormNode* child : children)
        if (child->worldFlags & kWorldBits)
            child->InvalidateSubtree();
}

void CXFormNode::InvalidateAnimatedSubtree() {
    // A stale world frame alone is no reason to stop, because the animated frame may still be
    // valid and has to be dropped too.
    if (!(worldFlags & kWorldBits) && !(localFlags & FlagValid))
        return;
    worldFlags &= static_cast<std::uint16_t>(~kWorldBits);
    localFlags &= static_cast<std::uint16_t>(~FlagValid);
    for (CXFormNode* child : children)
        child->InvalidateAnimatedSubtree();
}

CXFormNode* CXFormNode::GetRoot() {
    CXFormNode* n = this;
    while (n->parent)
        n = n->parent;
    return n;
}

void CXFormNode::ApplyTopOperation() {
    if (stack.empty())
        return;
    const std::uint32_t top = static_cast<std::uint32_t>(stack.size() - 1);
    // The operation receives its own index so that it can find its operands below it.
    stack[top].op->Apply(&animated, this, top);
}

float CXFormNode::GetTopOperationWeight() {
    if (stack.empty())
        return 1.0f;
    const std::uint32_t top = static_cast<std::uint32_t>(stack.size() - 1);
    return stack[top].op->GetWeight(this, top);
}

// Inserts op into one layer, links it to its operands and optionally drops what it replaces. In a
// stack A, M1, B, M2, C, where M1 and M2 are markers with ids 1 and 2, NoMarker inserts at 1, id 1
// at 3 and id 2 at 5.
std::uint32_t CXFormNode::PushOperation(CXFormControlOp* op, std::uint32_t markerId, bool replace, bool recurse,
                                        CXFormNode* exclude) {
    // For a wholeTree operation the animated frames below go stale as well. When it is then pushed
    // on the descendants, their invalidation returns at once.
    if (!op->wholeTree) {
        if (worldFlags & kWorldBits)
            InvalidateSubtree();
    } else {
        InvalidateAnimatedSubtree();
    }

    // The top of the layer above marker markerId, just below the next marker up.
    std::size_t at = stack.size();
    for (std::size_t i = stack.size(); i-- > 0;) {
        if (!IsMarker(stack[i]))
            continue;
        if (static_cast<CMarkerOperation*>(stack[i].op)->markerId == markerId)
            break;
        at = i;
    }

    XFormStackEntry entry;
    entry.op = op;
    // An index short of the size is always that of a marker. Its old operand must be freed before
    // the claiming loop, or the new operation could not take it over.
    if (at < stack.size()) {
        // The marker now takes the new entry; its old operand becomes free.
        entry.consumer = stack[at].op;
        if (at > 0)
            stack[at - 1].consumer = nullptr;
    }
    stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(at), entry);
    op->nodes.push_back(this);

    std::uint32_t claimed = 0;
    // Claims the nearest free entries downwards. Consumed entries are passed over, as they belong
    // to an operand already complete; finding fewer than operandCount is accepted.
    for (std::size_t j = at; j-- > 0 && claimed < op->operandCount;) {
        if (!stack[j].consumer) {
            stack[j].consumer = op;
            ++claimed;
        }
    }

    // Drops the free entries under the new one, down to a marker or to an operand just claimed.
    // Removals lie below both indices, so both move down: over A, B and a blend of the two, at
    // goes from 3 to 0 in one pass.
    if (replace) {
        std::size_t j = at;
        while (j > 0) {
            const XFormStackEntry& below = stack[j - 1];
            if (IsMarker(below) || below.consumer)
                break;
            const std::uint32_t removed = RemoveStackEntry(static_cast<std::uint32_t>(j - 1));
            at -= removed;
            j -= removed;
        }
    }

    if (stack.size() > WarnStackSize)
        DebugPrintf("Warning: Node Operand Count is getting high! (%d)\n", static_cast<int>(stack.size()));

    if (recurse) {
        // Set after the root's own invalidation but before the children are visited, so their
        // pushes see it.
        if (!parent)
            op->wholeTree = 1;
        for (CXFormNode* child : children)
            if (child != exclude)
                child->PushOperation(op, markerId, replace, recurse, exclude);
    }
    return static_cast<std::uint32_t>(at);
}

// Operands are recognised by the consumer pointer, so an operation should stand only once in a
// given stack. If X consumes A and B in A, B, X, occurrence 0 is index 1 and occurrence 1 is index
// 0.
int CXFormNode::FindStackEntry(std::uint32_t index, std::uint32_t occurrence) const {
    if (index >= stack.size())
        return -1;
    const CXFormControlOp* op = stack[index].op;
    std::uint32_t seen = 0;
    for (std::uint32_t j = index; j-- > 0;) {
        if (stack[j].consumer != op)
            continue;
        if (seen == occurrence)
            return static_cast<int>(j);
        ++seen;
    }
    return -1;
}

std::uint32_t CXFormNode::RemoveStackEntry(std::uint32_t index) {
    if (index >= stack.size())
        return 0;
    CXFormControlOp* op = stack[index].op;
    std::uint32_t removed = 0;
    // The farthest operand goes first so that the occurrence numbers of the nearer ones stay put.
    // Each removal is below index, which shifts down by the same count: for A, B, X it goes 2, 1,
    // 0 and the call returns 3.
    for (std::uint32_t occ = op->operandCount; occ-- > 0;) {
        const int j = FindStackEntry(index, occ);
        if (j < 0)
            continue;
        const std::uint32_t n = RemoveStackEntry(static_cast<std::uint32_t>(j));
        index -= n;
        removed += n;
    }
    // Only the link is cut; the operation itself stays alive until its owner deletes it.
    auto it = std::find(op->nodes.begin(), op->nodes.end(), this);
    if (it != op->nodes.end())
        op->nodes.erase(it);
    stack.erase(stack.begin() + index);
    return removed + 1;
}

// Replaces an operation by one of its operands, as when A, B, X becomes just B. nodeListIndex must
// be this node's position in the operation's node list.
void CXFormNode::CollapseStackEntry(std::uint32_t index, std::uint32_t keepOccurrence, std::uint32_t nodeListIndex) {
    if (index >= stack.size())
        return;
    CXFormControlOp* op = stack[index].op;
    for (std::uint32_t occ = op->operandCount; occ-- > 0;) {
        if (occ == keepOccurrence)
            continue;
        const int j = FindStackEntry(index, occ);
        if (j >= 0)
            index -= RemoveStackEntry(static_cast<std::uint32_t>(j));
    }
    // The survivor is now the only operand, hence occurrence 0 whatever keepOccurrence was. It
    // inherits the consumer, so the operation above reads it directly.
    const int kept = FindStackEntry(index, 0);
    if (kept >= 0)
        stack[kept].consumer = stack[index].consumer;
    if (nodeListIndex < op->nodes.size())
        op->nodes.erase(op->nodes.begin() + nodeListIndex);
    stack.erase(stack.begin() + index);
}

void CXFormNode::ClearStack() {
    int i = GetTopStackIndex();
    // One call removes the top entry with its operands; the loop goes on while other free entries
    // remain beneath.
    while (i >= 0)
        i -= static_cast<int>(RemoveStackEntry(static_cast<std::uint32_t>(i)));
}

// A missing operand leaves out untouched, so the caller should give it a value beforehand.
void CXFormNode::ApplyOperationBelow(COrientation* out, std::uint32_t index, std::uint32_t occurrence) {
    const int j = FindStackEntry(index, occurrence);
    if (j >= 0)
        stack[j].op->Apply(out, this, static_cast<std::uint32_t>(j));
}

void CXFormNode::RemoveOperation(CXFormControlOp* op) {
    // Each removal shortens the node list, so the loop takes the front again instead of iterating.
    // The operation's operands leave the stacks with it.
    while (!op->nodes.empty()) {
        CXFormNode* node = op->nodes.front();
        auto it =
            std::find_if(node->stack.begin(), node->stack.end(), [op](const XFormStackEntry& e) { return e.op == op; });
        if (it == node->stack.end()) {
            // A node list out of step with the stacks: drop the element rather than loop.
            op->nodes.erase(op->nodes.begin());
            continue;
        }
        node->RemoveStackEntry(static_cast<std::uint32_t>(it - node->stack.begin()));
    }
    op->nodes.clear();
    op->nodes.shrink_to_fit();
}

void CXFormNode::PlaySequence(const AnimSequence* seq, float startTime, float blendTime, bool includeChildren,
                              CXFormNode* exclude, float rate) {
    auto* keyOp = new CKeySequenceXForm();
    keyOp->Set(seq, startTime, rate);
    // The root owns the key operation and this node owns the blend, so each is advanced through
    // its owner's AdvanceOperations.
    GetRoot()->RegisterOperation(keyOp);

    CXFormAutoBlendOperation* blendOp = nullptr;
    if (blendTime > 0.0f) {
        blendOp = new CXFormAutoBlendOperation(blendTime, {0.0f, 1.0f});
        RegisterOperation(blendOp);
    }
    // Must be set before the pushes, which choose their invalidation by it.
    const std::uint8_t wholeTree = exclude ? 0 : 1;
    keyOp->wholeTree = wholeTree;
    if (blendOp)
        blendOp->wholeTree = wholeTree;

    std::vector<CXFormNode*> work{this};
    while (!work.empty()) {
        CXFormNode* n = work.back();
        work.pop_back();
        // Leaves out the excluded node together with its subtree.
        if (n == exclude)
            continue;
        // Blending needs an old result in the bottom layer and a track on the node. Otherwise the
        // new sequence replaces that layer's free entries.
        const bool blend = !n->stack.empty() && !IsMarker(n->stack.front()) && blendOp && n->track;
        n->PushOperation(keyOp, NoMarker, !blend, false, nullptr);
        // Pushed after the key operation so that it finds the new sequence as its nearest operand
        // and the old result next.
        if (blend)
            n->PushOperation(blendOp, NoMarker, false, false, nullptr);
        if (includeChildren)
            work.insert(work.end(), n->children.begin(), n->children.end());
    }
}

// One marker operation is shared by the visited nodes. Later pushes with NoMarker go beneath it,
// and pushes with its id above it.
void CXFormNode::PushMarker(std::uint32_t markerId, bool includeChildren, std::uint32_t aboveMarkerId) {
    auto* marker = new CMarkerOperation(markerId);
    RegisterOperation(marker);
    std::vector<CXFormNode*> work{this};
    while (!work.empty()) {
        CXFormNode* n = work.back();
        work.pop_back();
        n->PushOperation(marker, aboveMarkerId, false, false, nullptr);
        if (includeChildren)
            work.insert(work.end(), n->children.begin(), n->children.end());
    }
}

// Advances only the operations registered with this node. One that has no nodes left is deleted,
// so a registered operation must be pushed before the next advance.
void CXFormNode::AdvanceOperations(float dt) {
    std::size_t i = 0;
    while (i < operations.size()) {
        CXFormControlOp* op = operations[i];
        op->Advance(dt);
        if (op->nodes.empty()) {
            // The next operation slides into slot i, so i is not incremented.
            operations.erase(operations.begin() + static_cast<std::ptrdiff_t>(i));
            delete op;
        } else {
            ++i;
        }
    }
}

bool CXFormNode::HasActiveAnimation() const {
    if (track || FindTopKeySequence())
        return true;
    for (const CXFormNode* child : children)
        if (child->HasActiveAnimation())
            return true;
    return false;
}

// Finds the marker that closes the layer above markerId, or the stack size if none does. For A,
// M1, B, M2, NoMarker gives 1, id 1 gives 3 and id 2 gives 4.
std::uint32_t CXFormNode::FindMarkerIndex(std::uint32_t markerId) const {
    std::uint32_t running = NoMarker;
    for (std::uint32_t i = 0; i < stack.size(); ++i) {
        if (!IsMarker(stack[i]))
            continue;
        if (markerId == running)
            return i;
        running = static_cast<const CMarkerOperation*>(stack[i].op)->markerId;
    }
    return static_cast<std::uint32_t>(stack.size());
}

CKeySequenceXForm* CXFormNode::FindTopKeySequence() const {
    // Searching downwards finds the newest sequence first, so during a blend the incoming one is
    // reported.
    for (std::uint32_t i = FindMarkerIndex(NoMarker); i-- > 0;) {
        CXFormControlOp* op = stack[i].op;
        if (op->kind == CXFormControlOp::KindMarker)
            return nullptr;
        if (op->kind == CXFormControlOp::KindKeySequence)
            return static_cast<CKeySequenceXForm*>(op);
    }
    return nullptr;
}

const AnimSequence* CXFormNode::GetCurrentSequence() const {
    const CKeySequenceXForm* op = FindTopKeySequence();
    return op ? op->sequence : nullptr;
}

float CXFormNode::GetCurrentSequenceTime() const {
    const CKeySequenceXForm* op = FindTopKeySequence();
    return op ? op->time : 0.0f;
}

// The operation may be shared, so the new time applies to the other nodes playing it too. They are
// invalidated because their frames came from the old time.
void CXFormNode::SetCurrentSequenceTime(float t) {
    CKeySequenceXForm* op = FindTopKeySequence();
    if (!op)
        return;
    op->time = t;
    op->InvalidateNodes();
}

float CXFormNode::GetCurrentSequenceLength() const {
    const CKeySequenceXForm* op = FindTopKeySequence();
    return op ? op->GetSequenceLength() : 0.0f;
}

// False when nothing plays, so it cannot be used to ask whether the node is idle.
bool CXFormNode::IsCurrentSequenceFinished() const {
    const CKeySequenceXForm* op = FindTopKeySequence();
    return op && op->sequence && op->time >= op->GetSequenceLength();
}

float CXFormNode::EvaluateCurrentSequence(std::uint32_t eventId) const {
    const CKeySequenceXForm* op = FindTopKeySequence();
    return op ? op->IsEventActive(eventId) : 0.0f;
}
