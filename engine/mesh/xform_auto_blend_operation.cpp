/*
 * Fades a node's transform between two operands of its stack. Advance moves one clock for all the
 * nodes and marks them stale, and Apply and GetWeight read the factor that clock gives. Once the
 * time is up and the factor is exactly 0 or 1, Advance collapses the entry on the nodes that hold
 * it.
 */
#include "engine/mesh/xform_auto_blend_operation.h"

#include "engine/mesh/xform_node.h"

#include <cmath>
#include <cstdio>

CXFormAutoBlendOperation::CXFormAutoBlendOperation(float time, const std::vector<float>& samples)
    : blendTime(time), inverseBlendTime(time != 0.0f ? 1.0f / time : 0.0f), curve(samples) {
    kind = KindAutoBlend;
    operandCount = 2;
}

const char* CXFormAutoBlendOperation::GetDescription() {
    std::snprintf(s_description, sizeof s_description, "Auto Blend XForm");
    return s_description;
}

float CXFormAutoBlendOperation::GetBlendFactor() const {
    if (curve.empty())
        return 1.0f;
    const float last = static_cast<float>(curve.size() - 1);
    // With 5 samples, a blend time of 2 and 0.75 elapsed, x is 4 * 0.75 * 0.5 = 1.5, halfway
    // between curve[1] and curve[2]. Returning early at last keeps curve[i + 1] in range.
    const float x = last * elapsed * inverseBlendTime;
    if (x >= last)
        return curve.back();
    if (!(x > 0.0f)) // also NaN: an infinite inverse at elapsed 0, or a NaN step
        return curve.front();
    const std::size_t i = static_cast<std::size_t>(std::floor(x));
    return curve[i] + (curve[i + 1] - curve[i]) * (x - static_cast<float>(i));
}

void CXFormAutoBlendOperation::Apply(COrientation* out, CXFormNode* node, std::uint32_t stackIndex) {
    const float w = GetBlendFactor();
    // At either end only one operand is evaluated, the same one Advance keeps when it collapses.
    if (w == 0.0f) {
        node->ApplyOperationBelow(out, stackIndex, 1);
    } else if (w == 1.0f) {
        node->ApplyOperationBelow(out, stackIndex, 0);
    } else {
        COrientation older, newer;
        node->ApplyOperationBelow(&older, stackIndex, 1);
        node->ApplyOperationBelow(&newer, stackIndex, 0);
        out->Interpolate(older, newer, w);
    }
}

float CXFormAutoBlendOperation::GetWeight(CXFormNode* node, std::uint32_t stackIndex) {
    auto weightOf = [&](std::uint32_t occurrence) {
        const int j = node->FindStackEntry(stackIndex, occurrence);
        return j < 0 ? 1.0f : node->stack[j].op->GetWeight(node, static_cast<std::uint32_t>(j));
    };
    const float wo = weightOf(1), wn = weightOf(0);
    return wo + (wn - wo) * GetBlendFactor();
}

void CXFormAutoBlendOperation::Advance(float dt) {
    elapsed += dt;
    InvalidateNodes();
    if (elapsed < blendTime)
        return;
    // A curve that ends strictly between 0 and 1 goes on blending both operands, so the entry has
    // to stay.
    const float w = GetBlendFactor();
    if (w != 0.0f && w != 1.0f)
        return;
    const std::uint32_t keep = w == 0.0f ? 1 : 0;
    // Relies on CollapseStackEntry to take the last element off nodes, since nothing here shrinks
    // the list.
    while (!nodes.empty()) {
        CXFormNode* node = nodes.back();
        std::uint32_t entry = 0;
        while (entry < node->stack.size() && node->stack[entry].op != this)
            ++entry;
        if (entry == node->stack.size())
            break;
        node->CollapseStackEntry(entry, keep, static_cast<std::uint32_t>(nodes.size() - 1));
    }
}
