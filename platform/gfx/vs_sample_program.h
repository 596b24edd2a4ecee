#pragma once
// A small valid vs.1.1 program for tests and fuzz seeds to start from: oPos = v0 x c0..c3
// (m4x4), oD0 = v1 (mov), end. It reads v0 and v1 and writes oPos and oD0.

#include "platform/gfx/gfx_types.h"

#include <array>
#include <cstdint>

namespace platform::gfx {

inline constexpr std::array<std::uint32_t, 9> kSampleVertexProgram = {vsp::Version11,
                                                                      vsp::M4x4,
                                                                      vsp::DstParam(vsp::RastOut, 0),
                                                                      vsp::SrcParam(vsp::Input, 0),
                                                                      vsp::SrcParam(vsp::Const, 0),
                                                                      vsp::Mov,
                                                                      vsp::DstParam(vsp::AttrOut, 0),
                                                                      vsp::SrcParam(vsp::Input, 1),
                                                                      vsp::End};

} // namespace platform::gfx
