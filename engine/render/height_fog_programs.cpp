#include "engine/render/height_fog_programs.h"

#include "platform/gfx/gfx_types.h"

#include <array>
#include <cstddef>

namespace {

namespace vsd = platform::gfx::vsd;
namespace vsp = platform::gfx::vsp;

// ---- token building ----------------------------------------------------------------------

using Opcode = vsp::Opcode;
using vsp::Add, vsp::Dp3, vsp::Dp4, vsp::Max, vsp::Min, vsp::Mov, vsp::Mul, vsp::Rcp, vsp::Rsq, vsp::Sub;

struct Reg {
    std::uint32_t type;
    std::uint32_t num;
};
constexpr Reg R(std::uint32_t n) {
    return {vsp::Temp, n};
}
constexpr Reg V(std::uint32_t n) {
    return {vsp::Input, n};
}
constexpr Reg C(std::uint32_t n) {
    return {vsp::Const, n};
}
constexpr Reg kPos{vsp::RastOut, 0}, kFog{vsp::RastOut, 1}, kD0{vsp::AttrOut, 0};
constexpr Reg T(std::uint32_t n) {
    return {vsp::TexOut, n};
}

// Write masks.
constexpr std::uint32_t X = 1, Y = 2, Z = 4, W = 8, XY = X | Y, ZW = Z | W, XYZ = X | Y | Z, XYZW = 15;

// Swizzles: all four components, or one replicated.
constexpr std::uint32_t kAll = 0xE4, kX = 0x00, kY = 0x55, kZ = 0xAA, kW = 0xFF;

constexpr std::uint32_t Dst(Reg r, std::uint32_t mask = XYZW) {
    return vsp::DstParam(r.type, r.num, mask);
}
constexpr std::uint32_t Src(Reg r, std::uint32_t swizzle = kAll) {
    return vsp::SrcParam(r.type, r.num, swizzle);
}

// One instruction and the line of the source it was assembled from.
struct Instruction {
    std::uint32_t line;
    std::uint32_t opcode;
    std::uint32_t dst;
    std::array<std::uint32_t, 2> src;
    std::uint32_t sources;
};
constexpr Instruction I(std::uint32_t line, Opcode op, std::uint32_t dst, std::uint32_t s0) {
    return {line, op, dst, {s0, 0}, 1};
}
constexpr Instruction I(std::uint32_t line, Opcode op, std::uint32_t dst, std::uint32_t s0, std::uint32_t s1) {
    return {line, op, dst, {s0, s1}, 2};
}

// Comment tags, as four characters read as a little-endian word.
constexpr std::uint32_t Tag(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

constexpr std::size_t NameWords(std::size_t nameWithNul) {
    return (nameWithNul + 3) / 4;
}

// Version, a "FILE" comment with the source name (NUL-terminated, zero-padded), a "LINE"
// comment with the source line of each instruction in order, the instructions, the end token.
template <std::size_t NameLen, std::size_t A, std::size_t B>
constexpr std::size_t ProgramTokens(const char (&)[NameLen], const Instruction (&head)[A],
                                    const Instruction (&tail)[B]) {
    std::size_t n = 1 + 2 + NameWords(NameLen) + 2 + A + B + 1;
    for (const Instruction& i : head) {
        n += 2 + i.sources;
    }
    for (const Instruction& i : tail) {
        n += 2 + i.sources;
    }
    return n;
}

template <std::size_t Tokens, std::size_t NameLen, std::size_t A, std::size_t B>
constexpr std::array<std::uint32_t, Tokens> Assemble(const char (&name)[NameLen], const Instruction (&head)[A],
                                                     const Instruction (&tail)[B]) {
    std::array<std::uint32_t, Tokens> t{};
    std::size_t n = 0;
    t[n++] = vsp::Version10;
    t[n++] = vsp::Comment(std::uint32_t(1 + NameWords(NameLen)));
    t[n++] = Tag('F', 'I', 'L', 'E');
    for (std::size_t w = 0; w < NameWords(NameLen); ++w) {
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t at = w * 4 + b;
            word |= std::uint32_t(at < NameLen ? std::uint8_t(name[at]) : 0) << (8 * b);
        }
        t[n++] = word;
    }
    t[n++] = vsp::Comment(std::uint32_t(1 + A + B));
    t[n++] = Tag('L', 'I', 'N', 'E');
    for (const Instruction& i : head) {
        t[n++] = i.line;
    }
    for (const Instruction& i : tail) {
        t[n++] = i.line;
    }
    auto emit = [&](const Instruction& i) {
        t[n++] = i.opcode;
        t[n++] = i.dst;
        for (std::uint32_t s = 0; s < i.sources; ++s) {
            t[n++] = i.src[s];
        }
    };
    for (const Instruction& i : head) {
        emit(i);
    }
    for (const Instruction& i : tail) {
        emit(i);
    }
    t[n++] = vsp::End;
    return t;
}

// ---- the programs --------------------------------------------------------------------------

// Lines 1 to 26 of both sources:
//  1 vs.1.0
//  2 ; clip position
//  3 dp4 oPos.x, v0, c0
//  4 dp4 oPos.y, v0, c1
//  5 dp4 oPos.z, v0, c2
//  6 dp4 oPos.w, v0, c3
//  7 ; world position
//  8 dp4 r0.x, v0, c4
//  9 dp4 r0.y, v0, c5
// 10 dp4 r0.z, v0, c6
// 11 ; how deep the vertex lies in the band, 0..1
// 12 sub r1.x, c8.x, r0.z
// 13 mul r1.x, r1.x, c8.y
// 14 max r1.x, r1.x, c9.x
// 15 min r1.x, r1.x, c9.w
// 16 ; distance to the eye
// 17 sub r2.xyz, r0, c7
// 18 dp3 r2.w, r2, r2
// 19 rsq r2.w, r2.w
// 20 rcp r2.w, r2.w
// 21 ; fog amount, no less than the camera offset; 1 = no fog
// 22 mul r3.x, r2.w, c8.z
// 23 mul r3.x, r3.x, r1.x
// 24 min r3.x, r3.x, c9.w
// 25 max r3.x, r3.x, c8.w
// 26 sub oFog.x, c9.w, r3.x
constexpr Instruction kHeightFog[] = {
    I(3, Dp4, Dst(kPos, X), Src(V(0)), Src(C(0))),
    I(4, Dp4, Dst(kPos, Y), Src(V(0)), Src(C(1))),
    I(5, Dp4, Dst(kPos, Z), Src(V(0)), Src(C(2))),
    I(6, Dp4, Dst(kPos, W), Src(V(0)), Src(C(3))),
    I(8, Dp4, Dst(R(0), X), Src(V(0)), Src(C(4))),
    I(9, Dp4, Dst(R(0), Y), Src(V(0)), Src(C(5))),
    I(10, Dp4, Dst(R(0), Z), Src(V(0)), Src(C(6))),
    I(12, Sub, Dst(R(1), X), Src(C(8), kX), Src(R(0), kZ)),
    I(13, Mul, Dst(R(1), X), Src(R(1), kX), Src(C(8), kY)),
    I(14, Max, Dst(R(1), X), Src(R(1), kX), Src(C(9), kX)),
    I(15, Min, Dst(R(1), X), Src(R(1), kX), Src(C(9), kW)),
    I(17, Sub, Dst(R(2), XYZ), Src(R(0)), Src(C(7))),
    I(18, Dp3, Dst(R(2), W), Src(R(2)), Src(R(2))),
    I(19, Rsq, Dst(R(2), W), Src(R(2), kW)),
    I(20, Rcp, Dst(R(2), W), Src(R(2), kW)),
    I(22, Mul, Dst(R(3), X), Src(R(2), kW), Src(C(8), kZ)),
    I(23, Mul, Dst(R(3), X), Src(R(3), kX), Src(R(1), kX)),
    I(24, Min, Dst(R(3), X), Src(R(3), kX), Src(C(9), kW)),
    I(25, Max, Dst(R(3), X), Src(R(3), kX), Src(C(8), kW)),
    I(26, Sub, Dst(kFog, X), Src(C(9), kW), Src(R(3), kX)),
};

// PrelitVC.vsh, after line 26:
// 27 ; vertex colour
// 28 mov oD0, v2
// 29 ; texture transform of (u, v, 0, 1)
// 30 mov r4.zw, c9
// 31 add r4.xy, c9, v3
// 32 dp4 oT0.x, r4, c10
// 33 dp4 oT0.y, r4, c11
// 34 ; normal
// 35 mov oT1.xyz, v1
constexpr char kPrelitVCName[] = "PrelitVC.vsh";
constexpr Instruction kPrelitVCTail[] = {
    I(28, Mov, Dst(kD0), Src(V(2))),
    I(30, Mov, Dst(R(4), ZW), Src(C(9))),
    I(31, Add, Dst(R(4), XY), Src(C(9)), Src(V(3))),
    I(32, Dp4, Dst(T(0), X), Src(R(4)), Src(C(10))),
    I(33, Dp4, Dst(T(0), Y), Src(R(4)), Src(C(11))),
    I(35, Mov, Dst(T(1), XYZ), Src(V(1))),
};

// LMFog.vsh, after line 26:
// 27 ; white
// 28 mov oD0, c9.w
// 29 ; texture transform of (u, v, 0, 1)
// 30 mov r4.zw, c9
// 31 add r4.xy, c9, v2
// 32 dp4 oT0.x, r4, c10
// 33 dp4 oT0.y, r4, c11
// 34 ; light-map coordinates, normal
// 35 mov oT1.xy, v3
// 36 mov oT2.xyz, v1
constexpr char kLMFogName[] = "LMFog.vsh";
constexpr Instruction kLMFogTail[] = {
    I(28, Mov, Dst(kD0), Src(C(9), kW)),
    I(30, Mov, Dst(R(4), ZW), Src(C(9))),
    I(31, Add, Dst(R(4), XY), Src(C(9)), Src(V(2))),
    I(32, Dp4, Dst(T(0), X), Src(R(4)), Src(C(10))),
    I(33, Dp4, Dst(T(0), Y), Src(R(4)), Src(C(11))),
    I(35, Mov, Dst(T(1), XY), Src(V(3))),
    I(36, Mov, Dst(T(2), XYZ), Src(V(1))),
};

constexpr auto kPrelitVC =
    Assemble<ProgramTokens(kPrelitVCName, kHeightFog, kPrelitVCTail)>(kPrelitVCName, kHeightFog, kPrelitVCTail);
constexpr auto kLMFog = Assemble<ProgramTokens(kLMFogName, kHeightFog, kLMFogTail)>(kLMFogName, kHeightFog, kLMFogTail);

constexpr std::uint32_t kPrelitVCDeclaration[] = {vsd::Stream(0),
                                                  vsd::Reg(0, vsd::Float3), // position
                                                  vsd::Reg(1, vsd::Float3), // normal
                                                  vsd::Reg(2, vsd::Color),  // colour
                                                  vsd::Reg(3, vsd::Float2), // texture coordinates
                                                  vsd::End};

constexpr std::uint32_t kLMFogDeclaration[] = {vsd::Stream(0),
                                               vsd::Reg(0, vsd::Float3), // position
                                               vsd::Reg(1, vsd::Float3), // normal
                                               vsd::Reg(2, vsd::Float2), // texture coordinates
                                               vsd::Reg(3, vsd::Float2), // light-map coordinates
                                               vsd::End};

} // namespace

std::span<const std::uint32_t> PrelitVCProgram() {
    return kPrelitVC;
}

std::span<const std::uint32_t> PrelitVCDeclaration() {
    return kPrelitVCDeclaration;
}

std::span<const std::uint32_t> LMFogProgram() {
    return kLMFog;
}

std::span<const std::uint32_t> LMFogDeclaration() {
    return kLMFogDeclaration;
}
