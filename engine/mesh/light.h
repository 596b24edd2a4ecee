#pragma once
// Scene lights: a transform node and an octree object that says how strongly it reaches a point
// (GetIntensityAt, shadows included) and what colour it adds to a surface there (GetColorAt).
// The device's light (the level's least light with its reach) is the third base, so the level's
// manager interface can hold these lights and the device can draw with them.

#include "engine/core/bounded_object.h"
#include "engine/core/box.h"
#include "engine/core/color.h"
#include "engine/core/level_services.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"
#include "engine/mesh/xform_node.h"
#include "engine/render/render_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

class COctree;
class CSceneRendererInterface;

// Light flag bits.
enum : std::uint32_t {
    kLightOn = 0x01,
    kLightSelect = 0x02,
    kLightShadows = 0x04,
    kLightExclusive = 0x20,
    kLightExplicitExtent = 0x40,
    kLightInstance = 0x80,
};
constexpr std::uint32_t kLightBoundedFlags = 0x4000;
constexpr std::size_t kLightDescriptionSize = 120;

// The 120-byte light description of a mesh attachment (type 10000), as read field by field.
struct LightDescription {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    TVector colour;
    COrientation frame;  // rotation rows and position
    float radius = 0.0f; // point outer radius, directional half-width, spot outer radius
    TBox box;            // ambient extent
    std::uint32_t falloff = 0;
    float inner = 0.0f;  // point and spot inner radius, directional inner half-width
    float range = 0.0f;  // directional range, spot cone angle (degrees)
    float range2 = 0.0f; // directional inner range, spot inner cone angle (degrees)
    float key = 0.0f;
};
// False (with a debug line) when fewer than 120 bytes are given or a number is not finite.
bool ReadLightDescription(const std::uint8_t* bytes, std::size_t size, LightDescription* out);
// The 120-byte image of a description (tests and tools build descriptions with it).
void WriteLightDescription(const LightDescription& description, std::uint8_t out[kLightDescriptionSize]);

// Raised whenever a scene light is destroyed, so records that name lights by pointer know to
// check them before following one.
std::uint32_t CurrentLightGeneration();

// Channels x 255, truncated and clamped, alpha 255.
TColor LightColorToTColor(const TVector& colour);

class CSceneLight : public CXFormNode, public CBoundedObject, public CRenderLight {
public:
    CSceneLight();
    ~CSceneLight() override;

    const COrientation& GetWorldTransform() override { return CXFormNode::GetWorldTransform(); }

    const char* GetName() override;
    // Stores the factor (0 to 1) at the point and returns it. frame is the light's world
    // transform; octree null means no shadows; rayFlags is the mask an octree object must carry
    // in full to block a shadow ray.
    virtual float GetIntensityAt(TVector point, COctree* octree, const COrientation* frame, bool translucent,
                                 std::uint32_t rayFlags) = 0;
    // The colour for a surface point with a unit normal, from the stored factor.
    virtual void GetColorAt(TVector* out, const TVector& normal, const TVector& point, const COrientation* frame) = 0;
    // The light's shape as wire lines in its colour; nothing for the base light.
    virtual void DebugDraw(CSceneRendererInterface*) {}

    std::uint32_t type = kNone;
    std::uint32_t flags = 0;
    TVector colourValue;
    float factor = 1.0f;
    float key = 0.0f;

protected:
    // What every set-up stores (also mirrored into the least light's fields).
    void SetupCommon(std::uint32_t lightType, const TVector& colour, std::uint32_t lightFlags);
    // The shadow test along start..end; returns the factor it leaves.
    float TraceShadow(COctree* octree, TVector start, const TVector& end, const TVector& restartDir, float factorIn,
                      bool translucent, std::uint32_t rayFlags, bool stopAtZero);
};

class CAmbientLight : public CSceneLight {
public:
    CAmbientLight();
    void Setup(const TVector& colour, const TBox& bounds, std::uint32_t flags, float key);
    float GetIntensityAt(TVector point, COctree* octree, const COrientation* frame, bool translucent,
                         std::uint32_t rayFlags) override;
    void GetColorAt(TVector* out, const TVector& normal, const TVector& point, const COrientation* frame) override;
    // Its bounds box.
    void DebugDraw(CSceneRendererInterface* renderer) override;

    // What the two calls above do, for a caller that knows the class and spares the dispatch.
    float AmbientIntensityAt(const TVector& p) {
        bool inside = true;
        for (int i = 0; i < 3; ++i) {
            const float lo = std::min(box.min[i], box.max[i]), hi = std::max(box.min[i], box.max[i]);
            inside = inside && p[i] >= lo && p[i] <= hi;
        }
        factor = inside ? 1.0f : 0.0f;
        return factor;
    }
    void AmbientColorAt(TVector* out) const {
        if (!(flags & kLightOn) || factor == 0.0f) {
            out->Set(0.0f, 0.0f, 0.0f);
            return;
        }
        *out = colourValue * factor;
    }
};

class CDirectionalLight : public CSceneLight {
public:
    CDirectionalLight();
    void Setup(const TVector& colour, const COrientation& frame, std::uint32_t flags, float range, float innerRange,
               float halfWidth, float innerHalfWidth);
    float GetIntensityAt(TVector point, COctree* octree, const COrientation* frame, bool translucent,
                         std::uint32_t rayFlags) override;
    void GetColorAt(TVector* out, const TVector& normal, const TVector& point, const COrientation* frame) override;
    // Its bounds box, and circles of the inner half-width across the start and the end of the
    // beam joined by four lines along it.
    void DebugDraw(CSceneRendererInterface* renderer) override;

    // Whether the beam reaches p: l is p in the light's frame, r2 its squared distance off the axis.
    bool Reaches(const TVector& p, const COrientation& frame, TVector& l, float& r2) const {
        frame.InverseTransformPoint(p, l);
        r2 = l.y * l.y + l.z * l.z;
        return l.x >= 0.0f && !(l.x > beamRange) && !(r2 > halfWidthSq);
    }
    // A factor f > 0 faded across the rim and towards the end of the beam.
    float Fade(const TVector& l, float r2, float f) const {
        if (r2 > innerHalfWidthSq && widthDiff > 0.0f)
            f *= 1.0f - (std::sqrt(r2) - innerHalfWidth) * widthRecip;
        if (l.x > innerRange && rangeDiff > 0.0f)
            f *= 1.0f - (l.x - innerRange) * rangeRecip;
        return f;
    }
    // GetIntensityAt without shadows and GetColorAt, for a caller that knows the class.
    float UnshadowedIntensityAt(const TVector& p, const COrientation& frame) {
        TVector l;
        float r2 = 0.0f;
        factor = Reaches(p, frame, l, r2) ? Fade(l, r2, 1.0f) : 0.0f;
        return factor;
    }
    void DirectionalColorAt(TVector* out, const TVector& normal, const COrientation& frame) const {
        out->Set(0.0f, 0.0f, 0.0f);
        if (!(flags & kLightOn) || factor == 0.0f)
            return;
        const float s = normal.Dot(frame.row[0]);
        if (s > 0.0f)
            return;
        *out = colourValue * (-s * factor);
    }

    float beamRange = 0.0f, innerRange = 0.0f, halfWidth = 0.0f, innerHalfWidth = 0.0f;
    float halfWidthSq = 0.0f, innerHalfWidthSq = 0.0f, widthDiff = 0.0f, rangeDiff = 0.0f;
    float widthRecip = 0.0f, rangeRecip = 0.0f;
};

class CPointLight : public CSceneLight {
public:
    // Colour (10, 10, 10) at the origin, flags 0x01, no radius given, falloff 2.
    CPointLight();
    void Setup(const TVector& colour, const TVector& position, std::uint32_t flags, float outerRadius,
               float innerRadius, std::uint32_t falloff);
    float GetIntensityAt(TVector point, COctree* octree, const COrientation* frame, bool translucent,
                         std::uint32_t rayFlags) override;
    void GetColorAt(TVector* out, const TVector& normal, const TVector& point, const COrientation* frame) override;
    // A cross of half size 1 at its position, its bounds box and spheres of both radii.
    void DebugDraw(CSceneRendererInterface* renderer) override;

    // A factor f faded past the inner radius, at squared distance d2.
    float RadialFade(float d2, float f) const {
        if (f > 0.0f && d2 > innerSq)
            f *= 1.0f - (std::sqrt(d2) - innerRadius) * radiusRecip;
        return f;
    }
    // GetIntensityAt without shadows and GetColorAt, for a caller that knows the class (the
    // colour serves spot lights too).
    float UnshadowedIntensityAt(const TVector& p, const COrientation& frame) {
        const TVector d = frame.position - p;
        const float d2 = d.LengthSquared();
        factor = d2 <= outerSq ? RadialFade(d2, 1.0f) : 0.0f;
        return factor;
    }
    void PointColorAt(TVector* out, const TVector& normal, const TVector& point, const COrientation& frame) const {
        out->Set(0.0f, 0.0f, 0.0f);
        if (!(flags & kLightOn) || !(factor > 0.0f))
            return;
        const TVector d = point - frame.position;
        const float s = normal.Dot(d);
        if (s > 0.0f)
            return;
        float f = factor;
        switch (falloff) {
            case 0:
            case 1: {
                const float a = d.ApproxLength();
                f = a > 0.0f ? factor * -s / a : 0.0f;
                break;
            }
            case 2: {
                const float d2 = d.LengthSquared();
                f = d2 > 0.0f ? factor * -s / d2 : 0.0f;
                break;
            }
            case 3: {
                const float a = d.ApproxLength();
                f = a > 0.0f ? factor * -s / (a * a * a) : 0.0f;
                break;
            }
            default:
                break;
        }
        *out = colourValue * f;
    }

    float innerRadius = 0.0f, outerRadius = 0.0f;
    std::uint32_t falloff = 2;
    float innerSq = 0.0f, outerSq = 0.0f, sqDiff = 0.0f, sqDiffRecip = 0.0f, radiusRecip = 0.0f;

protected:
    // The range, squares and reciprocals of the inner and outer radius.
    void DeriveFromRadii();
};

class CSpotLight : public CPointLight {
public:
    CSpotLight() = default;
    // coneDegrees and innerConeDegrees are full cone angles in degrees.
    void Setup(const TVector& colour, const COrientation& frame, float outerRadius, float innerRadius,
               float coneDegrees, float innerConeDegrees, std::uint32_t falloff, std::uint32_t flags);
    float GetIntensityAt(TVector point, COctree* octree, const COrientation* frame, bool translucent,
                         std::uint32_t rayFlags) override;
    // Its bounds box and, for the outer and then the inner cone, the rim where the cone meets
    // the sphere of the outer radius and four lines from the apex to it.
    void DebugDraw(CSceneRendererInterface* renderer) override;

    // The factor across the cone for d (the point less the apex) within the outer radius.
    float ConeFactor(const TVector& d, const COrientation& frame) const {
        const float len = d.Length();
        const TVector u = len > 0.0f ? d * (1.0f / len) : d;
        const float c = std::clamp(frame.row[0].Dot(u), -1.0f, 1.0f);
        const float t = std::acos(c);
        if (t >= outerHalfAngle)
            return 0.0f;
        if (t <= innerHalfAngle)
            return 1.0f;
        return 1.0f - (t - innerHalfAngle) * angleRecip;
    }
    // A factor f faded past the inner radius, at distance a.
    float SpotFade(float a, float f) const {
        if (f > 0.0f && a > innerRadius)
            f *= 1.0f - (a - innerRadius) * radiusRecip;
        return f;
    }
    // GetIntensityAt without shadows, for a caller that knows the class.
    float UnshadowedIntensityAt(const TVector& p, const COrientation& frame) {
        const TVector d = p - frame.position;
        const float a = d.ApproxLength();
        factor = a <= outerRadius ? SpotFade(a, ConeFactor(d, frame)) : 0.0f;
        return factor;
    }

    float outerHalfAngle = 0.0f, innerHalfAngle = 0.0f, angleDiff = 0.0f, angleRecip = 0.0f;
    float outerTan = 0.0f, innerTan = 0.0f;
};

// A new light from a description of at least 120 bytes; null for an unknown type, a short
// block or a non-finite number. The caller owns it.
CSceneLight* CreateLight(const std::uint8_t* description, std::size_t size);
CSceneLight* CreateLight(const LightDescription& description);
// The light of a light attachment: its description with the attachment's world transform copied
// in over the stored frame. Null as CreateLight.
CSceneLight* CreateLightFromAttachment(const MeshAttachment& attachment, const COrientation& worldTransform);
