/*
 * Drives a Direct3D device through its whole life: creation, frames, loss and reset, and release,
 * together with render targets, buffer locks, default states and the textures behind the cache.
 * Callers run Init first, since it makes the device and the texture cache, and then bracket
 * drawing with BeginFrame, EndFrame and Present. BeginFrame and Present both go through
 * CheckDevice, which tears down with Release and rebuilds with CreateDeviceObjects, so anything
 * tied to the device belongs in that pair. Members such as cullMode, depthWrite, boundTexture0 and
 * currentShader mirror what was last sent to the device and must change along with it. Operations
 * that may free cached textures first switch back to the frame target.
 */
#include "engine/render/d3d_rasterizer.h"

#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/settings.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3dx_calls.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/render_mesh.h"
#include "engine/render/shader_interface.h"
#include "engine/render/texture.h"
#include "platform/gfx/system_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace platform::gfx;

namespace {

// Does not own the object: SetGlobalD3DRasterizer stores the pointer as given, and the destructor
// clears it if it still points to the dying rasterizer.
CD3DRasterizer* g_rasterizer = nullptr;

constexpr std::uint32_t kGammaCalibrate = 1;
constexpr std::uint32_t kTextureStages = 8;

// Copies element for element with no transpose, so both matrix types are taken to share one row
// and column layout.
Matrix ToDevice(const TMatrix4& m) {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m.m[i][j];
    return r;
}

} // namespace

CD3DRasterizer* GetD3DRasterizer() {
    return g_rasterizer;
}

// Null both before a rasterizer is registered and while the registered one has no device, so
// callers have to test the result.
Device* GetD3DDevice() {
    return g_rasterizer && g_rasterizer->context ? g_rasterizer->context->device : nullptr;
}

void SetGlobalD3DRasterizer(CD3DRasterizer* rasterizer) {
    g_rasterizer = rasterizer;
}

// The texture cache is not made here but in Init, which is why so many methods test textureCache
// for null while they use context directly.
CD3DRasterizer::CD3DRasterizer()
    : context(std::make_unique<D3DDeviceContext>()), bufferPool(std::make_unique<CMeshBufferPool>()) {
    reserved = 0;
}

// The order matters. Release still needs the device, the cache and the buffer pool, so it runs
// first; the context goes last because the objects freed before it belong to its device.
CD3DRasterizer::~CD3DRasterizer() {
    if (inScene)
        EndFrame();
    Release();
    if (textureCache)
        textureCache->FlushAll();
    bufferPool.reset();
    DestroyShaders();
    textureCache.reset();
    context->ReleaseAll(true);
    context.reset();
    // Another rasterizer may have been registered meanwhile, and its pointer has to survive this
    // destructor.
    if (g_rasterizer == this)
        g_rasterizer = nullptr;
}

// Can be called again on a live rasterizer: the old device's objects are released before the new
// device is made. Returns false without display settings, without a usable display mode, or when
// the device cannot be created.
bool CD3DRasterizer::Init(platform::Window* window, const DisplaySettings* display, bool withSaveSurfaces) {
    if (!display) {
        DebugOutputString("Error in D3DRasterizer Init!\n");
        return false;
    }
    CreateDirect3D(window);
    // -1 (no adapter found by the settings) and anything past the last adapter give adapter 0.
    auto adapter = static_cast<std::uint32_t>(display->adapter);
    if (adapter >= GetAdapterCount())
        adapter = 0;
    std::vector<DisplayModeRecord> modes;
    EnumerateDisplayModes(adapter, static_cast<std::uint32_t>(display->bitsPerPixel), &modes);
    // With no mode at the wanted colour depth, 16 bits per pixel is tried before giving up.
    if (modes.empty())
        EnumerateDisplayModes(adapter, 16, &modes);
    if (modes.empty()) {
        DebugOutputString("Error: D3D Hardware Display Mode Not Found!\n");
        return false;
    }
    const DisplayModeRecord mode = ChooseDisplayMode(modes, static_cast<std::uint32_t>(display->width),
                                                     static_cast<std::uint32_t>(display->height));
    // Has to come before CreateDevice, while the old device is still there to unbind from and free
    // through.
    Release();
    if (textureCache)
        textureCache->FlushAll();
    textureCache = std::make_unique<CFixedTextureCache>();
    // Stays false during the clears below. Present checks the device and may run
    // CreateDeviceObjects after a reset, which would otherwise make the save surfaces this early.
    // It also drops the choice of an earlier Init.
    m_wantSaveSurfaces = false;
    if (!context->CreateDevice(window, display->fullScreen != 0, mode, adapter, kDeviceTypeHal)) {
        DebugOutputString("Error in D3DRasterizer Init!\n");
        // Release described the old target in these; with no new device they must not go on
        // describing it.
        colourDesc = depthDesc = PixelBufferDesc{};
        return false;
    }
    // Every buffer of the swap chain starts black.
    for (int i = 0; i < 3; ++i) {
        Clear(true, true, 0xFF000000);
        Present();
    }
    // CreateDeviceObjects makes the save surfaces when they are wanted.
    m_wantSaveSurfaces = withSaveSurfaces;
    textureCache->Init(GetDirect3D(), context->device, 120, 400, {16, 16, 16, 16, 20, 32, 20, 16, 16}, {128});
    CreateDeviceObjects();
    // The new device has nothing bound, so the remembered bindings of the previous one are
    // dropped.
    boundTexture0 = boundTexture1 = nullptr;
    currentVertexBuffer = nullptr;
    currentIndexBuffer = nullptr;
    useCubeMaps = SupportsCubeMaps() ? 1 : 0;
    if (!(context->caps.textureOpCaps & caps::TextureOp(top::Modulate4X)))
        ResetLightingGlobals();
    // Gamma from the global settings wins over the one in the display argument, which serves when
    // no settings object exists.
    CSettings* settings = GetSettings();
    SetGamma(settings ? settings->display.gamma : display->gamma);
    return true;
}

// Walks a copy of the queue, because each placeholder that dies removes its instance from
// pendingInstances and would invalidate a loop over the queue itself.
void CD3DRasterizer::DropPendingInstances() {
    // Each placeholder takes its instance out of the queue as it dies; none may outlive the
    // rasterizer it would reach back into.
    for (CRenderInstance* instance : std::vector<CRenderInstance*>(pendingInstances))
        instance->deviceData.reset();
    pendingInstances.clear();
}

// Takes everything off the device but keeps the device, so that it can be reset or replaced.
// Direct3D refuses a reset while resources in the default pool are still held. Pending instances
// are dropped even with no device; the rest needs one.
void CD3DRasterizer::Release() {
    if (inScene)
        EndFrame();
    DropPendingInstances();
    Device* device = LiveDevice();
    if (!device)
        return;
    // Held locks would keep the frame surfaces from a clean reset.
    if (colourDesc.bits)
        UnlockColorBuffer();
    if (depthDesc.bits)
        UnlockDepthBuffer();
    ApplyShader(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    // Follows the unlocks above, which act on the current target, and precedes the cache flush
    // below, which may free the texture that is the target.
    SetRenderTarget(nullptr, -1, 0xFFFFFFFF, true);
    // A bound texture is referenced by the device, so each stage is emptied before the cache lets
    // its textures go.
    for (std::uint32_t stage = 0; stage < kTextureStages; ++stage)
        device->SetTexture(stage, nullptr);
    boundTexture0 = boundTexture1 = nullptr;
    if (bufferPool)
        bufferPool->Clear();
    ClearShaders();
    ReleaseDynamicBuffers();
    ReleaseSaveSurfaces();
    // FlushHardware is enough for a reset; Init and the destructor follow Release with FlushAll
    // when the cache itself is about to go.
    if (textureCache)
        textureCache->FlushHardware();
    DebugPrintf("Rasterizer: Memory Left After Release - %d\n", static_cast<int>(device->GetAvailableTextureMem()));
}

// Counterpart of Release, run by Init and after each successful reset. State set here is what a
// fresh device starts with, so a new device object needs its creation here and its release there.
bool CD3DRasterizer::CreateDeviceObjects() {
    if (!LiveDevice())
        return false;
    // The last argument is false: the description of the target is refreshed without locking it.
    LockSurfaceDesc(&colourDesc, context->targetColor, false);
    SetDefaultStates();
    if (m_wantSaveSurfaces && !savedColor)
        CreateSaveSurfaces();
    CreateDynamicBuffers();
    // A reset device starts from an empty list; the kinds are made once per pool.
    ClearShaders();
    CreateShaders(this);
    if (bufferPool && bufferPool->KindCount() == 0)
        bufferPool->CreateBufferKinds();
    // The cached shader and handles belong to the state before the reset. They are forgotten first
    // so that applying shader 0 does not compare against handles the device no longer has set.
    currentShader = nullptr;
    currentVertexShader = currentPixelShader = 0xFFFFFFFF;
    ApplyShader(GetShader(0), nullptr, nullptr, nullptr, nullptr, -1);
    return true;
}

// quotas must hold twelve values; they are read unconditionally and turned into floats for the
// cache. A null array leaves the cache as it was.
void CD3DRasterizer::SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum, const std::uint32_t quotas[12]) {
    if (!textureCache || !quotas)
        return;
    LeaveTargetBeforeFlush();
    textureCache->SetCacheSize(total, maximum, std::vector<float>(quotas, quotas + 12));
}

// Ready means drawing can go on. Lost means the objects are released and a later call must try
// again. Reset means the device is back with its objects rebuilt, but what was drawn before is
// gone. Failed covers a missing device and other errors.
CD3DRasterizer::DeviceCheck CD3DRasterizer::CheckDevice() {
    Device* device = LiveDevice();
    if (!device)
        return DeviceCheck::Failed;
    switch (device->TestCooperativeLevel()) {
        case Result::Ok:
            return DeviceCheck::Ready;
        case Result::DeviceLost:
            Release();
            return DeviceCheck::Lost;
        case Result::DeviceNotReset:
            // Runs again even if the Lost case already released everything, since objects may have
            // been made in between and a reset fails while they are held.
            Release();
            if (!context->ResetDevice()) {
                DebugOutputString("Rasterizer: the device could not be reset; trying again next frame.\n");
                // Reported as Lost although the device answered, so the next frame's check comes
                // back here and repeats the reset.
                return DeviceCheck::Lost;
            }
            CreateDeviceObjects();
            return DeviceCheck::Reset;
        default:
            return DeviceCheck::Failed;
    }
}

// A device that was reset just now also counts as not ready: the caller skips this frame and the
// next check finds it Ready.
bool CD3DRasterizer::HandleDeviceLoss() {
    return CheckDevice() == DeviceCheck::Ready;
}

// The check here uses up a Reset result, so the checks inside BeginFrame and Present can find the
// device Ready and one cleared frame gets shown. Without it BeginFrame would do the reset and
// return false.
void CD3DRasterizer::RestoreDevice() {
    // A device that could be reset has its objects rebuilt by the check itself; a lost one gets
    // them when its reset succeeds.
    CheckDevice();
    BeginFrame();
    Clear(true, true, 0);
    EndFrame();
    Present();
}

bool CD3DRasterizer::IsDeviceReady() {
    return context && !context->fullScreen;
}

// Makes both surfaces or neither: if the colour surface fails after the depth surface was made,
// the latter is released again. Calling it twice replaces the earlier pair.
bool CD3DRasterizer::CreateSaveSurfaces() {
    Device* device = LiveDevice();
    if (!device || !context->frameColor || !context->frameDepth)
        return false;
    ReleaseSaveSurfaces();
    // Size, format and multisampling are copied from the frame's surfaces because CopyRects
    // neither converts nor stretches.
    SurfaceInfo depth, colour;
    context->frameDepth->GetDesc(depth);
    context->frameColor->GetDesc(colour);
    if (Failed(device->CreateDepthStencilSurface(depth.width, depth.height, depth.format, depth.multiSampleType,
                                                 &savedDepth)) ||
        Failed(device->CreateRenderTarget(colour.width, colour.height, colour.format, colour.multiSampleType, false,
                                          &savedColor))) {
        DebugOutputString("Rasterizer: the save surfaces could not be made.\n");
        ReleaseSaveSurfaces();
        return false;
    }
    return true;
}

// The members are nulled as they are released, so a second call does nothing and
// CreateDeviceObjects sees that savedColor has to be made again.
void CD3DRasterizer::ReleaseSaveSurfaces() {
    if (savedColor)
        std::exchange(savedColor, nullptr)->Release();
    if (savedDepth)
        std::exchange(savedDepth, nullptr)->Release();
}

// A null rectangle list with count 0 copies the whole surface. Missing surfaces, such as save
// surfaces that were not asked for, give false.
bool CD3DRasterizer::CopySurfaceData(Surface* from, Surface* to) {
    Device* device = LiveDevice();
    return device && from && to && Succeeded(device->CopyRects(from, nullptr, 0, to, nullptr));
}

// The frame's depth is the source and savedDepth the destination, so this call fills the save
// surface.
bool CD3DRasterizer::RestoreSavedDepth() {
    return CopySurfaceData(context->frameDepth, savedDepth);
}

// Copies the other way, from savedDepth over the frame's depth buffer.
bool CD3DRasterizer::SaveDepth() {
    return CopySurfaceData(savedDepth, context->frameDepth);
}

// Frame colour into savedColor, the same direction as RestoreSavedDepth.
bool CD3DRasterizer::RestoreSavedColor() {
    return CopySurfaceData(context->frameColor, savedColor);
}

// savedColor over the frame's colour buffer, the same direction as SaveDepth.
bool CD3DRasterizer::SaveColor() {
    return CopySurfaceData(savedColor, context->frameColor);
}

// ---- frames ------------------------------------------------------------------------------

bool CD3DRasterizer::BeginFrame() {
    if (CGameWorld* world = CGameWorld::GetInstance())
        if (CSceneRendererInterface* renderer = world->GetSceneRenderer())
            currentPass = static_cast<std::int32_t>(renderer->passCounter);
    // Comes before the device check, so batches are built even in a frame that is then skipped.
    BuildBatchedMeshBuffers();
    // On false no scene is open and inScene stays 0, so a following EndFrame returns at once.
    if (!HandleDeviceLoss())
        return false;
    ApplyShader(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    // All bits set equals neither a real texture nor null, so a comparison with the remembered
    // binding differs whichever of the two is bound next.
    boundTexture0 = boundTexture1 = reinterpret_cast<CTexture*>(~std::uintptr_t{0});
    envAmount = kInvalidEnvAmount;
    envCube = -1;
    envStage = 0xFFFFFFFF;
    Device* device = LiveDevice();
    device->SetRenderState(RenderState::Lighting, 1);
    device->SetRenderState(RenderState::SpecularEnable, 0);
    SetLights(nullptr);
    if (textureCache) {
        const CGameWorld* world = CGameWorld::GetInstance();
        const double ms = world ? world->totalSeconds * 1000.0 : 0.0;
        // The cast goes through 64 bits because converting a double beyond the 32-bit range
        // directly is undefined. The clock wraps instead: 4294967301 ms becomes 5, after roughly
        // 49.7 days.
        textureCache->Tick(static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max(ms, 0.0))));
    }
    if (Failed(device->BeginScene()))
        return false;
    // Set only after BeginScene succeeded, so EndScene is not called for a scene that failed to
    // open.
    inScene = 1;
    for (DynamicBufferRecord* record : {&screenVertices, &modelVertices, &modelIndices, &screenIndices})
        record->discardPending = 1;
    return true;
}

// Safe to reach twice, since Release and the destructor call it for a frame left open. inScene is
// cleared even if the device has gone.
void CD3DRasterizer::EndFrame() {
    if (!inScene)
        return;
    // Collected lines still have to be drawn inside the scene, so they go out before EndScene.
    FlushLines();
    camera = nullptr;
    if (Device* device = LiveDevice())
        device->EndScene();
    inScene = 0;
}

bool CD3DRasterizer::Present() {
    // The picture is taken before the buffers are presented, while the target still holds it. It
    // comes from the current target, which is a texture if one was left set.
    if (screenshotPath) {
        const std::string path = std::move(*screenshotPath);
        // Moving the string out leaves the optional engaged, so it needs its own reset. It happens
        // before the save, making each request a single attempt even if the file cannot be
        // written.
        screenshotPath.reset();
        const Result r = SaveSurfaceAsBmp(path.c_str(), context ? context->targetColor : nullptr);
        if (Failed(r))
            DebugPrintf("Rasterizer: the screenshot %s could not be saved: %s", path.c_str(), D3DErrorText(r));
    }
    if (!HandleDeviceLoss())
        return false;
    return context->Present();
}

// Only notes the path; the next Present writes the file. A second request before then replaces the
// first, and null cancels it.
void CD3DRasterizer::RequestScreenshot(const char* path) {
    if (path)
        screenshotPath = path;
    else
        screenshotPath.reset();
}

// Depth is cleared to 1.0, the far end, so with the LessEqual test the first thing drawn at a
// pixel passes. With both flags false no call is made.
void CD3DRasterizer::Clear(bool depth, bool colour, std::uint32_t argb) {
    Device* device = LiveDevice();
    if (!device || !context->targetColor)
        return;
    const std::uint32_t flags = (depth ? clearflags::ZBuffer : 0) | (colour ? clearflags::Target : 0);
    if (flags)
        device->Clear(0, nullptr, flags, argb, 1.0f, 0);
}

// Sets the viewport first and then the matrices, because the projection depends on the viewport's
// shape. viewBox holds two corners of three floats each, with x and y at 0, 1 and 3, 4. A null
// camera still changes the viewport but leaves the matrices alone.
void CD3DRasterizer::SetCamera(CViewParameters* viewParameters, const float* viewBox) {
    Device* device = LiveDevice();
    if (!device)
        return;
    const bool sized = context->SetViewportRect(viewBox);
    if (!sized && viewBox)
        DebugPrintf("Rasterizer: view box (%g, %g)-(%g, %g) has no area; the viewport stays as it was\n",
                    static_cast<double>(viewBox[0]), static_cast<double>(viewBox[1]), static_cast<double>(viewBox[3]),
                    static_cast<double>(viewBox[4]));
    camera = viewParameters;
    if (!viewParameters)
        return;
    // The ratio comes from the viewport as the context set it, not from the box: 640 by 480 gives
    // 1.333. Without a usable box the camera keeps its ratio.
    if (sized) {
        const Viewport& v = context->targetViewport;
        viewParameters->SetAspectRatio(static_cast<float>(v.width) / static_cast<float>(v.height));
    }
    viewParameters->ComputeProjection(&projection);
    device->SetTransform(TransformType::Projection, ToDevice(projection));
    viewParameters->orientation.GetViewMatrix4(view);
    device->SetTransform(TransformType::View, ToDevice(view));
    // EnableCulling combines this with objectMirrored to choose the winding. The cull mode is not
    // worked out again here.
    cameraMirrored = viewParameters->orientation.IsMirrored() ? 1 : 0;
    // Camera-space reflection vectors back into world directions for the cube maps: the view
    // rotation transposed.
    Matrix reflection;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            reflection.m[i][j] = view.m[j][i];
    device->SetTransform(TransformType::Texture1, reflection);
    // Camera-dependent constants follow the new camera.
    if (currentShader)
        currentShader->BeginPass();
}

// Picks one of three targets: a texture with a device copy, a cube face when cubeIndex is not -1
// and face is 0 to 5, or else the frame's own buffers. A texture without a device copy and with
// cubeIndex -1 therefore gives the frame target. The early returns leave the previous target in
// place.
bool CD3DRasterizer::SetRenderTarget(CTexture* texture, std::int32_t cubeIndex, std::uint32_t face, bool withDepth) {
    Device* device = LiveDevice();
    if (!device)
        return false;
    CFixedTextureCache* cache = textureCache.get();
    // The whole surface becomes the target; the texture keeps its level alive meanwhile, so our
    // reference goes at once.
    const auto bindTarget = [this](Surface* colour, Surface* depth) {
        D3DTargetRecord record;
        record.color = colour;
        record.depth = depth;
        record.viewport = Viewport{0, 0, colour->Width(), colour->Height(), 0.0f, 1.0f};
        const bool bound = context->SetTarget(record);
        colour->Release();
        return bound;
    };
    bool set = false;
    if (cache && texture && texture->bitmap && texture->bitmap->deviceCopy) {
        Texture* target = cache->BindTexture(texture);
        Surface* colour = nullptr;
        if (!target || Failed(target->GetSurfaceLevel(0, &colour)))
            return false;
        // The depth surface is shared by size and found by the target's width. withDepth matters
        // in this branch alone; cube faces ask for a depth surface regardless.
        set = bindTarget(colour, withDepth ? cache->GetDepthSurface(colour->Width()) : nullptr);
        if (CCachedTexture* copy = texture->bitmap->deviceCopy; copy && copy->IsCustom())
            cache->SetCustomRendered(static_cast<std::uint32_t>(copy->customIndex), true);
    } else if (cubeIndex != -1 && face < 6) {
        CubeTarget* cube = cache ? cache->GetCubeTarget(static_cast<std::uint32_t>(cubeIndex)) : nullptr;
        Surface* colour = nullptr;
        if (!cube || !cube->texture ||
            Failed(cube->texture->GetCubeMapSurface(static_cast<CubeFace>(face), 0, &colour)))
            return false;
        // QueryTextureFormat reads this mark to tell a cube that has been drawn to from one that
        // merely exists.
        cube->rendered = 1;
        set = bindTarget(colour, cache->GetDepthSurface(cube->edge));
    } else {
        set = context->RestoreFrameTarget();
    }
    // Without a depth buffer there is nothing to compare with, so each pixel has to pass.
    device->SetRenderState(RenderState::ZFunc, context->targetDepth ? cmp::LessEqual : cmp::Always);
    // Later locks and copies read size and pitch from this description, so it has to follow the
    // target.
    LockSurfaceDesc(&colourDesc, context->targetColor, false);
    return set;
}

// ---- locks -------------------------------------------------------------------------------

PixelBufferDesc* CD3DRasterizer::LockColorBuffer() {
    // A buffer already locked is handed out as it is: locking it again would fail and lose the
    // pointer its holder still draws through.
    if (colourDesc.bits)
        return &colourDesc;
    if (!LiveDevice() || !context->targetColor)
        return nullptr;
    LockSurfaceDesc(&colourDesc, context->targetColor, true);
    // Non-null bits are the sign of a held lock throughout; a failed lock leaves them null.
    if (!colourDesc.bits)
        return nullptr;
    lockedColorBuffer = &colourDesc;
    return &colourDesc;
}

// Unlocks whatever targetColor is at this moment, so lock and unlock have to happen under the same
// target. bits is cleared even if the unlock fails, and the buffer then counts as unlocked.
void CD3DRasterizer::UnlockColorBuffer() {
    if (!LiveDevice() || !context->targetColor)
        return;
    const Result r = context->targetColor->UnlockRect();
    colourDesc.bits = nullptr;
    if (Failed(r))
        DebugOutputString(D3DErrorText(r));
}

// Works like LockColorBuffer: a held lock is returned again, and null means no device, no depth
// buffer or a failed lock. Locks are not counted, so one unlock ends it for every holder.
PixelBufferDesc* CD3DRasterizer::LockDepthBuffer() {
    if (depthDesc.bits)
        return &depthDesc;
    if (!LiveDevice() || !context->targetDepth)
        return nullptr;
    LockSurfaceDesc(&depthDesc, context->targetDepth, true);
    return depthDesc.bits ? &depthDesc : nullptr;
}

void CD3DRasterizer::UnlockDepthBuffer() {
    if (!LiveDevice() || !context->targetDepth)
        return;
    const Result r = context->targetDepth->UnlockRect();
    depthDesc.bits = nullptr;
    if (Failed(r))
        DebugOutputString(D3DErrorText(r));
}

// Copies pixels between the software surface and the current colour target, into the target when
// intoTarget is true. Returns false when either side cannot be locked or their pixel sizes differ.
bool CD3DRasterizer::CopyBetweenSurface1AndTarget(bool intoTarget) {
    if (!LiveDevice() || !context->targetColor || !surface1)
        return false;
    // A lost DirectDraw surface cannot be locked until its memory is restored.
    if (surface1->IsLost())
        surface1->Restore();
    PixelBufferDesc* soft = LockSurface();
    if (!soft || !soft->bits)
        return false;
    // The colour buffer may be locked already for the interface; its lock serves then.
    const bool ownLock = colourDesc.bits == nullptr;
    std::uint8_t* bits = colourDesc.bits;
    std::int32_t pitch = colourDesc.pitch;
    if (ownLock) {
        LockedRect locked;
        // Read-only when the target is the source; writing to it needs a plain lock.
        if (Failed(context->targetColor->LockRect(locked, nullptr, intoTarget ? 0 : lock::ReadOnly))) {
            UnlockSurface();
            return false;
        }
        bits = static_cast<std::uint8_t*>(locked.bits);
        pitch = locked.pitch;
    }
    // Needed for width, height and pixel size only, so it is filled without a second lock.
    PixelBufferDesc target;
    LockSurfaceDesc(&target, context->targetColor, false);
    // Only rows both buffers have, and only between buffers of one pixel size.
    const bool same = target.bytesPerPixel == soft->bytesPerPixel;
    if (same) {
        // Copies the top left area both share. With a target of 800 by 600 and a surface of 640 by
        // 480, both at 4 bytes, that is 480 rows of 2560 bytes, each side stepping by its own
        // pitch.
        const std::size_t rowBytes = static_cast<std::size_t>(std::min(target.width, soft->width)) *
                                     static_cast<std::size_t>(soft->bytesPerPixel);
        const std::uint32_t rows = std::min(target.height, soft->height);
        if (intoTarget)
            CopyPixelRows(bits, pitch, soft->bits, soft->pitch, rowBytes, rows);
        else
            CopyPixelRows(soft->bits, soft->pitch, bits, pitch, rowBytes, rows);
    }
    // A lock taken by someone else stays theirs to release; ending it here would pull the pointer
    // from under them.
    if (ownLock)
        context->targetColor->UnlockRect();
    UnlockSurface();
    return same;
}

bool CD3DRasterizer::CopySurface1ToTarget() {
    return CopyBetweenSurface1AndTarget(true);
}

// Passes false, so the pixels run from the colour target into surface1.
bool CD3DRasterizer::CopySurface2ToTarget() {
    return CopyBetweenSurface1AndTarget(false);
}

// ---- gamma -------------------------------------------------------------------------------

void CD3DRasterizer::SetGamma(float gamma) {
    Device* device = LiveDevice();
    // Written as a negation so that NaN is turned away together with zero and negative values,
    // before the division below.
    if (!device || !(gamma > 0.0f))
        return;
    GammaRamp ramp;
    const double exponent = 1.0 / static_cast<double>(gamma);
    for (int i = 0; i < 256; ++i) {
        // i / 255 rather than i x (1 / 255): gamma 1 must give the identity ramp exactly.
        const double v = std::pow(static_cast<double>(i) / 255.0, exponent) * 65535.0;
        // The same curve serves all three channels. With gamma 2 the exponent is 0.5, so entry 64
        // gives 0.25098 to the power 0.5, or 0.50098, and is stored as 32831 where a linear ramp
        // would hold about 16448.
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
    device->SetGammaRamp(kGammaCalibrate, ramp);
}

// ---- states ------------------------------------------------------------------------------

bool CD3DRasterizer::SupportsTwoTextureStages() const {
    const Caps& c = context->caps;
    return LiveDevice() && (c.textureOpCaps & caps::TextureOp(top::SelectArg2)) && c.maxTextureBlendStages >= 2;
}

bool CD3DRasterizer::SupportsCubeMaps() const {
    const Caps& c = context->caps;
    return LiveDevice() && (c.textureCaps & caps::TextureCubeMap) && c.maxTextureBlendStages >= 2;
}

// hardwareTnLDisabled overrides the card's own answer, so software transform can be chosen on any
// hardware.
bool CD3DRasterizer::HasHardwareTnL() {
    return LiveDevice() && !hardwareTnLDisabled && (context->caps.devCaps & caps::DevHwTransformAndLight);
}

bool CD3DRasterizer::HasVertexShaders() {
    // The low 16 bits hold major and minor version in a byte each, so 0x101 is 1.1 and a card
    // reporting 1.0 or none fails.
    return LiveDevice() && (context->caps.vertexShaderVersion & 0xFFFF) >= 0x101;
}

// Brings device and cached members to one known state after creation or a reset. A state that has
// a cached member must be set in both places, or later code that trusts the member would skip a
// change the device needs.
void CD3DRasterizer::SetDefaultStates() {
    Device* device = LiveDevice();
    if (!device)
        return;
    SetLineMode(true);
    Reserved62(1);
    EnableFog(true);
    ResetTextureStages(true);
    EnableCulling(true);
    EnableDepthTest(true, 0);
    // The alpha test is on but with reference 0 and GreaterEqual, which every alpha value passes;
    // it rejects pixels once a higher reference is set.
    const std::pair<RenderState, std::uint32_t> states[] = {
        {RenderState::AlphaBlendEnable, 1},
        {RenderState::SrcBlend, blend::SrcAlpha},
        {RenderState::DestBlend, blend::InvSrcAlpha},
        {RenderState::DitherEnable, 0},
        {RenderState::SpecularEnable, 0},
        {RenderState::RangeFogEnable, 1},
        {RenderState::Clipping, 1},
        {RenderState::NormalizeNormals, 1},
        {RenderState::Lighting, 0},
        {RenderState::ClipPlaneEnable, 0},
        {RenderState::ShadeMode, shade::Gouraud},
        {RenderState::SoftwareVertexProcessing, 0},
        {RenderState::EdgeAntialias, 0},
        {RenderState::ZBias, 0},
        {RenderState::FillMode, fill::Solid},
        {RenderState::LinePattern, 0},
        {RenderState::AlphaRef, 0},
        {RenderState::AlphaFunc, cmp::GreaterEqual},
        {RenderState::AlphaTestEnable, 1},
        {RenderState::ColorVertex, 1},
    };
    for (const auto& [state, value] : states)
        device->SetRenderState(state, value);
    material = {};
    material.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material.ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    material.specular.a = 1.0f;
    device->SetMaterial(material);
    // These members repeat what was just sent: blending on and an alpha reference of 0.
    addressBits = 0;
    blendMode = 0;
    alphaRef = 0;
    alphaBlend = 1;
    // The cache starts at no culling, so the device must hold the same or a binding that wants
    // no culling would leave the culling above in place.
    cullMode = cull::None;
    device->SetRenderState(RenderState::CullMode, cullMode);
    depthWrite = 1;
    device->SetRenderState(RenderState::ZWriteEnable, 1);
    envAmount = 0.0f;
    envCube = -1;
    envStage = 0xFFFFFFFF;
    lodBias = 0.0f;
}

void CD3DRasterizer::EnableFog(bool on) {
    if (Device* device = LiveDevice())
        device->SetRenderState(RenderState::FogEnable, on ? 1 : 0);
}

void CD3DRasterizer::SetFogColor(std::uint32_t colour) {
    if (Device* device = LiveDevice())
        device->SetRenderState(RenderState::FogColor, colour);
}

// Smooth filtering starts from linear and is then raised where the card allows it, later calls
// overwriting earlier ones. Without smooth, both stages get point sampling and no mipmaps.
void CD3DRasterizer::ResetTextureStages(bool smooth) {
    Device* device = LiveDevice();
    if (!device)
        return;
    using TSS = TextureStageState;
    if (!smooth) {
        for (std::uint32_t stage = 0; stage < 2; ++stage) {
            device->SetTextureStageState(stage, TSS::MinFilter, tfilter::Point);
            device->SetTextureStageState(stage, TSS::MagFilter, tfilter::Point);
            device->SetTextureStageState(stage, TSS::MipFilter, tfilter::None);
        }
        return;
    }
    device->SetTextureStageState(0, TSS::MinFilter, tfilter::Linear);
    device->SetTextureStageState(0, TSS::MagFilter, tfilter::Linear);
    device->SetTextureStageState(0, TSS::MipFilter, tfilter::Point);
    device->SetTextureStageState(1, TSS::MinFilter, tfilter::Linear);
    device->SetTextureStageState(1, TSS::MagFilter, tfilter::Linear);
    device->SetTextureStageState(1, TSS::MipFilter, tfilter::None);
    const std::uint32_t filterCaps = context->caps.textureFilterCaps;
    // Blending between mip levels needs both a texture detail above 0.9 and support from the card;
    // otherwise the nearest level is used.
    if (CurrentTextureDetail() > 0.9f && (filterCaps & caps::FilterBit0))
        device->SetTextureStageState(0, TSS::MipFilter, tfilter::Linear);
    // Minification and magnification are separate capabilities, so a card with one of them gets
    // anisotropic filtering for that one.
    if (filterCaps & caps::MinAnisotropic) {
        device->SetTextureStageState(0, TSS::MinFilter, tfilter::Anisotropic);
        device->SetTextureStageState(1, TSS::MinFilter, tfilter::Anisotropic);
        device->SetTextureStageState(0, TSS::MaxAnisotropy, 8);
    }
    if (filterCaps & caps::MagAnisotropic) {
        device->SetTextureStageState(0, TSS::MagFilter, tfilter::Anisotropic);
        device->SetTextureStageState(1, TSS::MagFilter, tfilter::Anisotropic);
        device->SetTextureStageState(0, TSS::MaxAnisotropy, 8);
    }
}

void CD3DRasterizer::EnableCulling(bool on) {
    cullingEnabled = on ? 1 : 0;
    // A mirrored transform turns the winding of triangles around, and two of them cancel out. If
    // just one of camera and object is mirrored the mode is CW; with both or neither it is CCW.
    cullMode = !on ? cull::None : cameraMirrored != objectMirrored ? cull::CW : cull::CCW;
    if (Device* device = LiveDevice())
        device->SetRenderState(RenderState::CullMode, cullMode);
}

void CD3DRasterizer::EnableDepthWrite(bool on) {
    // Remembered even without a device, as in EnableCulling.
    depthWrite = on ? 1 : 0;
    if (Device* device = LiveDevice())
        device->SetRenderState(RenderState::ZWriteEnable, depthWrite);
}

void CD3DRasterizer::EnableDepthTest(bool on, std::uint32_t) {
    if (Device* device = LiveDevice())
        device->SetRenderState(RenderState::ZEnable, on ? 1 : 0);
}

// Follows the same detail and capability rule as ResetTextureStages, for stage 0 alone.
void CD3DRasterizer::SetMipFilter(bool on) {
    Device* device = LiveDevice();
    if (!device)
        return;
    std::uint32_t filter = tfilter::None;
    if (on)
        filter = CurrentTextureDetail() > 0.9f && (context->caps.textureFilterCaps & caps::FilterBit0) ? tfilter::Linear
                                                                                                       : tfilter::Point;
    device->SetTextureStageState(0, TextureStageState::MipFilter, filter);
}

void CD3DRasterizer::EnableWireframe(bool on) {
    if (Device* device = LiveDevice())
        device->SetRenderState(RenderState::FillMode, on ? fill::Wireframe : fill::Solid);
}

void CD3DRasterizer::EnableAlphaTest(bool on, std::uint32_t reference) {
    Device* device = LiveDevice();
    if (!device)
        return;
    if (!on) {
        device->SetRenderState(RenderState::AlphaTestEnable, 0);
        return;
    }
    device->SetRenderState(RenderState::AlphaTestEnable, 1);
    device->SetRenderState(RenderState::AlphaFunc, cmp::GreaterEqual);
    // The reference is one byte, so higher bits are cut off: 0x180 acts as 0x80.
    device->SetRenderState(RenderState::AlphaRef, reference & 0xFF);
}

// ---- textures ----------------------------------------------------------------------------

namespace {

// The texture methods below use this as their test for a device copy; null at any link of the
// chain counts as having none.
CCachedTexture* DeviceCopyOf(const CTexture* texture) {
    return texture && texture->bitmap ? texture->bitmap->deviceCopy : nullptr;
}

// A whole surface as width x height A8R8G8B8 pixels; false when it cannot be read.
bool ReadSurfaceArgb(Surface* surface, std::vector<std::uint8_t>& out) {
    if (!surface)
        return false;
    const std::uint32_t w = surface->Width(), h = surface->Height();
    const Format format = surface->GetFormat();
    // Judging by the conversion call below, d[0] is the bytes per pixel, d[1] the alpha mask and
    // d[2] to d[4] the red, green and blue masks. A d[0] of 0 is refused.
    std::uint32_t d[5] = {};
    DescribeD3DFormat(static_cast<std::uint32_t>(format), d);
    if (w == 0 || h == 0 || d[0] == 0)
        return false;
    LockedRect locked;
    const Result r = surface->LockRect(locked, nullptr, lock::ReadOnly);
    if (Failed(r) || !locked.bits) {
        DebugOutputString("Error in surface lock!\n");
        DebugOutputString(D3DErrorText(r));
        return false;
    }
    const auto* bits = static_cast<const std::uint8_t*>(locked.bits);
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    // The buffer grows but does not shrink, so a reused one can be longer than this surface.
    // Callers take the pixel count from the surface, not from out.size().
    if (out.size() < bytes)
        out.resize(bytes);
    if (format == Format::DXT3) {
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Each block decoded as the only block of a 4x4 level.
                const std::uint8_t* block = bits + static_cast<std::size_t>(y / 4) * locked.pitch + (x / 4) * 16;
                const std::uint32_t argb = DecodeDxt3Texel(block, 4, x % 4, y % 4).Packed();
                std::memcpy(out.data() + (static_cast<std::size_t>(y) * w + x) * 4, &argb, 4);
            }
    } else {
        ConvertPixels(bits, out.data(), w, h, static_cast<std::uint32_t>(locked.pitch), w * 4, d[0], d[2], d[3], d[4],
                      d[1], 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    }
    surface->UnlockRect();
    return true;
}

} // namespace

void CD3DRasterizer::LeaveTargetBeforeFlush() {
    // The target record holds no reference: a texture or cube face the cache frees must not stay
    // the target.
    if (LiveDevice() && !context->IsFrameTarget())
        SetRenderTarget(nullptr, -1, 0xFFFFFFFF, true);
}

// Replaces the sizes of the cube targets; without cube map support the request is dropped
// silently.
void CD3DRasterizer::SetTextureFormats(const std::vector<std::uint32_t>& cubeSizes) {
    if (textureCache && SupportsCubeMaps()) {
        LeaveTargetBeforeFlush();
        textureCache->SetCubeSizes(cubeSizes);
    }
}

// Returns 2 when there is no such cube, 1 when it exists but has not been drawn to, and 0 once
// SetRenderTarget has chosen one of its faces.
std::uint32_t CD3DRasterizer::QueryTextureFormat(std::uint32_t cubeIndex) {
    const CubeTarget* cube = textureCache ? textureCache->GetCubeTarget(cubeIndex) : nullptr;
    if (!cube || !cube->texture)
        return 2;
    return cube->rendered ? 0 : 1;
}

std::int32_t CD3DRasterizer::GetTextureCacheTime() {
    return textureCache ? static_cast<std::int32_t>(textureCache->now) : -1;
}

void CD3DRasterizer::FlushTextureCache() {
    if (!textureCache)
        return;
    LeaveTargetBeforeFlush();
    textureCache->FlushAll();
}

void CD3DRasterizer::ReleaseDeviceTextures() {
    if (!textureCache)
        return;
    LeaveTargetBeforeFlush();
    textureCache->FlushHardware();
}

// The cache's call is not asked for a result; looking for the device copy again afterwards tells
// whether it worked.
bool CD3DRasterizer::MakeTextureResident(CTexture* texture) {
    if (DeviceCopyOf(texture))
        return true;
    if (textureCache)
        textureCache->MakeResident(texture);
    return DeviceCopyOf(texture) != nullptr;
}

// keepCopy takes the copy out of its place in the cache without deleting it here. Otherwise the
// cache removes it, or, with no cache left, it is deleted directly.
void CD3DRasterizer::ReleaseTexture(CTexture* texture, bool keepCopy) {
    CCachedTexture* copy = DeviceCopyOf(texture);
    if (!copy)
        return;
    if (keepCopy) {
        if (textureCache)
            textureCache->UnplaceTexture(copy);
    } else if (textureCache) {
        textureCache->RemoveTexture(copy, true);
    } else {
        delete copy;
    }
}

// Hands out the top level of the staging copy, not the device texture, so a texture without a
// staging surface cannot be locked.
bool CD3DRasterizer::LockTexture(CTexture* texture, PixelBufferDesc* out) {
    const CCachedTexture* copy = DeviceCopyOf(texture);
    if (!out || !copy || copy->stagingSurfaces.empty() || !copy->stagingSurfaces[0])
        return false;
    // Cleared first, since the result is judged by bits and a pointer left from earlier use would
    // pass for success.
    out->bits = nullptr;
    LockSurfaceDesc(out, copy->stagingSurfaces[0], true);
    return out->bits != nullptr;
}

// The writes went to the staging surface, so the cache has to refresh the slot afterwards. That
// comes after the unlock, when the surface can be used again.
void CD3DRasterizer::UnlockTexture(CTexture* texture) {
    const CCachedTexture* copy = DeviceCopyOf(texture);
    if (!copy || copy->stagingSurfaces.empty() || !copy->stagingSurfaces[0])
        return;
    copy->stagingSurfaces[0]->UnlockRect();
    if (textureCache)
        textureCache->RefreshSlot(texture);
}

void CD3DRasterizer::SaveTextureToFile(CTexture* texture, const char* path) {
    CCachedTexture* copy = DeviceCopyOf(texture);
    if (!copy || !path || !textureCache)
        return;
    // The staging copy holds what the slot was filled from, at full size: a device texture in a
    // compressed format cannot be read back, so only render targets are copied off the device.
    Surface* source = nullptr;
    Texture* readBack = nullptr;
    if (!copy->renderTargetNoData && !copy->stagingSurfaces.empty() && copy->stagingSurfaces[0]) {
        source = copy->stagingSurfaces[0];
        // Gives this branch a reference of its own, so that the release at the end is right for
        // both branches; GetSurfaceLevel adds one in the other.
        source->AddRef();
    } else if (TextureSlot* slot = textureCache->FindEntry(copy); slot && slot->texture && LiveDevice()) {
        Surface* level0 = nullptr;
        readBack = textureCache->CreateDeviceTexture(slot->texture->GetFormat(), copy->size, false, false, false);
        if (readBack && Succeeded(slot->texture->GetSurfaceLevel(0, &level0)) &&
            Succeeded(readBack->GetSurfaceLevel(0, &source))) {
            const Result r = LiveDevice()->CopyRects(level0, nullptr, 0, source, nullptr);
            if (Failed(r)) {
                DebugOutputString(D3DErrorText(r));
                // Dropping source here makes the step below skip the file rather than write pixels
                // that were not copied.
                source->Release();
                source = nullptr;
            }
        }
        if (level0)
            level0->Release();
    }
    std::vector<std::uint8_t> pixels;
    if (source && ReadSurfaceArgb(source, pixels)) {
        // A temporary texture serves as the Targa writer; its masks match the A8R8G8B8 layout
        // ReadSurfaceArgb produces.
        CTexture debug;
        if (debug.CreateFromPixels(pixels.data(), 4, source->Width(), source->Height(), 0xFF0000, 0xFF00, 0xFF,
                                   0xFF000000, 0, "debugtexture"))
            debug.SaveAsTarga(path, false);
    }
    if (source)
        source->Release();
    if (readBack)
        readBack->Release();
}

// Fetches a rendered texture into its staging copy, rewrites the pixels in scratch and hands them
// to target. The staging surface itself is not changed.
void CD3DRasterizer::ReadTexture(CTexture* source, CTexture* target) {
    CCachedTexture* copy = DeviceCopyOf(source);
    if (!copy || !textureCache)
        return;
    textureCache->ReadBackRenderTarget(copy);
    if (copy->stagingSurfaces.empty() || !ReadSurfaceArgb(copy->stagingSurfaces[0], scratch))
        return;
    Surface* level0 = copy->stagingSurfaces[0];
    const std::size_t count = static_cast<std::size_t>(level0->Width()) * level0->Height();
    // Black turns transparent and takes the colour of the last coloured pixel before it.
    std::uint32_t carried = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, scratch.data() + i * 4, 4);
        // Tests colour and ignores alpha. 0x80FF0000 becomes 0xFFFF0000, and a following
        // 0xFF000000 becomes 0x00FF0000. Keeping the neighbour's colour prevents dark fringes when
        // filtering blends across the edge. Black pixels before the first coloured one become 0,
        // and the carried colour runs on across row ends.
        if (p & 0xFFFFFF) {
            p |= 0xFF000000;
            carried = p;
        } else {
            p = carried & 0xFFFFFF;
        }
        std::memcpy(scratch.data() + i * 4, &p, 4);
    }
    if (target)
        target->ReplacePixels(scratch.data(), count * 4);
}

void CD3DRasterizer::ClearCustomTextures() {
    if (!textureCache)
        return;
    LeaveTargetBeforeFlush();
    textureCache->ClearCustomEntries();
}

// formats is a list in order of preference: the first one the cache can make an entry for is used.
// If binding that entry fails, the result is false and the remaining formats are not tried.
bool CD3DRasterizer::CreateTextureSet(CTexture* texture, std::vector<std::uint32_t> formats, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t levels, bool renderTarget, bool mipmapped,
                                      bool option) {
    if (!textureCache)
        return false;
    LeaveTargetBeforeFlush(); // a new entry rebuilds the device side
    for (std::uint32_t format : formats) {
        const std::int32_t entry = textureCache->CreateCustomEntry(static_cast<Format>(format), width, height, levels,
                                                                   renderTarget, mipmapped, option);
        if (entry != -1)
            return textureCache->BindCustomTexture(texture, static_cast<std::uint32_t>(entry));
    }
    return false;
}

bool CD3DRasterizer::CreateTexture(CTexture* texture, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t levels, bool renderTarget, bool mipmapped, bool option) {
    return CreateTextureSet(texture, {format}, width, height, levels, renderTarget, mipmapped, option);
}

// Returns 2 for a texture with no custom entry behind it; otherwise the cache's own state for that
// entry.
std::uint32_t CD3DRasterizer::GetTextureCacheState(CTexture* texture) {
    const CCachedTexture* copy = DeviceCopyOf(texture);
    if (!copy || !copy->IsCustom() || !textureCache)
        return 2;
    return textureCache->GetCustomState(static_cast<std::uint32_t>(copy->customIndex));
}
