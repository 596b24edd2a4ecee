// The device's generated programs: the key of the state that shapes them, compiling and
// caching, and the uniforms they read.

#include "platform/gfx/device_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::gfx {

namespace {

// Turns the device's current state into a GL program and keeps that program's uniforms in step.
// ApplyProgram is the entry: when the state behind the key has changed, BuildKey packs it into a
// ProgramKey, the cache is searched with it, and a miss generates and compiles the sources.
// UploadUniforms then sends the uniform groups whose generation counter in gens differs from the
// one the program last received. State that alters shader text therefore has to set keyDirty,
// while state that only alters values has to bump its group. A failed build stays in the cache as
// an invalid entry.
constexpr float kPi = 3.14159265358979f;

// Copies 16 floats in row order. The result is uploaded with GL_FALSE, so GL reads the rows as
// columns and a column vector in GLSL gets the row-vector product used on the CPU side.
void Mat4Copy(const Matrix& m, float* out) {
    std::memcpy(out, m.m, 64);
}

// Inverse of the upper 3x3 (row-major in and out); the zero matrix when singular.
void Inverse3(const Matrix& m, float* out) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    // The cofactors of the first row serve twice: for the determinant and as the first column of
    // the inverse. A scale of (2, 1, 1) gives A = 1 and det = 2, so out[0] becomes 0.5.
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    // Only an exact zero counts as singular; a nearly flat matrix still goes through the division
    // and yields large values.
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
    // The buffer starts zeroed and GL is offered one byte less than its size, so the text stays
    // terminated even if the log is cut short.
    char log[2048] = {};
    getLog(object, sizeof log - 1, nullptr, log);
    GfxDebug("%s failed: %s", what, log);
    // The object is gone after a failure, so the caller must hand on 0 in place of its name.
    del(object);
    return false;
}

} // namespace

// Builds and links a program, returning 0 on failure with nothing left allocated. An empty gs
// means that the program has no geometry stage. The caller owns the returned program.
GLuint CompileProgram(const std::string& vs, const std::string& fs, const std::string& gs) {
    auto compile = [](GLenum type, const std::string& src) -> GLuint {
        GLuint sh = glCreateShader(type);
        const char* p = src.c_str();
        glShaderSource(sh, 1, &p, nullptr);
        glCompileShader(sh);
        return CheckBuilt(sh, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, glDeleteShader, "shader compile")
                   ? sh
                   : 0;
    };
    // The stages are compiled before the first check, so one call logs the errors of each stage
    // that fails.
    GLuint stages[3] = {compile(GL_VERTEX_SHADER, vs), compile(GL_FRAGMENT_SHADER, fs),
                        gs.empty() ? 0 : compile(GL_GEOMETRY_SHADER, gs)};
    // A zero third stage is a failure only if geometry source was given.
    if (!stages[0] || !stages[1] || (!gs.empty() && !stages[2])) {
        for (GLuint sh : stages) {
            if (sh) {
                glDeleteShader(sh);
            }
        }
        return 0;
    }
    GLuint p = glCreateProgram();
    for (GLuint sh : stages) {
        if (sh) {
            glAttachShader(p, sh);
        }
    }
    glLinkProgram(p);
    // GL only flags an attached shader for deletion and frees it along with the program, so the
    // names can be dropped here whether or not the link succeeded.
    for (GLuint sh : stages) {
        if (sh) {
            glDeleteShader(sh);
        }
    }
    return CheckBuilt(p, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, glDeleteProgram, "program link") ? p : 0;
}

// Collects what shapes the generated text. Words 0 to 2 describe fixed-function vertex work,
// although fog also writes to word 1 for vertex programs; word 3 is the vertex program's id, 4 + s
// and 12 + s hold stage s, and 20 holds pixel and primitive flags. It starts from a fresh key so
// that nothing of the previous state lingers. A state that the generators depend on must appear
// here, or two different states would share one program.
void DeviceImpl::BuildKey() {
    ProgramKey k;
    const VertexShaderObject* vs = nullptr;
    // Bit 0 tells a created shader's handle from a vertex format code.
    if (vertexShader & 1) {
        auto it = shaders.find(vertexShader);
        vs = it == shaders.end() ? nullptr : it->second.get();
    }
    // A shader object made from a declaration alone has an output mask of 0 and takes the
    // fixed-function path, with its own layout.
    const bool programmable = vs && vs->shader.outputMask != 0;
    const VertexLayout* layout = CurrentLayout();
    auto R = [&](RenderState s) { return rs[std::uint32_t(s)]; };
    if (programmable) {
        // Ids start at 1, so a nonzero word 3 also tells ApplyProgram that a vertex program is in
        // use.
        k.w[3] = vs->id;
    } else if (layout) {
        std::uint32_t w0 = 0, sets = 0;
        for (const VertexElement& e : layout->elements) {
            // Four position floats mean already transformed vertices only for a vertex format; a
            // declaration with the same type does not set the flag.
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
                // This records the highest set plus one, not how many there are: a layout with
                // only set 2 gives 3.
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
        // Light types enter the key only while lighting is on, so switching lights with it off
        // does not multiply programs.
        if (w1 & key::Lighting) {
            std::uint32_t w2 = 0;
            // Slot i must mean the same light here and in UploadUniforms. Both walk the sorted
            // activeLights and stop at eight, so a ninth enabled light has no effect. Each listed
            // index must exist in lights, as at() throws otherwise.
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
    // The first stage whose colour operation is disabled, zero or past Lerp ends the cascade, and
    // later stages stay zero in the key. With stage 1 disabled, changes to stage 2 still lead to
    // the same program.
    for (std::uint32_t s = 0; s < kMaxStages; ++s) {
        const auto& t = tss[s];
        const std::uint32_t cop = t[std::uint32_t(TextureStageState::ColorOp)];
        if (cop == top::Disable || cop == 0 || cop > top::Lerp) {
            break;
        }
        // The upper half of this state selects generated coordinates and the lower half the
        // coordinate set: 0x00020001 shifts down to generation mode 2.
        const std::uint32_t tci = t[std::uint32_t(TextureStageState::TexCoordIndex)];
        const std::uint32_t ttf = t[std::uint32_t(TextureStageState::TextureTransformFlags)];
        // 0 is no texture, 1 a texture other than a cube and 2 a cube, so binding a texture to an
        // empty stage can change the program even if no stage state moved.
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
    // Always lets each pixel pass, so it shares the program without a test. The reference value is
    // left out of the key because it travels as a uniform.
    if (R(RenderState::AlphaTestEnable) && R(RenderState::AlphaFunc) != cmp::Always) {
        k.w[20] |= key::AlphaTest | key::AlphaFunc.Put(R(RenderState::AlphaFunc));
    }
    if (R(RenderState::ShadeMode) == shade::Flat) {
        k.w[20] |= key::FlatShade;
    }
    if (R(RenderState::SpecularEnable)) {
        k.w[20] |= key::PixelSpecular;
    }
    // The same state needs separate programs for lines and for other primitives, so lineDraw has
    // to be set before the key is built.
    if (lineDraw) {
        k.w[20] |= key::Lines;
    }
    key = k;
}

// Makes the program for the current state current in GL and brings its uniforms up to date.
// Returns false when that program did not build; nothing can be drawn with this state then.
bool DeviceImpl::ApplyProgram() {
    if (keyDirty || !current) {
        BuildKey();
        keyDirty = false;
        auto it = programs.find(key);
        if (it == programs.end()) {
            auto p = std::make_unique<Program>();
            const VertexShaderObject* vs = nullptr;
            // BuildKey sets word 3 only after finding the shader under vertexShader, so at()
            // succeeds here.
            if (key.w[3]) {
                vs = shaders.at(vertexShader).get();
            }
            const std::string vsrc =
                GenerateVertexSource(key, vs ? &vs->shader : nullptr, vs ? &vs->decl.layout : nullptr, ctx->edgeBias);
            const std::string fsrc = GenerateFragmentSource(key);
            p->program = CompileProgram(vsrc, fsrc, GenerateGeometrySource(key));
            // Failed builds are counted too.
            ++stats.programsBuilt;
            if (p->program) {
                p->valid = true;
                const GLuint g = p->program;
                // Locations are looked up once per program; a name the linked program does not use
                // gives -1, which the upload code tests or passes on to GL.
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
                p->uLastLine = loc("uLastLine");
                // glUniform1i acts on the program in use, so the new one must be bound before its
                // samplers are set.
                glUseProgram(g);
                // Sampler uSi reads texture unit i for the program's whole life, so this
                // assignment is not repeated at draw time.
                for (int i = 0; i < 8; ++i) {
                    const std::string n = "uS" + std::to_string(i);
                    const GLint l = loc(n.c_str());
                    if (l >= 0) {
                        glUniform1i(l, i);
                    }
                }
                // GL now has a program bound that current does not name, so the record is cleared
                // until the cached entry replaces it below.
                current = nullptr;
            }
            // Failures are stored as well, which keeps a state that cannot be built from being
            // compiled again at each draw.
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

// The order follows row vectors: world first, then view, then projection. The normal matrix comes
// from world-view alone and holds the plain inverse; its upload supplies the rest.
void DeviceImpl::UpdateDerived() {
    const Matrix wvm = Multiply(world, view);
    const Matrix wvpm = Multiply(wvm, proj);
    Mat4Copy(wvm, wv);
    Mat4Copy(wvpm, wvp);
    Inverse3(wvm, normal);
}

// Sends the uniform groups that changed since p last saw them. p must be the program in use,
// because glUniform calls act on that one, and renderTarget must be set if the target group is
// due.
void DeviceImpl::UploadUniforms(Program& p) {
    // Uniform values belong to each GL program, so each keeps its own record of generations. If a
    // group is at 5 and this program last took 3, it uploads once and notes 5; a program not in
    // use catches up when it is next applied.
    auto stale = [&](UniformGroup g) {
        if (p.uploaded[g] == gens[g]) {
            return false;
        }
        p.uploaded[g] = gens[g];
        return true;
    };
    if (stale(kGroupTarget) && p.uTarget >= 0) {
        const float tw = float(renderTarget->m_desc.width), th = float(renderTarget->m_desc.height);
        // The first pair is the size of a pixel in clip space, which spans 2 units: 640 pixels
        // give 0.003125. The second pair is the reciprocal of the viewport size, so the group
        // depends on both target and viewport.
        glUniform4f(p.uTarget, 2.f / tw, 2.f / th, 1.f / float(viewport.width), 1.f / float(viewport.height));
    }
    if (stale(kGroupTransform) && (p.uWVP >= 0 || p.uWV >= 0)) {
        // The products are shared by the programs, so they are computed once per transform change
        // however many programs upload them.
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
            // Unlike the other matrices this one is transposed on upload, so GLSL sees the inverse
            // itself. Applied to a column vector, that equals a row-vector normal times the
            // inverse transpose, which keeps normals perpendicular under uneven scaling.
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
        // Zeroed arrays mean that slots past the last active light are sent as zeros and keep
        // nothing of earlier lights.
        float pos[32] = {}, dir[32] = {}, dif[32] = {}, spe[32] = {}, amb[32] = {}, att[32] = {}, spot[32] = {};
        for (std::size_t i = 0; i < activeLights.size() && i < 8; ++i) {
            const Light& L = lights.at(activeLights[i]).light;
            // Lights are sent in view space, so a change of the view matrix has to bump the light
            // group as well as the transform group.
            const Matrix& v = view;
            const float px = L.position.x, py = L.position.y, pz = L.position.z;
            pos[i * 4 + 0] = px * v.m[0][0] + py * v.m[1][0] + pz * v.m[2][0] + v.m[3][0];
            pos[i * 4 + 1] = px * v.m[0][1] + py * v.m[1][1] + pz * v.m[2][1] + v.m[3][1];
            pos[i * 4 + 2] = px * v.m[0][2] + py * v.m[1][2] + pz * v.m[2][2] + v.m[3][2];
            const float dx = L.direction.x, dy = L.direction.y, dz = L.direction.z;
            // A direction takes no translation, so row 3 of the view matrix is left out here,
            // unlike for the position.
            float vx = dx * v.m[0][0] + dy * v.m[1][0] + dz * v.m[2][0];
            float vy = dx * v.m[0][1] + dy * v.m[1][1] + dz * v.m[2][1];
            float vz = dx * v.m[0][2] + dy * v.m[1][2] + dz * v.m[2][2];
            const float len = std::sqrt(vx * vx + vy * vy + vz * vz);
            // A zero direction stays zero instead of being divided by its length.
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
            // Theta and phi are full cone angles, so the cosine is taken of half of each. The
            // clamp to pi keeps the half angle within 90 degrees: phi = pi / 2 gives cos(pi / 4),
            // about 0.707.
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
        // The colour is packed with alpha in the top byte, then red, green and blue: 0xFF804020
        // gives about 0.502, 0.251, 0.125 and alpha 1. Ambient travels with the material group, so
        // changing it must bump that group.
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
        // With start 10 and end 50, b is 0.025 and a is 1.25, so a distance of 30 gives 1.25 -
        // 0.75 = 0.5. The huge factor used for equal ends makes f strongly positive before the end
        // and negative after it.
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
            // The reference is sent as 0 to 255, not scaled to 0 to 1 like the colours, and only
            // its low byte counts.
            glUniform1f(p.uAlphaRef, float(rs[std::uint32_t(RenderState::AlphaRef)] & 0xFF));
        }
    }
    if (stale(kGroupConstants) && p.uC >= 0) {
        // The whole register file goes up even if a single constant changed.
        glUniform4fv(p.uC, 96, &constants[0][0]);
    }
}

} // namespace platform::gfx
