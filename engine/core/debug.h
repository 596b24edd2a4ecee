#pragma once
// Debug output and the hidden debugging modes.

#include <cstdarg>

// Formats printf-style into a 1024-byte buffer (longer text is cut at 1023 characters)
// and sends it to the debug output.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugVPrintf(const char* format, va_list args);

// Sends text as it stands to the debug output.
void DebugOutputString(const char* text);
