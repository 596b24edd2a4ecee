/*
 * Holds a convex solid as a half-edge mesh with outward face planes, and tells whether spheres,
 * points and boxes lie inside, outside or across it. A view's corners and face loops go through
 * BuildFromFaces, which turns the loops outward and links the half-edges, and then through
 * Finalize, which derives planes, centre and bounds and checks the links. A build that fails
 * leaves the solid empty. The queries read the planes and bounds, so they need a successful
 * Finalize after a change to the mesh. They pass over faces that have no first half-edge.
 */
#include "engine/core/polyhedron.h"

#include "engine/core/view_parameters.h"

#include <algorithm>

void CPolyhedron::Clear() {
    m_vertices.clear();
    m_halfEdges.clear();
    m_faces.clear();
    m_centre = TVector();
    BoxClear(m_bounds);
}

// With near corners the solid is a cut-off pyramid of 8 vertices and 6 faces; without them it runs
// to a point at the view's position, with 5 vertices and 5 faces.
bool CPolyhedron::BuildViewFrustum(const CViewParameters& view, bool withNearCorners) {
    Clear();
    const COrientation& o = view.orientation;
    std::vector<TVector> v;
    std::vector<std::vector<std::uint16_t>> faces;
    TVector local, world;
    // Corners: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; loops walk 0-1-3-2.
    if (withNearCorners) {
        for (std::uint32_t c = 0; c < 4; ++c)
            v.push_back(o.TransformPoint(*view.GetNearCorner(&local, c), world));
        for (std::uint32_t c = 0; c < 4; ++c)
            v.push_back(o.TransformPoint(*view.GetFarCorner(&local, c), world));
        // Far corners follow the near ones, so corner c is vertex c and c + 4. The loops are near,
        // far, top, right, bottom and left; their winding does not matter, as BuildFromFaces turns
        // them.
        faces = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
    } else {
        v.push_back(o.position);
        for (std::uint32_t c = 0; c < 4; ++c)
            v.push_back(o.TransformPoint(*view.GetFarCorner(&local, c), world));
        // The tip takes index 0, which shifts far corner c to vertex c + 1.
        faces = {{1, 2, 4, 3}, {0, 1, 2}, {0, 2, 4}, {0, 4, 3}, {0, 3, 1}};
    }
    return BuildFromFaces(v, faces);
}

// The faces must enclose a convex solid: the average of the vertices serves as an inner point to
// tell outside from inside. A surface with a gap is refused, because Finalize demands a matching
// twin for each edge of a face.
bool CPolyhedron::BuildFromFaces(const std::vector<TVector>& vertices,
                                 const std::vector<std::vector<std::uint16_t>>& faces) {
    Clear();
    // A tetrahedron, with 4 vertices and 4 faces, is the smallest solid. The upper limit keeps
    // 16-bit indices below the value that stands for none.
    if (vertices.size() < 4 || faces.size() < 4 || vertices.size() >= PolyHalfEdge::kNone) {
        return false;
    }
    TVector centre;
    for (const TVector& p : vertices)
        centre += p;
    centre *= 1.0f / float(vertices.size());

    // All bits set means no half-edge yet; the first loop that passes through the vertex fills it
    // in.
    for (const TVector& p : vertices)
        m_vertices.push_back({p, 0xFFFFFFFFu});
    for (const auto& loopIn : faces) {
        if (loopIn.size() < 3 || m_halfEdges.size() + loopIn.size() >= PolyHalfEdge::kNone) {
            Clear();
            return false;
        }
        std::vector<std::uint16_t> loop = loopIn;
        for (std::uint16_t i : loop)
            if (i >= vertices.size()) {
                Clear();
                return false;
            }
        // Newell's normal is robust for any planar loop.
        TVector n;
        // For the unit square (0,0), (1,0), (1,1), (0,1) at z = 0 the sum is (0, 0, 2): twice the
        // area, pointing to the side from which the loop runs counterclockwise.
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const TVector& a = vertices[loop[i]];
            const TVector& b = vertices[loop[(i + 1) % loop.size()]];
            n.x += (a.y - b.y) * (a.z + b.z);
            n.y += (a.z - b.z) * (a.x + b.x);
            n.z += (a.x - b.x) * (a.y + b.y);
        }
        // A loop whose points all lie on one line has no area and so no direction.
        if (!n.Normalize()) {
            Clear();
            return false;
        }
        // A normal that points towards the centre means the loop is wound the wrong way. Loop and
        // normal are turned together, so that neighbouring faces run along their common edge in
        // opposite directions, which the twin search relies on.
        if (n.Dot(vertices[loop[0]] - centre) < 0.0f) {
            std::reverse(loop.begin(), loop.end());
            n = -n;
        }
        PolyFace face;
        face.builtNormal = n;
        face.firstHalfEdge = std::uint16_t(m_halfEdges.size());
        std::uint16_t faceIndex = std::uint16_t(m_faces.size());
        std::uint16_t first = face.firstHalfEdge;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            PolyHalfEdge e;
            e.origin = loop[i];
            e.face = faceIndex;
            // The last half-edge leads back to the first: a loop of four starting at 8 goes 8, 9,
            // 10, 11, 8.
            e.next = std::uint16_t(i + 1 < loop.size() ? first + i + 1 : first);
            if (m_vertices[loop[i]].halfEdge == 0xFFFFFFFFu)
                m_vertices[loop[i]].halfEdge = std::uint32_t(m_halfEdges.size());
            m_halfEdges.push_back(e);
        }
        m_faces.push_back(face);
    }
    // Twins: the half-edge from a to b pairs with the one from b to a.
    for (std::size_t i = 0; i < m_halfEdges.size(); ++i) {
        // This waits until all loops are stored, since the twin may belong to a later face. The
        // first match is taken; if three faces meet at an edge, two half-edges claim the same twin
        // and Finalize refuses the mesh.
        PolyHalfEdge& e = m_halfEdges[i];
        std::uint16_t to = m_halfEdges[e.next].origin;
        for (std::size_t j = 0; j < m_halfEdges.size(); ++j) {
            const PolyHalfEdge& f = m_halfEdges[j];
            if (f.origin == to && m_halfEdges[f.next].origin == e.origin) {
                e.twin = std::uint16_t(j);
                break;
            }
        }
    }
    if (!Finalize()) {
        Clear();
        return false;
    }
    return true;
}

// Recomputes the derived values from the vertices and built normals, then checks the links. On
// false some of them have already been replaced, so the contents should not be used;
// BuildFromFaces clears them.
bool CPolyhedron::Finalize() {
    if (m_vertices.empty()) {
        m_centre = TVector();
        BoxClear(m_bounds);
    } else {
        m_bounds.min = m_bounds.max = m_vertices[0].position;
        TVector sum;
        for (const PolyVertex& v : m_vertices) {
            m_bounds.ExtendByPoint(v.position);
            sum += v.position;
        }
        m_centre = sum * (1.0f / float(m_vertices.size()));
    }
    const std::size_t edges = m_halfEdges.size();
    for (std::size_t fi = 0; fi < m_faces.size(); ++fi) {
        PolyFace& f = m_faces[fi];
        if (f.firstHalfEdge == PolyHalfEdge::kNone)
            continue;
        if (f.firstHalfEdge >= edges)
            return false;
        f.normal = f.builtNormal;
        // Points on the plane give normal * p + d = 0 and points outside give more. A normal of
        // (0, 0, 1) through z = 5 has d = -5, so z = 7 is at distance 2.
        f.d = -(f.normal.Dot(m_vertices[m_halfEdges[f.firstHalfEdge].origin].position));
        // Bits 1, 2 and 4 stand for x, y and z. A normal of (1, -2, 0) gives a far mask of 1 and a
        // near mask of 6.
        f.farCornerMask =
            std::uint16_t((f.normal.x > 0.0f ? 1 : 0) | (f.normal.y > 0.0f ? 2 : 0) | (f.normal.z > 0.0f ? 4 : 0));
        f.nearCornerMask = std::uint16_t(~f.farCornerMask & 7);
        // Walk the loop: bounded, every edge of this face, twins consistent, no vertex twice.
        std::vector<std::uint16_t> seen;
        std::uint16_t e = f.firstHalfEdge;
        std::size_t steps = 0;
        do {
            if (e >= edges || ++steps > edges)
                return false;
            const PolyHalfEdge& h = m_halfEdges[e];
            // The ranges of next and twin are checked before either is followed.
            if (h.face != fi || h.next >= edges || h.twin >= edges)
                return false;
            const PolyHalfEdge& twin = m_halfEdges[h.twin];
            if (twin.twin != e || twin.next >= edges)
                return false;
            if (twin.origin != m_halfEdges[h.next].origin || m_halfEdges[twin.next].origin != h.origin)
                return false;
            // A vertex met twice would mean a loop that touches or crosses itself.
            if (std::find(seen.begin(), seen.end(), h.origin) != seen.end())
                return false;
            seen.push_back(h.origin);
            e = h.next;
        } while (e != f.firstHalfEdge);
    }
    // A vertex used by no face is allowed, but it still counts in the bounds and the centre.
    for (std::size_t vi = 0; vi < m_vertices.size(); ++vi) {
        std::uint32_t h = m_vertices[vi].halfEdge;
        if (h != 0xFFFFFFFFu && (h >= edges || m_halfEdges[h].origin != vi))
            return false;
    }
    for (const PolyHalfEdge& h : m_halfEdges)
        if (h.face != PolyHalfEdge::kNone && h.face >= m_faces.size())
            return false;
    return true;
}

// Returns -1 outside, 0 across, 1 inside. Planes are tested one at a time, so a sphere near a
// corner may give 0 without touching the solid: for a cube from -1 to 1, centre (2, 2, 2) and
// radius 1.2 is within reach of each plane, yet the corner is 1.73 away.
int CPolyhedron::ClassifySphere(const TVector& centre, float radius) const {
    bool straddling = false;
    for (const PolyFace& f : m_faces) {
        if (f.firstHalfEdge == PolyHalfEdge::kNone)
            continue;
        float dist = f.Distance(centre);
        if (dist > radius)
            return -1;
        if (dist > -radius)
            straddling = true;
    }
    return straddling ? 0 : 1;
}

// Points on a face count as inside. Without faces nothing is contained, whereas the sphere and box
// tests then answer 1.
bool CPolyhedron::ContainsPoint(const TVector& p) const {
    for (const PolyFace& f : m_faces)
        if (f.firstHalfEdge != PolyHalfEdge::kNone && f.Distance(p) > 0.0f)
            return false;
    return !m_faces.empty();
}

int CPolyhedron::ClassifyBox(const TBox& box, bool insideOnly, std::uint8_t* cachedPlane) const {
    return ClassifyBox(box, insideOnly, cachedPlane, 0xFFFFFFFFu, nullptr);
}

// Returns -1 outside, 0 across, 1 inside. A clear bit in planes skips that face. With insideOnly,
// a box beyond or across a plane gives 0 at once. The straddled mask can serve as planes for boxes
// within this one, as a face the box lies wholly behind cannot cut them.
int CPolyhedron::ClassifyBox(const TBox& box, bool insideOnly, std::uint8_t* cachedPlane, std::uint32_t planes,
                             std::uint32_t* straddled) const {
    // Set first, so that an early return tells the caller to test all faces.
    if (straddled)
        *straddled = 0xFFFFFFFFu;
    if (m_faces.empty())
        return 1;
    if (box.max.x < m_bounds.min.x || box.min.x > m_bounds.max.x || box.max.y < m_bounds.min.y ||
        box.min.y > m_bounds.max.y || box.max.z < m_bounds.min.z || box.min.z > m_bounds.max.z)
        return -1;
    // A box around the whole solid must cross its surface, so no plane is needed.
    if (box.Contains(m_bounds))
        return 0;
    // One plane: 1 when the box lies wholly outside it, 2 when it straddles it, 0 inside, 3 when
    // the distance is not a number (inside for the answer, open for the straddled faces). The
    // corners nearest and farthest along the normal are picked axis by axis (this runs for every
    // object a cull tests).
    auto test = [&](const PolyFace& face) {
        // For normal (1, 0, 0) and d = -10, a box from x = 8 to 12 has corner distances -2 and 2
        // and straddles; from 11 to 12 it is outside, from 5 to 9 inside.
        const TVector& n = face.normal;
        const bool px = n.x >= 0.0f, py = n.y >= 0.0f, pz = n.z >= 0.0f;
        if (!insideOnly) {
            const TVector lo(px ? box.min.x : box.max.x, py ? box.min.y : box.max.y, pz ? box.min.z : box.max.z);
            if (face.Distance(lo) > 0.0f)
                return 1;
        }
        const TVector hi(px ? box.max.x : box.min.x, py ? box.max.y : box.min.y, pz ? box.max.z : box.min.z);
        const float h = face.Distance(hi);
        return h > 0.0f ? 2 : h <= 0.0f ? 0 : 3;
    };
    // Faces from index 32 on have no bit in the mask, so they are tested whatever planes says.
    auto bit = [](std::size_t f) { return f < 32 ? 1u << f : 0u; };
    auto tested = [&](std::size_t f) {
        return (f >= 32 || (planes & bit(f))) && m_faces[f].firstHalfEdge != PolyHalfEdge::kNone;
    };
    const std::size_t count = m_faces.size();
    bool inside = true;
    std::uint32_t straddling = 0;
    // Without a usable cached index, first equals count and the loop below skips nothing on its
    // account.
    std::size_t first = cachedPlane && *cachedPlane < count ? *cachedPlane : count;
    if (first < count && tested(first)) {
        const int r = test(m_faces[first]);
        if (r == 1 || (insideOnly && r == 2))
            return r == 1 ? -1 : 0;
        if (r == 2)
            inside = false;
        if (r >= 2)
            straddling |= bit(first);
    }
    for (std::size_t f = 0; f < count; ++f) {
        if (f == first || !tested(f))
            continue;
        const int r = test(m_faces[f]);
        // The deciding face is remembered, so that the next call with this cache tries it first
        // and may finish after one plane.
        if (r == 1 || (insideOnly && r == 2)) {
            if (cachedPlane)
                *cachedPlane = static_cast<std::uint8_t>(f < 255 ? f : 255);
            return r == 1 ? -1 : 0;
        }
        if (r == 2)
            inside = false;
        if (r >= 2)
            straddling |= bit(f);
    }
    // No face decided the answer, so the next call should not favour one.
    if (cachedPlane)
        *cachedPlane = 255;
    // After a test of only some planes the mask keeps all its bits set.
    if (straddled && planes == 0xFFFFFFFFu)
        *straddled = straddling;
    return inside ? 1 : 0;
}
