// Building a path graph from the walkable terrain polygons of an octree: sample points where
// walkable triangles share an edge (and, on request, centroids and grid points), joined pairwise
// within each polygon when the straight line between them is clear at the body heights.

#include "engine/core/debug.h"
#include "engine/core/geometry.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/path_graph.h"
#include "engine/core/terrain_polygon.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The same mask goes to the collection of polygons, the box queries and the ray tests, so the
// surfaces that carry samples and those that block a segment are looked up alike.
constexpr std::uint32_t kCollisionFlags = 0x100004;
// Pair tests between two yields of the processor.
constexpr std::uint32_t kPairsPerYield = 1000;
// More edge samples than this are not told apart on any terrain edge.
constexpr int kMaxEdgeSamples = 4096;

// The walkable terrain polygons of a result list in face order (then by place), so that the
// graph does not depend on how the octree happens to hold them.
void CollectWalkable(const std::vector<CBoundedObject*>& objects, float minNormalZ,
                     std::vector<CTerrainPolygon*>& out) {
    // Build hands in the same vector for polygon after polygon, so old entries have to go first.
    out.clear();
    for (CBoundedObject* obj : objects)
        if (CTerrainPolygon* p = GetWalkablePolygon(obj, minNormalZ))
            out.push_back(p);
    // The face index decides and the box corners break ties. The order of the polygons fixes the
    // order in which nodes are inserted, and so their indices.
    std::sort(out.begin(), out.end(), [](const CTerrainPolygon* a, const CTerrainPolygon* b) {
        const TBox &x = a->box, &y = b->box;
        return std::make_tuple(a->GetFaceIndex(), x.min.x, x.min.y, x.min.z, x.max.x, x.max.y, x.max.z) <
               std::make_tuple(b->GetFaceIndex(), y.min.x, y.min.y, y.min.z, y.max.x, y.max.y, y.max.z);
    });
}

} // namespace

// Returns null for a null object, for one that is not a terrain polygon, for water and for ground
// that is too steep. A polygon without a texture is judged by slope alone. With a unit normal, a
// minNormalZ of 0.7 admits slopes up to about 45 degrees.
CTerrainPolygon* GetWalkablePolygon(CBoundedObject* obj, float minNormalZ) {
    auto* polygon = dynamic_cast<CTerrainPolygon*>(obj);
    if (!polygon)
        return nullptr;
    if (const TerrainMaterialTexture* texture = polygon->GetTexture())
        if (GetSurfaceMaterial(texture->Surface()).index == kSurfaceWater)
            return nullptr;
    // Written so that a normal that is not a number is not walkable either.
    if (!(polygon->GetNormal().z >= minNormalZ))
        return nullptr;
    return polygon;
}

// Tries the nine pairs of edges and stops at the first that runs along one line and overlaps by at
// least minOverlap. The point moves from the overlap's c2 end at t = 0 to its c1 end at t = 1. out
// is written only when the result is true.
bool FindSharedTriangleEdge(const TVector* triangleA, const TVector* triangleB, float minOverlap, float lineTolerance,
                            TVector* out, float t) {
    if (!triangleA || !triangleB || !out)
        return false;
    const float tol2 = lineTolerance * lineTolerance;
    const float overlap2 = minOverlap * minOverlap;
    for (int i = 0; i < 3; ++i) {
        const TVector& a0 = triangleA[i];
        const TVector& a1 = triangleA[(i + 1) % 3];
        for (int j = 0; j < 3; ++j) {
            const TVector& b0 = triangleB[j];
            const TVector& b1 = triangleB[(j + 1) % 3];
            TVector q1, q2;
            ClosestPointOnLine(q1, a0, a1, b0);
            ClosestPointOnLine(q2, a0, a1, b1);
            // Both ends of B's edge must lie near the line through A's edge, however far along it
            // they are. The negated form also turns away distances that are not a number.
            if (!((q1 - b0).LengthSquared() < tol2 && (q2 - b1).LengthSquared() < tol2))
                continue;
            TVector c1, c2;
            // Clamping to A's edge leaves just the common stretch. If A spans x = 0 to 4 and B
            // spans 3 to 9, c1 is 3 and c2 is 4, an overlap of 1; if B spans 5 to 9, both clamp to
            // 4 and the overlap is 0.
            ClosestPointOnSegment(c1, a0, a1, b0);
            ClosestPointOnSegment(c2, a0, a1, b1);
            if ((c1 - c2).LengthSquared() >= overlap2) {
                *out = c1 * t + c2 * (1.0f - t);
                return true;
            }
        }
    }
    return false;
}

// Dividing the clearance by normal.z turns a distance perpendicular to the slope into a vertical
// lift, and the steeper polygon wins. Clearance 1 with normal.z of 1 and 0.5 gives lifts of 1 and
// 2, so z rises by 2.1. A null polygon asks for no lift. p is passed by value, so out may point at
// the caller's own copy.
void GetRaisedSamplePoint(TVector* out, CTerrainPolygon* a, CTerrainPolygon* b, TVector p, float clearance) {
    if (!out)
        return;
    float ra = a ? clearance / a->GetNormal().z : 0.0f;
    float rb = b ? clearance / b->GetNormal().z : 0.0f;
    *out = p;
    out->z += 0.1f + (ra > rb ? ra : rb);
}

// The centroid stays on the surface, without the lift that shared edge points get. Points and
// sources grow together, so an index means the same sample in both.
void AddPolygonCentroid(CTerrainPolygon* p, std::vector<TVector>* points, std::vector<CTerrainPolygon*>* sources) {
    TVector v[3];
    if (!p || !points || !sources || !p->GetTriangle(v))
        return;
    points->push_back((v[0] + v[1] + v[2]) * 0.33333334f);
    sources->push_back(p);
}

// Drops a vertical ray at each lattice position over the triangle's box and keeps the hits, so the
// points lie on the surface and inside the triangle. The lattice consists of whole multiples of
// the spacing.
void AddPolygonGridPoints(CTerrainPolygon* p, std::vector<TVector>* points, std::vector<CTerrainPolygon*>* sources,
                          const float* /*origin*/, const float spacing[2]) {
    TVector v[3];
    if (!p || !points || !sources || !spacing || !p->GetTriangle(v))
        return;
    const float sx = spacing[0], sy = spacing[1];
    // The negated comparisons catch a spacing that is not a number as well as zero and negative
    // ones, before anything is divided by it.
    if (!(sx > 0.0f) || !(sy > 0.0f) || !std::isfinite(sx) || !std::isfinite(sy)) {
        DebugPrintf("C3DPath: grid spacing %g x %g places no points\n", sx, sy);
        return;
    }
    TBox box;
    box.SetFromTriangle(v[0], v[1], v[2]);
    if (!box.min.IsFinite() || !box.max.IsFinite())
        return;
    // Rounds towards zero to a multiple of step: with step 5, 7 becomes 5 and -7 becomes -5. No
    // multiple inside the box is lost, since none lies between -7 and -5, and a start below the
    // box merely costs rays that miss.
    auto snap = [](float value, float step) {
        float q = value / step;
        return value - (q - std::trunc(q)) * step;
    };
    // The extra step makes the end exclusive: with spacing 5 and a box from 7 to 12, start is 5
    // and end is 15, so 5 and 10 are tried.
    const float startX = snap(box.min.x, sx), endX = snap(box.max.x, sx) + sx;
    const float startY = snap(box.min.y, sy), endY = snap(box.max.y, sy) + sy;
    const TVector normal = p->GetNormal();
    // Counted steps, so a spacing too small to move the coordinate still ends.
    const float countX = std::ceil((endX - startX) / sx), countY = std::ceil((endY - startY) / sy);
    for (float ix = 0; ix < countX; ++ix) {
        const float x = startX + ix * sx;
        if (!(x < endX))
            break;
        for (float iy = 0; iy < countY; ++iy) {
            const float y = startY + iy * sy;
            if (!(y < endY))
                break;
            // The ray reaches one unit past the box at both ends, because the box of a level
            // triangle has no height and the ray would otherwise have no length.
            RayInfo ray(TVector(x, y, box.max.z + 1.0f), TVector(x, y, box.min.z - 1.0f));
            ray.result.Reset();
            if (ray.IntersectTriangle(v[0], v[1], v[2], normal, 0)) {
                points->push_back(ray.result.point);
                sources->push_back(p);
            }
        }
    }
}

// Casts rayCount rays parallel to the segment, one above the other, and fails at the first hit.
// With heightStep 0.5, rayCount 3 and heightOffset 0.2 they run at 0.2, 0.7 and 1.2 above the end
// points. A rayCount of 0 casts nothing and returns true. The octree's result list is overwritten,
// so callers must copy it beforehand.
bool IsSegmentWalkable(COctree* octree, const TVector& a, const TVector& b, float heightStep, std::uint32_t rayCount,
                       float heightOffset) {
    if (!octree) {
        DebugPrintf("C3DPath: no octree to test a segment against\n");
        return false;
    }
    const float top = (static_cast<float>(rayCount) - 1.0f) * heightStep + heightOffset;
    TBox box;
    box.SetFromPoints(a + TVector(0, 0, heightOffset), b + TVector(0, 0, heightOffset));
    box.ExtendByPoint(a + TVector(0, 0, top));
    box.ExtendByPoint(b + TVector(0, 0, top));
    box.Inflate(TVector(heightStep, heightStep, heightStep));
    octree->QueryBox(box, nullptr, kCollisionFlags, 0);
    for (std::uint32_t k = 0; k < rayCount; ++k) {
        const TVector lift(0, 0, static_cast<float>(k) * heightStep + heightOffset);
        RayInfo forward(a + lift, b + lift);
        forward.result.Reset();
        if (octree->IntersectNearest(forward, nullptr, kCollisionFlags, false))
            return false;
        // The same line is tested from the other end, so a surface that reports a hit from one
        // side only still blocks the segment.
        RayInfo back;
        CopyRayInfoQuery(&back, &forward);
        back.start = b + lift;
        back.end = a + lift;
        back.result.Reset();
        if (octree->IntersectNearest(back, nullptr, kCollisionFlags, false))
            return false;
    }
    return true;
}

// The result is copied too, so a caller that reuses the query must reset it, as IsSegmentWalkable
// does.
void CopyRayInfoQuery(RayInfo* to, const RayInfo* from) {
    if (!to || !from)
        return;
    to->kind = from->kind;
    to->flags = from->flags;
    to->start = from->start;
    to->end = from->end;
    to->result = from->result;
}

void C3DPath::Build(COctree* octree, float minNormalZ, float rayHeightStep, std::uint32_t rayCount,
                    float rayHeightOffset, float edgeSamples, bool addCentroids, bool addGridPoints, float gridOriginX,
                    float gridOriginY, float gridSpacingX, float gridSpacingY) {
    if (!octree) {
        DebugPrintf("C3DPath: no octree to build from\n");
        return;
    }
    octree->CollectAll(nullptr, kCollisionFlags);
    std::vector<CTerrainPolygon*> walkable;
    CollectWalkable(octree->ResultList(), minNormalZ, walkable);

    // With 1.0: one end of each shared edge (t = 0) and its middle (t = 0.5).
    if (!std::isfinite(edgeSamples))
        edgeSamples = 1.0f;
    // From 1.0 upwards the end of the edge is included: 3.0 gives t = 0, 0.25, 0.5 and 0.75. Zero
    // or a negative value skips the end and is then treated as 1.0, which leaves only the middle,
    // t = 0.5.
    const int first = edgeSamples >= 1.0f ? 0 : 1;
    if (edgeSamples <= 0.0f)
        edgeSamples = 1.0f;
    if (edgeSamples > static_cast<float>(kMaxEdgeSamples))
        edgeSamples = static_cast<float>(kMaxEdgeSamples);
    // The upper limit applied before this keeps the conversion within the range of an int.
    const int last = static_cast<int>(edgeSamples);
    std::vector<float> samples;
    for (int k = first; k <= last; ++k)
        samples.push_back(static_cast<float>(k) / (edgeSamples + 1.0f));

    const float origin[2] = {gridOriginX, gridOriginY};
    const float spacing[2] = {gridSpacingX, gridSpacingY};
    // A squared distance, a little longer than a grid cell's diagonal. Spacing 10 x 10 gives 260,
    // a reach of about 16.1: diagonal neighbours at 14.1 are tried, points two steps apart at 20
    // are not.
    const float gridReach2 = 1.3f * gridSpacingX * gridSpacingX + 1.3f * gridSpacingY * gridSpacingY;
    const std::uint32_t count = static_cast<std::uint32_t>(walkable.size());
    std::vector<TVector> points;
    std::vector<CTerrainPolygon*> sources;
    std::vector<CTerrainPolygon*> near;
    for (std::uint32_t index = 0; index < count; ++index) {
        CTerrainPolygon* p = walkable[index];
        DebugPrintf("Processing poly %d out of %d.\n", static_cast<int>(index), static_cast<int>(count));
        points.clear();
        sources.clear();
        TVector triP[3];
        if (!p->GetTriangle(triP))
            continue;

        // Grown by one unit so that polygons which merely touch this one are found.
        TBox around = p->box;
        around.Inflate(TVector(1, 1, 1));
        // The segment tests below replace the octree's result list.
        octree->QueryBox(around, nullptr, kCollisionFlags, 0);
        CollectWalkable(octree->ResultList(), minNormalZ, near);
        for (CTerrainPolygon* q : near) {
            TVector triQ[3];
            if (q == p || !q->GetTriangle(triQ))
                continue;
            for (float t : samples) {
                TVector shared, raised;
                if (!FindSharedTriangleEdge(triP, triQ, 0.1f, 0.01f, &shared, t))
                    continue;
                // The height step between rays serves as the clearance here.
                GetRaisedSamplePoint(&raised, p, q, shared, rayHeightStep);
                if (!raised.IsFinite())
                    continue;
                // Several neighbours can yield the same point, for instance at a common corner.
                // Points closer than 0.01 count as one, which saves segment tests; this looks only
                // at the current polygon's points.
                bool known = false;
                for (const TVector& other : points)
                    if ((other - raised).LengthSquared() < 0.0001f) {
                        known = true;
                        break;
                    }
                if (!known) {
                    points.push_back(raised);
                    sources.push_back(q);
                }
            }
        }
        if (addCentroids)
            AddPolygonCentroid(p, &points, &sources);
        // Samples below m are shared edge points and the centroid, which are paired at any
        // distance. Those from m on are grid points, and a pair with one of them must be within
        // gridReach2.
        const std::size_t m = points.size();
        if (addGridPoints)
            AddPolygonGridPoints(p, &points, &sources, origin, spacing);

        std::uint32_t pairs = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            for (std::size_t j = i + 1; j < points.size(); ++j) {
                bool test = true;
                if (i >= m || j >= m)
                    test = (points[i] - points[j]).LengthSquared() < gridReach2;
                // Nodes come into being only through a joined pair, so a sample without a clear
                // segment to another leaves nothing in the graph. The merge radius lets samples of
                // different polygons that fall on the same place share a node, which links the
                // polygons.
                if (test && IsSegmentWalkable(octree, points[i], points[j], rayHeightStep, rayCount, rayHeightOffset))
                    ConnectPoints(points[i], points[j], "", 0.01f);
                // Pairs skipped for their distance count as well.
                if (++pairs > kPairsPerYield) {
                    std::this_thread::yield();
                    pairs = 0;
                }
            }
        }
    }
    DebugPrintf("Graph Contains %d nodes and %d edges.\n", static_cast<int>(GetNodeCount()),
                static_cast<int>(GetEdgeCount()));
}
