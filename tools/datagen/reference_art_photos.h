#pragma once
// The reference section's generated photographs.

#include "tools/datagen/paint.h"

namespace datagen::reference {

// Photograph `frame` of photograph set `setIndex` (0 to 23) painted across w x h pixels; the same
// picture at any size, so index pages can show it small.
Painter PhotoPainter(int setIndex, int frame, int w, int h);

} // namespace datagen::reference
