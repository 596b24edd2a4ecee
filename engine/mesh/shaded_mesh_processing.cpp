// Normals, light normals, coverage, bounds, quantisation and baking a frame into a mesh.

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/geometry.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/face_groups.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_processing.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Angle-weighted normal of the face at corner k: the face normal times the angle between the
// corner's two edges.
void AddCornerNormal(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                     std::span<const TVector> faceNormals, std::uint32_t face, std::uint32_t corner, TVector& sum) {
    // cornerTable entries reach this function decoded but unchecked, so a corner of 3, a face past
    // the normals or an incomplete corner triple adds nothing to the sum.
    if (face >= faceNormals.size() || 3 * std::size_t{face} + 2 >= faces.size() || corner > 2)
        return;
    const std::uint16_t* f = faces.data() + 3 * std::size_t{face};
    // The other two corners follow in cyclic order: for corner 2 they are corners 0 and 1.
    const std::uint16_t p = f[corner], a = f[(corner + 1) % 3], b = f[(corner + 2) % 3];
    if (p >= positions.size() || a >= positions.size() || b >= positions.size())
        return;
    // Weighting by angle keeps the sum independent of how a flat area is cut up: a right angle
    // split by a diagonal adds 45 + 45 degrees along the same normal, as much as one undivided 90
    // degree corner.
    const float angle = AngleBetweenVectors(positions[a] - positions[p], positions[b] - positions[p]);
    const TVector& n = faceNormals[face];
    sum.Set(sum.x + n.x * angle, sum.y + n.y * angle, sum.z + n.z * angle);
}

// The vector comes in by value, so normalising it leaves the caller's running sum as it was.
std::uint16_t Pack(TVector v) {
    v.Normalize();
    return NearestUnitVectorIndex(&v);
}

bool CornerUV(std::span<const float> uvs, std::uint32_t index, const float*& out) {
    // Coordinates are stored as pairs, and the division drops an unpaired last float: five floats
    // hold two pairs, so index 2 is refused. On failure out is not written.
    if (index >= uvs.size() / 2)
        return false;
    out = uvs.data() + 2 * std::size_t{index};
    return true;
}

} // namespace

// Tells whether shading runs on across h into the neighbouring face. A negative creaseAngle
// selects the smoothing masks; otherwise the angle between the two face normals decides. A border
// edge has no twin and counts as sharp, and so does a face without the data that the chosen test
// needs.
bool IsSmoothEdge(const TriangleMeshBase& mesh, std::span<const TVector> faceNormals,
                  std::span<const std::uint32_t> smoothingMasks, const HalfEdge* h, float creaseAngle) {
    if (!h)
        return false;
    const HalfEdge* twin = mesh.GetHalfEdge(h->twin);
    if (!twin)
        return false;
    if (creaseAngle < 0.0f) {
        if (h->face >= smoothingMasks.size() || twin->face >= smoothingMasks.size())
            return false;
        // One common bit is enough: masks 6 and 4 share bit 4 and are smooth. A face with mask 0
        // is sharp against every neighbour.
        return (smoothingMasks[h->face] & smoothingMasks[twin->face]) != 0;
    }
    if (h->face >= faceNormals.size() || twin->face >= faceNormals.size())
        return false;
    // The comparison is strict, so a creaseAngle of 0 leaves even coplanar neighbours unsmoothed.
    return AngleBetweenVectors(faceNormals[h->face], faceNormals[twin->face]) < creaseAngle;
}

// Gives one packed normal for each entry of out by adding every face corner to the sum of its
// vertex and packing only at the end. Positions and face normals must belong to the same frame. A
// vertex that no face uses is still written, from a zero sum.
void ComputePackedVertexNormals(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                                std::span<const TVector> faceNormals, std::span<std::uint16_t> out) {
    std::vector<TVector> sums(out.size(), TVector(0, 0, 0));
    const std::uint32_t faceCount = static_cast<std::uint32_t>(faces.size() / 3);
    for (std::uint32_t f = 0; f < faceCount; ++f)
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint16_t p = faces[3 * std::size_t{f} + k];
            if (p < sums.size())
                AddCornerNormal(faces, positions, faceNormals, f, k, sums[p]);
        }
    for (std::size_t v = 0; v < out.size(); ++v)
        out[v] = Pack(sums[v]);
}

// Splits the corners around each vertex into smooth groups and makes one light normal for each
// group. A record names the vertex and a half-open range of cornerTable that lists the group's
// corners, while each corner in records gets the index of its group. Only the grouping is made
// here; ComputePackedLightNormals works out the directions from it.
void BuildLightNormals(const TriangleMeshBase& mesh, std::span<const std::uint16_t> faces,
                       std::span<const TVector> faceNormals, std::span<const std::uint32_t> smoothingMasks,
                       float creaseAngle, std::span<MeshFace> records, std::vector<LightNormalRecord>& lightNormals,
                       std::vector<std::uint32_t>& cornerTable) {
    const std::uint32_t faceCount =
        static_cast<std::uint32_t>(std::min<std::size_t>({mesh.faceCount, records.size(), faces.size() / 3}));
    lightNormals.clear();
    cornerTable.clear();
    cornerTable.reserve(3 * std::size_t{faceCount});
    // kNoLightNormal also serves as the "not visited yet" mark during the walks, so indices left
    // by an earlier run must go first. Records past faceCount are reset too.
    for (MeshFace& r : records)
        for (MeshFace::Corner& c : r.corner)
            c.normalIndex = kNoLightNormal;

    const auto smooth = [&](const HalfEdge* h) {
        return IsSmoothEdge(mesh, faceNormals, smoothingMasks, h, creaseAngle);
    };
    std::uint32_t n = 0;
    // Puts a corner into the group n, which is captured by reference and so follows the outer
    // loop. A corner that already has a group keeps it, so cornerTable holds no corner twice and
    // the reserve of three per face is enough.
    const auto visit = [&](const HalfEdge* h) {
        if (h->face >= faceCount)
            return;
        const std::uint32_t corner = mesh.GetHalfEdgeCorner(h);
        std::uint32_t& index = records[h->face].corner[corner].normalIndex;
        if (index != kNoLightNormal)
            return;
        index = n;
        // Face and corner share one number: face 5, corner 2 becomes 22, and 22 / 4 = 5 and 22 % 4
        // = 2 give them back.
        cornerTable.push_back(h->face * 4 + corner);
    };
    // A malformed fan may circle without meeting its start again: no walk takes more steps than
    // there are half-edges.
    const std::size_t budget = mesh.halfEdges.size();

    for (std::uint32_t f = 0; f < faceCount; ++f)
        for (std::uint32_t k = 0; k < 3; ++k) {
            const HalfEdge* start = mesh.GetCornerHalfEdge(f, k);
            // A corner already taken by an earlier group must not start another. A corner without
            // a half-edge gets no group and keeps kNoLightNormal.
            if (!start || records[f].corner[k].normalIndex != kNoLightNormal)
                continue;
            // The group's index is the place its record will take in lightNormals, so it has to be
            // set before the first visit.
            n = static_cast<std::uint32_t>(lightNormals.size());
            // The mesh's own vertex: the adjacency may have detached the corner onto a copy.
            LightNormalRecord normal{faces[3 * std::size_t{f} + k], static_cast<std::uint32_t>(cornerTable.size()), 0};
            visit(start);
            // Forward: across each half-edge's previous edge.
            bool closed = false;
            const HalfEdge* h = start;
            for (std::size_t steps = 0; steps < budget; ++steps) {
                // The edge about to be crossed is tested before the step, so a crease ends the
                // group ahead of the face behind it. A missing half-edge counts as sharp and ends
                // it as well.
                if (!smooth(mesh.GetHalfEdge(h->previous)))
                    break;
                const HalfEdge* next = mesh.NextAroundVertex(h);
                if (!next)
                    break;
                // Back at the start, the whole ring is smooth and fully visited, so the backward
                // walk is skipped.
                if (next == start) {
                    closed = true;
                    break;
                }
                visit(next);
                h = next;
            }
            // Backward from the start, across each half-edge's own edge.
            h = start;
            // The start may lie in the middle of a smooth run. In an open fan A, B, C started at
            // B, the forward walk may take C and this one then adds A; without it A would get a
            // light normal of its own and show a seam.
            for (std::size_t steps = 0; !closed && steps < budget; ++steps) {
                if (!smooth(h))
                    break;
                const HalfEdge* next = mesh.PrevAroundVertex(h);
                if (!next || next == start)
                    break;
                visit(next);
                h = next;
            }
            // Both walks append to the same stretch of cornerTable, so the end of the range is
            // known only now.
            normal.end = static_cast<std::uint32_t>(cornerTable.size());
            lightNormals.push_back(normal);
        }
}

// Works out the light normals of one frame from the groups made by BuildLightNormals. The groups
// do not depend on the frame, so the same records and table serve each frame with that frame's
// positions and face normals.
void ComputePackedLightNormals(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                               std::span<const TVector> faceNormals, std::span<const LightNormalRecord> lightNormals,
                               std::span<const std::uint32_t> cornerTable, std::span<std::uint16_t> out) {
    const std::size_t count = std::min(lightNormals.size(), out.size());
    for (std::size_t i = 0; i < count; ++i) {
        TVector sum(0, 0, 0);
        const LightNormalRecord& normal = lightNormals[i];
        // A range that runs past the table is cut to its end; an empty range packs a zero sum.
        const std::size_t end = std::min<std::size_t>(normal.end, cornerTable.size());
        for (std::size_t e = normal.first; e < end; ++e)
            AddCornerNormal(faces, positions, faceNormals, cornerTable[e] / 4, cornerTable[e] % 4, sum);
        out[i] = Pack(sum);
    }
}

// Raises coverage to the edge's scaled length per unit of texture coordinate, if that is larger.
// An edge of length 10 at scale 2 that spans 0.5 in texture space gives 10 * 2 / 0.5 = 40. Since
// the value only grows, the order of edges, frames and meshes makes no difference.
void AccumulateEdgeCoverage(const TVector& a, const TVector& b, const float uvA[2], const float uvB[2], float scale,
                            float& coverage) {
    const float du = uvB[0] - uvA[0], dv = uvB[1] - uvA[1];
    const float uvLength = std::sqrt(du * du + dv * dv);
    // Written as a negation so that NaN lengths are rejected along with zero ones, which would
    // otherwise divide by zero.
    if (!(uvLength > 0.0f))
        return;
    const float ratio = (b - a).Length() * scale / uvLength;
    if (ratio > coverage)
        coverage = ratio;
}

void AccumulateTextureCoverage(std::span<const std::uint16_t> faces, std::span<const TVector> positions,
                               std::span<const MeshFace> records, std::span<const float> uvs, float scale,
                               std::span<float> coverage) {
    const std::size_t faceCount = std::min(faces.size() / 3, records.size());
    for (std::size_t f = 0; f < faceCount; ++f) {
        const MeshFace& record = records[f];
        // A negative textureIndex names no slot, so the face adds nothing.
        if (record.textureIndex < 0 || static_cast<std::size_t>(record.textureIndex) >= coverage.size())
            continue;
        float& slot = coverage[static_cast<std::size_t>(record.textureIndex)];
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Edges run 0-1, 1-2 and 2-0. A bad position or coordinate index drops only the edges
            // that touch it, not the whole face.
            const std::uint32_t k1 = (k + 1) % 3;
            const std::uint16_t p0 = faces[3 * f + k], p1 = faces[3 * f + k1];
            const float* uv0 = nullptr;
            const float* uv1 = nullptr;
            if (p0 >= positions.size() || p1 >= positions.size() || !CornerUV(uvs, record.corner[k].uvIndex, uv0) ||
                !CornerUV(uvs, record.corner[k1].uvIndex, uv1))
                continue;
            AccumulateEdgeCoverage(positions[p0], positions[p1], uv0, uv1, scale, slot);
        }
    }
}

void WarnSuspiciousCoverage(std::span<const float> coverage) {
    // The negated test catches NaN as well as zero and negative values. A slot that no edge
    // reached still holds its initial 0 and is reported too; the values themselves are not
    // changed.
    for (std::size_t i = 0; i < coverage.size(); ++i)
        if (!(coverage[i] > 0.0f) || coverage[i] > 1000.0f)
            DebugPrintf("Warning: Texture Coverage Suspicious Value (#%d = %f)\n", static_cast<int>(i),
                        static_cast<double>(coverage[i]));
}

bool BoxOfPoints(std::span<const TVector> points, TBox& out) {
    if (points.empty())
        return false;
    // Starting from the first point instead of a zero box keeps the origin out of the result
    // unless the points enclose it.
    TBox box(points.front(), points.front());
    for (const TVector& p : points.subspan(1))
        box.ExtendByPoint(p);
    out = box;
    return true;
}

MeshQuantization ComputeQuantization(std::span<const float> uvs, float radius) {
    // 2 / 257, as the packed vertex format divides its ranges.
    constexpr float kStep = 0.0038910506f;
    MeshQuantization q;
    // The range is symmetric about zero: coordinates from -2 to 0.5 give a uvRange of 2 and an
    // inverse of 0.5.
    for (float c : uvs)
        q.uvRange = std::max(q.uvRange, std::fabs(c));
    // Coordinates that are all zero get an inverse of 0 instead of a division by zero.
    q.inverseUvRange = q.uvRange != 0.0f ? 1.0f / q.uvRange : 0.0f;
    // The step divides the full width from -radius to radius by 257, so a radius of 128.5 gives a
    // step of about 1.
    q.positionStep = 2.0f * radius * kStep;
    q.positionRange = radius;
    q.uvStep = 2.0f * q.uvRange * kStep;
    q.uvRangeAgain = q.uvRange;
    return q;
}

// Builds the matrices that carry points and normals into the space of m, which is why the frame's
// matrix is inverted. The result is false when the matrix could not be inverted; both outputs are
// filled in even then.
bool ComputeBakeMatrices(const COrientation& m, MeshBakeMatrices& out) {
    m.GetMatrix4(out.points);
    // Taken before the inversion, which overwrites the matrix, so that the warning shows the
    // frame's own determinant.
    const float determinant = out.points.Determinant();
    // The guarded inverse keeps a near-singular frame as it is: meshes already baked that way
    // must come out the same.
    const bool inverted = GuardedInvert(out.points);
    if (!inverted)
        DebugPrintf("Warning: mesh transform is near singular (determinant %g); applied without inverting\n",
                    static_cast<double>(determinant));
    out.normals = out.points;
    // Row 3 holds the translation. A normal is a direction and must not be shifted, so its matrix
    // drops that row.
    out.normals.m[3][0] = out.normals.m[3][1] = out.normals.m[3][2] = 0.0f;
    // Only the 3x3 part is compared with the identity, so a frame that merely moves the mesh
    // reports false and ApplyTransform leaves the stored normals alone.
    out.rotates = !(static_cast<const TMatrix&>(m) == TMatrix());
    return inverted;
}

TVector TransformByMatrix4(const TMatrix4& m, const TVector& p) {
    float r[4];
    TransformPoint4(r, m, p);
    return TVector(r[0], r[1], r[2]);
}

void TransformFrameByMatrix4(const TMatrix4& m, COrientation& frame) {
    TMatrix4 own;
    frame.GetMatrix4(own);
    // own is both an operand and the destination, so Multiply has to cope with the two being the
    // same object.
    own.Multiply(m, own);
    frame.SetFromMatrix4(own);
}

std::uint16_t TransformPackedNormal(const TMatrix4& m, std::uint16_t packed) {
    // The result is rounded to the nearest table entry again, so repeated transforms can add up
    // rounding errors.
    const TVector n = TransformByMatrix4(m, UnitVectorTable[ValidUnitVectorIndex(packed)]);
    return NearestUnitVectorIndex(&n);
}

// ---- the mesh's processing ----

namespace {

// The positions of one frame of the mesh's all-frame array.
std::span<const TVector> FramePositions(const ShadedMesh& m, std::uint32_t frame) {
    // Frames lie one after another: with 100 vertices, frame 2 covers entries 200 to 299.
    return m.allPositions.Range(std::size_t{frame} * m.vertexCount, m.vertexCount);
}

std::span<const TVector> FrameFaceNormals(const ShadedMesh& m, std::uint32_t frame) {
    const std::size_t F = m.FaceCount();
    return m.allFaceNormals.Range(frame * F, F);
}

// Every patch control point (with its stored texture coordinate), none without a patch set.
std::span<const PatchControlPoint> PatchPoints(const ShadedMesh& m) {
    if (!m.patchSet)
        return {};
    return m.patchSet->controlPoints;
}

// Calls visit on every position of every frame, then on every patch control point.
template <class Visit>
void ForEachPoint(const ShadedMesh& m, Visit&& visit) {
    // The smaller count keeps the loop inside the array when it is shorter than the frame and
    // vertex counts claim. The bounding box, sphere centre and radii all go through this walk and
    // so cover the same points.
    const std::size_t count = std::min<std::size_t>(m.allPositions.size(), std::size_t{m.frameCount} * m.vertexCount);
    for (std::size_t i = 0; i < count; ++i)
        visit(m.allPositions[i]);
    for (const PatchControlPoint& p : PatchPoints(m))
        visit(p.position);
}

} // namespace

namespace {

// Frames times faces beyond which derived per-frame arrays are not made: an animated mesh of a
// few thousand faces stays far below it, while a damaged file whose counts multiply past it
// would need gigabytes.
constexpr std::uint64_t kMaxFaceFrames = std::uint64_t{1} << 24;

bool FitsPerFrameArrays(const ShadedMesh& m, const char* what) {
    // The product is formed in 64 bits because two 32-bit counts could wrap and slip under the
    // limit. 1000 frames of 5000 faces make 5 million and pass; 10000 frames of 2000 make 20
    // million and are refused.
    if (std::uint64_t{m.frameCount} * m.FaceCount() <= kMaxFaceFrames)
        return true;
    DebugPrintf("%s: %u frames of %u faces are too many to compute %s\n", m.fileName.c_str(), m.frameCount,
                m.FaceCount(), what);
    return false;
}

std::span<const std::uint16_t> Corners(const ShadedMesh& m) {
    return {m.cornerPositions.data(), std::min(m.cornerPositions.size(), 3 * std::size_t{m.FaceCount()})};
}

bool HasAllFaceNormals(const ShadedMesh& m) {
    // Only an array of exactly the full size counts; a partly filled one is treated as absent and
    // the normals are worked out afresh.
    return m.FaceCount() && m.allFaceNormals.size() == std::size_t{m.frameCount} * m.FaceCount();
}

// The face normals of a frame: the mesh's own when it keeps them, else worked out into scratch.
std::span<const TVector> FaceNormalsOfFrame(const ShadedMesh& m, std::uint32_t frame, std::vector<TVector>& scratch) {
    // The returned span may point into scratch, so scratch must outlive it, and the next call with
    // the same scratch overwrites what it shows.
    if (HasAllFaceNormals(m))
        return FrameFaceNormals(m, frame);
    scratch.assign(m.FaceCount(), TVector(0, 0, 0));
    ::ComputeFaceNormals(Corners(m), FramePositions(m, frame), scratch);
    return scratch;
}

} // namespace

void ShadedMesh::ComputeAllFaceNormals() {
    // Freeing comes first, so a mesh refused by the size check is left with no face normals
    // instead of outdated ones.
    FreeFaceNormals();
    if (!FitsPerFrameArrays(*this, "face normals"))
        return;
    const std::size_t F = FaceCount();
    allFaceNormals.Assign(std::size_t{frameCount} * F, TVector(0, 0, 0));
    for (std::uint32_t frame = 0; frame < frameCount; ++frame)
        ::ComputeFaceNormals(Corners(*this), FramePositions(*this, frame), allFaceNormals.Span().subspan(frame * F, F));
    // Assign may have moved the storage, so the views of the current frame must be set again
    // before anyone reads them.
    PointCurrentFrame();
}

void ShadedMesh::FreeFaceNormals() {
    allFaceNormals.Clear();
    // The view must go together with the array it pointed into.
    faceNormals = {};
}

void ShadedMesh::ComputeVertexNormals() {
    if (FaceCount() == 0)
        return;
    flags |= kFlagVertexNormals;
    const std::size_t V = vertexCount;
    allVertexNormals.Assign(std::size_t{frameCount} * V, 0);
    // This leaves the face normals stored on the mesh as a side effect. If the size check refuses
    // them, the loop below still works, since FaceNormalsOfFrame then computes one frame at a time
    // into scratch.
    if (!HasAllFaceNormals(*this))
        ComputeAllFaceNormals();
    std::vector<TVector> scratch;
    for (std::uint32_t frame = 0; frame < frameCount; ++frame)
        ComputePackedVertexNormals(cornerPositions, FramePositions(*this, frame),
                                   FaceNormalsOfFrame(*this, frame, scratch),
                                   allVertexNormals.Span().subspan(frame * V, V));
    PointCurrentFrame();
}

// Groups the corners on frame 0 and uses that grouping for all frames, so a crease that appears
// only later in the animation does not split a normal. The adjacency must be built before the
// walk, and the walk also rewrites the normal indices in faces.
void ShadedMesh::ComputeLightNormals(float creaseAngle) {
    flags |= kFlagPackedLightNormals | kFlagCornerTableBy4;
    BuildAdjacency();
    SetFrame(0);
    // All three arrays describe one grouping. Clearing them together means that an early return
    // from ComputePackedLightNormals cannot leave old directions beside new records.
    lightNormals.Clear();
    allLightNormals.Clear();
    cornerTable.Clear();

    // The walk reads frame 0's face normals; a mesh without its own has them only meanwhile.
    std::vector<TVector> scratch;
    const std::span<const TVector> frameZero = FaceNormalsOfFrame(*this, 0, scratch);
    std::vector<LightNormalRecord> records;
    std::vector<std::uint32_t> table;
    BuildLightNormals(Adjacency(), cornerPositions, frameZero, smoothingMasks.Span(), creaseAngle, faces, records,
                      table);
    // The records and table must be in the members before the next step, which reads them from
    // there.
    lightNormals.Assign(std::move(records));
    cornerTable.Assign(std::move(table));
    ComputePackedLightNormals();
    PointCurrentFrame();
}

void ShadedMesh::ComputePackedLightNormals() {
    const std::size_t L = lightNormals.size();
    if (FaceCount() == 0 || L == 0 || !FitsPerFrameArrays(*this, "light normals"))
        return;
    // Each frame holds L entries in a row: with 50 light normals, frame 3 fills entries 150 to
    // 199.
    allLightNormals.Assign(std::size_t{frameCount} * L, 0);
    std::vector<TVector> scratch;
    for (std::uint32_t frame = 0; frame < frameCount; ++frame)
        ::ComputePackedLightNormals(cornerPositions, FramePositions(*this, frame),
                                    FaceNormalsOfFrame(*this, frame, scratch), lightNormals.Span(), cornerTable.Span(),
                                    allLightNormals.Span().subspan(frame * L, L));
    PointCurrentFrame();
}

void ShadedMesh::ComputeTextureCoverage() {
    // The slots belong to the texture owner and are reset below, so a call on any sub-mesh
    // measures the owner's whole tree again, not just that sub-mesh.
    ShadedMesh* owner = GetTextureOwner();
    // A sub-mesh asks while it is being read, before its parent's table holds it: it is walked
    // all the same, so that it gets its flag and adds its faces.
    std::vector<ShadedMesh*> work{owner};
    if (owner != this)
        work.push_back(this);
    const std::size_t M = owner->SlotCount();
    std::vector<float>& slots = owner->coverage;
    slots.assign(M, 0.0f);
    // The list grows while it is walked, hence the index: push_back may move the elements and
    // would invalidate an iterator.
    for (std::size_t w = 0; w < work.size(); ++w) {
        ShadedMesh* mesh = work[w];
        // This mesh is already on the list, either as the owner or by the explicit push above, so
        // it is skipped here to avoid walking it and its children twice.
        for (std::uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
            if (ShadedMesh* sub = mesh->GetSubMesh(i); sub && sub != this)
                work.push_back(sub);
        mesh->flags |= kFlagCoverage;
        float scale = 1.0f;
        // Scales multiply up the parents for as long as each has key sequences: largest entries of
        // 2 and 1.5 make a scale of 3.
        for (const ShadedMesh* up = mesh; up && up->keySequences; up = up->parent)
            scale *= up->keySequences->GetMaxMatrixKeyEntry();
        // Each frame can only raise a slot, so the slot ends with the most stretched pose of the
        // animation.
        for (std::uint32_t frame = 0; frame < mesh->frameCount; ++frame)
            AccumulateTextureCoverage(mesh->cornerPositions, FramePositions(*mesh, frame), mesh->faces, mesh->uvs,
                                      scale, slots);
        mesh->SetFrame(0);
        if (!mesh->patchSet)
            continue;
        const CPatchMesh& set = *mesh->patchSet;
        for (std::uint32_t p = 0; p < set.patches.size(); ++p) {
            if (p >= set.textures.size())
                break;
            // The boundary runs through the grid corners (0,0), (3,0), (3,3), (0,3) and back.
            static constexpr std::uint32_t kCorner[5][2] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}};
            // Five entries give four edges, the last one closing the loop. Each is measured as the
            // straight line between corner control points, not along the curve.
            for (std::uint32_t e = 0; e < 4; ++e) {
                const PatchControlPoint* a = set.GetControlPoint(p, kCorner[e][0], kCorner[e][1]);
                const PatchControlPoint* b = set.GetControlPoint(p, kCorner[e + 1][0], kCorner[e + 1][1]);
                if (!a || !b)
                    continue;
                // All texture slots of a patch share its coordinates and so receive the same
                // edges; slot numbers past the owner's table are ignored.
                for (std::uint16_t slot : set.textures[p].slot)
                    if (slot < M)
                        AccumulateEdgeCoverage(a->position, b->position, a->extra, b->extra, scale, slots[slot]);
            }
        }
    }
    WarnSuspiciousCoverage(slots);
}

void ShadedMesh::ComputeQuantizationScales() {
    // Depends on radius, so RecomputeBounds has to run first whenever the points have changed.
    const MeshQuantization q = ComputeQuantization(uvs, radius);
    uvExtent = q.uvRange;
    invUvExtent = q.inverseUvRange;
    decompressScale[0] = q.positionStep;
    decompressScale[1] = q.positionRange;
    decompressScale[2] = q.uvStep;
    decompressScale[3] = q.uvRangeAgain;
}

void ShadedMesh::ComputeBoundingBox(TBox* out) const {
    for (const MeshAttachment& a : attachments) {
        // The first override that holds a whole box; a short one counts as absent.
        TBox box;
        if (ReadBoundsOverride(a, box)) {
            if (out)
                *out = box;
            return;
        }
    }
    // The first point replaces the placeholder box, so the origin is not drawn in. A mesh without
    // any points reports the zero box.
    bool started = false;
    TBox box(TVector(0, 0, 0), TVector(0, 0, 0));
    ForEachPoint(*this, [&](const TVector& p) {
        if (!started)
            box = TBox(p, p);
        else
            box.ExtendByPoint(p);
        started = true;
    });
    if (out)
        *out = box;
}

void ShadedMesh::RecomputeBounds() {
    // The box may come from an attachment's override, while the centre and radii below are always
    // measured from the points.
    ComputeBoundingBox(&boundingBox);
    double sum[3] = {0, 0, 0};
    std::size_t count = 0;
    ForEachPoint(*this, [&](const TVector& p) {
        for (int i = 0; i < 3; ++i)
            sum[i] += p[i];
        ++count;
    });
    // The centre is the average of the points, not the middle of the box. It must be complete
    // before the second walk, which measures distances from it. For points at x = 0, 0, 0 and 4
    // the centre is 1, boundingRadius 3 and radius, taken from the origin, 4.
    sphereCentre = count ? TVector(static_cast<float>(sum[0] / static_cast<double>(count)),
                                   static_cast<float>(sum[1] / static_cast<double>(count)),
                                   static_cast<float>(sum[2] / static_cast<double>(count)))
                         : TVector(0, 0, 0);
    float originSquared = 0.0f, centreSquared = 0.0f;
    ForEachPoint(*this, [&](const TVector& p) {
        // Comparing squares leaves just one square root per radius, taken after the walk.
        originSquared = std::max(originSquared, p.LengthSquared());
        centreSquared = std::max(centreSquared, p.DistanceSquared(sphereCentre));
    });
    radius = std::sqrt(originSquared);
    boundingRadius = std::sqrt(centreSquared);
    // A single track may scale the mesh: its largest matrix entry bounds the growth.
    if (keySequences && keySequences->tracks.size() == 1) {
        float largest = 1.0f;
        bool any = false;
        for (const MatrixKey& key : keySequences->tracks.front().matrixKeys)
            for (const TVector& row : key.matrix.row)
                for (int i = 0; i < 3; ++i) {
                    const float v = std::fabs(row[i]);
                    // The first entry replaces the initial 1, so a track whose largest entry is
                    // 0.5 halves the sphere. Without keys the factor stays 1. Only boundingRadius
                    // is scaled, not radius.
                    largest = any ? std::max(largest, v) : v;
                    any = true;
                }
        boundingRadius *= largest;
    }
    invRadius = radius != 0.0f ? 1.0f / radius : 0.0f;
}

void ShadedMesh::GetTransformedBounds(const COrientation& frame, TBox* out, bool fromOrigin) const {
    if (!out)
        return;
    *out = TBox(TVector(0, 0, 0), TVector(0, 0, 0));
    if (vertexCount == 0)
        return;
    const std::size_t count = std::min<std::size_t>(allPositions.size(), std::size_t{frameCount} * vertexCount);
    // With fromOrigin the zero box counts as the first point, so the origin stays inside: points
    // from 5 to 8 on an axis give 0 to 8, and otherwise 5 to 8. Patch control points are not
    // included here.
    bool started = fromOrigin;
    for (std::size_t i = 0; i < count; ++i) {
        TVector local;
        frame.InverseTransformPoint(allPositions[i], local);
        if (!started)
            *out = TBox(local, local);
        else
            out->ExtendByPoint(local);
        started = true;
    }
}

// Bakes the frame into everything on the mesh that is stored in its space, then rebuilds what was
// derived from the positions. The same point matrix serves vertices, attachments, placements, skin
// offsets and patch points, which keeps them aligned with each other.
void ShadedMesh::ApplyTransform(const COrientation& transform) {
    MeshBakeMatrices bake;
    ComputeBakeMatrices(transform, bake);
    const TMatrix4& A = bake.points;
    const TMatrix4& Nm = bake.normals;

    for (TVector& p : allPositions.Span())
        p = TransformByMatrix4(A, p);
    // Under a pure move the normals stay the same, and skipping them spares the packed ones
    // another rounding.
    if (bake.rotates) {
        for (std::uint16_t& n : allLightNormals.Span())
            n = TransformPackedNormal(Nm, n);
        for (TVector& n : allFaceNormals.Span())
            n = TransformByMatrix4(Nm, n);
        for (std::uint16_t& n : allVertexNormals.Span())
            n = TransformPackedNormal(Nm, n);
    }
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        MeshAttachment& a = attachments[i];
        TransformFrameByMatrix4(A, a.frame);
        // animatedTransforms runs parallel to attachments by index but may be shorter; attachments
        // beyond it have only their one frame to move.
        if (i < animatedTransforms.size())
            for (COrientation& frame : animatedTransforms[i])
                TransformFrameByMatrix4(A, frame);
        // A box override moves with the mesh's origin but is not turned.
        TBox box;
        if (ReadBoundsOverride(a, box)) {
            // The shift is the opposite of the frame's position: a bound at 10 with the frame at 4
            // becomes 6.
            box.min -= transform.position;
            box.max -= transform.position;
            ByteWriter w;
            for (int k = 0; k < 3; ++k)
                w.F32(box.min[k]);
            for (int k = 0; k < 3; ++k)
                w.F32(box.max[k]);
            // Six floats, minimum then maximum, overwrite the start of the data in place. The copy
            // fits because the read above succeeds only on a whole box. It must happen before
            // RecomputeBounds, which reads the override again.
            std::memcpy(a.data.data(), w.Buffer().data(), w.Size());
        }
    }
    for (MeshSubObject& s : subObjects)
        TransformFrameByMatrix4(A, s.placement);
    // Offsets are points and take the translation; normals use the matrix without it. This runs
    // even when the frame does not rotate, as the normal matrix is then the identity.
    if (skin)
        for (SkinWeight& w : skin->weights) {
            w.offset = TransformByMatrix4(A, w.offset);
            w.normal = TransformByMatrix4(Nm, w.normal);
        }
    if (patchSet)
        for (PatchControlPoint& p : patchSet->controlPoints)
            p.position = TransformByMatrix4(A, p.position);
    PointCurrentFrame();
    // The adjacency copied the old positions.
    FreeAdjacency();
    // Has to come after all points and overrides have moved, since it reads both.
    RecomputeBounds();
    // The level builds its terrain polygons over the collision part; polygons built before keep
    // their faces and take the new boxes.
    if (!collision.positions.empty())
        FillCollision();
}

bool ShadedMesh::IsSmoothEdge(const HalfEdge* h, float creaseAngle) const {
    // The angle test uses the current frame's face normals, so its answer can change with the
    // frame, and it is false while the mesh keeps none. The mask test does not depend on the
    // frame.
    return ::IsSmoothEdge(Adjacency(), faceNormals, smoothingMasks.Span(), h, creaseAngle);
}

bool ShadedMesh::EdgeCornersMatch(const HalfEdge* h) const {
    return ::EdgeCornersMatch(Adjacency(), faces, h);
}
