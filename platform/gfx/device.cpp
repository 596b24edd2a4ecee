// The device: swap chain, present, reset and loss, clears, states and draw calls.

#include "platform/gfx/device_impl.h"
#include "platform/gfx/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::gfx {

namespace {

constexpr float kPi = 3.14159265358979f;

GLenum GlCompare(std::uint32_t f) {
    switch (f) {
        case cmp::Never:
            return GL_NEVER;
        case cmp::Less:
            return GL_LESS;
        case cmp::Equal:
            return GL_EQUAL;
        case cmp::LessEqual:
            return GL_LEQUAL;
        case cmp::Greater:
            return GL_GREATER;
        case cmp::NotEqual:
            return GL_NOTEQUAL;
        case cmp::GreaterEqual:
            return GL_GEQUAL;
        default:
            return GL_ALWAYS;
    }
}

GLenum GlBlend(std::uint32_t b) {
    switch (b) {
        case blend::Zero:
            return GL_ZERO;
        case blend::One:
            return GL_ONE;
        case blend::SrcColor:
            return GL_SRC_COLOR;
        case blend::InvSrcColor:
            return GL_ONE_MINUS_SRC_COLOR;
        case blend::SrcAlpha:
            return GL_SRC_ALPHA;
        case blend::InvSrcAlpha:
            return GL_ONE_MINUS_SRC_ALPHA;
        case blend::DestAlpha:
            return GL_DST_ALPHA;
        case blend::InvDestAlpha:
            return GL_ONE_MINUS_DST_ALPHA;
        case blend::DestColor:
            return GL_DST_COLOR;
        case blend::InvDestColor:
            return GL_ONE_MINUS_DST_COLOR;
        case blend::SrcAlphaSat:
            return GL_SRC_ALPHA_SATURATE;
        default:
            return GL_ONE;
    }
}

GLenum GlPrimitive(PrimitiveType t, std::uint32_t count, std::uint32_t& vertices) {
    switch (t) {
        case PrimitiveType::PointList:
            vertices = count;
            return GL_POINTS;
        case PrimitiveType::LineList:
            vertices = count * 2;
            return GL_LINES;
        case PrimitiveType::LineStrip:
            vertices = count + 1;
            return GL_LINE_STRIP;
        case PrimitiveType::TriangleList:
            vertices = count * 3;
            return GL_TRIANGLES;
        case PrimitiveType::TriangleStrip:
            vertices = count + 2;
            return GL_TRIANGLE_STRIP;
        case PrimitiveType::TriangleFan:
            vertices = count + 2;
            return GL_TRIANGLE_FAN;
    }
    vertices = 0;
    return 0;
}

std::uint32_t IndexSize(Format f) {
    return f == Format::Index32 ? 4 : 2;
}

GLenum GlIndexType(std::uint32_t indexSize) {
    return indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
}

void Mat4Copy(const Matrix& m, float* out) {
    std::memcpy(out, m.m, 64);
}

// Inverse of the upper 3x3 (row-major in and out); the zero matrix when singular.
void Inverse3(const Matrix& m, float* out) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    if (det == 0) {
        std::memset(out, 0, 36);
        return;
    }
    const float inv = 1 / det;
    out[0] = A * inv;
    out[1] = -(b * i - c * h) * inv;
    out[2] = (b * f - c * e) * inv;
    out[3] = B * inv;
    out[4] = (a * i - c * g) * inv;
    out[5] = -(a * f - c * d) * inv;
    out[6] = C * inv;
    out[7] = -(a * h - b * g) * inv;
    out[8] = (a * e - b * d) * inv;
}

// True when the shader's or program's `status` is set; otherwise logs its info log under `what`
// and deletes it.
template <class GetStatus, class GetLog, class Delete>
bool CheckBuilt(GLuint object, GLenum status, GetStatus getStatus, GetLog getLog, Delete del, const char* what) {
    GLint ok = 0;
    getStatus(object, status, &ok);
    if (ok) {
        return true;
    }
    char log[2048] = {};
    getLog(object, sizeof log - 1, nullptr, log);
    GfxDebug("%s failed: %s", what, log);
    del(object);
    return false;
}

} // namespace

GLuint CompileProgram(const std::string& vs, const std::string& fs) {
    auto compile = [](GLenum type, const std::string& src) -> GLuint {
        GLuint sh = glCreateShader(type);
        const char* p = src.c_str();
        glShaderSource(sh, 1, &p, nullptr);
        glCompileShader(sh);
        return CheckBuilt(sh, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, glDeleteShader, "shader compile")
                   ? sh
                   : 0;
    };
    GLuint v = compile(GL_VERTEX_SHADER, vs);
    GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    if (!v || !f) {
        if (v) {
            glDeleteShader(v);
        }
        if (f) {
            glDeleteShader(f);
        }
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    return CheckBuilt(p, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, glDeleteProgram, "program link") ? p : 0;
}

// ---- creation ------------------------------------------------------------------------------

Result System::CreateDevice(std::uint32_t adapter, void* nativeWindow, std::uint32_t behaviour, PresentParameters& pp,
                            Device** out) {
    if (!out) {
        return Result::InvalidCall;
    }
    *out = nullptr;
    if (adapter != 0) {
        GfxDebug("CreateDevice: no adapter %u", adapter);
        return Result::InvalidCall;
    }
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
    glBindVertexArray(d.vao);
    glBindBuffer(GL_ARRAY_BUFFER, d.streamVB);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(DeviceImpl::kStreamSize), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.streamIB);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(DeviceImpl::kStreamSize), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glDisable(GL_DITHER);
    for (int i = 0; i < 256; ++i) {
        d.gamma.red[i] = d.gamma.green[i] = d.gamma.blue[i] = std::uint16_t(i * 257);
    }
    d.pp = pp;
    if (!d.CreateSwapChain()) {
        dev->Release();
        return Result::NotAvailable;
    }
    pp = d.pp;
    d.SetDefaultStates();
    *out = dev;
    return Result::Ok;
}

Device::Device() : m_impl(std::make_unique<DeviceImpl>()) {}

Device::~Device() {
    DeviceImpl& d = *m_impl;
    d.destroying = true;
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
    textureDirty = 0xFF;
    attribs.valid = false;
    fboDirty = true;
    keyDirty = true;
}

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
    auto gone = [&](Surface* s) { return s && (s == r || (s->m_container && s->m_container == r)); };
    if (gone(renderTarget) && r != backBuffer) {
        renderTarget = backBuffer;
        fboDirty = true;
        if (backBuffer) {
            viewport = {0, 0, backBuffer->m_desc.width, backBuffer->m_desc.height, 0, 1};
            glViewportValid = false;
            Bump(kGroupTarget);
        }
    }
    if (gone(depthTarget) && r != autoDepth) {
        depthTarget = autoDepth;
        fboDirty = true;
    }
}

bool DeviceImpl::CreateSwapChain() {
    if (!pp.windowed && (pp.backBufferWidth == 0 || pp.backBufferHeight == 0)) {
        GfxDebug("full-screen presentation needs the mode's size");
        return false;
    }
    ApplyPresentation(ctx->Window(), pp.windowed, pp.backBufferWidth, pp.backBufferHeight, pp.fullScreenRefreshRate);
    if (pp.backBufferWidth == 0 || pp.backBufferHeight == 0) {
        int w = 0, h = 0;
        ctx->DrawableSize(w, h);
        pp.backBufferWidth = w > 0 ? std::uint32_t(w) : 640;
        pp.backBufferHeight = h > 0 ? std::uint32_t(h) : 480;
    }
    if (pp.backBufferFormat == Format::Unknown) {
        pp.backBufferFormat = Format::X8R8G8B8;
    }
    if (pp.backBufferFormat != Format::R5G6B5 && pp.backBufferFormat != Format::X1R5G5B5 &&
        pp.backBufferFormat != Format::X8R8G8B8 && pp.backBufferFormat != Format::A8R8G8B8 &&
        pp.backBufferFormat != Format::R8G8B8) {
        GfxDebug("back buffer format %u is not a display format", unsigned(pp.backBufferFormat));
        return false;
    }
    if (pp.backBufferWidth > 8192 || pp.backBufferHeight > 8192) {
        GfxDebug("back buffer %ux%u is too large", pp.backBufferWidth, pp.backBufferHeight);
        return false;
    }
    pp.backBufferCount = std::max(1u, pp.backBufferCount);
    if (!ctx->IsOffscreen()) {
        ctx->SetSwapInterval(pp.windowed ? 0 : (pp.presentationInterval == 0x80000000u ? 0 : 1));
    }
    SurfaceDesc desc;
    desc.format = pp.backBufferFormat;
    desc.usage = usage::RenderTarget;
    desc.width = pp.backBufferWidth;
    desc.height = pp.backBufferHeight;
    desc.size = std::uint32_t(ImageBytes(desc.format, desc.width, desc.height));
    backBuffer = new Surface(self, desc, false);
    backBuffer->m_kind = Surface::Kind::BackBuffer;
    backBuffer->m_lockable = pp.lockableBackBuffer;
    GlFormat gl;
    LookupGlFormat(desc.format, gl);
    glGenTextures(1, &backBuffer->m_glTexture);
    glBindTexture(GL_TEXTURE_2D, backBuffer->m_glTexture);
    // R8G8B8 frames render into RGBA8: three-byte colour buffers are not renderable everywhere.
    const GLenum internal = desc.format == Format::R8G8B8 ? GL_RGBA8 : gl.internal;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), GLsizei(desc.width), GLsizei(desc.height), 0, gl.format, gl.type,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    cpuColor.assign(desc.size, 0);
    cpuValid = false;
    gpuStale = false;

    glGenTextures(1, &frontTex);
    glBindTexture(GL_TEXTURE_2D, frontTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(desc.width), GLsizei(desc.height), 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, frontFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frontTex, 0);
    textureDirty = 0xFF;

    if (pp.enableAutoDepthStencil) {
        Surface* depth = nullptr;
        if (Failed(self->CreateDepthStencilSurface(desc.width, desc.height, pp.autoDepthStencilFormat, 0, &depth))) {
            GfxDebug("no depth buffer of format %u", unsigned(pp.autoDepthStencilFormat));
            return false;
        }
        // The swap chain's depth surface is the device's own: no count on the device.
        resources.erase(depth);
        depth->m_countsDevice = false;
        self->m_refs--;
        autoDepth = depth;
    }
    renderTarget = backBuffer;
    depthTarget = autoDepth;
    fboDirty = true;
    viewport = {0, 0, desc.width, desc.height, 0, 1};
    glViewportValid = false;
    Bump(kGroupTarget);
    // Start from a cleared frame, as a fresh swap chain shows.
    if (BindFramebuffer()) {
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glDepthMask(GL_TRUE);
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        stateDirty = true;
        cpuValid = true;
        std::fill(cpuColor.begin(), cpuColor.end(), 0);
        EncodeRow(desc.format, std::vector<std::uint32_t>(desc.width, 0).data(), desc.width, cpuColor.data());
        for (std::uint32_t y = 1; y < desc.height; ++y) {
            std::memcpy(cpuColor.data() + std::size_t(y) * RowPitch(desc.format, desc.width), cpuColor.data(),
                        RowPitch(desc.format, desc.width));
        }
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

void DeviceImpl::DestroySwapChain() {
    renderTarget = nullptr;
    depthTarget = nullptr;
    // Whoever still holds the old swap chain surfaces (a misuse) keeps an orphan.
    if (backBuffer) {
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

void DeviceImpl::SetDefaultStates() {
    rs.fill(0);
    using RS = RenderState;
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
        t[std::uint32_t(TextureStageState::ColorOp)] = s == 0 ? top::Modulate : top::Disable;
        t[std::uint32_t(TextureStageState::AlphaOp)] = s == 0 ? top::SelectArg1 : top::Disable;
        t[std::uint32_t(TextureStageState::ColorArg1)] = ta::Texture;
        t[std::uint32_t(TextureStageState::ColorArg2)] = ta::Current;
        t[std::uint32_t(TextureStageState::AlphaArg1)] = ta::Texture;
        t[std::uint32_t(TextureStageState::AlphaArg2)] = ta::Current;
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
    fboDirty = false;
    Surface* c = renderTarget;
    if (c) {
        GLuint tex = c->m_glTexture;
        GLenum target = GL_TEXTURE_2D;
        GLint level = 0;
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
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    cpuValid = true;
    ++stats.colorReadbacks;
}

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
    m_impl->coop = lostReports ? DeviceImpl::Coop::Lost : DeviceImpl::Coop::NotReset;
    m_impl->lostReports = lostReports;
}

void Device::SetStrictReset(bool strict) {
    m_impl->strictReset = strict;
}

std::uint32_t DeviceImpl::CountDefaultPool() const {
    std::uint32_t n = 0;
    for (Resource* r : resources) {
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
            r->DropDeviceObjects();
            r->m_dropped = true;
        }
    }
}

Result Device::Reset(PresentParameters& pp) {
    DeviceImpl& d = *m_impl;
    d.ctx->MakeCurrent();
    if (d.coop == DeviceImpl::Coop::Lost) {
        return Result::DeviceLost;
    }
    const std::uint32_t alive = d.CountDefaultPool();
    const std::uint32_t swapRefs =
        (d.backBuffer ? d.backBuffer->RefCount() - 1 : 0) + (d.autoDepth ? d.autoDepth->RefCount() - 1 : 0);
    if (d.strictReset && (alive > 0 || swapRefs > 0)) {
        GfxDebug("Reset refused: %u default-pool objects and %u swap chain references still held", alive, swapRefs);
        return Result::InvalidCall;
    }
    if (alive > 0) {
        GfxDebug("Reset drops %u default-pool objects", alive);
    }
    PresentParameters old = d.pp;
    d.ReleaseBindings();
    d.DropDefaultPool();
    d.DestroySwapChain();
    for (auto& [h, s] : d.shaders) {
        (void)h;
        (void)s;
    }
    d.pp = pp;
    if (!d.CreateSwapChain()) {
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
    const std::string vs = "#version 330 core\n"
                           "out vec2 uv;\n"
                           "void main() {\n"
                           "    vec2 p = vec2(float((gl_VertexID & 1) * 2), float((gl_VertexID & 2)));\n"
                           "    uv = p;\n"
                           "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                           "}\n";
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
    glUseProgram(gammaProgram);
    glUniform1i(glGetUniformLocation(gammaProgram, "uFrame"), 0);
    glUniform1i(glGetUniformLocation(gammaProgram, "uRamp"), 1);
    glUseProgram(0);
    current = nullptr;
    return true;
}

void DeviceImpl::DrawFront() {
    const GLsizei w = GLsizei(backBuffer->m_desc.width), h = GLsizei(backBuffer->m_desc.height);
    if (gammaIdentity || !EnsureGammaProgram()) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backBuffer->m_glTexture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frontFbo);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, frontFbo);
        glViewport(0, 0, w, h);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUseProgram(gammaProgram);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, backBuffer->m_glTexture);
        glBindSampler(0, 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, gammaTex);
        glBindSampler(1, 0);
        glBindVertexArray(quadVao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(vao);
        current = nullptr;
        stateDirty = true;
        textureDirty = 0xFF;
        boundSampler[0] = boundSampler[1] = 0xFFFFFFFF;
        glViewportValid = false;
    }
    if (ctx->PresentsBySurfaceCopy()) {
        std::vector<std::uint32_t> frame(std::size_t(w) * std::size_t(h));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame.data());
        CopyFrameToWindow(ctx->Window(), frame.data(), w, h);
    } else if (!ctx->IsOffscreen()) {
        int ww = 0, wh = 0;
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
    d.SyncBackBufferGpu();
    d.DrawFront();
    ++d.stats.presents;
    return Result::Ok;
}

Result Device::GetFrontBuffer(Surface* dest) {
    DeviceImpl& d = *m_impl;
    if (!dest || !d.backBuffer || dest->m_desc.format != Format::A8R8G8B8 ||
        dest->m_desc.width != d.backBuffer->m_desc.width || dest->m_desc.height != d.backBuffer->m_desc.height ||
        dest->m_kind != Surface::Kind::Memory) {
        GfxDebug("GetFrontBuffer needs an A8R8G8B8 system-memory surface of the back buffer's size");
        return Result::InvalidCall;
    }
    d.ctx->MakeCurrent();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.frontFbo);
    glReadPixels(0, 0, GLsizei(dest->m_desc.width), GLsizei(dest->m_desc.height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 dest->m_memory.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.fbo);
    for (std::size_t i = 3; i < dest->m_memory.size(); i += 4) {
        dest->m_memory[i] = 0xFF;
    }
    return Result::Ok;
}

Result Device::SetGammaRamp(std::uint32_t, const GammaRamp& ramp) {
    DeviceImpl& d = *m_impl;
    d.ctx->MakeCurrent();
    d.gamma = ramp;
    d.gammaIdentity = true;
    std::vector<std::uint8_t> lut(256 * 3 * 4);
    for (int i = 0; i < 256; ++i) {
        const std::uint16_t id = std::uint16_t(i * 257);
        if ((ramp.red[i] >> 8) != (id >> 8) || (ramp.green[i] >> 8) != (id >> 8) || (ramp.blue[i] >> 8) != (id >> 8)) {
            d.gammaIdentity = false;
        }
        const std::uint16_t* rows[3] = {ramp.red, ramp.green, ramp.blue};
        for (int r = 0; r < 3; ++r) {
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

Result Device::SetRenderTarget(Surface* color, Surface* depth) {
    DeviceImpl& d = *m_impl;
    if (!color) {
        color = d.renderTarget; // keep the colour target, change only the depth
    }
    if (!color || color->m_dropped || !(color->m_desc.usage & usage::RenderTarget)) {
        GfxDebug("SetRenderTarget: the colour surface is not a render target");
        return Result::InvalidCall;
    }
    if (depth && (depth->m_dropped || depth->m_kind != Surface::Kind::Depth ||
                  depth->m_desc.width < color->m_desc.width || depth->m_desc.height < color->m_desc.height)) {
        GfxDebug("SetRenderTarget: the depth surface is not usable with this target");
        return Result::InvalidCall;
    }
    d.ctx->MakeCurrent();
    d.renderTarget = color;
    d.depthTarget = depth;
    d.fboDirty = true;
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
    glFinish();
    return Result::Ok;
}

Result Device::BeginScene() {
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
    if (!mask || areas.empty()) {
        return Result::Ok;
    }
    if (!d.BindFramebuffer()) {
        return Result::InvalidCall;
    }
    glClearColor(float((color >> 16) & 0xFF) / 255.f, float((color >> 8) & 0xFF) / 255.f, float(color & 0xFF) / 255.f,
                 float(color >> 24) / 255.f);
    glClearDepth(std::clamp(z, 0.f, 1.f));
    glClearStencil(GLint(stencil));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glEnable(GL_SCISSOR_TEST);
    for (const Rect& r : areas) {
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    d.stateDirty = true;
    if (clearsColor && !onBack) {
        d.TouchRenderTarget();
    }
    return Result::Ok;
}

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

// ---- states --------------------------------------------------------------------------------

Result Device::SetTransform(TransformType type, const Matrix& m) {
    DeviceImpl& d = *m_impl;
    const std::uint32_t t = std::uint32_t(type);
    if (type == TransformType::World) {
        d.world = m;
        d.Bump(kGroupTransform);
    } else if (type == TransformType::View) {
        d.view = m;
        d.Bump(kGroupTransform);
        d.Bump(kGroupLights);
    } else if (type == TransformType::Projection) {
        d.proj = m;
        d.Bump(kGroupTransform);
    } else if (t >= 16 && t < 24) {
        d.texMatrix[t - 16] = m;
        d.Bump(kGroupTexMatrix);
    } else {
        return Result::InvalidCall;
    }
    return Result::Ok;
}

Result Device::GetTransform(TransformType type, Matrix& m) const {
    const DeviceImpl& d = *m_impl;
    const std::uint32_t t = std::uint32_t(type);
    if (type == TransformType::World) {
        m = d.world;
    } else if (type == TransformType::View) {
        m = d.view;
    } else if (type == TransformType::Projection) {
        m = d.proj;
    } else if (t >= 16 && t < 24) {
        m = d.texMatrix[t - 16];
    } else {
        return Result::InvalidCall;
    }
    return Result::Ok;
}

Result Device::SetRenderState(RenderState state, std::uint32_t value) {
    DeviceImpl& d = *m_impl;
    const std::uint32_t s = std::uint32_t(state);
    if (s >= kRenderStateCount) {
        return Result::InvalidCall;
    }
    if (d.rs[s] == value) {
        return Result::Ok;
    }
    d.rs[s] = value;
    switch (state) {
        case RenderState::FogStart:
        case RenderState::FogEnd:
        case RenderState::FogDensity:
        case RenderState::FogColor:
            d.Bump(kGroupFog);
            break;
        case RenderState::Ambient:
            d.Bump(kGroupMaterial);
            break;
        case RenderState::TextureFactor:
        case RenderState::AlphaRef:
            d.Bump(kGroupMisc);
            break;
        case RenderState::ZEnable:
        case RenderState::ZWriteEnable:
        case RenderState::ZFunc:
        case RenderState::SrcBlend:
        case RenderState::DestBlend:
        case RenderState::AlphaBlendEnable:
        case RenderState::CullMode:
        case RenderState::FillMode:
        case RenderState::ColorWriteEnable:
        case RenderState::BlendOp:
        case RenderState::DitherEnable:
        case RenderState::ZBias:
            d.stateDirty = true;
            break;
        default:
            d.keyDirty = true;
            break;
    }
    return Result::Ok;
}

Result Device::GetRenderState(RenderState state, std::uint32_t& value) const {
    const std::uint32_t s = std::uint32_t(state);
    if (s >= kRenderStateCount) {
        return Result::InvalidCall;
    }
    value = m_impl->rs[s];
    return Result::Ok;
}

Result Device::SetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t value) {
    DeviceImpl& d = *m_impl;
    const std::uint32_t s = std::uint32_t(state);
    if (stage >= kMaxStages || s >= kStageStateCount) {
        return Result::InvalidCall;
    }
    if (d.tss[stage][s] == value) {
        return Result::Ok;
    }
    d.tss[stage][s] = value;
    switch (state) {
        case TextureStageState::AddressU:
        case TextureStageState::AddressV:
        case TextureStageState::AddressW:
        case TextureStageState::BorderColor:
        case TextureStageState::MagFilter:
        case TextureStageState::MinFilter:
        case TextureStageState::MipFilter:
        case TextureStageState::MipMapLodBias:
        case TextureStageState::MaxMipLevel:
        case TextureStageState::MaxAnisotropy:
            d.samplerDirty |= 1u << stage;
            break;
        default:
            d.keyDirty = true;
            break;
    }
    return Result::Ok;
}

Result Device::GetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t& value) const {
    const std::uint32_t s = std::uint32_t(state);
    if (stage >= kMaxStages || s >= kStageStateCount) {
        return Result::InvalidCall;
    }
    value = m_impl->tss[stage][s];
    return Result::Ok;
}

Result Device::SetTexture(std::uint32_t stage, BaseTexture* texture) {
    DeviceImpl& d = *m_impl;
    if (stage >= kMaxStages) {
        return Result::InvalidCall;
    }
    if (texture && (texture->m_pool == Pool::SystemMem || texture->m_dropped)) {
        GfxDebug("SetTexture: a system-memory or dropped texture cannot be drawn with");
        return Result::InvalidCall;
    }
    if (d.textures[stage] == texture) {
        return Result::Ok;
    }
    const auto kindOf = [](BaseTexture* t) { return t ? (t->m_type == ResourceType::CubeTexture ? 2 : 1) : 0; };
    if (kindOf(texture) != kindOf(d.textures[stage])) {
        d.keyDirty = true;
    }
    d.textures[stage] = texture;
    d.textureDirty |= 1u << stage;
    d.samplerDirty |= 1u << stage;
    return Result::Ok;
}

Result Device::GetTexture(std::uint32_t stage, BaseTexture** texture) {
    if (stage >= kMaxStages || !texture) {
        return Result::InvalidCall;
    }
    *texture = m_impl->textures[stage];
    if (*texture) {
        (*texture)->AddRef();
    }
    return Result::Ok;
}

Result Device::SetMaterial(const Material& material) {
    m_impl->material = material;
    m_impl->Bump(kGroupMaterial);
    return Result::Ok;
}

Result Device::GetMaterial(Material& material) const {
    material = m_impl->material;
    return Result::Ok;
}

Result Device::SetLight(std::uint32_t index, const Light& light) {
    DeviceImpl& d = *m_impl;
    if (light.type != LightType::Point && light.type != LightType::Spot && light.type != LightType::Directional) {
        return Result::InvalidCall;
    }
    if (light.type != LightType::Directional &&
        (light.range < 0 || light.attenuation0 < 0 || light.attenuation1 < 0 || light.attenuation2 < 0)) {
        return Result::InvalidCall;
    }
    LightSlot& slot = d.lights[index];
    if (slot.enabled && slot.light.type != light.type) {
        d.keyDirty = true;
    }
    slot.light = light;
    d.Bump(kGroupLights);
    return Result::Ok;
}

Result Device::GetLight(std::uint32_t index, Light& light) const {
    auto it = m_impl->lights.find(index);
    if (it == m_impl->lights.end()) {
        return Result::InvalidCall;
    }
    light = it->second.light;
    return Result::Ok;
}

Result Device::LightEnable(std::uint32_t index, bool enable) {
    DeviceImpl& d = *m_impl;
    auto it = d.lights.find(index);
    if (it == d.lights.end()) {
        if (!enable) {
            return Result::Ok;
        }
        // Enabling a light never set gives the default light.
        it = d.lights.emplace(index, LightSlot{}).first;
    }
    if (it->second.enabled == enable) {
        return Result::Ok;
    }
    if (enable && d.activeLights.size() >= d.caps.maxActiveLights) {
        GfxDebug("LightEnable: at most %u lights at once", d.caps.maxActiveLights);
        return Result::InvalidCall;
    }
    it->second.enabled = enable;
    if (enable) {
        d.activeLights.insert(std::lower_bound(d.activeLights.begin(), d.activeLights.end(), index), index);
    } else {
        d.activeLights.erase(std::find(d.activeLights.begin(), d.activeLights.end(), index));
    }
    d.keyDirty = true;
    d.Bump(kGroupLights);
    return Result::Ok;
}

Result Device::GetLightEnable(std::uint32_t index, bool& enable) const {
    auto it = m_impl->lights.find(index);
    if (it == m_impl->lights.end()) {
        return Result::InvalidCall;
    }
    enable = it->second.enabled;
    return Result::Ok;
}

// ---- vertex shaders ------------------------------------------------------------------------

Result Device::SetVertexShader(std::uint32_t handle) {
    DeviceImpl& d = *m_impl;
    if (handle & 1) {
        auto it = d.shaders.find(handle);
        if (it == d.shaders.end()) {
            GfxDebug("SetVertexShader: no shader 0x%x", handle);
            return Result::InvalidCall;
        }
        for (const auto& [reg, v] : it->second->decl.constants) {
            std::memcpy(d.constants[reg], v.data(), 16);
        }
        if (!it->second->decl.constants.empty()) {
            d.Bump(kGroupConstants);
        }
    } else if (handle != d.vertexShader) {
        VertexLayout layout;
        if (!LayoutFromFvf(handle, layout)) {
            GfxDebug("SetVertexShader: vertex format 0x%x is not supported", handle);
            return Result::InvalidCall;
        }
        d.fvfLayout = std::move(layout);
    }
    if (handle != d.vertexShader) {
        d.vertexShader = handle;
        d.keyDirty = true;
        d.attribs.valid = false;
    }
    return Result::Ok;
}

std::uint32_t Device::GetVertexShader() const {
    return m_impl->vertexShader;
}

Result Device::SetPixelShader(std::uint32_t handle) {
    if (handle != 0) {
        GfxDebug("SetPixelShader: pixel shaders are not supported");
        return Result::InvalidCall;
    }
    return Result::Ok;
}

namespace {

// Length of a stream given without one: up to its end token (bounded). Programs are scanned
// token by token, so a comment that claims more tokens than there are is caught by the parser
// instead of being walked over; a declaration's constant blocks are stepped over, as their
// floats may hold the end value.
std::size_t TokenCount(const std::uint32_t* tokens, std::uint32_t end, bool isDecl) {
    constexpr std::size_t kMax = 1u << 16;
    for (std::size_t i = 0; i < kMax; ++i) {
        if (tokens[i] == end) {
            return i + 1;
        }
        if (isDecl && (tokens[i] >> 29) == 4) {
            i += ((tokens[i] >> 25) & 0xF) * 4;
        }
    }
    return kMax;
}

// Fixed-function inputs named in a declaration: position 0, weights 1, indices 2, normal 3,
// point size 4, diffuse 5, specular 6, texture coordinates 7..14.
bool DeclarationToFixedFunction(const DeclarationInfo& decl, VertexLayout& layout) {
    layout.elements.clear();
    for (const VertexElement& e : decl.layout.elements) {
        VertexElement f = e;
        if (e.location == 0) {
            f.location = kAttrPosition;
        } else if (e.location == 3) {
            f.location = kAttrNormal;
        } else if (e.location == 5) {
            f.location = kAttrDiffuse;
        } else if (e.location == 6) {
            f.location = kAttrSpecular;
        } else if (e.location >= 7 && e.location <= 14) {
            f.location = kAttrTex0 + (e.location - 7);
        } else {
            continue;
        }
        layout.elements.push_back(f);
    }
    return true;
}

} // namespace

Result Device::CreateVertexShader(const std::uint32_t* declaration, const std::uint32_t* function,
                                  std::uint32_t* handle, std::uint32_t use) {
    if (!declaration || !handle) {
        return Result::InvalidCall;
    }
    return CreateVertexShader(declaration, TokenCount(declaration, vsd::End, true), function,
                              function ? TokenCount(function, 0x0000FFFF, false) : 0, handle, use);
}

Result Device::CreateVertexShader(const std::uint32_t* declaration, std::size_t declarationTokens,
                                  const std::uint32_t* function, std::size_t functionTokens, std::uint32_t* handle,
                                  std::uint32_t use) {
    DeviceImpl& d = *m_impl;
    if (!declaration || !handle) {
        return Result::InvalidCall;
    }
    *handle = 0;
    auto obj = std::make_unique<VertexShaderObject>();
    std::string error;
    if (!ParseDeclaration(declaration, declarationTokens, obj->decl, error)) {
        GfxDebug("CreateVertexShader: declaration does not parse: %s", error.c_str());
        return Result::InvalidCall;
    }
    if (function) {
        if (!TranslateVertexShader(function, functionTokens, obj->shader, error)) {
            GfxDebug("CreateVertexShader: program does not parse: %s", error.c_str());
            return Result::InvalidCall;
        }
    } else {
        VertexLayout ff;
        DeclarationToFixedFunction(obj->decl, ff);
        obj->decl.layout = ff;
        obj->shader.body.clear();
        obj->shader.outputMask = 0; // fixed function with a declaration
    }
    obj->usage = use;
    obj->id = d.nextShaderId++;
    obj->handle = (obj->id << 1) | 1;
    *handle = obj->handle;
    d.shaders[obj->handle] = std::move(obj);
    return Result::Ok;
}

Result Device::DeleteVertexShader(std::uint32_t handle) {
    DeviceImpl& d = *m_impl;
    auto it = d.shaders.find(handle);
    if (it == d.shaders.end()) {
        return Result::InvalidCall;
    }
    if (d.vertexShader == handle) {
        d.vertexShader = 0;
        d.keyDirty = true;
    }
    d.shaders.erase(it);
    return Result::Ok;
}

Result Device::SetVertexShaderConstant(std::uint32_t reg, const void* data, std::uint32_t count) {
    DeviceImpl& d = *m_impl;
    if (!data || reg >= 96 || count > 96 - reg) {
        return Result::InvalidCall;
    }
    std::memcpy(d.constants[reg], data, std::size_t(count) * 16);
    d.Bump(kGroupConstants);
    return Result::Ok;
}

Result Device::GetVertexShaderConstant(std::uint32_t reg, void* data, std::uint32_t count) const {
    if (!data || reg >= 96 || count > 96 - reg) {
        return Result::InvalidCall;
    }
    std::memcpy(data, m_impl->constants[reg], std::size_t(count) * 16);
    return Result::Ok;
}

Result Device::SetStreamSource(std::uint32_t stream, VertexBuffer* buffer, std::uint32_t stride) {
    DeviceImpl& d = *m_impl;
    if (stream >= d.streams.size() || (buffer && stride == 0) || stride > 512) {
        return Result::InvalidCall;
    }
    auto& s = d.streams[stream];
    s.buffer = buffer;
    s.stride = stride;
    d.attribs.valid = false;
    return Result::Ok;
}

Result Device::SetIndices(IndexBuffer* buffer, std::uint32_t baseVertexIndex) {
    DeviceImpl& d = *m_impl;
    d.indices = buffer;
    d.baseVertex = baseVertexIndex;
    return Result::Ok;
}

// ---- drawing -------------------------------------------------------------------------------

const VertexLayout* DeviceImpl::CurrentLayout() const {
    if (vertexShader & 1) {
        auto it = shaders.find(vertexShader);
        return it == shaders.end() ? nullptr : &it->second->decl.layout;
    }
    return vertexShader ? &fvfLayout : nullptr;
}

void DeviceImpl::BuildKey() {
    ProgramKey k;
    const VertexShaderObject* vs = nullptr;
    if (vertexShader & 1) {
        auto it = shaders.find(vertexShader);
        vs = it == shaders.end() ? nullptr : it->second.get();
    }
    const bool programmable = vs && vs->shader.outputMask != 0;
    const VertexLayout* layout = CurrentLayout();
    auto R = [&](RenderState s) { return rs[std::uint32_t(s)]; };
    if (programmable) {
        k.w[3] = vs->id;
    } else if (layout) {
        std::uint32_t w0 = 0, sets = 0;
        for (const VertexElement& e : layout->elements) {
            if (e.location == kAttrPosition && e.type == vsd::Float4 && !vs) {
                w0 |= key::Rhw;
            } else if (e.location == kAttrNormal) {
                w0 |= key::Normal;
            } else if (e.location == kAttrDiffuse) {
                w0 |= key::Diffuse;
            } else if (e.location == kAttrSpecular) {
                w0 |= key::Specular;
            } else if (e.location >= kAttrTex0 && e.location < kAttrTex0 + 8) {
                const std::uint32_t i = e.location - kAttrTex0;
                sets = std::max(sets, i + 1);
                const std::uint32_t n = e.type <= vsd::Float4 ? e.type : 1;
                w0 |= key::TexSizeField(i).Put(n);
            }
        }
        w0 |= key::TexSets.Put(sets);
        k.w[0] = w0;
        std::uint32_t w1 = 0;
        if (R(RenderState::Lighting)) {
            w1 |= key::Lighting;
        }
        if (R(RenderState::ColorVertex)) {
            w1 |= key::ColorVertex;
        }
        if (R(RenderState::NormalizeNormals)) {
            w1 |= key::Normalize;
        }
        if (R(RenderState::LocalViewer)) {
            w1 |= key::LocalViewer;
        }
        if (R(RenderState::SpecularEnable)) {
            w1 |= key::SpecularOn;
        }
        if (R(RenderState::RangeFogEnable)) {
            w1 |= key::RangeFog;
        }
        w1 |= key::DiffSrc.Put(R(RenderState::DiffuseMaterialSource));
        w1 |= key::SpecSrc.Put(R(RenderState::SpecularMaterialSource));
        w1 |= key::AmbSrc.Put(R(RenderState::AmbientMaterialSource));
        w1 |= key::EmisSrc.Put(R(RenderState::EmissiveMaterialSource));
        w1 |= key::FogVertex.Put(R(RenderState::FogVertexMode));
        k.w[1] = w1;
        if (w1 & key::Lighting) {
            std::uint32_t w2 = 0;
            for (std::size_t i = 0; i < activeLights.size() && i < 8; ++i) {
                w2 |= key::LightTypeField(std::uint32_t(i)).Put(std::uint32_t(lights.at(activeLights[i]).light.type));
            }
            k.w[2] = w2;
        }
    }
    if (R(RenderState::FogEnable)) {
        k.w[1] |= key::FogOn | key::FogTable.Put(R(RenderState::FogTableMode));
        if (!programmable) {
            k.w[1] |= key::FogVertex.Put(R(RenderState::FogVertexMode));
        }
        k.w[20] |= key::PixelFog;
    }
    for (std::uint32_t s = 0; s < kMaxStages; ++s) {
        const auto& t = tss[s];
        const std::uint32_t cop = t[std::uint32_t(TextureStageState::ColorOp)];
        if (cop == top::Disable || cop == 0 || cop > top::Lerp) {
            break;
        }
        const std::uint32_t tci = t[std::uint32_t(TextureStageState::TexCoordIndex)];
        const std::uint32_t ttf = t[std::uint32_t(TextureStageState::TextureTransformFlags)];
        const std::uint32_t kind = textures[s] ? (textures[s]->m_type == ResourceType::CubeTexture ? 2 : 1) : 0;
        std::uint32_t sv = key::StageSet.Put(tci) | key::StageGen.Put(tci >> 16) | key::StageCount.Put(ttf) |
                           key::StageProjected.Put((ttf & ttff::Projected) ? 1 : 0) | key::StageKind.Put(kind) |
                           key::StageActive.Put(1);
        if (programmable) {
            sv &= ~0xFFu; // vertex programs write their coordinates themselves
        }
        k.w[4 + s] = sv;
        k.w[12 + s] = PackStageOps(
            cop, t[std::uint32_t(TextureStageState::ColorArg1)], t[std::uint32_t(TextureStageState::ColorArg2)],
            t[std::uint32_t(TextureStageState::AlphaOp)], t[std::uint32_t(TextureStageState::AlphaArg1)],
            t[std::uint32_t(TextureStageState::AlphaArg2)]);
    }
    if (R(RenderState::AlphaTestEnable) && R(RenderState::AlphaFunc) != cmp::Always) {
        k.w[20] |= key::AlphaTest | key::AlphaFunc.Put(R(RenderState::AlphaFunc));
    }
    if (R(RenderState::ShadeMode) == shade::Flat) {
        k.w[20] |= key::FlatShade;
    }
    if (R(RenderState::SpecularEnable)) {
        k.w[20] |= key::PixelSpecular;
    }
    key = k;
}

bool DeviceImpl::ApplyProgram() {
    if (keyDirty || !current) {
        BuildKey();
        keyDirty = false;
        auto it = programs.find(key);
        if (it == programs.end()) {
            auto p = std::make_unique<Program>();
            const VertexShaderObject* vs = nullptr;
            if (key.w[3]) {
                vs = shaders.at(vertexShader).get();
            }
            const std::string vsrc =
                GenerateVertexSource(key, vs ? &vs->shader : nullptr, vs ? &vs->decl.layout : nullptr);
            const std::string fsrc = GenerateFragmentSource(key);
            p->program = CompileProgram(vsrc, fsrc);
            ++stats.programsBuilt;
            if (p->program) {
                p->valid = true;
                const GLuint g = p->program;
                auto loc = [g](const char* n) { return glGetUniformLocation(g, n); };
                p->uWVP = loc("uWVP");
                p->uWV = loc("uWV");
                p->uNormal = loc("uNormal");
                p->uTarget = loc("uTarget");
                p->uTexMat = loc("uTexMat");
                p->uLPos = loc("uLPos");
                p->uLDir = loc("uLDir");
                p->uLDiff = loc("uLDiff");
                p->uLSpec = loc("uLSpec");
                p->uLAmb = loc("uLAmb");
                p->uLAtt = loc("uLAtt");
                p->uLSpot = loc("uLSpot");
                p->uMatDiff = loc("uMatDiff");
                p->uMatAmb = loc("uMatAmb");
                p->uMatSpec = loc("uMatSpec");
                p->uMatEmis = loc("uMatEmis");
                p->uMatPower = loc("uMatPower");
                p->uAmbient = loc("uAmbient");
                p->uFog = loc("uFog");
                p->uFogColor = loc("uFogColor");
                p->uTFactor = loc("uTFactor");
                p->uAlphaRef = loc("uAlphaRef");
                p->uC = loc("uC");
                glUseProgram(g);
                for (int i = 0; i < 8; ++i) {
                    const std::string n = "uS" + std::to_string(i);
                    const GLint l = loc(n.c_str());
                    if (l >= 0) {
                        glUniform1i(l, i);
                    }
                }
                current = nullptr;
            }
            it = programs.emplace(key, std::move(p)).first;
        }
        if (current != it->second.get()) {
            current = it->second.get();
            if (current->valid) {
                glUseProgram(current->program);
            }
        }
    }
    if (!current || !current->valid) {
        return false;
    }
    UploadUniforms(*current);
    return true;
}

void DeviceImpl::UpdateDerived() {
    const Matrix wvm = Multiply(world, view);
    const Matrix wvpm = Multiply(wvm, proj);
    Mat4Copy(wvm, wv);
    Mat4Copy(wvpm, wvp);
    Inverse3(wvm, normal);
}

void DeviceImpl::UploadUniforms(Program& p) {
    auto stale = [&](UniformGroup g) {
        if (p.uploaded[g] == gens[g]) {
            return false;
        }
        p.uploaded[g] = gens[g];
        return true;
    };
    if (stale(kGroupTarget) && p.uTarget >= 0) {
        const float tw = float(renderTarget->m_desc.width), th = float(renderTarget->m_desc.height);
        glUniform4f(p.uTarget, 2.f / tw, 2.f / th, 1.f / float(viewport.width), 1.f / float(viewport.height));
    }
    if (stale(kGroupTransform) && (p.uWVP >= 0 || p.uWV >= 0)) {
        if (derivedGen != gens[kGroupTransform]) {
            UpdateDerived();
            derivedGen = gens[kGroupTransform];
        }
        if (p.uWVP >= 0) {
            glUniformMatrix4fv(p.uWVP, 1, GL_FALSE, wvp);
        }
        if (p.uWV >= 0) {
            glUniformMatrix4fv(p.uWV, 1, GL_FALSE, wv);
        }
        if (p.uNormal >= 0) {
            glUniformMatrix3fv(p.uNormal, 1, GL_TRUE, normal);
        }
    }
    if (stale(kGroupTexMatrix) && p.uTexMat >= 0) {
        float m[8 * 16];
        for (int i = 0; i < 8; ++i) {
            Mat4Copy(texMatrix[std::size_t(i)], m + i * 16);
        }
        glUniformMatrix4fv(p.uTexMat, 8, GL_FALSE, m);
    }
    if (stale(kGroupLights) && (p.uLDiff >= 0 || p.uLAmb >= 0 || p.uLSpec >= 0)) {
        float pos[32] = {}, dir[32] = {}, dif[32] = {}, spe[32] = {}, amb[32] = {}, att[32] = {}, spot[32] = {};
        for (std::size_t i = 0; i < activeLights.size() && i < 8; ++i) {
            const Light& L = lights.at(activeLights[i]).light;
            const Matrix& v = view;
            const float px = L.position.x, py = L.position.y, pz = L.position.z;
            pos[i * 4 + 0] = px * v.m[0][0] + py * v.m[1][0] + pz * v.m[2][0] + v.m[3][0];
            pos[i * 4 + 1] = px * v.m[0][1] + py * v.m[1][1] + pz * v.m[2][1] + v.m[3][1];
            pos[i * 4 + 2] = px * v.m[0][2] + py * v.m[1][2] + pz * v.m[2][2] + v.m[3][2];
            const float dx = L.direction.x, dy = L.direction.y, dz = L.direction.z;
            float vx = dx * v.m[0][0] + dy * v.m[1][0] + dz * v.m[2][0];
            float vy = dx * v.m[0][1] + dy * v.m[1][1] + dz * v.m[2][1];
            float vz = dx * v.m[0][2] + dy * v.m[1][2] + dz * v.m[2][2];
            const float len = std::sqrt(vx * vx + vy * vy + vz * vz);
            if (len > 0) {
                vx /= len;
                vy /= len;
                vz /= len;
            }
            dir[i * 4 + 0] = vx;
            dir[i * 4 + 1] = vy;
            dir[i * 4 + 2] = vz;
            auto col = [&](float* dst, const ColorValue& c) {
                dst[i * 4 + 0] = c.r;
                dst[i * 4 + 1] = c.g;
                dst[i * 4 + 2] = c.b;
                dst[i * 4 + 3] = c.a;
            };
            col(dif, L.diffuse);
            col(spe, L.specular);
            col(amb, L.ambient);
            att[i * 4 + 0] = L.attenuation0;
            att[i * 4 + 1] = L.attenuation1;
            att[i * 4 + 2] = L.attenuation2;
            att[i * 4 + 3] = L.range;
            spot[i * 4 + 0] = std::cos(std::clamp(L.theta, 0.f, kPi) * 0.5f);
            spot[i * 4 + 1] = std::cos(std::clamp(L.phi, 0.f, kPi) * 0.5f);
            spot[i * 4 + 2] = L.falloff;
        }
        glUniform4fv(p.uLPos, 8, pos);
        glUniform4fv(p.uLDir, 8, dir);
        glUniform4fv(p.uLDiff, 8, dif);
        glUniform4fv(p.uLSpec, 8, spe);
        glUniform4fv(p.uLAmb, 8, amb);
        glUniform4fv(p.uLAtt, 8, att);
        glUniform4fv(p.uLSpot, 8, spot);
    }
    // Any of these may be optimised out of a program; a location of -1 is ignored by GL.
    if (stale(kGroupMaterial)) {
        const Material& m = material;
        glUniform4f(p.uMatDiff, m.diffuse.r, m.diffuse.g, m.diffuse.b, m.diffuse.a);
        glUniform4f(p.uMatAmb, m.ambient.r, m.ambient.g, m.ambient.b, m.ambient.a);
        glUniform4f(p.uMatSpec, m.specular.r, m.specular.g, m.specular.b, m.specular.a);
        glUniform4f(p.uMatEmis, m.emissive.r, m.emissive.g, m.emissive.b, m.emissive.a);
        glUniform1f(p.uMatPower, m.power);
        const std::uint32_t a = rs[std::uint32_t(RenderState::Ambient)];
        glUniform4f(p.uAmbient, float((a >> 16) & 0xFF) / 255.f, float((a >> 8) & 0xFF) / 255.f,
                    float(a & 0xFF) / 255.f, float(a >> 24) / 255.f);
    }
    if (stale(kGroupFog) && (p.uFog >= 0 || p.uFogColor >= 0)) {
        const double start = BitsFloat(rs[std::uint32_t(RenderState::FogStart)]);
        const double end = BitsFloat(rs[std::uint32_t(RenderState::FogEnd)]);
        const double range = end - start;
        // f = (end - d) / (end - start) = a - d * b; equal ends fog everything past them.
        const double b = range != 0 ? 1.0 / range : 1e30;
        const double a = range != 0 ? end / range : end * 1e30;
        if (p.uFog >= 0) {
            glUniform4f(p.uFog, float(a), float(b), BitsFloat(rs[std::uint32_t(RenderState::FogDensity)]), 0.f);
        }
        const std::uint32_t c = rs[std::uint32_t(RenderState::FogColor)];
        if (p.uFogColor >= 0) {
            glUniform4f(p.uFogColor, float((c >> 16) & 0xFF) / 255.f, float((c >> 8) & 0xFF) / 255.f,
                        float(c & 0xFF) / 255.f, 1.f);
        }
    }
    if (stale(kGroupMisc)) {
        const std::uint32_t t = rs[std::uint32_t(RenderState::TextureFactor)];
        if (p.uTFactor >= 0) {
            glUniform4f(p.uTFactor, float((t >> 16) & 0xFF) / 255.f, float((t >> 8) & 0xFF) / 255.f,
                        float(t & 0xFF) / 255.f, float(t >> 24) / 255.f);
        }
        if (p.uAlphaRef >= 0) {
            glUniform1f(p.uAlphaRef, float(rs[std::uint32_t(RenderState::AlphaRef)] & 0xFF));
        }
    }
    if (stale(kGroupConstants) && p.uC >= 0) {
        glUniform4fv(p.uC, 96, &constants[0][0]);
    }
}

void DeviceImpl::ApplyRenderStates() {
    if (!stateDirty) {
        return;
    }
    stateDirty = false;
    auto R = [&](RenderState s) { return rs[std::uint32_t(s)]; };
    if (R(RenderState::ZEnable) && depthTarget) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GlCompare(R(RenderState::ZFunc)));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(R(RenderState::ZWriteEnable) ? GL_TRUE : GL_FALSE);
    if (R(RenderState::AlphaBlendEnable)) {
        glEnable(GL_BLEND);
        std::uint32_t sb = R(RenderState::SrcBlend), db = R(RenderState::DestBlend);
        if (sb == blend::BothSrcAlpha) {
            sb = blend::SrcAlpha;
            db = blend::InvSrcAlpha;
        } else if (sb == blend::BothInvSrcAlpha) {
            sb = blend::InvSrcAlpha;
            db = blend::SrcAlpha;
        }
        glBlendFunc(GlBlend(sb), GlBlend(db));
        switch (R(RenderState::BlendOp)) {
            case blendop::Subtract:
                glBlendEquation(GL_FUNC_SUBTRACT);
                break;
            case blendop::RevSubtract:
                glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
                break;
            case blendop::Min:
                glBlendEquation(GL_MIN);
                break;
            case blendop::Max:
                glBlendEquation(GL_MAX);
                break;
            default:
                glBlendEquation(GL_FUNC_ADD);
                break;
        }
    } else {
        glDisable(GL_BLEND);
    }
    // Rows are stored top first and clip y is mirrored, so a clockwise triangle on screen is
    // counter-clockwise to GL: GL's front faces are the clockwise ones.
    switch (R(RenderState::CullMode)) {
        case cull::CW:
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            glCullFace(GL_FRONT);
            break;
        case cull::CCW:
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            glCullFace(GL_BACK);
            break;
        default:
            glDisable(GL_CULL_FACE);
            break;
    }
    const std::uint32_t fm = R(RenderState::FillMode);
    glPolygonMode(GL_FRONT_AND_BACK, fm == fill::Point ? GL_POINT : fm == fill::Wireframe ? GL_LINE : GL_FILL);
    const std::uint32_t cw = R(RenderState::ColorWriteEnable);
    glColorMask(cw & 1 ? GL_TRUE : GL_FALSE, cw & 2 ? GL_TRUE : GL_FALSE, cw & 4 ? GL_TRUE : GL_FALSE,
                cw & 8 ? GL_TRUE : GL_FALSE);
    if (R(RenderState::DitherEnable)) {
        glEnable(GL_DITHER);
    } else {
        glDisable(GL_DITHER);
    }
    const std::uint32_t zb = R(RenderState::ZBias);
    if (zb) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.f, -float(std::min(zb, 16u)));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

GLuint DeviceImpl::SamplerFor(std::uint32_t stage) {
    const auto& t = tss[stage];
    auto T = [&](TextureStageState s) { return t[std::uint32_t(s)]; };
    const std::uint32_t mag = T(TextureStageState::MagFilter), min = T(TextureStageState::MinFilter),
                        mip = T(TextureStageState::MipFilter);
    const std::uint32_t aniso = std::clamp(T(TextureStageState::MaxAnisotropy), 1u, 16u);
    const std::uint64_t k = std::uint64_t(T(TextureStageState::AddressU) & 7) |
                            (std::uint64_t(T(TextureStageState::AddressV) & 7) << 3) |
                            (std::uint64_t(T(TextureStageState::AddressW) & 7) << 6) | (std::uint64_t(mag & 7) << 9) |
                            (std::uint64_t(min & 7) << 12) | (std::uint64_t(mip & 7) << 15) |
                            (std::uint64_t(aniso) << 18) | (std::uint64_t(T(TextureStageState::MipMapLodBias)) << 32);
    const std::uint64_t key2 = k ^ (std::uint64_t(T(TextureStageState::BorderColor)) * 0x9E3779B97F4A7C15ull);
    auto it = samplers.find(key2);
    if (it != samplers.end()) {
        return it->second;
    }
    GLuint s = 0;
    glGenSamplers(1, &s);
    auto wrap = [](std::uint32_t a) -> GLint {
        switch (a) {
            case taddress::Mirror:
                return GL_MIRRORED_REPEAT;
            case taddress::Clamp:
                return GL_CLAMP_TO_EDGE;
            case taddress::Border:
                return GL_CLAMP_TO_BORDER;
            case taddress::MirrorOnce:
                return GL_MIRRORED_REPEAT;
            default:
                return GL_REPEAT;
        }
    };
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap(T(TextureStageState::AddressU)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap(T(TextureStageState::AddressV)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, wrap(T(TextureStageState::AddressW)));
    const bool magLinear = mag == tfilter::Linear || mag == tfilter::Anisotropic;
    const bool minLinear = min == tfilter::Linear || min == tfilter::Anisotropic;
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLint mf;
    if (mip == tfilter::None) {
        mf = minLinear ? GL_LINEAR : GL_NEAREST;
    } else if (mip == tfilter::Point) {
        mf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else {
        mf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, mf);
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, BitsFloat(T(TextureStageState::MipMapLodBias)));
    const std::uint32_t bc = T(TextureStageState::BorderColor);
    const float border[4] = {float((bc >> 16) & 0xFF) / 255.f, float((bc >> 8) & 0xFF) / 255.f,
                             float(bc & 0xFF) / 255.f, float(bc >> 24) / 255.f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    if (anisotropic) {
        const bool useAniso = min == tfilter::Anisotropic || mag == tfilter::Anisotropic;
        glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, useAniso ? std::min(float(aniso), maxAniso) : 1.f);
    }
    samplers.emplace(key2, s);
    return s;
}

void DeviceImpl::ApplyTextures() {
    if (!textureDirty && !samplerDirty) {
        return;
    }
    for (std::uint32_t s = 0; s < kMaxStages; ++s) {
        const std::uint32_t bit = 1u << s;
        if (!((textureDirty | samplerDirty) & bit)) {
            continue;
        }
        BaseTexture* t = textures[s];
        if (textureDirty & bit) {
            glActiveTexture(GL_TEXTURE0 + s);
            if (t) {
                glBindTexture(t->m_type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D,
                              t->m_glTexture);
            } else {
                glBindTexture(GL_TEXTURE_2D, 0);
                glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            }
        }
        if (t && (samplerDirty & bit)) {
            const GLuint smp = SamplerFor(s);
            if (boundSampler[s] != smp) {
                glBindSampler(s, smp);
                boundSampler[s] = smp;
            }
        }
    }
    textureDirty = 0;
    samplerDirty = 0;
}

bool DeviceImpl::SetupAttributes(const VertexLayout& layout, const std::array<GLuint, 8>& buffers,
                                 const std::array<std::size_t, 8>& base, const std::array<std::uint32_t, 8>& strides) {
    if (attribs.valid && attribs.layout == &layout && attribs.buffers == buffers && attribs.base == base &&
        attribs.strides == strides) {
        return true;
    }
    std::uint32_t mask = 0;
    GLuint bound = 0xFFFFFFFF;
    for (const VertexElement& e : layout.elements) {
        if (e.stream >= 8 || !buffers[e.stream]) {
            GfxDebug("draw: stream %u has no vertex buffer", e.stream);
            attribs.valid = false;
            return false;
        }
        if (bound != buffers[e.stream]) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[e.stream]);
            bound = buffers[e.stream];
        }
        const GLsizei stride = GLsizei(strides[e.stream]);
        const void* ptr = reinterpret_cast<const void*>(base[e.stream] + e.offset);
        switch (e.type) {
            case vsd::Float1:
            case vsd::Float2:
            case vsd::Float3:
            case vsd::Float4:
                glVertexAttribPointer(e.location, GLint(e.type + 1), GL_FLOAT, GL_FALSE, stride, ptr);
                break;
            // 0xAARRGGBB in memory order B, G, R, A comes out as (R, G, B, A) / 255.
            case vsd::Color:
                glVertexAttribPointer(e.location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, ptr);
                break;
            case vsd::UByte4:
                glVertexAttribPointer(e.location, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, ptr);
                break;
            case vsd::Short2:
                glVertexAttribPointer(e.location, 2, GL_SHORT, GL_FALSE, stride, ptr);
                break;
            case vsd::Short4:
                glVertexAttribPointer(e.location, 4, GL_SHORT, GL_FALSE, stride, ptr);
                break;
            default:
                break;
        }
        mask |= 1u << e.location;
    }
    for (std::uint32_t i = 0; i < 16; ++i) {
        const bool want = mask & (1u << i), had = attribs.enabledMask & (1u << i);
        if (want && !had) {
            glEnableVertexAttribArray(i);
        } else if (!want && had) {
            glDisableVertexAttribArray(i);
        }
    }
    attribs.enabledMask = mask;
    attribs.layout = &layout;
    attribs.buffers = buffers;
    attribs.base = base;
    attribs.strides = strides;
    attribs.valid = true;
    return true;
}

Result DeviceImpl::PrepareDraw(bool& skip) {
    skip = false;
    if (coop != Coop::Ok) {
        skip = true; // a lost device draws nothing and says so only through TestCooperativeLevel
        return Result::Ok;
    }
    if (!vertexShader) {
        GfxDebug("draw: no vertex format or shader set");
        return Result::InvalidCall;
    }
    if (!renderTarget) {
        return Result::InvalidCall;
    }
    ctx->MakeCurrent();
    if (renderTarget == backBuffer) {
        SyncBackBufferGpu();
    }
    if (!BindFramebuffer()) {
        return Result::InvalidCall;
    }
    ApplyRenderStates();
    ApplyTextures();
    if (!ApplyProgram()) {
        GfxDebug("draw: no program for this state");
        return Result::InvalidCall;
    }
    const bool rhw = key.w[0] & key::Rhw;
    if (!glViewportValid || rhw != lastRhw) {
        if (rhw) {
            glViewport(0, 0, GLsizei(renderTarget->m_desc.width), GLsizei(renderTarget->m_desc.height));
            glDepthRange(0, 1);
        } else {
            glViewport(GLint(viewport.x), GLint(viewport.y), GLsizei(viewport.width), GLsizei(viewport.height));
            glDepthRange(viewport.minZ, viewport.maxZ);
        }
        glViewportValid = true;
        lastRhw = rhw;
    }
    return Result::Ok;
}

std::size_t DeviceImpl::StreamUpload(GLuint& buffer, std::size_t& offset, GLenum target, const void* data,
                                     std::size_t bytes) {
    glBindBuffer(target, buffer);
    offset = (offset + 15) & ~std::size_t(15);
    if (offset + bytes > kStreamSize) {
        glBufferData(target, GLsizeiptr(std::max(kStreamSize, bytes)), nullptr, GL_STREAM_DRAW);
        offset = 0;
    }
    glBufferSubData(target, GLintptr(offset), GLsizeiptr(bytes), data);
    const std::size_t at = offset;
    offset += bytes;
    return at;
}

namespace {

std::uint32_t ElementBytes(std::uint32_t type) {
    switch (type) {
        case vsd::Float1:
        case vsd::Color:
        case vsd::UByte4:
        case vsd::Short2:
            return 4;
        case vsd::Float2:
        case vsd::Short4:
            return 8;
        case vsd::Float3:
            return 12;
        default:
            return 16;
    }
}

// The bytes one vertex of the layout reads from a stream: its last element's end.
std::uint64_t StreamFootprint(const VertexLayout& layout, std::uint32_t stream) {
    std::uint64_t footprint = 0;
    for (const VertexElement& e : layout.elements)
        if (e.stream == stream)
            footprint = std::max<std::uint64_t>(footprint, std::uint64_t(e.offset) + ElementBytes(e.type));
    return footprint;
}

} // namespace

bool DeviceImpl::SetupStreamAttributes(std::uint64_t endVertex, const char* overrun) {
    const VertexLayout* layout = CurrentLayout();
    if (!layout)
        return false;
    std::array<GLuint, 8> bufs{};
    std::array<std::size_t, 8> base{};
    std::array<std::uint32_t, 8> strides{};
    for (std::size_t i = 0; i < 8; ++i) {
        if (streams[i].buffer) {
            if (streams[i].buffer->m_dropped) {
                return false;
            }
            bufs[i] = streams[i].buffer->m_glBuffer;
            strides[i] = streams[i].stride;
            // The last vertex reads its whole footprint, which a short stride does not cover.
            const std::uint64_t footprint = StreamFootprint(*layout, std::uint32_t(i));
            const std::uint64_t last =
                endVertex == 0 ? 0 : (endVertex - 1) * streams[i].stride + std::max<std::uint64_t>(footprint, 1);
            if (last > streams[i].buffer->m_desc.size) {
                GfxDebug("%s", overrun);
                return false;
            }
        }
    }
    return SetupAttributes(*layout, bufs, base, strides);
}

bool DeviceImpl::SetupUserAttributes(const void* vertices, std::size_t bytes, std::uint32_t stride) {
    const VertexLayout* layout = CurrentLayout();
    std::array<GLuint, 8> bufs{};
    std::array<std::size_t, 8> base{};
    std::array<std::uint32_t, 8> strides{};
    bufs[0] = streamVB;
    base[0] = StreamUpload(streamVB, streamVBOffset, GL_ARRAY_BUFFER, vertices, bytes);
    strides[0] = stride;
    return layout && SetupAttributes(*layout, bufs, base, strides);
}

void DeviceImpl::BindIndexBuffer(GLuint buffer) {
    if (boundIndexBuffer != buffer) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        boundIndexBuffer = buffer;
    }
}

void DeviceImpl::CountDraw() {
    ++stats.drawCalls;
    TouchRenderTarget();
}

Result Device::DrawPrimitive(PrimitiveType type, std::uint32_t startVertex, std::uint32_t count) {
    DeviceImpl& d = *m_impl;
    std::uint32_t verts = 0;
    const GLenum mode = GlPrimitive(type, count, verts);
    if (!mode || count == 0) {
        return mode ? Result::Ok : Result::InvalidCall;
    }
    bool skip;
    Result r = d.PrepareDraw(skip);
    if (skip || Failed(r)) {
        return r;
    }
    if (!d.SetupStreamAttributes(std::uint64_t(startVertex) + verts, "DrawPrimitive: vertices run past the buffer")) {
        return Result::InvalidCall;
    }
    glDrawArrays(mode, GLint(startVertex), GLsizei(verts));
    d.CountDraw();
    return Result::Ok;
}

Result Device::DrawIndexedPrimitive(PrimitiveType type, std::uint32_t minIndex, std::uint32_t numVertices,
                                    std::uint32_t startIndex, std::uint32_t count) {
    DeviceImpl& d = *m_impl;
    std::uint32_t n = 0;
    const GLenum mode = GlPrimitive(type, count, n);
    if (!mode) {
        return Result::InvalidCall;
    }
    if (count == 0) {
        return Result::Ok;
    }
    if (!d.indices) {
        if (d.coop != DeviceImpl::Coop::Ok) {
            return Result::Ok;
        }
        GfxDebug("DrawIndexedPrimitive: no index buffer set");
        return Result::InvalidCall;
    }
    bool skip;
    Result r = d.PrepareDraw(skip);
    if (skip || Failed(r)) {
        return r;
    }
    IndexBuffer* ib = d.indices;
    const std::uint32_t isize = IndexSize(ib->m_desc.format);
    if (ib->m_dropped || (std::uint64_t(startIndex) + n) * isize > ib->m_desc.size) {
        GfxDebug("DrawIndexedPrimitive: indices run past the buffer");
        return Result::InvalidCall;
    }
    if (!d.SetupStreamAttributes(std::uint64_t(d.baseVertex) + minIndex + numVertices,
                                 "DrawIndexedPrimitive: the vertex range runs past the buffer")) {
        return Result::InvalidCall;
    }
    // The GPU fetches whatever vertex an index names; every index must stay in the range given.
    if (ib->m_shadow.size() >= (std::uint64_t(startIndex) + n) * isize) {
        const std::uint8_t* at = ib->m_shadow.data() + std::size_t(startIndex) * isize;
        for (std::uint32_t k = 0; k < n; ++k, at += isize) {
            std::uint32_t index = 0;
            std::memcpy(&index, at, isize);
            if (index < minIndex || index - minIndex >= numVertices) {
                GfxDebug("DrawIndexedPrimitive: index %u outside the vertex range", index);
                return Result::InvalidCall;
            }
        }
    }
    d.BindIndexBuffer(ib->m_glBuffer);
    glDrawElementsBaseVertex(mode, GLsizei(n), GlIndexType(isize),
                             reinterpret_cast<const void*>(std::size_t(startIndex) * isize), GLint(d.baseVertex));
    d.CountDraw();
    return Result::Ok;
}

Result Device::DrawPrimitiveUP(PrimitiveType type, std::uint32_t count, const void* vertices, std::uint32_t stride) {
    DeviceImpl& d = *m_impl;
    std::uint32_t verts = 0;
    const GLenum mode = GlPrimitive(type, count, verts);
    if (!mode || !vertices || stride == 0) {
        GfxDebug("DrawPrimitiveUP: bad arguments");
        return Result::InvalidCall;
    }
    if (count == 0) {
        return Result::Ok;
    }
    bool skip;
    Result r = d.PrepareDraw(skip);
    if (skip || Failed(r)) {
        return r;
    }
    if (!d.SetupUserAttributes(vertices, std::size_t(verts) * stride, stride)) {
        return Result::InvalidCall;
    }
    glDrawArrays(mode, 0, GLsizei(verts));
    d.CountDraw();
    return Result::Ok;
}

Result Device::DrawIndexedPrimitiveUP(PrimitiveType type, std::uint32_t minIndex, std::uint32_t numVertices,
                                      std::uint32_t count, const void* indexData, Format indexFormat,
                                      const void* vertices, std::uint32_t stride) {
    DeviceImpl& d = *m_impl;
    std::uint32_t n = 0;
    const GLenum mode = GlPrimitive(type, count, n);
    if (!mode || !indexData || !vertices || stride == 0 ||
        (indexFormat != Format::Index16 && indexFormat != Format::Index32)) {
        GfxDebug("DrawIndexedPrimitiveUP: bad arguments");
        return Result::InvalidCall;
    }
    if (count == 0) {
        return Result::Ok;
    }
    const std::uint32_t isize = IndexSize(indexFormat);
    // Every index must lie inside the vertices the caller gave.
    const std::uint32_t limit = minIndex + numVertices;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t v;
        if (isize == 2) {
            std::uint16_t s;
            std::memcpy(&s, static_cast<const std::uint8_t*>(indexData) + i * 2, 2);
            v = s;
        } else {
            std::memcpy(&v, static_cast<const std::uint8_t*>(indexData) + std::size_t(i) * 4, 4);
        }
        if (v >= limit) {
            GfxDebug("DrawIndexedPrimitiveUP: index %u outside the %u vertices", v, limit);
            return Result::InvalidCall;
        }
    }
    bool skip;
    Result r = d.PrepareDraw(skip);
    if (skip || Failed(r)) {
        return r;
    }
    if (!d.SetupUserAttributes(vertices, std::size_t(limit) * stride, stride)) {
        return Result::InvalidCall;
    }
    d.BindIndexBuffer(d.streamIB);
    const std::size_t iat =
        d.StreamUpload(d.streamIB, d.streamIBOffset, GL_ELEMENT_ARRAY_BUFFER, indexData, std::size_t(n) * isize);
    glDrawElements(mode, GLsizei(n), GlIndexType(isize), reinterpret_cast<const void*>(iat));
    d.CountDraw();
    return Result::Ok;
}

} // namespace platform::gfx
