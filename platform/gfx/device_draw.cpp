// The device's draw calls and the GL state they set up: render states, samplers, textures and
// vertex attributes.

#include "platform/gfx/device_impl.h"

#include <algorithm>
#include <cstring>

namespace platform::gfx {

namespace {

// Turns the device's stored state into GL calls and issues the four kinds of draw, from bound
// buffers or from caller memory, with or without indices. A draw call checks its arguments, runs
// PrepareDraw for target, states, textures, program and viewport, then points the vertex
// attributes at its data, sets the line uniform, draws and calls CountDraw. Dirty flags and cached
// bindings let consecutive draws skip GL calls, so code that changes GL state elsewhere has to
// keep those fields in step. Vertex and index ranges are checked on the CPU before GL sees them.
// Draws from caller memory first copy their data into shared stream buffers.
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

// The two paired source modes, BothSrcAlpha and BothInvSrcAlpha, have no case here because
// ApplyRenderStates replaces them first. A value with no case falls back to GL_ONE.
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

// Converts a primitive count to a vertex count: 5 triangles need 15 vertices as a list but 7 as a
// strip or fan. A count of 0 still yields 2 for a strip, so callers have to test count itself and
// not the vertices returned.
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

// Every format other than Index32 counts as two bytes, so a format that comes straight from a
// caller has to be checked before this is used.
std::uint32_t IndexSize(Format f) {
    return f == Format::Index32 ? 4 : 2;
}

GLenum GlIndexType(std::uint32_t indexSize) {
    return indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
}

} // namespace

// Writes the whole group of states whenever one of them is dirty. Each feature is switched off
// explicitly in its other branch, because GL keeps the setting of the previous draw.
void DeviceImpl::ApplyRenderStates() {
    if (!stateDirty) {
        return;
    }
    stateDirty = false;
    auto R = [&](RenderState s) { return rs[std::uint32_t(s)]; };
    // The depth test also depends on a depth target being attached, so a change of depthTarget has
    // to set stateDirty as well, or the old test setting stays.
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
        // The paired modes fix both factors from the source state alone, so whatever DestBlend
        // holds is overridden.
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
            // GL ignores the blend factors for GL_MIN and GL_MAX, so the glBlendFunc call above
            // has no effect on these two.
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
        // GL_CCW as the front face means clockwise on screen, so culling CW removes GL's front
        // faces and culling CCW its back faces. Only glCullFace differs between the two cases.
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
    // The low four bits enable red, green, blue and alpha in that order: 7 writes the colour and
    // leaves the target's alpha as it was.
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
        // Negative units pull the surface towards the viewer, and a larger bias pulls further: 5
        // gives -5, while 40 is capped to -16. The slope factor stays 0, so the angle of a polygon
        // does not matter. The enable covers filled polygons only, so wireframe and point fill get
        // no offset.
        glPolygonOffset(0.f, -float(std::min(zb, 16u)));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

// Returns the GL sampler object for the stage's current filter and address states, creating it the
// first time a key is seen. The map keeps the objects for later calls, so the caller must not
// delete the one it gets.
GLuint DeviceImpl::SamplerFor(std::uint32_t stage) {
    const auto& t = tss[stage];
    auto T = [&](TextureStageState s) { return t[std::uint32_t(s)]; };
    const std::uint32_t mag = T(TextureStageState::MagFilter), min = T(TextureStageState::MinFilter),
                        mip = T(TextureStageState::MipFilter);
    // Clamped before it enters the key, so a setting of 0 and one of 1 share a sampler. The
    // largest value, 16, needs five bits.
    const std::uint32_t aniso = std::clamp(T(TextureStageState::MaxAnisotropy), 1u, 16u);
    // Packs the states into separate bit ranges: address modes in bits 0 to 8, the three filters
    // in 9 to 17, anisotropy in 18 to 22 and the raw LOD bias in the upper half. A new state that
    // affects the sampler has to enter the key too, or stages that differ only in it would share
    // one object.
    const std::uint64_t k = std::uint64_t(T(TextureStageState::AddressU) & 7) |
                            (std::uint64_t(T(TextureStageState::AddressV) & 7) << 3) |
                            (std::uint64_t(T(TextureStageState::AddressW) & 7) << 6) | (std::uint64_t(mag & 7) << 9) |
                            (std::uint64_t(min & 7) << 12) | (std::uint64_t(mip & 7) << 15) |
                            (std::uint64_t(aniso) << 18) | (std::uint64_t(T(TextureStageState::MipMapLodBias)) << 32);
    // The packed key has no 32 free bits left for the border colour, so the colour is spread over
    // all 64 bits by a multiplication and mixed in with XOR.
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
            default:
                return GL_REPEAT;
        }
    };
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap(T(TextureStageState::AddressU)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap(T(TextureStageState::AddressV)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, wrap(T(TextureStageState::AddressW)));
    // Anisotropic counts as linear here, since GL has no such filter value; the anisotropy itself
    // is a separate parameter set further down.
    const bool magLinear = mag == tfilter::Linear || mag == tfilter::Anisotropic;
    const bool minLinear = min == tfilter::Linear || min == tfilter::Anisotropic;
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLint mf;
    // GL's minification filter combines the filter within a level with the one between levels.
    // With no mip filter one of the two plain values is chosen, which samples the base level only.
    if (mip == tfilter::None) {
        mf = minLinear ? GL_LINEAR : GL_NEAREST;
    } else if (mip == tfilter::Point) {
        mf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else {
        mf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, mf);
    // The state array holds 32-bit integers, so the bias is stored as the bit pattern of a float
    // and turned back here.
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, BitsFloat(T(TextureStageState::MipMapLodBias)));
    const std::uint32_t bc = T(TextureStageState::BorderColor);
    // The colour is packed as 0xAARRGGBB while GL wants R, G, B, A: 0x80FF0000 becomes (1, 0, 0,
    // 0.502).
    const float border[4] = {float((bc >> 16) & 0xFF) / 255.f, float((bc >> 8) & 0xFF) / 255.f,
                             float(bc & 0xFF) / 255.f, float(bc >> 24) / 255.f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    // The parameter comes from an extension, and GL raises an error for it where that is not
    // supported. The requested level is limited to maxAniso, so 16 becomes 8 on a device whose
    // limit is 8, and 1 turns the effect off.
    if (anisotropic) {
        const bool useAniso = min == tfilter::Anisotropic || mag == tfilter::Anisotropic;
        glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, useAniso ? std::min(float(aniso), maxAniso) : 1.f);
    }
    samplers.emplace(key2, s);
    return s;
}

// Bit s of either mask stands for stage s, so one draw touches only the stages that changed. Both
// masks are cleared at the end, once the loop has passed over every stage.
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
                // The type of the texture bound before is not known here, so both targets of the
                // unit are emptied.
                glBindTexture(GL_TEXTURE_2D, 0);
                glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            }
        }
        // A sampler object overrides the parameters of the texture itself, and a stage without a
        // texture needs none. glBindSampler takes the unit number directly and so does not depend
        // on glActiveTexture.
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

// Describes each element of the layout to GL and returns false when an element names a stream
// without a buffer. A repeat of the last successful setup returns at once.
bool DeviceImpl::SetupAttributes(const VertexLayout& layout, const std::array<GLuint, 8>& buffers,
                                 const std::array<std::size_t, 8>& base, const std::array<std::uint32_t, 8>& strides) {
    // The layout is compared by address and not by content. If a layout is changed in place, or
    // another may come to lie at the same address, attribs.valid has to be cleared first.
    if (attribs.valid && attribs.layout == &layout && attribs.buffers == buffers && attribs.base == base &&
        attribs.strides == strides) {
        return true;
    }
    std::uint32_t mask = 0;
    // Starts at a value no real buffer is expected to have, so the first element always binds.
    // GL_ARRAY_BUFFER may have been rebound since the last setup, for example by StreamUpload, and
    // glVertexAttribPointer records whichever buffer is bound when it is called.
    GLuint bound = 0xFFFFFFFF;
    for (const VertexElement& e : layout.elements) {
        if (e.stream >= 8 || !buffers[e.stream]) {
            GfxDebug("draw: stream %u has no vertex buffer", e.stream);
            // Pointers of earlier elements may already have been replaced, so the cache no longer
            // describes GL and the next draw has to set up everything. enabledMask stays, because
            // no array has been enabled or disabled yet.
            attribs.valid = false;
            return false;
        }
        if (bound != buffers[e.stream]) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[e.stream]);
            bound = buffers[e.stream];
        }
        const GLsizei stride = GLsizei(strides[e.stream]);
        // With a buffer bound, GL takes this pointer as a byte offset into it: a base of 48 and an
        // element offset of 12 give 60.
        const void* ptr = reinterpret_cast<const void*>(base[e.stream] + e.offset);
        switch (e.type) {
            case vsd::Float1:
            case vsd::Float2:
            case vsd::Float3:
            case vsd::Float4:
                // The number of components is the type plus one, which relies on Float1 to Float4
                // being numbered from 0 without gaps.
                glVertexAttribPointer(e.location, GLint(e.type + 1), GL_FLOAT, GL_FALSE, stride, ptr);
                break;
            // 0xAARRGGBB in memory order B, G, R, A comes out as (R, G, B, A) / 255.
            case vsd::Color:
                glVertexAttribPointer(e.location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, ptr);
                break;
            case vsd::UByte4:
                // Not normalized, so a byte of 255 reaches the shader as 255.0 and not as 1.0,
                // unlike the colour above. The short types below are passed the same way.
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
    // Switches only the arrays that differ from the previous layout. One left enabled without
    // being wanted would keep fetching from an old buffer. Locations have to stay below 16 to be
    // covered by this loop.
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

// Brings GL to the state the next draw needs. Callers have to test skip as well as the result,
// because a lost device returns Ok and still must not draw.
Result DeviceImpl::PrepareDraw(bool& skip, GLenum mode) {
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
    // The checks above need no GL. From here on GL calls follow, so the context has to be current
    // on this thread first.
    ctx->MakeCurrent();
    if (renderTarget == backBuffer) {
        SyncBackBufferGpu();
    }
    if (!BindFramebuffer()) {
        return Result::InvalidCall;
    }
    ApplyRenderStates();
    ApplyTextures();
    const bool lines = mode == GL_LINES || mode == GL_LINE_STRIP;
    // Whether lines are drawn is part of what selects the program, so a switch between lines and
    // other primitives marks the key dirty before ApplyProgram runs.
    if (lines != lineDraw) {
        lineDraw = lines;
        keyDirty = true;
    }
    if (!ApplyProgram()) {
        GfxDebug("draw: no program for this state");
        return Result::InvalidCall;
    }
    const bool rhw = key.w[0] & key::Rhw;
    // The viewport is sent again only when it was invalidated or the Rhw bit flipped. Changing the
    // viewport fields or the size of the render target therefore has to clear glViewportValid.
    if (!glViewportValid || rhw != lastRhw) {
        // With the Rhw bit set, the caller's viewport is not used: the rectangle is the whole
        // render target and the depth range is 0 to 1.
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

void DeviceImpl::SetLastLine(GLenum mode, std::uint32_t lines) {
    // Of a strip only the last line ends: the others' last pixels are the next ones' first.
    if (current && current->uLastLine >= 0) {
        // A LastPixel state of zero gives -2 in every mode. Otherwise a strip gives the zero-based
        // index of its last line, 4 for a strip of 5 lines, and other modes give -1. glUniform1i
        // writes to the program in use, so this has to run after PrepareDraw.
        const GLint which = !rs[std::uint32_t(RenderState::LastPixel)] ? -2
                            : mode == GL_LINE_STRIP                    ? GLint(lines) - 1
                                                                       : -1;
        glUniform1i(current->uLastLine, which);
    }
}

// Appends data to a stream buffer and returns the byte offset it was written at. It binds the
// buffer directly, without updating boundIndexBuffer, so index uploads need BindIndexBuffer first.
std::size_t DeviceImpl::StreamUpload(GLuint& buffer, std::size_t& offset, GLenum target, const void* data,
                                     std::size_t bytes) {
    glBindBuffer(target, buffer);
    // Rounds up to a multiple of 16: 37 becomes 48 and 48 stays.
    offset = (offset + 15) & ~std::size_t(15);
    if (offset + bytes > kStreamSize) {
        // When the data does not fit behind what is there, the buffer gets new storage and writing
        // restarts at 0. GL keeps the old storage for draws still waiting to read it, so their
        // data is not overwritten. Data larger than kStreamSize gets storage of its own size, and
        // the next upload then replaces that again.
        glBufferData(target, GLsizeiptr(std::max(kStreamSize, bytes)), nullptr, GL_STREAM_DRAW);
        offset = 0;
    }
    glBufferSubData(target, GLintptr(offset), GLsizeiptr(bytes), data);
    const std::size_t at = offset;
    offset += bytes;
    return at;
}

namespace {

// These sizes have to agree with the component counts and types given to GL in SetupAttributes,
// because the range check of stream buffers is built on them.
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

// Points the attributes at the bound streams after checking that each buffer holds every vertex
// below endVertex. The base offsets stay 0 and the first vertex goes into the draw call instead,
// so draws from different parts of the same buffers can reuse the cached setup.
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
            // With a stride of 12, a footprint of 16 and an endVertex of 4 the draw reads 3 * 12 +
            // 16 = 52 bytes. A bound stream that the layout does not read has a footprint of 0 and
            // is checked for one byte at its last vertex. The 64-bit arithmetic keeps large values
            // from wrapping.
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

// Copies the caller's vertices into the stream buffer and offers them as stream 0. The other
// streams have no buffer, so a layout that reads one of them makes SetupAttributes fail.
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

// Skips the bind when the buffer is already current. That holds only while everything else that
// binds GL_ELEMENT_ARRAY_BUFFER keeps boundIndexBuffer in step.
void DeviceImpl::BindIndexBuffer(GLuint buffer) {
    if (boundIndexBuffer != buffer) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        boundIndexBuffer = buffer;
    }
}

// Called after the GL draw has been issued, so rejected, empty and skipped calls neither count nor
// touch the render target.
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
    Result r = d.PrepareDraw(skip, mode);
    if (skip || Failed(r)) {
        return r;
    }
    // The sum is formed in 64 bits, so a large startVertex cannot wrap around and pass the range
    // check.
    if (!d.SetupStreamAttributes(std::uint64_t(startVertex) + verts, "DrawPrimitive: vertices run past the buffer")) {
        return Result::InvalidCall;
    }
    d.SetLastLine(mode, count);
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
    // An empty draw succeeds before the state is looked at, even with no index buffer or shader
    // set.
    if (count == 0) {
        return Result::Ok;
    }
    if (!d.indices) {
        // A lost device stays silent here too. PrepareDraw would report that, but it is not
        // reached without an index buffer.
        if (d.coop != DeviceImpl::Coop::Ok) {
            return Result::Ok;
        }
        GfxDebug("DrawIndexedPrimitive: no index buffer set");
        return Result::InvalidCall;
    }
    bool skip;
    Result r = d.PrepareDraw(skip, mode);
    if (skip || Failed(r)) {
        return r;
    }
    IndexBuffer* ib = d.indices;
    const std::uint32_t isize = IndexSize(ib->m_desc.format);
    // The size is in bytes: 6 indices from index 30 need 36 * 2 = 72 bytes in the 16-bit format.
    if (ib->m_dropped || (std::uint64_t(startIndex) + n) * isize > ib->m_desc.size) {
        GfxDebug("DrawIndexedPrimitive: indices run past the buffer");
        return Result::InvalidCall;
    }
    // The vertices read end at the base plus the range: a baseVertex of 100, a minIndex of 10 and
    // 50 vertices need a buffer of at least 160 vertices.
    if (!d.SetupStreamAttributes(std::uint64_t(d.baseVertex) + minIndex + numVertices,
                                 "DrawIndexedPrimitive: the vertex range runs past the buffer")) {
        return Result::InvalidCall;
    }
    // The GPU fetches whatever vertex an index names; every index must stay in the range given.
    // The bounds kept at unlock answer for the whole buffer or for whole blocks of it; only the
    // indices of blocks the draw covers in part, or whose bounds do not fit, are read.
    const std::uint64_t rangeEnd = std::uint64_t(minIndex) + numVertices;
    // The upper end is exclusive, so with numVertices 0 no index fits. baseVertex plays no part,
    // because GL adds it after reading the index.
    auto fits = [&](std::uint32_t low, std::uint32_t high) { return low >= minIndex && high < rangeEnd; };
    if (!fits(ib->m_indexLow, ib->m_indexHigh)) {
        constexpr std::uint32_t kBlock = Buffer::kIndexBlock;
        const std::uint64_t end = std::uint64_t(startIndex) + n, indexCount = ib->m_shadow.size() / isize;
        for (std::uint64_t i = startIndex; i < end;) {
            const std::uint64_t b = i / kBlock, blockEnd = std::min<std::uint64_t>((b + 1) * kBlock, end);
            // If blocks held 100 indices, a draw of 200 from index 150 would read 150 to 199, use
            // the kept bounds for 200 to 299, and read 300 to 349 unless the buffer ended at 350.
            // The last test accepts a shorter final block, which is still whole when the draw
            // reaches the end of the buffer.
            const bool whole = i == b * kBlock && (blockEnd == (b + 1) * kBlock || blockEnd == indexCount);
            if (!whole || !fits(ib->m_blockLow[b], ib->m_blockHigh[b])) {
                for (std::uint64_t k = i; k < blockEnd; ++k) {
                    std::uint32_t index = 0;
                    // The copy works at any alignment. A 16-bit index fills only two bytes, so
                    // index has to start at 0.
                    std::memcpy(&index, ib->m_shadow.data() + k * isize, isize);
                    if (!fits(index, index)) {
                        GfxDebug("DrawIndexedPrimitive: index %u outside the vertex range", index);
                        return Result::InvalidCall;
                    }
                }
            }
            i = blockEnd;
        }
    }
    d.BindIndexBuffer(ib->m_glBuffer);
    d.SetLastLine(mode, count);
    // GL takes the start of the indices as a byte offset into the bound buffer, so startIndex 30
    // becomes 60 for 16-bit indices.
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
    Result r = d.PrepareDraw(skip, mode);
    if (skip || Failed(r)) {
        return r;
    }
    // The upload reads verts * stride bytes from the caller's pointer: 7 vertices of 16 bytes are
    // 112 bytes. GL draws from the copy, so the caller may reuse the memory after the call.
    if (!d.SetupUserAttributes(vertices, std::size_t(verts) * stride, stride)) {
        return Result::InvalidCall;
    }
    d.SetLastLine(mode, count);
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
    // Every index must lie inside the vertices the caller gave: the largest is found in one
    // pass without branches, the one to name only when it does not fit.
    const std::uint32_t limit = minIndex + numVertices;
    const auto* at = static_cast<const std::uint8_t*>(indexData);
    std::uint32_t low = 0, high = 0;
    if (isize == 2) {
        IndexBounds<std::uint16_t>(at, n, low, high);
    } else {
        IndexBounds<std::uint32_t>(at, n, low, high);
    }
    if (high >= limit) {
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t v = 0;
            std::memcpy(&v, at + std::size_t(i) * isize, isize);
            if (v >= limit) {
                GfxDebug("DrawIndexedPrimitiveUP: index %u outside the %u vertices", v, limit);
                return Result::InvalidCall;
            }
        }
    }
    bool skip;
    Result r = d.PrepareDraw(skip, mode);
    if (skip || Failed(r)) {
        return r;
    }
    // Uploads from vertex 0 up to the limit, including those below minIndex, so the indices can be
    // used unchanged: 30 vertices of 16 bytes make 480 bytes.
    if (!d.SetupUserAttributes(vertices, std::size_t(limit) * stride, stride)) {
        return Result::InvalidCall;
    }
    // Has to come before the upload: StreamUpload binds streamIB itself, and boundIndexBuffer
    // would otherwise still name the earlier buffer.
    d.BindIndexBuffer(d.streamIB);
    const std::size_t iat =
        d.StreamUpload(d.streamIB, d.streamIBOffset, GL_ELEMENT_ARRAY_BUFFER, indexData, std::size_t(n) * isize);
    d.SetLastLine(mode, count);
    // The offset returned by the upload is where this draw's indices begin. No base vertex is
    // needed, because the attribute pointers already include the offset of the uploaded vertices.
    glDrawElements(mode, GLsizei(n), GlIndexType(isize), reinterpret_cast<const void*>(iat));
    d.CountDraw();
    return Result::Ok;
}

} // namespace platform::gfx
