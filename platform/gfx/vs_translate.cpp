// vs.1.0/1.1 token programs to GLSL. Each instruction becomes one or a few GLSL statements on
// vec4 registers; results follow the instruction set's definitions (rcp and rsq of 0 give
// infinity, rsq takes |x|, expp/logp give their four documented components, relative
// constants outside the file read as 0). One table names every instruction with its source
// count and the GLSL of its result.

#include "platform/gfx/gl_internal.h"

#include <string>

namespace platform::gfx {

namespace {

// The GLSL of an instruction's vec4 result from its source expressions.
using ResultExpr = std::string (*)(const std::string* s);

std::string Vec4(const std::string& e) {
    return std::string("vec4(").append(e).append(")");
}
// Picks w after the swizzle has been applied, which is how the scalar instructions choose their
// input: a source of r1.x arrives as r1.xxxx, so its w holds x.
std::string W(const std::string& e) {
    return std::string("(").append(e).append(").w");
}
std::string Call1(const char* fn, const std::string& a) {
    return std::string(fn).append("(").append(a).append(")");
}
std::string Call(const char* fn, const std::string& a, const std::string& b) {
    return std::string(fn).append("(").append(a).append(", ").append(b).append(")");
}

// Run uses sources to find how many tokens to step over, so a wrong count would make it read the
// next instruction from the wrong place. A row needs expr or a non-zero rows unless sources is -1,
// since Run calls expr without testing it.
struct OpcodeInfo {
    std::uint32_t opcode;
    const char* name;
    int sources;       // source parameters after the destination; -1 for none and no destination
    ResultExpr expr;   // null for nop and the matrix macros
    int rows = 0;      // matrix macros: rows of the matrix, one result component each
    bool dot3 = false; // matrix macros: three-component rows
};

// The expressions can join their sources with bare operators because Source returns a single
// operand: a register, a swizzled register or a negation in parentheses.
const OpcodeInfo kOpcodes[] = {
    {vsp::Nop, "nop", -1, nullptr},
    {vsp::Mov, "mov", 1, [](const std::string* s) { return s[0]; }},
    {vsp::Add, "add", 2, [](const std::string* s) { return s[0] + " + " + s[1]; }},
    {vsp::Sub, "sub", 2, [](const std::string* s) { return s[0] + " - " + s[1]; }},
    {vsp::Mad, "mad", 3, [](const std::string* s) { return s[0] + " * " + s[1] + " + " + s[2]; }},
    {vsp::Mul, "mul", 2, [](const std::string* s) { return s[0] + " * " + s[1]; }},
    {vsp::Rcp, "rcp", 1,
     [](const std::string* s) {
         // Zero is tested in the shader because GLSL does not promise infinity for a division by
         // zero. Wrapping the scalar in vec4 copies it to all four components.
         const std::string w = W(s[0]);
         return Vec4(w + " == 0.0 ? kInf : 1.0 / " + w);
     }},
    {vsp::Rsq, "rsq", 1,
     [](const std::string* s) {
         // inversesqrt is undefined for zero and below, so zero takes its own branch and abs
         // covers the negatives: -4 gives 0.5.
         const std::string w = W(s[0]);
         return Vec4(w + " == 0.0 ? kInf : inversesqrt(abs(" + w + "))");
     }},
    {vsp::Dp3, "dp3", 2,
     [](const std::string* s) { return Vec4(Call("dot", "(" + s[0] + ").xyz", "(" + s[1] + ").xyz")); }},
    {vsp::Dp4, "dp4", 2, [](const std::string* s) { return Vec4(Call("dot", s[0], s[1])); }},
    {vsp::Min, "min", 2, [](const std::string* s) { return Call("min", s[0], s[1]); }},
    {vsp::Max, "max", 2, [](const std::string* s) { return Call("max", s[0], s[1]); }},
    {vsp::Slt, "slt", 2, [](const std::string* s) { return Vec4(Call("lessThan", s[0], s[1])); }},
    {vsp::Sge, "sge", 2, [](const std::string* s) { return Vec4(Call("greaterThanEqual", s[0], s[1])); }},
    {vsp::Exp, "exp", 1, [](const std::string* s) { return Vec4(Call1("exp2", W(s[0]))); }},
    {vsp::Log, "log", 1,
     [](const std::string* s) {
         const std::string w = W(s[0]);
         return Vec4(w + " == 0.0 ? -kInf : log2(abs(" + w + "))");
     }},
    {vsp::Lit, "lit", 1,
     [](const std::string* s) {
         // The input (0.5, 0.25, 0, 2) gives (1, 0.5, 0.0625, 1), z being 0.25 squared. z is 0
         // unless x and y are both positive, which also keeps pow away from bases of zero and
         // below.
         const std::string S = "(" + s[0] + ")";
         return "vec4(1.0, max(" + S + ".x, 0.0), (" + S + ".x > 0.0 && " + S + ".y > 0.0) ? pow(" + S + ".y, clamp(" +
                S + ".w, -128.0, 128.0)) : 0.0, 1.0)";
     }},
    {vsp::Dst, "dst", 2,
     [](const std::string* s) {
         return "vec4(1.0, (" + s[0] + ").y * (" + s[1] + ").y, (" + s[0] + ").z, (" + s[1] + ").w)";
     }},
    {vsp::Frc, "frc", 1, [](const std::string* s) { return s[0] + " - floor(" + s[0] + ")"; }},
    {vsp::M4x4, "m4x4", 2, nullptr, 4, false},
    {vsp::M4x3, "m4x3", 2, nullptr, 3, false},
    {vsp::M3x4, "m3x4", 2, nullptr, 4, true},
    {vsp::M3x3, "m3x3", 2, nullptr, 3, true},
    {vsp::M3x2, "m3x2", 2, nullptr, 2, true},
    {vsp::Expp, "expp", 1,
     [](const std::string* s) {
         // For w = 2.5 the result is (4, 0.5, about 5.66, 1).
         const std::string w = W(s[0]);
         return "vec4(exp2(floor(" + w + ")), " + w + " - floor(" + w + "), exp2(" + w + "), 1.0)";
     }},
    {vsp::Logp, "logp", 1,
     [](const std::string* s) {
         // Splits the magnitude into exponent and mantissa: 10 gives 3, 10 / 8 = 1.25, about 3.32,
         // and 1. Zero needs its own vec4 since log2(0) is undefined.
         const std::string A = Call1("abs", W(s[0]));
         return "(" + A + " == 0.0 ? vec4(-kInf, 1.0, -kInf, 1.0) : vec4(floor(log2(" + A + ")), " + A +
                " / exp2(floor(log2(" + A + "))), log2(" + A + "), 1.0))";
     }},
};

const OpcodeInfo* FindOpcode(std::uint32_t opcode) {
    for (const OpcodeInfo& info : kOpcodes) {
        if (info.opcode == opcode) {
            return &info;
        }
    }
    return nullptr;
}

// State for translating one program: Run walks the tokens, Dest and Source turn parameters into
// GLSL text and note the registers used, and Emit and EmitMatrix append statements to out.body. A
// failing helper sets error and returns false, and its caller passes that straight up. By then out
// may be partly filled, so it counts only when Run returns true.
struct Translator {
    TranslatedShader out;
    std::string error;

    std::string Num(std::uint32_t v) { return std::to_string(v); }

    // Register name of a source; `rowOffset` picks the following registers of the m*x* macros.
    bool SourceReg(std::uint32_t tok, std::uint32_t rowOffset, std::string& name) {
        const std::uint32_t type = (tok >> 28) & 7, num = tok & 0x1FFF;
        const bool relative = (tok >> 13) & 1;
        switch (type) {
            case vsp::Temp:
                // The row offset is part of the range test, so a macro that starts near the end of
                // the registers fails instead of naming a missing one: r10 with offset 2 is 12 and
                // is refused.
                if (num + rowOffset >= 12 || relative) {
                    error = "bad temporary register";
                    return false;
                }
                name = Named("r", num + rowOffset);
                return true;
            case vsp::Input:
                if (num + rowOffset >= 16 || relative) {
                    error = "bad input register";
                    return false;
                }
                out.inputMask |= 1u << (num + rowOffset);
                name = Named("v", num + rowOffset);
                return true;
            case vsp::Const:
                // The index depends on the value of a0 while the shader runs, so the limit of 96
                // cannot be tested here.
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

    // Builds the operand in order: register, then swizzle, then sign. rowOffset is 0 except for
    // matrix rows, so a matrix source's swizzle and sign apply to each of its rows.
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
        // Two bits pick each component, the lowest pair for x. 0xE4 is binary 11 10 01 00, the
        // plain xyzw order, and needs no suffix; 0x1B gives .wzyx.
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
            case vsp::Temp:
                if (num >= 12) {
                    error = "bad temporary register";
                    return false;
                }
                name = Named("r", num);
                break;
            case vsp::Addr:
                if (num != 0) {
                    error = "bad address register";
                    return false;
                }
                isAddress = true;
                name = "a0";
                break;
            case vsp::RastOut:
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
            case vsp::AttrOut:
                if (num > 1) {
                    error = "bad colour output";
                    return false;
                }
                name = Named("oD", num);
                out.outputMask |= 4u << num;
                break;
            case vsp::TexOut:
                if (num > 7) {
                    error = "bad texture coordinate output";
                    return false;
                }
                name = Named("oT", num);
                // The shifts place texture coordinates after the two colours: oD1 gives 4 << 1 =
                // 8, and oT3 gives 16 << 3 = 128.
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
        // Letters are added in x, y, z, w order, so a full mask is exactly the string that Emit
        // compares with. A mask of 0xA gives yw.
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

    // The right side is masked too, so that both sides have the same number of components: r0.yw =
    // (r1 + r2).yw. The parentheses make the mask apply to the sum and not to r2 alone.
    void Emit(const std::string& dst, const std::string& mask, const std::string& vec4Expr) {
        if (mask == "xyzw") {
            out.body += "    " + dst + " = " + vec4Expr + ";\n";
        } else {
            out.body += "    " + dst + "." + mask + " = (" + vec4Expr + ")." + mask + ";\n";
        }
    }

    // The m*x* macros: one dot product of the first source with each row, the rows being the
    // second source's register and the ones after it. Only the macro's rows are written.
    bool EmitMatrix(const OpcodeInfo& info, const std::string& dst, const std::string& mask, const std::string& vec,
                    std::uint32_t rowToken) {
        // The rows are gathered first and written by one statement, so a program may use the same
        // register as vector and destination. Writing one component at a time would feed changed
        // values into the later rows.
        std::string comps[4] = {"0.0", "0.0", "0.0", "0.0"};
        std::string written;
        for (int r = 0; r < info.rows; ++r) {
            std::string row;
            if (!Source(rowToken, std::uint32_t(r), row)) {
                return false;
            }
            comps[r] = info.dot3 ? std::string("dot((").append(vec).append(").xyz, (").append(row).append(").xyz)")
                                 : std::string("dot(").append(vec).append(", ").append(row).append(")");
            written += "xyzw"[r];
        }
        std::string eff;
        for (char c : mask) {
            // Keeps the mask letters that the macro has rows for: m4x3 with xyzw writes xyz and
            // leaves w alone. m3x2 with zw leaves nothing, and no statement is emitted.
            if (written.find(c) != std::string::npos) {
                eff += c;
            }
        }
        if (!eff.empty()) {
            Emit(dst, eff, "vec4(" + comps[0] + ", " + comps[1] + ", " + comps[2] + ", " + comps[3] + ")");
        }
        return true;
    }

    // Reads the version token, then instructions up to the end token, which is the only successful
    // way out. Running out of tokens first is an error.
    bool Run(const std::uint32_t* t, std::size_t count) {
        if (count == 0) {
            error = "empty program";
            return false;
        }
        if (t[0] != vsp::Version10 && t[0] != vsp::Version11) {
            error = "not a vs.1.0 or vs.1.1 program";
            return false;
        }
        std::size_t i = 1;
        int n = 0;
        while (i < count) {
            const std::uint32_t tok = t[i];
            const std::uint32_t op = tok & vsp::OpcodeMask;
            if (tok == vsp::End) {
                return true;
            }
            if (op == vsp::CommentOpcode) {
                const std::size_t len = vsp::CommentLength(tok);
                // The comment's tokens must fit in count. They are skipped unread, since their
                // contents could look like instructions or an end token.
                if (i + 1 + len > count) {
                    error = "comment runs past the program";
                    return false;
                }
                i += 1 + len;
                continue;
            }
            const OpcodeInfo* info = FindOpcode(op);
            if (!info) {
                error = "unknown instruction " + Num(op);
                return false;
            }
            if (++n > 256) {
                error = "program too long";
                return false;
            }
            if (info->sources < 0) {
                ++i;
                continue;
            }
            const std::size_t params = 1 + std::size_t(info->sources);
            // The last index read is i + params, so mad, with 4 parameters, at i = 1 needs a count
            // of at least 6.
            if (i + 1 + params > count) {
                error = std::string(info->name) + " runs past the program";
                return false;
            }
            std::string dst, mask;
            bool isAddr = false;
            if (!Dest(t[i + 1], dst, mask, isAddr)) {
                return false;
            }
            std::string s[3];
            // For a matrix macro this reads the second source as row 0 only; EmitMatrix goes back
            // to the raw token for each row.
            for (int k = 0; k < info->sources; ++k) {
                if (!Source(t[i + 2 + k], 0, s[k])) {
                    return false;
                }
            }
            if (isAddr) {
                if (info->opcode != vsp::Mov) {
                    error = std::string("only mov writes the address register, not ") + info->name;
                    return false;
                }
                out.usesAddress = true;
                // floor rounds down where int alone would cut towards zero: -0.5 gives -1, not 0.
                // Only x is taken, whatever the write mask.
                out.body += std::string("    a0 = int(floor((").append(s[0]).append(").x));\n");
            } else if (info->rows) {
                if (!EmitMatrix(*info, dst, mask, s[0], t[i + 3])) {
                    return false;
                }
            } else {
                Emit(dst, mask, info->expr(s));
            }
            i += 1 + params;
        }
        error = "program without end token";
        return false;
    }
};

} // namespace

// Works on its own Translator and moves the result out only at the end, so on failure the caller's
// out is unchanged. A null token pointer leaves tr.error empty and is reported as no program.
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
