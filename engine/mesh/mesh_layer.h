#pragma once
// CMeshLayer: an extra textured pass laid over some faces of a mesh instance (a unit's ground
// marker, the receiver side of a dynamic shadow). The layer holds convex polygons cut out of the
// receiver's faces; each polygon vertex sits in its face by barycentric (u, v) and carries its
// projected texture position and a colour. The renderer draws layers with their receiver.

#include "engine/core/bounded_object.h"
#include "engine/core/vector.h"

#include <cstdint>
#include <vector>

class CSceneRendererInterface;
class CShadedMeshInstance;
class CTexture;

// A fan of layer vertices [first, end) lying in one receiver face.
struct LayerPolygon {
    std::uint32_t face = 0;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

struct LayerVertex {
    float u = 0.0f, v = 0.0f; // weights of the face's second and third corners
    TVector projected;        // x and y are the texture coordinates, z the projector depth
    std::uint32_t colour = 0; // 0xAARRGGBB
};

class CMeshLayer : public CBoundedObject {
public:
    // Marks the layer as seen in the renderer's current pass.
    void Render(CSceneRendererInterface* renderer) override;

    // The opacity byte: the receiver's opacity x 255, truncated; 0 without a receiver.
    std::uint8_t GetAlpha() const;
    // A layer outside the octree is drawn in every pass; one inside only in the passes whose
    // query found it.
    bool IsVisibleInFrame(const CSceneRendererInterface* renderer) const;

    CShadedMeshInstance* receiver = nullptr; // not owned
    std::uint32_t drawnPass = 0;
    CTexture* texture = nullptr; // not owned
    // The projector's width at its far distance (its size when orthographic): scales the texture
    // size the layer asks for.
    float projectorWidth = -1.0f;
    // 1.0 draws the vertex colours as they are; below it they tint the receiver's surface colour.
    float weight = 1.0f;
    std::vector<LayerPolygon> polygons;
    std::vector<LayerVertex> vertices;
};
