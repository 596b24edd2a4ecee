#include "engine/core/debug.h"

#include "platform/debug/debug.h"

#include <cstdio>

void DebugVPrintf(const char* format, va_list args) {
    char buffer[1024];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return;
    platform::DebugOutput(buffer);
}

void DebugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugVPrintf(format, args);
    va_end(args);
}

void DebugOutputString(const char* text) {
    if (text)
        platform::DebugOutput(text);
}
