#pragma once
// A small software rasterizer for screen triangles, used to fill the 16-bit software depth
// buffer that software-drawn particles are tested against.

#include "engine/core/rasterizer_interface.h"
#include "engine/render/tl_vertex.h"

#include <cstdint>

// Fills the screen triangle a, b, c (pixels, y down) with colour (0xAARRGGBB). Triangles wound
// the other way, wholly off the target, degenerate or with a coordinate that is not a finite
// number are skipped. A pixel is covered when its centre lies inside the triangle; its depth
// value is z x 65536, held to 0..65535.
//
// depth, when given, holds one value per pixel, target->width values a row: a pixel is drawn only
// when its depth value is at most the stored one (plus 4 for a colour whose alpha is not 0xFF),
// and then its value is stored. A target without pixel pointer has only its depth written. With
// one, the target must be 5-6-5 (bitCount 16) or 5-5-5 (bitCount 15) and is left alone otherwise;
// a colour whose alpha is not 0xFF is blended over the pixel by alpha / 256.
void FillTriangleSoftware(const TLVertex* a, const TLVertex* b, const TLVertex* c, const PixelBufferDesc* target,
                          std::uint16_t* depth, std::uint32_t colour);
