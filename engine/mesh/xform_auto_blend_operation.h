#pragma once
// CXFormAutoBlendOperation: cross-fades from its older operand (occurrence 1) to its newer one
// (occurrence 0) over the blend time, then collapses to whichever the curve ends on.

#include "engine/mesh/xform_control_op.h"

#include <vector>

class CXFormAutoBlendOperation : public CXFormControlOp {
public:
    // curve: weight samples spread evenly over the blend time.
    CXFormAutoBlendOperation(float blendTime, const std::vector<float>& curve);

    const char* GetDescription() override;
    void Apply(COrientation* out, CXFormNode* node, std::uint32_t stackIndex) override;
    float GetWeight(CXFormNode* node, std::uint32_t stackIndex) override;
    void Advance(float dt) override;

    float GetBlendFactor() const;

    float blendTime = 0.0f;
    float inverseBlendTime = 0.0f;
    float elapsed = 0.0f;
    std::vector<float> curve;
};
