/*
 * Sends text to the platform's debug output and switches three diagnostic flags on by word.
 * ParseDebugCommandLine searches the command line for a word, while WatchDebugWords matches typed
 * letters one event at a time and keeps its progress per word between calls. A word typed to its
 * end sets its flags, shows a confirmation and clears the key marks of the letters. The flags, the
 * progress and the command line text are plain globals without locking.
 */
#include "engine/core/debug.h"

#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/session.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"

#include <cstdio>
#include <cstring>

bool EngineDiagnosticsFlag = false;
bool GameDiagnosticsFlag = false;
bool CheatsFlag = false;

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

void ReportFileOpenError(const char* path) {
    DebugOutputString("Error Loading File: '");
    DebugOutputString(path);
    DebugOutputString("' - Check Path and File Exists!\n");
    DebugOutputString("Current Working Directory: ");
    DebugOutputString(platform::WorkingDirectory().c_str());
    DebugOutputString("\n");
}

void ReportFileCreateError(const char* path) {
    DebugOutputString("Error Creating File: '");
    DebugOutputString(path);
    DebugOutputString("' - Check Path and File Attributes!\n");
}

// Tries each start in text and compares character by character. Setting bit 0x20 folds case, so A
// (0x41) and a (0x61) compare equal. The p[i] test stops at the terminator when text ends inside a
// possible match.
const char* FindSubstringNoCase(const char* text, const char* word) {
    if (!text || !word || !*text || !*word)
        return nullptr;
    std::size_t wordLength = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        std::size_t i = 0;
        while (i < wordLength && p[i] && (p[i] | 0x20) == (word[i] | 0x20))
            ++i;
        if (i == wordLength)
            return p;
    }
    return nullptr;
}

namespace {

struct DebugWord {
    const char* word;
    bool engine, game, cheats;
    const char* confirmation;
};

const DebugWord kWords[] = {
    {"NoxTrace", true, true, true, "All debugging enabled."},
    {"MotorTracer", true, false, false, "MotorTracerging enabled."},
    {"PlayProbe", false, true, false, "Game Debugging Enabled."},
    {"GiveMeGolds", false, false, true, "Cheats enabled."},
};

// Letters matched so far for each entry of kWords, in the same order; this size and the loop in
// WatchDebugWords must follow the table.
int g_matched[4] = {};
char g_lastChar = 0;
std::string g_commandLine;

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

void SetCommandLineText(std::string text) {
    g_commandLine = std::move(text);
}
// The pointer stays valid only until the next SetCommandLineText.
const char* GetCommandLineText() {
    return g_commandLine.c_str();
}

void ResetDebugKeyStates() {
    platform::KeyState& keys = platform::GlobalKeyState();
    for (const DebugWord& w : kWords)
        for (const char* p = w.word; *p; ++p)
            keys.TakePressed(static_cast<std::uint8_t>(Upper(*p)));
}

void ParseDebugCommandLine(const char* commandLine) {
    ResetDebugKeyStates();
    EngineDiagnosticsFlag = GameDiagnosticsFlag = CheatsFlag = false;
    if (FindSubstringNoCase(commandLine, "NoxTrace"))
        EngineDiagnosticsFlag = GameDiagnosticsFlag = CheatsFlag = true;
    else if (FindSubstringNoCase(commandLine, "PlayProbe"))
        GameDiagnosticsFlag = true;
}

void ResetDebugWordWatcher() {
    for (int& m : g_matched)
        m = 0;
    g_lastChar = 0;
}

void WatchDebugWords(const InputEvent* event) {
    if (!event || event->code != 0)
        return;
    // The character arrives as a number in y. Codes from 128 to 255 turn negative here and are
    // dropped along with zero.
    auto ch = static_cast<signed char>(static_cast<int>(event->y));
    if (ch <= 0)
        return;
    char c = Upper(static_cast<char>(ch));
    // Skipping a repeat of the last letter keeps a held key from breaking a match; a word with a
    // doubled letter could therefore never be completed.
    if (c == g_lastChar)
        return;
    g_lastChar = c;
    for (int i = 0; i < 4; ++i) {
        const DebugWord& w = kWords[i];
        if (c == Upper(w.word[g_matched[i]])) {
            if (w.word[++g_matched[i]] != '\0')
                continue;
            // Or-ing only adds flags: PlayProbe typed after NoxTrace leaves all three on.
            EngineDiagnosticsFlag |= w.engine;
            GameDiagnosticsFlag |= w.game;
            CheatsFlag |= w.cheats;
            g_matched[i] = 0;
            if (CGameWorld* world = CGameWorld::GetInstance())
                if (CSessionManagerBase* session = world->GetSessionManager())
                    if (CMessageOverlay* overlay = session->GetMessageOverlay())
                        overlay->AddMessage(w.confirmation, 0);
            std::string line = std::string(w.confirmation) + "\n";
            DebugOutputString(line.c_str());
            ResetDebugKeyStates();
        } else {
            // A wrong letter may still begin the word: after P, L, another P sets the progress to
            // 1, not 0.
            g_matched[i] = (c == Upper(w.word[0])) ? 1 : 0;
        }
    }
}
