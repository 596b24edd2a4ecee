#pragma once
// CPolyhedron: a convex polyhedron as vertices, half-edges and faces with outward planes
// (n . p + d = 0, points inside have n . p + d < 0). This is the part the engine core needs
// (view frustums); hull building and clipping grow on the same records with collision.

#include "engine/core/box.h"
#include "engine/core/vector.h"

#include <cstdint>
#include <vector>

class CViewParameters;

struct PolyVertex {
    TVector position;
    std::uint32_t halfEdge = 0xFFFFFFFFu; // one half-edge that starts here; -1 while unknown
};

struct PolyHalfEdge {
    static constexpr std::uint16_t kNone = 0xFFFF;
    std::uint16_t origin = 0;   // vertex
    std::uint16_t face = kNone; // kNone: deleted
    std::uint16_t twin = kNone; // the same edge walked the other way in the neighbouring face
    std::uint16_t next = kNone; // next half-edge of the same face
};

struct PolyFace {
    std::uint16_t farCornerMask = 0;  // box corner farthest along the normal (TBox::GetCorner numbering)
    std::uint16_t nearCornerMask = 0; // the opposite corner
    TVector normal;                   // unit, outward
    float d = 0.0f;                   // plane offset
    TVector builtNormal;              // normal as built
    std::uint16_t firstHalfEdge = PolyHalfEdge::kNone; // kNone: deleted face
    std::uint16_t mark = 0;

    float Distance(const TVector& p) const { return normal.Dot(p) + d; }
};

class CPolyhedron {
public:
    CPolyhedron() = default;

    // Empties vertices, half-edges and faces.
    void Clear();
    // Clears and builds the view's frustum in world space: without the flag the pyramid from the
    // eye to the four far corners, with it the solid between the near and the far corners.
    // False (and empty) when the view is degenerate.
    bool BuildViewFrustum(const CViewParameters& view, bool withNearCorners);
    // Builds a convex solid from its vertices and the vertex loops of its faces (any winding: each
    // face is turned to face away from the centre). False (and empty) when a face is degenerate
    // or the faces do not close up.
    bool BuildFromFaces(const std::vector<TVector>& vertices, const std::vector<std::vector<std::uint16_t>>& faces);
    // Recomputes bounds, centre, planes and corner masks and checks the half-edge structure.
    bool Finalize();

    // -1 outside, 0 straddling, 1 inside; 1 for an empty polyhedron.
    int ClassifySphere(const TVector& centre, float radius) const;
    // Inside or on every face plane.
    bool ContainsPoint(const TVector& p) const;
    // -1 outside, 0 intersecting, 1 inside. A box missing the bounds is -1, one holding them 0.
    // insideOnly answers only 1 or 0. cachedPlane (or null) names the plane that decided the last
    // test of the same box (255 none); it is tried first and updated. An empty polyhedron holds
    // everything.
    int ClassifyBox(const TBox& box, bool insideOnly, std::uint8_t* cachedPlane) const;
    // The same testing only the faces whose bit is set in planes (a face past bit 31 always is).
    // For a box inside one whose test found it inside every face left out, answer and cached
    // plane are those of the full test. straddled (or null) gets the faces the box straddles
    // when the answer is 0 and no face was left out or cut short (insideOnly), else every bit.
    int ClassifyBox(const TBox& box, bool insideOnly, std::uint8_t* cachedPlane, std::uint32_t planes,
                    std::uint32_t* straddled) const;

    const std::vector<PolyVertex>& Vertices() const { return m_vertices; }
    const std::vector<PolyHalfEdge>& HalfEdges() const { return m_halfEdges; }
    const std::vector<PolyFace>& Faces() const { return m_faces; }
    const TVector& Centre() const { return m_centre; }
    const TBox& Bounds() const { return m_bounds; }
    bool IsEmpty() const { return m_faces.empty(); }

private:
    std::vector<PolyVertex> m_vertices;
    std::vector<PolyHalfEdge> m_halfEdges;
    std::vector<PolyFace> m_faces;
    TVector m_centre;
    TBox m_bounds;
};
