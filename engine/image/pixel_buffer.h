#pragma once
// The image library's view of a locked device buffer.

#include "engine/core/rasterizer_interface.h"
#include "engine/image/surface_desc.h"

// Describes a locked buffer as a draw target: bits, width, height and pitch as they stand, and
// the format of the pixel size. A 2-byte buffer is 5-5-5 (15) or 5-6-5 (16) by its green mask,
// and by its bit count when the green mask is neither. The target refers to no palette.
// Returns out.
SurfaceDesc* MakePixelBufferDesc(const PixelBufferDesc& source, SurfaceDesc* out);
