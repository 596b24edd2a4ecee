#include "engine/core/engine_services.h"
#include "engine/core/octree.h"
#include "engine/mesh/light.h"
#include "engine/mesh/light_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Line {
    TVector a, b;
    std::uint32_t colour;
};

class LineRecorder : public CSceneRendererInterface {
public:
    void DrawLine(const TVector& a, const TVector& b, TColor colour) override {
        lines.push_back({a, b, colour.Packed()});
    }
    std::vector<Line> lines;
};

// Colour (1, 0.5, 0.2) packs as red 255, green 127, blue 51, alpha 255.
const TVector kColour(1.0f, 0.5f, 0.2f);
constexpr std::uint32_t kPacked = 0xFFFF7F33u;

COrientation TurnedFrame(const TVector& at) {
    COrientation f(at);
    f.row[0].Set(0.0f, 0.8f, 0.6f);
    f.row[1].Set(-1.0f, 0.0f, 0.0f);
    f.row[2].Set(0.0f, -0.6f, 0.8f);
    return f;
}

// The first 12 lines are the light's bounds box: every corner of the box is an end point.
void ExpectBoundsBox(const std::vector<Line>& lines, std::size_t first, const TBox& box) {
    for (std::size_t i = first; i < first + 12; ++i)
        for (const TVector& p : {lines[i].a, lines[i].b})
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_TRUE(p[axis] == box.min[axis] || p[axis] == box.max[axis]) << i;
}

float Distance(const TVector& a, const TVector& b) {
    return (a - b).Length();
}

} // namespace

TEST(LightDebugDraw, EachKindDrawsItsShapeInItsColour) {
    LineRecorder r;
    CAmbientLight ambient;
    ambient.Setup(kColour, TBox(TVector(-1, -2, -3), TVector(4, 5, 6)), kLightOn, 0.0f);
    ambient.DebugDraw(&r);
    ASSERT_EQ(r.lines.size(), 12u);
    ExpectBoundsBox(r.lines, 0, ambient.box);

    // Point: a cross of half size 1, the box, then spheres of the inner and the outer radius.
    r.lines.clear();
    const TVector at(3.0f, -1.0f, 2.0f);
    CPointLight point;
    point.Setup(kColour, at, kLightOn | kLightExplicitExtent, 6.0f, 2.0f, 2);
    point.DebugDraw(&r);
    ASSERT_EQ(r.lines.size(), 3u + 12u + 48u + 48u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(Distance(r.lines[i].a, at), 1.0f);
        EXPECT_FLOAT_EQ(Distance(r.lines[i].b, at), 1.0f);
    }
    ExpectBoundsBox(r.lines, 3, point.box);
    for (int i = 0; i < 96; ++i)
        EXPECT_NEAR(Distance(r.lines[15 + i].a, at), i < 48 ? 2.0f : 6.0f, 1e-4f) << i;

    // Directional: rings of the inner half-width round the start and the end of the beam, and
    // four lines of the beam's length along its axis between them.
    r.lines.clear();
    CDirectionalLight beam;
    const COrientation frame = TurnedFrame(TVector(1.0f, 2.0f, 3.0f));
    beam.Setup(kColour, frame, kLightOn | kLightExplicitExtent, 20.0f, 15.0f, 4.0f, 3.0f);
    beam.DebugDraw(&r);
    ASSERT_EQ(r.lines.size(), 12u + 31u + 31u + 4u);
    ExpectBoundsBox(r.lines, 0, beam.box);
    const TVector end = frame.position + frame.row[0] * 20.0f;
    for (int i = 0; i < 62; ++i) {
        const TVector& centre = i < 31 ? frame.position : end;
        const TVector d = r.lines[12 + i].a - centre;
        EXPECT_NEAR(d.Length(), 3.0f, 1e-4f) << i;
        EXPECT_NEAR(d.Dot(frame.row[0]), 0.0f, 1e-4f) << i;
    }
    for (int i = 0; i < 4; ++i) {
        const Line& l = r.lines[74 + i];
        const TVector d = l.b - l.a;
        EXPECT_NEAR(d.Dot(frame.row[0]), 20.0f, 1e-4f);
        EXPECT_NEAR(d.Length(), 20.0f, 1e-4f);
        EXPECT_NEAR(Distance(l.a, frame.position), 3.0f, 1e-4f);
    }

    // Spot: for the outer and then the inner cone a rim on the sphere of the outer radius at
    // the cone's half-angle, and four lines from the apex to it.
    r.lines.clear();
    CSpotLight spot;
    spot.Setup(kColour, frame, 10.0f, 5.0f, 90.0f, 40.0f, 2, kLightOn);
    spot.DebugDraw(&r);
    ASSERT_EQ(r.lines.size(), 12u + 2u * (31u + 4u));
    ExpectBoundsBox(r.lines, 0, spot.box);
    for (int cone = 0; cone < 2; ++cone) {
        const float halfAngle = cone == 0 ? spot.outerHalfAngle : spot.innerHalfAngle;
        for (int i = 0; i < 35; ++i) {
            const Line& l = r.lines[12 + cone * 35 + i];
            const TVector rim = i < 31 ? l.a : l.b;
            if (i >= 31) {
                EXPECT_TRUE(l.a == frame.position);
            }
            const TVector d = rim - frame.position;
            EXPECT_NEAR(d.Length(), 10.0f, 1e-4f) << cone << " " << i;
            EXPECT_NEAR(std::acos(d.Dot(frame.row[0]) / d.Length()), halfAngle, 1e-4f) << cone << " " << i;
        }
    }
    for (const Line& l : r.lines)
        EXPECT_EQ(l.colour, kPacked);
}

TEST(LightDebugDraw, TheManagerDrawsEveryLightInListOrder) {
    CSceneLightManager manager(nullptr);
    CPointLight point;
    point.Setup(kColour, TVector(1, 1, 1), kLightOn | kLightExplicitExtent, 6.0f, 2.0f, 2);
    CAmbientLight ambient;
    ambient.Setup(kColour, TBox(TVector(-1, -1, -1), TVector(1, 1, 1)), kLightOn, 0.0f);
    manager.AddLight(&point);
    manager.AddLight(&ambient);
    LineRecorder r;
    manager.DebugDraw(&r);
    ASSERT_EQ(r.lines.size(), 111u + 12u);
    EXPECT_FLOAT_EQ(Distance(r.lines[0].a, TVector(1, 1, 1)), 1.0f); // the point light's cross first
    ExpectBoundsBox(r.lines, 111, ambient.box);
    manager.DebugDraw(nullptr);
}

// A level empties its octree after its light manager: the lights the manager owns and the
// default ambient light must be out of the octree by then, or the level would free them.
TEST(LightManagerClear, OwnedLightsAndTheDefaultAmbientLeaveTheOctree) {
    COctree octree;
    octree.Build(TBox(TVector(-50, -50, -50), TVector(50, 50, 50)));
    CPointLight kept;
    kept.Setup(kColour, TVector(1, 1, 1), kLightOn, 0.0f, 0.0f, 2);
    CSceneLightManager manager(&octree);
    manager.AddLevelLights();
    manager.AddLight(&kept);
    auto* owned = new CPointLight;
    owned->Setup(kColour, TVector(-3, 2, 1), kLightOn, 0.0f, 0.0f, 2);
    manager.AddLight(std::unique_ptr<::CLight>(owned));
    ASSERT_EQ(octree.Members().size(), 3u);
    manager.Clear();
    // The light the caller keeps stays where the caller put it.
    ASSERT_EQ(octree.Members().size(), 1u);
    EXPECT_EQ(octree.Members()[0], static_cast<CBoundedObject*>(&kept));
    EXPECT_EQ(GetDefaultAmbientLight()->octree, nullptr);
    octree.RemoveObject(&kept);
}
