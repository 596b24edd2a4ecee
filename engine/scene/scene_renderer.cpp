/*
 * Sets up the camera mapping for a pass and draws mesh instances, either on the device or through
 * software batches. BeginRender picks the pass's rasterizer, calls SetCamera and empties the
 * queue; EndRender puts the default rasterizer back. SetCamera derives the scales that projection,
 * size estimates and texture requests read, so it has to run before them. DrawMeshInstance chooses
 * a level of detail, selects lights, sets the object matrix and branches to the device or software
 * path, and either path may put translucent work into the depth queue.
 */
#include "engine/scene/scene_renderer.h"

#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_world.h"
#include "engine/mesh/face_groups.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_section.h"
#include "engine/mesh/patch_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "platform/input/keys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kRenderModeMask = 0x700;
// The mode is a three-bit field compared as a whole; 0x700 contains the bits of 0x300 but is a
// different mode.
constexpr std::uint32_t kRenderModeAlpha = 0x300;

bool IsTranslucentTexture(const CTexture* texture) {
    return texture && (texture->renderWord & kRenderModeMask) == kRenderModeAlpha;
}

// The texture itself must not be null; its bitmap and device copy may be.
bool HasDeviceCopy(const CTexture* texture) {
    return texture->bitmap && texture->bitmap->deviceCopy;
}

// The current relight interval only: the nearest and farthest stay, so the interval keeps
// following the size from draw to draw.
void SetCurrentRelightInterval(CShadedMeshInstance& instance, float interval) {
    instance.relight[3] = interval;
    // The links are followed recursively, so the children must form a tree; a cycle would not end.
    for (const ChildInstanceLink& link : instance.childLinks)
        if (link.instance)
            SetCurrentRelightInterval(*link.instance, interval);
}

} // namespace

CSceneRenderer::CSceneRenderer() {
    InitViewParameters(m_camera);
    m_camera.orientation.SetIdentity();
    m_camera.orientation.position = TVector();
    // FlushQueue writes a queued triangle straight into slots 0 to 2, so the array needs a size
    // before anything is batched.
    batchVertices.resize(256);
    batchIndexPointer = batchIndices.data();
    batchVertexPointer = batchVertices.data();
}

CSceneRenderer::~CSceneRenderer() {
    m_camera.DestroyFrustum();
}

// The camera is set again so that the view box takes the size of the new device's colour buffer. r
// may be null; the last size then stays.
bool CSceneRenderer::AttachRasterizer(CRasterizerInterface* r, std::uint32_t, std::uint32_t) {
    rasterizer = defaultRasterizer = r;
    if (r) {
        r->SetFogSettings(fogSettings);
        r->BeginFrame();
        r->EndFrame();
    }
    SetCamera(m_camera, nullptr);
    return true;
}

// Works only when a rasterizer is in use already; the first one comes through AttachRasterizer.
// The view box and mapping keep the old values until the next SetCamera or BeginRender.
void CSceneRenderer::ReplaceRasterizer(CRasterizerInterface* r) {
    if (!rasterizer)
        return;
    rasterizer = defaultRasterizer = r;
    if (r)
        r->SetFogSettings(fogSettings);
}

void CSceneRenderer::SetFogSettings(FogSettings* fog) {
    fogSettings = fog;
    if (rasterizer)
        rasterizer->SetFogSettings(fog);
}

// A manager of another class casts to null, and meshes are then drawn without light selection.
void CSceneRenderer::SetLightManager(CLightManager* lights) {
    lightManager = dynamic_cast<CSceneLightManager*>(lights);
}

// The box holds left, top, nearest depth, right, bottom and farthest depth, in that order. Null
// stands for the whole colour buffer with depths 0 to 1.
void CSceneRenderer::SetCamera(const CViewParameters& camera, const float* box) {
    // BeginRender and AttachRasterizer pass m_camera itself just to rebuild the mapping, so there
    // is nothing to copy then.
    if (&camera != &m_camera)
        m_camera.CopyFrom(camera);
    if (box) {
        // The caller may pass viewBox itself, and memcpy must not be given overlapping ranges,
        // hence the detour through a copy.
        float copy[6];
        std::memcpy(copy, box, sizeof copy);
        std::memcpy(viewBox, copy, sizeof viewBox);
    } else {
        viewBox[0] = viewBox[1] = viewBox[2] = 0.0f;
        viewBox[5] = 1.0f;
        // Without a device the last size stays.
        if (const PixelBufferDesc* desc = rasterizer ? rasterizer->GetColorBufferDesc() : nullptr) {
            viewBox[3] = static_cast<float>(desc->width);
            viewBox[4] = static_cast<float>(desc->height);
        }
    }
    ScreenMapping& m = mapping;
    m.left = viewBox[0];
    m.top = viewBox[1];
    m.width = viewBox[3] - viewBox[0];
    m.height = viewBox[4] - viewBox[1];
    // The field of view spans the longer side, and the same scale serves both axes: 800 by 600
    // gives a half side of 400, and with a half-angle tangent of 1 the perspective scale is 400
    // pixels.
    m.halfSide = std::max(m.width, m.height) * 0.5f;
    m.halfWidth = m.width * 0.5f;
    m.halfHeight = m.height * 0.5f;
    m_camera.orientation.GetInverseMatrix4(viewMatrix);

    m.farDistance = m_camera.farDistance;
    m.nearDistance = m_camera.nearDistance;
    m.invFar = m.farDistance != 0.0f ? 1.0f / m.farDistance : 0.0f;
    m.invNear = m.nearDistance != 0.0f ? 1.0f / m.nearDistance : 0.0f;
    m.nearPlaneDepth = 0.0f;
    // Far equal to near gives an infinite scale; the mapping is still built.
    m.depthScale = (viewBox[5] - viewBox[2]) / (m.farDistance - m.nearDistance);
    m.nearTimesFar = m.nearDistance * m.farDistance;

    float tanHalf = m_camera.tanHalfFov;
    // The negated test also catches a NaN. The tangent then comes from fieldOfView, read as the
    // full angle in radians.
    if (!(tanHalf > 0.0f))
        tanHalf = std::tan(m_camera.fieldOfView * 0.5f);
    m.invTanHalfFov = 1.0f / tanHalf;
    m.perspectiveScale = m.halfSide * m.invTanHalfFov;
    m.invPerspectiveScale = m.perspectiveScale != 0.0f ? 1.0f / m.perspectiveScale : 0.0f;
    // orthoWidth is the stretch of world shown across the longer side: 800 pixels over 20 units
    // gives 40 pixels per unit.
    m.orthoScale = m_camera.orthoWidth != 0.0f ? 2.0f * m.halfSide / m_camera.orthoWidth : 0.0f;
    if (m_camera.orthographic) {
        m.nearPlaneScale = m.orthoScale;
        m.textureSizeScale = 2.0f * m.orthoScale;
    } else {
        m.nearPlaneScale = m.perspectiveScale * m.invNear;
        m.textureSizeScale = 2.0f * m.perspectiveScale;
    }
    if (rasterizer)
        rasterizer->SetCamera(&m_camera, viewBox);
}

// A null r selects the default rasterizer. With enable false the pass has none: camera, queue and
// fog are still set up, the device calls are skipped and the result is true.
bool CSceneRenderer::BeginRender(const float* box, CRasterizerInterface* r, bool enable) {
    rasterizer = enable ? (r ? r : defaultRasterizer) : nullptr;
    SetCamera(m_camera, box);
    if (rasterizer) {
        rasterizer->EnableCulling(true);
        rasterizer->EnableDepthTest(true, 0);
        rasterizer->EnableDepthWrite(true);
        rasterizer->SetFogSettings(fogSettings);
    }
    cameraVertexCount = 0;
    // Records left over from a pass that was not flushed are dropped here, along with their
    // vertices.
    ResetQueues();
    ++vertexStamp;
    passStamp = vertexStamp;
    for (std::uint32_t i = 0; i < 4; ++i)
        statistics[i] = 0;
    if (fogSettings) {
        // The fog is updated for this pass's camera before its colour is read, and the device gets
        // that colour before the frame begins.
        fogSettings->UpdateForCamera(m_camera.orientation);
        if (rasterizer)
            rasterizer->SetFogColor(fogSettings->GetFogColor().Packed());
    }
    return rasterizer ? rasterizer->BeginFrame() : true;
}

// Undoes the choice BeginRender made for the pass. The queue is not flushed here, so FlushQueue
// has to run earlier, while the pass's rasterizer is still set; the next BeginRender discards what
// remains.
void CSceneRenderer::EndRender() {
    ++passCounter;
    if (rasterizer)
        rasterizer->EndFrame();
    rasterizer = defaultRasterizer;
}

void CSceneRenderer::Clear(bool depth, bool colour, std::uint32_t argb) {
    if (rasterizer)
        rasterizer->Clear(depth, colour, argb);
}

// FlushGatheredFaces queues translucent software batches only while this flag is set; in other
// passes it draws them at once, in mesh order.
void CSceneRenderer::SetMainPass(bool on) {
    if (on)
        flags |= kFlagMainPass;
    else
        flags &= ~kFlagMainPass;
}

// An instance of another class casts to null, which DrawMeshInstance ignores.
void CSceneRenderer::DrawMesh(CMeshInstance* instance) {
    DrawMeshInstance(dynamic_cast<CShadedMeshInstance*>(instance));
}

float CSceneRenderer::CameraDistance(const TVector& worldPoint) const {
    return (worldPoint - m_camera.orientation.position).ApproxLength();
}

float CSceneRenderer::ProjectedSize(const TVector& worldPoint, float worldSize) const {
    if (m_camera.orthographic)
        return worldSize * mapping.orthoScale;
    return worldSize * mapping.perspectiveScale / std::max(CameraDistance(worldPoint), 0.1f);
}

// Camera space has x forward, y to the left and z up, while screen y runs down, so both y and z
// are subtracted from the middle of the view.
void CSceneRenderer::Project(CameraVertex& v) const {
    const ScreenMapping& m = mapping;
    const TVector& p = v.position;
    // A position on or before the near plane, or a NaN, gets marker values and no usable screen
    // position, so callers check Unprojected before relying on the result.
    if (!(p.x > m.nearDistance)) {
        v.sx = v.sy = 0.0f;
        v.depth = kUnprojectedDepth;
        v.rhw = kUnprojectedRhw;
        return;
    }
    if (m_camera.orthographic) {
        v.sx = m.halfWidth - p.y * m.orthoScale + m.left;
        v.sy = m.halfHeight - p.z * m.orthoScale + m.top;
        v.depth = (p.x - m.nearDistance) * m.depthScale + viewBox[2];
        // Without perspective a constant serves for every point, so texture coordinates
        // interpolate linearly across the screen.
        v.rhw = m.invNear;
        return;
    }
    const float rhw = 1.0f / p.x;
    v.rhw = rhw;
    v.sx = m.halfWidth - p.y * rhw * m.perspectiveScale + m.left;
    v.sy = m.halfHeight - p.z * rhw * m.perspectiveScale + m.top;
    // Runs from the box's nearest depth at the near plane to its farthest at the far plane, and
    // changes fastest close to the eye: near 1, far 100 and x = 2 give (100 - 50) / 99, about
    // 0.51, in a 0 to 1 box.
    v.depth = (m.farDistance - rhw * m.nearTimesFar) * m.depthScale + viewBox[2];
}

// Returns the share of the surface colour that remains: 1 is clear, 0 is full fog. A height factor
// of 1, distance 50 and invZeroVisibility of 0.01 give 0.5.
float CSceneRenderer::FogFactor(const TVector& worldPoint) const {
    const FogSettings* fog = fogSettings;
    if (!fog || !fog->enabled)
        return 1.0f;
    float f = fog->HeightFactor(worldPoint.z) * CameraDistance(worldPoint) * fog->invZeroVisibility;
    // cameraOffset is the least fog applied, however close the point is.
    f = std::max(f, fog->cameraOffset);
    return 1.0f - std::clamp(f, 0.0f, 1.0f);
}

std::uint32_t CSceneRenderer::FogSpecular(float factor) {
    // NaN counts as full fog rather than reaching an undefined conversion.
    const float scaled = std::clamp(std::isnan(factor) ? 0.0f : factor, 0.0f, 1.0f) * 255.0f;
    // The fraction is cut off, so 0.5 becomes 127.5, then 127, and is returned as 0x7F000000 with
    // the colour bits zero.
    return static_cast<std::uint32_t>(scaled) << 24;
}

void CSceneRenderer::RequestTexture(CTexture* texture, float pixels) {
    if (!texture || !rasterizer)
        return;
    if (!HasDeviceCopy(texture))
        rasterizer->MakeTextureResident(texture);
    // Checked again because making the texture resident may not have produced a device copy, and
    // the request needs one.
    if (HasDeviceCopy(texture))
        texture->bitmap->deviceCopy->RequestDetail(pixels);
}

float CSceneRenderer::WorldTime() const {
    const CGameWorld* world = CGameWorld::GetInstance();
    return world ? static_cast<float>(world->totalSeconds) : worldTimeForTests;
}

// Returns a level from 0 to 8 while Shift and a digit are held with diagnostics on, and -1
// otherwise.
std::int32_t CSceneRenderer::ForcedDebugLod() {
    if (!EngineDiagnosticsFlag)
        return -1;
    const platform::KeyState& keys = platform::GlobalKeyState();
    if (!keys.IsDown(platform::vk::Shift))
        return -1;
    // 0x31 to 0x39 are the digit keys 1 to 9, so Shift and 3 give level 2. With several digits
    // held, the lowest wins.
    for (std::uint8_t key = 0x31; key <= 0x39; ++key)
        if (keys.IsDown(key))
            return key - 0x31;
    return -1;
}

namespace {

// An instance to draw needs its source mesh; says which one is missing.
bool DrawableLod(const CShadedMeshInstance* instance) {
    if (!instance) {
        DebugPrintf("Invalid LOD Mesh Instance in DrawMesh.  \n");
        return false;
    }
    if (!instance->shadedMesh) {
        DebugPrintf("Invalid LOD Source Mesh in DrawMesh.  \n");
        return false;
    }
    return true;
}

} // namespace

// Returns the level to draw for the instance's size on screen, or null when it is too small or a
// mesh is missing. The centre and size stay in lodCentre and lastSizeMetric.
CShadedMeshInstance* CSceneRenderer::ChooseLOD(CShadedMeshInstance* instance) {
    if (!DrawableLod(instance))
        return nullptr;
    const COrientation& world = instance->CXFormNode::GetWorldTransform();
    world.TransformPoint(instance->shadedMesh->boundingBox.Center(), lodCentre);
    const float r = instance->shadedMesh->boundingRadius * instance->GetWorldScale();
    // The measure is the bounding sphere's diameter in pixels: radius 1 at world scale 2, seen
    // from distance 10 with a perspective scale of 400, gives 4 * 400 / 10 = 160.
    float m = ProjectedSize(lodCentre, 2.0f * r);
    lastSizeMetric = m;
    if (static_cast<float>(instance->minimumDrawnSize) > m)
        return nullptr;

    // Root instances only, as SetCurrentRelightInterval passes the value down to the children.
    // This happens before a level is chosen, so it uses the unscaled size and changes the instance
    // that was passed in.
    if (!instance->parentInstance && instance->relightFollowsSize && instance->relight[0] != instance->relight[1]) {
        // At t = 0 or less relight[0] applies, at 1 or more relight[1]; in between, relight[2] is
        // the change per unit of t.
        const float t = (m - relightSizeRange[0]) * relightSizeFactor;
        float value;
        if (t <= 0.0f)
            value = instance->relight[0];
        else if (t >= 1.0f)
            value = instance->relight[1];
        else
            value = instance->relight[0] + instance->relight[2] * t;
        SetCurrentRelightInterval(*instance, value);
    }

    // lodScale comes in only after the minimum size test, so it shifts which level is chosen
    // without changing when the object disappears.
    if (instance->GetLodCount() > 1 && !(flags & kFlagNoSizeLod)) {
        m *= lodScale;
        lastSizeMetric = m;
        instance = instance->SelectLodForSize(m);
    }
    // Tested a second time because the selected level can be null or lack a mesh of its own.
    if (!DrawableLod(instance))
        return nullptr;
    return instance;
}

// Draws the instance and then its child parts. The debug keys take precedence over the instance's
// forcedLod, and size decides only when neither names an existing level; a forced level also skips
// the minimum size test.
void CSceneRenderer::DrawMeshInstance(CShadedMeshInstance* instance) {
    if (!instance)
        return;
    if (!instance->hidden && instance->GetAlpha() > 0.0f) {
        CShadedMeshInstance* chosen = nullptr;
        const std::int32_t forced = ForcedDebugLod();
        const std::int32_t lodCount = static_cast<std::int32_t>(instance->GetLodCount());
        if (forced >= 0 && forced < lodCount)
            chosen = instance->lods[static_cast<std::size_t>(forced)].instance;
        else if (instance->forcedLod >= 0 && instance->forcedLod < lodCount)
            chosen = instance->lods[static_cast<std::size_t>(instance->forcedLod)].instance;
        else
            chosen = ChooseLOD(instance);
        ShadedMesh* mesh = chosen ? chosen->shadedMesh : nullptr;
        if (mesh && mesh->FaceCount() > 0) {
            // Textures are resolved per instance when drawn; the shared table is left alone.
            mesh->SetFrame(instance->frameIndex);
            const COrientation& world = instance->CXFormNode::GetWorldTransform();
            // The centre comes from the instance's own mesh where it has one, so the light
            // selection does not shift when the level of detail changes.
            TVector centre;
            world.TransformPoint(
                (instance->shadedMesh ? instance->shadedMesh->boundingBox : mesh->boundingBox).Center(), centre);
            // True sends the mesh down the software path, which is also the path taken without a
            // rasterizer.
            const bool software = rasterizer ? rasterizer->PrepareMeshBuffers(chosen) : true;
            instance->SetDrawnLod(!instance->relightFollowsSize && software ? chosen : nullptr);
            if (lightManager) {
                const float time = WorldTime();
                LightLinkRecord* record = instance->GetLightList();
                lightManager->SelectLightsForObject(record, &centre, time, instance->shadowRayMask ? 0x400u : ~0u,
                                                    instance->litPerVertex ? 3u : 1u);
                lightManager->SelectLightsByIndex(record);
                if (CShadedMeshInstance* root = instance->GetLodOwnerRootInstance())
                    lightManager->AddToSelection(&root->storedLights);
            }
            instance->SetDrawnLod(instance);
            if (!instance->hidden && instance->GetAlpha() > 0.0f) {
                TMatrix4 worldMatrix;
                // Vertices belong to the chosen level, so its transform is used here; the one of
                // instance served only for the light centre.
                chosen->CXFormNode::GetWorldTransform().GetMatrix4(worldMatrix);
                SetObjectMatrix(worldMatrix);
                if (!software)
                    DrawInstanceOnDevice(chosen);
                else {
                    // Layers go on after the surface they lie on. On the device path
                    // DrawInstanceOnDevice draws them, or FlushQueue for a queued instance.
                    DrawSoftwareInstance(chosen);
                    for (CMeshLayer* layer : chosen->layers)
                        DrawMeshLayer(layer);
                }
            }
        }
    }
    // Hidden or transparent parents still draw their child parts.
    for (const ChildInstanceLink& link : instance->childLinks) {
        // Only children marked as child parts are drawn from here. They go through the full
        // routine, so each picks its own level and lights.
        CShadedMeshInstance* child = link.instance;
        if (child && child->shadedMesh && (child->shadedMesh->flags & ShadedMesh::kFlagChildPart))
            DrawMeshInstance(child);
    }
}

// Makes one batch of the gathered lists, which share a texture and light map. The lists are only
// pointers into mesh or instance data, so that data must not change between gathering and this
// call.
void CSceneRenderer::FlushGatheredFaces(CShadedMeshInstance* instance, CTexture* texture, CTexture* lightMap) {
    if (m_gatheredFaces.empty())
        return;
    const bool translucent = (flags & kFlagMainPass) && (IsTranslucentTexture(texture) || instance->GetAlpha() < 1.0f);
    DrawFaceBatch(instance, m_gatheredFaces, !translucent);
    // A translucent batch is left open: it goes into the queue to be drawn back to front.
    if (translucent)
        QueueBatchTriangles(texture, lightMap);
    m_gatheredFaces.clear();
}

// Needs a mesh with at least one face, which DrawMeshInstance has checked, as face 0 is read
// below. Face groups that follow one another with the same texture and light map are merged into a
// single batch.
void CSceneRenderer::DrawSoftwareInstance(CShadedMeshInstance* instance) {
    ShadedMesh* mesh = instance->shadedMesh;
    instance->UpdateFogFactors(fogSettings);
    m_gatheredFaces.clear();
    const MeshFaceGroupTable* groups = mesh->faceGroups.get();
    // A table with fewer member lists than its group count is treated like a missing one, since
    // the loop below indexes the lists by group.
    if (!groups || groups->groupCount == 0 || groups->members.size() < groups->groupCount) {
        // Without face groups the whole mesh is one batch of its first face's texture.
        const std::uint32_t n = mesh->FaceCount();
        // m_allFaces holds 0, 1, 2 and so on and is shared between meshes: one of n faces uses the
        // first n entries, and only a newly added tail has to be filled.
        if (m_allFaces.size() < n) {
            const std::size_t old = m_allFaces.size();
            m_allFaces.resize(n);
            for (std::size_t i = old; i < n; ++i)
                m_allFaces[i] = static_cast<std::uint32_t>(i);
        }
        const std::int32_t slot = mesh->faces[0].textureIndex;
        CTexture* texture = slot < 0 ? nullptr : instance->GetTexture(static_cast<std::uint32_t>(slot));
        m_gatheredFaces.push_back({n, m_allFaces.data()});
        FlushGatheredFaces(instance, texture, nullptr);
        return;
    }
    // The instance's lists replace the mesh's only when both arrays cover every group; otherwise
    // the mesh's full groups are drawn.
    const bool ownLists =
        instance->groupFaceCounts.size() >= groups->groupCount && instance->groupFaceLists.size() >= groups->groupCount;
    const bool lightMapped = !instance->lightMapFaces.empty();
    CTexture* batchTexture = nullptr;
    CTexture* batchLightMap = nullptr;
    for (std::uint32_t g = 0; g < groups->groupCount; ++g) {
        const std::vector<std::uint32_t>& members = groups->members[g];
        FaceList list;
        if (ownLists) {
            // The smaller of count and list length is used, so a count larger than its list does
            // not read past the end.
            list.count = std::min<std::uint32_t>(instance->groupFaceCounts[g],
                                                 static_cast<std::uint32_t>(instance->groupFaceLists[g].size()));
            list.faces = instance->groupFaceLists[g].data();
        } else {
            list.count = static_cast<std::uint32_t>(members.size());
            list.faces = members.data();
        }
        // The texture is looked up through the mesh's first group member even when the instance's
        // own list is drawn, so members is checked as well as the list.
        if (list.count == 0 || members.empty() || members[0] >= mesh->FaceCount())
            continue;
        const std::int32_t slot = mesh->faces[members[0]].textureIndex;
        CTexture* texture = slot < 0 ? nullptr : instance->GetTexture(static_cast<std::uint32_t>(slot));
        CTexture* lightMap = lightMapped ? instance->GetFaceGroupLightMap(g) : nullptr;
        // Flushed with the old pair before it is replaced. Only neighbours merge: groups textured
        // A, A, B, A give three batches.
        if (!m_gatheredFaces.empty() && (texture != batchTexture || lightMap != batchLightMap))
            FlushGatheredFaces(instance, batchTexture, batchLightMap);
        batchTexture = texture;
        batchLightMap = lightMap;
        m_gatheredFaces.push_back(list);
    }
    // The loop flushes only on a change, so the last run is still waiting here; if nothing was
    // gathered the call returns at once.
    FlushGatheredFaces(instance, batchTexture, batchLightMap);
}

// Asks the texture cache for the detail the mesh needs at its present distance.
void CSceneRenderer::RequestMeshTextureSizes(CShadedMeshInstance* instance) {
    if (!rasterizer || !instance || !instance->shadedMesh)
        return;
    const std::int32_t time = rasterizer->GetTextureCacheTime();
    // Limits the work to once per instance and cache time, so another draw at the same time adds
    // no requests even if the camera has moved.
    if (instance->drawnFrameStamp == time)
        return;
    instance->drawnFrameStamp = time;
    ShadedMesh* mesh = instance->shadedMesh;
    // Coverage is kept per slot by the mesh that owns the textures; parts and levels of detail
    // that share them hold none of their own.
    const std::vector<float>& coverage = mesh->GetTextureOwner()->coverage;
    const float nearDistance = mapping.nearDistance;
    // Pixels shrink with one over the distance. Inside the near plane the near distance stands in,
    // which bounds the result and covers negative values of e; in an orthographic view distance
    // has no effect.
    auto scaleAt = [&](float e) {
        if (m_camera.orthographic)
            return 1.0f;
        return e > nearDistance ? 1.0f / e : (nearDistance != 0.0f ? 1.0f / nearDistance : 0.0f);
    };
    auto request = [&](std::uint32_t slot, float k) {
        CTexture* texture = instance->GetTexture(slot);
        if (!texture)
            return;
        if (!texture->HasPixels() && !HasDeviceCopy(texture))
            texture->Load(nullptr, true);
        if (!HasDeviceCopy(texture))
            rasterizer->MakeTextureResident(texture);
        // A slot past the end of the coverage table still gets its texture made resident, but
        // without a detail request.
        if (HasDeviceCopy(texture) && slot < coverage.size())
            texture->bitmap->deviceCopy->RequestDetail(coverage[slot] * mapping.textureSizeScale * k);
    };
    if (instance->sections.empty()) {
        const TVector& position = instance->CXFormNode::GetWorldTransform().position;
        // Measures to the nearest part of the mesh: an origin 20 away with radius 3 at scale 2
        // gives 14.
        const float e = CameraDistance(position) - mesh->GetOriginRadius() * instance->GetWorldScale();
        const float k = scaleAt(e);
        const std::uint32_t slots = mesh->TextureCount();
        for (std::uint32_t slot = 0; slot < slots; ++slot)
            request(slot, k);
        return;
    }
    for (CMeshSection* section : instance->sections) {
        if (!section || section->sectionIndex >= mesh->sections.SectionCount())
            continue;
        const std::int32_t slot = mesh->SectionTextureIndex(section->sectionIndex);
        if (slot < 0)
            continue;
        const TBox& box = section->box;
        // The centre is only half a diagonal from a corner, so taking off the whole one errs on
        // the near side and asks for more detail rather than less.
        const float e = CameraDistance(box.Center()) - (box.max - box.min).ApproxLength();
        request(static_cast<std::uint32_t>(slot), scaleAt(e));
    }
}

// The texture requests come first, so they are made for a queued instance as well as for one drawn
// at once.
void CSceneRenderer::DrawInstanceOnDevice(CShadedMeshInstance* instance) {
    RequestMeshTextureSizes(instance);
    ShadedMesh* mesh = instance->shadedMesh;
    const bool translucent = (mesh->flags & ShadedMesh::kFlagAlpha) || instance->GetAlpha() < 1.0f;
    if (patchUpdate && instance->patchInstance)
        instance->patchInstance->UpdateLOD(m_camera);
    // An instance with sections, or with sectionDrawing set, is not queued as a whole even when
    // translucent.
    if (translucent && instance->sections.empty() && !instance->sectionDrawing) {
        const std::uint32_t index = NewQueueEntry();
        QueueRecord& record = queueRecords[index];
        record = QueueRecord{};
        record.kind = QueueRecord::kInstance;
        const TVector offset = instance->CXFormNode::GetWorldTransform().position - m_camera.orientation.position;
        // Distance of the instance's origin along the view direction, the same measure as the
        // camera-space x of queued quads, so both kinds sort together.
        record.depth = m_camera.orientation.row[0].Dot(offset);
        // Only the pointer is stored, so the instance has to stay alive until FlushQueue or a
        // reset.
        record.instance = instance;
        return;
    }
    CShadedMeshInstance* root = instance->GetLodOwnerRootInstance();
    // The frame comes from the root that owns the levels, where there is one, so a change of level
    // does not change the frame shown.
    mesh->SetFrame(root ? root->frameIndex : instance->frameIndex);
    if (rasterizer)
        rasterizer->DrawMeshInstance(instance, 1);
    for (CMeshLayer* layer : instance->layers)
        DrawMeshLayer(layer);
}

namespace {
CSceneRendererInterface* CreateSceneRenderer() {
    return new CSceneRenderer;
}
} // namespace

// Reads the current services, replaces one entry and writes them back, so the others stay as they
// were. Has to run before a scene renderer is requested through the services.
void InstallSceneRenderer() {
    EngineServices services = GetEngineServices();
    services.createSceneRenderer = CreateSceneRenderer;
    SetEngineServices(std::move(services));
}
