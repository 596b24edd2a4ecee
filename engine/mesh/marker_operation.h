#pragma once
// CMarkerOperation: divides a node's stack into layers. It passes its single operand through.

#include "engine/mesh/xform_control_op.h"

class CMarkerOperation : public CXFormControlOp {
public:
    explicit CMarkerOperation(std::uint32_t id);

    const char* GetDescription() override;
    void Apply(COrientation* out, CXFormNode* node, std::uint32_t stackIndex) override;
    float GetWeight(CXFormNode* node, std::uint32_t stackIndex) override;

    std::uint32_t markerId = 0;
};
