/*
 * Checks vector, colour, box, matrix, orientation and quaternion arithmetic, either against values
 * worked out by hand or by reaching one result along two routes and comparing them. The expected
 * values fix the conventions: the matrix rows are forward, left and up, and points multiply from
 * the left as row vectors, so a 4x4 keeps its translation in the fourth row. Results are compared
 * exactly where the arithmetic is exact or an input must come through unchanged, and within a
 * tolerance where trigonometry or roots round. Several cases pass an output that is also an input,
 * or degenerate input such as zero vectors, to fix what callers get then.
 */
#include "engine/core/math_types.h"
#include "engine/core/rand15.h"

#include "platform/debug/debug.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr float kPi = 3.14159265f;

// The tolerance is absolute and applies to each component, which suits values of about unit size.
// Near 1000, neighbouring floats are already about 6e-5 apart, so larger coordinates need a wider
// one.
void ExpectVectorNear(const TVector& a, const TVector& b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// A COrientation passed here is seen as its TMatrix base, so only the rotation is compared and the
// position needs its own check.
void ExpectMatrixNear(const TMatrix& a, const TMatrix& b, float tol = 1e-5f) {
    for (int i = 0; i < 3; ++i)
        ExpectVectorNear(a.row[i], b.row[i], tol);
}

// A right-handed unit frame turned off every axis.
TMatrix TurnedFrame() {
    TMatrix m;
    // Each turn is about the frame's own axis as the earlier turns left it, so the order matters.
    // Three unequal angles keep zero or equal entries from hiding a swapped row or a transpose.
    m.RotateLocalZ(0.7f);
    m.RotateLocalY(-0.4f);
    m.RotateLocalX(1.1f);
    return m;
}

} // namespace

TEST(MathScalars, ClampsAndRanges) {
    EXPECT_EQ(ClampInt(-5, 0, 10), 0);
    EXPECT_EQ(ClampInt(15, 0, 10), 10);
    EXPECT_EQ(ClampInt(7, 0, 10), 7);
    // Every ordered comparison with NaN is false, so a clamp that returns its input when neither
    // bound test fires would let NaN through; the lower bound is expected instead.
    EXPECT_EQ(ClampFloat(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(ClampFloat(2.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(ClampFloat(0.25f, 0.0f, 1.0f), 0.25f);

    // The bounds may come in either order and both ends count as inside: 5 lies in 10..0, and 0
    // and 10 both lie in 0..10.
    struct Case {
        float v, a, b;
        bool in;
    } cases[] = {{5, 10, 0, true}, {10, 0, 10, true}, {0, 0, 10, true}, {-1, 0, 10, false}, {11, 10, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsInRange(c.v, c.a, c.b), c.in) << c.v << " in " << c.a << ".." << c.b;
}

TEST(MathScalars, StartsWithNoCase) {
    EXPECT_TRUE(StartsWithNoCase("GLOW=x", "glow="));
    EXPECT_FALSE(StartsWithNoCase("gl", "glow"));
    // An empty prefix matches nothing here, unlike the usual string rule that every text starts
    // with the empty one.
    EXPECT_FALSE(StartsWithNoCase("glow", ""));
    EXPECT_FALSE(StartsWithNoCase("", "g"));
    EXPECT_FALSE(StartsWithNoCase("flow", "glow"));
}

TEST(MathVector, LengthsAndNormalising) {
    TVector zero;
    // A zero vector has no direction, so the call reports false and leaves it at zero rather than
    // dividing by its length.
    EXPECT_FALSE(zero.Normalize());
    EXPECT_EQ(zero, TVector(0, 0, 0));
    zero.ApproxNormalize();
    EXPECT_EQ(zero, TVector(0, 0, 0));

    // The expected values fit the largest magnitude plus a quarter of the other two: 4 + 3/4 =
    // 4.75 where the true length is 5, and 1 + 1/4 + 1/4 = 1.5 for (1, 1, 1). Along a single axis
    // the estimate is exact.
    EXPECT_FLOAT_EQ(TVector(3, -4, 0).ApproxLength(), 4.75f);
    EXPECT_FLOAT_EQ(TVector(1, 1, 1).ApproxLength(), 1.5f);
    EXPECT_FLOAT_EQ(TVector(0, 0, -2).ApproxLength(), 2.0f);
    EXPECT_FLOAT_EQ(TVector(3, -4, 0).Length(), 5.0f);

    TVector v(0, 3, 4);
    EXPECT_TRUE(v.Normalize());
    ExpectVectorNear(v, TVector(0, 0.6f, 0.8f));

    TVector c;
    TVector(1, 0, 0).Cross(TVector(0, 1, 0), c);
    EXPECT_EQ(c, TVector(0, 0, 1));
    TVector l;
    LerpVector(l, TVector(0, 0, 0), TVector(10, -10, 2), 0.25f);
    EXPECT_EQ(l, TVector(2.5f, -2.5f, 0.5f));
    LerpVector(l, l, TVector(0, 0, 0), 1.0f); // out aliasing an input
    EXPECT_EQ(l, TVector(0, 0, 0));
}

TEST(MathColor, LayoutSaturationAndRandom) {
    TColor c;
    c.SetPacked(0x80C86432);
    EXPECT_EQ(c.b, 0x32);
    EXPECT_EQ(c.g, 0x64);
    EXPECT_EQ(c.r, 0xC8);
    EXPECT_EQ(c.a, 0x80);
    // The arguments run red, green, blue, alpha: 200, 1, 2, 3 pack to 03 C8 01 02, with alpha in
    // the top byte.
    SetColorBGRA(c, 200, 1, 2, 3);
    EXPECT_EQ(c.Packed(), 0x03C80102u);

    c.SetPacked(0x10C8C8C8);
    c.AddSaturate(0xFF640A64); // 200 + 100 caps at 255; alpha untouched
    // Green stays below the cap and is a plain sum, 200 + 10 = 210 = 0xD2.
    EXPECT_EQ(c.Packed(), 0x10FFD2FFu);

    // Each channel is Rand15() * 256 / 32767 in integers, blue first.
    SRand15(1);
    // Declarators in one statement are evaluated left to right, so r0 is surely the first draw.
    // Seeding with 1 again then makes SetRandom see the same three numbers.
    int r0 = Rand15(), r1 = Rand15(), r2 = Rand15();
    SRand15(1);
    c.SetRandom();
    // The cast matters at the top end: a draw of 32767 gives 256, which wraps to 0 in a byte.
    EXPECT_EQ(c.b, std::uint8_t(r0 * 256 / 32767));
    EXPECT_EQ(c.g, std::uint8_t(r1 * 256 / 32767));
    EXPECT_EQ(c.r, std::uint8_t(r2 * 256 / 32767));
    EXPECT_EQ(c.a, 255);
}

TEST(MathBox, OverlapContainAndIntersect) {
    TBox a(TVector(0, 0, 0), TVector(1, 1, 1));
    // b.max == a.min touches and overlaps; b.min == a.max touches and does not.
    EXPECT_TRUE(a.Overlaps(TBox(TVector(-1, 0, 0), TVector(0, 1, 1))));
    EXPECT_FALSE(a.Overlaps(TBox(TVector(1, 0, 0), TVector(2, 1, 1))));
    EXPECT_TRUE(a.Overlaps(TBox(TVector(0.5f, 0.5f, 0.5f), TVector(3, 3, 3))));
    // Being apart on one axis is enough: x and y overlap here, but z runs 0..1 against 2..3.
    EXPECT_FALSE(a.Overlaps(TBox(TVector(0.5f, 0.5f, 2), TVector(3, 3, 3))));

    EXPECT_TRUE(a.Contains(a));
    EXPECT_TRUE(a.Contains(TBox(TVector(0.2f, 0, 0.2f), TVector(1, 0.5f, 1))));
    EXPECT_FALSE(a.Contains(TBox(TVector(0.2f, 0, 0.2f), TVector(1.1f, 0.5f, 1))));

    TBox out;
    // Boxes that merely share a face give an intersection of zero thickness, which counts as none,
    // so callers must test the result and not whether out was filled.
    EXPECT_FALSE(a.Intersect(TBox(TVector(1, 0, 0), TVector(2, 1, 1)), out));
    EXPECT_EQ(out, TBox(TVector(1, 0, 0), TVector(1, 1, 1))); // the flat box is still written
    EXPECT_TRUE(a.Intersect(TBox(TVector(0.5f, -1, 0.25f), TVector(2, 0.5f, 2)), out));
    // Each axis takes the larger minimum and the smaller maximum; for y that is max(0, -1) = 0 and
    // min(1, 0.5) = 0.5.
    EXPECT_EQ(out, TBox(TVector(0.5f, 0, 0.25f), TVector(1, 0.5f, 1)));
}

TEST(MathBox, BuildingAndMeasuring) {
    TBox b;
    b.SetFromPoints(TVector(3, -1, 2), TVector(-3, 1, 5));
    EXPECT_EQ(b, TBox(TVector(-3, -1, 2), TVector(3, 1, 5)));
    TVector corner;
    // The corner index is a bit mask choosing the maximum for x (1), y (2) and z (4). So 5 takes
    // maximum x and z with minimum y, and 2 takes only the maximum y.
    EXPECT_EQ(b.GetCorner(corner, 5), TVector(3, -1, 5));
    EXPECT_EQ(b.GetCorner(corner, 2), TVector(-3, 1, 2));
    EXPECT_FLOAT_EQ(b.Volume(), 36.0f);
    // The union spans (-3, -1, 0) to (3, 3, 5), a volume of 120, so the increase over 36 is 84.
    EXPECT_FLOAT_EQ(b.UnionVolumeIncrease(TBox(TVector(0, 0, 0), TVector(3, 3, 3))), 6 * 4 * 5 - 36.0f);

    b.SetFromTriangle(TVector(1, 5, 0), TVector(-2, 0, 1), TVector(0, 2, -4));
    EXPECT_EQ(b, TBox(TVector(-2, 0, -4), TVector(1, 5, 1)));
    b.ExtendByPoint(TVector(4, 2, -6));
    EXPECT_EQ(b, TBox(TVector(-2, 0, -6), TVector(4, 5, 1)));
    b.Inflate(TVector(1, 1, 1));
    b.Translate(TVector(0, 0, 10));
    EXPECT_EQ(b, TBox(TVector(-3, -1, 3), TVector(5, 6, 12)));
    // The point is 1 below the y maximum of 6; the next nearest face, x = -3, is 3 away.
    EXPECT_FLOAT_EQ(b.DistanceToNearestFace(TVector(0, 5, 8)), 1.0f);

    TVector w;
    TBox(TVector(0, 0, 0), TVector(10, 10, 10)).WrapPoint(TVector(15, -10, 10), w);
    // Wrapping shifts by the box size: 15 becomes 5 and -10 becomes 0. A coordinate exactly on the
    // maximum face stays at 10 and does not wrap to 0.
    EXPECT_EQ(w, TVector(5, 0, 10));
    BoxClear(b);
    EXPECT_EQ(b, TBox());
}

TEST(MathMatrix, LocalRotations) {
    TMatrix m;
    m.RotateLocalZ(kPi / 2);
    // A positive local Z turn takes forward from +x to -y, the opposite sense to RotateAboutAxis
    // and BuildAxisAngleMatrix about +z, which take +x to +y. Swapping one for the other needs the
    // angle negated.
    ExpectVectorNear(m.row[0], TVector(0, -1, 0)); // forward turns right
    ExpectVectorNear(m.row[1], TVector(1, 0, 0));
    // The row being turned about must come through untouched, so it is compared exactly, while the
    // other two carry the rounding of kPi and the trigonometry.
    EXPECT_EQ(m.row[2], TVector(0, 0, 1));

    m.SetIdentity();
    m.RotateLocalY(kPi / 2);
    ExpectVectorNear(m.row[0], TVector(0, 0, 1)); // forward turns up
    EXPECT_EQ(m.row[1], TVector(0, 1, 0));

    m.SetIdentity();
    m.RotateLocalX(kPi / 2);
    ExpectVectorNear(m.row[1], TVector(0, 0, -1)); // left turns down
    EXPECT_EQ(m.row[0], TVector(1, 0, 0));

    // A turn about a parent axis matches the quaternion of the same axis and angle.
    TVector axis(1, 2, -2);
    axis.Normalize();
    TMatrix built, viaQuat;
    BuildAxisAngleMatrix(built, axis, 0.8f);
    TQuaternion q;
    q.SetAxisAngle(axis, 0.8f);
    q.ToMatrix(viaQuat);
    ExpectMatrixNear(built, viaQuat);
    BuildAxisAngleMatrix(built, TVector(-1, 0, 0), 0.8f);
    q.SetAxisAngle(TVector(-1, 0, 0), 0.8f);
    q.ToMatrix(viaQuat);
    ExpectMatrixNear(built, viaQuat);

    TMatrix frame = TurnedFrame(), turned = frame;
    turned.RotateAboutAxis(TVector(0, 0, 1), kPi / 2);
    // A quarter turn about the parent's z maps (x, y, z) to (-y, x, z) for each row, whatever way
    // the frame itself was facing.
    for (int i = 0; i < 3; ++i)
        ExpectVectorNear(turned.row[i], TVector(-frame.row[i].y, frame.row[i].x, frame.row[i].z));
}

TEST(MathMatrix, DeterminantAdjugateAndGuardedInverse) {
    TMatrix m;
    m.Set(2, -1, 0, 1, 3, 2, 0, 1, 4);
    // Expanding along the first row gives 2 * (3*4 - 2*1) + 1 * (1*4 - 2*0) = 24.
    EXPECT_FLOAT_EQ(m.Determinant(), 2 * 10 + 1 * 4);
    TMatrix inv = m, product;
    ASSERT_TRUE(GuardedInvert(inv));
    m.Multiply(inv, product);
    ExpectMatrixNear(product, TMatrix());
    TMatrix adj;
    m.Adjugate(adj);
    EXPECT_FLOAT_EQ(adj(0, 1), 4.0f); // cofactor (1, 0) = -(-1*4 - 0*1)
    EXPECT_FALSE(m.IsMirrored());
    // Negating one row changes the sign of the determinant, from 24 to -24, which turns a
    // right-handed frame into a mirrored one.
    m.row[2] = -m.row[2];
    EXPECT_TRUE(m.IsMirrored());

    // The bounds are asymmetric: [-0.000005, 0.0000005] stays as it is.
    struct Case {
        float det;
        bool inverted;
    } cases[] = {{0.0000004f, false}, {-0.000004f, false}, {0.0f, false}, {-0.00001f, true}, {0.000001f, true}};
    for (const Case& c : cases) {
        TMatrix d;
        // With ones on the rest of the diagonal the determinant is just c.det, and inverting must
        // turn that entry into 1 / c.det.
        d.Set(c.det, 0, 0, 0, 1, 0, 0, 0, 1);
        TMatrix before = d;
        EXPECT_EQ(GuardedInvert(d), c.inverted) << c.det;
        if (c.inverted) {
            EXPECT_FLOAT_EQ(d(0, 0), 1.0f / c.det);
        } else {
            // A refused matrix must be left exactly as it was, since the inverse is written in
            // place and the caller goes on with that same object.
            EXPECT_EQ(d, before);
        }

        TMatrix4 d4;
        // One changed entry in an identity 4x4 again makes the determinant c.det, so both sizes
        // are held to the same bounds.
        d4.m[0][0] = c.det;
        TMatrix4 before4 = d4;
        EXPECT_EQ(GuardedInvert(d4), c.inverted) << c.det;
        if (!c.inverted) {
            EXPECT_TRUE(d4 == before4);
        }
    }
}

TEST(MathMatrix, ScaleClassesAndOrthonormalising) {
    TMatrix m;
    // The classes are 0 for unit scale, 1 for one scale shared by all axes and 2 for differing
    // scales.
    EXPECT_EQ(m.ClassifyScale(0.01f), 0u);
    m.Set(2, 0, 0, 0, 2, 0, 0, 0, 2);
    EXPECT_EQ(m.ClassifyScale(0.01f), 1u);
    m.Set(2, 0, 0, 0, 1, 0, 0, 0, 1);
    EXPECT_EQ(m.ClassifyScale(0.01f), 2u);

    platform::DebugCapture capture;
    TMatrix zero;
    zero.SetZero();
    EXPECT_FALSE(OrthonormalizeMatrix(zero));
    EXPECT_EQ(zero, TMatrix());
    EXPECT_EQ(capture.Text(), "TMatrix: Error in Orthonormalization! - resetting to identity!\n");

    TMatrix skew;
    skew.Set(2, 0.1f, 0, 0.2f, 1, 0, 0, 0.3f, 3);
    EXPECT_TRUE(OrthonormalizeMatrix(skew));
    // Columns are read because they are what is made perpendicular. While their lengths are only
    // roughly 1, perpendicular columns do not guarantee perpendicular rows.
    TVector c0, c1, c2;
    skew.GetColumn(c0, 0);
    skew.GetColumn(c1, 1);
    skew.GetColumn(c2, 2);
    // Approximate lengths make the columns only roughly unit, but they are perpendicular.
    EXPECT_NEAR(c0.Dot(c1), 0.0f, 1e-5f);
    EXPECT_NEAR(c0.Dot(c2), 0.0f, 1e-5f);
    EXPECT_NEAR(c1.Dot(c2), 0.0f, 1e-5f);
}

TEST(MathOrientation, TransformsAndComposition) {
    COrientation a;
    // Assigning through the base reference replaces the rotation alone and leaves the position as
    // it was.
    static_cast<TMatrix&>(a) = TurnedFrame();
    a.position.Set(5, -2, 3);
    COrientation b;
    b.RotateLocalZ(0.3f);
    b.position.Set(1, 2, 3);

    TVector p(0.5f, -1, 2), world, back;
    a.TransformPoint(p, world);
    a.InverseTransformPoint(world, back);
    ExpectVectorNear(back, p);

    COrientation ab, expressed;
    // The second argument is applied first: ab takes a point from b's space into a's space and
    // then into the world, as viaSteps does in two calls.
    ComposeOrientations(a, b, ab);
    TVector viaCompose, viaSteps, inB;
    b.TransformPoint(p, inB);
    a.TransformPoint(inB, viaSteps);
    ab.TransformPoint(p, viaCompose);
    ExpectVectorNear(viaCompose, viaSteps);
    // Expressing ab in a's frame undoes the composition and must give b back, position included.
    a.InverseTransformOrientation(ab, expressed);
    EXPECT_TRUE(expressed.IsNear(b, 1e-5f, 1e-5f));
    COrientation set;
    set.SetComposition(a, b);
    // Zero tolerances demand that both ways of composing give identical numbers, and that IsNear
    // accepts a difference of exactly 0.
    EXPECT_TRUE(set.IsNear(ab, 0, 0));

    EXPECT_TRUE(COrientation().IsIdentity());
    // The identity test is exact, so even an offset of 1e-30 in the position fails it.
    EXPECT_FALSE(COrientation(TVector(0, 0, 1e-30f)).IsIdentity());
    COrientation bad;
    bad.row[1].z = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(bad.IsValid());
    EXPECT_TRUE(a.IsValid());
}

TEST(MathOrientation, FourByFourForms) {
    COrientation a;
    static_cast<TMatrix&>(a) = TurnedFrame();
    a.position.Set(5, -2, 3);
    TMatrix4 world, inverse, product;
    a.GetMatrix4(world);
    a.GetInverseMatrix4(inverse);
    world.Multiply(inverse, product);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);

    TVector p(1, 2, 3), viaFrame;
    float h[4];
    TransformPoint4(h, world, p);
    a.TransformPoint(p, viaFrame);
    ExpectVectorNear(TVector(h[0], h[1], h[2]), viaFrame);
    EXPECT_EQ(h[3], 1.0f);

    COrientation back;
    world.m[0][3] = 7; // the w column is ignored
    back.SetFromMatrix4(world);
    EXPECT_TRUE(back.IsNear(a, 0, 0));

    // The view matrix puts the eye at the origin, forward on +z, left on -x and up on +y.
    TMatrix4 view;
    a.GetViewMatrix4(view);
    // The target lies 2 ahead, 3 to the left and 4 up in a's own frame, so in view space it must
    // land at x = -3, y = 4, z = 2 wherever a stands.
    TVector target = a.position + a.row[0] * 2 + a.row[1] * 3 + a.row[2] * 4;
    TransformPoint4(h, view, target);
    ExpectVectorNear(TVector(h[0], h[1], h[2]), TVector(-3, 4, 2));
}

TEST(MathOrientation, LookAt) {
    COrientation o(TVector(1, 2, 3));
    o.LookAt(o.position + TVector(1, 0, 0), true);
    EXPECT_EQ(static_cast<TMatrix&>(o), TMatrix());

    o.LookAt(o.position + TVector(0, 5, 0), true);
    ExpectVectorNear(o.row[0], TVector(0, 1, 0));
    ExpectVectorNear(o.row[1], TVector(-1, 0, 0));
    // Left is up x forward: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    ExpectVectorNear(o.row[2], TVector(0, 0, 1));

    // The smallest turn takes the whole frame along and keeps it a rotation.
    COrientation s;
    s.LookAt(TVector(0, 0, 10), false);
    // Forward swings from +x to +z about the left axis, so left stays put and up is carried over
    // to -x.
    ExpectVectorNear(s.row[0], TVector(0, 0, 1));
    ExpectVectorNear(s.row[1], TVector(0, 1, 0));
    ExpectVectorNear(s.row[2], TVector(-1, 0, 0));

    // Straight behind: a half turn about up, still right-handed (not a mirror).
    COrientation behind(TVector(4, 4, 4));
    // Forward and the target direction are opposite, so their cross product is zero and cannot
    // supply a turn axis; the expected rows show up being used instead.
    behind.LookAt(behind.position - behind.row[0], false);
    EXPECT_EQ(behind.row[0], TVector(-1, 0, 0));
    EXPECT_EQ(behind.row[1], TVector(0, -1, 0));
    EXPECT_EQ(behind.row[2], TVector(0, 0, 1));
    EXPECT_FALSE(behind.IsMirrored());
    // Within rounding of straight behind the turn is still a proper rotation onto the target.
    static_cast<TMatrix&>(behind) = TurnedFrame();
    TMatrix before = behind;
    behind.LookAt(behind.position - before.row[0] * 7.0f, false);
    ExpectVectorNear(behind.row[0], -before.row[0]);
    // Negating only the forward row would also pass the direction check above, but it would leave
    // a mirrored frame.
    EXPECT_FALSE(behind.IsMirrored());
    EXPECT_NEAR(behind.row[1].Dot(behind.row[0]), 0.0f, 1e-5f);
    EXPECT_NEAR(behind.row[1].Length(), 1.0f, 1e-5f);

    // Already facing the target, or the target at the eye: nothing moves.
    COrientation ahead;
    static_cast<TMatrix&>(ahead) = TurnedFrame();
    TMatrix aheadBefore = ahead;
    ahead.LookAt(ahead.row[0] * 3.0f, false);
    ExpectMatrixNear(ahead, aheadBefore, 1e-6f);
    // A target at the eye gives a zero direction, so the frame has to be kept rather than built
    // from a vector that cannot be normalised.
    ahead.LookAt(ahead.position, false);
    ExpectMatrixNear(ahead, aheadBefore, 1e-6f);

    COrientation up;
    TVector ref(0, 0, 1);
    up.LookAtWithUp(TVector(0, 0, 5), ref); // up equals the new forward: nudged
    // The caller's own vector is changed. The nudge makes the cross product of (0, 0.001, 1) and
    // (0, 0, 1) 0.001 long instead of zero, enough to normalise into a left row.
    EXPECT_FLOAT_EQ(ref.y, 1e-3f);
    ExpectVectorNear(up.row[0], TVector(0, 0, 1));
    EXPECT_NEAR(up.row[1].Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(up.row[1].Dot(up.row[0]), 0.0f, 1e-5f);
}

TEST(MathOrientation, OrthonormalisingAZeroFrame) {
    platform::DebugCapture capture;
    COrientation o(TVector(7, 8, 9));
    o.SetZero();
    OrthonormalizeOrientation(o);
    // Only the rotation falls back to identity; the position (7, 8, 9) must survive exactly.
    EXPECT_TRUE(o.IsNear(COrientation(TVector(7, 8, 9)), 0, 0));
    EXPECT_EQ(capture.Text(), "COrientation: Error in Orthonormalization! - resetting to identity!\n");

    COrientation skew;
    skew.Set(2, 0, 0, 0.5f, 1, 0, 0, 0.2f, 3);
    OrthonormalizeOrientation(skew);
    // Forward keeps its direction; left comes from up x forward.
    TVector left(0, 3, -0.2f);
    left.Normalize();
    ExpectVectorNear(skew.row[0], TVector(1, 0, 0));
    ExpectVectorNear(skew.row[1], left);
    ExpectVectorNear(skew.row[2], Cross(skew.row[0], skew.row[1]));
}

TEST(MathQuaternion, MatrixRoundTripsAndProducts) {
    // Every branch of the matrix conversion: positive trace and each largest diagonal.
    const float angles[] = {0.3f, 3.0f, 3.0f, 3.0f};
    const TVector axes[] = {TVector(0, 0, 1), TVector(1, 0, 0), TVector(0, 1, 0), TVector(0, 0, 1)};
    for (int i = 0; i < 4; ++i) {
        TMatrix m, back;
        BuildAxisAngleMatrix(m, axes[i], angles[i]);
        TQuaternion q;
        q.SetFromMatrix(m);
        q.ToMatrix(back);
        ExpectMatrixNear(back, m);
    }

    TQuaternion a, b, ab, inPlace;
    a.SetAxisAngle(TVector(0, 0, 1), 0.5f);
    b.SetAxisAngle(TVector(0, 0, 1), 0.25f);
    MultiplyQuaternionsInto(ab, a, b);
    // Turns about one axis add up to 0.75, and a quaternion stores the sine and cosine of half the
    // angle, 0.375.
    EXPECT_NEAR(ab.z, std::sin(0.375f), 1e-6f);
    EXPECT_NEAR(ab.w, std::cos(0.375f), 1e-6f);
    inPlace = a;
    // The output is also the first factor here, so no component may be overwritten before it has
    // been read for the others.
    MultiplyQuaternions(inPlace, inPlace, b);
    EXPECT_EQ(inPlace, ab);
}

TEST(MathQuaternion, SlerpTakesTheShortArc) {
    TQuaternion q(0.1f, 0.2f, 0.3f, 0.9f), minus(-0.1f, -0.2f, -0.3f, -0.9f), out;
    // Negated quaternions describe the same rotation, so the blend must stay on q for every t
    // instead of passing through zero. The inputs have squared length 0.95, and the output is
    // expected at unit length.
    float len = std::sqrt(q.Dot(q));
    for (float t : {0.0f, 0.3f, 1.0f}) {
        QuaternionSlerp(out, q, minus, t);
        EXPECT_NEAR(out.x, q.x / len, 1e-6f) << t;
        EXPECT_NEAR(out.w, q.w / len, 1e-6f) << t;
    }
    TQuaternion a, b;
    b.SetAxisAngle(TVector(0, 0, 1), 1.0f);
    QuaternionSlerp(out, a, b, 0.5f);
    EXPECT_NEAR(out.z, std::sin(0.25f), 1e-6f);

    COrientation from, to, mid;
    to.RotateLocalZ(-1.0f);
    to.position.Set(10, 0, -4);
    mid.Interpolate(from, to, 0.5f);
    EXPECT_EQ(mid.position, TVector(5, 0, -2));
    COrientation expected;
    expected.RotateLocalZ(-0.5f);
    ExpectMatrixNear(mid, expected);
}

TEST(MathMatrix4, ProductsAndComposition) {
    TMatrix4 a, b, ab;
    for (int i = 0; i < 16; ++i) {
        // All entries are small multiples of 0.25, which floats hold exactly, so products and sums
        // carry no rounding and the later comparisons with == are fair.
        a.m[i / 4][i % 4] = float(i % 5) - 1.5f;
        b.m[i / 4][i % 4] = float((i * 7) % 11) * 0.25f;
    }
    a.Multiply(b, ab);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            EXPECT_FLOAT_EQ(ab.m[i][j], sum);
        }
    TMatrix4 alias = a;
    alias.Multiply(b, alias);
    EXPECT_TRUE(alias == ab);

    // Post-operations equal multiplying by the matching matrices.
    TMatrix4 t = a, tm, viaMultiply;
    // The w column of a is not 0, 0, 0, 1, so the translation has to be weighted by it: row i
    // gains m[i][3] times the offset, not the bare offset.
    t.PostTranslate(TVector(1, 2, 3));
    tm.m[3][0] = 1, tm.m[3][1] = 2, tm.m[3][2] = 3;
    a.Multiply(tm, viaMultiply);
    EXPECT_TRUE(t == viaMultiply);
    TMatrix4 s = a, sm;
    s.PostScale(TVector(2, 3, 4));
    sm.SetDiagonal(1), sm.m[0][0] = 2, sm.m[1][1] = 3, sm.m[2][2] = 4;
    a.Multiply(sm, viaMultiply);
    EXPECT_TRUE(s == viaMultiply);
    TMatrix r = TurnedFrame();
    TMatrix4 rr = a, rm;
    rr.MultiplyByRotation(r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rm.m[i][j] = r(i, j);
    a.Multiply(rm, viaMultiply);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(rr.m[i][j], viaMultiply.m[i][j]);

    // Screen mapping takes clip -1..1 to 0..w and 0..h after the divide.
    TMatrix4 screen;
    screen.AppendScreenMapping(640, 480);
    float h[4];
    TransformPoint4(h, screen, TVector(-1, 1, 0.5f));
    EXPECT_FLOAT_EQ(h[0] / h[3], 0.0f);
    // Clip y = 1 maps to the full height of 480, so the mapping itself does not flip y.
    EXPECT_FLOAT_EQ(h[1] / h[3], 480.0f);
}

TEST(MathMatrix4, DeterminantAndAdjugate) {
    TMatrix4 m;
    m.Set(2, 0, 1, 0, 1, 3, 0, 1, 0, 1, 4, 0, 1, 0, 0, 2);
    float det = m.Determinant();
    // Expanding along the last column gives 2 * 25 from the corner entry and 1 * (-1) from the
    // second row, 49 in all.
    EXPECT_FLOAT_EQ(det, 49.0f);
    TMatrix4 adj, product;
    m.Adjugate(adj);
    m.Multiply(adj, product); // M x adj(M) = det(M) I
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product.m[i][j], i == j ? det : 0.0f, 1e-4f);
}
