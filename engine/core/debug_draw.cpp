/*
 * Turns boxes, spheres, arcs, arrows and view volumes into world-space end points and joins them
 * with DrawLine calls. The octree view reuses the box routine, and the sphere tree goes through
 * the sphere routine that takes a frame. That routine scales and places a table of unit circles,
 * which is built on first use and is the only state kept between calls.
 */
#include "engine/core/debug_draw.h"

#include "engine/core/engine_services.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/view_parameters.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

constexpr int kSpherePoints = 3 * kDebugSphereSegments;
// The most segments an arc is cut into; a span of thousands of radians would otherwise loop
// for a long time (and a non-finite one would not convert to a count at all).
constexpr int kMaxArcSegments = 4096;

// Circle 0 in the XY plane, circle 1 in YZ, circle 2 in ZX, stored circle after circle. Built
// once.
const std::array<TVector, kSpherePoints>& UnitCircles() {
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together.
    static const std::array<TVector, kSpherePoints> circles = [] {
        std::array<TVector, kSpherePoints> c;
        for (int k = 0; k < kDebugSphereSegments; ++k) {
            // The step is a sixteenth of a full turn, so it must change together with
            // kDebugSphereSegments or the circles no longer close evenly. With k = 4 the angle is
            // about 1.5708, a quarter turn, and the XY point is about (0, 1, 0).
            float a = static_cast<float>(k) * 0.3926991f;
            float cs = std::cos(a), sn = std::sin(a);
            c[k].Set(cs, sn, 0.0f);
            c[kDebugSphereSegments + k].Set(0.0f, cs, sn);
            c[2 * kDebugSphereSegments + k].Set(sn, 0.0f, cs);
        }
        return c;
    }();
    return circles;
}

} // namespace

void DebugDrawBox(CSceneRendererInterface* renderer, const TBox& box, TColor colour) {
    if (!renderer)
        return;
    TVector c[8];
    for (std::uint8_t i = 0; i < 8; ++i)
        box.GetCorner(c[i], i);
    // Relies on each bit of a corner's index choosing the side on one axis, so two corners joined
    // by an edge differ in a single bit. Drawing only from the corner with the bit clear gives
    // each edge once: corner 0 goes to 1, 2 and 4, corner 7 starts none.
    for (std::uint8_t i = 0; i < 8; ++i)
        for (std::uint8_t bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                renderer->DrawLine(c[i], c[i | bit], colour);
}

void DebugDrawOctree(CSceneRendererInterface* renderer, const COctree& octree, std::uint32_t mask, TColor colour) {
    if (!renderer || !octree.Root())
        return;
    std::vector<const COctreeNode*> queue;
    queue.push_back(octree.Root());
    // Indexed by position because push_back may reallocate the vector during the walk, which would
    // invalidate iterators.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const COctreeNode* node = queue[head];
        // All bits of the mask are required: mask 6 against flags 2 gives 2, not 6, and the node
        // is passed over before its children are queued.
        if ((node->flags & mask) != mask)
            continue;
        DebugDrawBox(renderer, node->box, colour);
        for (const COctreeNode* child : node->children)
            if (child)
                queue.push_back(child);
    }
}

void DebugDrawSphere(CSceneRendererInterface* renderer, const COrientation& frame, float radius, TColor colour) {
    if (!renderer)
        return;
    const auto& unit = UnitCircles();
    std::array<TVector, kSpherePoints> points;
    // Each point is transformed once and then shared by the two segments that meet there.
    for (std::size_t i = 0; i < points.size(); ++i)
        frame.TransformPoint(unit[i] * radius, points[i]);
    // The modulo closes each circle by joining point 15 to point 0.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < kDebugSphereSegments; ++k)
            renderer->DrawLine(points[c * kDebugSphereSegments + k],
                               points[c * kDebugSphereSegments + (k + 1) % kDebugSphereSegments], colour);
}

void DebugDrawSphere(CSceneRendererInterface* renderer, const TVector& position, float radius, TColor colour) {
    DebugDrawSphere(renderer, COrientation(position), radius, colour);
}

void DebugDrawSphereTree(CSceneRendererInterface* renderer, const SphereTreeNode* node, const COrientation& frame,
                         TColor innerColour, TColor leafColour, bool drawThisNode) {
    if (!renderer || !node)
        return;
    // Keeps the rotation of the frame and moves only the position to the node's centre. The
    // recursion passes on frame, not this copy, because the centres at every depth are given in
    // the same tree space rather than relative to the parent.
    COrientation at = frame;
    frame.TransformPoint(node->centre, at.position);
    if (node->childCount == 0 || !node->children) {
        DebugDrawSphere(renderer, at, node->radius, leafColour);
        return;
    }
    if (drawThisNode)
        DebugDrawSphere(renderer, at, node->radius, innerColour);
    for (std::uint32_t i = 0; i < node->childCount; ++i)
        DebugDrawSphereTree(renderer, &node->children[i], frame, innerColour, leafColour, false);
}

void DebugDrawPointCross(CSceneRendererInterface* renderer, const TVector& point, float halfSize, TColor colour) {
    if (!renderer)
        return;
    const TVector offsets[3] = {TVector(halfSize, 0.0f, 0.0f), TVector(0.0f, halfSize, 0.0f),
                                TVector(0.0f, 0.0f, halfSize)};
    for (const TVector& o : offsets)
        renderer->DrawLine(point - o, point + o, colour);
}

void DebugDrawArrow(CSceneRendererInterface* renderer, const TVector& start, const TVector& direction, float length,
                    TColor colour) {
    if (!renderer)
        return;
    TVector tip = start + direction * length;
    renderer->DrawLine(start, tip, colour);
    // The barbs lie in the plane of the smallest turn that points the first axis back along
    // the shaft, so they do not depend on any up direction.
    COrientation frame(tip);
    frame.LookAt(start, false);
    // The barbs reach back a sixth of length and out a twelfth to either side: for length 12, 2
    // back and 1 sideways.
    TVector back = frame.row[0] * (length * 0.16666667f);
    TVector side = frame.row[1] * (length * 0.083333336f);
    renderer->DrawLine(tip, tip + back + side, colour);
    renderer->DrawLine(tip, tip + back - side, colour);
}

void DebugDrawArc(CSceneRendererInterface* renderer, const TVector& centre, const TVector& axisA, TVector axisB,
                  float radius, float startAngle, float endAngle, TColor colour) {
    // Written as a negated comparison so that a NaN angle is turned away too.
    if (!renderer || !(startAngle < endAngle))
        return;
    float span = endAngle - startAngle;
    float scaled = span * 5.0f;
    // The limit is tested before the conversion, since casting a float too large for int is
    // undefined. A span of 3.14 scales to 15.7 and gives 15 segments; a span of 0.3 gives 1, which
    // is raised to 2 below.
    int count = scaled < static_cast<float>(kMaxArcSegments) ? static_cast<int>(scaled) : kMaxArcSegments;
    if (count <= 2)
        count = 2;
    TVector previous;
    for (int i = 0; i <= count; ++i) {
        // Computing the angle from the index, not by adding up steps, avoids drift and makes the
        // last fraction exactly 1. The first round only fills previous.
        float angle = startAngle + (static_cast<float>(i) / static_cast<float>(count)) * span;
        TVector p = centre + (axisA * std::cos(angle) + axisB * std::sin(angle)) * radius;
        if (i > 0)
            renderer->DrawLine(previous, p, colour);
        previous = p;
    }
}

void DebugDrawViewFrustum(CSceneRendererInterface* renderer, const CViewParameters& view, TColor colour) {
    if (!renderer)
        return;
    TVector nearCorner[4], farCorner[4];
    // The view gives its corners in its own space; the orientation carries them into the world
    // before drawing.
    for (std::uint32_t i = 0; i < 4; ++i) {
        TVector n, f;
        view.GetNearCorner(&n, i);
        view.GetFarCorner(&f, i);
        view.orientation.TransformPoint(n, nearCorner[i]);
        view.orientation.TransformPoint(f, farCorner[i]);
    }
    // Corners 0 and 3 are diagonally opposite.
    static constexpr int kRim[4][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}};
    // The pairs 0-3 and 1-2 are diagonals and are left out. Four rim edges on each rectangle and
    // four connecting edges make the 12.
    for (const TVector* rect : {nearCorner, farCorner})
        for (const auto& edge : kRim)
            renderer->DrawLine(rect[edge[0]], rect[edge[1]], colour);
    for (int i = 0; i < 4; ++i)
        renderer->DrawLine(nearCorner[i], farCorner[i], colour);
}
