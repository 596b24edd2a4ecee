#pragma once
// libs: brevolt_platform_debug
// Fuzz targets feed damaged input on purpose: the debug lines and message boxes it causes are
// dropped from the first call on.

#include "platform/debug/debug.h"

#include <string_view>

namespace fuzzsupport {

inline void Quiet() {
    static const bool quiet =
        (platform::SetDebugSink([](std::string_view) {}), platform::SetMessageBoxesEnabled(false), true);
    (void)quiet;
}

} // namespace fuzzsupport
