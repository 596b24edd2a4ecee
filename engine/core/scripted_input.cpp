/*
 * Plays a text script as window input, driving the program without a user. Parse turns the lines
 * into m_commands; each Step then advances the clock and either sends one queued stage of events
 * or lets RunCommands go on until a command has to wait or has sent input. A command that needs
 * several steps, such as a click, sends its first stage at once and queues the rest in m_stages,
 * which must be empty before the next command starts. Failures during play end in Fail, which
 * drops what is left and closes the window.
 */
#include "engine/core/scripted_input.h"

#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

using platform::WindowEvent;
using platform::WindowEventType;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The first word of s, and s moved past it and the blanks after it.
std::string_view TakeWord(std::string_view& s) {
    std::size_t end = 0;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])))
        ++end;
    std::string_view word = s.substr(0, end);
    s = Trim(s.substr(end));
    return word;
}

// The whole word must be a decimal number within the bounds: "12a", "+5", an empty word and a
// value too large for 32 bits are refused. An empty word is what TakeWord gives for a missing
// number, so incomplete lines fail here. out is written only on success.
bool ParseNumber(std::string_view word, std::int32_t& out, std::int32_t low, std::int32_t high) {
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A key's virtual-key code from its script name; -1 for none.
std::int32_t KeyCode(std::string_view name) {
    namespace vk = platform::vk;
    struct Named {
        const char* name;
        std::uint8_t code;
    };
    static constexpr Named kNames[] = {
        {"Escape", vk::Escape}, {"Return", vk::Return}, {"Enter", vk::Return}, {"Space", vk::Space}, {"Tab", vk::Tab},
        {"Back", vk::Back},     {"Delete", vk::Delete}, {"Left", vk::Left},    {"Right", vk::Right}, {"Up", vk::Up},
        {"Down", vk::Down},     {"Home", vk::Home},     {"End", vk::End},
    };
    for (const Named& n : kNames)
        if (EqualNoCase(name, n.name))
            return n.code;
    // Comes before the plain codes, so "5" is the digit key with code 53, while key code 5 has to
    // be written "05". Letter and digit keys have the ASCII value of the upper-case character as
    // their code.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::toupper(static_cast<unsigned char>(name[0]));
    std::int32_t f = 0;
    // "F" alone was already taken as the letter. "F13" fails the range here, then fails as a
    // number below, and ends as -1.
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f') && ParseNumber(name.substr(1), f, 1, 12))
        return vk::F(f);
    std::int32_t code = 0;
    if (ParseNumber(name, code, 1, 254))
        return code;
    return -1;
}

WindowEvent KeyEvent(WindowEventType type, std::int32_t key) {
    WindowEvent e;
    e.type = type;
    e.key = static_cast<std::uint8_t>(key);
    return e;
}

WindowEvent PointerEvent(WindowEventType type, std::int32_t x, std::int32_t y, platform::MouseButton button) {
    WindowEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    return e;
}

} // namespace

// A layer marked for deletion counts as gone although it is still listed. Without a world no layer
// is live, so a noscreen command is met at once and a screen command keeps waiting. Names are
// compared with case.
bool HasLiveLayer(const CGameWorld* world, std::string_view name) {
    if (!world)
        return false;
    for (CGameActionLayer* layer : world->Layers())
        if (layer && !layer->IsMarkedForDeletion()) {
            const char* n = layer->GetName();
            if (n && name == n)
                return true;
        }
    return false;
}

bool CScriptedInput::Parse(std::string_view script) {
    // Filled separately and moved in at the end, so a script with a bad line leaves the commands
    // already held untouched.
    std::vector<Command> commands;
    int lineNumber = 0;
    while (!script.empty()) {
        ++lineNumber;
        const std::size_t end = script.find('\n');
        // Trim also removes the '\r' of a CRLF file, and substr accepts npos for a last line
        // without a newline.
        std::string_view line = Trim(script.substr(0, end));
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        std::string_view rest = line;
        const std::string_view word = TakeWord(rest);
        Command c;
        c.line = lineNumber;
        bool ok = true;
        auto oneNumber = [&](Op op) {
            c.op = op;
            // The operands run from left to right, so rest is tested after the number has been
            // taken: "wait 100" passes and "wait 100 ms" is refused.
            ok = ParseNumber(TakeWord(rest), c.a, 0, 0x7fffffff) && rest.empty();
        };
        auto position = [&](Op op) {
            c.op = op;
            ok = ParseNumber(TakeWord(rest), c.a, -4096, 4096) && ParseNumber(TakeWord(rest), c.b, -4096, 4096) &&
                 rest.empty();
        };
        auto text = [&](Op op, bool required) {
            c.op = op;
            // Copied, because the script's memory need not outlive Parse. Blanks inside the text
            // are kept, but those at the end went when the line was trimmed.
            c.text = std::string(rest);
            ok = !required || !c.text.empty();
        };
        if (word == "wait")
            oneNumber(Op::Wait);
        else if (word == "timeout")
            oneNumber(Op::Timeout);
        else if (word == "limit")
            oneNumber(Op::Limit);
        else if (word == "screen")
            text(Op::Screen, true);
        else if (word == "noscreen")
            text(Op::NoScreen, true);
        else if (word == "move")
            position(Op::Move);
        else if (word == "click")
            position(Op::Click);
        else if (word == "rclick")
            position(Op::RightClick);
        else if (word == "key") {
            c.op = Op::Key;
            c.a = KeyCode(TakeWord(rest));
            ok = c.a > 0 && rest.empty();
        } else if (word == "type") {
            text(Op::Type, true);
            // Control characters are keys, not text.
            for (char ch : c.text)
                ok = ok && static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f;
        } else if (word == "log")
            text(Op::Log, false);
        else if (word == "exit") {
            c.op = Op::Exit;
            ok = rest.empty();
        } else
            ok = false;
        if (!ok) {
            DebugPrintf("Script: line %d is not understood: \"%.*s\"\n", lineNumber, static_cast<int>(line.size()),
                        line.data());
            return false;
        }
        commands.push_back(std::move(c));
    }
    m_commands = std::move(commands);
    m_next = 0;
    return true;
}

bool CScriptedInput::LoadFile(const std::string& path) {
    auto bytes = platform::ReadWholeFile(path);
    if (!bytes) {
        DebugPrintf("Script: cannot read \"%s\"\n", path.c_str());
        return false;
    }
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::unique_ptr<CScriptedInput> CScriptedInput::FromEnvironment() {
    const char* path = std::getenv(kScriptVariable);
    if (!path || !*path)
        return nullptr;
    // A script that cannot be read or parsed still gives an object, with m_failed set, so its
    // first Step closes the window. A null result would look the same as no script being asked
    // for.
    auto script = std::make_unique<CScriptedInput>();
    if (!script->LoadFile(path))
        script->m_failed = true;
    else
        DebugPrintf("Script: playing \"%s\" (%zu commands)\n", path, script->m_commands.size());
    return script;
}

void CScriptedInput::PushStage(platform::Window& window, const Stage& stage) {
    for (const WindowEvent& e : stage) {
        // Pointer movement is read from the cursor, as a real pointer's is.
        if (e.type == WindowEventType::PointerMove || e.type == WindowEventType::ButtonDown ||
            e.type == WindowEventType::ButtonUp)
            window.SetCursorPos(e.x, e.y);
        window.PushEvent(e);
    }
}

void CScriptedInput::Fail(platform::Window& window, const char* why) {
    DebugPrintf("Script: failed: %s\n", why);
    m_failed = true;
    // Nothing more may be played, so the queued stages are dropped and m_next is put past the last
    // command.
    m_stages.clear();
    m_next = m_commands.size();
    CloseWindow(window);
}

void CScriptedInput::CloseWindow(platform::Window& window) {
    // Step calls Fail again each time it runs with m_failed set; this check lets only one Close
    // event through.
    if (m_closed)
        return;
    m_closed = true;
    window.PushEvent(KeyEvent(WindowEventType::Close, 0));
}

// Writes the live layers only when the list differs from the last one written, so steps without a
// change add nothing to the log. A layer without a name appears as "?".
void CScriptedInput::NoteLayers(CGameWorld* world) {
    if (!world)
        return;
    std::string names;
    for (CGameActionLayer* layer : world->Layers()) {
        if (!layer || layer->IsMarkedForDeletion())
            continue;
        const char* n = layer->GetName();
        if (!names.empty())
            names += ", ";
        names += n ? n : "?";
    }
    if (names != m_layerNames) {
        m_layerNames = names;
        DebugPrintf("Script: %u ms: layers %s\n", static_cast<unsigned>(m_elapsedMs), names.c_str());
    }
}

// With a timeout of 0 this is true on the very step the wait begins, so an unmet condition fails
// at once.
bool CScriptedInput::DeadlinePassed() {
    return m_clock.Milliseconds() - m_waitStartMs >= m_timeoutMs;
}

void CScriptedInput::Step(platform::Window& window, CGameWorld* world, std::int32_t dueMs) {
    // A negative dueMs moves the clock by kIdleStepMs instead, so waits and the limit still run
    // out. The clock moves before anything else, so the commands below see the new time.
    const std::uint32_t advance = dueMs < 0 ? kIdleStepMs : static_cast<std::uint32_t>(dueMs);
    m_clock.Advance(advance);
    m_elapsedMs += advance;
    NoteLayers(world);
    if (m_failed) {
        Fail(window, "the script could not be played");
        return;
    }
    // Checked even when no command is left: a script that ends without an exit runs on until the
    // limit and then fails. A limit of 5000 still allows a step at exactly 5000 ms.
    if (m_elapsedMs > m_limitMs) {
        char why[96];
        std::snprintf(why, sizeof(why), "the run took longer than %u ms", static_cast<unsigned>(m_limitMs));
        Fail(window, why);
        return;
    }
    // One stage goes out per step, and commands wait until none is left. A click takes three
    // steps, for the move, the press and the release, and the command after it runs on the fourth.
    if (!m_stages.empty()) {
        PushStage(window, m_stages.front());
        m_stages.pop_front();
        return;
    }
    RunCommands(window, world);
}

// Finished waits, timeout, limit and log go straight on to the next command within one call.
// Commands that send events advance m_next themselves and return, so the next command has to wait
// for a later Step.
void CScriptedInput::RunCommands(platform::Window& window, CGameWorld* world) {
    while (m_next < m_commands.size()) {
        const Command& c = m_commands[m_next];
        const std::uint32_t now = m_clock.Milliseconds();
        // The start is taken once, when the command is first reached, and m_waiting keeps later
        // steps from moving it. A "wait 100" reached at 50 ms ends on the first step at 150 ms or
        // later.
        if (!m_waiting && (c.op == Op::Wait || c.op == Op::Screen || c.op == Op::NoScreen)) {
            m_waiting = true;
            m_waitStartMs = now;
        }
        switch (c.op) {
            case Op::Wait:
                if (now - m_waitStartMs < static_cast<std::uint32_t>(c.a))
                    return;
                break;
            case Op::Screen:
            case Op::NoScreen:
                // True while the wanted state is not yet reached: the layer missing for Screen, or
                // still there for NoScreen.
                if (HasLiveLayer(world, c.text) != (c.op == Op::Screen)) {
                    if (DeadlinePassed()) {
                        char why[200];
                        std::snprintf(why, sizeof(why), "line %d: %s \"%s\" after %u ms", c.line,
                                      c.op == Op::Screen ? "no layer" : "still the layer", c.text.c_str(),
                                      static_cast<unsigned>(m_timeoutMs));
                        Fail(window, why);
                    }
                    return;
                }
                DebugPrintf("Script: line %d: %s %s\n", c.line, c.op == Op::Screen ? "reached" : "left",
                            c.text.c_str());
                break;
            case Op::Timeout:
                m_timeoutMs = static_cast<std::uint32_t>(c.a);
                break;
            case Op::Limit:
                m_limitMs = static_cast<std::uint32_t>(c.a);
                break;
            case Op::Log:
                DebugPrintf("Script: %s\n", c.text.c_str());
                break;
            case Op::Move:
                PushStage(window, {PointerEvent(WindowEventType::PointerMove, c.a, c.b, platform::MouseButton::Left)});
                ++m_next;
                return;
            case Op::Click:
            case Op::RightClick: {
                // The pointer rests on the spot for a step before the press, as a hand's does, so
                // that rollovers see it first.
                const auto button = c.op == Op::Click ? platform::MouseButton::Left : platform::MouseButton::Right;
                PushStage(window, {PointerEvent(WindowEventType::PointerMove, c.a, c.b, button)});
                m_stages.push_back({PointerEvent(WindowEventType::ButtonDown, c.a, c.b, button)});
                m_stages.push_back({PointerEvent(WindowEventType::ButtonUp, c.a, c.b, button)});
                ++m_next;
                return;
            }
            case Op::Key:
                PushStage(window, {KeyEvent(WindowEventType::KeyDown, c.a)});
                // The release waits for the next step, so the key is seen as held in between.
                m_stages.push_back({KeyEvent(WindowEventType::KeyUp, c.a)});
                ++m_next;
                return;
            case Op::Type: {
                bool first = true;
                // Each character is a stage of its own: the first is sent now and the others one
                // per step, so "abc" takes three steps. Parse refuses an empty text, so there is a
                // first one.
                for (std::size_t i = 0; i < c.text.size();) {
                    // One character: its lead byte and what continues it.
                    std::size_t length = 1;
                    // Bytes of the form 10xxxxxx continue a UTF-8 character: C3 A9 is one
                    // character of length 2. The bound of 4, the longest such character, also
                    // limits the copy into text.text.
                    while (i + length < c.text.size() && length < 4 &&
                           (static_cast<unsigned char>(c.text[i + length]) & 0xC0) == 0x80)
                        ++length;
                    const char ch = c.text[i];
                    Stage stage;
                    const auto u = static_cast<unsigned char>(ch);
                    // Letters, digits and the space come from keys of their own; the rest only as
                    // text, as an input method gives them.
                    const std::int32_t key = u < 0x80 && std::isalnum(u) ? std::toupper(u)
                                             : ch == ' '                 ? platform::vk::Space
                                                                         : 0;
                    // 'a' and 'A' both press key 65 and differ only in the text event. A '!' has
                    // key 0 and sends its text alone.
                    if (key)
                        stage.push_back(KeyEvent(WindowEventType::KeyDown, key));
                    WindowEvent text;
                    text.type = WindowEventType::Text;
                    std::memcpy(text.text, c.text.data() + i, length);
                    i += length;
                    stage.push_back(text);
                    if (key)
                        stage.push_back(KeyEvent(WindowEventType::KeyUp, key));
                    if (first)
                        PushStage(window, stage);
                    else
                        m_stages.push_back(std::move(stage));
                    first = false;
                }
                ++m_next;
                return;
            }
            case Op::Exit:
                DebugPrintf("Script: line %d: exit\n", c.line);
                CloseWindow(window);
                ++m_next;
                return;
        }
        // Reached only when a command is finished without sending events. Clearing m_waiting makes
        // a wait that follows take its own start time.
        m_waiting = false;
        ++m_next;
    }
}
