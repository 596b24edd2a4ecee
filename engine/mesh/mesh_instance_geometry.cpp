// What a mesh instance answers about where it is and what it looks like: world vertices and
// bounds, rays against its faces, the colour of its surface, the world frames of its attachments,
// the lights its mesh carries, its light-map pages and the layers projected onto it.
#include "engine/core/debug.h"
#include "engine/core/intersection.h"
#include "engine/mesh/light.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_section.h"
#include "engine/mesh/patch_instance.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float kLightRayOffset = 0.06f;
// Either bit makes a texture's alpha count in ray tests, provided the ray also carries
// kRayAlphaTest.
constexpr std::uint32_t kTextureAlphaFlags = 0xC;
constexpr std::uint32_t kRayAlphaTest = 0x80;
constexpr std::uint32_t kRaySampleColour = 0x400;
// Compared with the sampled alpha after the lighting's alpha has scaled it. With lighting alpha
// 255, a texel alpha of 129 becomes trunc(129 x 255 / 256) = 128 and stops the ray, while 128
// becomes 127 and lets it through.
constexpr std::uint8_t kAlphaCutoff = 0x80;

std::uint8_t ScaleByte(float value) {
    // Written so that NaN lands on 0: converting it to an integer is undefined.
    if (!(value > 0.0f))
        return 0;
    // Tested before the cast, since a float too large for the byte would also be undefined; 254.9
    // truncates to 254, and infinity gives 255.
    if (value >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(value);
}

// Each byte moves towards the target's by t, truncated and clamped.
void BlendColorTowards(TColor& colour, std::uint32_t target, float t) {
    const TColor to(target);
    TColor& c = colour;
    std::uint8_t* bytes[4] = {&c.b, &c.g, &c.r, &c.a};
    const std::uint8_t targets[4] = {to.b, to.g, to.r, to.a};
    for (int i = 0; i < 4; ++i) {
        // The step is signed and truncates towards zero: from 200 towards 100 by 0.255 is -25.5,
        // so the byte moves by -25 to 175. A step that is not finite leaves the byte as it was.
        const float moved = static_cast<float>(targets[i] - *bytes[i]) * t;
        const float v = static_cast<float>(*bytes[i]) + (std::isfinite(moved) ? std::trunc(moved) : 0.0f);
        *bytes[i] = ScaleByte(v);
    }
}

// (p2 - p0) x (p1 - p0), unit unless it has no length: the mesh's own face normal.
TVector FaceNormalOf(const TVector& p0, const TVector& p1, const TVector& p2) {
    // The order of the factors decides the side: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1).
    TVector n;
    (p2 - p0).Cross(p1 - p0, n);
    const float length = n.Length();
    // A face whose corners lie on one line has no direction; its zero normal is returned as it is
    // instead of being divided by zero.
    if (length != 0.0f && std::isfinite(length))
        n *= 1.0f / length;
    return n;
}

bool IsLodMesh(const ShadedMesh* mesh) {
    return mesh && (mesh->flags & ShadedMesh::kFlagLod) != 0;
}

// The inverse of the frame's rotation, for taking points into its space and normals out of it.
TMatrix InverseRotation(const COrientation& frame) {
    // The cast keeps only the 3x3 part, so callers subtract the frame's position themselves before
    // they apply the inverse.
    TMatrix m = static_cast<const TMatrix&>(frame);
    GuardedInvert(m);
    return m;
}

} // namespace

void ModulateColorBytes(std::uint8_t colour[4], float r, float g, float b, float a) {
    // The parameters come as r, g, b, a but the bytes lie as B, G, R, A, so the factors are
    // reordered to match by index.
    const float factors[4] = {b, g, r, a};
    for (int i = 0; i < 4; ++i)
        colour[i] = ScaleByte(static_cast<float>(colour[i]) * factors[i]);
}

// ---- geometry ----

bool CShadedMeshInstance::IsWorldTransformIdentity() {
    // The world frame is lazy and worldFlags is only current after an update, so the update must
    // come first. The qualified call bypasses this class's override, which would also write the
    // core's copy.
    CXFormNode::UpdateWorldTransform();
    return (worldFlags & FlagNotIdentity) == 0;
}

// Takes a snapshot of the world vertices and face normals at the current frame and placement. The
// bounds methods use it for as long as it is not empty, so it has to be taken again after the
// instance moves or changes frame. It also switches the fog to per-vertex factors, even when there
// is no mesh.
void CShadedMeshInstance::CacheWorldVertices() {
    fogPerVertex = true;
    worldCacheOwned = true;
    worldPositions.clear();
    worldFaceNormals.clear();
    if (!shadedMesh)
        return;
    ShadedMesh& m = *shadedMesh;
    // The mesh holds one current frame for all its instances, so this instance's frame has to be
    // selected before positions or normals are read.
    m.SetFrame(frameIndex);
    const COrientation& w = CXFormNode::GetWorldTransform();
    const std::size_t n = std::min<std::size_t>(m.positions.size(), m.VertexCount());
    worldPositions.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        w.TransformPoint(m.positions[i], worldPositions[i]);
    if (m.faceNormals.empty())
        return;
    const std::uint32_t F = std::min<std::uint32_t>(m.FaceCount(), static_cast<std::uint32_t>(m.faceNormals.size()));
    worldFaceNormals.assign(F, TVector(0.0f, 0.0f, 0.0f));
    // worldFlags is current here because GetWorldTransform above has brought the frame up to date.
    // Without scaling the rotation keeps unit normals unit, so the mesh's own can be turned
    // directly.
    if (!(worldFlags & FlagScales)) {
        for (std::uint32_t f = 0; f < F; ++f)
            w.RotateVector(m.faceNormals[f], worldFaceNormals[f]);
        return;
    }
    // A scaling frame bends normals: take them from the world corners.
    const bool mirrors = (worldFlags & FlagMirrors) != 0;
    for (std::uint32_t f = 0; f < F; ++f) {
        const std::size_t at = static_cast<std::size_t>(f) * 3;
        // Corner indices run in face order, so once one face lacks its three, the later ones do
        // too; their normals stay 0.
        if (at + 2 >= m.cornerPositions.size())
            break;
        const std::uint16_t i0 = m.cornerPositions[at], i1 = m.cornerPositions[at + 1], i2 = m.cornerPositions[at + 2];
        if (i0 >= n || i1 >= n || i2 >= n) {
            DebugPrintf("CMeshInstance: face %u of '%s' names a vertex past %zu; its world normal stays 0.\n", f,
                        m.fileName.c_str(), n);
            continue;
        }
        TVector normal = FaceNormalOf(worldPositions[i0], worldPositions[i1], worldPositions[i2]);
        // Mirroring reverses the winding, so the cross product comes out on the wrong side.
        // Corners (0,0,0), (1,0,0), (0,1,0) have the normal (0,0,-1); mirrored in x they compute
        // to (0,0,1), and the negation restores it.
        worldFaceNormals[f] = mirrors ? -normal : normal;
    }
}

TBox* CShadedMeshInstance::GetWorldCube(TBox* out) {
    // A quick bound that reads no vertices: with world scale 2 and origin radius 3 the half edge
    // is 6. It is centred on the instance's position, not on the middle of the geometry, and
    // without a mesh it shrinks to that point.
    const float half = CXFormNode::GetWorldScale() * (shadedMesh ? shadedMesh->GetOriginRadius() : 0.0f);
    out->SetFromCenter(CXFormNode::GetWorldTransform().position, half);
    return out;
}

TBox* CShadedMeshInstance::ComputeWorldBounds(TBox* out, bool includeChildren) {
    BoxClear(*out);
    if (!shadedMesh)
        return out;
    // The cleared box is a real box at the origin, so the first point must replace it. Extending
    // it instead would stretch vertices lying between x = 5 and 7 to a box from 0 to 7.
    bool started = false;
    ShadedMesh& m = *shadedMesh;
    if (m.FaceCount() != 0) {
        // With a world cache the mesh's positions are not read, so its current frame can be left
        // alone.
        if (worldPositions.empty())
            m.SetFrame(frameIndex);
        const COrientation& w = CXFormNode::GetWorldTransform();
        const std::size_t n =
            worldPositions.empty() ? std::min<std::size_t>(m.positions.size(), m.VertexCount()) : worldPositions.size();
        for (std::size_t i = 0; i < n; ++i) {
            TVector p;
            if (worldPositions.empty())
                w.TransformPoint(m.positions[i], p);
            else
                p = worldPositions[i];
            if (!started) {
                out->min = out->max = p;
                started = true;
            } else {
                out->ExtendByPoint(p);
            }
        }
    }
    // The flag goes along because a mesh without faces reaches this point with the box not yet
    // begun.
    ExtendByPatchWorldBounds(patchInstance.get(), out, &started);
    if (includeChildren)
        for (const ChildInstanceLink& link : childLinks)
            if (link.instance)
                link.instance->ExtendWorldBounds(true, out);
    return out;
}

// Only grows the box, so the caller must pass one that already bounds something. An instance
// without a mesh adds nothing itself but still passes the box on to its children, levels of detail
// included.
void CShadedMeshInstance::ExtendWorldBounds(bool includeChildren, TBox* box) {
    if (shadedMesh && shadedMesh->FaceCount() != 0) {
        ShadedMesh& m = *shadedMesh;
        if (worldPositions.empty()) {
            m.SetFrame(frameIndex);
            const COrientation& w = CXFormNode::GetWorldTransform();
            const std::size_t n = std::min<std::size_t>(m.positions.size(), m.VertexCount());
            for (std::size_t i = 0; i < n; ++i) {
                TVector p;
                box->ExtendByPoint(w.TransformPoint(m.positions[i], p));
            }
        } else {
            for (const TVector& p : worldPositions)
                box->ExtendByPoint(p);
        }
    }
    // The box came in begun, so patch points must extend it and not replace it.
    bool started = true;
    ExtendByPatchWorldBounds(patchInstance.get(), box, &started);
    if (includeChildren)
        for (const ChildInstanceLink& link : childLinks)
            if (link.instance)
                link.instance->ExtendWorldBounds(true, box);
}

TVector* CShadedMeshInstance::GetOffsetWorldVertex(TVector* out, std::uint32_t vertex) {
    // Both limits are checked because the position array and the vertex count may differ. A bad
    // index gives the instance's world position, so out is set on every path.
    if (!shadedMesh || vertex >= shadedMesh->positions.size() || vertex >= shadedMesh->VertexCount()) {
        DebugPrintf("CMeshInstance: vertex %u is past the mesh's vertices.\n", vertex);
        *out = CXFormNode::GetWorldTransform().position;
        return out;
    }
    const TVector* normal = shadedMesh->GetVertexNormal(vertex);
    // A vertex without a normal gets a zero offset, and its ray starts on the vertex itself.
    const TVector n = normal ? *normal : TVector(0.0f, 0.0f, 0.0f);
    // Positions are read from whichever frame the mesh currently holds; this method does not
    // select frameIndex.
    const TVector& p = shadedMesh->positions[vertex];
    if (IsWorldTransformIdentity()) {
        *out = p + n * kLightRayOffset;
        return out;
    }
    const COrientation& w = CXFormNode::GetWorldTransform();
    TVector wp, wn;
    w.TransformPoint(p, wp);
    w.RotateVector(n, wn);
    *out = wp + wn * kLightRayOffset;
    return out;
}

// The ray must already be in mesh space and, for an unskinned mesh, the mesh's frame already
// selected; IntersectRay does both. On a miss faceOut stays 0xFFFFFFFF.
bool CShadedMeshInstance::IntersectFaces(RayInfo& ray, std::uint32_t* faceOut) {
    *faceOut = 0xFFFFFFFFu;
    if (!shadedMesh)
        return false;
    ShadedMesh& m = *shadedMesh;
    // The search starts from a reset result, so a hit already stored in the ray does not limit it.
    // A distance still at FLT_MAX at the end means that no face was taken.
    IntersectionResult best = ray.result;
    best.Reset();
    ShadedMesh* owner = m.GetTextureOwner();
    const std::size_t vertexLimit = std::min<std::size_t>(m.positions.size(), m.VertexCount());
    const std::uint32_t F =
        std::min<std::uint32_t>(m.FaceCount(), static_cast<std::uint32_t>(m.cornerPositions.size() / 3));
    bool refused = false;
    for (std::uint32_t f = 0; f < F; ++f) {
        const std::int32_t slot = m.faces[f].textureIndex;
        // The flags only: no load here, the texture's flags come with the mesh.
        const CTexture* texture = nullptr;
        if (slot >= 0) {
            const std::uint32_t s = static_cast<std::uint32_t>(slot);
            // Once an override list exists it stands in for the mesh's whole texture list: a slot
            // that is null in it or past its end counts as untextured here, hence one-sided and
            // not alpha tested.
            if (!textureOverrides.empty())
                texture = s < textureOverrides.size() ? textureOverrides[s] : nullptr;
            else if (s < owner->textures.size())
                texture = owner->textures[s];
        }
        const std::uint32_t textureFlags = texture ? texture->flags : 0;
        const bool twoSided = (textureFlags & texflag::kTwoSided) != 0;
        const bool alphaTested = (textureFlags & kTextureAlphaFlags) != 0 && (ray.flags & kRayAlphaTest) != 0;

        const std::uint16_t* corner = &m.cornerPositions[static_cast<std::size_t>(f) * 3];
        // Checked for each face because the corner indices come from mesh data; a bad face is
        // passed over and the rest are still tested. The message waits until after the loop so
        // that it appears once per ray.
        if (corner[0] >= vertexLimit || corner[1] >= vertexLimit || corner[2] >= vertexLimit) {
            refused = true;
            continue;
        }
        TVector p[3];
        TVector normal;
        // A skinned mesh is tested as it is posed now. Its stored face normals do not follow the
        // bones, so the normal is worked out from the blended corners.
        if (skeleton && vertexFetch) {
            for (int k = 0; k < 3; ++k)
                vertexFetch->GetPosition(corner[k], &p[k]);
            normal = FaceNormalOf(p[0], p[1], p[2]);
        } else {
            for (int k = 0; k < 3; ++k)
                p[k] = m.positions[corner[k]];
            normal = f < m.faceNormals.size() ? m.faceNormals[f] : FaceNormalOf(p[0], p[1], p[2]);
        }

        // Each test starts from the nearest accepted hit. This also drops what a rejected face,
        // too far or too transparent, has left in the ray.
        ray.result = best;
        const bool hit = twoSided ? ray.IntersectTriangleBarycentric(p[0], p[1], p[2], normal, 0, 0)
                                  : ray.IntersectTriangle(p[0], p[1], p[2], normal, 0, 0);
        // Written as a negated comparison so that a NaN distance is refused too. At equal
        // distances the earlier face wins.
        if (!hit || !(ray.result.distance < best.distance))
            continue;
        if (alphaTested) {
            TColor c;
            SampleSurfaceColor(&c, f, ray.result.u, ray.result.v, true, true);
            // The ray passes through a transparent spot: best is untouched, so a face behind it
            // can still be the hit.
            if (c.a < kAlphaCutoff)
                continue;
        }
        best = ray.result;
        *faceOut = f;
    }
    if (refused)
        DebugPrintf("CMeshInstance: faces of '%s' name vertices past %zu; they are not tested.\n", m.fileName.c_str(),
                    vertexLimit);
    ray.result = best;
    const bool anything = best.distance < FLT_MAX;
    // Colour is sampled once, for the final face, instead of for each nearer candidate along the
    // way.
    if (anything && (ray.flags & kRaySampleColour))
        SampleSurfaceColor(&ray.result.color, *faceOut, best.u, best.v, true, true);
    return anything;
}

bool CShadedMeshInstance::IntersectRay(RayInfo& ray) {
    bool hit = false;
    if (shadedMesh) {
        const COrientation& w = CXFormNode::GetWorldTransform();
        const TMatrix inverse = InverseRotation(w);
        // The test runs on a copy, so the caller's ray keeps its world-space ends for the children
        // below.
        RayInfo local = ray;
        inverse.RotateVector(ray.start - w.position, local.start);
        inverse.RotateVector(ray.end - w.position, local.end);
        // Must come before IntersectFaces, which reads positions and normals from the mesh's
        // current frame.
        shadedMesh->SetFrame(frameIndex);
        std::uint32_t face = 0;
        if (IntersectFaces(local, &face)) {
            // The distance is a fraction of the segment, the same in both spaces.
            IntersectionResult r = local.result;
            w.TransformPoint(local.result.point, r.point);
            // Normals go out through the inverse transpose, so a scaled frame keeps them upright.
            TVector n;
            inverse.InverseRotateVector(local.result.normal, n);
            const float length = n.Length();
            // The inverse transpose of a scaled frame changes the length, so the normal is made
            // unit again; one without a usable length is passed on unchanged.
            r.normal = (length > 0.0f && std::isfinite(length)) ? n * (1.0f / length) : n;
            // The class has several bases whose addresses can differ, so whoever reads hitObject
            // must treat it as the CMeshInstance pointer stored here.
            r.hitObject = static_cast<CMeshInstance*>(this);
            r.hitIndex = static_cast<std::int32_t>(face);
            ray.result = r;
            hit = true;
        }
    }
    for (const ChildInstanceLink& link : childLinks) {
        // Levels of detail stand in for the same surface, so testing them would hit it more than
        // once. Skipping one also skips its children.
        if (!link.instance || IsLodMesh(link.instance->shadedMesh))
            continue;
        RayInfo copy = ray;
        // The child gets the same world segment, so distances compare directly: a child hit at
        // 0.25 replaces this mesh's hit at 0.4. Until something is hit, the result already in the
        // ray is not compared, and after a complete miss it is left as it came.
        if (link.instance->IntersectRay(copy) && (!hit || copy.result.distance < ray.result.distance)) {
            ray.result = copy.result;
            hit = true;
        }
    }
    return hit;
}

bool CShadedMeshInstance::BuildEdgeConnectivity() {
    // Tables of earlier faces would not describe these: a failed build leaves none.
    edgeConnectivity.reset();
    if (!shadedMesh)
        return false;
    ShadedMesh& m = *shadedMesh;
    const std::uint32_t V = static_cast<std::uint32_t>(std::min<std::size_t>(m.positions.size(), m.VertexCount()));
    const std::uint32_t F = m.FaceCount();
    if (m.cornerPositions.size() < static_cast<std::size_t>(F) * 3) {
        DebugPrintf("CMeshInstance: '%s' has fewer corners than faces; no edge tables.\n", m.fileName.c_str());
        return false;
    }
    // The mesh stores 16-bit corner indices and the builder takes 32-bit ones, so they are widened
    // into a copy and checked on the way. One bad index refuses the whole build, whereas a ray
    // test only skips that face.
    std::vector<std::uint32_t> corners(static_cast<std::size_t>(F) * 3);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        corners[i] = m.cornerPositions[i];
        if (corners[i] >= V) {
            DebugPrintf("CMeshInstance: face %zu of '%s' names vertex %u past %u; no edge tables.\n", i / 3,
                        m.fileName.c_str(), corners[i], V);
            return false;
        }
    }
    auto conn = std::make_unique<MeshEdgeConnectivity>();
    if (!BuildMeshEdgeConnectivity(conn.get(), m.positions.data(), V, corners.data(), F))
        return false;
    // The tables are built aside and installed only when complete, so edgeConnectivity is either
    // null or whole.
    edgeConnectivity = std::move(conn);
    return true;
}

std::int32_t CShadedMeshInstance::FindSectionIndexOfFace(std::uint32_t face) const {
    return shadedMesh ? shadedMesh->FindSectionOfFace(face) : -1;
}

CMeshSection* CShadedMeshInstance::FindSectionOfFace(std::uint32_t face) {
    const std::int32_t i = FindSectionIndexOfFace(face);
    // The index comes from the mesh's table while the objects are this instance's own list, which
    // may be empty or shorter; such an index gives null.
    return i >= 0 && static_cast<std::size_t>(i) < sections.size() ? sections[static_cast<std::size_t>(i)] : nullptr;
}

std::int32_t CShadedMeshInstance::SectionObjectPass(std::uint32_t section) const {
    return section < sections.size() ? static_cast<std::int32_t>(sections[section]->drawnFrameStamp) : -1;
}

std::int32_t CShadedMeshInstance::FindPatchSectionIndexOfFace(std::uint32_t face) const {
    if (!shadedMesh || !shadedMesh->patchSet)
        return -1;
    const std::vector<PatchGroup>& groups = shadedMesh->patchSet->groups;
    // Groups run in face order: the last one starting at or before the face.
    const auto it = std::upper_bound(groups.begin(), groups.end(), face,
                                     [](std::uint32_t f, const PatchGroup& g) { return f < g.firstFace; });
    if (it == groups.begin())
        return -1;
    const PatchGroup& g = *(it - 1);
    // Faces may fall in a gap between groups, so the end, which is exclusive, is checked as well.
    // With groups 0 to 10 and 20 to 30, face 25 gives 1, while face 12 lands on group 0 and is
    // refused with -1.
    return face < g.endFace ? static_cast<std::int32_t>(it - 1 - groups.begin()) : -1;
}

CMeshSection* CShadedMeshInstance::FindPatchSectionOfFace(std::uint32_t face) {
    const std::int32_t i = FindPatchSectionIndexOfFace(face);
    return i >= 0 && static_cast<std::size_t>(i) < patchSections.size() ? patchSections[static_cast<std::size_t>(i)]
                                                                        : nullptr;
}

void CShadedMeshInstance::SetFrameIndex(std::int32_t frame) {
    // The last frame is never below 0, which std::clamp needs for a valid range. With 4 frames, 9
    // becomes 3 and -1 becomes 0; without a mesh or frames the index is 0.
    const std::int32_t last =
        shadedMesh && shadedMesh->frameCount > 0 ? static_cast<std::int32_t>(shadedMesh->frameCount - 1) : 0;
    frameIndex = static_cast<std::uint32_t>(std::clamp(frame, 0, last));
}

// ---- attachments ----

CXFormNode* CShadedMeshInstance::GetAttachmentNode(std::uint32_t attachment) {
    if (skeleton && shadedMesh) {
        // An attachment whose owner is not one of the skeleton's bones hangs on the instance
        // itself. The returned node belongs to the instance or its skeleton, not to the caller.
        const std::uint32_t bone = shadedMesh->GetAttachmentOwner(attachment);
        if (bone < skeletonCount)
            return &skeleton[bone];
    }
    return this;
}

bool CShadedMeshInstance::GetAttachmentLocalTransform(std::uint32_t attachment, COrientation* out) {
    if (!shadedMesh || attachment >= shadedMesh->GetAttachmentCount()) {
        DebugPrintf("CMeshInstance: attachment %u is past the mesh's %u.\n", attachment,
                    shadedMesh ? shadedMesh->GetAttachmentCount() : 0u);
        *out = COrientation();
        return false;
    }
    *out = shadedMesh->GetAttachmentTransform(attachment, frameIndex);
    return true;
}

void CShadedMeshInstance::GetAttachmentWorldTransform(std::uint32_t attachment, COrientation* out) {
    if (!out)
        return;
    COrientation local;
    // The local call has then set identity, which would mean the world origin here, so the
    // instance's own frame is used instead.
    if (!GetAttachmentLocalTransform(attachment, &local)) {
        *out = CXFormNode::GetWorldTransform();
        return;
    }
    // The local frame is relative to the bone or instance that carries the attachment, so that
    // node's world frame is the outer one.
    ComposeOrientations(GetAttachmentNode(attachment)->GetWorldTransform(), local, *out);
}

void CShadedMeshInstance::GetAttachmentWorldPosition(std::uint32_t attachment, TVector* out) {
    COrientation local;
    if (!GetAttachmentLocalTransform(attachment, &local)) {
        *out = CXFormNode::GetWorldTransform().position;
        return;
    }
    GetAttachmentNode(attachment)->GetWorldTransform().TransformPoint(local.position, *out);
}

// ---- lights ----

CSceneLight* CShadedMeshInstance::CreateLightFromAttachment(std::uint32_t attachment, bool stored,
                                                            const COrientation* place) {
    COrientation frame;
    // Success also proves that there is a mesh, which is why shadedMesh is used unchecked below.
    if (!GetAttachmentLocalTransform(attachment, &frame))
        return nullptr;
    const MeshAttachment* a = shadedMesh->GetAttachment(attachment);
    const std::span<const std::uint8_t> bytes = a ? AttachmentBytes(*a) : std::span<const std::uint8_t>();
    if (bytes.size() != kLightDescriptionSize || a->dataSize != kLightDescriptionSize)
        return nullptr;
    LightDescription d;
    // The stored argument splits the lights between two callers: CreateLightsFromAttachments asks
    // for false and CreateStoredLights for true, so no attachment yields a light from both.
    if (!ReadLightDescription(bytes.data(), bytes.size(), &d) || ((d.flags & kLightInstance) != 0) != stored)
        return nullptr;
    if (place)
        ComposeOrientations(*place, frame, d.frame);
    else
        d.frame = frame;
    if (!d.frame.IsValid() || !d.frame.position.IsFinite())
        return nullptr;
    // The box is moved to the light's final position but not rotated, so this must follow the
    // choice of frame above.
    d.box.Translate(d.frame.position);
    CSceneLight* light = CreateLight(d);
    if (!light)
        return nullptr;
    // Only negative minimum coordinates are raised: (-5, 3, 2) becomes (0, 3, 2). The maximum is
    // not touched. The caller owns the returned light.
    for (int i = 0; i < 3; ++i)
        if (light->box.min[i] < 0.0f)
            light->box.min[i] = 0.0f;
    return light;
}

void CShadedMeshInstance::CreateLightsFromAttachments(CLightManager* lights, bool recursive) {
    if (!lights)
        return;
    if (shadedMesh) {
        // A light's frame and octree box are fixed when it is made, so it is made at its world
        // place; hanging it below the instance as well would apply the instance's frame twice.
        const COrientation world = CXFormNode::GetWorldTransform();
        for (std::uint32_t i = 0; i < shadedMesh->GetAttachmentCount(); ++i) {
            const MeshAttachment* a = shadedMesh->GetAttachment(i);
            if (!a || a->type != kAttachLight)
                continue;
            const std::span<const std::uint8_t> bytes = AttachmentBytes(*a);
            // The flag byte is read ahead of the full parse so that instance lights are skipped
            // quietly and not reported as failures below. The size check keeps the read inside the
            // block.
            const bool instanceLight = bytes.size() >= 8 && (bytes[4] & kLightInstance) != 0;
            if (instanceLight)
                continue; // made by CreateStoredLights
            std::unique_ptr<::CLight> light(CreateLightFromAttachment(i, false, &world));
            if (light)
                lights->AddLight(std::move(light));
            else
                DebugPrintf("CMeshInstance: light attachment %u of '%s' gives no light.\n", i,
                            shadedMesh->fileName.c_str());
        }
    }
    if (recursive)
        for (const ChildInstanceLink& link : childLinks)
            if (link.instance)
                link.instance->CreateLightsFromAttachments(lights, true);
}

// Nothing here clears earlier lights, so each call adds a further set.
void CShadedMeshInstance::CreateStoredLights() {
    if (!shadedMesh)
        return;
    CShadedMeshInstance* root = GetLodOwnerRootInstance();
    for (std::uint32_t i = 0; i < shadedMesh->GetAttachmentCount(); ++i) {
        const MeshAttachment* a = shadedMesh->GetAttachment(i);
        if (!a || a->type != kAttachLight)
            continue;
        std::unique_ptr<CSceneLight> light(CreateLightFromAttachment(i, true));
        if (!light)
            continue;
        // The light was made in mesh space because no place was given; as a child of this instance
        // it then follows the instance's movement.
        const COrientation local = light->local;
        AddChild(light.get(), &local);
        LightEntry entry;
        entry.light = light.get();
        // The root gets a bare pointer while this instance keeps ownership, so the entry is valid
        // only as long as ownedLights holds the light.
        root->storedLights.push_back(entry);
        ownedLights.push_back(std::move(light));
    }
}

LightLinkRecord* CShadedMeshInstance::GetLightList() {
    CShadedMeshInstance* owner = this;
    // Climbs from a level of detail to the first instance that is not one, or to the top of the
    // tree, so that the levels share one set of light links.
    while (owner->parentInstance && IsLodMesh(owner->shadedMesh))
        owner = owner->parentInstance;
    return &owner->lightRecord;
}

CShadedMeshInstance* CShadedMeshInstance::CollectLights(std::vector<CSceneLight*>& out) {
    CollectStoredLights(*GetLightList(), out);
    CShadedMeshInstance* root = GetLodOwnerRootInstance();
    // Lights that are switched off are included here, unlike in the overload for the device.
    for (const LightEntry& e : root->storedLights)
        if (e.light)
            out.push_back(e.light);
    return root;
}

void CShadedMeshInstance::CollectLights(std::vector<CRenderLight*>& out) {
    const LightLinkRecord& record = *GetLightList();
    // When the links are no longer current, the whole list is passed over and only the stored
    // lights are given.
    if (LightLinksCurrent(record))
        for (const LinkedLight& link : record.links)
            if (link.light && (link.light->flags & kLightOn)) {
                // The strength is written into the light itself, which other instances may share,
                // so it must be used before lights are collected for another instance. Stored
                // lights keep their own intensity.
                link.light->intensity = link.factor;
                out.push_back(link.light);
            }
    for (const LightEntry& e : GetLodOwnerRootInstance()->storedLights)
        if (e.light && (e.light->flags & kLightOn))
            out.push_back(e.light);
}

// ---- light maps ----

CTexture* CShadedMeshInstance::GetFaceLightMap(std::uint32_t face) {
    if (face >= lightMapFaces.size())
        return nullptr;
    const std::uint32_t page = lightMapFaces[face].page;
    // The face records belong to each instance, but their page numbers index the root's list, so
    // the pages must be looked up there.
    const std::vector<CTexture*>& pages = GetLodOwnerRootInstance()->CRenderInstance::lightMapPages;
    return page < pages.size() ? pages[page] : nullptr;
}

CTexture* CShadedMeshInstance::GetFaceGroupLightMap(std::uint32_t group) {
    if (!shadedMesh || !shadedMesh->faceGroups || group >= shadedMesh->faceGroups->members.size() ||
        shadedMesh->faceGroups->members[group].empty())
        return nullptr;
    // The first face speaks for the group, which relies on the faces of a group sharing one
    // light-map page.
    return GetFaceLightMap(shadedMesh->faceGroups->members[group].front());
}

void CShadedMeshInstance::GetLightMapMatrix(std::uint32_t page, float out[16]) {
    const std::vector<TMatrix4>& matrices = GetLodOwnerRootInstance()->lightMapMatrices;
    const TMatrix4 m = page < matrices.size() ? matrices[page] : TMatrix4();
    std::memcpy(out, &m.m[0][0], sizeof(float) * 16);
}

// ---- layers ----

void CShadedMeshInstance::AddLayer(CMeshLayer* layer) {
    if (!layer)
        return;
    // Removing first keeps a layer in the list at most once; adding it again moves it to the end.
    layers.remove(layer);
    layers.push_back(layer);
}

void CShadedMeshInstance::RemoveLayer(CMeshLayer* layer) {
    layers.remove(layer);
}

// ---- surface colour ----

void CShadedMeshInstance::GetLightMapUV(float out[2], std::uint32_t face, float u, float v) {
    if (face >= lightMapFaces.size()) {
        DebugPrintf("CMeshInstance: face %u has no light-map record.\n", face);
        out[0] = out[1] = 0.0f;
        return;
    }
    const LightMapFace& q = lightMapFaces[face];
    // t turns the corner weights into steps along two edges: a goes from corner 0 and b from
    // corner 2 towards corner 1 by u, then t moves from a to b. For corner values 0, 8, 4 with u =
    // 0.25 and v = 0.5, a = 2, b = 5 and t = 2/3, giving 4 = 0.25 x 8 + 0.5 x 4. At u = 1 both
    // ends are corner 1, so 0 serves and avoids dividing by zero.
    const float t = u == 1.0f ? 0.0f : v / (1.0f - u);
    for (int k = 0; k < 2; ++k) {
        const float a = q.uv[0][k] + (q.uv[1][k] - q.uv[0][k]) * u;
        const float b = q.uv[2][k] + (q.uv[1][k] - q.uv[2][k]) * u;
        out[k] = a + (b - a) * t;
    }
}

void CShadedMeshInstance::SampleSurfaceColor(TColor* out, std::uint32_t face, float u, float v, bool textured,
                                             bool sample) {
    const TColor white(0xFFFFFFFFu);
    if (!sample || !shadedMesh || face >= shadedMesh->FaceCount()) {
        *out = white;
        return;
    }
    TColor colour = white;
    // Lighting comes from the corner colours only when the instance has no light-map records at
    // all. With records but no page for this face, the lighting stays white.
    if (lightMapFaces.empty()) {
        const float t = u == 1.0f ? 0.0f : v / (1.0f - u);
        // The same two-step blend as in GetLightMapUV, done on bytes, so each of the three steps
        // truncates.
        TColor a(GetCornerColour(face, 0));
        TColor b(GetCornerColour(face, 2));
        const std::uint32_t c1 = GetCornerColour(face, 1);
        BlendColorTowards(a, c1, u);
        BlendColorTowards(b, c1, u);
        BlendColorTowards(a, b.Packed(), t);
        colour = a;
    } else if (CTexture* map = GetFaceLightMap(face)) {
        float uv[2];
        GetLightMapUV(uv, face, u, v);
        map->GetTexelColor(&colour, uv, 0);
    }
    const float scale = lightingParameters.lightScale;
    // Alpha is left out of the scaling because it is coverage, not light. With a scale of 2, a
    // channel of 100 becomes 200 and one of 200 stops at 255.
    colour.r = ScaleByte(static_cast<float>(colour.r) * scale);
    colour.g = ScaleByte(static_cast<float>(colour.g) * scale);
    colour.b = ScaleByte(static_cast<float>(colour.b) * scale);

    const std::int32_t slot = shadedMesh->faces[face].textureIndex;
    // Without a texture that has pixels, or when the caller wants none, the result is the scaled
    // lighting alone.
    CTexture* texture = textured && slot >= 0 ? GetTexture(static_cast<std::uint32_t>(slot)) : nullptr;
    if (!texture || !texture->HasPixels()) {
        *out = colour;
        return;
    }
    float uv[2];
    shadedMesh->GetFaceUV(face, u, v, &uv[0], &uv[1]);
    TColor texel;
    texture->GetTexelColor(&texel, uv, 0);
    std::uint8_t bytes[4] = {texel.b, texel.g, texel.r, texel.a};
    // Dividing by 256 keeps every factor below 1, so even full lighting darkens slightly: a texel
    // of 200 under 255 gives trunc(199.2) = 199.
    ModulateColorBytes(bytes, colour.r / 256.0f, colour.g / 256.0f, colour.b / 256.0f, colour.a / 256.0f);
    SetColorBGRA(*out, bytes[2], bytes[1], bytes[0], bytes[3]);
}
