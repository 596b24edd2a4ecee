// The device: creation, the swap chain and the colour buffer's CPU copy, present, reset and
// loss, gamma, swap chain access and clears.

#include "platform/gfx/device_impl.h"
#include "platform/gfx/pixel_format.h"

#include <algorithm>
#include <cstring>

namespace platform::gfx {

// ---- creation ------------------------------------------------------------------------------

Result System::CreateDevice(std::uint32_t adapter, void* nativeWindow, std::uint32_t behaviour, PresentParameters& pp,
                            Device** out) {
    // The device is built in stages: argument checks, GL context, GL objects, swap chain, default
    // states. A failure after the object exists goes through Release, whose destructor copes with
    // a half-built device, and *out stays null until the last stage is done.
    if (!out) {
        return Result::InvalidCall;
    }
    *out = nullptr;
    if (adapter != 0) {
        GfxDebug("CreateDevice: no adapter %u", adapter);
        return Result::InvalidCall;
    }
    // The masked bits must equal one of the three flags exactly, so passing none or a combination
    // is refused.
    const std::uint32_t vp = behaviour & (create::SoftwareVertexProcessing | create::HardwareVertexProcessing |
                                          create::MixedVertexProcessing);
    if (vp != create::SoftwareVertexProcessing && vp != create::HardwareVertexProcessing &&
        vp != create::MixedVertexProcessing) {
        GfxDebug("CreateDevice: choose exactly one vertex processing mode");
        return Result::InvalidCall;
    }
    if (m_config.profile == CapsProfile::Basic && vp != create::SoftwareVertexProcessing) {
        GfxDebug("CreateDevice: this adapter has no hardware transform and lighting");
        return Result::NotAvailable;
    }
    auto* dev = new Device();
    DeviceImpl& d = *dev->m_impl;
    d.self = dev;
    d.system = Ref<System>::Share(this);
    d.config = m_config;
    d.strictReset = m_config.strictReset;
    GetCaps(0, d.caps);
    d.ctx = GlContext::Create(nativeWindow);
    if (!d.ctx) {
        GfxDebug("CreateDevice: no OpenGL context");
        dev->Release();
        return Result::NotAvailable;
    }
    // Extension queries need a current GL context, so they come after its creation.
    d.anisotropic = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                    epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    if (d.anisotropic) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &d.maxAniso);
    }
    glGenFramebuffers(1, &d.fbo);
    glGenFramebuffers(1, &d.readFbo);
    glGenFramebuffers(1, &d.frontFbo);
    glGenVertexArrays(1, &d.vao);
    glGenVertexArrays(1, &d.quadVao);
    glGenBuffers(1, &d.streamVB);
    glGenBuffers(1, &d.streamIB);
    // The index buffer binding belongs to the bound vertex array, so the vertex array is bound
    // first. Clearing that binding afterwards leaves d.vao without an index buffer.
    glBindVertexArray(d.vao);
    glBindBuffer(GL_ARRAY_BUFFER, d.streamVB);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(DeviceImpl::kStreamSize), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.streamIB);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(DeviceImpl::kStreamSize), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // With GL's default alignment of 4, a row of three 3-byte pixels would be taken as 12 bytes
    // instead of 9.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Flat shading takes its colour from a primitive's first vertex; GL's own default is the last.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glDisable(GL_DITHER);
    // Multiplying by 257 puts the byte into both halves of the 16-bit value, so 0 stays 0, 128
    // becomes 0x8080 and 255 becomes 65535: a straight ramp.
    for (int i = 0; i < 256; ++i) {
        d.gamma.red[i] = d.gamma.green[i] = d.gamma.blue[i] = std::uint16_t(i * 257);
    }
    d.pp = pp;
    // CreateSwapChain fills blanks in d.pp, such as a zero window size or an unknown format. The
    // caller's copy is updated after success and left alone on failure.
    if (!d.CreateSwapChain()) {
        dev->Release();
        return Result::NotAvailable;
    }
    pp = d.pp;
    // This has to follow the swap chain, because the default for ZEnable depends on whether a
    // depth target is bound.
    d.SetDefaultStates();
    *out = dev;
    return Result::Ok;
}

Device::Device() : m_impl(std::make_unique<DeviceImpl>()) {}

Device::~Device() {
    DeviceImpl& d = *m_impl;
    // Set before the swap chain goes, since DetachIfHeld cuts a surface's link to the device only
    // when this flag is up.
    d.destroying = true;
    // Without a context, as after a failed creation, there are no GL objects to delete.
    if (d.ctx) {
        d.ctx->MakeCurrent();
        d.ReleaseBindings();
        d.DestroySwapChain();
        for (auto& [k, p] : d.programs) {
            glDeleteProgram(p->program);
        }
        for (auto& [k, s] : d.samplers) {
            glDeleteSamplers(1, &s);
        }
        if (d.gammaProgram) {
            glDeleteProgram(d.gammaProgram);
        }
        GLuint fbos[] = {d.fbo, d.readFbo, d.frontFbo};
        glDeleteFramebuffers(3, fbos);
        // DestroySwapChain has already set frontTex to 0 and gammaTex may not have been made; GL
        // ignores 0 in these delete calls.
        GLuint texs[] = {d.frontTex, d.gammaTex};
        glDeleteTextures(2, texs);
        GLuint vaos[] = {d.vao, d.quadVao};
        glDeleteVertexArrays(2, vaos);
        GLuint bufs[] = {d.streamVB, d.streamIB};
        glDeleteBuffers(2, bufs);
    }
}

// Objects still alive hold a count on the device, so it goes only after the last of them.
std::uint32_t Device::Release() {
    return RefCounted::Release();
}

// Bindings hold no counts (as the public counts must reach 0 with objects still bound); a
// destroyed object unbinds itself.
void DeviceImpl::ReleaseBindings() {
    textures.fill(nullptr);
    for (auto& st : streams) {
        st = {};
    }
    indices = nullptr;
    renderTarget = nullptr;
    depthTarget = nullptr;
    // The bindings were changed without the setters, so the cached GL state derived from them is
    // marked out of date: the eight texture bits, the attributes, the framebuffer and the program
    // key.
    textureDirty = 0xFF;
    attribs.valid = false;
    fboDirty = true;
    keyDirty = true;
}

// Clears a resource out of the binding slots by pointer comparison. Bindings hold no counts, so a
// slot missed here would be left pointing at a destroyed object.
void DeviceImpl::Unbind(const Resource* r) {
    for (auto& t : textures) {
        if (t == r) {
            t = nullptr;
            textureDirty = 0xFF;
            keyDirty = true;
        }
    }
    for (auto& st : streams) {
        if (st.buffer == r) {
            st = {};
            attribs.valid = false;
        }
    }
    if (indices == r) {
        indices = nullptr;
    }
    // A render target may be one level of a texture, in which case the resource going away is the
    // surface's container, not the surface itself.
    auto gone = [&](Surface* s) { return s && (s == r || (s->m_container && s->m_container == r)); };
    if (gone(renderTarget) && r != backBuffer) {
        // Drawing falls back to the back buffer. The viewport goes with it, because the old one
        // was checked against the size of a different target.
        renderTarget = backBuffer;
        fboDirty = true;
        if (backBuffer) {
            viewport = {0, 0, backBuffer->m_desc.width, backBuffer->m_desc.height, 0, 1};
            glViewportValid = false;
            Bump(kGroupTarget);
        }
    }
    if (gone(depthTarget) && r != autoDepth) {
        // The swap chain's own depth surface takes over, or none if the chain has no depth buffer.
        depthTarget = autoDepth;
        fboDirty = true;
    }
}

namespace {

// Full screen shows only the adapter's own modes; rate 0 is the mode's default rate.
bool IsOfferedMode(const System& system, const PresentParameters& pp) {
    // EnumMode is asked for rising indices until it fails. Size and format must match exactly.
    DisplayMode m;
    for (std::uint32_t i = 0; Succeeded(system.EnumMode(0, i, m)); ++i) {
        if (m.width == pp.backBufferWidth && m.height == pp.backBufferHeight && m.format == pp.backBufferFormat &&
            (pp.fullScreenRefreshRate == 0 || pp.fullScreenRefreshRate == m.refreshRate)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Builds the back buffer, the front texture and the optional depth surface from pp, and writes the
// values it settles on back into pp. The format, mode and size checks come before any GL object is
// made; failures after that go through DestroySwapChain, so a false result leaves no half-built
// chain.
bool DeviceImpl::CreateSwapChain() {
    if (!pp.windowed && (pp.backBufferWidth == 0 || pp.backBufferHeight == 0)) {
        GfxDebug("full-screen presentation needs the mode's size");
        return false;
    }
    if (pp.backBufferFormat == Format::Unknown) {
        pp.backBufferFormat = Format::X8R8G8B8;
    }
    const Format bbFormat = pp.backBufferFormat;
    if (!IsDisplayFormat(bbFormat)) {
        GfxDebug("back buffer format %u is not a display format", unsigned(bbFormat));
        return false;
    }
    // This runs after an unknown format got its default, because the mode search compares formats.
    if (!pp.windowed && !IsOfferedMode(*system, pp)) {
        GfxDebug("full screen at %ux%u in format %u (%u Hz) is not a mode of this adapter", pp.backBufferWidth,
                 pp.backBufferHeight, unsigned(bbFormat), pp.fullScreenRefreshRate);
        return false;
    }
    // R8G8B8 frames render into RGBA8: three-byte colour buffers are not renderable everywhere.
    const Format drawn = bbFormat == Format::R8G8B8 ? Format::X8R8G8B8 : bbFormat;
    if (IsFormatDisabled(config, bbFormat) ||
        Failed(system->CheckDeviceFormat(0, bbFormat, usage::RenderTarget, ResourceType::Surface, drawn))) {
        GfxDebug("back buffer format %u cannot be drawn into", unsigned(bbFormat));
        return false;
    }
    // Two separate conditions: the depth format must be available at all, and it must go together
    // with the colour format really drawn into.
    if (pp.enableAutoDepthStencil &&
        (Failed(system->CheckDeviceFormat(0, bbFormat, usage::DepthStencil, ResourceType::Surface,
                                          pp.autoDepthStencilFormat)) ||
         Failed(system->CheckDepthStencilMatch(0, bbFormat, drawn, pp.autoDepthStencilFormat)))) {
        GfxDebug("depth format %u does not go with back buffer format %u", unsigned(pp.autoDepthStencilFormat),
                 unsigned(bbFormat));
        return false;
    }
    // The window is switched first, since that can change the drawable size read below.
    ApplyPresentation(ctx->Window(), pp.windowed, pp.backBufferWidth, pp.backBufferHeight, pp.fullScreenRefreshRate);
    // Full screen with a zero side was refused at the top, so this case is windowed. A drawable
    // that reports no size falls back to 640x480.
    if (pp.backBufferWidth == 0 || pp.backBufferHeight == 0) {
        int w = 0, h = 0;
        ctx->DrawableSize(w, h);
        pp.backBufferWidth = w > 0 ? std::uint32_t(w) : 640;
        pp.backBufferHeight = h > 0 ? std::uint32_t(h) : 480;
    }
    if (pp.backBufferWidth > 8192 || pp.backBufferHeight > 8192) {
        GfxDebug("back buffer %ux%u is too large", pp.backBufferWidth, pp.backBufferHeight);
        return false;
    }
    // Errors left from before must not be taken for this swap chain's.
    while (glGetError() != GL_NO_ERROR) {
    }
    // A count of 0 is raised to 1. One back buffer surface is made whatever the count, and
    // GetBackBuffer accepts index 0 alone.
    pp.backBufferCount = std::max(1u, pp.backBufferCount);
    if (!ctx->IsOffscreen()) {
        // Windowed presents use interval 0. Full screen uses 1, unless the requested interval is
        // 0x80000000, which gives 0 as well.
        ctx->SetSwapInterval(pp.windowed ? 0 : (pp.presentationInterval == 0x80000000u ? 0 : 1));
    }
    SurfaceInfo desc;
    desc.format = pp.backBufferFormat;
    desc.usage = usage::RenderTarget;
    desc.width = pp.backBufferWidth;
    desc.height = pp.backBufferHeight;
    desc.size = std::uint32_t(ImageBytes(desc.format, desc.width, desc.height));
    // The device owns one count on this surface, given back in DestroySwapChain; Reset subtracts
    // it when it looks for outside holders.
    backBuffer = new Surface(self, desc, false);
    backBuffer->m_kind = Surface::Kind::BackBuffer;
    backBuffer->m_lockable = pp.lockableBackBuffer;
    GlFormat gl;
    LookupGlFormat(desc.format, gl);
    glGenTextures(1, &backBuffer->m_glTexture);
    glBindTexture(GL_TEXTURE_2D, backBuffer->m_glTexture);
    // Storage and transfer can differ: an R8G8B8 frame is stored with the internal format of
    // X8R8G8B8, while uploads and read-backs keep the three-byte layout of the CPU copy.
    GlFormat drawnGl;
    LookupGlFormat(drawn, drawnGl);
    const GLenum internal = drawnGl.internal;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), GLsizei(desc.width), GLsizei(desc.height), 0, gl.format, gl.type,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Two flags keep the copies in step. cpuValid says that cpuColor matches the current frame;
    // gpuStale says that cpuColor is newer than the texture and has to be uploaded before the GPU
    // uses it.
    cpuColor.assign(desc.size, 0);
    cpuValid = false;
    gpuStale = false;

    // The front texture keeps the last presented frame after gamma, apart from the back buffer, so
    // GetFrontBuffer can read it while the next frame is being drawn.
    glGenTextures(1, &frontTex);
    glBindTexture(GL_TEXTURE_2D, frontTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(desc.width), GLsizei(desc.height), 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, frontFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frontTex, 0);
    // The glBindTexture calls above replaced whatever texture was bound, so the stages must be
    // bound again.
    textureDirty = 0xFF;

    if (pp.enableAutoDepthStencil) {
        Surface* depth = nullptr;
        if (Failed(self->CreateDepthStencilSurface(desc.width, desc.height, pp.autoDepthStencilFormat, 0, &depth))) {
            GfxDebug("no depth buffer of format %u", unsigned(pp.autoDepthStencilFormat));
            DestroySwapChain();
            return false;
        }
        // The swap chain's depth surface is the device's own: no count on the device.
        resources.erase(depth);
        depth->m_countsDevice = false;
        // CreateDepthStencilSurface made an ordinary object that counts on the device. If that
        // count stayed, the device would hold itself alive through its own depth surface. Taking
        // it out of resources also keeps it from being counted or dropped as a default-pool
        // object.
        self->m_refs--;
        autoDepth = depth;
    }
    renderTarget = backBuffer;
    depthTarget = autoDepth;
    fboDirty = true;
    viewport = {0, 0, desc.width, desc.height, 0, 1};
    glViewportValid = false;
    Bump(kGroupTarget);
    // GL errors pile up silently, so this one test covers the texture calls since the queue was
    // emptied. BindFramebuffer then attaches both targets and checks that they work together.
    if (glGetError() != GL_NO_ERROR || !BindFramebuffer()) {
        GfxDebug("the swap chain of %ux%u in format %u cannot be made", desc.width, desc.height, unsigned(desc.format));
        DestroySwapChain();
        return false;
    }
    // Start from a cleared frame, as a fresh swap chain shows.
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    // glClear obeys the depth mask and the scissor, so a mask or box left by earlier drawing would
    // leave part of the buffer uncleared.
    glDepthMask(GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    stateDirty = true;
    // The CPU copy is filled with the same cleared frame, so a lock right after creation needs no
    // read-back.
    cpuValid = true;
    std::fill(cpuColor.begin(), cpuColor.end(), 0);
    // Row 0 is encoded in the buffer's format and then copied to the rows below, which saves
    // encoding the same pixels again.
    EncodeRow(desc.format, std::vector<std::uint32_t>(desc.width, 0).data(), desc.width, cpuColor.data());
    for (std::uint32_t y = 1; y < desc.height; ++y) {
        std::memcpy(cpuColor.data() + std::size_t(y) * RowPitch(desc.format, desc.width), cpuColor.data(),
                    RowPitch(desc.format, desc.width));
    }
    return true;
}

void DeviceImpl::DetachIfHeld(Surface* surface) {
    // Going with the device while somebody still holds it: the surface must not reach back.
    if (destroying && surface->RefCount() > 1) {
        Unbind(surface);
        surface->m_device = nullptr;
    }
}

// Takes down whatever part of the chain exists, as each member is tested first; CreateSwapChain
// relies on that when it fails halfway.
void DeviceImpl::DestroySwapChain() {
    renderTarget = nullptr;
    depthTarget = nullptr;
    // Whoever still holds the old swap chain surfaces (a misuse) keeps an orphan.
    if (backBuffer) {
        // The member is cleared before the count is released, so Unbind, which falls back to
        // backBuffer, can't pick the surface that is going away.
        Surface* bb = std::exchange(backBuffer, nullptr);
        if (bb->m_glTexture) {
            glDeleteTextures(1, &bb->m_glTexture);
            bb->m_glTexture = 0;
        }
        bb->m_dropped = true;
        DetachIfHeld(bb);
        bb->Release();
    }
    if (autoDepth) {
        Surface* ds = std::exchange(autoDepth, nullptr);
        ds->DropDeviceObjects();
        ds->m_dropped = true;
        DetachIfHeld(ds);
        ds->Release();
    }
    if (frontTex) {
        glDeleteTextures(1, &frontTex);
        frontTex = 0;
    }
    fboDirty = true;
}

// Writes the default values straight into the state arrays and makes no GL calls. The dirty flags
// raised at the end cause the values to be applied later.
void DeviceImpl::SetDefaultStates() {
    rs.fill(0);
    using RS = RenderState;
    // States are 32-bit words indexed by the enum value; the fog distances and density are stored
    // as the bit patterns of their floats.
    auto set = [&](RS s, std::uint32_t v) { rs[std::uint32_t(s)] = v; };
    set(RS::ZEnable, depthTarget ? 1 : 0);
    set(RS::FillMode, fill::Solid);
    set(RS::ShadeMode, shade::Gouraud);
    set(RS::ZWriteEnable, 1);
    set(RS::LastPixel, 1);
    set(RS::SrcBlend, blend::One);
    set(RS::DestBlend, blend::Zero);
    set(RS::CullMode, cull::CCW);
    set(RS::ZFunc, cmp::LessEqual);
    set(RS::AlphaFunc, cmp::Always);
    set(RS::FogStart, FloatBits(0));
    set(RS::FogEnd, FloatBits(1));
    set(RS::FogDensity, FloatBits(1));
    set(RS::TextureFactor, 0xFFFFFFFF);
    set(RS::Clipping, 1);
    set(RS::Lighting, 1);
    set(RS::ColorVertex, 1);
    set(RS::LocalViewer, 1);
    set(RS::DiffuseMaterialSource, mcs::Color1);
    set(RS::SpecularMaterialSource, mcs::Color2);
    set(RS::AmbientMaterialSource, mcs::Material);
    set(RS::EmissiveMaterialSource, mcs::Material);
    set(RS::ColorWriteEnable, 0xF);
    set(RS::BlendOp, blendop::Add);
    for (std::uint32_t s = 0; s < kMaxStages; ++s) {
        auto& t = tss[s];
        t.fill(0);
        // Stage 0 multiplies texture and current colour and takes its alpha from the texture;
        // later stages start disabled.
        t[std::uint32_t(TextureStageState::ColorOp)] = s == 0 ? top::Modulate : top::Disable;
        t[std::uint32_t(TextureStageState::AlphaOp)] = s == 0 ? top::SelectArg1 : top::Disable;
        t[std::uint32_t(TextureStageState::ColorArg1)] = ta::Texture;
        t[std::uint32_t(TextureStageState::ColorArg2)] = ta::Current;
        t[std::uint32_t(TextureStageState::AlphaArg1)] = ta::Texture;
        t[std::uint32_t(TextureStageState::AlphaArg2)] = ta::Current;
        // Stage s reads texture coordinate set s.
        t[std::uint32_t(TextureStageState::TexCoordIndex)] = s;
        t[std::uint32_t(TextureStageState::AddressU)] = taddress::Wrap;
        t[std::uint32_t(TextureStageState::AddressV)] = taddress::Wrap;
        t[std::uint32_t(TextureStageState::AddressW)] = taddress::Wrap;
        t[std::uint32_t(TextureStageState::MagFilter)] = tfilter::Point;
        t[std::uint32_t(TextureStageState::MinFilter)] = tfilter::Point;
        t[std::uint32_t(TextureStageState::MipFilter)] = tfilter::None;
        t[std::uint32_t(TextureStageState::MaxAnisotropy)] = 1;
        t[std::uint32_t(TextureStageState::ColorArg0)] = ta::Current;
        t[std::uint32_t(TextureStageState::AlphaArg0)] = ta::Current;
        t[std::uint32_t(TextureStageState::ResultArg)] = ta::Current;
        texMatrix[s] = Matrix::Identity();
    }
    world = view = proj = Matrix::Identity();
    material = {};
    lights.clear();
    activeLights.clear();
    vertexShader = 0;
    fvfLayout = {};
    std::memset(constants, 0, sizeof constants);
    // The arrays were changed as a whole, so the program key, the render state and all eight
    // sampler bits are marked, and each generation counter moves on.
    keyDirty = stateDirty = true;
    samplerDirty = 0xFF;
    for (auto& g : gens) {
        ++g;
    }
}

// ---- framebuffer and the colour buffer's CPU copy ------------------------------------------

bool DeviceImpl::BindFramebuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    if (!fboDirty) {
        return true;
    }
    // Cleared up front and set again if the framebuffer turns out incomplete, so the next call
    // tries once more.
    fboDirty = false;
    Surface* c = renderTarget;
    if (c) {
        GLuint tex = c->m_glTexture;
        GLenum target = GL_TEXTURE_2D;
        GLint level = 0;
        // A texture level has no GL texture of its own: the container's texture is attached at
        // that level. GL numbers the cube faces in sequence, so face 2 gives POSITIVE_X + 2, which
        // is POSITIVE_Y.
        if (c->m_kind == Surface::Kind::TextureLevel) {
            tex = c->m_container->m_glTexture;
            level = GLint(c->m_level);
            target = c->m_container->m_type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + c->m_face
                                                                         : GL_TEXTURE_2D;
        }
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, tex, level);
    } else {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    // Both depth and stencil are detached first. Going from D24S8 to a depth-only format would
    // otherwise leave the old surface attached as stencil.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (depthTarget) {
        const bool stencil = depthTarget->m_desc.format == Format::D24S8;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, depthTarget->m_glRenderbuffer);
    }
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        GfxDebug("render target is not complete (0x%x)", status);
        fboDirty = true;
        return false;
    }
    return true;
}

// Uploads the whole CPU copy when it is newer than the texture. It has to run before the GPU reads
// the back buffer, as Present does, or pixels written by the CPU would be missing from the frame.
void DeviceImpl::SyncBackBufferGpu() {
    if (!gpuStale || !backBuffer) {
        return;
    }
    GlFormat gl;
    LookupGlFormat(backBuffer->m_desc.format, gl);
    glBindTexture(GL_TEXTURE_2D, backBuffer->m_glTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(backBuffer->m_desc.width), GLsizei(backBuffer->m_desc.height),
                    gl.format, gl.type, cpuColor.data());
    textureDirty = 0xFF;
    gpuStale = false;
    ++stats.colorUploads;
}

// Reads the whole back buffer into cpuColor unless the copy is still good. Rows need no flipping,
// because the texture stores the top row first as well.
void DeviceImpl::SyncBackBufferCpu() {
    if (cpuValid || !backBuffer) {
        return;
    }
    GlFormat gl;
    LookupGlFormat(backBuffer->m_desc.format, gl);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backBuffer->m_glTexture, 0);
    glReadPixels(0, 0, GLsizei(backBuffer->m_desc.width), GLsizei(backBuffer->m_desc.height), gl.format, gl.type,
                 cpuColor.data());
    // Detached again because a texture deleted while attached to an unbound framebuffer keeps its
    // storage until it is detached.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    cpuValid = true;
    ++stats.colorReadbacks;
}

// To be called after the GPU has changed the render target, so that CPU copies taken earlier are
// not used again.
void DeviceImpl::TouchRenderTarget() {
    if (renderTarget == backBuffer) {
        cpuValid = false;
    } else if (renderTarget && renderTarget->m_kind == Surface::Kind::RenderTarget && renderTarget->m_lockable) {
        renderTarget->m_memory.clear(); // a lock reads it again
    }
}

// ---- present, reset, loss ------------------------------------------------------------------

Result Device::TestCooperativeLevel() {
    DeviceImpl& d = *m_impl;
    switch (d.coop) {
        case DeviceImpl::Coop::Ok:
            return Result::Ok;
        case DeviceImpl::Coop::Lost:
            // With lostReports at 2, the first two calls return DeviceLost and the third returns
            // DeviceNotReset: the call that brings the count to 0 changes the state but still
            // reports the loss.
            if (d.lostReports > 0 && --d.lostReports == 0) {
                d.coop = DeviceImpl::Coop::NotReset;
            }
            return Result::DeviceLost;
        case DeviceImpl::Coop::NotReset:
            return Result::DeviceNotReset;
    }
    return Result::Ok;
}

void Device::InjectDeviceLoss(std::uint32_t lostReports) {
    // A count of 0 skips the lost phase, so Reset is possible at once. The GL context and its
    // objects are not touched.
    m_impl->coop = lostReports ? DeviceImpl::Coop::Lost : DeviceImpl::Coop::NotReset;
    m_impl->lostReports = lostReports;
}

void Device::SetStrictReset(bool strict) {
    m_impl->strictReset = strict;
}

std::uint32_t DeviceImpl::CountDefaultPool() const {
    std::uint32_t n = 0;
    for (Resource* r : resources) {
        // Objects dropped by an earlier Reset may still be held by their owners, but they no
        // longer count, so they don't block a later strict Reset.
        if (r->m_pool == Pool::Default && !r->m_dropped) {
            ++n;
        }
    }
    return n;
}

std::uint32_t Device::DefaultPoolObjectCount() const {
    return m_impl->CountDefaultPool();
}

const DeviceStats& Device::Stats() const {
    return m_impl->stats;
}

void DeviceImpl::DropDefaultPool() {
    for (Resource* r : resources) {
        if (r->m_pool == Pool::Default && !r->m_dropped) {
            // The GL side is freed while the object itself stays alive, so pointers held outside
            // remain usable; m_dropped marks it, and SetRenderTarget refuses such a surface.
            r->DropDeviceObjects();
            r->m_dropped = true;
        }
    }
}

// Rebuilds the swap chain with new parameters and returns the states to their defaults. A lost
// device is turned away until TestCooperativeLevel has moved it on to NotReset.
Result Device::Reset(PresentParameters& pp) {
    DeviceImpl& d = *m_impl;
    d.ctx->MakeCurrent();
    if (d.coop == DeviceImpl::Coop::Lost) {
        return Result::DeviceLost;
    }
    const std::uint32_t alive = d.CountDefaultPool();
    // The device's own count is subtracted: a back buffer fetched once with GetBackBuffer has a
    // count of 2 and adds 1 here.
    const std::uint32_t swapRefs =
        (d.backBuffer ? d.backBuffer->RefCount() - 1 : 0) + (d.autoDepth ? d.autoDepth->RefCount() - 1 : 0);
    // Strict mode refuses before anything is changed, so the running swap chain and the bindings
    // survive the refusal.
    if (d.strictReset && (alive > 0 || swapRefs > 0)) {
        GfxDebug("Reset refused: %u default-pool objects and %u swap chain references still held", alive, swapRefs);
        return Result::InvalidCall;
    }
    if (alive > 0) {
        GfxDebug("Reset drops %u default-pool objects", alive);
    }
    PresentParameters old = d.pp;
    // The order matters: bindings go first so that none points at a dropped object, and the old
    // chain goes before the new one is made.
    d.ReleaseBindings();
    d.DropDefaultPool();
    d.DestroySwapChain();
    // Vertex shaders and the programs built for them stay: the GL context outlives the reset, so
    // their handles stay valid and nothing has to be compiled again.
    d.pp = pp;
    if (!d.CreateSwapChain()) {
        // The failed attempt may have filled in d.pp, hence the saved copy. If the old chain can
        // be rebuilt the device stays usable, though its bindings are gone; if not, it waits for
        // another Reset. Both cases report InvalidCall.
        d.pp = old;
        if (!d.CreateSwapChain()) {
            d.coop = DeviceImpl::Coop::NotReset;
        }
        return Result::InvalidCall;
    }
    pp = d.pp;
    d.SetDefaultStates();
    d.coop = DeviceImpl::Coop::Ok;
    return Result::Ok;
}

bool DeviceImpl::EnsureGammaProgram() {
    if (gammaProgram) {
        return true;
    }
    // The four vertices come from gl_VertexID alone, so no vertex buffer is needed. Vertices 0, 1
    // and 2 land at (-1,-1), (3,-1) and (-1,3), a triangle that covers the whole screen, with uv
    // running from 0 to 1 across the visible part.
    const std::string vs = "#version 330 core\n"
                           "out vec2 uv;\n"
                           "void main() {\n"
                           "    vec2 p = vec2(float((gl_VertexID & 1) * 2), float((gl_VertexID & 2)));\n"
                           "    uv = p;\n"
                           "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                           "}\n";
    // The lookup aims at texel centres: c = 1 gives 255.5 / 256, the middle of the last entry. The
    // row values 0.1666, 0.5 and 0.8333 are the centres of the ramp's three rows for red, green
    // and blue.
    const std::string fs = "#version 330 core\n"
                           "in vec2 uv;\n"
                           "uniform sampler2D uFrame;\n"
                           "uniform sampler2D uRamp;\n"
                           "out vec4 color;\n"
                           "float look(float c, float row) {\n"
                           "    return texture(uRamp, vec2((c * 255.0 + 0.5) / 256.0, row)).r;\n"
                           "}\n"
                           "void main() {\n"
                           "    vec3 c = texture(uFrame, uv).rgb;\n"
                           "    color = vec4(look(c.r, 0.1666), look(c.g, 0.5), look(c.b, 0.8333), 1.0);\n"
                           "}\n";
    gammaProgram = CompileProgram(vs, fs);
    if (!gammaProgram) {
        return false;
    }
    // glUniform1i sets values on the program in use, so it is bound for a moment. The units 0 and
    // 1 must match the textures DrawFront binds.
    glUseProgram(gammaProgram);
    glUniform1i(glGetUniformLocation(gammaProgram, "uFrame"), 0);
    glUniform1i(glGetUniformLocation(gammaProgram, "uRamp"), 1);
    glUseProgram(0);
    // The program GL had bound was replaced, so the remembered one no longer holds.
    current = nullptr;
    return true;
}

// Copies the back buffer into the front texture, through the gamma ramp if there is one, and from
// there to the window. It reads the back buffer without changing it, so the frame's pixels are
// still there after a present.
void DeviceImpl::DrawFront() {
    const GLsizei w = GLsizei(backBuffer->m_desc.width), h = GLsizei(backBuffer->m_desc.height);
    // A ramp that changes nothing takes the plain copy, and so does a frame whose gamma program
    // fails to compile.
    if (gammaIdentity || !EnsureGammaProgram()) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backBuffer->m_glTexture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frontFbo);
        // The scissor limits framebuffer blits too.
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, frontFbo);
        glViewport(0, 0, w, h);
        // State left by the scene would alter the full-screen pass, for example blending, a
        // wireframe polygon mode or a partial colour mask.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUseProgram(gammaProgram);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, backBuffer->m_glTexture);
        // A bound sampler object overrides the texture's own settings; unbinding it lets the
        // nearest filter and edge clamp set on these textures apply.
        glBindSampler(0, 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, gammaTex);
        glBindSampler(1, 0);
        glBindVertexArray(quadVao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(vao);
        // The pass changed GL state directly, so the cached program, render state, textures,
        // samplers of units 0 and 1 and viewport are marked as unknown.
        current = nullptr;
        stateDirty = true;
        textureDirty = 0xFF;
        boundSampler[0] = boundSampler[1] = 0xFFFFFFFF;
        glViewportValid = false;
    }
    // Three ways out: a copy through memory to the window, a blit and swap, or nothing more for an
    // offscreen context, where the frame stays readable in the front texture.
    if (ctx->PresentsBySurfaceCopy()) {
        std::vector<std::uint32_t> frame(std::size_t(w) * std::size_t(h));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo);
        // This format and type pair gives 32-bit words of the form 0xAARRGGBB.
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame.data());
        CopyFrameToWindow(ctx->Window(), frame.data(), w, h);
    } else if (!ctx->IsOffscreen()) {
        int ww = 0, wh = 0;
        // The size is asked for on each present, so a resized window gets the frame stretched to
        // its new size.
        ctx->DrawableSize(ww, wh);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Rows are stored top first; the window's origin is at the bottom.
        glBlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        ctx->Swap();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    fboDirty = true;
}

Result Device::Present() {
    DeviceImpl& d = *m_impl;
    if (d.coop != DeviceImpl::Coop::Ok) {
        return Result::DeviceLost;
    }
    if (!d.backBuffer) {
        return Result::InvalidCall;
    }
    d.ctx->MakeCurrent();
    // Pixels written by the CPU have to reach the texture before DrawFront copies it.
    d.SyncBackBufferGpu();
    d.DrawFront();
    ++d.stats.presents;
    return Result::Ok;
}

Result Device::GetFrontBuffer(Surface* dest) {
    DeviceImpl& d = *m_impl;
    // The read goes straight into m_memory with four bytes per pixel, so the kind, format and size
    // must match exactly.
    if (!dest || !d.backBuffer || dest->m_desc.format != Format::A8R8G8B8 ||
        dest->m_desc.width != d.backBuffer->m_desc.width || dest->m_desc.height != d.backBuffer->m_desc.height ||
        dest->m_kind != Surface::Kind::Memory) {
        GfxDebug("GetFrontBuffer needs an A8R8G8B8 system-memory surface of the back buffer's size");
        return Result::InvalidCall;
    }
    d.ctx->MakeCurrent();
    // This is the frame last presented, with gamma applied, not the one being drawn.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.frontFbo);
    glReadPixels(0, 0, GLsizei(dest->m_desc.width), GLsizei(dest->m_desc.height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 dest->m_memory.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.fbo);
    // Alpha is the fourth byte of a pixel; it is made opaque whatever the back buffer held there.
    for (std::size_t i = 3; i < dest->m_memory.size(); i += 4) {
        dest->m_memory[i] = 0xFF;
    }
    return Result::Ok;
}

// Keeps the full 16-bit ramp for GetGammaRamp and builds a 256x3 texture for the shader, one row
// per channel, from the high bytes. The first parameter is ignored.
Result Device::SetGammaRamp(std::uint32_t, const GammaRamp& ramp) {
    DeviceImpl& d = *m_impl;
    d.ctx->MakeCurrent();
    d.gamma = ramp;
    d.gammaIdentity = true;
    std::vector<std::uint8_t> lut(256 * 3 * 4);
    for (int i = 0; i < 256; ++i) {
        const std::uint16_t id = std::uint16_t(i * 257);
        // Only high bytes are compared, since the texture holds nothing finer: 0x80FF at index 128
        // still counts as identity next to 0x8080.
        if ((ramp.red[i] >> 8) != (id >> 8) || (ramp.green[i] >> 8) != (id >> 8) || (ramp.blue[i] >> 8) != (id >> 8)) {
            d.gammaIdentity = false;
        }
        const std::uint16_t* rows[3] = {ramp.red, ramp.green, ramp.blue};
        for (int r = 0; r < 3; ++r) {
            // Green (r = 1) at index 2 lands at (256 + 2) * 4 = 1032.
            std::uint8_t* p = &lut[(std::size_t(r) * 256 + std::size_t(i)) * 4];
            p[0] = p[1] = p[2] = std::uint8_t(rows[r][i] >> 8);
            p[3] = 255;
        }
    }
    if (!d.gammaTex) {
        glGenTextures(1, &d.gammaTex);
    }
    glBindTexture(GL_TEXTURE_2D, d.gammaTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, lut.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Nearest filtering returns table entries as they are, with no blending between neighbouring
    // entries or channels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    d.textureDirty = 0xFF;
    return Result::Ok;
}

Result Device::GetGammaRamp(GammaRamp& ramp) const {
    ramp = m_impl->gamma;
    return Result::Ok;
}

// ---- swap chain access ---------------------------------------------------------------------

Result Device::GetBackBuffer(std::uint32_t index, Surface** surface) {
    if (!surface) {
        return Result::InvalidCall;
    }
    *surface = nullptr;
    if (index != 0 || !m_impl->backBuffer) {
        return Result::InvalidCall;
    }
    // The caller gets a count of its own and must release it; one left over makes a strict Reset
    // refuse.
    m_impl->backBuffer->AddRef();
    *surface = m_impl->backBuffer;
    return Result::Ok;
}

namespace {

// Hands a bound target out with a reference of its own; NotAvailable when none is bound.
Result HandOutTarget(Surface* bound, Surface** surface) {
    if (!surface) {
        return Result::InvalidCall;
    }
    *surface = bound;
    if (!*surface) {
        return Result::NotAvailable;
    }
    (*surface)->AddRef();
    return Result::Ok;
}

} // namespace

Result Device::GetDepthStencilSurface(Surface** surface) {
    return HandOutTarget(m_impl->depthTarget, surface);
}

Result Device::GetRenderTarget(Surface** surface) {
    return HandOutTarget(m_impl->renderTarget, surface);
}

// The two arguments treat null differently: a null colour surface keeps the current one, a null
// depth surface removes the depth buffer. Neither surface gains a count, so Unbind has to clear
// them when they are destroyed.
Result Device::SetRenderTarget(Surface* color, Surface* depth) {
    DeviceImpl& d = *m_impl;
    if (!color) {
        color = d.renderTarget; // keep the colour target, change only the depth
    }
    // This also catches a null argument when no target was bound before.
    if (!color || color->m_dropped || !(color->m_desc.usage & usage::RenderTarget)) {
        GfxDebug("SetRenderTarget: the colour surface is not a render target");
        return Result::InvalidCall;
    }
    // The depth surface may be larger than the colour target but not smaller on either side.
    if (depth && (depth->m_dropped || depth->m_kind != Surface::Kind::Depth ||
                  depth->m_desc.width < color->m_desc.width || depth->m_desc.height < color->m_desc.height)) {
        GfxDebug("SetRenderTarget: the depth surface is not usable with this target");
        return Result::InvalidCall;
    }
    d.ctx->MakeCurrent();
    d.renderTarget = color;
    d.depthTarget = depth;
    d.fboDirty = true;
    // The viewport goes back to the full target on each successful call, even when only the depth
    // surface changed, so a custom viewport must be set afterwards.
    d.viewport = {0, 0, color->m_desc.width, color->m_desc.height, 0, 1};
    d.glViewportValid = false;
    d.textureDirty = 0xFF;
    d.Bump(kGroupTarget);
    return Result::Ok;
}

Result Device::GetDeviceCaps(Caps& caps) const {
    caps = m_impl->caps;
    return Result::Ok;
}

std::uint32_t Device::GetAvailableTextureMem() const {
    const std::uint64_t total = m_impl->config.textureMemory;
    const std::uint64_t used = m_impl->textureBytes;
    // Counts against the configured budget, not the driver's figure; use beyond the budget gives 0
    // instead of wrapping round.
    return std::uint32_t(used >= total ? 0 : total - used);
}

const PresentParameters& Device::GetPresentParameters() const {
    return m_impl->pp;
}
bool Device::IsOffscreen() const {
    return m_impl->ctx->IsOffscreen();
}

Result Device::Finish() {
    m_impl->ctx->MakeCurrent();
    // Blocks until the GPU has completed the commands given so far.
    glFinish();
    return Result::Ok;
}

Result Device::BeginScene() {
    // Scenes don't nest: a second BeginScene fails until EndScene, and the reverse holds there.
    // The pair tracks a flag and does no GL work.
    if (m_impl->inScene) {
        return Result::InvalidCall;
    }
    m_impl->inScene = true;
    return Result::Ok;
}

Result Device::EndScene() {
    if (!m_impl->inScene) {
        return Result::InvalidCall;
    }
    m_impl->inScene = false;
    return Result::Ok;
}

// ---- clear ---------------------------------------------------------------------------------

Result Device::Clear(std::uint32_t count, const Rect* rects, std::uint32_t flags, std::uint32_t color, float z,
                     std::uint32_t stencil) {
    DeviceImpl& d = *m_impl;
    // While the device is lost a clear quietly succeeds, unlike Present, which reports the loss.
    if (d.coop != DeviceImpl::Coop::Ok) {
        return Result::Ok;
    }
    if ((count > 0 && !rects) || !d.renderTarget) {
        return Result::InvalidCall;
    }
    if ((flags & (clearflags::ZBuffer | clearflags::Stencil)) && !d.depthTarget) {
        GfxDebug("Clear: no depth buffer to clear");
        return Result::InvalidCall;
    }
    d.ctx->MakeCurrent();
    // The area: the viewport, cut down to each rectangle.
    const Viewport& vp = d.viewport;
    std::vector<Rect> areas;
    const Rect vpr{std::int32_t(vp.x), std::int32_t(vp.y), std::int32_t(vp.x + vp.width),
                   std::int32_t(vp.y + vp.height)};
    if (count == 0) {
        areas.push_back(vpr);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Rectangles are cut to the viewport: 50 to 200 in a viewport 100 wide becomes 50 to 100.
        // Those left empty are dropped, and if none remains nothing is cleared.
        Rect r{std::max(rects[i].left, vpr.left), std::max(rects[i].top, vpr.top), std::min(rects[i].right, vpr.right),
               std::min(rects[i].bottom, vpr.bottom)};
        if (r.left < r.right && r.top < r.bottom) {
            areas.push_back(r);
        }
    }
    const bool onBack = d.renderTarget == d.backBuffer;
    const std::uint32_t tw = d.renderTarget->m_desc.width, th = d.renderTarget->m_desc.height;
    const bool clearsColor = flags & clearflags::Target;
    GLbitfield mask = (clearsColor ? GL_COLOR_BUFFER_BIT : 0) |
                      ((flags & clearflags::ZBuffer) ? GL_DEPTH_BUFFER_BIT : 0) |
                      ((flags & clearflags::Stencil) ? GL_STENCIL_BUFFER_BIT : 0);
    if (onBack && clearsColor) {
        bool whole = false;
        for (const Rect& r : areas) {
            // A single area has to cover the whole target; several that cover it together don't
            // count.
            whole |= r.left <= 0 && r.top <= 0 && r.right >= std::int32_t(tw) && r.bottom >= std::int32_t(th);
        }
        if (whole) {
            // Both copies become the clear colour: no upload and no read-back for it.
            d.cpuValid = true;
            d.gpuStale = false;
        } else if (d.gpuStale) {
            // The CPU copy holds the frame: clear it there, the next upload carries it.
            mask &= ~GLbitfield(GL_COLOR_BUFFER_BIT);
        }
        // When the CPU copy is current it gets the same clear, which keeps it valid without a
        // read-back.
        if (d.cpuValid) {
            const Format f = d.backBuffer->m_desc.format;
            const std::uint32_t bpp = DescribeFormat(f).bitsPerPixel / 8;
            const std::uint32_t pitch = RowPitch(f, tw);
            const std::uint32_t px = EncodePixel(f, color);
            for (const Rect& r : areas) {
                const std::int32_t l = std::max(0, r.left), t = std::max(0, r.top);
                const std::int32_t rr = std::min(std::int32_t(tw), r.right), b = std::min(std::int32_t(th), r.bottom);
                if (l >= rr || t >= b) {
                    continue;
                }
                // With t = 2, l = 3, 2 bytes per pixel and a pitch of 1280, the area starts at
                // byte 2566. Its first row is filled pixel by pixel and the rows below are copied
                // from it.
                std::uint8_t* row0 = d.cpuColor.data() + std::size_t(t) * pitch + std::size_t(l) * bpp;
                for (std::int32_t x = 0; x < rr - l; ++x) {
                    std::memcpy(row0 + std::size_t(x) * bpp, &px, bpp);
                }
                for (std::int32_t y = t + 1; y < b; ++y) {
                    std::memcpy(d.cpuColor.data() + std::size_t(y) * pitch + std::size_t(l) * bpp, row0,
                                std::size_t(rr - l) * bpp);
                }
            }
        }
    }
    // The mask can be empty here: a partial colour clear done in the CPU copy leaves the GPU
    // nothing to do.
    if (!mask || areas.empty()) {
        return Result::Ok;
    }
    if (!d.BindFramebuffer()) {
        return Result::InvalidCall;
    }
    // The colour is 0xAARRGGBB: 0x80FF0000 gives red 1, green and blue 0, and alpha 128 / 255.
    glClearColor(float((color >> 16) & 0xFF) / 255.f, float((color >> 8) & 0xFF) / 255.f, float(color & 0xFF) / 255.f,
                 float(color >> 24) / 255.f);
    glClearDepth(std::clamp(z, 0.f, 1.f));
    glClearStencil(GLint(stencil));
    // glClear obeys the write masks, so all of them are opened; otherwise the scene's masks would
    // hold back part of the clear.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glEnable(GL_SCISSOR_TEST);
    for (const Rect& r : areas) {
        // Top-left coordinates go to GL unchanged, because the targets store their top row first.
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    // The masks and the scissor now differ from the cached render state, which has to be applied
    // again.
    d.stateDirty = true;
    // A lockable target's memory copy is out of date now. The back buffer was dealt with above,
    // and touching it here would throw away a copy that was just brought up to date.
    if (clearsColor && !onBack) {
        d.TouchRenderTarget();
    }
    return Result::Ok;
}

// A viewport that doesn't fit is refused, not clipped, and the old one stays. A start of
// 0xFFFFFFFF with a width of 2 would add up to 1 in 32 bits and seem to fit. GL gets the new
// values later, as glViewportValid is cleared.
Result Device::SetViewport(const Viewport& v) {
    DeviceImpl& d = *m_impl;
    // Sums in 64 bits: a rectangle must not fit by wrapping round.
    if (!d.renderTarget || v.width == 0 || v.height == 0 ||
        std::uint64_t(v.x) + v.width > d.renderTarget->m_desc.width ||
        std::uint64_t(v.y) + v.height > d.renderTarget->m_desc.height || v.minZ < 0 || v.maxZ > 1 || v.minZ > v.maxZ) {
        GfxDebug("SetViewport: %u,%u %ux%u does not fit the target", v.x, v.y, v.width, v.height);
        return Result::InvalidCall;
    }
    d.viewport = v;
    d.glViewportValid = false;
    d.Bump(kGroupTarget);
    return Result::Ok;
}

Result Device::GetViewport(Viewport& v) const {
    v = m_impl->viewport;
    return Result::Ok;
}

} // namespace platform::gfx
