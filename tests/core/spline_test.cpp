/*
 * Exercises loading, lookup by id, curve evaluation and transforming of Bezier splines. Small
 * helpers build control points on the x axis and serialise them by hand, so the loader is checked
 * against bytes laid out here rather than by a matching writer. The evaluation cases skip loading
 * and set points directly, passing closedness and total length along with them. Expected positions
 * follow from the helper's fixed handle offsets, so changing those offsets alters the mid-segment,
 * box and transform results.
 */
#include "engine/core/byte_io.h"
#include "engine/core/spline.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Handles sit one unit to either side in both x and y, so a box that covers them is wider than the
// points alone. The length belongs to the segment that starts at this point, which is why the last
// point of an open spline gets 0.
BezierControlPoint Point(float x, float length) {
    BezierControlPoint p;
    p.position.Set(x, 0, 0);
    p.outHandle.Set(x + 1, 1, 0);
    p.inHandle.Set(x - 1, -1, 0);
    p.length = length;
    return p;
}

// The count is separate from the vector so that a record can claim more points than it carries.
// The header takes 4 + 1 + 4 + 24 + 4 = 37 bytes and each point 40.
std::vector<std::uint8_t> Record(std::int32_t id, bool closed, float total, const std::vector<BezierControlPoint>& pts,
                                 std::uint32_t count) {
    ByteWriter w;
    w.I32(id);
    w.U8(closed);
    w.F32(total);
    for (float f : {-1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f})
        w.F32(f);
    w.U32(count);
    for (const BezierControlPoint& p : pts) {
        for (const TVector* v : {&p.position, &p.outHandle, &p.inHandle}) {
            w.F32(v->x);
            w.F32(v->y);
            w.F32(v->z);
        }
        w.F32(p.length);
    }
    return w.Buffer();
}

// Near 100 adjacent floats are about 7.6e-6 apart, so this tolerance allows roughly one step
// there; larger coordinates would need a wider one.
void ExpectNear(const TVector& a, const TVector& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

} // namespace

TEST(BezierSpline, LoadsRecordsAndChecksTheirSize) {
    std::vector<BezierControlPoint> pts = {Point(0, 3), Point(10, 1), Point(20, 0)};
    auto rec = Record(42, false, 4, pts, 3);
    CBezierSpline s;
    ASSERT_TRUE(s.Load(rec.data(), rec.size()));
    EXPECT_EQ(s.Id(), 42);
    EXPECT_FALSE(s.IsClosed());
    EXPECT_EQ(s.TotalLength(), 4.0f);
    EXPECT_TRUE(s.Box() == TBox(TVector(-1, -2, -3), TVector(1, 2, 3)));
    ASSERT_EQ(s.Points().size(), 3u);
    EXPECT_EQ(s.Points()[1].outHandle, TVector(11, 1, 0));
    EXPECT_EQ(s.Points()[2].length, 0.0f);

    platform::DebugCapture capture;
    CBezierSpline bad;
    auto lying = Record(7, false, 1, pts, 1000); // more points than the data holds
    EXPECT_FALSE(bad.Load(lying.data(), lying.size()));
    // One byte short of the 37-byte header.
    EXPECT_FALSE(bad.Load(rec.data(), 36));
    EXPECT_EQ(bad.Id(), -1);
    EXPECT_TRUE(bad.Points().empty());
    EXPECT_NE(capture.Text().find("CBezierSpline"), std::string::npos);
}

TEST(BezierSpline, GlobalListFindsTheFirstConstructed) {
    auto first = std::make_unique<CBezierSpline>();
    auto second = std::make_unique<CBezierSpline>();
    first->SetId(5);
    second->SetId(5);
    EXPECT_EQ(FindSplineById(5), first.get());
    // Destruction must unlink the spline, or the next lookup would return a dangling pointer.
    first.reset();
    EXPECT_EQ(FindSplineById(5), second.get());
    second.reset();
    EXPECT_EQ(FindSplineById(5), nullptr);
    EXPECT_EQ(FindSplineById(-1), nullptr);
}

TEST(BezierSpline, UniformEvaluation) {
    CBezierSpline open;
    open.SetPoints({Point(0, 1), Point(10, 1), Point(20, 0)}, false, 2);
    EXPECT_EQ(open.SegmentCount(), 2u);
    TVector p;
    ExpectNear(*open.EvaluateUniform(&p, 0.5f), TVector(10, 0, 0)); // start of the second segment
    ExpectNear(*open.EvaluateUniform(&p, 1.0f), TVector(20, 0, 0));
    // Parameters past 1 are clamped to the end of an open spline.
    ExpectNear(*open.EvaluateUniform(&p, 7.0f), TVector(20, 0, 0));
    ExpectNear(*open.EvaluateUniform(&p, 0.0f), TVector(0, 0, 0));
    // Mid-segment: the cubic of the two points and their handles.
    open.EvaluateSegment(&p, 0, 0.5f);
    ExpectNear(p, TVector(0.125f * 0 + 0.375f * 1 + 0.375f * 9 + 0.125f * 10, 0.375f * 1 + 0.375f * -1, 0));

    CBezierSpline closed;
    closed.SetPoints({Point(0, 1), Point(10, 1), Point(20, 1)}, true, 3);
    EXPECT_EQ(closed.SegmentCount(), 3u);
    // Closing adds a segment from the last point to the first, so 2/3 of three segments is the
    // start of the third.
    ExpectNear(*closed.EvaluateUniform(&p, 2.0f / 3.0f), TVector(20, 0, 0));
    ExpectNear(*closed.EvaluateUniform(&p, 1.0f), TVector(0, 0, 0)); // back to the first point
    closed.EvaluateSegment(&p, 2, 1.0f);
    ExpectNear(p, TVector(0, 0, 0));
}

TEST(BezierSpline, ByLengthEvaluation) {
    CBezierSpline s;
    s.SetPoints({Point(0, 3), Point(10, 1), Point(20, 0)}, false, 4);
    TVector p, q;
    ExpectNear(*s.EvaluateByLength(&p, 0.0f), TVector(0, 0, 0));
    // 0.75 of the total length 4 is 3, exactly the first segment's length; 0.375 below gives 1.5,
    // half of that segment.
    ExpectNear(*s.EvaluateByLength(&p, 0.75f), TVector(10, 0, 0));
    ExpectNear(*s.EvaluateByLength(&p, 1.5f), TVector(20, 0, 0));
    s.EvaluateByLength(&p, 0.375f);
    s.EvaluateSegment(&q, 0, 0.5f);
    ExpectNear(p, q);
}

TEST(BezierSpline, DegenerateSplinesGiveAPoint) {
    CBezierSpline empty;
    TVector p(9, 9, 9);
    EXPECT_EQ(empty.SegmentCount(), 0u);
    EXPECT_EQ(*empty.EvaluateUniform(&p, 0.5f), TVector(0, 0, 0));
    // Reset to a nonzero value so that the zero result proves the call wrote it.
    p.Set(9, 9, 9);
    EXPECT_EQ(*empty.EvaluateByLength(&p, 0.5f), TVector(0, 0, 0));
    empty.UpdateBounds();
    EXPECT_TRUE(empty.Box() == TBox());

    CBezierSpline one;
    one.SetPoints({Point(5, 0)}, false, 0);
    EXPECT_EQ(one.SegmentCount(), 0u);
    EXPECT_EQ(*one.EvaluateUniform(&p, 0.7f), TVector(5, 0, 0));
    EXPECT_EQ(*one.EvaluateByLength(&p, 0.7f), TVector(5, 0, 0));

    // No stored length: falls back to the uniform parameter instead of dividing by zero.
    CBezierSpline flat;
    flat.SetPoints({Point(0, 0), Point(10, 0), Point(20, 0)}, false, 0);
    ExpectNear(*flat.EvaluateByLength(&p, 0.5f), TVector(10, 0, 0));
}

TEST(BezierSpline, TransformMovesPointsHandlesAndBox) {
    CBezierSpline s;
    s.SetPoints({Point(0, 1), Point(10, 0)}, false, 1);
    // The box takes in the handles: x runs from 0 - 1 to 10 + 1.
    EXPECT_TRUE(s.Box() == TBox(TVector(-1, -1, 0), TVector(11, 1, 0)));
    COrientation o(TVector(100, 0, 0));
    o.RotateLocalZ(-3.14159265f / 2); // x turns to y
    s.Transform(o);
    ExpectNear(s.Points()[1].position, TVector(100, 10, 0));
    // The handle (11, 1) turns to (-1, 11), then moves by 100 in x.
    ExpectNear(s.Points()[1].outHandle, TVector(99, 11, 0));
    ExpectNear(s.Box().min, TVector(99, -1, 0));
    ExpectNear(s.Box().max, TVector(101, 11, 0));
}
