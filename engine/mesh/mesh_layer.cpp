/*
 * Rendering stamps a layer with the renderer's pass counter, and the visibility test compares that
 * stamp with the current counter, so an octree layer must be rendered in a pass before it is
 * tested.
 */
#include "engine/mesh/mesh_layer.h"

#include "engine/core/engine_services.h"
#include "engine/mesh/mesh_instance.h"

#include <algorithm>

void CMeshLayer::Render(CSceneRendererInterface* renderer) {
    if (renderer)
        drawnPass = renderer->passCounter;
}

std::uint8_t CMeshLayer::GetAlpha() const {
    if (!receiver)
        return 0;
    // Opacity 0.5 gives 127.5, stored as 127.
    const float a = receiver->GetAlpha() * 255.0f;
    // NaN and out-of-range opacities land inside the byte.
    return static_cast<std::uint8_t>(std::clamp(a == a ? a : 0.0f, 0.0f, 255.0f));
}

bool CMeshLayer::IsVisibleInFrame(const CSceneRendererInterface* renderer) const {
    if (!(categoryFlags & kInOctree))
        return true;
    return renderer && drawnPass == renderer->passCounter;
}
