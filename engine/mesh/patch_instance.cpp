/*
 * Chooses how finely each curved patch of an instance is cut and turns that choice into vertex
 * parameters and triangles. Init and UpdateLOD set a level per patch in lodStates, then
 * ComputeEdgeSegments derives four edge counts from the levels of the patch and its neighbours and
 * has TessellatePatch fill in the vertex and triangle counts. A caller sizes its arrays by those
 * counts and calls TessellatePatch again with outputs. EvaluatePoint maps a (u, v) pair to a point
 * of the patch in the mesh's own space, and the bounds methods place control points in the world.
 */
#include "engine/mesh/patch_instance.h"

#include "engine/core/debug.h"
#include "engine/core/matrix.h"
#include "engine/core/orientation.h"
#include "engine/core/view_parameters.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/xform_node.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr float kSizeUnit = 3.14159265f / 256.0f; // size bytes are in units of pi/256
constexpr float kLevelStop = 0.1f;
constexpr float kNearFloor = 32.0f;
constexpr std::uint16_t kStartLevel = 3;
// Keeps divisions finite for a camera at the object or a lens without width.
constexpr float kTinyDenominator = 1.0e-6f;

// Exponent 3 gives 8 segments and a negative one gives 1. The top exponent of 7 gives 128, which
// still fits the byte; 256 would wrap to 0.
std::uint8_t SegmentsOf(std::int32_t exponent) {
    const std::int32_t e = std::clamp<std::int32_t>(exponent, 0, kMaxPatchExponent);
    return static_cast<std::uint8_t>(1u << e);
}

// The camera in the owner's local space; a frame that cannot be inverted falls back to its
// transpose.
TVector ToLocal(const COrientation& frame, const TVector& world) {
    // The matrix copy carries no position, so the offset is subtracted before rotating. The
    // fallback receives the untouched world point instead, because it works with the whole frame.
    const TVector d = world - frame.position;
    TMatrix inverse = frame;
    TVector out;
    if (GuardedInvert(inverse))
        inverse.RotateVector(d, out);
    else
        frame.InverseTransformPoint(world, out);
    return out;
}

ShadedMesh* MeshOf(CXFormNode* owner) {
    auto* instance = dynamic_cast<CShadedMeshInstance*>(owner);
    return instance ? instance->shadedMesh : nullptr;
}

// Writes vertices and triangles into the caller's arrays, never past the counts it sized them by.
class TessellationWriter {
public:
    // The limits are copied from the state here, so its counts must be set before the writer is
    // made. A stride of 0 means tightly packed output.
    TessellationWriter(const PatchLodState& state, std::uint16_t* triangles, std::uint32_t triangleStride, float* uv,
                       std::uint32_t uvStride)
        : m_triangles(triangles), m_triangleStride(triangleStride ? triangleStride : 3), m_uv(uv),
          m_uvStride(uvStride ? uvStride : 2), m_vertexLimit(state.vertexCount), m_triangleLimit(state.triangleCount) {}

    std::uint16_t Vertex(float u, float v) {
        // The index advances even without a uv array or past the limit, so a call that asks for
        // triangles alone numbers its vertices exactly as a full one does.
        const std::uint32_t index = m_vertices++;
        if (m_uv && index < m_vertexLimit) {
            float* at = m_uv + static_cast<std::size_t>(index) * m_uvStride;
            at[0] = u;
            at[1] = v;
        }
        return static_cast<std::uint16_t>(index);
    }
    void Triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        const std::uint32_t index = m_triangleCount++;
        if (m_triangles && index < m_triangleLimit) {
            std::uint16_t* at = m_triangles + static_cast<std::size_t>(index) * m_triangleStride;
            at[0] = a;
            at[1] = b;
            at[2] = c;
        }
    }

private:
    std::uint16_t* m_triangles;
    std::uint32_t m_triangleStride;
    float* m_uv;
    std::uint32_t m_uvStride;
    std::uint32_t m_vertexLimit, m_triangleLimit;
    std::uint32_t m_vertices = 0, m_triangleCount = 0;
};

struct ChainPoint {
    std::uint16_t vertex;
    float parameter; // along the border the zipper follows
};
using Chain = std::array<ChainPoint, kMaxPatchSegments + 1>;

// Joins two chains of vertices by triangles (chain 1's current, chain 2's current, the new one),
// always advancing the chain whose next vertex lies nearer the other's current one.
void Zip(TessellationWriter& out, const Chain& first, std::uint32_t firstCount, const Chain& second,
         std::uint32_t secondCount, bool tieAdvancesFirst) {
    // A finished chain gets an infinite distance, so the other one advances until it ends too.
    // Each step writes one triangle: chains of 3 and 5 points give 2 + 4 = 6. The first chain must
    // lie to the left of the direction of travel, or the triangles turn clockwise.
    constexpr float kDone = std::numeric_limits<float>::infinity();
    std::uint32_t a = 0, b = 0;
    while (a + 1 < firstCount || b + 1 < secondCount) {
        const float da = a + 1 < firstCount ? std::fabs(first[a + 1].parameter - second[b].parameter) : kDone;
        const float db = b + 1 < secondCount ? std::fabs(second[b + 1].parameter - first[a].parameter) : kDone;
        const bool advanceFirst = da < db || (da == db && tieAdvancesFirst);
        const std::uint16_t n = advanceFirst ? first[a + 1].vertex : second[b + 1].vertex;
        out.Triangle(first[a].vertex, second[b].vertex, n);
        if (advanceFirst)
            ++a;
        else
            ++b;
    }
}

// Fills a patch that has at least one interior vertex: a regular inner grid, then four seams that
// join it to edges with counts of their own. Vertices are numbered edge 0, interior, edge 2, edge
// 3, edge 1. With four segments on each edge these start at 0, 5, 14, 19 and 22, for 25 vertices
// in all. The index formulas below depend on this order of writing.
void TessellateGrid(TessellationWriter& out, const std::uint32_t e[4], std::uint32_t nu, std::uint32_t nv) {
    const float fu = 1.0f / static_cast<float>(nu), fv = 1.0f / static_cast<float>(nv);
    auto along = [](std::uint32_t k, std::uint32_t n) { return static_cast<float>(k) / static_cast<float>(n); };

    const std::uint16_t edge0 = 0;
    for (std::uint32_t k = 0; k < e[0]; ++k)
        out.Vertex(along(k, e[0]), 0.0f);
    // Corners are written as exact 0 and 1, which EvaluatePoint tests for in order to return the
    // control point itself.
    out.Vertex(1.0f, 0.0f);
    const std::uint32_t interior = e[0] + 1;
    for (std::uint32_t j = 1; j < nv; ++j)
        for (std::uint32_t i = 1; i < nu; ++i)
            out.Vertex(static_cast<float>(i) * fu, static_cast<float>(j) * fv);
    const std::uint32_t edge2 = interior + (nu - 1) * (nv - 1);
    for (std::uint32_t k = 0; k < e[2]; ++k)
        out.Vertex(along(k, e[2]), 1.0f);
    out.Vertex(1.0f, 1.0f);
    // Edges 0 and 2 already hold all four corners, so edges 3 and 1 add only what lies between; a
    // side of one segment adds nothing.
    const std::uint32_t edge3 = edge2 + e[2] + 1; // inner vertices only
    for (std::uint32_t k = 1; k < e[3]; ++k)
        out.Vertex(0.0f, along(k, e[3]));
    const std::uint32_t edge1 = edge3 + e[3] - 1; // inner vertices only
    for (std::uint32_t k = 1; k < e[1]; ++k)
        out.Vertex(1.0f, along(k, e[1]));

    // Both arguments count from 1, as row and column 0 belong to the border; valid values are i in
    // 1..nu - 1 and j in 1..nv - 1.
    auto inner = [&](std::uint32_t i, std::uint32_t j) {
        return static_cast<std::uint16_t>(interior + (j - 1) * (nu - 1) + (i - 1));
    };
    // Each inner cell is split along the diagonal from lower to upperNext. With nu or nv at 2 the
    // interior is a single line of vertices, no cell exists, and the seams cover the whole patch.
    for (std::uint32_t r = 1; r + 1 < nv; ++r)
        for (std::uint32_t c = 1; c + 1 < nu; ++c) {
            const std::uint16_t lower = inner(c, r), lowerNext = inner(c + 1, r);
            const std::uint16_t upper = inner(c, r + 1), upperNext = inner(c + 1, r + 1);
            out.Triangle(lower, upperNext, upper);
            out.Triangle(upperNext, lower, lowerNext);
        }

    // Both buffers are refilled for each side. The border needs up to 129 points, the segments
    // plus one, which is what Chain holds.
    Chain border, row;
    auto fillRow = [&](std::uint32_t j) {
        for (std::uint32_t i = 1; i < nu; ++i)
            row[i - 1] = {inner(i, j), static_cast<float>(i) * fu};
        return nu - 1;
    };
    auto fillColumn = [&](std::uint32_t i) {
        for (std::uint32_t j = 1; j < nv; ++j)
            row[j - 1] = {inner(i, j), static_cast<float>(j) * fv};
        return nv - 1;
    };
    // Bottom: the first interior row over edge 0.
    for (std::uint32_t k = 0; k <= e[0]; ++k)
        border[k] = {static_cast<std::uint16_t>(edge0 + k), along(k, e[0])};
    std::uint32_t rowCount = fillRow(1);
    // The inner row goes first here because it lies to the left when moving along +u; at the top
    // the border takes that place. The same rule swaps the arguments between the left and right
    // sides.
    Zip(out, row, rowCount, border, e[0] + 1, true);

    // Top: edge 2 over the last interior row.
    for (std::uint32_t k = 0; k <= e[2]; ++k)
        border[k] = {static_cast<std::uint16_t>(edge2 + k), along(k, e[2])};
    rowCount = fillRow(nv - 1);
    Zip(out, border, e[2] + 1, row, rowCount, true);

    // Left: edge 3 from (0, 0) to (0, 1) beside the first interior column.
    border[0] = {edge0, 0.0f};
    for (std::uint32_t k = 1; k < e[3]; ++k)
        border[k] = {static_cast<std::uint16_t>(edge3 + k - 1), along(k, e[3])};
    // The end corners are borrowed from edges 0 and 2, so the side shares their vertices instead
    // of repeating them; edge2 is the vertex at (0, 1).
    border[e[3]] = {static_cast<std::uint16_t>(edge2), 1.0f};
    rowCount = fillColumn(1);
    Zip(out, border, e[3] + 1, row, rowCount, true);

    // Right: the last interior column beside edge 1 from (1, 0) to (1, 1).
    border[0] = {static_cast<std::uint16_t>(edge0 + e[0]), 0.0f};
    for (std::uint32_t k = 1; k < e[1]; ++k)
        border[k] = {static_cast<std::uint16_t>(edge1 + k - 1), along(k, e[1])};
    border[e[1]] = {static_cast<std::uint16_t>(edge2 + e[2]), 1.0f};
    rowCount = fillColumn(nu - 1);
    Zip(out, row, rowCount, border, e[1] + 1, true);
}

// Handles patches too narrow for interior vertices as one strip between two opposite sides. It
// starts at edge s, which has one or two segments, and closes on edge k, which has one.
void TessellateStrip(TessellationWriter& out, const std::uint32_t e[4]) {
    static constexpr float kCorner[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    // Some edge has at most one segment and its opposite at most two, as nu or nv is below 2.
    std::uint32_t k = 0;
    // For counts {1, 8, 2, 4}, k is 0 and s is 2, so side A is edge 3 with 4 segments and side B
    // is edge 1 with 8. The search stops at 3 without testing it, which relies on the caller
    // having ruled out a grid.
    while (k < 3 && !(e[k] <= 1 && e[(k + 2) & 3] <= 2))
        ++k;
    const std::uint32_t s = (k + 2) & 3;
    const std::uint32_t sa = (s + 1) & 3, sb = (s + 3) & 3;
    const std::uint32_t ea = e[sa], eb = e[sb];
    // Side A runs from corner s + 1 to corner s + 2, side B from corner s to corner s + 3.
    auto point = [](std::uint32_t from, std::uint32_t to, std::uint32_t step, std::uint32_t steps, float* uv) {
        // The last step returns the stored corner instead of an interpolated value, so it is
        // exact.
        if (step >= steps) {
            uv[0] = kCorner[to][0];
            uv[1] = kCorner[to][1];
            return;
        }
        const float t = static_cast<float>(step) / static_cast<float>(steps);
        uv[0] = kCorner[from][0] + (kCorner[to][0] - kCorner[from][0]) * t;
        uv[1] = kCorner[from][1] + (kCorner[to][1] - kCorner[from][1]) * t;
    };
    auto sideA = [&](std::uint32_t step) {
        float uv[2];
        point(sa, (s + 2) & 3, step, ea, uv);
        return out.Vertex(uv[0], uv[1]);
    };
    auto sideB = [&](std::uint32_t step) {
        float uv[2];
        point(s, sb, step, eb, uv);
        return out.Vertex(uv[0], uv[1]);
    };

    std::uint16_t lastA, lastB;
    std::uint32_t a = 0, b = 0;
    if (e[s] <= 1) {
        lastB = out.Vertex(kCorner[s][0], kCorner[s][1]);
        lastA = out.Vertex(kCorner[sa][0], kCorner[sa][1]);
    } else {
        // A starting edge of two segments has a midpoint that the plain strip could not reach.
        // Three triangles tie it to the first step on both sides, after which the strip goes on
        // from step 1. Counts {1, 8, 2, 4} give 5 + 3 + 7 = 15 vertices and 3 + 10 = 13 triangles,
        // matching sum and sum - 2.
        const std::uint16_t v0 = out.Vertex(kCorner[s][0], kCorner[s][1]);
        const std::uint16_t v1 =
            out.Vertex(0.5f * (kCorner[s][0] + kCorner[sa][0]), 0.5f * (kCorner[s][1] + kCorner[sa][1]));
        const std::uint16_t v2 = out.Vertex(kCorner[sa][0], kCorner[sa][1]);
        const std::uint16_t v3 = sideB(1);
        const std::uint16_t v4 = sideA(1);
        out.Triangle(v0, v1, v3);
        out.Triangle(v1, v2, v4);
        out.Triangle(v1, v4, v3);
        lastA = v4;
        lastB = v3;
        a = b = 1;
    }
    const float fa = static_cast<float>(ea), fb = static_cast<float>(eb);
    while (a < ea || b < eb) {
        // Advances the side whose next point lies nearer the other's current one, by fraction of
        // its length; B wins ties. A side at its end cannot advance, so the other finishes alone.
        const bool advanceB =
            b < eb && (a >= ea || std::fabs(static_cast<float>(b + 1) / fb - static_cast<float>(a) / fa) <=
                                      std::fabs(static_cast<float>(a + 1) / fa - static_cast<float>(b) / fb));
        if (advanceB) {
            const std::uint16_t n = sideB(++b);
            out.Triangle(lastB, lastA, n);
            lastB = n;
        } else {
            const std::uint16_t n = sideA(++a);
            out.Triangle(lastB, lastA, n);
            lastA = n;
        }
    }
}

// Grows `box` by a point placed by `frame`; the first point sets the box.
void ExtendByWorldPoint(const COrientation& frame, const TVector& local, TBox* box, bool& started) {
    // A cleared box is all zeros, so extending it straight away would pull the world origin into
    // the result.
    TVector p;
    frame.TransformPoint(local, p);
    if (started) {
        box->ExtendByPoint(p);
    } else {
        box->min = box->max = p;
        started = true;
    }
}

} // namespace

void CPatchMesh::EvaluatePoint(TVector* out, std::uint32_t patch, float u, float v) const {
    // The origin is also the answer for a bad patch number, a patch without a surface or missing
    // control points, so callers cannot tell these apart by the result.
    out->Set(0.0f, 0.0f, 0.0f);
    if (patch >= patches.size() || (patches[patch].flags & PatchRecord::kNoSurface))
        return;
    // At a corner the cubic equals its control point, so the point is returned unblended, free of
    // rounding. The comparison is exact, which is why the tessellator writes plain 0 and 1.
    const bool uCorner = u == 0.0f || u == 1.0f, vCorner = v == 0.0f || v == 1.0f;
    if (uCorner && vCorner) {
        if (const PatchControlPoint* p = GetControlPoint(patch, u == 1.0f ? 3 : 0, v == 1.0f ? 3 : 0))
            *out = p->position;
        return;
    }
    // Point (3, 3) has the grid's highest index: when it exists, all sixteen do.
    if (!GetControlPoint(patch, 3, 3))
        return;
    // Cubic Bernstein weights, which sum to 1: t = 0.5 gives 0.125, 0.375, 0.375 and 0.125, and t
    // = 0 gives the first point alone.
    auto weights = [](float t, float w[4]) {
        const float s = 1.0f - t;
        w[0] = s * s * s;
        w[1] = 3.0f * t * s * s;
        w[2] = 3.0f * t * t * s;
        w[3] = t * t * t;
    };
    float wu[4], wv[4];
    weights(u, wu);
    weights(v, wv);
    TVector sum(0.0f, 0.0f, 0.0f);
    for (std::uint32_t j = 0; j < 4; ++j) {
        // Row by row, so that an edge shared by two patches gives both the same points.
        TVector row(0.0f, 0.0f, 0.0f);
        for (std::uint32_t i = 0; i < 4; ++i)
            row += GetControlPoint(patch, i, j)->position * wu[i];
        sum += row * wv[j];
    }
    *out = sum;
}

void TessellatePatch(PatchLodState* state, std::uint16_t* triangles, std::uint32_t triangleStride, float* uv,
                     std::uint32_t uvStride) {
    if (!state)
        return;
    std::uint32_t e[4];
    // The clamped counts go back into the state, so the stored segments agree with the geometry
    // the totals below describe.
    for (int k = 0; k < 4; ++k) {
        e[k] = std::clamp<std::uint32_t>(state->segments[k], 1, kMaxPatchSegments);
        state->segments[k] = static_cast<std::uint8_t>(e[k]);
    }
    // The inner grid takes the mean of opposite edges, rounded down. Counts {8, 4, 2, 4} give nu 5
    // and nv 4, hence 4 * 3 + 18 = 30 vertices and 18 + 12 + 6 + 4 = 40 triangles. The largest
    // case, 128 on every edge, gives 16641 vertices and 32768 triangles, so both totals fit 16
    // bits.
    const std::uint32_t nu = (e[0] + e[2]) / 2, nv = (e[1] + e[3]) / 2;
    const std::uint32_t sum = e[0] + e[1] + e[2] + e[3];
    const bool grid = nu >= 2 && nv >= 2;
    if (grid) {
        state->vertexCount = static_cast<std::uint16_t>((nu - 1) * (nv - 1) + sum);
        state->triangleCount = static_cast<std::uint16_t>(sum + 2 * (nu - 2) * (nv - 2) + 2 * (nu - 2) + 2 * (nv - 2));
    } else {
        state->vertexCount = static_cast<std::uint16_t>(sum);
        state->triangleCount = static_cast<std::uint16_t>(sum - 2);
    }
    // Without outputs only the counts are set; this is how ComputeEdgeSegments calls it.
    if (!triangles && !uv)
        return;
    TessellationWriter out(*state, triangles, triangleStride, uv, uvStride);
    if (grid)
        TessellateGrid(out, e, nu, nv);
    else
        TessellateStrip(out, e);
}

CPatchInstance::CPatchInstance() = default;
CPatchInstance::~CPatchInstance() = default;

void CPatchInstance::Init(CPatchMesh* mesh, CXFormNode* node, float, bool keepInitial) {
    owner = node;
    patchMesh = mesh;
    PatchLodState start;
    start.level = kStartLevel;
    // A null mesh leaves no states, and the edge pass then returns at once.
    lodStates.assign(mesh ? mesh->patches.size() : 0, start);
    ComputeEdgeSegments();
    // Copied after the edge pass, so the kept states include segment, vertex and triangle counts
    // and not just the starting level.
    if (keepInitial) {
        initialStates = lodStates;
        initialMarks.assign(lodStates.size(), 0xFFFF);
    }
}

void CPatchInstance::ComputeEdgeSegments() {
    if (!patchMesh)
        return;
    // The loop reads levels and writes only segments and totals, so the order of the patches does
    // not affect the result. All levels must be set before it starts.
    const std::size_t count = std::min(lodStates.size(), patchMesh->patches.size());
    for (std::size_t p = 0; p < count; ++p) {
        const PatchRecord& record = patchMesh->patches[p];
        PatchLodState& state = lodStates[p];
        const std::int32_t own = state.level;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint16_t n = record.neighbour[k];
            const std::int32_t b = record.edgeLevel[k];
            std::int32_t exponent;
            if (n == PatchRecord::kFixedLevel) {
                // The stored level acts as a minimum: own level 2 with 4 on the edge gives 16
                // segments.
                exponent = std::max(own, b);
            } else if (n >= count) {
                exponent = own; // no neighbour (or one the set lacks)
            } else if (b != 0) {
                const std::uint32_t m = record.NeighbourEdge(k);
                // Takes the larger of the neighbour's level and the level stored on its matching
                // edge, as the fixed case does for its own side, then halves the count b times. A
                // neighbour at level 3 with 4 on its edge and b = 1 gives exponent 3, or 8
                // segments against 16.
                const std::int32_t theirs =
                    std::max<std::int32_t>(lodStates[n].level, patchMesh->patches[n].edgeLevel[m]);
                exponent = theirs - b;
            } else {
                // The mean is the same seen from either patch, so two plain neighbours cut their
                // shared edge alike: levels 4 and 1 both give exponent 2, or 4 segments.
                exponent = (lodStates[n].level + own) / 2;
            }
            state.segments[k] = SegmentsOf(exponent);
        }
        TessellatePatch(&state, nullptr, 0, nullptr, 0);
    }
}

void CPatchInstance::UpdateLOD(const CViewParameters& view) {
    if (!owner || !patchMesh)
        return;
    const COrientation& world = owner->GetWorldTransform();
    const float scale = owner->GetWorldScale();
    const TVector& eye = view.orientation.position;
    const float d = (world.position - eye).ApproxLength();
    const ShadedMesh* mesh = MeshOf(owner);
    // Without a mesh the radius is 0, so the far branch is taken and its value stays 0: the first
    // call updates and later ones return early.
    const float radius = mesh ? mesh->boundingRadius : 0.0f;
    const float tanHalf = std::max(view.tanHalfFov, kTinyDenominator);
    const std::size_t count = std::min(lodStates.size(), patchMesh->patches.size());

    // Estimates how far the patch bulges from its larger size byte and its corner-to-corner span.
    // A byte of 128 is pi/2, so a span of 64 at scale 1 gives about 100.5. Missing control points
    // give 0, which leaves the starting level.
    auto patchSize = [&](std::size_t p) {
        const PatchRecord& record = patchMesh->patches[p];
        const PatchControlPoint* first = patchMesh->GetControlPoint(static_cast<std::uint32_t>(p), 0, 0);
        const PatchControlPoint* last = patchMesh->GetControlPoint(static_cast<std::uint32_t>(p), 3, 3);
        const float span = first && last ? (first->position - last->position).ApproxLength() : 0.0f;
        return scale * static_cast<float>(std::max(record.size[0], record.size[1])) * kSizeUnit * span;
    };
    // Each level halves the remaining size until it is at most 0.1. From level 0, a size of 0.5
    // passes 0.25 and 0.125 and stops at 0.0625 with level 3; level 4 is the ceiling.
    auto levelFor = [](float x, std::uint16_t level) {
        while (x > kLevelStop && level < kMaxPatchLevel) {
            x *= 0.5f;
            ++level;
        }
        return level;
    };

    // From three radii away one distance serves the whole object, and levels start at 3, so they
    // end at 3 or 4. With radius 100, distance 500 and tanHalf 1, s is 1/400 and q is 0.25.
    if (d >= 3.0f * radius) {
        const float s = 1.0f / std::max((d - radius) * tanHalf, kTinyDenominator);
        const float q = s * radius;
        if (std::fabs(q - lastObjectLevel) <= kFarChange)
            return;
        DebugPrintf("Patch Updating Object-Level LOD: CamFOV = %f\n", static_cast<double>(view.fieldOfView));
        DebugPrintf("Patch Updating Mesh-Level LOD\n");
        lastObjectLevel = q;
        for (std::size_t p = 0; p < count; ++p)
            lodStates[p].level = levelFor(patchSize(p) * s, kStartLevel);
    } else {
        const TVector moved = eye - lastCameraPosition;
        // The starting camera position is so large that its squared distance overflows to
        // infinity, which fails this test and lets the first near update through.
        if (moved.LengthSquared() <= kNearMoveSquared)
            return;
        DebugPrintf("Patch Updating Face-Level LOD: CamFOV = %f\n", static_cast<double>(view.fieldOfView));
        lastCameraPosition = eye;
        // The eye is converted once, so each patch can be measured against its unmoved control
        // point. Near levels start at 0, which lets distant patches of a large object become
        // coarser than the far branch allows.
        const TVector local = ToLocal(world, eye);
        for (std::size_t p = 0; p < count; ++p) {
            const PatchControlPoint* first = patchMesh->GetControlPoint(static_cast<std::uint32_t>(p), 0, 0);
            // Distances below 32 count as 32, which bounds the factor when the camera touches the
            // patch; a missing control point also counts as 32.
            const float a = std::max(first ? (first->position - local).ApproxLength() : 0.0f, kNearFloor);
            const float f = 1.0f / (tanHalf * a);
            lodStates[p].level = levelFor(patchSize(p) * f, 0);
        }
    }
    // Reached only when the levels were reassigned, as both small-change tests return earlier.
    ComputeEdgeSegments();
}

// Loads textures as a side effect: the loop does not stop at the first one with alpha, so each
// present texture of the patch is asked to load if it lacks pixels. The flags are read only after
// that.
bool CPatchInstance::GetPatchTexture(std::uint32_t patch) {
    ShadedMesh* mesh = MeshOf(owner);
    if (!mesh || !patchMesh || patch >= patchMesh->textures.size())
        return false;
    const std::vector<CTexture*>& textures = mesh->TextureOwner()->textures;
    bool alpha = false;
    for (std::uint16_t slot : patchMesh->textures[patch].slot) {
        if (slot >= textures.size() || !textures[slot])
            continue;
        CTexture* texture = textures[slot];
        if (!texture->HasPixels())
            texture->Load(nullptr, true);
        alpha = alpha || (texture->flags & bmpflag::kAlpha) != 0;
    }
    return alpha;
}

TBox* CPatchInstance::GetWorldBounds(TBox* out) {
    BoxClear(*out);
    if (!patchMesh || patchMesh->controlPoints.empty())
        return out;
    const COrientation frame = owner ? owner->GetWorldTransform() : COrientation();
    bool started = false;
    for (const PatchControlPoint& point : patchMesh->controlPoints) {
        ExtendByWorldPoint(frame, point.position, out, started);
    }
    return out;
}

// The surface is a weighted mean of these points, so it stays inside their box, though it need not
// touch the sides. Missing points are skipped, and a patch marked as having no surface still gets
// a box.
TBox* CPatchInstance::GetPatchWorldBounds(TBox* out, std::uint32_t patch) {
    BoxClear(*out);
    if (!patchMesh || patch >= patchMesh->patches.size())
        return out;
    const COrientation frame = owner ? owner->GetWorldTransform() : COrientation();
    bool started = false;
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t i = 0; i < 4; ++i) {
            const PatchControlPoint* point = patchMesh->GetControlPoint(patch, i, j);
            if (!point)
                continue;
            ExtendByWorldPoint(frame, point->position, out, started);
        }
    return out;
}

// An empty set has to return before its bounds are asked for: they would be a box of zeros, which
// would stretch the caller's box to the origin. Both box and started must be valid pointers.
void ExtendByPatchWorldBounds(CPatchInstance* patches, TBox* box, bool* started) {
    if (!patches || !patches->patchMesh || patches->patchMesh->controlPoints.empty())
        return;
    TBox own;
    patches->GetWorldBounds(&own);
    if (*started) {
        box->ExtendByBox(own);
    } else {
        *box = own;
        *started = true;
    }
}
