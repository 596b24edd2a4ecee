/*
 * Draws a lit, fogged, checker-textured mesh into a framebuffer of its own and reads single pixels
 * back. Both factories end in Scene::Init, which creates the GL context first, then the target,
 * the mesh buffers, the texture and the program, and sets the uniforms that stay constant. Drawing
 * afterwards changes just three matrices per copy. DrawFrame, DrawMeshOnce and PixelAt make the
 * scene's context current themselves, so callers may switch contexts in between. If Init fails,
 * the factory returns null and the destructor frees what had been made.
 */
#include "platform/gfx/reference_scene.h"

#include "platform/gfx/gl_internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::gfx {

namespace {

// Lights per vertex in camera space. uLightDir points the way the light travels, hence the minus
// sign in the dot product. With uFog set to (1.2, 0.1) in Init, a vertex at z 2 gets vFog 1, at z
// 7 gets 0.5 and at z 12 gets 0. The locations 0, 1 and 4 must agree with the attribute setup in
// Init.
const char* kVs = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 4) in vec2 aTex;
uniform mat4 uWVP;
uniform mat4 uWV;
uniform mat3 uNormal;
uniform vec3 uLightDir;
uniform vec4 uLightDiffuse;
uniform vec4 uMatDiffuse;
uniform vec4 uMatAmbient;
uniform vec4 uAmbient;
uniform vec2 uFog;
out vec4 vColor;
out vec2 vTex;
out float vFog;
void main() {
    vec4 p = vec4(aPos, 1.0);
    vec3 P = (uWV * p).xyz;
    vec3 N = normalize(uNormal * aNormal);
    float ndl = max(dot(N, -uLightDir), 0.0);
    vColor = clamp(vec4(uMatAmbient.rgb * uAmbient.rgb + uMatDiffuse.rgb * uLightDiffuse.rgb * ndl, uMatDiffuse.a),
                   0.0, 1.0);
    vFog = clamp(uFog.x - P.z * uFog.y, 0.0, 1.0);
    vTex = aTex;
    gl_Position = uWVP * p;
}
)";

const char* kFs = R"(#version 330 core
in vec4 vColor;
in vec2 vTex;
in float vFog;
uniform sampler2D uTexture;
uniform vec3 uFogColor;
out vec4 fragColor;
void main() {
    vec4 c = texture(uTexture, vTex) * vColor;
    fragColor = vec4(mix(uFogColor, c.rgb, vFog), c.a);
}
)";

// Element (row, column) sits at m[column * 4 + row], so a translation is in m[12] to m[14]. The
// uploads pass GL_FALSE for transpose and rely on this order.
struct M4 {
    float m[16]; // column-major
};

// With column vectors b acts first, so Mul(proj, world) places a vertex and then projects it.
M4 Mul(const M4& a, const M4& b) { // a * b
    M4 r{};
    for (int c = 0; c < 4; ++c) {
        for (int rr = 0; rr < 4; ++rr) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a.m[k * 4 + rr] * b.m[c * 4 + k];
            }
            r.m[c * 4 + rr] = s;
        }
    }
    return r;
}

class Scene final : public ReferenceScene {
public:
    ~Scene() override {
        // Without a context no GL object was made. With one, names still 0 after a failed Init are
        // ignored by the GL delete calls. m_ctx is destroyed after this body, so the context
        // outlives its objects.
        if (m_ctx) {
            m_ctx->MakeCurrent();
            glDeleteProgram(m_program);
            glDeleteBuffers(1, &m_vb);
            glDeleteBuffers(1, &m_ib);
            glDeleteVertexArrays(1, &m_vao);
            glDeleteTextures(1, &m_tex);
            glDeleteTextures(1, &m_color);
            glDeleteRenderbuffers(1, &m_depth);
            glDeleteFramebuffers(1, &m_fbo);
        }
    }

    // May stop half way: a false return leaves the objects made so far to the destructor. The
    // depth test setting made at the end belongs to the scene's own context, so the draw methods
    // need not repeat it.
    bool Init(std::uint32_t w, std::uint32_t h, const Mesh& mesh, const Sampling& sampling) {
        m_w = w;
        m_h = h;
        m_ctx = GlContext::Create(nullptr);
        if (!m_ctx) {
            return false;
        }
        glGenFramebuffers(1, &m_fbo);
        glGenTextures(1, &m_color);
        glBindTexture(GL_TEXTURE_2D, m_color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glGenRenderbuffers(1, &m_depth);
        glBindRenderbuffer(GL_RENDERBUFFER, m_depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(w), GLsizei(h));
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            return false;
        }
        const std::vector<float>& verts = mesh.vertices;
        const std::vector<std::uint16_t>& idx = mesh.indices;
        m_indexCount = GLsizei(idx.size());
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        glGenBuffers(1, &m_vb);
        glBindBuffer(GL_ARRAY_BUFFER, m_vb);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * 4), verts.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &m_ib);
        // The element buffer binding is stored in the vertex array, so it must be made while m_vao
        // is bound; the draw methods bind the vertex array alone.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ib);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(0));
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(12));
        glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(24));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(4);
        const std::vector<std::uint32_t> texels = CheckerTexels();
        glGenTextures(1, &m_tex);
        glBindTexture(GL_TEXTURE_2D, m_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
        if (sampling.mipmaps) {
            glGenerateMipmap(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            sampling.linearMips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
        } else {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Anisotropy is an extension, so it is left alone where GL lacks it, and a request is cut
        // to the limit: 16 on a GL that allows 8 becomes 8.
        if (sampling.anisotropy > 1.0f && (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                                           epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))) {
            GLfloat most = 1.0f;
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(sampling.anisotropy, most));
        }
        m_program = CompileProgram(kVs, kFs);
        if (!m_program) {
            return false;
        }
        glUseProgram(m_program);
        m_uWVP = glGetUniformLocation(m_program, "uWVP");
        m_uWV = glGetUniformLocation(m_program, "uWV");
        m_uNormal = glGetUniformLocation(m_program, "uNormal");
        // Close to unit length (0.09 + 0.16 + 0.75), as the shader does not normalise it. A normal
        // of (0, 0, -1) gets 0.866 of the light.
        glUniform3f(glGetUniformLocation(m_program, "uLightDir"), 0.3f, -0.4f, 0.866f);
        glUniform4f(glGetUniformLocation(m_program, "uLightDiffuse"), 1, 1, 1, 1);
        glUniform4f(glGetUniformLocation(m_program, "uMatDiffuse"), 0.9f, 0.9f, 0.9f, 1);
        glUniform4f(glGetUniformLocation(m_program, "uMatAmbient"), 1, 1, 1, 1);
        glUniform4f(glGetUniformLocation(m_program, "uAmbient"), 0.2f, 0.2f, 0.2f, 1);
        // Linear fog from 2 to 12: f = end / (end - start) - z / (end - start).
        glUniform2f(glGetUniformLocation(m_program, "uFog"), 12.f / 10.f, 1.f / 10.f);
        glUniform3f(glGetUniformLocation(m_program, "uFogColor"), 0.5f, 0.6f, 0.7f);
        glUniform1i(glGetUniformLocation(m_program, "uTexture"), 0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glViewport(0, 0, GLsizei(w), GLsizei(h));
        return true;
    }

    void DrawFrame(std::uint32_t draws) override {
        m_ctx->MakeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glClearColor(0.5f, 0.6f, 0.7f, 1);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(m_program);
        glBindVertexArray(m_vao);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_tex);
        // Perspective projection (60 degrees, near 1, far 100), camera at the origin looking down +z.
        const float aspect = float(m_w) / float(m_h), f = 1.f / std::tan(0.5236f);
        // Maps z 1 to depth -1 and z 100 to 1: at z 1, (1.0202 - 2.0202) / 1 = -1; at z 100,
        // (102.02 - 2.02) / 100 = 1.
        M4 proj{{f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, 100.f / 99.f * 2 - 1, 1, 0, 0, -2 * 100.f / 99.f, 0}};
        for (std::uint32_t i = 0; i < draws; ++i) {
            // Copies fill a 40 by 25 grid, which repeats after 1000, at depths 6 to 12. Copy 45
            // lands at x (5 - 20) * 0.6 = -9, y (1 - 12) * 0.6 = -6.6 and z 9. The casts to int
            // come before the subtraction because unsigned values would wrap below zero.
            const float x = float(int(i % 40) - 20) * 0.6f, y = float(int(i / 40 % 25) - 12) * 0.6f;
            const float z = 6 + float(i % 7);
            const float a = float(i) * 0.01f, c = std::cos(a), s = std::sin(a);
            const M4 world{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
            const M4 wvp = Mul(proj, world);
            // For a pure rotation the inverse transpose is the rotation itself, so normals can use
            // the upper 3x3 of world.
            const float normal[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
            glUniformMatrix4fv(m_uWVP, 1, GL_FALSE, wvp.m);
            glUniformMatrix4fv(m_uWV, 1, GL_FALSE, world.m);
            glUniformMatrix3fv(m_uNormal, 1, GL_FALSE, normal);
            glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, nullptr);
        }
        // Blocks until the GPU is done, so time measured around the call covers the drawing and
        // not just its submission.
        glFinish();
    }

    void DrawMeshOnce() override {
        m_ctx->MakeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glClearColor(0.5f, 0.6f, 0.7f, 1);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(m_program);
        glBindVertexArray(m_vao);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_tex);
        const float aspect = float(m_w) / float(m_h), f = 1.f / std::tan(0.5236f), n = 0.5f, fa = 500.f;
        const M4 proj{{f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (fa - n), 1, 0, 0, -2 * fa * n / (fa - n), 0}};
        const M4 identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        const float normal[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        glUniformMatrix4fv(m_uWVP, 1, GL_FALSE, proj.m);
        glUniformMatrix4fv(m_uWV, 1, GL_FALSE, identity.m);
        glUniformMatrix3fv(m_uNormal, 1, GL_FALSE, normal);
        // A mesh from elsewhere may wind either way; seen from above, a terrain's faces all face
        // the camera, so culling would save little.
        glDisable(GL_CULL_FACE);
        glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, nullptr);
        // DrawFrame counts on culling being on, as Init left it.
        glEnable(GL_CULL_FACE);
        glFinish();
    }

    std::uint32_t PixelAt(int x, int y) override {
        m_ctx->MakeCurrent();
        std::uint32_t px = 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
        // y counts from the top while GL counts rows from the bottom: in a 480-row target, y 0
        // reads row 479.
        glReadPixels(x, int(m_h) - 1 - y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &px);
        return px;
    }

private:
    std::unique_ptr<GlContext> m_ctx;
    std::uint32_t m_w = 0, m_h = 0;
    GLuint m_fbo = 0, m_color = 0, m_depth = 0, m_vao = 0, m_vb = 0, m_ib = 0, m_tex = 0, m_program = 0;
    GLint m_uWVP = -1, m_uWV = -1, m_uNormal = -1;
    GLsizei m_indexCount = 0;
};

} // namespace

// A row holds 25 quads, so 50 triangles. The request is rounded down to whole rows but to at least
// one: 120 gives 2 rows and 100 triangles, 10 gives 50. The 26 * (rows + 1) vertices must be
// within reach of 16-bit indices, which holds up to 2519 rows.
ReferenceScene::Mesh ReferenceScene::GridMesh(std::uint32_t triangles) {
    // cols x rows quads, two triangles each.
    const std::uint32_t cols = 25, rows = std::max(1u, triangles / (2 * cols));
    Mesh m;
    for (std::uint32_t y = 0; y <= rows; ++y) {
        for (std::uint32_t x = 0; x <= cols; ++x) {
            const float fx = float(x) / float(cols) - 0.5f, fy = float(y) / float(rows) - 0.5f;
            const float nz = -1, nx = 0.3f * std::sin(fx * 6), ny = 0.3f * std::cos(fy * 6);
            m.vertices.insert(m.vertices.end(),
                              {fx, fy, 0, nx, ny, nz, float(x) / float(cols), float(y) / float(rows)});
        }
    }
    for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < cols; ++x) {
            // Quad corners by vertex index: x 3, y 1 gives a 29, b 30, c 55, d 56. Both triangles
            // run counter-clockwise with x right and y up, GL's default front side, so culling
            // keeps them.
            const std::uint16_t a = std::uint16_t(y * (cols + 1) + x), b = std::uint16_t(a + 1),
                                c = std::uint16_t(a + cols + 1), d = std::uint16_t(c + 1);
            m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
        }
    }
    return m;
}

std::vector<std::uint32_t> ReferenceScene::CheckerTexels() {
    std::vector<std::uint32_t> texels(64 * 64);
    for (std::uint32_t i = 0; i < texels.size(); ++i) {
        // i / 8 flips every 8 texels along a row and i / 512 every 8 rows, so the sum is odd in
        // alternate 8x8 squares: i 8 and i 512 are light, i 520 (65 + 1 = 66) is dark.
        texels[i] = ((i / 8 + i / 512) & 1) ? 0xFFE0C080u : 0xFF604020u;
    }
    return texels;
}

std::unique_ptr<ReferenceScene> ReferenceScene::Create(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t triangles) {
    return CreateForMesh(width, height, GridMesh(triangles), Sampling());
}

std::unique_ptr<ReferenceScene> ReferenceScene::CreateForMesh(std::uint32_t width, std::uint32_t height,
                                                              const Mesh& mesh, const Sampling& sampling) {
    auto s = std::make_unique<Scene>();
    if (!s->Init(width, height, mesh, sampling)) {
        GfxDebug("reference scene could not be set up");
        return nullptr;
    }
    return s;
}

} // namespace platform::gfx
