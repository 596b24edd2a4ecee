// vs.1.0/1.1 token programs to GLSL. Each instruction becomes one or a few GLSL statements on
// vec4 registers; results follow the instruction set's definitions (rcp and rsq of 0 give
// infinity, rsq takes |x|, expp/logp give their four documented components, relative
// constants outside the file read as 0).

#include "platform/gfx/gl_internal.h"

#include <string>

namespace platform::gfx {

namespace {

enum Opcode : std::uint32_t {
    OpNop = 0,
    OpMov = 1,
    OpAdd = 2,
    OpSub = 3,
    OpMad = 4,
    OpMul = 5,
    OpRcp = 6,
    OpRsq = 7,
    OpDp3 = 8,
    OpDp4 = 9,
    OpMin = 10,
    OpMax = 11,
    OpSlt = 12,
    OpSge = 13,
    OpExp = 14,
    OpLog = 15,
    OpLit = 16,
    OpDst = 17,
    OpFrc = 19,
    OpM4x4 = 20,
    OpM4x3 = 21,
    OpM3x4 = 22,
    OpM3x3 = 23,
    OpM3x2 = 24,
    OpExpp = 78,
    OpLogp = 79,
    OpComment = 0xFFFE,
    OpEnd = 0xFFFF,
};

enum RegType : std::uint32_t {
    RegTemp = 0,
    RegInput = 1,
    RegConst = 2,
    RegAddr = 3,
    RegRastOut = 4,
    RegAttrOut = 5,
    RegTexOut = 6,
};

struct Translator {
    TranslatedShader out;
    std::string error;

    std::string Num(std::uint32_t v) { return std::to_string(v); }

    // Register name of a source; `rowOffset` picks the following registers of the m*x* macros.
    bool SourceReg(std::uint32_t tok, std::uint32_t rowOffset, std::string& name) {
        const std::uint32_t type = (tok >> 28) & 7, num = tok & 0x1FFF;
        const bool relative = (tok >> 13) & 1;
        switch (type) {
            case RegTemp:
                if (num + rowOffset >= 12 || relative) {
                    error = "bad temporary register";
                    return false;
                }
                name = "r" + Num(num + rowOffset);
                return true;
            case RegInput:
                if (num + rowOffset >= 16 || relative) {
                    error = "bad input register";
                    return false;
                }
                out.inputMask |= 1u << (num + rowOffset);
                name = "v" + Num(num + rowOffset);
                return true;
            case RegConst:
                if (relative) {
                    out.usesAddress = true;
                    name = "C(a0 + " + Num(num + rowOffset) + ")";
                    return true;
                }
                if (num + rowOffset >= 96) {
                    error = "constant register out of range";
                    return false;
                }
                name = "uC[" + Num(num + rowOffset) + "]";
                return true;
            default:
                error = "bad source register type";
                return false;
        }
    }

    bool Source(std::uint32_t tok, std::uint32_t rowOffset, std::string& expr) {
        if (!(tok & 0x80000000u)) {
            error = "bad parameter token";
            return false;
        }
        std::string reg;
        if (!SourceReg(tok, rowOffset, reg)) {
            return false;
        }
        const std::uint32_t swz = (tok >> 16) & 0xFF;
        if (swz != 0xE4) {
            static const char comp[] = {'x', 'y', 'z', 'w'};
            reg += '.';
            for (int i = 0; i < 4; ++i) {
                reg += comp[(swz >> (2 * i)) & 3];
            }
        }
        const std::uint32_t mod = (tok >> 24) & 0xF;
        if (mod == 1) {
            reg = "(-" + reg + ")";
        } else if (mod != 0) {
            error = "source modifier not allowed in a vertex program";
            return false;
        }
        expr = reg;
        return true;
    }

    bool Dest(std::uint32_t tok, std::string& name, std::string& mask, bool& isAddress) {
        if (!(tok & 0x80000000u)) {
            error = "bad parameter token";
            return false;
        }
        const std::uint32_t type = (tok >> 28) & 7, num = tok & 0x1FFF;
        isAddress = false;
        switch (type) {
            case RegTemp:
                if (num >= 12) {
                    error = "bad temporary register";
                    return false;
                }
                name = "r" + Num(num);
                break;
            case RegAddr:
                if (num != 0) {
                    error = "bad address register";
                    return false;
                }
                isAddress = true;
                name = "a0";
                break;
            case RegRastOut:
                if (num == 0) {
                    name = "oPos";
                    out.outputMask |= 1;
                } else if (num == 1) {
                    name = "oFog";
                    out.outputMask |= 2;
                } else if (num == 2) {
                    name = "oPts";
                } else {
                    error = "bad output register";
                    return false;
                }
                break;
            case RegAttrOut:
                if (num > 1) {
                    error = "bad colour output";
                    return false;
                }
                name = "oD" + Num(num);
                out.outputMask |= 4u << num;
                break;
            case RegTexOut:
                if (num > 7) {
                    error = "bad texture coordinate output";
                    return false;
                }
                name = "oT" + Num(num);
                out.outputMask |= 16u << num;
                break;
            default:
                error = "bad destination register type";
                return false;
        }
        const std::uint32_t wm = (tok >> 16) & 0xF;
        if (wm == 0) {
            error = "empty write mask";
            return false;
        }
        mask.clear();
        static const char comp[] = {'x', 'y', 'z', 'w'};
        for (int i = 0; i < 4; ++i) {
            if (wm & (1u << i)) {
                mask += comp[i];
            }
        }
        if (((tok >> 20) & 0xF) != 0) {
            error = "result modifier not allowed in a vertex program";
            return false;
        }
        return true;
    }

    void Emit(const std::string& dst, const std::string& mask, const std::string& vec4Expr) {
        if (mask == "xyzw") {
            out.body += "    " + dst + " = " + vec4Expr + ";\n";
        } else {
            out.body += "    " + dst + "." + mask + " = (" + vec4Expr + ")." + mask + ";\n";
        }
    }

    bool Run(const std::uint32_t* t, std::size_t count) {
        if (count == 0) {
            error = "empty program";
            return false;
        }
        if (t[0] != 0xFFFE0100u && t[0] != 0xFFFE0101u) {
            error = "not a vs.1.0 or vs.1.1 program";
            return false;
        }
        std::size_t i = 1;
        int n = 0;
        while (i < count) {
            const std::uint32_t tok = t[i];
            const std::uint32_t op = tok & 0xFFFF;
            if (tok == 0x0000FFFFu) {
                return true;
            }
            if (op == OpComment) {
                const std::size_t len = (tok >> 16) & 0x7FFF;
                if (i + 1 + len > count) {
                    error = "comment runs past the program";
                    return false;
                }
                i += 1 + len;
                continue;
            }
            int srcCount;
            switch (op) {
                case OpNop:
                    srcCount = -1;
                    break;
                case OpMov:
                case OpRcp:
                case OpRsq:
                case OpExp:
                case OpLog:
                case OpLit:
                case OpFrc:
                case OpExpp:
                case OpLogp:
                    srcCount = 1;
                    break;
                case OpMad:
                    srcCount = 3;
                    break;
                case OpAdd:
                case OpSub:
                case OpMul:
                case OpDp3:
                case OpDp4:
                case OpMin:
                case OpMax:
                case OpSlt:
                case OpSge:
                case OpDst:
                case OpM4x4:
                case OpM4x3:
                case OpM3x4:
                case OpM3x3:
                case OpM3x2:
                    srcCount = 2;
                    break;
                default:
                    error = "unknown instruction " + Num(op);
                    return false;
            }
            if (++n > 256) {
                error = "program too long";
                return false;
            }
            if (srcCount < 0) {
                ++i;
                continue;
            }
            if (i + 1 + 1 + std::size_t(srcCount) > count) {
                error = "instruction runs past the program";
                return false;
            }
            std::string dst, mask;
            bool isAddr = false;
            if (!Dest(t[i + 1], dst, mask, isAddr)) {
                return false;
            }
            std::string s[3];
            for (int k = 0; k < srcCount; ++k) {
                if (!Source(t[i + 2 + k], 0, s[k])) {
                    return false;
                }
            }
            if (isAddr && op != OpMov) {
                error = "only mov writes the address register";
                return false;
            }
            if (isAddr) {
                out.usesAddress = true;
                out.body += "    a0 = int(floor((" + s[0] + ").x));\n";
                i += 2 + srcCount;
                continue;
            }
            auto v4 = [](const std::string& e) { return "vec4(" + e + ")"; };
            const std::string W0 = "(" + s[0] + ").w";
            switch (op) {
                case OpMov:
                    Emit(dst, mask, s[0]);
                    break;
                case OpAdd:
                    Emit(dst, mask, s[0] + " + " + s[1]);
                    break;
                case OpSub:
                    Emit(dst, mask, s[0] + " - " + s[1]);
                    break;
                case OpMul:
                    Emit(dst, mask, s[0] + " * " + s[1]);
                    break;
                case OpMad:
                    Emit(dst, mask, s[0] + " * " + s[1] + " + " + s[2]);
                    break;
                case OpMin:
                    Emit(dst, mask, "min(" + s[0] + ", " + s[1] + ")");
                    break;
                case OpMax:
                    Emit(dst, mask, "max(" + s[0] + ", " + s[1] + ")");
                    break;
                case OpSlt:
                    Emit(dst, mask, "vec4(lessThan(" + s[0] + ", " + s[1] + "))");
                    break;
                case OpSge:
                    Emit(dst, mask, "vec4(greaterThanEqual(" + s[0] + ", " + s[1] + "))");
                    break;
                case OpDp3:
                    Emit(dst, mask, v4("dot((" + s[0] + ").xyz, (" + s[1] + ").xyz)"));
                    break;
                case OpDp4:
                    Emit(dst, mask, v4("dot(" + s[0] + ", " + s[1] + ")"));
                    break;
                case OpRcp:
                    Emit(dst, mask, v4(W0 + " == 0.0 ? kInf : 1.0 / " + W0));
                    break;
                case OpRsq:
                    Emit(dst, mask, v4(W0 + " == 0.0 ? kInf : inversesqrt(abs(" + W0 + "))"));
                    break;
                case OpExp:
                    Emit(dst, mask, v4("exp2(" + W0 + ")"));
                    break;
                case OpLog:
                    Emit(dst, mask, v4(W0 + " == 0.0 ? -kInf : log2(abs(" + W0 + "))"));
                    break;
                case OpExpp:
                    Emit(dst, mask,
                         "vec4(exp2(floor(" + W0 + ")), " + W0 + " - floor(" + W0 + "), exp2(" + W0 + "), 1.0)");
                    break;
                case OpLogp: {
                    const std::string A = "abs(" + W0 + ")";
                    Emit(dst, mask,
                         "(" + A + " == 0.0 ? vec4(-kInf, 1.0, -kInf, 1.0) : vec4(floor(log2(" + A + ")), " + A +
                             " / exp2(floor(log2(" + A + "))), log2(" + A + "), 1.0))");
                    break;
                }
                case OpFrc:
                    Emit(dst, mask, s[0] + " - floor(" + s[0] + ")");
                    break;
                case OpLit: {
                    const std::string S = "(" + s[0] + ")";
                    Emit(dst, mask,
                         "vec4(1.0, max(" + S + ".x, 0.0), (" + S + ".x > 0.0 && " + S + ".y > 0.0) ? pow(" + S +
                             ".y, clamp(" + S + ".w, -128.0, 128.0)) : 0.0, 1.0)");
                    break;
                }
                case OpDst:
                    Emit(dst, mask,
                         "vec4(1.0, (" + s[0] + ").y * (" + s[1] + ").y, (" + s[0] + ").z, (" + s[1] + ").w)");
                    break;
                case OpM4x4:
                case OpM4x3:
                case OpM3x4:
                case OpM3x3:
                case OpM3x2: {
                    const int rows = op == OpM4x4 || op == OpM3x4 ? 4 : op == OpM3x2 ? 2 : 3;
                    const bool three = op == OpM3x4 || op == OpM3x3 || op == OpM3x2;
                    std::string comps[4] = {"0.0", "0.0", "0.0", "0.0"};
                    for (int r = 0; r < rows; ++r) {
                        std::string row;
                        if (!Source(t[i + 3], std::uint32_t(r), row)) {
                            return false;
                        }
                        comps[r] =
                            three ? "dot((" + s[0] + ").xyz, (" + row + ").xyz)" : "dot(" + s[0] + ", " + row + ")";
                    }
                    std::string m;
                    for (int r = 0; r < rows; ++r) {
                        m += "xyzw"[r];
                    }
                    // The macro writes only its rows.
                    std::string eff;
                    for (char c : mask) {
                        if (m.find(c) != std::string::npos) {
                            eff += c;
                        }
                    }
                    if (!eff.empty()) {
                        Emit(dst, eff, "vec4(" + comps[0] + ", " + comps[1] + ", " + comps[2] + ", " + comps[3] + ")");
                    }
                    break;
                }
                default:
                    break;
            }
            i += 2 + srcCount;
        }
        error = "program without end token";
        return false;
    }
};

} // namespace

bool TranslateVertexShader(const std::uint32_t* tokens, std::size_t count, TranslatedShader& out, std::string& error) {
    Translator tr;
    if (!tokens || !tr.Run(tokens, count)) {
        error = tr.error.empty() ? "no program" : tr.error;
        return false;
    }
    if (!(tr.out.outputMask & 1)) {
        error = "program does not write oPos";
        return false;
    }
    out = std::move(tr.out);
    return true;
}

} // namespace platform::gfx
