// GLSL generated from the device state: fixed-function transform, lighting, fog and texture
// stages with the Direct3D formulas, and the wrapper around translated vertex programs.
// Sources are built from fixed text and std::to_chars numbers only, so the locale cannot leak in.

#include "platform/gfx/gl_internal.h"

#include <charconv>
#include <string>
#include <vector>

namespace platform::gfx {

namespace {

// Builds GLSL 330 text for the vertex, line-geometry and fragment stages from one ProgramKey, and
// turns vertex formats and declaration tokens into attribute layouts. The key alone decides the
// text, apart from the edge bias and a translated program with its layout. NeedsOf and VaryingList
// settle which values cross between stages, and every generator asks them, so the interfaces
// agree. Stage words sit at w[4] to w[11] and their packed operations at w[12] to w[19], read back
// through UnpackStageOps. The layout functions hand out the attribute locations that the generated
// vertex inputs name.
std::string N(std::uint32_t v) {
    return std::to_string(v);
}

// A float as a GLSL literal. Nine significant digits give every float back exactly; a
// point is added where the digits alone would read as an integer.
std::string F(float v) {
    char buf[32];
    // Widening to double is exact, so the nine digits describe the float itself: 0.1f becomes
    // 0.100000001. 1.0f prints as a bare 1 and gets its point below, while 1e10f prints as 1e+10
    // and is left alone.
    const auto r = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::general, 9);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// Which interpolated values the fragment side reads; the others are not passed at all, as
// every varying costs setup and interpolation per pixel.
struct Needs {
    bool specular = false, fog = false, fogDepth = false;
};
// Declared ahead because VaryingList calls it, while its body stands after UnpackStageOps, which
// it uses.
Needs NeedsOf(const ProgramKey& key);

// Squeezes a texture argument into five bits: the selector keeps bits 0 to 2, and the two modifier
// bits move down from 4 and 5 to 3 and 4. 0x32 becomes 0x1A. Bit 3 and anything above bit 5 are
// dropped.
inline std::uint32_t PackArg(std::uint32_t arg) {
    return (arg & 7) | ((arg & 0x30) >> 1);
}
// Undoes PackArg by moving the modifier bits back up, so 0x1A gives 0x32 again.
inline std::uint32_t UnpackArg(std::uint32_t p) {
    return (p & 7) | ((p & 0x18) << 1);
}

// Clip space as Direct3D has it to GL's: y mirrored (rows are stored top first), pixel centres
// moved by half a pixel less the edge bias, z from [0, w] to [-w, w].
const char* kFixClip = "vec4 fixClip(vec4 c) {\n"
                       "    c.y = -c.y;\n"
                       "    c.xy += uTarget.zw * c.w * (1.0 - 2.0 * kEdgeBias);\n"
                       "    c.z = 2.0 * c.z - c.w;\n"
                       "    return c;\n"
                       "}\n";

// One value passed between stages. The flat mark has to travel with it, because each stage's
// declaration and the geometry shader's copying depend on it.
struct Varying {
    bool flat;
    const char* type;
    std::string name;
};

// The one list of what passes between stages. Declarations, the renaming for lines and the
// geometry shader's copies all come from it, so a new varying belongs here and also needs a write
// in both vertex paths. Flat shading touches the two colours only; fog and coordinates are always
// interpolated.
std::vector<Varying> VaryingList(const ProgramKey& key) {
    const bool flat = key.w[20] & key::FlatShade;
    const Needs needs = NeedsOf(key);
    std::vector<Varying> v;
    v.push_back({flat, "vec4", "vDiffuse"});
    if (needs.specular) {
        v.push_back({flat, "vec4", "vSpecular"});
    }
    if (needs.fog) {
        v.push_back({false, "float", "vFog"});
    }
    if (needs.fogDepth) {
        v.push_back({false, "float", "vFogDepth"});
    }
    // Stages of kind 0 sample nothing and so need no coordinates. Both vertex paths repeat this
    // test, so each vTex declared is also written.
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (key::StageActive(key.w[4 + i]) && key::StageKind(key.w[4 + i]) != 0) {
            v.push_back({false, "vec4", Named("vTex", i)});
        }
    }
    return v;
}

// Writes one declaration per varying, for example "flat out vec4 vDiffuse;". Vertex and fragment
// sources differ only in dir.
std::string Varyings(const ProgramKey& key, const char* dir) {
    std::string s;
    for (const Varying& v : VaryingList(key)) {
        s += std::string(v.flat ? "flat " : "") + dir + " " + v.type + " " + v.name + ";\n";
    }
    return s;
}

// Picks the GLSL expression for one material colour. A vertex colour is chosen only if the format
// carries it, because aDiffuse and aSpecular are not declared otherwise and the shader would not
// compile; in that case the material uniform stands in.
std::string MaterialSource(std::uint32_t src, bool colorVertex, bool hasDiffuse, bool hasSpecular,
                           const char* material) {
    if (colorVertex) {
        if (src == mcs::Color1 && hasDiffuse) {
            return "aDiffuse";
        }
        if (src == mcs::Color2 && hasSpecular) {
            return "aSpecular";
        }
    }
    return material;
}

} // namespace

// Packs a stage into 30 bits, five per field, from the lowest up: colour operation, its two
// arguments, alpha operation, its two arguments. Operations are cut to five bits, so values above
// 31 would turn into others.
std::uint32_t PackStageOps(std::uint32_t colorOp, std::uint32_t c1, std::uint32_t c2, std::uint32_t alphaOp,
                           std::uint32_t a1, std::uint32_t a2) {
    return (colorOp & 31) | (PackArg(c1) << 5) | (PackArg(c2) << 10) | ((alphaOp & 31) << 15) | (PackArg(a1) << 20) |
           (PackArg(a2) << 25);
}

// Has to mirror the shifts of PackStageOps exactly. NeedsOf and the fragment generator both read
// the stages through it.
void UnpackStageOps(std::uint32_t p, std::uint32_t& colorOp, std::uint32_t& c1, std::uint32_t& c2,
                    std::uint32_t& alphaOp, std::uint32_t& a1, std::uint32_t& a2) {
    colorOp = p & 31;
    c1 = UnpackArg((p >> 5) & 31);
    c2 = UnpackArg((p >> 10) & 31);
    alphaOp = (p >> 15) & 31;
    a1 = UnpackArg((p >> 20) & 31);
    a2 = UnpackArg((p >> 25) & 31);
}

namespace {

Needs NeedsOf(const ProgramKey& key) {
    Needs n;
    const std::uint32_t w20 = key.w[20], w1 = key.w[1];
    n.specular = w20 & key::PixelSpecular;
    // Stops at the first inactive stage, as the fragment generator does when it writes the stage
    // operations, so arguments of later stages cannot ask for a varying.
    for (int i = 0; i < 8 && key::StageActive(key.w[4 + i]); ++i) {
        std::uint32_t cop, c1, c2, aop, a1, a2;
        UnpackStageOps(key.w[12 + i], cop, c1, c2, aop, a1, a2);
        // All four arguments count, even those the operation ignores. That may pass specular
        // needlessly, but never leaves it out where an expression reads it.
        for (std::uint32_t a : {c1, c2, a1, a2}) {
            n.specular |= (a & ta::SelectMask) == ta::Specular;
        }
    }
    // Pixel fog asks for exactly one of two values: the finished factor when there is no table
    // mode, or the depth from which the fragment side works out the factor.
    if (w20 & key::PixelFog) {
        (key::FogTable(w1) == fogmode::None ? n.fog : n.fogDepth) = true;
    }
    return n;
}

} // namespace

// With vs set, its body is wrapped and the function returns early; vsLayout must then be non-null.
// With vs null, the fixed-function path is written and vsLayout is not read. Both paths must write
// every varying in VaryingList.
std::string GenerateVertexSource(const ProgramKey& key, const TranslatedShader* vs, const VertexLayout* vsLayout,
                                 const EdgeBias& bias) {
    std::string s = "#version 330 core\n";
    // The defines come before the declarations, so the rest of the generator can go on using the
    // plain names while the compiler sees vs_vDiffuse and the like.
    if (key.w[20] & key::Lines) {
        // The geometry shader between takes the values under these names and passes them on.
        for (const Varying& v : VaryingList(key)) {
            s += "#define " + v.name + " vs_" + v.name + "\n";
        }
    }
    s += "uniform vec4 uTarget;\n"; // 2/target width, 2/target height, 1/viewport width, 1/viewport height
    // The bias is baked into the text as a constant, so a different bias means a different source
    // and a program compiled anew.
    s += "const vec2 kEdgeBias = vec2(" + F(bias.x) + ", " + F(bias.y) + ");\n";
    s += Varyings(key, "out");
    // Must follow uTarget and kEdgeBias, which it names. A pixel is 2/width wide in normalised
    // coordinates, so with zero bias the shift of 1/width is half a pixel; multiplying by w lets
    // it survive the perspective divide.
    s += kFixClip;

    if (vs) {
        // The location is also the register number, so the translated body finds its inputs under
        // the names v0, v1 and so on. Declaring them all vec4 lets GL fill components the data
        // lacks with 0, 0, 0, 1.
        for (const VertexElement& e : vsLayout->elements) {
            s += "layout(location = " + N(e.location) + ") in vec4 v" + N(e.location) + ";\n";
        }
        s += "uniform vec4 uC[96];\n";
        // Indexing a GLSL array out of range is undefined, so reads go through a function that
        // answers zero outside 0 to 95.
        s += "vec4 C(int i) { return (i >= 0 && i < 96) ? uC[i] : vec4(0.0); }\n";
        // GLSL has no literal for infinity, so it is made from its bit pattern.
        s += "const float kInf = uintBitsToFloat(0x7F800000u);\n";
        s += "void main() {\n";
        // GLSL locals start undefined; zeroing them gives a program that reads a register before
        // writing it the same result everywhere.
        for (int i = 0; i < 12; ++i) {
            s += "    vec4 r" + N(i) + " = vec4(0.0);\n";
        }
        // Registers the program reads but the layout does not supply become locals with default
        // values. Supplied ones must be left out, as a local of the same name would hide the
        // attribute.
        for (int i = 0; i < 16; ++i) {
            bool declared = false;
            for (const VertexElement& e : vsLayout->elements) {
                declared |= e.location == std::uint32_t(i);
            }
            if (!declared && (vs->inputMask & (1u << i))) {
                s += "    vec4 v" + N(i) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
            }
        }
        // The address register and the outputs get defaults too, so a program that leaves one
        // unwritten still yields defined values: white diffuse, black specular, and a fog factor
        // of 1, which means no fog.
        s += "    int a0 = 0;\n";
        s += "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\n";
        s += "    vec4 oFog = vec4(1.0);\n";
        s += "    vec4 oPts = vec4(1.0);\n";
        s += "    vec4 oD0 = vec4(1.0);\n";
        s += "    vec4 oD1 = vec4(0.0);\n";
        for (int i = 0; i < 8; ++i) {
            s += "    vec4 oT" + N(i) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        }
        s += vs->body;
        // Everything from here reads the output registers, so it has to come after the body. The
        // outputs are only copied, clamped where they are colours or fog.
        s += "    gl_Position = fixClip(oPos);\n";
        s += "    vDiffuse = clamp(oD0, 0.0, 1.0);\n";
        const Needs needs = NeedsOf(key);
        if (needs.specular) {
            s += "    vSpecular = clamp(oD1, 0.0, 1.0);\n";
        }
        if (needs.fog) {
            s += "    vFog = clamp(oFog.x, 0.0, 1.0);\n";
        }
        if (needs.fogDepth) {
            // fixClip leaves w alone, so this is the same w the rasterizer gets.
            s += "    vFogDepth = oPos.w;\n";
        }
        for (int i = 0; i < 8; ++i) {
            if (key::StageActive(key.w[4 + i]) && key::StageKind(key.w[4 + i]) != 0) {
                s += "    vTex" + N(i) + " = oT" + N(i) + ";\n";
            }
        }
        s += "}\n";
        return s;
    }

    const std::uint32_t w0 = key.w[0], w1 = key.w[1];
    const bool rhw = w0 & key::Rhw, hasNormal = w0 & key::Normal, hasDiffuse = w0 & key::Diffuse,
               hasSpecular = w0 & key::Specular;
    const std::uint32_t sets = key::TexSets(w0);
    // Pre-transformed positions need the fourth component, which carries 1/w; others get w = 1 in
    // the shader.
    s += std::string("layout(location = 0) in ") + (rhw ? "vec4" : "vec3") + " aPos;\n";
    if (hasNormal) {
        s += "layout(location = 1) in vec3 aNormal;\n";
    }
    if (hasDiffuse) {
        s += "layout(location = 2) in vec4 aDiffuse;\n";
    }
    if (hasSpecular) {
        s += "layout(location = 3) in vec4 aSpecular;\n";
    }
    static const char* kTypes[] = {"float", "vec2", "vec3", "vec4"};
    for (std::uint32_t i = 0; i < sets; ++i) {
        // TexSize must be 1 to 4, as it indexes the type table less one. The locations follow
        // kAttrTex0 + i, just as LayoutFromFvf hands them out.
        s += "layout(location = " + N(kAttrTex0 + i) + ") in " + kTypes[key::TexSize(w0, int(i)) - 1] + " aTex" + N(i) +
             ";\n";
    }
    // All uniforms are declared whatever the key asks for. GL drops the ones that end up unused,
    // and their location lookup then gives -1.
    s += "uniform mat4 uWVP;\nuniform mat4 uWV;\nuniform mat3 uNormal;\nuniform mat4 uTexMat[8];\n";
    s += "uniform vec4 uLPos[8];\nuniform vec4 uLDir[8];\nuniform vec4 uLDiff[8];\nuniform vec4 uLSpec[8];\n"
         "uniform vec4 uLAmb[8];\nuniform vec4 uLAtt[8];\nuniform vec4 uLSpot[8];\n";
    s += "uniform vec4 uMatDiff;\nuniform vec4 uMatAmb;\nuniform vec4 uMatSpec;\nuniform vec4 uMatEmis;\n"
         "uniform float uMatPower;\nuniform vec4 uAmbient;\nuniform vec4 uFog;\n";
    s += "void main() {\n";
    // The position is already in window pixels, so the viewport step is run backwards. On a target
    // 800 wide with zero bias, x = 0 gives 0.5 * 2/800 - 1 = -0.99875, the centre of the first
    // pixel. Multiplying by w cancels GL's divide and keeps interpolation perspective-correct. y
    // needs no mirroring, since row 0 lands at -1, the row stored first.
    if (rhw) {
        s += "    float w = aPos.w != 0.0 ? 1.0 / aPos.w : 1.0;\n";
        s += "    vec2 ndc = (aPos.xy + (0.5 - kEdgeBias)) * uTarget.xy - 1.0;\n";
        s += "    gl_Position = vec4(ndc * w, (2.0 * aPos.z - 1.0) * w, w);\n";
        s += "    vec3 P = vec3(0.0);\n    vec3 N = vec3(0.0);\n";
        s += "    float clipW = w;\n";
    } else {
        s += "    vec4 pos = vec4(aPos, 1.0);\n";
        s += "    vec3 P = (uWV * pos).xyz;\n";
        s += "    vec4 clip = uWVP * pos;\n";
        s += "    gl_Position = fixClip(clip);\n";
        s += "    float clipW = clip.w;\n";
        if (hasNormal) {
            s += "    vec3 N = uNormal * aNormal;\n";
            if (w1 & key::Normalize) {
                // normalize of a zero vector is undefined, so such a normal stays zero and simply
                // gathers no diffuse light.
                s += "    if (dot(N, N) > 0.0) N = normalize(N);\n";
            }
        } else {
            s += "    vec3 N = vec3(0.0);\n";
        }
    }
    // Pre-transformed vertices are never lit: they have no camera-space position or normal, so
    // their own colours pass through.
    const bool lighting = !rhw && (w1 & key::Lighting);
    if (lighting) {
        const bool cv = w1 & key::ColorVertex;
        s += "    vec4 matD = " + MaterialSource(key::DiffSrc(w1), cv, hasDiffuse, hasSpecular, "uMatDiff") + ";\n";
        s += "    vec4 matS = " + MaterialSource(key::SpecSrc(w1), cv, hasDiffuse, hasSpecular, "uMatSpec") + ";\n";
        s += "    vec4 matA = " + MaterialSource(key::AmbSrc(w1), cv, hasDiffuse, hasSpecular, "uMatAmb") + ";\n";
        s += "    vec4 matE = " + MaterialSource(key::EmisSrc(w1), cv, hasDiffuse, hasSpecular, "uMatEmis") + ";\n";
        s += "    vec3 accA = vec3(0.0), accD = vec3(0.0), accS = vec3(0.0);\n";
        for (int i = 0; i < 8; ++i) {
            // Type 0 means no light in this slot. Each light that is present gets its own braces,
            // so L, att and the other names can be declared again for the next one.
            const std::uint32_t t = key::LightTypeAt(key.w[2], i);
            if (!t) {
                continue;
            }
            const std::string I = N(i);
            s += "    {\n        vec3 L; float att = 1.0;\n";
            if (t == std::uint32_t(LightType::Directional)) {
                // uLDir is the direction the light travels, while L has to point from the vertex
                // to the light.
                s += "        L = -uLDir[" + I + "].xyz;\n";
            } else {
                s += "        vec3 d = uLPos[" + I + "].xyz - P;\n";
                s += "        float dist = length(d);\n";
                // A vertex lying exactly on the light has no direction to it; a fixed one avoids
                // dividing by zero.
                s += "        L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, -1.0);\n";
                s += "        vec4 A = uLAtt[" + I + "];\n";
                s += "        float den = A.x + A.y * dist + A.z * dist * dist;\n";
                // Beyond the range A.w the light adds nothing, not even ambient. With A = (1, 0,
                // 0.01) and a distance of 10 inside the range, den is 2 and att 0.5. A denominator
                // of zero or less counts as full strength.
                s += "        att = dist <= A.w ? (den > 0.0 ? 1.0 / den : 1.0) : 0.0;\n";
                if (t == std::uint32_t(LightType::Spot)) {
                    s += "        vec4 S = uLSpot[" + I + "];\n";
                    s += "        float rho = dot(-L, uLDir[" + I + "].xyz);\n";
                    // S.x and S.y are the inner and outer cone limits as cosines and S.z is the
                    // falloff. With limits 0.9 and 0.7, rho = 0.8 and falloff 1 the factor is 0.5.
                    // When both limits are equal, one of the first two cases always applies, so
                    // the division by S.x - S.y is never reached.
                    s += "        float sp = rho > S.x ? 1.0 : (rho <= S.y ? 0.0 : "
                         "pow(max((rho - S.y) / (S.x - S.y), 0.0), S.z));\n";
                    s += "        att *= sp;\n";
                }
            }
            s += "        float ndl = max(dot(N, L), 0.0);\n";
            // Ambient is weakened by distance and cone but not by the angle to the surface, so it
            // also reaches sides facing away.
            s += "        accA += att * uLAmb[" + I + "].rgb;\n";
            s += "        accD += att * ndl * uLDiff[" + I + "].rgb;\n";
            if (w1 & key::SpecularOn) {
                // The eye is at the origin of camera space and looks along +z. A local viewer uses
                // the true direction back to it; otherwise one constant direction serves all
                // vertices and saves a normalize.
                s += std::string("        vec3 V = ") +
                     ((w1 & key::LocalViewer) ? "normalize(-P)" : "vec3(0.0, 0.0, -1.0)") + ";\n";
                s += "        vec3 H = normalize(V + L);\n";
                // The test on ndl keeps highlights off surfaces turned away from the light, where
                // N and H can still have a positive product.
                s += "        if (ndl > 0.0) accS += att * pow(max(dot(N, H), 0.0), uMatPower) * uLSpec[" + I +
                     "].rgb;\n";
            }
            s += "    }\n";
        }
        // Lights change only the colour; alpha is taken unchanged from the diffuse source.
        s += "    vec4 diffuse = vec4(matE.rgb + matA.rgb * (uAmbient.rgb + accA) + matD.rgb * accD, matD.a);\n";
        s += "    vec4 specular = vec4(matS.rgb * accS, matS.a);\n";
    } else {
        s += std::string("    vec4 diffuse = ") + (hasDiffuse ? "aDiffuse" : "vec4(1.0)") + ";\n";
        // The missing specular colour has alpha 1, so fog that takes its factor from that alpha
        // leaves the vertex unfogged.
        s += std::string("    vec4 specular = ") + (hasSpecular ? "aSpecular" : "vec4(0.0, 0.0, 0.0, 1.0)") + ";\n";
    }
    s += "    vDiffuse = clamp(diffuse, 0.0, 1.0);\n";
    const Needs needs = NeedsOf(key);
    s += "    specular = clamp(specular, 0.0, 1.0);\n";
    if (needs.specular) {
        s += "    vSpecular = specular;\n";
    }
    // Fog: vertex fog from depth or range, else the specular alpha; table fog works per pixel.
    s += "    float f = 1.0;\n";
    // With table fog f stays 1 and goes unused, since vFog is not declared then.
    if ((w1 & key::FogOn) && key::FogTable(w1) == fogmode::None) {
        const std::uint32_t vm = key::FogVertex(w1);
        if (!rhw && vm != fogmode::None) {
            s += std::string("    float fd = ") + ((w1 & key::RangeFog) ? "length(P)" : "P.z") + ";\n";
            if (vm == fogmode::Linear) {
                // uFog.x and uFog.y hold the ramp ready-made. For fog from 10 to 110 the values
                // 1.1 and 0.01 give 1 at depth 10, 0.5 at 60 and 0 at 110; depths outside are
                // clamped when vFog is written.
                s += "    f = uFog.x - fd * uFog.y;\n";
            } else if (vm == fogmode::Exp) {
                s += "    f = exp(-fd * uFog.z);\n";
            } else {
                s += "    f = exp(-(fd * uFog.z) * (fd * uFog.z));\n";
            }
        } else {
            s += "    f = specular.a;\n";
        }
    }
    if (needs.fog) {
        s += "    vFog = clamp(f, 0.0, 1.0);\n";
    }
    if (needs.fogDepth) {
        s += "    vFogDepth = clipW;\n";
    }
    // Texture coordinates per stage.
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t st = key.w[4 + i];
        if (!key::StageActive(st) || key::StageKind(st) == 0) {
            continue;
        }
        const std::string I = N(i);
        // Generated coordinates need camera-space vectors, which pre-transformed vertices lack, so
        // these read a texture set instead.
        const std::uint32_t gen = rhw ? 0 : key::StageGen(st);
        std::string tc;
        if (gen == (tci::CameraSpaceNormal >> 16)) {
            tc = "vec4(N, 1.0)";
        } else if (gen == (tci::CameraSpacePosition >> 16)) {
            tc = "vec4(P, 1.0)";
        } else if (gen == (tci::CameraSpaceReflectionVector >> 16)) {
            // E points from the eye to the vertex, the incoming direction that reflect expects.
            // The normal is made unit length here because the key may leave it unnormalised. The
            // stage number in the names keeps two reflecting stages from declaring the same
            // variable.
            s += "    vec3 E" + I + " = " + ((w1 & key::LocalViewer) ? "normalize(P)" : "vec3(0.0, 0.0, 1.0)") + ";\n";
            s += "    vec3 Nn" + I + " = dot(N, N) > 0.0 ? normalize(N) : N;\n";
            tc = "vec4(reflect(E" + I + ", Nn" + I + "), 1.0)";
        } else {
            const std::uint32_t set = key::StageSet(st);
            // A set the format does not carry has no aTex input to name, so the stage reads a
            // fixed coordinate instead.
            if (set < sets) {
                // Missing components: the first is 1, the others 0.
                switch (key::TexSize(w0, int(set))) {
                    case 1:
                        tc = "vec4(aTex" + N(set) + ", 1.0, 0.0, 0.0)";
                        break;
                    // The 1 in third place makes the third column of the texture matrix act as a
                    // translation, which is how Direct3D scrolls two-component coordinates.
                    case 2:
                        tc = "vec4(aTex" + N(set) + ", 1.0, 0.0)";
                        break;
                    case 3:
                        tc = "vec4(aTex" + N(set) + ", 1.0)";
                        break;
                    default:
                        tc = "aTex" + N(set);
                        break;
                }
            } else {
                tc = "vec4(0.0, 0.0, 1.0, 0.0)";
            }
        }
        // A count of 0 means the transform is off, and the coordinate passes without its matrix.
        if (key::StageCount(st) != 0) {
            tc = "(uTexMat[" + I + "] * " + tc + ")";
        }
        s += "    vTex" + I + " = " + tc + ";\n";
    }
    s += "}\n";
    return s;
}

namespace {

// Builds the text for one argument; the swizzle comes last so both channel groups share the code.
// Stage 1's texture with both modifiers gives "(vec4(1.0) - t1.aaaa).rgb". The result is a plain
// name or parenthesised, so OpExpr can join it to operators without brackets of its own.
std::string ArgExpr(std::uint32_t arg, int stage, bool alpha) {
    std::string base;
    switch (arg & ta::SelectMask) {
        case ta::Diffuse:
            base = "diffuse";
            break;
        case ta::Current:
            base = "current";
            break;
        case ta::Texture:
            base = Named("t", std::uint32_t(stage));
            break;
        case ta::TFactor:
            base = "uTFactor";
            break;
        case ta::Specular:
            base = "specular";
            break;
        case ta::Temp:
            base = "temp";
            break;
        default:
            base = "current";
            break;
    }
    // The alpha group takes .a in any case, so replication would change nothing there. It must
    // come before the complement, which then inverts the replicated value.
    if ((arg & ta::AlphaReplicate) && !alpha) {
        base = base + ".aaaa";
    }
    if (arg & ta::Complement) {
        base = "(vec4(1.0) - " + base + ")";
    }
    return base + (alpha ? ".a" : ".rgb");
}

// One stage operation on a channel group ("rgb" or "a").
std::string OpExpr(std::uint32_t op, const std::string& a1, const std::string& a2, int stage, bool alpha,
                   std::uint32_t rawArg1, std::uint32_t rawArg2) {
    // The expressions are left unclamped and may have a loose + at the top level; the caller puts
    // them inside clamp(...), which both brackets them and limits the result.
    const std::string sw = alpha ? ".a" : ".rgb";
    const std::string T = Named("t", std::uint32_t(stage));
    switch (op) {
        case top::SelectArg1:
            return a1;
        case top::SelectArg2:
            return a2;
        case top::Modulate:
            return a1 + " * " + a2;
        case top::Modulate2X:
            return "2.0 * " + a1 + " * " + a2;
        case top::Modulate4X:
            return "4.0 * " + a1 + " * " + a2;
        case top::Add:
            return a1 + " + " + a2;
        case top::AddSigned:
            return a1 + " + " + a2 + " - 0.5";
        case top::AddSigned2X:
            return "2.0 * (" + a1 + " + " + a2 + " - 0.5)";
        case top::Subtract:
            return a1 + " - " + a2;
        // Equals 1 - (1 - a)(1 - b), so two inputs in 0 to 1 never exceed 1: 0.5 and 0.5 give
        // 0.75.
        case top::AddSmooth:
            return a1 + " + " + a2 + " - " + a1 + " * " + a2;
        // mix takes its second value at weight 1, hence the swapped order: full alpha yields the
        // first argument. The blends below work the same way.
        case top::BlendDiffuseAlpha:
            return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
        case top::BlendTextureAlpha:
            return "mix(" + a2 + ", " + a1 + ", " + T + ".a)";
        case top::BlendFactorAlpha:
            return "mix(" + a2 + ", " + a1 + ", uTFactor.a)";
        case top::BlendCurrentAlpha:
            return "mix(" + a2 + ", " + a1 + ", current.a)";
        // The first argument counts as already multiplied by the texture's alpha, so it is added
        // unscaled.
        case top::BlendTextureAlphaPM:
            return a1 + " + " + a2 + " * (1.0 - " + T + ".a)";
        // This and the next three combine colour with the first argument's alpha. a1 is already
        // cut down to .rgb, so the alpha is built afresh from the raw argument, with its
        // modifiers. On the alpha channel they just pass the first argument.
        case top::ModulateAlphaAddColor:
            if (alpha) {
                return a1;
            }
            return a1 + " + " + ArgExpr(rawArg1, stage, true) + " * " + a2;
        case top::ModulateColorAddAlpha:
            if (alpha) {
                return a1;
            }
            return a1 + " * " + a2 + " + " + ArgExpr(rawArg1, stage, true);
        case top::ModulateInvAlphaAddColor:
            if (alpha) {
                return a1;
            }
            return a1 + " + (1.0 - " + ArgExpr(rawArg1, stage, true) + ") * " + a2;
        case top::ModulateInvColorAddAlpha:
            if (alpha) {
                return a1;
            }
            return "(vec3(1.0) - " + a1 + ") * " + a2 + " + " + ArgExpr(rawArg1, stage, true);
        // Both arguments are rebuilt as rgb, since the alpha call gets them as .a. Taking 0.5 off
        // each and multiplying by 4 maps 0..1 to -1..1: (0.5, 0.5, 1) with itself gives 4 * 0.25 =
        // 1. The one number fills every channel.
        case top::DotProduct3: {
            const std::string c1 = ArgExpr(rawArg1, stage, false), c2 = ArgExpr(rawArg2, stage, false);
            const std::string d = "4.0 * dot(" + c1 + " - 0.5, " + c2 + " - 0.5)";
            return alpha ? d : "vec3(" + d + ")";
        }
        case top::PreModulate:
        default:
            return a1;
    }
}

} // namespace

// Line ends as Direct3D draws them. GL's lines end before the pixel their end point lies in;
// Direct3D draws that last pixel (LASTPIXEL, on by default). The line that gets it (uLastLine:
// -1 every line, of a strip the last one only, -2 none) is lengthened by one pixel along its
// major axis in window space. GL also leaves open whether a line starting on a pixel centre
// draws that pixel (llvmpipe leaves it out of lines going up): every line starts a 64th of a
// pixel earlier, plainly inside the first pixel's diamond. Values are carried on along the line,
// so the pixels in between stay as they were.
std::string GenerateGeometrySource(const ProgramKey& key) {
    if (!(key.w[20] & key::Lines)) {
        // Empty text means there is no geometry stage. The vertex generator tests the same flag,
        // so it then writes the plain names the fragment stage reads.
        return {};
    }
    const std::vector<Varying> vars = VaryingList(key);
    std::string s = "#version 330 core\n"
                    "layout(lines) in;\n"
                    "layout(line_strip, max_vertices = 2) out;\n"
                    "uniform vec4 uTarget;\n"
                    "uniform int uLastLine;\n";
    // Inputs carry the vs_ names and outputs the plain ones, so the fragment source is the same
    // with or without this stage.
    for (const Varying& v : vars) {
        const std::string flat = v.flat ? "flat " : "";
        s += flat + "in " + v.type + " vs_" + v.name + "[];\n";
        s += flat + "out " + v.type + " " + v.name + ";\n";
    }
    // Window pixels per clip unit: pre-transformed draws have the whole target as the viewport.
    const bool rhw = key.w[3] == 0 && (key.w[0] & key::Rhw);
    s += std::string("const bool kWholeTarget = ") + (rhw ? "true" : "false") + ";\n";
    // t0 and t1 are where the new ends lie along a to b, solved in clip space so that perspective
    // holds. With w = 1 and a line from pixel 0 to pixel 10, t0 is -1/640 and t1 is 1.1. min and
    // max let the line only grow. Ends with w at or below zero have no window position, so such
    // lines stay as they are, as do those whose ends coincide or whose lengthening would bring w
    // to zero or less.
    s += "void main() {\n"
         "    vec4 a = gl_in[0].gl_Position, b = gl_in[1].gl_Position;\n"
         "    float t0 = 0.0, t1 = 1.0;\n"
         "    if (a.w > 0.0 && b.w > 0.0) {\n"
         "        vec2 px = kWholeTarget ? 1.0 / uTarget.xy : 0.5 / uTarget.zw;\n"
         "        vec2 wa = a.xy / a.w * px, wb = b.xy / b.w * px;\n"
         "        vec2 d = wb - wa;\n"
         "        int m = abs(d.x) >= abs(d.y) ? 0 : 1;\n"
         "        float dir = sign(d[m]);\n"
         "        // The point of the line (a to b, homogeneous) whose window coordinate m is w.\n"
         "        float den0 = b[m] - a[m];\n"
         "        if (dir != 0.0) {\n"
         "            float w0 = (wa[m] - dir * 0.015625) / px[m];\n"
         "            float den = den0 - w0 * (b.w - a.w);\n"
         "            if (den != 0.0) {\n"
         "                t0 = min((w0 * a.w - a[m]) / den, 0.0);\n"
         "            }\n"
         "            if (uLastLine == -1 || gl_PrimitiveIDIn == uLastLine) {\n"
         "                float w1 = (wb[m] + dir) / px[m];\n"
         "                den = den0 - w1 * (b.w - a.w);\n"
         "                if (den != 0.0) {\n"
         "                    t1 = max((w1 * a.w - a[m]) / den, 1.0);\n"
         "                }\n"
         "            }\n"
         "            if (mix(a.w, b.w, t0) <= 0.0 || mix(a.w, b.w, t1) <= 0.0) {\n"
         "                t0 = 0.0;\n"
         "                t1 = 1.0;\n"
         "            }\n"
         "        }\n"
         "    }\n";
    const char* ends[2] = {"t0", "t1"};
    for (int e = 0; e < 2; ++e) {
        s += std::string("    gl_Position = mix(a, b, ") + ends[e] + ");\n";
        for (const Varying& v : vars) {
            // Flat values are not mixed: each end keeps its own vertex's value, and GL's provoking
            // vertex decides as it would without this stage. The others use the same t as the
            // position, running past 0 or 1 where the line was lengthened.
            if (v.flat) {
                s += "    " + v.name + " = vs_" + v.name + "[" + N(std::uint32_t(e)) + "];\n";
            } else {
                s += "    " + v.name + " = mix(vs_" + v.name + "[0], vs_" + v.name + "[1], " + ends[e] + ");\n";
            }
        }
        s += "    EmitVertex();\n";
    }
    s += "    EndPrimitive();\n"
         "}\n";
    return s;
}

std::string GenerateFragmentSource(const ProgramKey& key) {
    std::string s = "#version 330 core\n";
    s += Varyings(key, "in");
    s += "uniform vec4 uTFactor;\nuniform vec4 uFogColor;\nuniform vec4 uFog;\nuniform float uAlphaRef;\n";
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t st = key.w[4 + i];
        if (!key::StageActive(st)) {
            continue;
        }
        if (key::StageKind(st) == 1) {
            s += "uniform sampler2D uS" + N(i) + ";\n";
        } else if (key::StageKind(st) == 2) {
            s += "uniform samplerCube uS" + N(i) + ";\n";
        }
    }
    s += "out vec4 fragColor;\n";
    s += "void main() {\n";
    s += "    vec4 diffuse = vDiffuse;\n";
    // The local exists in either case, so the expressions from ArgExpr and the specular addition
    // always have a name to read.
    s += NeedsOf(key).specular ? "    vec4 specular = vSpecular;\n" : "    vec4 specular = vec4(0.0);\n";
    s += "    vec4 current = diffuse;\n    vec4 temp = vec4(0.0);\n";
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t st = key.w[4 + i];
        if (!key::StageActive(st)) {
            // The first inactive stage ends the cascade, even if later ones are marked active.
            break;
        }
        const std::string I = N(i);
        const std::uint32_t kind = key::StageKind(st);
        if (kind == 0) {
            // Without a texture the stage reads white, so modulating by it changes nothing.
            s += "    vec4 t" + I + " = vec4(1.0);\n";
        } else {
            const std::uint32_t count = key::StageCount(st);
            const std::string tc = "vTex" + I;
            std::string coord;
            if (kind == 2) {
                coord = tc + ".xyz";
                if (key::StageProjected(st) && count == 4) {
                    coord = tc + ".xyz / " + tc + ".w";
                }
            } else {
                coord = tc + ".xy";
                // Projection divides by the last component that the count covers: with count 3,
                // (2, 4, 4) becomes (0.5, 1.0). The count must not exceed 4, the end of the table;
                // a cube direction has a divisor only at count 4.
                if (key::StageProjected(st) && count >= 2) {
                    static const char* comp[] = {".x", ".x", ".y", ".z", ".w"};
                    coord = tc + ".xy / " + tc + comp[count];
                }
            }
            s += "    vec4 t" + I + " = texture(uS" + I + ", " + coord + ");\n";
        }
        std::uint32_t cop, c1, c2, aop, a1, a2;
        UnpackStageOps(key.w[12 + i], cop, c1, c2, aop, a1, a2);
        s += "    {\n";
        // c and a are both worked out before current is overwritten, so the alpha operation still
        // sees the previous stage's result. The braces let each stage declare the two names again.
        s += "        vec3 c = clamp(" + OpExpr(cop, ArgExpr(c1, i, false), ArgExpr(c2, i, false), i, false, c1, c2) +
             ", 0.0, 1.0);\n";
        if (aop == top::Disable) {
            s += "        float a = current.a;\n";
        } else {
            s += "        float a = clamp(" + OpExpr(aop, ArgExpr(a1, i, true), ArgExpr(a2, i, true), i, true, a1, a2) +
                 ", 0.0, 1.0);\n";
        }
        s += "        current = vec4(c, a);\n";
        s += "    }\n";
    }
    const std::uint32_t w20 = key.w[20], w1 = key.w[1];
    if (w20 & key::PixelSpecular) {
        // Added after all stages and before fog, so highlights are fogged too. Alpha is left as
        // the stages made it, for the alpha test.
        s += "    current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
    }
    if (w20 & key::PixelFog) {
        const std::uint32_t tm = key::FogTable(w1);
        if (tm == fogmode::None) {
            s += "    float f = vFog;\n";
        } else if (tm == fogmode::Linear) {
            // Uses the same ramp constants as vertex fog, but on the interpolated clip w, with the
            // clamp done here per pixel.
            s += "    float f = clamp(uFog.x - vFogDepth * uFog.y, 0.0, 1.0);\n";
        } else if (tm == fogmode::Exp) {
            s += "    float f = exp(-vFogDepth * uFog.z);\n";
        } else {
            s += "    float f = exp(-(vFogDepth * uFog.z) * (vFogDepth * uFog.z));\n";
        }
        // A factor of 1 keeps the colour and 0 gives pure fog colour; alpha is not fogged.
        s += "    current.rgb = mix(uFogColor.rgb, current.rgb, f);\n";
    }
    if (w20 & key::AlphaTest) {
        // Indexed by the comparison value, so the order must follow the cmp constants. Only the
        // entries from Less up to just before Always are used; Always and values outside the range
        // emit no test.
        static const char* ops[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
        const std::uint32_t fn = key::AlphaFunc(w20);
        if (fn == cmp::Never) {
            s += "    discard;\n";
        } else if (fn >= cmp::Less && fn < cmp::Always) {
            // Alpha is rounded to a whole number from 0 to 255, 0.5 giving 128, so that equality
            // tests can succeed. uAlphaRef therefore has to be on the same scale.
            s += "    float a8 = floor(current.a * 255.0 + 0.5);\n";
            s += std::string("    if (!(a8 ") + ops[fn] + " uAlphaRef)) discard;\n";
        }
    }
    s += "    fragColor = current;\n";
    s += "}\n";
    return s;
}

// ---- vertex input --------------------------------------------------------------------------

std::uint32_t FvfStride(std::uint32_t fvf) {
    VertexLayout l;
    // 0 marks a format that was refused; an accepted one always has at least a position, so its
    // stride cannot be 0.
    return LayoutFromFvf(fvf, l) ? l.fvfStride : 0;
}

// Walks the fields in the fixed order in which Direct3D stores them, moving off past each one. All
// elements come from stream 0. On false the layout may hold some elements, and its stride is not
// updated, so it must not be used.
bool LayoutFromFvf(std::uint32_t fvf, VertexLayout& layout) {
    layout.elements.clear();
    std::uint32_t off = 0;
    const std::uint32_t pos = fvf & fvf::PositionMask;
    if (fvf & 1) {
        return false; // a vertex shader handle, not a format
    }
    switch (pos) {
        case fvf::XYZ:
            layout.elements.push_back({0, off, vsd::Float3, kAttrPosition});
            off += 12;
            break;
        case fvf::XYZRHW:
            layout.elements.push_back({0, off, vsd::Float4, kAttrPosition});
            off += 16;
            break;
        case fvf::XYZB1:
        case fvf::XYZB2:
        case fvf::XYZB3:
        case fvf::XYZB4:
        case fvf::XYZB5:
            // Blend weights are skipped: the device does not blend vertices.
            layout.elements.push_back({0, off, vsd::Float3, kAttrPosition});
            off += 12 + 4 * ((pos - fvf::XYZ) / 2);
            break;
        default:
            return false;
    }
    if (fvf & fvf::Normal) {
        layout.elements.push_back({0, off, vsd::Float3, kAttrNormal});
        off += 12;
    }
    if (fvf & fvf::PSize) {
        // The point size takes up its four bytes but gets no attribute; later offsets must still
        // count it.
        off += 4;
    }
    if (fvf & fvf::Diffuse) {
        layout.elements.push_back({0, off, vsd::Color, kAttrDiffuse});
        off += 4;
    }
    if (fvf & fvf::Specular) {
        layout.elements.push_back({0, off, vsd::Color, kAttrSpecular});
        off += 4;
    }
    const std::uint32_t sets = (fvf & fvf::TexCountMask) >> fvf::TexCountShift;
    if (sets > 8) {
        return false;
    }
    for (std::uint32_t i = 0; i < sets; ++i) {
        // Each set has two bits from bit 16 up, with codes out of numeric order: 0 means two
        // floats, 1 three, 2 four and 3 one. The element type is n - 1, as the float types start
        // at 0 with a single float.
        const std::uint32_t bits = (fvf >> (16 + 2 * i)) & 3;
        const std::uint32_t n = bits == 0 ? 2 : bits == 1 ? 3 : bits == 2 ? 4 : 1;
        layout.elements.push_back({0, off, n - 1, kAttrTex0 + i});
        off += 4 * n;
    }
    layout.fvfStride = off;
    return true;
}

// Reads tokens up to the end token, the only way to succeed. Stream and offset carry over from
// token to token, so order matters. On failure error is set and out may be partly filled.
bool ParseDeclaration(const std::uint32_t* tokens, std::size_t count, DeclarationInfo& out, std::string& error) {
    out = {};
    static const std::uint32_t kTypeBytes[] = {4, 8, 12, 16, 4, 4, 4, 8};
    std::uint32_t stream = 0;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t t = tokens[i];
        if (t == vsd::End) {
            return true;
        }
        const std::uint32_t kind = t >> 29;
        switch (kind) {
            case 0:
                break; // nop
            case 1:
                stream = t & 0xF;
                // Offsets count from the start of a stream's vertex, so selecting a stream begins
                // again at 0.
                offset = 0;
                if (t & 0x10000000) {
                    error = "tessellator streams are not supported";
                    return false;
                }
                break;
            case 2:
                if (t & 0x10000000) {
                    // The skip length is given in units of four bytes.
                    offset += ((t >> 16) & 0xF) * 4; // skip
                } else {
                    const std::uint32_t type = (t >> 16) & 0xF, reg = t & 0x1F;
                    // The type limit also keeps the lookup in kTypeBytes within its eight entries.
                    // For example, 0x40020003 is type 2 for register 3 and moves the offset on by
                    // 12 bytes.
                    if (type > vsd::Short4 || reg >= 16) {
                        error = "bad register token in declaration";
                        return false;
                    }
                    out.layout.elements.push_back({stream, offset, type, reg});
                    offset += kTypeBytes[type];
                }
                break;
            case 4: {
                const std::uint32_t n = (t >> 25) & 0xF, addr = t & 0x7F;
                // The block's last float is at i + 4n, which must lie inside the tokens: two
                // constants announced at token 5 need at least 14 tokens. The registers must also
                // fit the 96 that uC holds.
                if (i + std::size_t(n) * 4 >= count || addr + n > 96) {
                    error = "constant block runs past the declaration";
                    return false;
                }
                for (std::uint32_t k = 0; k < n; ++k) {
                    std::array<float, 4> v;
                    for (int c = 0; c < 4; ++c) {
                        v[c] = BitsFloat(tokens[i + 1 + k * 4 + c]);
                    }
                    out.constants.emplace_back(addr + k, v);
                }
                // Steps over the floats so they are not read as tokens; the loop's own increment
                // passes the header.
                i += std::size_t(n) * 4;
                break;
            }
            default:
                error = "unknown declaration token";
                return false;
        }
    }
    error = "declaration without end token";
    return false;
}

} // namespace platform::gfx
