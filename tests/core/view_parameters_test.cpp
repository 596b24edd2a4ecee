/*
 * Checks the camera's lens, corners, cached view-projection and frustum solid. Camera frames have
 * x forward, y left and z up, while the view matrix turns this into x right, y up and z forward.
 * Changing the orientation or a lens field does not by itself refresh the derived data, so the
 * tests call UpdateViewProjection before projecting and RebuildFrustum before asking the solid.
 * Expected numbers mostly follow from the default lens of 120 degrees, whose half-angle tangent is
 * 1.7320508.
 */
#include "engine/core/polyhedron.h"
#include "engine/core/view_parameters.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

void ExpectVectorNear(const TVector& a, const TVector& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Where a world point lands through the cached view-projection, after the divide by w.
TVector Project(const CViewParameters& v, const TVector& p) {
    float h[4];
    // Uses the cached matrix, so UpdateViewProjection must have run since the last change. The
    // point must not give w = 0, as a point in the eye plane of a perspective view does.
    TransformPoint4(h, *v.GetViewProjection(), p);
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

} // namespace

TEST(ViewParameters, DefaultLensAndProjection) {
    CViewParameters v;
    EXPECT_TRUE(v.orientation.IsIdentity());
    EXPECT_FLOAT_EQ(v.nearDistance, 0.3f);
    EXPECT_FLOAT_EQ(v.farDistance, 10000.0f);
    EXPECT_FLOAT_EQ(v.fieldOfView, 2.0943952f);
    EXPECT_FLOAT_EQ(v.aspectRatio, 1.3333334f);
    EXPECT_FALSE(v.orthographic);
    EXPECT_FLOAT_EQ(v.orthoWidth, 100.0f);
    EXPECT_EQ(v.Frustum(), nullptr);
    EXPECT_TRUE(*v.GetViewProjection() == TMatrix4());

    TMatrix4 p;
    v.ComputeProjection(&p);
    // The horizontal scale is 1 / tan(60 degrees) = 0.57735; the vertical one is that times the
    // aspect ratio, 0.76980.
    EXPECT_NEAR(p.m[0][0], 0.57735f, 1e-5f);
    EXPECT_NEAR(p.m[1][1], 0.76980f, 1e-5f);
    // Together with m[3][2] this maps depth so that the near distance gives 0 and the far distance
    // gives 1 after the divide.
    EXPECT_FLOAT_EQ(p.m[2][2], 10000.0f / (10000.0f - 0.3f));
    // Copies the view depth into w, which makes the later divide a perspective one.
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_FLOAT_EQ(p.m[3][2], -0.3f * 10000.0f / (10000.0f - 0.3f));
    EXPECT_EQ(p.m[3][3], 0.0f);
    EXPECT_EQ(p.m[0][1], 0.0f);
}

TEST(ViewParameters, FrustumCorners) {
    CViewParameters v;
    TVector c;
    // At distance 10000 the half width is 10000 * 1.7320508 = 17320.5, and the half height is that
    // over 4/3, 12990.4. Corner 0 is left and top, 1 right and top, 2 left and bottom, 3 right and
    // bottom.
    ExpectVectorNear(*v.GetFarCorner(&c, 0), TVector(10000, 17320.5f, 12990.4f), 0.1f);
    ExpectVectorNear(*v.GetFarCorner(&c, 3), TVector(10000, -17320.5f, -12990.4f), 0.1f);
    ExpectVectorNear(*v.GetNearCorner(&c, 1), TVector(0.3f, -0.3f * 1.7320508f, 0.3f * 1.7320508f / 1.3333334f), 1e-5f);

    v.SetViewport(0.5f, 0, 1, 1); // the left edge passes through the view centre
    EXPECT_EQ(v.GetFarCorner(&c, 0)->y, 0.0f);
    EXPECT_EQ(v.GetFarCorner(&c, 2)->y, 0.0f);
    EXPECT_LT(v.GetFarCorner(&c, 1)->y, 0.0f);

    CViewParameters o;
    o.SetOrthographic();
    o.SetOrthoSize(100);
    o.SetAspectRatio(2);
    // Without perspective the size does not depend on distance: width 100 gives 50 to each side,
    // and aspect 2 gives 25 up and down.
    ExpectVectorNear(*o.GetFarCorner(&c, 0), TVector(10000, 50, 25), 1e-3f);
    ExpectVectorNear(*o.GetNearCorner(&c, 3), TVector(0.3f, -50, -25), 1e-5f);

    // The world corner follows the camera frame.
    CViewParameters turned;
    turned.orientation.RotateLocalZ(3.14159265f / 2); // looking along -y
    turned.orientation.position.Set(10, 0, 0);
    turned.GetWorldCornerAtDistance(&c, 0, 1);
    // The corner is (1, 1.732, 1.299) in the camera frame. Forward now points along -y and left
    // along +x, so it lands at x 10 + 1.732 and y -1.
    ExpectVectorNear(c, TVector(10 + 1.7320508f, -1, 1.7320508f / 1.3333334f), 1e-4f);
}

TEST(ViewParameters, ViewProjectionMapsTheViewToTheUnitCube) {
    for (bool ortho : {false, true}) {
        CViewParameters v;
        if (ortho)
            v.SetOrthographic();
        v.orientation.RotateLocalZ(0.6f);
        v.orientation.RotateLocalY(-0.3f);
        v.orientation.position.Set(100, -50, 20);
        v.UpdateViewProjection();
        const COrientation& o = v.orientation;

        TVector onAxis = Project(v, o.position + o.row[0] * v.nearDistance);
        // The cube runs from 0 to 1 on each axis, so the view axis sits at 0.5, 0.5 and the near
        // distance at depth 0.
        ExpectVectorNear(onAxis, TVector(0.5f, 0.5f, 0), 1e-4f);
        TVector far = Project(v, o.position + o.row[0] * v.farDistance);
        EXPECT_NEAR(far.z, 1.0f, 1e-4f);

        // Far corner 0 is the top-left of the view: x 0 (left), y 1 (top).
        TVector corner;
        v.GetWorldCornerAtDistance(&corner, 0, 50);
        TVector p = Project(v, corner);
        EXPECT_NEAR(p.x, 0.0f, 1e-4f) << ortho;
        EXPECT_NEAR(p.y, 1.0f, 1e-4f) << ortho;
        v.GetWorldCornerAtDistance(&corner, 3, 50);
        p = Project(v, corner);
        EXPECT_NEAR(p.x, 1.0f, 1e-4f) << ortho;
        EXPECT_NEAR(p.y, 0.0f, 1e-4f) << ortho;

        // The view matrix alone agrees with the camera-space convention.
        TMatrix4 view;
        o.GetViewMatrix4(view);
        float h[4];
        TransformPoint4(h, view, o.position + o.row[1] * 2.0f);
        // Row 1 points left, so two units along it are -2 on the view's x axis, which points
        // right.
        ExpectVectorNear(TVector(h[0], h[1], h[2]), TVector(-2, 0, 0), 1e-4f);
    }
}

TEST(ViewParameters, FieldOfViewSetters) {
    CViewParameters v;
    v.SetFieldOfView(1.0f);
    EXPECT_FLOAT_EQ(v.tanHalfFov, std::tan(0.5f));
    EXPECT_FLOAT_EQ(v.sinHalfFov, std::sin(0.5f));
    EXPECT_FLOAT_EQ(v.cosHalfFov, std::cos(0.5f));
    v.SetFieldOfViewFromSlope(4, 3);
    // The slope is 3 over 4. The hypotenuse is 5, so sine and cosine are 0.6 and 0.8 and stay in
    // step with the tangent.
    EXPECT_FLOAT_EQ(v.tanHalfFov, 0.75f);
    EXPECT_FLOAT_EQ(v.sinHalfFov, 0.6f);
    EXPECT_FLOAT_EQ(v.cosHalfFov, 0.8f);
    EXPECT_FLOAT_EQ(v.fieldOfView, 2 * std::atan(0.75f));
}

TEST(ViewParameters, CopiesNeverShareAFrustum) {
    CViewParameters a, b;
    ASSERT_TRUE(b.RebuildFrustum(false));
    // Remembered to prove that copying into b keeps b's own solid instead of taking over a's
    // pointer, which two objects would then both hold.
    const CPolyhedron* own = b.Frustum();
    a.orientation.position.Set(1, 2, 3);
    a.SetFieldOfView(1.0f);
    a.UpdateViewProjection();
    a.RebuildFrustum(false);
    b.CopyFrom(a);
    EXPECT_EQ(b.Frustum(), own);
    EXPECT_EQ(b.orientation.position, TVector(1, 2, 3));
    EXPECT_FLOAT_EQ(b.tanHalfFov, a.tanHalfFov);
    EXPECT_TRUE(b.viewProjection == a.viewProjection);

    CViewParameters c(a);
    // A new copy starts without a solid and needs RebuildFrustum before Frustum can be used.
    EXPECT_EQ(c.Frustum(), nullptr);
    b = a;
    EXPECT_EQ(b.Frustum(), own);
    InitViewParameters(b);
    EXPECT_EQ(b.Frustum(), nullptr);
    EXPECT_TRUE(b.orientation.IsIdentity());
    b.DestroyFrustum(); // harmless without one
}

TEST(ViewFrustum, PyramidAndBoxSolids) {
    CViewParameters v;
    v.farDistance = 100;
    v.orientation.RotateLocalZ(0.5f);
    v.orientation.position.Set(10, 10, 10);
    ASSERT_TRUE(v.RebuildFrustum(false));
    const CPolyhedron* f = v.Frustum();
    // The perspective solid is a pyramid: the eye and four far corners, closed by four sides and
    // the far plane.
    EXPECT_EQ(f->Vertices().size(), 5u);
    EXPECT_EQ(f->Faces().size(), 5u);
    const COrientation& o = v.orientation;
    EXPECT_TRUE(f->ContainsPoint(o.position + o.row[0] * 50));
    EXPECT_TRUE(f->ContainsPoint(o.position + o.row[0] * 50 + o.row[2] * 60));
    EXPECT_TRUE(f->ContainsPoint(o.position + o.row[0] * 0.01f)); // no near plane
    EXPECT_FALSE(f->ContainsPoint(o.position - o.row[0] * 1));
    EXPECT_FALSE(f->ContainsPoint(o.position + o.row[0] * 101));
    EXPECT_FALSE(f->ContainsPoint(o.position + o.row[0] * 50 + o.row[2] * 70)); // above the top (half height 65)
    // 1 means wholly inside, 0 crossing the surface and -1 wholly outside. The second sphere is
    // centred on the far plane, so half of it sticks out.
    EXPECT_EQ(f->ClassifySphere(o.position + o.row[0] * 50, 1), 1);
    EXPECT_EQ(f->ClassifySphere(o.position + o.row[0] * 100, 1), 0);
    EXPECT_EQ(f->ClassifySphere(o.position - o.row[0] * 10, 1), -1);
    // Face planes point outward, so an inside point has a negative distance to each of them.
    for (const PolyFace& face : f->Faces())
        EXPECT_LT(face.Distance(f->Centre()), 0.0f);

    // A mirrored camera frame still gives outward faces.
    v.orientation.row[1] = -v.orientation.row[1];
    // Negating one axis reverses the winding of the corners; without correction the faces would
    // point inward and inside tests would fail. The reference o sees the mirrored frame too.
    ASSERT_TRUE(v.RebuildFrustum(false));
    EXPECT_TRUE(v.Frustum()->ContainsPoint(o.position + o.row[0] * 50));

    CViewParameters ortho;
    ortho.SetOrthographic();
    ortho.farDistance = 100;
    ASSERT_TRUE(ortho.RebuildFrustum(false)); // orthographic always takes the near corners
    EXPECT_EQ(ortho.Frustum()->Vertices().size(), 8u);
    EXPECT_EQ(ortho.Frustum()->Faces().size(), 6u);
    // With near corners the solid starts at 0.3, so 0.1 is outside, unlike in the pyramid.
    EXPECT_FALSE(ortho.Frustum()->ContainsPoint(TVector(0.1f, 0, 0)));
    EXPECT_TRUE(ortho.Frustum()->ContainsPoint(TVector(50, 49, 37)));
    EXPECT_FALSE(ortho.Frustum()->ContainsPoint(TVector(50, 51, 0)));
    // Width 100 over an aspect of 4/3 is 75 high, hence 37.5 each way.
    EXPECT_TRUE(ortho.Frustum()->Bounds() == TBox(TVector(0.3f, -50, -37.5f), TVector(100, 50, 37.5f)));
}

TEST(ViewFrustum, DegenerateLensFailsButStaysAttached) {
    CViewParameters v;
    // A zero angle collapses the far corners onto the view axis, leaving no volume to enclose.
    v.SetFieldOfView(0);
    EXPECT_FALSE(v.RebuildFrustum(false));
    // After a failure the pointer is set but the solid is empty, so a null test alone does not
    // tell whether the frustum is usable.
    ASSERT_NE(v.Frustum(), nullptr);
    EXPECT_TRUE(v.Frustum()->IsEmpty());
    EXPECT_FALSE(v.SetViewport(0, 0, 1, 1));
}
