/*
 * Builds scene lights from 120-byte descriptions and works out how strongly each one reaches a
 * point, with optional shadow rays through an octree. A description is parsed and checked for
 * finite numbers, handed to the Setup of its light type, and dropped again if the derived sizes
 * overflow. Setup precomputes squares, differences and reciprocals that the intensity queries rely
 * on, so changed radii or widths need them derived again. The directional, point and spot queries
 * use the frame passed in, not the stored one, and their shadowed paths leave the result in
 * factor.
 */
#include "engine/mesh/light.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/debug_draw.h"
#include "engine/core/engine_services.h"
#include "engine/core/intersection.h"
#include "engine/core/octree.h"
#include "engine/core/vector_io.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Shadow rays start about this many units off the surface, towards the light, so that the surface
// being lit does not block its own ray.
constexpr float kShadowStepFraction = 0.005f;
constexpr float kShadowStepLength = 0.5f;
constexpr std::uint32_t kOpaqueBlack = 0x000000FFu;
// Pi / 360: converts a full cone angle in degrees straight to a half angle in radians, so 90
// becomes about 0.785, which is 45 degrees.
constexpr float kDegreesToHalfRadians = 0.008726646f;

const char* const kLightNames[] = {"Light_NULL", "Light_AMBIENT", "Light_DIRECT", "Light_POINT", "Light_SPOT"};

bool Finite(float v) {
    return std::isfinite(v);
}

float MaxChannel(const TVector& c) {
    return std::max(c.x, std::max(c.y, c.z));
}

COrientation IdentityAt(const TVector& position) {
    COrientation o;
    o.position = position;
    return o;
}

} // namespace

// Channels are scaled by 255, clamped and truncated: 0.5 gives 127, and a bright channel of 10
// gives 255. The clamps come before the cast because converting an out-of-range float to an
// integer is undefined; the negated test also sends NaN to 0.
TColor LightColorToTColor(const TVector& colour) {
    auto channel = [](float v) -> std::uint8_t {
        const float scaled = v * 255.0f;
        if (!(scaled > 0.0f))
            return 0;
        if (scaled >= 255.0f)
            return 255;
        return static_cast<std::uint8_t>(scaled);
    };
    TColor out;
    out.r = channel(colour.x);
    out.g = channel(colour.y);
    out.b = channel(colour.z);
    out.a = 255;
    return out;
}

// Parses into a local copy and assigns *out only at the end, so a failed read leaves the caller's
// description untouched. The order of the reads is the stored layout and has to stay in step with
// WriteLightDescription.
bool ReadLightDescription(const std::uint8_t* bytes, std::size_t size, LightDescription* out) {
    if (!bytes || !out || size < kLightDescriptionSize) {
        DebugPrintf("Light description of %u bytes is too short (120 needed).\n", static_cast<unsigned>(size));
        return false;
    }
    ByteReader r(bytes, kLightDescriptionSize);
    LightDescription d;
    d.type = r.U32();
    d.flags = r.U32();
    d.colour = ReadVector(r);
    for (int i = 0; i < 3; ++i)
        d.frame.row[i] = ReadVector(r);
    d.frame.position = ReadVector(r);
    // An ignored word after the position; the writer puts 0 there. Dropping the skip would shift
    // every later field by four bytes.
    r.Skip(4);
    d.radius = r.F32();
    d.box.min = ReadVector(r);
    d.box.max = ReadVector(r);
    d.falloff = r.U32();
    d.inner = r.F32();
    d.range = r.F32();
    d.range2 = r.F32();
    d.key = r.F32();
    if (!r.Ok())
        return false;
    // NaN or infinity would reach the float-to-integer conversions of the colour and the
    // angle clamps.
    bool finite = d.colour.IsFinite() && d.frame.position.IsFinite() && d.box.min.IsFinite() && d.box.max.IsFinite() &&
                  Finite(d.radius) && Finite(d.inner) && Finite(d.range) && Finite(d.range2) && Finite(d.key);
    for (int i = 0; i < 3; ++i)
        finite = finite && d.frame.row[i].IsFinite();
    if (!finite) {
        DebugPrintf("Light description with a non-finite number gives no light.\n");
        return false;
    }
    *out = d;
    return true;
}

// The fields add up to exactly kLightDescriptionSize bytes, which out must have room for. The
// ignored word is written as 0, so reading a description and writing it back does not preserve
// what that word held.
void WriteLightDescription(const LightDescription& d, std::uint8_t out[kLightDescriptionSize]) {
    ByteWriter w;
    w.U32(d.type);
    w.U32(d.flags);
    WriteVector(w, d.colour);
    for (int i = 0; i < 3; ++i)
        WriteVector(w, d.frame.row[i]);
    WriteVector(w, d.frame.position);
    w.U32(0);
    w.F32(d.radius);
    WriteVector(w, d.box.min);
    WriteVector(w, d.box.max);
    w.U32(d.falloff);
    w.F32(d.inner);
    w.F32(d.range);
    w.F32(d.range2);
    w.F32(d.key);
    std::copy(w.Buffer().begin(), w.Buffer().end(), out);
}

// ---- CSceneLight ----

CSceneLight::CSceneLight() = default;
namespace {
// Goes up by one for each light destroyed. A holder of light pointers can compare a remembered
// value with CurrentLightGeneration to learn whether any light has gone since.
std::uint32_t g_lightGeneration = 0;
} // namespace

std::uint32_t CurrentLightGeneration() {
    return g_lightGeneration;
}

CSceneLight::~CSceneLight() {
    ++g_lightGeneration;
}

// A type past the end of the table gets the name of entry 0 instead of reading outside the array.
const char* CSceneLight::GetName() {
    return type < 5 ? kLightNames[type] : kLightNames[0];
}

// Shared first step of every Setup. The colour is stored twice, as a vector and as an array, and
// the type is stored as kind too; each pair has to change together. It also resets factor,
// intensity and categoryFlags, so values set on those earlier do not survive a new Setup.
void CSceneLight::SetupCommon(std::uint32_t lightType, const TVector& colour, std::uint32_t lightFlags) {
    type = lightType;
    kind = lightType;
    colourValue = colour;
    this->colour[0] = colour.x;
    this->colour[1] = colour.y;
    this->colour[2] = colour.z;
    flags = lightFlags;
    factor = 1.0f;
    intensity = 1.0f;
    categoryFlags = kLightBoundedFlags;
}

// Returns f reduced by whatever lies between start and end. Opaque mode casts once, and any hit
// gives 0. Translucent mode follows the ray through successive hits, restarting just behind each
// one. The octree is dereferenced unchecked, so callers test it first.
float CSceneLight::TraceShadow(COctree* octree, TVector start, const TVector& end, const TVector& restartDir, float f,
                               bool translucent, std::uint32_t rayFlags, bool stopAtZero) {
    if (!translucent) {
        RayInfo ray(start, end);
        ray.kind = 1;
        ray.flags = 1;
        CBoundedObject* hit = nullptr;
        if (octree->CastRay(ray, &hit, rayFlags, false, kShadowStepLength))
            return 0.0f;
        return f;
    }
    for (int cast = 0; cast < 4; ++cast) {
        RayInfo ray(start, end);
        ray.kind = 1;
        ray.flags = 1 | 0x420;
        CBoundedObject* hit = nullptr;
        if (!octree->CastRay(ray, &hit, rayFlags, true, kShadowStepLength))
            break;
        TColor c = ray.result.color;
        // An opaque black hit blocks the light completely, and so does a fourth hit of any colour,
        // which bounds the work per ray.
        if (c.Packed() == kOpaqueBlack || cast == 3) {
            f = 0.0f;
        } else {
            // Each translucent hit scales the light by its alpha: two surfaces of alpha 128 leave
            // 0.5 and then 0.25. Because of the division by 256, a hit of alpha 255 that is not
            // black still lets 1/256 through.
            f *= 1.0f - static_cast<float>(c.a) / 256.0f;
            c.a = 255;
            ray.result.color = c;
        }
        // Once f is 0 further hits can only keep it at 0, so stopping early saves casts without
        // changing the result.
        if (stopAtZero && !(f > 0.0f))
            break;
        if (cast == 3)
            break;
        // Moves past the surface just hit; restarting exactly on it could report the same hit
        // again.
        start = ray.result.point + restartDir;
    }
    return f;
}

// ---- ambient ----

CAmbientLight::CAmbientLight() {
    Setup(TVector(1.0f, 1.0f, 1.0f), TBox(), kLightOn, 0.0f);
}

void CAmbientLight::Setup(const TVector& colour, const TBox& bounds, std::uint32_t lightFlags, float lightKey) {
    SetupCommon(kAmbient, colour, lightFlags);
    box = bounds;
    key = lightKey;
}

// An ambient light casts no shadow rays: the octree, frame and ray flags are ignored, and frame
// may be null here, unlike in the other light types.
float CAmbientLight::GetIntensityAt(TVector p, COctree*, const COrientation*, bool, std::uint32_t) {
    return AmbientIntensityAt(p);
}

void CAmbientLight::GetColorAt(TVector* out, const TVector&, const TVector&, const COrientation*) {
    AmbientColorAt(out);
}

// ---- directional ----

CDirectionalLight::CDirectionalLight() {
    Setup(TVector(1.0f, 1.0f, 1.0f), COrientation(), kLightOn, 0.0f, 0.0f, 0.0f, 0.0f);
}

// The light shines along row 0 of its frame from a square start face, with range as its length and
// width as its half width. Without kLightExplicitExtent the four sizes passed in are ignored and
// all become 8000.
void CDirectionalLight::Setup(const TVector& colour, const COrientation& frame, std::uint32_t lightFlags, float range,
                              float inRange, float width, float inWidth) {
    SetupCommon(kDirectional, colour, lightFlags);
    SetLocalTransform(frame, false);
    this->frame = frame;
    if (!(lightFlags & kLightExplicitExtent)) {
        range = inRange = width = inWidth = 8000.0f;
    } else {
        // The inner sizes may not exceed the outer ones, which keeps the differences below from
        // going negative.
        inRange = std::min(inRange, range);
        inWidth = std::min(inWidth, width);
    }
    beamRange = range;
    directionalRange = range;
    innerRange = inRange;
    halfWidth = width;
    innerHalfWidth = inWidth;
    this->range = range;
    halfWidthSq = width * width;
    innerHalfWidthSq = inWidth * inWidth;
    widthDiff = width - inWidth;
    rangeDiff = range - inRange;
    // Width 100 with inner width 80 gives a difference of 20 and a reciprocal of 0.05. With no
    // band between inner and outer the reciprocal is 0, which avoids a division by zero.
    widthRecip = widthDiff > 0.0f ? 1.0f / widthDiff : 0.0f;
    rangeRecip = rangeDiff > 0.0f ? 1.0f / rangeDiff : 0.0f;
    // The box encloses the eight corners of the beam in world space, so the local transform has to
    // be set before this point. Seeding it with the world position adds nothing extra, since that
    // point is the centre of the start face.
    const COrientation& world = GetWorldTransform();
    box.min = box.max = world.position;
    for (float x : {0.0f, range})
        for (float y : {-width, width})
            for (float z : {-width, width}) {
                TVector w;
                world.TransformPoint(TVector(x, y, z), w);
                box.ExtendByPoint(w);
            }
}

float CDirectionalLight::GetIntensityAt(TVector p, COctree* octree, const COrientation* frame, bool translucent,
                                        std::uint32_t rayFlags) {
    // Shadows need both the flag and an octree; without either, the cheaper unshadowed evaluation
    // answers.
    if (!((flags & kLightShadows) && octree))
        return UnshadowedIntensityAt(p, *frame);
    TVector l;
    float r2 = 0.0f;
    if (!Reaches(p, *frame, l, r2)) {
        factor = 0.0f;
        return factor;
    }
    const TVector& axis = frame->row[0];
    // The ray runs against the beam direction, from just off the point back by l.x along the axis,
    // rather than to the light's position. The fade is applied afterwards and skipped when the
    // point is fully shadowed.
    float f = TraceShadow(octree, p - axis * kShadowStepFraction, p - axis * l.x, axis * -kShadowStepFraction, 1.0f,
                          translucent, rayFlags, true);
    if (f > 0.0f)
        f = Fade(l, r2, f);
    factor = f;
    return factor;
}

void CDirectionalLight::GetColorAt(TVector* out, const TVector& normal, const TVector&, const COrientation* frame) {
    DirectionalColorAt(out, normal, *frame);
}

// ---- point ----

CPointLight::CPointLight() {
    // Without an explicit extent the two radii given here are replaced: ten times the brightest
    // channel makes both 100, so there is no fade band between them.
    Setup(TVector(10.0f, 10.0f, 10.0f), TVector(), kLightOn, -1.0f, FLT_MAX, 2);
}

void CPointLight::Setup(const TVector& colour, const TVector& position, std::uint32_t lightFlags, float outer,
                        float inner, std::uint32_t falloffType) {
    SetupCommon(kPoint, colour, lightFlags);
    SetLocalTransform(IdentityAt(position), false);
    frame = IdentityAt(position);
    falloff = falloffType;
    attenuation = falloffType;
    const bool explicitExtent = (lightFlags & kLightExplicitExtent) != 0;
    // A radius that is not explicit, or not positive, comes from the brightest channel: colour
    // (0.5, 2, 1) reaches 20 units.
    outerRadius = explicitExtent && outer > 0.0f ? outer : 10.0f * MaxChannel(colour);
    innerRadius = explicitExtent ? inner : 100000.0f;
    innerRadius = std::min(innerRadius, outerRadius);
    DeriveFromRadii();
    box.SetFromCenter(GetWorldTransform().position, outerRadius);
}

// Must run after every change to either radius; spot lights use it as well. Radii 3 and 5 give
// sqDiff 16, sqDiffRecip 0.0625 and radiusRecip 0.5. Equal radii give reciprocals of 0 instead of
// a division by zero.
void CPointLight::DeriveFromRadii() {
    range = outerRadius;
    innerSq = innerRadius * innerRadius;
    outerSq = outerRadius * outerRadius;
    sqDiff = outerSq - innerSq;
    sqDiffRecip = sqDiff > 0.0f ? 1.0f / sqDiff : 0.0f;
    radiusRecip = outerRadius != innerRadius ? 1.0f / (outerRadius - innerRadius) : 0.0f;
}

float CPointLight::GetIntensityAt(TVector p, COctree* octree, const COrientation* frame, bool translucent,
                                  std::uint32_t rayFlags) {
    if (!((flags & kLightShadows) && octree))
        return UnshadowedIntensityAt(p, *frame);
    const TVector& L = frame->position;
    const TVector d = L - p;
    const float d2 = d.LengthSquared();
    // Compares squared lengths, avoiding a square root; the negated form also turns a NaN distance
    // into 0.
    if (!(d2 <= outerSq)) {
        factor = 0.0f;
        return factor;
    }
    const float a = (p - L).ApproxLength();
    // Scaled to a step of about 0.005 units towards the light, whatever the distance. A point
    // exactly at the light gets no step, which avoids dividing by zero.
    const TVector move = a > 0.0f ? d * (kShadowStepFraction / a) : TVector();
    factor = RadialFade(d2, TraceShadow(octree, p + move, L, move, 1.0f, translucent, rayFlags, true));
    return factor;
}

void CPointLight::GetColorAt(TVector* out, const TVector& normal, const TVector& point, const COrientation* frame) {
    PointColorAt(out, normal, point, *frame);
}

// ---- spot ----

void CSpotLight::Setup(const TVector& colour, const COrientation& lightFrame, float outer, float inner, float cone,
                       float innerCone, std::uint32_t falloffType, std::uint32_t lightFlags) {
    // Radii are limited first, then DeriveFromRadii runs on them, then the cone values follow. The
    // cone angles arrive in degrees as full angles and are kept as half angles in radians.
    SetupCommon(kSpot, colour, lightFlags);
    SetLocalTransform(lightFrame, false);
    frame = lightFrame;
    falloff = falloffType;
    attenuation = falloffType;
    outerRadius = std::clamp(outer, 0.0f, FLT_MAX);
    innerRadius = std::clamp(inner, 0.0f, outerRadius);
    DeriveFromRadii();
    // The upper limit of 179 keeps the half angle at 89.5 degrees or less, so its tangent stays
    // finite. The inner cone may not exceed the outer: 60 and 40 degrees become half angles of 30
    // and 20.
    const float a = std::clamp(cone, 1.0f, 179.0f);
    const float b = std::clamp(innerCone, 0.0f, a);
    outerHalfAngle = a * kDegreesToHalfRadians;
    innerHalfAngle = b * kDegreesToHalfRadians;
    // The device takes full cone angles.
    this->outerCone = 2.0f * outerHalfAngle;
    this->innerCone = 2.0f * innerHalfAngle;
    angleDiff = outerHalfAngle - innerHalfAngle;
    angleRecip = angleDiff > 0.0f ? 1.0f / angleDiff : 0.0f;
    outerTan = std::tan(outerHalfAngle);
    innerTan = std::tan(innerHalfAngle);
    const TVector& P = lightFrame.position;
    box.min = box.max = P;
    // The box is grown from the light's position by sampled points on the spherical cap it
    // reaches, in rings from the rim inwards: a half angle of 0.5 takes rings at 0.5, 0.3 and 0.1.
    for (float t = outerHalfAngle; t > 0.0f; t -= 0.2f)
        for (float ph = 0.0f; ph < 6.2831855f; ph += 0.2f) {
            const TVector side = lightFrame.row[1] * std::cos(ph) + lightFrame.row[2] * std::sin(ph);
            box.ExtendByPoint(P + lightFrame.row[0] * (outerRadius * std::cos(t)) + side * (outerRadius * std::sin(t)));
        }
}

float CSpotLight::GetIntensityAt(TVector p, COctree* octree, const COrientation* frame, bool translucent,
                                 std::uint32_t rayFlags) {
    if (!((flags & kLightShadows) && octree))
        return UnshadowedIntensityAt(p, *frame);
    const TVector& L = frame->position;
    const TVector d = p - L;
    const float a = d.ApproxLength();
    if (!(a <= outerRadius)) {
        factor = 0.0f;
        return factor;
    }
    // The cone is tested before the shadow, so points outside it cost no ray casts. The shadow
    // then scales the cone factor, and the distance fade comes last.
    float f = ConeFactor(d, *frame);
    if (f > 0.0f) {
        const TVector move = a > 0.0f ? (L - p) * (kShadowStepFraction / a) : TVector();
        f = TraceShadow(octree, p + move, L, move, f, translucent, rayFlags, false);
    }
    factor = SpotFade(a, f);
    return factor;
}

// ---- creation ----

namespace {

// The same description fields mean different things per type. For a directional light, range and
// range2 are the outer and inner length, radius and inner the half widths. For a spot light,
// radius and inner are the radii, range and range2 the outer and inner cone in degrees. An unknown
// type gives null.
CSceneLight* MakeLight(const LightDescription& d) {
    switch (d.type) {
        case CLight::kAmbient: {
            auto* light = new CAmbientLight();
            light->Setup(d.colour, d.box, d.flags, d.key);
            return light;
        }
        case CLight::kDirectional: {
            auto* light = new CDirectionalLight();
            light->Setup(d.colour, d.frame, d.flags, d.range, d.range2, d.radius, d.inner);
            return light;
        }
        case CLight::kPoint: {
            auto* light = new CPointLight();
            light->Setup(d.colour, d.frame.position, d.flags, d.radius, d.inner, d.falloff);
            return light;
        }
        case CLight::kSpot: {
            auto* light = new CSpotLight();
            light->Setup(d.colour, d.frame, d.radius, d.inner, d.range, d.range2, d.falloff, d.flags);
            return light;
        }
        default:
            return nullptr;
    }
}

// Huge but finite numbers can still overflow the derived values (a radius of ten times a huge
// channel, its square); such a light would evaluate to NaN.
bool DerivedValuesFinite(CSceneLight* light) {
    bool ok = light->box.min.IsFinite() && light->box.max.IsFinite();
    // Spot lights are covered by this branch too, as they share the point light's radii. A radius
    // of 1e20 is finite, but its square overflows a float and the light is rejected.
    if (auto* p = dynamic_cast<CPointLight*>(light))
        ok = ok && Finite(p->outerSq) && Finite(p->sqDiff) && Finite(p->radiusRecip) && Finite(p->innerSq);
    if (auto* dl = dynamic_cast<CDirectionalLight*>(light))
        ok = ok && Finite(dl->halfWidthSq) && Finite(dl->widthDiff) && Finite(dl->rangeDiff) &&
             Finite(dl->widthRecip) && Finite(dl->rangeRecip);
    return ok;
}

} // namespace

// Returns null for an unknown type or overflowing sizes; otherwise the caller owns the new light.
// Deleting a rejected light also advances the light generation.
CSceneLight* CreateLight(const LightDescription& d) {
    CSceneLight* light = MakeLight(d);
    if (light && !DerivedValuesFinite(light)) {
        DebugPrintf("Light description whose sizes overflow gives no light.\n");
        delete light;
        return nullptr;
    }
    return light;
}

CSceneLight* CreateLight(const std::uint8_t* description, std::size_t size) {
    LightDescription d;
    if (!ReadLightDescription(description, size, &d))
        return nullptr;
    return CreateLight(d);
}

CSceneLight* CreateLightFromAttachment(const MeshAttachment& attachment, const COrientation& worldTransform) {
    LightDescription d;
    if (!ReadLightDescription(attachment.Data(), attachment.data.size(), &d))
        return nullptr;
    // The given transform replaces the stored frame, so it needs its own finite check; the one in
    // ReadLightDescription saw only the stored frame. An ambient light takes just its box from the
    // description and is not moved by this.
    d.frame = worldTransform;
    if (!d.frame.position.IsFinite() || !d.frame.row[0].IsFinite() || !d.frame.row[1].IsFinite() ||
        !d.frame.row[2].IsFinite())
        return nullptr;
    return CreateLight(d);
}

// ---- debug drawing ----

namespace {

constexpr float kFullTurn = 6.2831855f;
constexpr float kQuarterTurn = 1.5707964f;

// A full circle of the given radius around centre, in the plane of the frame's rows 1 and 2.
void DrawRingAcross(CSceneRendererInterface* renderer, const COrientation& frame, const TVector& centre, float radius,
                    TColor colour) {
    // Shares its axes with PointOnRing, so lines drawn to points from that function meet the
    // circle.
    DebugDrawArc(renderer, centre, frame.row[1], frame.row[2], radius, 0.0f, kFullTurn, colour);
}

// The point at the given angle on that circle.
TVector PointOnRing(const COrientation& frame, const TVector& centre, float radius, float angle) {
    return centre + (frame.row[1] * std::cos(angle) + frame.row[2] * std::sin(angle)) * radius;
}

} // namespace

void CAmbientLight::DebugDraw(CSceneRendererInterface* renderer) {
    DebugDrawBox(renderer, box, LightColorToTColor(colourValue));
}

void CDirectionalLight::DebugDraw(CSceneRendererInterface* renderer) {
    if (!renderer)
        return;
    const TColor colour = LightColorToTColor(colourValue);
    DebugDrawBox(renderer, box, colour);
    // The box shows the full extent, while the two rings and the four lines joining them outline
    // the inner width, a quarter turn apart.
    const COrientation& world = GetWorldTransform();
    const TVector start = world.position;
    const TVector end = world.position + world.row[0] * beamRange;
    DrawRingAcross(renderer, world, start, innerHalfWidth, colour);
    DrawRingAcross(renderer, world, end, innerHalfWidth, colour);
    for (int i = 0; i < 4; ++i) {
        const float angle = static_cast<float>(i) * kQuarterTurn;
        renderer->DrawLine(PointOnRing(world, start, innerHalfWidth, angle),
                           PointOnRing(world, end, innerHalfWidth, angle), colour);
    }
}

void CPointLight::DebugDraw(CSceneRendererInterface* renderer) {
    if (!renderer)
        return;
    const TColor colour = LightColorToTColor(colourValue);
    const COrientation& world = GetWorldTransform();
    DebugDrawPointCross(renderer, world.position, 1.0f, colour);
    DebugDrawBox(renderer, box, colour);
    // The two spheres mark the inner and outer radius; they coincide when the light has no fade
    // band.
    DebugDrawSphere(renderer, world, innerRadius, colour);
    DebugDrawSphere(renderer, world, outerRadius, colour);
}

void CSpotLight::DebugDraw(CSceneRendererInterface* renderer) {
    if (!renderer)
        return;
    const TColor colour = LightColorToTColor(colourValue);
    DebugDrawBox(renderer, box, colour);
    const COrientation& world = GetWorldTransform();
    // Draws the outer cone and then the inner one, both at the outer radius. With radius 10 and a
    // half angle of 30 degrees, the ring lies about 8.66 units ahead and has a radius of 5.
    for (float halfAngle : {outerHalfAngle, innerHalfAngle}) {
        // The rim lies on the sphere the light reaches, so wide cones stay finite.
        const TVector centre = world.position + world.row[0] * (outerRadius * std::cos(halfAngle));
        const float radius = outerRadius * std::sin(halfAngle);
        DrawRingAcross(renderer, world, centre, radius, colour);
        for (int i = 0; i < 4; ++i)
            renderer->DrawLine(world.position, PointOnRing(world, centre, radius, static_cast<float>(i) * kQuarterTurn),
                               colour);
    }
}
