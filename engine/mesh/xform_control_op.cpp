/*
 * Default behaviour shared by transform operations: a placeholder description, a clock step that
 * does nothing, and marking the nodes that hold an operation as stale.
 */
#include "engine/mesh/xform_control_op.h"

#include "engine/mesh/xform_node.h"

#include <cstdio>

char CXFormControlOp::s_description[256];

CXFormControlOp::CXFormControlOp() = default;

CXFormControlOp::~CXFormControlOp() {
    // The derived part is already gone here, so the removal must not call Apply or GetWeight,
    // which are pure virtual in this class.
    CXFormNode::RemoveOperation(this);
}

const char* CXFormControlOp::GetDescription() {
    std::snprintf(s_description, sizeof s_description, "Unknown Op");
    return s_description;
}

void CXFormControlOp::Advance(float) {}

void CXFormControlOp::InvalidateNodes() {
    if (wholeTree && !nodes.empty()) {
        nodes.front()->InvalidateAnimatedSubtree();
        return;
    }
    for (CXFormNode* node : nodes) {
        node->localFlags &= static_cast<std::uint16_t>(~CXFormNode::FlagValid);
        // With both world bits already clear, the walk over the subtree is skipped.
        if (node->worldFlags & (CXFormNode::FlagValid | CXFormNode::FlagSkinningValid))
            node->InvalidateSubtree();
    }
}
