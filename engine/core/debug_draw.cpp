#include "engine/core/debug_draw.h"

#include "engine/core/engine_services.h"

#include <cmath>

void DebugDrawSphere(CSceneRendererInterface* renderer, const TVector& position, float radius, TColor colour) {
    if (!renderer)
        return;
    // The first and last points of a circle are the same value, so the circles close exactly.
    TVector ring[kDebugSphereSegments + 1][3];
    for (int i = 0; i <= kDebugSphereSegments; ++i) {
        int k = i % kDebugSphereSegments;
        float angle = 6.2831855f * static_cast<float>(k) / static_cast<float>(kDebugSphereSegments);
        float c = std::cos(angle) * radius, s = std::sin(angle) * radius;
        ring[i][0] = position + TVector(c, s, 0.0f);
        ring[i][1] = position + TVector(c, 0.0f, s);
        ring[i][2] = position + TVector(0.0f, c, s);
    }
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < kDebugSphereSegments; ++i)
            renderer->DrawLine(ring[i][plane], ring[i + 1][plane], colour);
}

void DebugDrawSphere(CSceneRendererInterface* renderer, const COrientation& frame, float radius, TColor colour) {
    DebugDrawSphere(renderer, frame.position, radius, colour);
}
