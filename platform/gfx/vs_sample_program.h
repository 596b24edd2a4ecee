#pragma once
// A small valid vs.1.1 program for tests and fuzz seeds to start from: oPos = v0 x c0..c3
// (m4x4), oD0 = v1 (mov), end. It reads v0 and v1 and writes oPos and oD0.

#include "platform/gfx/gfx_types.h"

#include <array>
#include <cstdint>

namespace platform::gfx {

inline constexpr std::array<std::uint32_t, 9> kSampleVertexProgram = {vsp::Version11,
                                                                      20u,
                                                                      0x80000000u | (4u << 28) | (0xFu << 16),
                                                                      0x80000000u | (1u << 28) | (0xE4u << 16),
                                                                      0x80000000u | (2u << 28) | (0xE4u << 16),
                                                                      1u,
                                                                      0x80000000u | (5u << 28) | (0xFu << 16),
                                                                      0x80000000u | (1u << 28) | (0xE4u << 16) | 1u,
                                                                      vsp::End};

} // namespace platform::gfx
