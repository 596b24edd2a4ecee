#pragma once
// Debug output and the hidden debugging modes. Three process-wide flags are switched on by a
// word on the command line or typed during play, and stay on until the program ends.

#include <cstdarg>
#include <string>

struct InputEvent;

// Formats printf-style into a 1024-byte buffer (longer text is cut at 1023 characters)
// and sends it to the debug output.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugVPrintf(const char* format, va_list args);

// Sends text as it stands to the debug output.
void DebugOutputString(const char* text);

// The standard diagnostics of a file that could not be opened for reading (with the working
// directory) or created for writing.
void ReportFileOpenError(const char* path);
void ReportFileCreateError(const char* path);

extern bool EngineDiagnosticsFlag;
extern bool GameDiagnosticsFlag;
extern bool CheatsFlag;

// The first position in text at which word starts, letters compared without case; null when
// either is null or empty or there is no match.
const char* FindSubstringNoCase(const char* text, const char* word);

// Reads the switches from the command line: clears the flags, then "NoxTrace" sets all three
// and otherwise "PlayProbe" sets the game flag.
void ParseDebugCommandLine(const char* commandLine);

// Feeds one input event of the step to the typing watcher.
void WatchDebugWords(const InputEvent* event);

// Clears the pressed-since-last-asked marks of every letter of the words, so that the typed
// letters do not count as key presses for code that asks.
void ResetDebugKeyStates();

// The whole command line as one text (the program name and its arguments, spaces between).
void SetCommandLineText(std::string text);
const char* GetCommandLineText();

// Tests: forget the typing watcher's progress.
void ResetDebugWordWatcher();
