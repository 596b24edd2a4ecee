#pragma once
// The reference section's generated photographs.

#include "tools/datagen/paint.h"

namespace datagen::reference {

// Photograph `frame` of photograph set `setIndex` (0 to 23) painted across w x h pixels; the same
// picture at any size, so index pages can show it small.
Painter PhotoPainter(int setIndex, int frame, int w, int h);

// The scene (0 to 5: camp, battery, farm, crossing, railway, soldier) that photograph shows.
inline int PhotoScene(int setIndex, int frame) {
    return (setIndex * 5 + frame * 2) % 6;
}

} // namespace datagen::reference
