/*
 * Gives the debug drawing functions a renderer that records its DrawLine calls, then checks the
 * captured segments for count, order, colour and end points. The lines arrive as one flat list, so
 * the tests cut it into shapes by fixed sizes: 12 for a box, 16 for a circle, 48 for a sphere.
 * Rotated frames and unequal sizes make a swapped axis or a skipped transform show up. The last
 * test runs the functions with a null renderer.
 */
#include "engine/core/debug_draw.h"
#include "engine/core/engine_services.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/view_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Line {
    TVector a, b;
    TColor colour;
};

class LineRecorder : public CSceneRendererInterface {
public:
    // Lines are kept in the order they arrive, because the tests identify a segment by its index.
    void DrawLine(const TVector& a, const TVector& b, TColor colour) override { lines.push_back({a, b, colour}); }
    std::vector<Line> lines;
};

constexpr float kTwoPi = 6.2831855f;
const TColor kRed(0xFFFF0000u), kGreen(0xFF00FF00u), kBlue(0xFF0000FFu);

// A tolerance of 0 still accepts equal points, which the octree test uses for exact matching.
bool Near(const TVector& a, const TVector& b, float tol = 1e-4f) {
    return (a - b).Length() <= tol;
}

// A frame turned a quarter round z, then tilted, away from the origin: circles and barbs that
// ignored the rotation would land elsewhere.
COrientation TurnedFrame() {
    // The rows must stay unit length and perpendicular, or the radius and plane checks would fail:
    // 0.8² + 0.6² = 1, and row 0 dot row 2 is -0.48 + 0.48 = 0.
    COrientation f(TVector(5.0f, -3.0f, 2.0f));
    f.row[0].Set(0.0f, 0.8f, 0.6f);
    f.row[1].Set(-1.0f, 0.0f, 0.0f);
    f.row[2].Set(0.0f, -0.6f, 0.8f);
    return f;
}

// The mean of the start points of 16 lines: the centre of a circle drawn as a closed polygon.
TVector CircleCentre(const std::vector<Line>& lines, std::size_t first) {
    // Points spaced evenly round a circle cancel out in the sum, leaving the centre. The sum
    // relies on a default TVector being zero, and the caller must make sure that 16 lines exist
    // from first onwards.
    TVector sum;
    for (std::size_t i = first; i < first + 16; ++i)
        sum = sum + lines[i].a;
    return sum * (1.0f / 16.0f);
}

} // namespace

TEST(DebugDrawBox, TwelveEdgesAlongTheAxes) {
    LineRecorder r;
    TBox box;
    box.min.Set(-1.0f, 2.0f, 3.0f);
    box.max.Set(4.0f, 2.5f, 9.0f);
    DebugDrawBox(&r, box, kRed);
    ASSERT_EQ(r.lines.size(), 12u);
    int perAxis[3] = {};
    // The box sides, max minus min: 4 - (-1) = 5, 2.5 - 2 = 0.5 and 9 - 3 = 6. All differ, so an
    // edge with the wrong axis's length is caught.
    const float extent[3] = {5.0f, 0.5f, 6.0f};
    for (const Line& l : r.lines) {
        EXPECT_EQ(l.colour.Packed(), kRed.Packed());
        int changed = -1, count = 0;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_TRUE(l.a[axis] == box.min[axis] || l.a[axis] == box.max[axis]);
            if (l.a[axis] != l.b[axis]) {
                changed = axis;
                ++count;
            }
        }
        // An edge runs along exactly one axis. This has to stop the test on failure, because with
        // no changed axis the index below would be -1.
        ASSERT_EQ(count, 1);
        EXPECT_FLOAT_EQ(std::fabs(l.b[changed] - l.a[changed]), extent[changed]);
        ++perAxis[changed];
    }
    for (int n : perAxis)
        EXPECT_EQ(n, 4);
}

TEST(DebugDrawOctree, BreadthFirstAndMaskedSubtreesSkipped) {
    constexpr std::uint32_t kMark = 0x200000;
    COctree octree;
    TBox rootBox;
    rootBox.min.Set(0.0f, 0.0f, 0.0f);
    rootBox.max.Set(8.0f, 8.0f, 8.0f);
    octree.Build(rootBox);
    COctreeNode* root = octree.Root();
    ASSERT_NE(root, nullptr);
    ASSERT_FALSE(root->HasChildren());
    // root -> octants 2 and 5; octant 2 -> its octant 7. Depth first would draw the grandchild
    // before octant 5.
    COctreeNode* c2 = root->CreateChild(2, nullptr);
    COctreeNode* c5 = root->CreateChild(5, nullptr);
    // The node pointers are kept and used until the end of the test, both to change flags and to
    // read the expected boxes.
    COctreeNode* g = c2->CreateChild(7, nullptr);

    // Draws the tree with the given mask and turns each run of 12 lines back into the box it
    // outlines, so the tests below can compare boxes in drawing order.
    auto drawnBoxes = [&](std::uint32_t mask) {
        LineRecorder r;
        DebugDrawOctree(&r, octree, mask, kGreen);
        std::vector<TBox> boxes;
        EXPECT_EQ(r.lines.size() % 12, 0u);
        for (std::size_t i = 0; i + 12 <= r.lines.size(); i += 12) {
            TBox b;
            // Starts from a real corner and grows over all 24 end points; starting from zero would
            // wrongly pull the origin into boxes that don't touch it.
            b.min = b.max = r.lines[i].a;
            for (std::size_t k = i; k < i + 12; ++k)
                for (const TVector& p : {r.lines[k].a, r.lines[k].b})
                    for (int axis = 0; axis < 3; ++axis) {
                        b.min[axis] = std::fmin(b.min[axis], p[axis]);
                        b.max[axis] = std::fmax(b.max[axis], p[axis]);
                    }
            boxes.push_back(b);
        }
        return boxes;
    };
    auto same = [](const TBox& a, const TBox& b) { return Near(a.min, b.min, 0.0f) && Near(a.max, b.max, 0.0f); };

    // With mask 0 no node is filtered out, although none carries a flag set by this test yet.
    std::vector<TBox> all = drawnBoxes(0);
    ASSERT_EQ(all.size(), 4u);
    const COctreeNode* order[] = {root, c2, c5, g};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(same(all[i], order[i]->box)) << i;

    // Marked: root and octant 2, not its child; octant 5 marked but stays reachable.
    root->flags |= kMark;
    c2->flags |= kMark;
    c5->flags |= kMark;
    std::vector<TBox> marked = drawnBoxes(kMark);
    ASSERT_EQ(marked.size(), 3u);
    EXPECT_TRUE(same(marked[0], root->box));
    EXPECT_TRUE(same(marked[1], c2->box));
    EXPECT_TRUE(same(marked[2], c5->box));

    // A node without the mark hides its marked descendants.
    g->flags |= kMark;
    // Now g is marked but its parent is not, so the walk stops at c2 and only root and c5 remain.
    c2->flags &= ~kMark;
    marked = drawnBoxes(kMark);
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_TRUE(same(marked[1], c5->box));
    // An unmarked root hides the whole tree, even though c5 and g still carry the mark.
    root->flags &= ~kMark;
    EXPECT_TRUE(drawnBoxes(kMark).empty());

    COctree empty;
    empty.Clear();
    LineRecorder r;
    DebugDrawOctree(&r, empty, 0, kGreen);
    EXPECT_TRUE(r.lines.empty());
}

TEST(DebugDrawSphere, ThreeClosedCirclesInTheFramesPlanes) {
    LineRecorder r;
    const COrientation f = TurnedFrame();
    const float radius = 2.5f;
    DebugDrawSphere(&r, f, radius, kRed);
    // Three circles of 16 segments each.
    ASSERT_EQ(r.lines.size(), 48u);
    // Circle 0 in the frame's XY plane starting on row 0, circle 1 in YZ on row 1, circle 2 in
    // ZX on row 2.
    const int normalRow[3] = {2, 0, 1};
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(Near(r.lines[c * 16].a, f.position + f.row[c] * radius)) << c;
        for (int k = 0; k < 16; ++k) {
            const Line& l = r.lines[c * 16 + k];
            EXPECT_EQ(l.colour.Packed(), kRed.Packed());
            EXPECT_NEAR((l.a - f.position).Length(), radius, 1e-4f);
            EXPECT_NEAR((l.a - f.position).Dot(f.row[normalRow[c]]), 0.0f, 1e-4f);
            // Chord of a sixteenth of a turn: for radius 2.5 that is 5 * sin(pi / 16), about
            // 0.975.
            EXPECT_NEAR((l.a - l.b).Length(), 2.0f * radius * std::sin(3.14159265f / 16.0f), 1e-4f);
            // The modulo joins segment 15 back to segment 0. The comparison is exact, so
            // neighbouring segments must share the very same point and leave no gap.
            EXPECT_TRUE(l.b == r.lines[c * 16 + (k + 1) % 16].a) << c << " " << k;
        }
    }

    // The position form is the identity frame there, and a second call draws the same.
    LineRecorder at;
    DebugDrawSphere(&at, f.position, radius, kRed);
    DebugDrawSphere(&at, COrientation(f.position), radius, kRed);
    ASSERT_EQ(at.lines.size(), 96u);
    for (int i = 0; i < 48; ++i)
        EXPECT_TRUE(at.lines[i].a == at.lines[48 + i].a && at.lines[i].b == at.lines[48 + i].b);
    EXPECT_TRUE(Near(at.lines[16].a, f.position + TVector(0.0f, radius, 0.0f)));
}

TEST(DebugDrawSphereTree, LeavesAlwaysTopOnRequestInnerNever) {
    const COrientation f = TurnedFrame();
    // The leaves never set childCount, so the test relies on a new node having no children.
    SphereTreeNode leaves[2];
    leaves[0].centre.Set(1.0f, 0.0f, 0.0f);
    leaves[0].radius = 0.5f;
    leaves[1].centre.Set(0.0f, 0.0f, 2.0f);
    leaves[1].radius = 0.25f;
    SphereTreeNode inner[2];
    inner[0].centre.Set(0.0f, 1.0f, 0.0f);
    inner[0].radius = 3.0f;
    inner[0].childCount = 2;
    inner[0].children = leaves;
    inner[1].centre.Set(0.0f, -1.0f, 0.0f);
    inner[1].radius = 0.75f; // a leaf beside an inner node
    SphereTreeNode top;
    top.radius = 10.0f;
    top.centre.Set(0.0f, 0.0f, -1.0f);
    top.childCount = 2;
    top.children = inner;

    struct Drawn {
        TVector centre;
        std::uint32_t colour;
    };
    auto draw = [&](const SphereTreeNode* node, bool drawThis) {
        LineRecorder r;
        DebugDrawSphereTree(&r, node, f, kBlue, kGreen, drawThis);
        EXPECT_EQ(r.lines.size() % 48, 0u);
        std::vector<Drawn> out;
        // A sphere takes 48 lines, and its first 16 form one full circle round the sphere's
        // centre, which is enough to recover where it was placed.
        for (std::size_t i = 0; i + 48 <= r.lines.size(); i += 48)
            out.push_back({CircleCentre(r.lines, i), r.lines[i].colour.Packed()});
        return out;
    };
    auto placed = [&](const TVector& local) {
        TVector w;
        // The lambda's deduced return type is a value, so the result is copied out before the
        // local w goes away.
        return f.TransformPoint(local, w);
    };

    // A node without children is a leaf whatever the flag says.
    for (bool drawThis : {false, true}) {
        std::vector<Drawn> one = draw(&leaves[0], drawThis);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].colour, kGreen.Packed());
        EXPECT_TRUE(Near(one[0].centre, placed(leaves[0].centre)));
    }

    // Children are placed through the given frame, not through their parent's centre.
    std::vector<Drawn> tree = draw(&top, false);
    ASSERT_EQ(tree.size(), 3u);
    // Depth-first order: both leaves under inner[0] come before inner[1], which has no children
    // and so counts as a leaf itself. Neither top nor inner[0] is drawn.
    const SphereTreeNode* expected[] = {&leaves[0], &leaves[1], &inner[1]};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tree[i].colour, kGreen.Packed());
        EXPECT_TRUE(Near(tree[i].centre, placed(expected[i]->centre))) << i;
    }

    tree = draw(&top, true);
    // The flag applies only to the node passed in: top adds one sphere in the inner colour, drawn
    // first, while inner[0] stays undrawn, giving 1 + 3.
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].colour, kBlue.Packed());
    EXPECT_TRUE(Near(tree[0].centre, placed(top.centre)));
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(tree[i].colour, kGreen.Packed());

    EXPECT_TRUE(draw(nullptr, true).empty());
}

TEST(DebugDrawPointCross, ThreeAxisLinesInOrder) {
    LineRecorder r;
    const TVector p(1.0f, 2.0f, 3.0f);
    DebugDrawPointCross(&r, p, 0.5f, kRed);
    ASSERT_EQ(r.lines.size(), 3u);
    for (int axis = 0; axis < 3; ++axis) {
        TVector o;
        // Only one component is set, so each line crosses the point along a single axis from the
        // minus to the plus side. For axis 1 it runs from (1, 1.5, 3) to (1, 2.5, 3).
        o[axis] = 0.5f;
        EXPECT_TRUE(r.lines[axis].a == p - o);
        EXPECT_TRUE(r.lines[axis].b == p + o);
    }
}

TEST(DebugDrawArrow, ShaftFromDirectionBarbsFromLength) {
    // Directions of length 2 (and one not along an axis); the barbs keep the size of length 1
    // and point back along the shaft, one to each side.
    const TVector directions[] = {TVector(2.0f, 0.0f, 0.0f), TVector(-2.0f, 0.0f, 0.0f), TVector(0.0f, 2.0f, 0.0f),
                                  TVector(0.0f, 0.0f, -2.0f), TVector(1.2f, -1.6f, 0.0f)};
    const TVector start(1.0f, -2.0f, 0.5f);
    for (const TVector& d : directions) {
        LineRecorder r;
        DebugDrawArrow(&r, start, d, 1.0f, kRed);
        ASSERT_EQ(r.lines.size(), 3u);
        const TVector tip = start + d;
        EXPECT_TRUE(r.lines[0].a == start);
        EXPECT_NEAR((r.lines[0].b - start).Length(), 2.0f, 1e-5f);
        // Each direction has length 2, so halving gives a unit vector from the tip towards the
        // start, and the dot products below are true distances.
        const TVector back = (start - tip) * 0.5f;
        TVector side[2];
        for (int i = 0; i < 2; ++i) {
            const Line& barb = r.lines[1 + i];
            EXPECT_TRUE(Near(barb.a, tip, 1e-5f));
            const TVector v = barb.b - tip;
            // Barbs reach a sixth of the length argument back along the shaft. For the first
            // direction the tip is at x = 3, so they end at x = 3 - 1/6, whatever the shaft's own
            // length.
            EXPECT_NEAR(v.Dot(back), 1.0f / 6.0f, 1e-5f);
            // Removing the part along the shaft leaves the sideways offset, a twelfth of the
            // length argument.
            side[i] = v - back * v.Dot(back);
            EXPECT_NEAR(side[i].Length(), 1.0f / 12.0f, 1e-5f);
        }
        // Equal and opposite offsets cancel, which proves the barbs lie on opposite sides.
        EXPECT_TRUE(Near(side[0] + side[1], TVector(), 1e-5f));
    }
}

TEST(DebugDrawArc, SegmentCountsAndPoints) {
    // Elliptic: axes of different lengths, not normalised.
    const TVector centre(1.0f, 1.0f, 1.0f), a(2.0f, 0.0f, 0.0f), b(0.0f, 0.0f, 0.5f);
    const float radius = 1.5f;
    struct Case {
        float start, end;
        std::size_t segments;
    };
    // The ordinary counts match five segments per radian with the fraction dropped: a span of 0.5
    // gives 2.5, so 2, and a full turn gives 31.4, so 31. Empty, reversed and NaN spans draw
    // nothing, and a huge span stops at 4096.
    const Case cases[] = {
        {1.0f, 1.0f, 0},  {1.0f, 0.5f, 0},    {0.0f, 0.5f, 2},     {0.0f, 0.6f, 3},
        {-0.3f, 0.7f, 5}, {0.0f, kTwoPi, 31}, {2.0f, 1e30f, 4096}, {0.0f, NAN, 0},
    };
    for (const Case& c : cases) {
        LineRecorder r;
        DebugDrawArc(&r, centre, a, b, radius, c.start, c.end, kBlue);
        ASSERT_EQ(r.lines.size(), c.segments) << c.start << ".." << c.end;
        // With no segments, front() and back() would be undefined. Near 1e30 neighbouring floats
        // lie far more than a turn apart, so the capped case has no useful positions to compare.
        if (c.segments == 0 || c.segments == 4096)
            continue;
        auto at = [&](float t) { return centre + (a * std::cos(t) + b * std::sin(t)) * radius; };
        EXPECT_TRUE(Near(r.lines.front().a, at(c.start)));
        EXPECT_TRUE(Near(r.lines.back().b, at(c.end)));
        for (std::size_t i = 1; i < r.lines.size(); ++i)
            EXPECT_TRUE(r.lines[i].a == r.lines[i - 1].b);
        // The span is divided by the whole number of segments, so the arc still finishes exactly
        // on the end angle: a span of 0.5 in 2 segments steps by 0.25, not 0.2.
        const float step = (c.end - c.start) / static_cast<float>(c.segments);
        EXPECT_TRUE(Near(r.lines[1].a, at(c.start + step)));
    }
    // A full turn ends where it began.
    LineRecorder full;
    DebugDrawArc(&full, centre, a, b, radius, 0.0f, kTwoPi, kBlue);
    EXPECT_TRUE(Near(full.lines.back().b, full.lines.front().a));
}

TEST(DebugDrawViewFrustum, RimsAndSidesWithoutDiagonals) {
    for (bool ortho : {false, true}) {
        CViewParameters view;
        InitViewParameters(view);
        view.orientation = TurnedFrame();
        view.nearDistance = 1.0f;
        view.farDistance = 10.0f;
        view.SetFieldOfView(1.5707964f);
        view.SetAspectRatio(2.0f);
        view.SetOrthoSize(8.0f);
        if (ortho)
            view.SetOrthographic();
        LineRecorder r;
        DebugDrawViewFrustum(&r, view, kRed);
        ASSERT_EQ(r.lines.size(), 12u);
        TVector nearCorner[4], farCorner[4];
        for (std::uint32_t i = 0; i < 4; ++i) {
            // The expected corners come from the view itself, so the same checks hold for both the
            // perspective and the orthographic pass.
            view.GetWorldCornerAtDistance(&nearCorner[i], i, 1.0f);
            view.GetWorldCornerAtDistance(&farCorner[i], i, 10.0f);
        }
        // Corner pairs joined along each rectangle. The two pairs left out, 0-3 and 1-2, are the
        // diagonals.
        const int rim[4][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(Near(r.lines[i].a, nearCorner[rim[i][0]]) && Near(r.lines[i].b, nearCorner[rim[i][1]]));
            EXPECT_TRUE(Near(r.lines[4 + i].a, farCorner[rim[i][0]]) && Near(r.lines[4 + i].b, farCorner[rim[i][1]]));
            EXPECT_TRUE(Near(r.lines[8 + i].a, nearCorner[i]) && Near(r.lines[8 + i].b, farCorner[i]));
        }
        // The rectangles lie at their distances in front of the eye.
        for (int i = 0; i < 8; ++i) {
            // Row 0 is the viewing direction, so projecting onto it gives the distance in front of
            // the eye regardless of the tilted frame.
            const float depth = (r.lines[i].a - view.orientation.position).Dot(view.orientation.row[0]);
            EXPECT_NEAR(depth, i < 4 ? 1.0f : 10.0f, 1e-4f);
        }
    }
}

TEST(DebugDraw, NothingWithoutARenderer) {
    // There is nothing to record here, so the test passes simply if every call returns without
    // touching the null renderer.
    TBox box;
    COctree octree;
    SphereTreeNode node;
    CViewParameters view;
    DebugDrawBox(nullptr, box, kRed);
    DebugDrawOctree(nullptr, octree, 0, kRed);
    DebugDrawSphere(nullptr, COrientation(), 1.0f, kRed);
    DebugDrawSphereTree(nullptr, &node, COrientation(), kRed, kRed, true);
    DebugDrawPointCross(nullptr, TVector(), 1.0f, kRed);
    DebugDrawArrow(nullptr, TVector(), TVector(1.0f, 0.0f, 0.0f), 1.0f, kRed);
    DebugDrawArc(nullptr, TVector(), TVector(1.0f, 0.0f, 0.0f), TVector(0.0f, 1.0f, 0.0f), 1.0f, 0.0f, 1.0f, kRed);
    DebugDrawViewFrustum(nullptr, view, kRed);
}
