#pragma once
// CXFormNode: a scene-graph transform node. The owner sets the local frame; a stack of control
// operations produces the animated frame; the world frame is recomputed lazily from the
// parent's, only along invalidated paths.

#include "engine/core/orientation.h"

#include <cstdint>
#include <vector>

struct AnimSequence;
struct KeySequence;
class CXFormControlOp;
class CKeySequenceXForm;

// An entry of the operand stack (postfix order, bottom first). consumer is the operation of the
// entry above that takes this entry's result; null while the entry is free.
struct XFormStackEntry {
    CXFormControlOp* op = nullptr;
    CXFormControlOp* consumer = nullptr;
};

class CXFormNode {
public:
    enum : std::uint16_t {
        FlagValid = 0x1, // world: world frame valid; local: animated frame valid
        FlagNotIdentity = 0x2,
        FlagScales = 0x4,
        FlagNonUniform = 0x8,
        FlagMirrors = 0x10,
        FlagSkinningValid = 0x20, // world word only
    };
    static constexpr std::uint32_t NoMarker = 0xFFFFFFFFu;
    static constexpr int WarnStackSize = 30;

    CXFormNode() = default;
    CXFormNode(const CXFormNode&) = delete;
    CXFormNode& operator=(const CXFormNode&) = delete;

    virtual void ApplyTopOperation();
    virtual float GetTopOperationWeight();
    // Clears the stack and deletes the owned operations; leaves parent and children alone.
    virtual ~CXFormNode();
    virtual const char* GetName() { return nullptr; }

    // Frames and hierarchy.
    void AddChild(CXFormNode* child, const COrientation* local);
    void SetLocalTransform(const COrientation& m, bool classify);
    void SetAnimatedTransform(const COrientation& m, bool leaveStale);
    const COrientation& GetAnimatedTransform();
    void UpdateWorldTransform();
    const COrientation& GetWorldTransform() {
        UpdateWorldTransform();
        return world;
    }
    float GetWorldScale() {
        UpdateWorldTransform();
        return worldScale;
    }
    void InvalidateSubtree();
    void InvalidateAnimatedSubtree();
    CXFormNode* GetRoot();

    // Operand stack.
    void RegisterOperation(CXFormControlOp* op) { operations.push_back(op); }
    // The index the new entry ended up at, after any removals.
    std::uint32_t PushOperation(CXFormControlOp* op, std::uint32_t markerId, bool replace, bool recurse,
                                CXFormNode* exclude);
    // The number of entries removed (the entry and its operand subtree).
    std::uint32_t RemoveStackEntry(std::uint32_t index);
    void CollapseStackEntry(std::uint32_t index, std::uint32_t keepOccurrence, std::uint32_t nodeListIndex);
    void ClearStack();
    // Index of the occurrence-th operand (0 the nearest) of the entry at index, or -1.
    int FindStackEntry(std::uint32_t index, std::uint32_t occurrence) const;
    void ApplyOperationBelow(COrientation* out, std::uint32_t index, std::uint32_t occurrence);
    int GetTopStackIndex() const { return static_cast<int>(stack.size()) - 1; }
    static void RemoveOperation(CXFormControlOp* op);

    // Animation control.
    void PlaySequence(const AnimSequence* seq, float startTime, float blendTime, bool includeChildren,
                      CXFormNode* exclude, float rate);
    void PushMarker(std::uint32_t markerId, bool includeChildren, std::uint32_t aboveMarkerId);
    void AdvanceOperations(float dt);
    bool HasActiveAnimation() const;

    // Queries on the topmost key-sequence operation of the bottom layer.
    std::uint32_t FindMarkerIndex(std::uint32_t markerId) const;
    CKeySequenceXForm* FindTopKeySequence() const;
    const AnimSequence* GetCurrentSequence() const;
    float GetCurrentSequenceTime() const;
    void SetCurrentSequenceTime(float t);
    float GetCurrentSequenceLength() const;
    bool IsCurrentSequenceFinished() const;
    float EvaluateCurrentSequence(std::uint32_t eventId) const;

    std::uint16_t worldFlags = FlagValid;
    std::uint16_t localFlags = FlagValid;
    COrientation local;
    COrientation world;
    CXFormNode* parent = nullptr;
    std::vector<CXFormNode*> children;
    COrientation animated;
    float worldScale = 1.0f;
    COrientation previousWorld;
    std::vector<CXFormControlOp*> operations;
    std::vector<XFormStackEntry> stack;
    KeySequence* track = nullptr;
};
