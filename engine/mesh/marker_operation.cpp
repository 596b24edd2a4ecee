/*
 * Resolves a marker entry on a node's stack by handing each request to the entry its operand 0
 * leads to, so the marker itself alters neither the frame nor the weight.
 */
#include "engine/mesh/marker_operation.h"

#include "engine/mesh/xform_node.h"

#include <cstdio>

CMarkerOperation::CMarkerOperation(std::uint32_t id) : markerId(id) {
    kind = KindMarker;
    operandCount = 1;
}

const char* CMarkerOperation::GetDescription() {
    std::snprintf(s_description, sizeof s_description, "<<< MARKER >>> id = %d", static_cast<int>(markerId));
    return s_description;
}

void CMarkerOperation::Apply(COrientation* out, CXFormNode* node, std::uint32_t stackIndex) {
    node->ApplyOperationBelow(out, stackIndex, 0);
}

float CMarkerOperation::GetWeight(CXFormNode* node, std::uint32_t stackIndex) {
    const int below = node->FindStackEntry(stackIndex, 0);
    // No operand below means full weight.
    if (below < 0)
        return 1.0f;
    return node->stack[below].op->GetWeight(node, static_cast<std::uint32_t>(below));
}
