#pragma once
// CKeySequenceXForm: plays a sequence of the mesh's animation table. One operation drives a
// whole tree; each node evaluates its own track at the shared time.

#include "engine/mesh/xform_control_op.h"

struct AnimSequence;

class CKeySequenceXForm : public CXFormControlOp {
public:
    CKeySequenceXForm();

    const char* GetDescription() override;
    void Apply(COrientation* out, CXFormNode* node, std::uint32_t stackIndex) override;
    float GetWeight(CXFormNode* node, std::uint32_t stackIndex) override;
    void Advance(float dt) override;

    void Set(const AnimSequence* seq, float t, float r);
    // 1.0 while event window eventId of the sequence is active, else 0.0.
    float IsEventActive(std::uint32_t eventId) const;
    // The sequence's length in seconds; 0.0 without one.
    float GetSequenceLength() const;

    const AnimSequence* sequence = nullptr;
    float time = 0.0f;
    float rate = 1.0f;

private:
    // The track's key time for the operation's time; false when the sequence has no transform clip.
    bool GetKeyTime(const CXFormNode* node, float& keyTime) const;
};
