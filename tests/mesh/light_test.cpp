/*
 * Checks scene lights from their byte form to the light they cast. A LightDescription is written
 * to bytes, CreateLight turns the bytes into a light or refuses them, and the tests then read its
 * derived radii, cone angles and device values, or sample it at points. FactorAt gives the
 * intensity at a point, with shadows when an octree is passed, and ColorAt gives the colour a
 * surface receives there; the colour tests take the intensity first. The shadow tests put flat
 * panes into an octree between the lights and the sampled point, so the expected factor depends on
 * the panes' heights and alpha values.
 */
#include "engine/mesh/light.h"

#include "engine/core/intersection.h"
#include "engine/core/octree.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Goes through the byte form, so each light made here also exercises the writer and the reader. A
// refused description comes back as a null pointer, which the tests compare against directly;
// otherwise the caller owns the light.
std::unique_ptr<CSceneLight> Make(const LightDescription& d) {
    std::uint8_t bytes[kLightDescriptionSize];
    WriteLightDescription(d, bytes);
    return std::unique_ptr<CSceneLight>(CreateLight(bytes, sizeof bytes));
}

// The two radii count only when flags holds kLightExplicitExtent; without it the light derives
// both from its colour. The frame is left at the description's default, so tests that need another
// position set it afterwards.
LightDescription Point(TVector colour, std::uint32_t flags, float outer = 0.0f, float inner = 0.0f,
                       std::uint32_t falloff = 2) {
    LightDescription d;
    d.type = CLight::kPoint;
    d.flags = flags;
    d.colour = colour;
    d.radius = outer;
    d.inner = inner;
    d.falloff = falloff;
    return d;
}

// The cone angles are full angles in degrees and travel in range and range2. Unlike a point light,
// a spot uses its radii without kLightExplicitExtent. The equal defaults of 100 leave no fade with
// distance, so only the angle matters unless a test passes other radii.
LightDescription Spot(float cone, float innerCone, float outer = 100.0f, float inner = 100.0f) {
    LightDescription d;
    d.type = CLight::kSpot;
    d.flags = kLightOn;
    d.colour = TVector(1.0f, 1.0f, 1.0f);
    d.radius = outer;
    d.inner = inner;
    d.range = cone;
    d.range2 = innerCone;
    return d;
}

// Without an octree no shadow is looked for. The default ray flags match the category Pane gives
// itself, so the panes are candidates for blocking unless a test passes other flags.
float FactorAt(CSceneLight& light, const TVector& p, COctree* octree = nullptr, bool translucent = false,
               std::uint32_t rayFlags = 0x400) {
    const COrientation& frame = light.GetWorldTransform();
    return light.GetIntensityAt(p, octree, &frame, translucent, rayFlags);
}

// The result starts at -1 in each channel, a colour no test expects, so a call that left it
// unwritten could not pass for black.
TVector ColorAt(CSceneLight& light, const TVector& normal, const TVector& p) {
    const COrientation& frame = light.GetWorldTransform();
    TVector out(-1.0f, -1.0f, -1.0f);
    light.GetColorAt(&out, normal, p, &frame);
    return out;
}

TEST(LightCreate, DescriptionsGiveTheLightTheyNameOrNone) {
    std::uint8_t bytes[kLightDescriptionSize];
    LightDescription d = Point(TVector(1, 1, 1), kLightOn);
    WriteLightDescription(d, bytes);
    EXPECT_EQ(CreateLight(bytes, kLightDescriptionSize - 1), nullptr);
    EXPECT_EQ(CreateLight(nullptr, kLightDescriptionSize), nullptr);

    // 5 and 0 are the nearest values on either side of the valid types 1 to 4.
    d.type = 5;
    EXPECT_EQ(Make(d), nullptr);
    d.type = 0;
    EXPECT_EQ(Make(d), nullptr);

    // Each bad number is tried in three places, an angle, a colour channel and a frame row,
    // because a single one that got through would spread into the derived values.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float v : bad) {
        LightDescription n = Spot(45.0f, 30.0f);
        n.range = v; // would reach the cone clamp
        EXPECT_EQ(Make(n), nullptr);
        n = Point(TVector(1, v, 1), kLightOn);
        EXPECT_EQ(Make(n), nullptr);
        n = Point(TVector(1, 1, 1), kLightOn);
        n.frame.row[2].z = v;
        EXPECT_EQ(Make(n), nullptr);
    }
    // Finite numbers whose derived sizes overflow: ten times the channel, a radius squared.
    EXPECT_EQ(Make(Point(TVector(1, 1.7e38f, 1), kLightOn)), nullptr);
    // 1e20 fits a float, but its square, 1e40, is past the float limit of about 3.4e38. In the
    // same way the channel of 1.7e38 above is finite, while ten times it is not.
    EXPECT_EQ(Make(Point(TVector(1, 1, 1), kLightOn | kLightExplicitExtent, 1e20f, 1.0f)), nullptr);
    // Refused without kLightExplicitExtent, since a spot uses its radii whatever that flag says.
    EXPECT_EQ(Make(Spot(45.0f, 30.0f, 1e20f, 1.0f)), nullptr);

    const char* names[] = {"Light_AMBIENT", "Light_DIRECT", "Light_POINT", "Light_SPOT"};
    for (std::uint32_t type = 1; type <= 4; ++type) {
        // One description serves all four kinds: only the type changes, so a difference in the
        // result comes from the type alone.
        LightDescription t = Spot(45.0f, 30.0f);
        t.type = type;
        t.box = TBox(TVector(0, 0, 0), TVector(1, 1, 1));
        auto light = Make(t);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->type, type);
        EXPECT_STREQ(light->GetName(), names[type - 1]);
        EXPECT_EQ(light->factor, 1.0f);
        EXPECT_EQ(light->categoryFlags, kLightBoundedFlags);
    }
}

// Writes the bytes by hand instead of calling WriteLightDescription. A round trip would still pass
// if writer and reader agreed on a wrong offset; this test would not. Bytes that are not set stay
// zero.
TEST(LightCreate, DescriptionFieldsSitAtTheirOffsets) {
    std::uint8_t bytes[kLightDescriptionSize] = {};
    auto put = [&](std::size_t at, float v) { std::memcpy(bytes + at, &v, 4); };
    auto putU = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes + at, &v, 4); };
    putU(0, CLight::kAmbient);
    putU(4, kLightOn | kLightExclusive);
    put(8, 0.5f);
    put(12, 0.25f);
    put(16, 2.0f);
    // Six floats from offset 76 on: i = 0 to 2 give the minimum corner -1, -2, -3, and i = 3 to 5
    // give 1 + i, the maximum corner 4, 5, 6.
    for (int i = 0; i < 6; ++i)
        put(76 + 4 * i, i < 3 ? -1.0f - i : 1.0f + i);
    put(116, 7.0f);
    auto light = std::unique_ptr<CSceneLight>(CreateLight(bytes, sizeof bytes));
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->flags, kLightOn | kLightExclusive);
    EXPECT_EQ(light->colourValue, TVector(0.5f, 0.25f, 2.0f));
    EXPECT_EQ(light->box.min, TVector(-1, -2, -3));
    EXPECT_EQ(light->box.max, TVector(4, 5, 6));
    EXPECT_EQ(light->key, 7.0f);
}

TEST(LightCreate, AnAttachmentLightTakesTheAttachmentsWorldTransform) {
    LightDescription d = Point(TVector(1, 1, 1), kLightOn);
    // A position far from the attachment's, so a light that kept its own frame would fail the
    // checks below.
    d.frame.position = TVector(100, 100, 100);
    std::uint8_t bytes[kLightDescriptionSize];
    WriteLightDescription(d, bytes);
    MeshAttachment attachment;
    attachment.type = kAttachLight;
    attachment.SetData(bytes, sizeof bytes);
    COrientation world;
    world.position = TVector(3, 4, 5);
    auto light = std::unique_ptr<CSceneLight>(CreateLightFromAttachment(attachment, world));
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetWorldTransform().position, TVector(3, 4, 5));
    // The brightest channel is 1, so the radius is 10 and the box starts at (3 - 10, 4 - 10, 5 -
    // 10). The box therefore has to be built from the attachment's transform as well.
    EXPECT_EQ(light->box.min, TVector(-7, -6, -5));
    // One byte short of a description: the attachment path has to refuse it just as CreateLight
    // does.
    attachment.SetData(bytes, sizeof bytes - 1);
    EXPECT_EQ(CreateLightFromAttachment(attachment, world), nullptr);
}

TEST(LightSetup, RadiiAndConesAreDerivedAndClamped) {
    // Without an explicit extent both radii are ten times the brightest channel: no fade band.
    auto plain = Make(Point(TVector(1.0f, 0.5f, 0.2f), kLightOn, 3.0f, 1.0f));
    auto& p = static_cast<CPointLight&>(*plain);
    EXPECT_FLOAT_EQ(p.outerRadius, 10.0f);
    EXPECT_FLOAT_EQ(p.innerRadius, 10.0f);
    EXPECT_EQ(FactorAt(p, TVector(9.9f, 0, 0)), 1.0f);
    // The length of (0, -6, 7) is about 9.2, inside the radius of 10 although the components add
    // up to more.
    EXPECT_EQ(FactorAt(p, TVector(0, -6.0f, 7.0f)), 1.0f);
    EXPECT_EQ(FactorAt(p, TVector(10.1f, 0, 0)), 0.0f);
    EXPECT_FLOAT_EQ(p.box.max.x, 10.0f);

    // An explicit outer radius of 0 still falls back to the brightest channel.
    auto zero = Make(Point(TVector(0.3f, 2.0f, 0.1f), kLightOn | kLightExplicitExtent, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(static_cast<CPointLight&>(*zero).outerRadius, 20.0f);
    // Only the outer radius falls back, to 10 x 2.0 = 20; the explicit inner radius of 1 is kept.
    EXPECT_FLOAT_EQ(static_cast<CPointLight&>(*zero).innerRadius, 1.0f);

    // Explicit radii fade linearly between inner and outer.
    auto band = Make(Point(TVector(1, 1, 1), kLightOn | kLightExplicitExtent, 10.0f, 5.0f));
    EXPECT_EQ(FactorAt(*band, TVector(0, 4.0f, 0)), 1.0f);
    // (10 - 7.5) / (10 - 5) = 0.5.
    EXPECT_NEAR(FactorAt(*band, TVector(0, 7.5f, 0)), 0.5f, 1e-5f);

    // The outer cone is held to 1 to 179 degrees first, and the inner one then to 0 up to that
    // outer cone. So 200 becomes 179, 0.5 becomes 1, an inner 60 in a cone of 40 becomes 40, and
    // -5 becomes 0.
    struct Cone {
        float cone, inner, wantOuterDeg, wantInnerDeg;
    } cones[] = {{200.0f, 10.0f, 179.0f, 10.0f},
                 {0.5f, 0.0f, 1.0f, 0.0f},
                 {40.0f, 60.0f, 40.0f, 40.0f},
                 {90.0f, -5.0f, 90.0f, 0.0f}};
    for (const Cone& c : cones) {
        auto s = Make(Spot(c.cone, c.inner));
        auto& spot = static_cast<CSpotLight&>(*s);
        // 0.008726646 is pi / 360: it halves the full angle and turns degrees into radians in one
        // step.
        EXPECT_NEAR(spot.outerHalfAngle, c.wantOuterDeg * 0.008726646f, 1e-6f) << c.cone;
        EXPECT_NEAR(spot.innerHalfAngle, c.wantInnerDeg * 0.008726646f, 1e-6f) << c.cone;
    }
}

// What the device reads of each kind: its reach, falloff, full cone angles in radians and its
// world frame, whose row 0 is the direction the light travels.
TEST(LightSetup, EachKindGivesTheDeviceItsReach) {
    LightDescription sun;
    sun.type = CLight::kDirectional;
    sun.flags = kLightOn | kLightExplicitExtent;
    sun.colour = TVector(1.0f, 0.5f, 0.25f);
    sun.frame.row[0] = TVector(0.0f, 0.0f, -1.0f);
    sun.frame.row[2] = TVector(1.0f, 0.0f, 0.0f);
    sun.frame.position = TVector(3.0f, 4.0f, 50.0f);
    // range, range2 and radius all differ, so the check on directionalRange shows that the device
    // gets range and not one of the other two.
    sun.range = 120.0f;
    sun.range2 = 100.0f;
    sun.radius = 40.0f;
    auto d = Make(sun);
    CRenderLight& device = *d;
    EXPECT_EQ(device.kind, CLight::kDirectional);
    EXPECT_EQ(device.directionalRange, 120.0f);
    EXPECT_EQ(device.colour[1], 0.5f);
    EXPECT_EQ(device.intensity, 1.0f);
    EXPECT_EQ(device.GetWorldTransform().row[0], TVector(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(device.GetWorldTransform().position, TVector(3.0f, 4.0f, 50.0f));

    auto p = Make(Point(TVector(1, 1, 1), kLightOn | kLightExplicitExtent, 12.0f, 2.0f, 3));
    EXPECT_EQ(p->kind, CLight::kPoint);
    // For a point light the device's range is the outer radius, 12, and its attenuation is the
    // falloff number of the description.
    EXPECT_EQ(static_cast<CRenderLight&>(*p).range, 12.0f);
    EXPECT_EQ(static_cast<CRenderLight&>(*p).attenuation, 3u);

    auto s = Make(Spot(60.0f, 20.0f, 30.0f, 10.0f));
    CRenderLight& spot = *s;
    EXPECT_EQ(spot.kind, CLight::kSpot);
    EXPECT_EQ(spot.range, 30.0f);
    // Spot() sets no falloff, so this is what a description left at its default gives.
    EXPECT_EQ(spot.attenuation, 0u);
    // The device takes full angles, hence pi / 180 here, while the light itself keeps half angles.
    EXPECT_NEAR(spot.outerCone, 60.0f * 0.017453292f, 1e-6f);
    EXPECT_NEAR(spot.innerCone, 20.0f * 0.017453292f, 1e-6f);
}

TEST(LightIntensity, EachKindCoversItsShape) {
    LightDescription a;
    a.type = CLight::kAmbient;
    a.flags = kLightOn;
    a.colour = TVector(1, 1, 1);
    a.box = TBox(TVector(5, 5, 5), TVector(-5, -5, -5)); // corners either way round
    auto ambient = Make(a);
    // A corner of the box still counts as inside, and there is no fade: just past the face the
    // factor drops to 0.
    EXPECT_EQ(FactorAt(*ambient, TVector(5, -5, 0)), 1.0f);
    EXPECT_EQ(FactorAt(*ambient, TVector(5.01f, 0, 0)), 0.0f);

    // Default beam: 8000 long, radius 8000, along +x from the origin.
    LightDescription dd;
    dd.type = CLight::kDirectional;
    dd.flags = kLightOn;
    dd.colour = TVector(1, 1, 1);
    auto dir = Make(dd);
    EXPECT_EQ(FactorAt(*dir, TVector(7999, 0, 0)), 1.0f);
    // The distance from the axis is sqrt(5000² + 6000²), about 7810, still within the 8000 radius.
    EXPECT_EQ(FactorAt(*dir, TVector(10, 5000, 6000)), 1.0f);
    EXPECT_EQ(FactorAt(*dir, TVector(-0.1f, 0, 0)), 0.0f);
    EXPECT_EQ(FactorAt(*dir, TVector(8001, 0, 0)), 0.0f);
    EXPECT_EQ(FactorAt(*dir, TVector(10, 8001, 0)), 0.0f);

    // Explicit beam: fades across the width and along the range.
    dd.flags = kLightOn | kLightExplicitExtent;
    // Full strength up to 50 along the beam and 5 away from its axis, then fading to 0 at 100 and
    // at 10.
    dd.range = 100.0f;
    dd.range2 = 50.0f;
    dd.radius = 10.0f;
    dd.inner = 5.0f;
    auto beam = Make(dd);
    EXPECT_NEAR(FactorAt(*beam, TVector(20, 7.5f, 0)), 0.5f, 1e-5f);
    EXPECT_NEAR(FactorAt(*beam, TVector(75, 0, 0)), 0.5f, 1e-5f);
    // The two fades multiply: (100 - 75) / 50 along the beam times (10 - 7.5) / 5 across it is 0.5
    // x 0.5.
    EXPECT_NEAR(FactorAt(*beam, TVector(75, 0, 7.5f)), 0.25f, 1e-5f);

    // Spot of 60 degrees with a 20-degree full-strength core, along +x.
    auto s = Make(Spot(60.0f, 20.0f));
    EXPECT_EQ(FactorAt(*s, TVector(10, 1, 0)), 1.0f);                                  // ~5.7 degrees
    // The half angles are 10 and 30 degrees, so 20 degrees off the axis lies midway in the fade.
    // The tangent places the point at that angle.
    EXPECT_NEAR(FactorAt(*s, TVector(10, 10 * std::tan(0.3490659f), 0)), 0.5f, 1e-3f); // 20 degrees
    EXPECT_EQ(FactorAt(*s, TVector(10, 10, 0)), 0.0f);                                 // 45 degrees
    EXPECT_EQ(FactorAt(*s, TVector(-10, 0, 0)), 0.0f);
    EXPECT_EQ(FactorAt(*s, TVector(101, 0, 0)), 0.0f);
}

TEST(LightColor, SurfaceTermsAndFalloff) {
    // The light sits at the origin, so with s = point · normal the expected values are -s over a
    // divisor the falloff picks. At distance 4 head-on, falloff 2 gives 4 / 16 and falloff 3 gives
    // 4 / 64. For the slanted normal s is -1.8, and 1.8 / 3 = 0.6.
    struct Case {
        std::uint32_t falloff;
        TVector point, normal;
        float want; // per channel, colour 1
    } cases[] = {
        {2, {4, 0, 0}, {-1, 0, 0}, 1.0f / 4.0f},  // distance squared
        {3, {0, 4, 0}, {0, -1, 0}, 1.0f / 16.0f}, // approximate length cubed, on an axis
        {0, {0, 0, 4}, {0, 0, -1}, 1.0f},         // approximate length: -s / A = 1
        {1, {3, 0, 0}, {-0.6f, -0.8f, 0}, 0.6f},  // slanted normal
        {7, {4, 0, 0}, {-1, 0, 0}, 1.0f},         // unknown falloff: the factor itself
        {2, {4, 0, 0}, {1, 0, 0}, 0.0f},          // facing away: black
    };
    for (const Case& c : cases) {
        // Both radii are 50, beyond each test point, so the factor is 1 and the result shows the
        // surface term and the falloff alone.
        auto light = Make(Point(TVector(1, 1, 1), kLightOn | kLightExplicitExtent, 50.0f, 50.0f, c.falloff));
        ASSERT_EQ(FactorAt(*light, c.point), 1.0f);
        const TVector got = ColorAt(*light, c.normal, c.point);
        EXPECT_NEAR(got.x, c.want, 1e-5f) << c.falloff;
        EXPECT_EQ(got.x, got.z);
    }

    // A light that is off gives black whatever its factor.
    auto off = Make(Point(TVector(1, 1, 1), kLightExplicitExtent, 50.0f, 50.0f, 4));
    FactorAt(*off, TVector(1, 0, 0));
    EXPECT_EQ(ColorAt(*off, TVector(-1, 0, 0), TVector(1, 0, 0)), TVector());

    LightDescription dd;
    dd.type = CLight::kDirectional;
    dd.flags = kLightOn;
    dd.colour = TVector(2, 1, 0);
    auto dir = Make(dd);
    FactorAt(*dir, TVector(10, 0, 0));
    // Facing the beam squarely returns the colour itself: distance does not weaken it, and the
    // channel of 2 is not cut to 1 at this stage.
    EXPECT_EQ(ColorAt(*dir, TVector(-1, 0, 0), TVector(10, 0, 0)), TVector(2, 1, 0));
    EXPECT_EQ(ColorAt(*dir, TVector(1, 0, 0), TVector(10, 0, 0)), TVector());

    // Packing is where channels are limited: 2.0 becomes FF, -1.0 becomes 00, and 0.5 x 255 =
    // 127.5 is cut down to 7F. Alpha comes out as FF.
    EXPECT_EQ(LightColorToTColor(TVector(2.0f, 0.5f, -1.0f)).Packed(), 0xFFFF7F00u);
    // Equals the largest magnitude plus a quarter of each of the others, 4 + 0.5 + 0.25; the true
    // length is about 4.58. On an axis both agree, which is why the falloff cases above sit on
    // axes.
    EXPECT_FLOAT_EQ(TVector(-1, 4, 2).ApproxLength(), 4.75f);
}

// A flat square in the plane z = height that reports its colour when the query asks.
class Pane : public CBoundedObject {
public:
    Pane(float height, TColor colour) : colour_(colour) {
        box = TBox(TVector(-20, -20, height), TVector(20, 20, height));
        categoryFlags = 0x400;
        h_ = height;
    }
    // The square is tested as two triangles that share the diagonal a to c. The second call stands
    // before the || so that it runs even when the first triangle was hit.
    bool Intersect(GenericIntersection& query) override {
        const TVector a(-20, -20, h_), b(20, -20, h_), c(20, 20, h_), d(-20, 20, h_);
        const TVector n(0, 0, 1);
        bool hit = query.IntersectTriangle(a, b, c, n, 1);
        hit = query.IntersectTriangle(a, c, d, n, 1) || hit;
        if (hit && (query.flags & 0x400))
            query.result.color = colour_;
        return hit;
    }

private:
    TColor colour_;
    float h_ = 0.0f;
};

// The octree is declared before the panes and is therefore destroyed after them, so each pane goes
// away while the octree that holds it still exists.
struct ShadowScene : ::testing::Test {
    void SetUp() override { octree.Build(TBox(TVector(-64, -64, -64), TVector(64, 64, 64))); }
    // The octree receives a bare pointer while the vector keeps ownership. Panes are held by
    // unique_ptr so that growth of the vector does not move them.
    void Add(float height, std::uint32_t argb) {
        panes.push_back(std::make_unique<Pane>(height, TColor(argb)));
        octree.InsertObject(panes.back().get());
    }
    // One point, one spot and one directional light, all at (0, 0, 10) and reaching the origin.
    // Inner and outer sizes are equal in each, so without a blocker the factor at the origin is
    // exactly 1 and any loss comes from the panes.
    std::vector<std::unique_ptr<CSceneLight>> Lights() {
        std::vector<std::unique_ptr<CSceneLight>> out;
        const std::uint32_t f = kLightOn | kLightShadows | kLightExplicitExtent;
        LightDescription p = Point(TVector(1, 1, 1), f, 40.0f, 40.0f);
        p.frame.position = TVector(0, 0, 10);
        out.push_back(Make(p));
        LightDescription s = Spot(90.0f, 90.0f, 40.0f, 40.0f);
        s.flags = f;
        s.frame.row[0] = TVector(0, 0, -1); // pointing down
        s.frame.row[1] = TVector(0, 1, 0);
        s.frame.row[2] = TVector(1, 0, 0);
        s.frame.position = TVector(0, 0, 10);
        out.push_back(Make(s));
        LightDescription d;
        d.type = CLight::kDirectional;
        d.flags = f;
        d.colour = TVector(1, 1, 1);
        d.range = d.range2 = 40.0f;
        d.radius = d.inner = 30.0f;
        d.frame.row[0] = TVector(0, 0, -1);
        d.frame.row[1] = TVector(0, 1, 0);
        d.frame.row[2] = TVector(1, 0, 0);
        d.frame.position = TVector(0, 0, 10);
        out.push_back(Make(d));
        return out;
    }
    COctree octree;
    std::vector<std::unique_ptr<Pane>> panes;
};

TEST_F(ShadowScene, OpaqueBlockerShadowsOnlyObjectsWithTheRayFlags) {
    Add(5.0f, 0x80FFFFFFu);
    // The light is at height 10 and the pane at 5, so the point at 7 has the pane behind it and
    // must stay lit.
    const TVector below(0, 0, 0), beside(0, 0, 7);
    for (auto& light : Lights()) {
        SCOPED_TRACE(light->GetName());
        EXPECT_EQ(FactorAt(*light, below, &octree, false, 0x400), 0.0f);
        EXPECT_EQ(FactorAt(*light, beside, &octree, false, 0x400), 1.0f);
        EXPECT_EQ(FactorAt(*light, below, &octree, false, 0xFFFFFFFFu), 1.0f); // nothing carries all bits
        EXPECT_EQ(FactorAt(*light, below, nullptr, false, 0x400), 1.0f);
        // With the flag cleared the light ignores the octree, even though the blocker is still in
        // it.
        light->flags &= ~kLightShadows;
        EXPECT_EQ(FactorAt(*light, below, &octree, false, 0x400), 1.0f);
    }
}

TEST_F(ShadowScene, TranslucentBlockersPassLightByTheirAlpha) {
    Add(5.0f, 0x80FFFFFFu); // alpha 128: half
    for (auto& light : Lights())
        EXPECT_NEAR(FactorAt(*light, TVector(0, 0, 0), &octree, true, 0x400), 0.5f, 1e-5f) << light->GetName();
    // The passed shares multiply: (1 - 128/256) x (1 - 192/256) = 0.5 x 0.25 = 0.125.
    Add(2.0f, 0xC0FF0000u); // alpha 192: a quarter more
    for (auto& light : Lights())
        EXPECT_NEAR(FactorAt(*light, TVector(0, 0, 0), &octree, true, 0x400), 0.125f, 1e-5f) << light->GetName();
    Add(8.0f, 0x000000FFu); // opaque black
    // The alpha byte here is 0, yet the pane is expected to stop all light, not to pass all of it
    // as 1 - 0/256 would.
    for (auto& light : Lights())
        EXPECT_EQ(FactorAt(*light, TVector(0, 0, 0), &octree, true, 0x400), 0.0f) << light->GetName();
}

TEST_F(ShadowScene, TheFourthTranslucentHitIsOpaque) {
    // Each pane has alpha 16 and passes 0.9375. Four of them would still leave about 0.77 by
    // multiplication, so the 0 below can only come from the limit on hits.
    for (float h : {1.0f, 3.0f, 5.0f, 7.0f})
        Add(h, 0x10FFFFFFu);
    for (auto& light : Lights())
        EXPECT_EQ(FactorAt(*light, TVector(0, 0, 0), &octree, true, 0x400), 0.0f) << light->GetName();
    // Destroying the pane at height 7 has to take it out of the octree as well, since nothing else
    // here removes it. The remaining three give 0.9375³, about 0.824.
    panes.pop_back();
    const float three = std::pow(1.0f - 16.0f / 256.0f, 3.0f);
    for (auto& light : Lights())
        EXPECT_NEAR(FactorAt(*light, TVector(0, 0, 0), &octree, true, 0x400), three, 1e-5f) << light->GetName();
}

} // namespace
