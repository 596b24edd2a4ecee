// Convex hulls of occluder attachments and the occlusion volume an occluder casts from the
// camera: the faces turned towards the camera, extruded away from it along the silhouette.
#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/geometry.h"
#include "engine/core/level_services.h"
#include "engine/core/view_parameters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Two points closer than this share a hull vertex; a point this close to a plane lies on it.
float HullTolerance(const std::vector<TVector>& points) {
    // The longest side of the bounds sets the scale: sides of 9, 4 and 2 give 1e-4 * (9 + 1) =
    // 0.001. The added 1 keeps the tolerance above zero even when all points coincide. front()
    // needs at least one point, which BuildConvexHull ensures by its size check.
    TBox b(points.front(), points.front());
    for (const TVector& p : points)
        b.ExtendByPoint(p);
    TVector s = b.max - b.min;
    return 1e-4f * (std::max({s.x, s.y, s.z}) + 1.0f);
}

// The points of one plane as a loop around the normal (a 2D hull, monotone chain).
std::vector<std::uint16_t> PlanarLoop(const std::vector<TVector>& points, const std::vector<std::uint16_t>& on,
                                      const TVector& normal) {
    // Starts from a world axis that is not nearly parallel to the normal, so that a usable length
    // is left once the normal's share is removed. With v = normal x u, a loop that is
    // counter-clockwise in (u, v) is counter-clockwise around the normal, which fixes the winding
    // of the face.
    TVector u = std::fabs(normal.x) < 0.9f ? TVector(1, 0, 0) : TVector(0, 1, 0);
    u = u - normal * normal.Dot(u);
    u.Normalize();
    TVector v = Cross(normal, u);
    struct P {
        float x, y;
        std::uint16_t i;
    };
    std::vector<P> ps;
    for (std::uint16_t i : on)
        ps.push_back({points[i].Dot(u), points[i].Dot(v), i});
    std::sort(ps.begin(), ps.end(), [](const P& a, const P& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Twice the signed area of the triangle o, a, b: positive for a left turn, zero for three
    // points in a line.
    auto cross = [](const P& o, const P& a, const P& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<P> hull(2 * ps.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < ps.size(); ++i) {
        // Popping on zero too drops points in the middle of a straight side, so only corners stay.
        // The unit square sorts as (0,0), (0,1), (1,0), (1,1): (0,1) is pushed, popped again by
        // (1,0), and the pass ends with (0,0), (1,0), (1,1).
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], ps[i]) <= 0.0f)
            --k;
        hull[k++] = ps[i];
    }
    // Comes back from the last but one point for the other chain; t keeps the pops from eating
    // into the first chain. In the square k is 3 and t is 4, and the pass leaves (0,1) and a
    // second (0,0) behind.
    for (std::size_t i = ps.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], ps[i]) <= 0.0f)
            --k;
        hull[k++] = ps[i];
    }
    std::vector<std::uint16_t> loop;
    // The final entry repeats the starting point, so it is left out: k = 5 gives a loop of four.
    for (std::size_t i = 0; i + 1 < k; ++i)
        loop.push_back(hull[i].i);
    return loop;
}

} // namespace

// Tries each triple of points as a possible face plane. With n points that is n(n-1)(n-2)/6
// triples, each tested against all points, so the limit of 256 inputs also bounds the time. The
// output is cleared before the input is checked, so a rejected input does not leave the previous
// hull behind.
bool BuildConvexHull(const std::vector<TVector>& input, CPolyhedron* out) {
    if (!out)
        return false;
    out->Clear();
    if (input.size() < 4 || input.size() > 256)
        return false;
    const float eps = HullTolerance(input);
    std::vector<TVector> points;
    // The first of a group of close points stands for the group at its own position; nothing is
    // averaged. The count is tested again afterwards, since merging can leave fewer than four.
    for (const TVector& p : input)
        if (std::none_of(points.begin(), points.end(), [&](const TVector& q) { return (q - p).Length() <= eps; }))
            points.push_back(p);
    const std::size_t n = points.size();
    if (n < 4)
        return false;

    // Every plane through three points with all points on one side is a face plane; its face is
    // the loop of the points on it.
    struct Plane {
        TVector normal;
        float d;
    };
    std::vector<Plane> planes;
    std::vector<std::vector<std::uint16_t>> faces;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = j + 1; k < n; ++k) {
                TVector normal = Cross(points[j] - points[i], points[k] - points[i]);
                // Three points in a line span no plane and give no direction to normalize.
                if (!normal.Normalize())
                    continue;
                float d = -normal.Dot(points[i]);
                bool above = false, below = false;
                for (const TVector& p : points) {
                    float s = normal.Dot(p) + d;
                    above |= s > eps;
                    below |= s < -eps;
                }
                if (above && below)
                    continue;
                if (!above && !below)
                    return false; // all the points lie in one plane
                // Turns the plane so that the points lie on or below it, which makes the normal
                // point out of the hull. The normal and d must change sign together to describe
                // the same plane.
                if (above) {
                    normal = -normal;
                    d = -d;
                }
                // A face with more than three corners is met by several triples: the four corners
                // of a cube side give four. Only the first one adds a face; the others match it in
                // direction and offset.
                if (std::any_of(planes.begin(), planes.end(), [&](const Plane& q) {
                        return q.normal.Dot(normal) > 1.0f - 1e-4f && std::fabs(q.d - d) <= eps;
                    }))
                    continue;
                std::vector<std::uint16_t> on;
                for (std::size_t m = 0; m < n; ++m)
                    if (std::fabs(normal.Dot(points[m]) + d) <= eps)
                        on.push_back(static_cast<std::uint16_t>(m));
                std::vector<std::uint16_t> loop = PlanarLoop(points, on, normal);
                if (loop.size() < 3)
                    continue;
                planes.push_back({normal, d});
                faces.push_back(std::move(loop));
            }
    // Only the points that are corners of some face become vertices.
    std::vector<int> remap(n, -1);
    std::vector<TVector> vertices;
    for (auto& face : faces)
        for (std::uint16_t& i : face) {
            // Numbers are given out in order of first use: the loops {4, 7, 2} and {7, 4, 9}
            // become {0, 1, 2} and {1, 0, 3}. Shared corners must get the same index for the faces
            // to join along their edges.
            if (remap[i] < 0) {
                remap[i] = static_cast<int>(vertices.size());
                vertices.push_back(points[i]);
            }
            i = static_cast<std::uint16_t>(remap[i]);
        }
    return out->BuildFromFaces(vertices, faces);
}

// The attachment starts with a point count and a byte offset, and the points follow at that offset
// as three floats each. They are taken to world space before the hull is built, so moving the
// instance later does not move the hull.
bool BuildHullFromAttachment(CPolyhedron* out, CMeshInstance* instance, std::uint32_t attachment) {
    if (out)
        out->Clear();
    if (!out || !instance || !instance->mesh || attachment >= instance->mesh->attachments.size())
        return false;
    const MeshAttachment& a = instance->mesh->attachments[attachment];
    ByteReader r(a.Data(), a.data.size());
    const std::uint32_t count = r.U32();
    const std::uint32_t offset = r.U32();
    // The offset is checked first so that the subtraction cannot wrap, and dividing avoids a count
    // * 12 that could overflow. With 56 bytes and offset 8 there is room for (56 - 8) / 12 = 4
    // points.
    if (!r.Ok() || offset > a.data.size() || count > (a.data.size() - offset) / 12) {
        DebugPrintf("CPolyhedron: hull attachment %u holds %zu bytes, too few for %u points at %u.\n", attachment,
                    a.data.size(), count, offset);
        return false;
    }
    COrientation frame;
    instance->GetAttachmentWorldTransform(attachment, &frame);
    r.Seek(offset);
    std::vector<TVector> points;
    for (std::uint32_t i = 0; i < count; ++i) {
        TVector p;
        p.x = r.F32();
        p.y = r.F32();
        p.z = r.F32();
        TVector world;
        frame.TransformPoint(p, world);
        points.push_back(world);
    }
    return BuildConvexHull(points, out);
}

// Takes ownership of the hull. A null hull removes the old one but leaves the box and the flags as
// they were.
void COccluder::SetHull(std::unique_ptr<CPolyhedron> hull) {
    m_hull = std::move(hull);
    if (!m_hull)
        return;
    // The bounds grown a little, by the sorted extents e1 >= e2 >= e3.
    const TBox& b = m_hull->Bounds();
    float e[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
    std::sort(e, e + 3, [](float x, float y) { return x > y; });
    // Sides of 10, 4 and 2 give 0.01 + 0.00025 * 6 = 0.0115, added on all six sides of the box.
    const float m = 0.001f * e[0] + 0.00025f * (e[1] + e[2]);
    box = b;
    box.min -= TVector(m, m, m);
    box.max += TVector(m, m, m);
    categoryFlags |= CBoundedObject::kRenderPass | CBoundedObject::kOccluder;
}

// Must run again whenever the camera or the hull changes. The volume is cleared first, so a false
// return leaves no volume from an earlier camera position.
bool COccluder::UpdateOcclusionVolume(const CViewParameters& camera) {
    m_volume.Clear();
    if (!m_hull || m_hull->IsEmpty())
        return false;
    const auto& faces = m_hull->Faces();
    const auto& edges = m_hull->HalfEdges();
    const auto& verts = m_hull->Vertices();
    const TVector e = camera.orientation.position;
    std::vector<float> dist(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        dist[f] = faces[f].Distance(e);
    auto live = [&](std::uint16_t h) { return edges[h].face != PolyHalfEdge::kNone; };

    // The silhouette: edges between a face turned away and one turned towards the camera.
    std::vector<std::uint16_t> silhouette;
    for (std::uint16_t h = 0; h < edges.size(); ++h) {
        const PolyHalfEdge& he = edges[h];
        if (!live(h) || he.twin == PolyHalfEdge::kNone || !live(he.twin))
            continue;
        // Each border edge is taken from the side of the face turned away, so it is found once and
        // all edges of the loop run in the same direction.
        if (dist[he.face] < 0.0f && dist[edges[he.twin].face] >= 0.0f)
            silhouette.push_back(h);
    }
    // With the camera inside the hull all faces count as turned away, so there is no silhouette
    // and no volume.
    if (silhouette.empty())
        return false;
    // One loop: each edge starts where the one before it ends.
    std::vector<std::uint16_t> loop{silhouette.front()};
    while (loop.size() < silhouette.size()) {
        std::uint16_t end = edges[edges[loop.back()].next].origin;
        auto next =
            std::find_if(silhouette.begin(), silhouette.end(), [&](std::uint16_t h) { return edges[h].origin == end; });
        // Meeting an edge already in the loop means the chain closed before using up the
        // silhouette, so the edges form more than one ring.
        if (next == silhouette.end() || std::find(loop.begin(), loop.end(), *next) != loop.end()) {
            DebugOutputString("Occluder: Warning! Silhouette edges do not form loop!\n");
            return false;
        }
        loop.push_back(*next);
    }
    if (edges[edges[loop.back()].next].origin != edges[loop.front()].origin) {
        DebugOutputString("Occluder: Warning! Silhouette edges do not form loop!\n");
        return false;
    }

    // The nearest point of the hull to the camera gives the viewing direction.
    float best = 3.4028235e38f;
    TVector c;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const PolyFace& face = faces[f];
        if (face.firstHalfEdge == PolyHalfEdge::kNone || dist[f] < 0.0f)
            continue;
        // The camera dropped straight onto the plane of the face. If that point lies beyond an
        // edge, the nearest point of the face is looked for on the edge instead.
        const TVector q = e - face.normal * dist[f];
        bool candidate = false;
        std::uint16_t h = face.firstHalfEdge;
        for (std::size_t guard = 0; guard < edges.size(); ++guard) {
            const PolyHalfEdge& he = edges[h];
            if (he.twin != PolyHalfEdge::kNone && live(he.twin)) {
                const PolyFace& other = faces[edges[he.twin].face];
                // Neighbours within about 8 degrees of parallel are passed over. For a box from -1
                // to 1 and a camera at (3, 0, 2), the top face gives q = (3, 0, 1), which is
                // outside the x = 1 face; the nearest point on their shared edge is (1, 0, 1), at
                // squared distance 5.
                if (std::fabs(std::fabs(face.normal.Dot(other.normal)) - 1.0f) >= 0.01f && other.Distance(q) > 0.0f) {
                    TVector p;
                    ClosestPointOnSegment(p, verts[he.origin].position, verts[edges[he.next].origin].position, q);
                    float d2 = (p - e).LengthSquared();
                    if (d2 < best) {
                        best = d2;
                        c = p;
                    }
                    candidate = true;
                }
            }
            h = he.next;
            if (h == face.firstHalfEdge)
                break;
        }
        if (!candidate && (q - e).LengthSquared() < best) {
            best = (q - e).LengthSquared();
            c = q;
        }
    }
    const float L = (c - e).Length();
    // This also keeps the division by L below away from zero.
    if (L < 0.1f) {
        DebugOutputString("CPolyhyedron: Disabling Occluder - Camera is Too Close!\n");
        return false;
    }
    const TVector dir = (c - e) * (1.0f / L);
    const TVector extent = m_hull->Bounds().max - m_hull->Bounds().min;
    // Extents of 4, 2 and 2, a far distance of 1000 and L = 10 give 8 + 2000 + 10 = 2018; a far
    // distance of 3000 would hit the cap of 5000.
    const float reach = std::min(
        std::fabs(extent.x) + std::fabs(extent.y) + std::fabs(extent.z) + 2.0f * camera.farDistance + L, 5000.0f);

    // Vertices: the hull's, then the pushed silhouette points; faces: the near cap, the sides and
    // the far cap.
    std::vector<TVector> vertices;
    for (const PolyVertex& v : verts)
        vertices.push_back(v.position);
    std::vector<std::vector<std::uint16_t>> volumeFaces;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (faces[f].firstHalfEdge == PolyHalfEdge::kNone || dist[f] <= 0.0f)
            continue;
        std::vector<std::uint16_t> face;
        std::uint16_t h = faces[f].firstHalfEdge;
        for (std::size_t guard = 0; guard < edges.size(); ++guard) {
            face.push_back(edges[h].origin);
            h = edges[h].next;
            if (h == faces[f].firstHalfEdge)
                break;
        }
        volumeFaces.push_back(std::move(face));
    }
    std::vector<std::uint16_t> pushed;
    for (std::uint16_t h : loop) {
        const TVector& p = verts[edges[h].origin].position;
        const float k = dir.Dot(p - e);
        pushed.push_back(static_cast<std::uint16_t>(vertices.size()));
        // Scales the ray from the camera until its length along dir equals reach, so the pushed
        // points share one plane and the far cap is flat. With dir = (1, 0, 0), reach 2000 and p -
        // e = (10, 5, 0), the factor is 200 and the point lands at (2000, 1000, 0) from the
        // camera. A ray square to dir has no such point and keeps p.
        vertices.push_back(k == 0.0f ? p : e + (p - e) * (reach / k));
    }
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const std::uint16_t a = edges[loop[i]].origin, b = edges[edges[loop[i]].next].origin;
        // Runs a to b, against the direction of the near cap's edge, and returns along the far cap
        // against its order, so neighbouring faces cross each shared edge in opposite directions.
        // The modulo joins the last side to pushed[0]; it relies on the loop being in order.
        volumeFaces.push_back({a, b, pushed[(i + 1) % loop.size()], pushed[i]});
    }
    volumeFaces.push_back(pushed);
    // The volume keeps only the vertices its faces use.
    std::vector<int> remap(vertices.size(), -1);
    std::vector<TVector> used;
    for (auto& face : volumeFaces)
        for (std::uint16_t& i : face) {
            if (remap[i] < 0) {
                remap[i] = static_cast<int>(used.size());
                used.push_back(vertices[i]);
            }
            i = static_cast<std::uint16_t>(remap[i]);
        }
    if (!m_volume.BuildFromFaces(used, volumeFaces)) {
        m_volume.Clear();
        return false;
    }
    return true;
}

void COccluder::Render(CSceneRendererInterface* renderer) {
    if (!renderer || !EngineDiagnosticsFlag)
        return;
    const auto& edges = m_volume.HalfEdges();
    const auto& faces = m_volume.Faces();
    const auto& verts = m_volume.Vertices();
    for (const PolyHalfEdge& he : edges) {
        if (he.face == PolyHalfEdge::kNone || he.next >= edges.size())
            continue;
        // Each edge is drawn once per face that uses it, moved 0.2 along that face's normal, so
        // the outlines of neighbouring faces stay apart.
        const TVector push = faces[he.face].normal * 0.2f;
        renderer->DrawLine(verts[he.origin].position + push, verts[edges[he.next].origin].position + push,
                           TColor(0xFFFFFFFFu));
    }
}
