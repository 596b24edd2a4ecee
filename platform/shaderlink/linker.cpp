// The linker: fragments are parsed once when their set is added; a link concatenates them,
// gives the temporaries registers by their live ranges, places the constants outside the
// reserved range and writes the vs.1.1 tokens.

#include "platform/shaderlink/linker.h"

#include "platform/debug/debug.h"
#include "platform/gfx/device.h"
#include "platform/shaderlink/fragment_library.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace platform::shaderlink {

namespace {

void LinkerDebug(const std::string& text) {
    platform::DebugOutput("ShaderLinker: " + text + "\n");
}

// Tells which Operand fields count. Temp and Constant operands stay symbolic until Link gives them
// registers; the other kinds leave the parser with their final numbers.
enum class Kind { Temp, Input, Constant, Relative, Address, Output };

// Link replaces this with the use index of the fragment. A written element cannot collide with it,
// because ParseNumber takes at most four digits.
constexpr std::uint32_t kThisUse = 0xFFFFFFFFu; // element [@]

struct Operand {
    Kind kind = Kind::Temp;
    std::string temp;           // Temp: the symbolic name
    std::uint32_t constant = 0; // Constant: index into the constant table
    std::uint32_t element = 0;  // Constant: element, or kThisUse
    std::uint32_t type = 0;     // Input/Output/Relative: register type and number
    std::uint32_t number = 0;
    std::uint32_t mask = 0xF;     // destination write mask
    // Two bits per component with x lowest: 0xE4 is 11 10 01 00, which reads w, z, y, x from the
    // top and so leaves the order unchanged.
    std::uint32_t swizzle = 0xE4; // source swizzle
    bool negate = false;
};

// For a matrix macro, slots is also the number of constant rows it reads, which ParseLine uses for
// its range check.
struct OpInfo {
    const char* name;
    std::uint32_t opcode;
    int sources;
    std::uint32_t slots;
};

constexpr OpInfo kOps[] = {
    {"mov", gfx::vsp::Mov, 1, 1},   {"add", gfx::vsp::Add, 2, 1},   {"sub", gfx::vsp::Sub, 2, 1},
    {"mad", gfx::vsp::Mad, 3, 1},   {"mul", gfx::vsp::Mul, 2, 1},   {"rcp", gfx::vsp::Rcp, 1, 1},
    {"rsq", gfx::vsp::Rsq, 1, 1},   {"dp3", gfx::vsp::Dp3, 2, 1},   {"dp4", gfx::vsp::Dp4, 2, 1},
    {"min", gfx::vsp::Min, 2, 1},   {"max", gfx::vsp::Max, 2, 1},   {"slt", gfx::vsp::Slt, 2, 1},
    {"sge", gfx::vsp::Sge, 2, 1},   {"lit", gfx::vsp::Lit, 1, 1},   {"dst", gfx::vsp::Dst, 2, 1},
    {"frc", gfx::vsp::Frc, 1, 3},   {"m4x4", gfx::vsp::M4x4, 2, 4}, {"m4x3", gfx::vsp::M4x3, 2, 3},
    {"m3x4", gfx::vsp::M3x4, 2, 4}, {"m3x3", gfx::vsp::M3x3, 2, 3}, {"m3x2", gfx::vsp::M3x2, 2, 2},
    {"expp", gfx::vsp::Expp, 1, 1}, {"logp", gfx::vsp::Logp, 1, 1},
};

// Only the first op->sources entries of src are filled; the rest keep their defaults. op points
// into the constant kOps table, so copies of an instruction stay valid.
struct Instruction {
    const OpInfo* op = nullptr;
    Operand dst;
    std::array<Operand, 3> src;
};

struct Fragment {
    std::string name;
    // Separates a name that is known without code, which Link refuses, from a fragment whose code
    // was parsed.
    bool hasCode = false;
    std::vector<Instruction> code;
};

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

// Decimal digits only. The limit of four digits caps the result at 9999, so the sum cannot
// overflow; range checks are left to the caller. After a failure the content of out is not
// meaningful.
bool ParseNumber(std::string_view s, std::uint32_t& out) {
    if (s.empty() || s.size() > 4) {
        return false;
    }
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + std::uint32_t(c - '0');
    }
    return true;
}

// The result serves both as bit position in a write mask and as two-bit swizzle value.
int Component(char c) {
    switch (c) {
        case 'x':
            return 0;
        case 'y':
            return 1;
        case 'z':
            return 2;
        case 'w':
            return 3;
        default:
            return -1;
    }
}

// Turns fragment text into instructions with symbolic temporaries and constants. It keeps a
// reference to the constant map, so the map must outlive the parser.
class FragmentParser {
public:
    explicit FragmentParser(const std::map<std::string, std::uint32_t, std::less<>>& constants)
        : m_constants(constants) {}

    // Takes one instruction per line and skips blank lines. On failure out still holds the lines
    // parsed before the bad one, so a caller must discard it.
    bool Parse(const char* code, std::vector<Instruction>& out, std::string& error) {
        std::string_view text(code);
        while (!text.empty()) {
            const std::size_t nl = text.find('\n');
            const std::string line = Trim(text.substr(0, nl));
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            if (line.empty()) {
                continue;
            }
            Instruction ins;
            if (!ParseLine(line, ins, error)) {
                error = "'" + line + "': " + error;
                return false;
            }
            out.push_back(std::move(ins));
        }
        return true;
    }

private:
    const std::map<std::string, std::uint32_t, std::less<>>& m_constants;

    bool ParseLine(const std::string& line, Instruction& ins, std::string& error) {
        const std::size_t sp = line.find(' ');
        const std::string opName = line.substr(0, sp);
        for (const OpInfo& op : kOps) {
            if (opName == op.name) {
                ins.op = &op;
            }
        }
        if (!ins.op) {
            error = "unknown instruction";
            return false;
        }
        std::vector<std::string> parts;
        std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        std::size_t start = 0;
        // The <= lets a trailing comma produce an empty last operand, so "mov oPos," has the right
        // count but is then refused as a bad register.
        while (start <= rest.size()) {
            const std::size_t comma = rest.find(',', start);
            // Without a further comma the count is npos minus start, which substr cuts to the rest
            // of the string.
            parts.push_back(Trim(std::string_view(rest).substr(start, comma - start)));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        if (int(parts.size()) != 1 + ins.op->sources) {
            error = "wrong number of operands";
            return false;
        }
        if (!ParseOperand(parts[0], true, ins.dst, error)) {
            return false;
        }
        for (int i = 0; i < ins.op->sources; ++i) {
            if (!ParseOperand(parts[std::size_t(i + 1)], false, ins.src[std::size_t(i)], error)) {
                return false;
            }
        }
        if (ins.dst.kind == Kind::Address && ins.op->opcode != gfx::vsp::Mov) {
            error = "only mov writes a0";
            return false;
        }
        // A matrix macro reads as many registers in a row as it has rows, from its second source;
        // only a relative constant range is laid out that way, so nothing else is taken.
        if (ins.op->slots > 1 && ins.op->sources == 2) {
            // Asking for two sources keeps frc out of this check: it costs three slots but has a
            // single source and reads no rows. An m4x4 on c[a0.x+n] reads n to n + 3, so the last
            // row must still be a constant register.
            const Operand& m = ins.src[1];
            if (m.kind != Kind::Relative || m.number + ins.op->slots > kConstantRegisters) {
                error = "a matrix instruction reads its rows from c[a0.x+n] only";
                return false;
            }
        }
        return true;
    }

    bool ParseOperand(std::string s, bool dest, Operand& o, std::string& error) {
        // A minus is taken off sources only. On a destination it stays in the text and
        // ParseRegister refuses it.
        if (!dest && !s.empty() && s[0] == '-') {
            o.negate = true;
            s = s.substr(1);
        }
        // The register part ends at the last '.' outside brackets.
        std::string reg = s, comps;
        // In "c[a0.x+2].x" the last dot, at 9, follows the bracket at 8 and starts the components.
        // In "c[a0.x+2]" the only dot, at 4, belongs to the address and must stay in the register
        // part.
        const std::size_t close = s.rfind(']');
        const std::size_t dot = s.rfind('.');
        if (dot != std::string::npos && (close == std::string::npos || dot > close)) {
            reg = s.substr(0, dot);
            comps = s.substr(dot + 1);
        }
        if (!ParseRegister(reg, o, error)) {
            return false;
        }
        if (dest) {
            if (o.kind == Kind::Input || o.kind == Kind::Constant || o.kind == Kind::Relative) {
                error = "not a writable register";
                return false;
            }
            if (!comps.empty()) {
                o.mask = 0;
                int last = -1;
                for (char c : comps) {
                    // Components must come in rising order without repeats: "xyz" gives 1 + 2 + 4
                    // = 7, while "yx" and "xx" fail. An unknown letter is -1 and fails the same
                    // test, since last starts at -1, so the shift below never gets a negative
                    // count.
                    const int k = Component(c);
                    if (k <= last) {
                        error = "bad write mask";
                        return false;
                    }
                    last = k;
                    o.mask |= 1u << k;
                }
            }
            // A bare a0 keeps the default mask 0xF and is refused too, so the text has to say
            // a0.x.
            if (o.kind == Kind::Address && o.mask != 1) {
                error = "a0 takes only .x";
                return false;
            }
        } else {
            // a0 is read through c[a0.x+n], which has its own kind, and not as a source by itself.
            if (o.kind == Kind::Output || o.kind == Kind::Address) {
                error = "not a readable register";
                return false;
            }
            if (!comps.empty()) {
                if (comps.size() > 4) {
                    error = "bad swizzle";
                    return false;
                }
                o.swizzle = 0;
                int k = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    // Once the letters run out, k keeps the last one: "yw" becomes y, w, w, w, or
                    // 1 + 12 + 48 + 192 = 0xFD, and "x" spreads x to all four.
                    if (i < comps.size()) {
                        k = Component(comps[i]);
                        if (k < 0) {
                            error = "bad swizzle";
                            return false;
                        }
                    }
                    o.swizzle |= std::uint32_t(k) << (2 * i);
                }
            }
        }
        return true;
    }

    // Recognises a register by its prefix and fills in the kind and numbers. Text that fits no
    // form ends at the error at the bottom.
    bool ParseRegister(const std::string& reg, Operand& o, std::string& error) {
        std::uint32_t n = 0;
        // Shared by the numbered register files. The limit is exclusive, so with a limit of 2 oD1
        // passes and oD2 does not.
        auto numbered = [&](std::size_t prefix, std::uint32_t type, std::uint32_t limit, Kind kind) {
            if (!ParseNumber(std::string_view(reg).substr(prefix), n) || n >= limit) {
                error = "bad register " + reg;
                return false;
            }
            o.kind = kind;
            o.type = type;
            o.number = n;
            return true;
        };
        if (reg.rfind("c[a0.x+", 0) == 0 && reg.back() == ']') {
            // 7 is the length of "c[a0.x+" and 8 adds the closing bracket: "c[a0.x+12]" has 10
            // characters, leaving the two of "12".
            if (!ParseNumber(std::string_view(reg).substr(7, reg.size() - 8), n) || n >= kConstantRegisters) {
                error = "bad relative constant " + reg;
                return false;
            }
            o.kind = Kind::Relative;
            o.type = gfx::vsp::Const;
            o.number = n;
            return true;
        }
        if (reg.rfind("c_", 0) == 0) {
            std::string name = reg;
            o.element = 0;
            const std::size_t open = reg.find('[');
            if (open != std::string::npos) {
                // For "c_x[" the count wraps around, but substr starts at the end and returns an
                // empty string, so the bracket test below can still refuse it.
                const std::string inner = reg.substr(open + 1, reg.size() - open - 2);
                if (reg.back() != ']') {
                    error = "bad constant " + reg;
                    return false;
                }
                name = reg.substr(0, open);
                if (inner == "@") {
                    // The element's upper bound is not checked here, because the value of "@" is
                    // unknown until Link; Link checks both forms in one place.
                    o.element = kThisUse;
                } else if (!ParseNumber(inner, o.element)) {
                    error = "bad constant element " + reg;
                    return false;
                }
            }
            const auto it = m_constants.find(name);
            if (it == m_constants.end()) {
                error = "unknown constant " + name;
                return false;
            }
            o.kind = Kind::Constant;
            o.constant = it->second;
            return true;
        }
        if (reg == "a0") {
            o.kind = Kind::Address;
            o.type = gfx::vsp::Addr;
            return true;
        }
        if (reg == "oPos" || reg == "oFog") {
            o.kind = Kind::Output;
            o.type = gfx::vsp::RastOut;
            o.number = reg == "oPos" ? 0 : 1;
            return true;
        }
        if (reg.rfind("oD", 0) == 0) {
            return numbered(2, gfx::vsp::AttrOut, 2, Kind::Output);
        }
        if (reg.rfind("oT", 0) == 0) {
            return numbered(2, gfx::vsp::TexOut, 8, Kind::Output);
        }
        if (reg.size() > 1 && reg[0] == 'v') {
            return numbered(1, gfx::vsp::Input, 16, Kind::Input);
        }
        // Names starting with t_ are shared by the fragments of a program and carry values between
        // them; names starting with _ are private to one use of a fragment.
        if (reg.rfind("t_", 0) == 0 || (reg.size() > 1 && reg[0] == '_')) {
            for (char c : reg) {
                // Keeping '#' out of names matters: Link appends "#" and a position to private
                // temporaries, and a written name must not be able to match the result.
                if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
                    error = "bad temporary " + reg;
                    return false;
                }
            }
            o.kind = Kind::Temp;
            o.temp = reg;
            return true;
        }
        error = "bad register " + reg;
        return false;
    }
};

// A source token with the operand's own swizzle and negation.
std::uint32_t SourceToken(std::uint32_t type, std::uint32_t number, const Operand& o, bool relative) {
    return gfx::vsp::SrcParam(type, number, o.swizzle, o.negate, relative);
}

// A constant's family: names ending in _<digit> that share what comes before it ("c_uvxform_0",
// "c_uvxform_1"). Members are placed side by side so that they can be loaded with one call.
std::string FamilyOf(std::string_view name) {
    // The prefix keeps its underscore: "c_uvxform_1" gives "c_uvxform_". "c_wavewarp_ref1" has no
    // underscore before its digit, so it belongs to no family and is placed alone.
    if (name.size() > 2 && name[name.size() - 2] == '_' && name.back() >= '0' && name.back() <= '9') {
        return std::string(name.substr(0, name.size() - 1));
    }
    return std::string();
}

} // namespace

// The linker's state. Constants and fragments are looked up by name once and by number afterwards;
// the reserved range and the slots concern linking.
struct Linker::Impl {
    std::map<std::string, std::uint32_t, std::less<>> constantIndex; // name -> table index
    const ConstantName* constants = nullptr;
    std::size_t constantCount = 0;
    // Fragments are only appended, so an id stays valid as more are added. Ids start at 1 because
    // 0 ends the list given to Link.
    std::vector<Fragment> fragments; // id - 1
    std::map<std::string, std::uint32_t, std::less<>> fragmentIds;
    std::vector<std::string> setsAdded;
    bool reserved = false;
    std::uint32_t reserveFirst = 0, reserveLast = 0;
    // Holds the registers of the latest link. The next link clears it first and a failed link
    // leaves it empty, so read the slots of a program before linking another.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> slots; // (table index, element)

    bool Link(const std::uint32_t* ids, LinkedProgram& out);
};

Linker::Linker() : m_impl(std::make_unique<Impl>()) {
    m_impl->constants = ConstantTable(m_impl->constantCount);
    for (std::size_t i = 0; i < m_impl->constantCount; ++i) {
        m_impl->constantIndex.emplace(m_impl->constants[i].name, std::uint32_t(i));
    }
}

Linker::~Linker() = default;

// Everything is parsed and checked in a local list before the linker changes, so a set that fails
// adds none of its fragments. Adding a set a second time succeeds without doing anything.
bool Linker::AddFragments(std::string_view set) {
    Impl& d = *m_impl;
    if (std::find(d.setsAdded.begin(), d.setsAdded.end(), set) != d.setsAdded.end()) {
        return true;
    }
    std::size_t count = 0;
    const FragmentSource* lib = FragmentLibrary(count);
    std::vector<Fragment> parsed;
    FragmentParser parser(d.constantIndex);
    for (std::size_t i = 0; i < count; ++i) {
        if (set != lib[i].set) {
            continue;
        }
        Fragment f;
        f.name = lib[i].name;
        f.hasCode = lib[i].code != nullptr;
        std::string error;
        if (f.hasCode && !parser.Parse(lib[i].code, f.code, error)) {
            LinkerDebug("fragment " + f.name + " does not parse: " + error);
            return false;
        }
        parsed.push_back(std::move(f));
    }
    if (parsed.empty()) {
        LinkerDebug("no fragment set named '" + std::string(set) + "'");
        return false;
    }
    for (const Fragment& f : parsed) {
        // Ids are found by name alone, without the set, so a name may exist only once across the
        // sets and the fragments added singly.
        if (d.fragmentIds.count(f.name)) {
            LinkerDebug("fragment " + f.name + " is already known");
            return false;
        }
    }
    for (Fragment& f : parsed) {
        // The id is taken before the push: with three fragments present the new one gets 4 and
        // lands at index 3.
        d.fragmentIds[f.name] = std::uint32_t(d.fragments.size() + 1);
        d.fragments.push_back(std::move(f));
    }
    d.setsAdded.emplace_back(set);
    return true;
}

// The code is parsed into the linker's own strings, so the caller's text need not outlive the
// call. Unlike a repeated set, a repeated name is refused here.
bool Linker::AddFragment(std::string_view name, const char* code) {
    Impl& d = *m_impl;
    if (!code || d.fragmentIds.count(name)) {
        LinkerDebug("fragment " + std::string(name) + " is already known or has no code");
        return false;
    }
    Fragment f;
    f.name = std::string(name);
    f.hasCode = true;
    std::string error;
    if (!FragmentParser(d.constantIndex).Parse(code, f.code, error)) {
        LinkerDebug("fragment " + f.name + " does not parse: " + error);
        return false;
    }
    d.fragmentIds[f.name] = std::uint32_t(d.fragments.size() + 1);
    d.fragments.push_back(std::move(f));
    return true;
}

// An unknown name sets the id to 0, which would end a fragment list early, so check the result
// before building one. A name without code is found too, and is refused only when linked.
bool Linker::FragmentId(std::string_view name, std::uint32_t* id) const {
    const auto it = m_impl->fragmentIds.find(name);
    if (id) {
        *id = it == m_impl->fragmentIds.end() ? 0 : it->second;
    }
    return it != m_impl->fragmentIds.end();
}

// Ids are the table index plus 1, leaving 0 for unknown; ConstantSlot takes the 1 off again.
bool Linker::ConstantId(std::string_view name, std::uint32_t* id) const {
    const auto it = m_impl->constantIndex.find(name);
    if (id) {
        *id = it == m_impl->constantIndex.end() ? 0 : it->second + 1;
    }
    return it != m_impl->constantIndex.end();
}

// Both ends are included. A later call replaces the range instead of adding to it, and programs
// already linked keep their registers. The range holds back named constants only; c[a0.x+n] may
// still read it.
bool Linker::ReserveConstants(std::uint32_t first, std::uint32_t last) {
    if (first > last || last >= kConstantRegisters) {
        LinkerDebug("cannot reserve constant registers " + std::to_string(first) + " to " + std::to_string(last));
        return false;
    }
    m_impl->reserved = true;
    m_impl->reserveFirst = first;
    m_impl->reserveLast = last;
    return true;
}

// Works on a list of ids ended by 0. The steps build on each other: joining the fragments fixes
// names and elements, the live ranges and placement then give registers, and the tokens need both.
// A failure at any step leaves out and slots empty.
bool Linker::Impl::Link(const std::uint32_t* ids, LinkedProgram& out) {
    out = LinkedProgram();
    slots.clear();
    if (!ids || !ids[0]) {
        LinkerDebug("no fragments to link");
        return false;
    }

    // Concatenate, giving every use of a fragment its own private temporaries and its use index.
    std::vector<Instruction> program;
    // Counts each fragment separately to resolve [@]: the first use of
    // f_dirlight_accumulate_diffuse reads c_dirlight_diffuse[0], the second [1]. Fragments that
    // handle the same light must therefore appear equally often and in the same order.
    std::map<std::uint32_t, std::uint32_t> uses;
    std::uint32_t slotsUsed = 0;
    for (std::size_t i = 0; ids[i]; ++i) {
        if (ids[i] > fragments.size()) {
            LinkerDebug("unknown fragment id " + std::to_string(ids[i]));
            return false;
        }
        const Fragment& f = fragments[ids[i] - 1];
        if (!f.hasCode) {
            LinkerDebug("fragment " + f.name + " has no code in this library");
            return false;
        }
        const std::uint32_t use = uses[ids[i]]++;
        // The position in the list makes private names unique: "_l" in the fragment at position 5
        // becomes "_l#5", so a second use gets its own live range.
        const std::string suffix = std::string("#").append(std::to_string(i));
        // Copied on purpose: bind changes the operands, and the stored fragment must stay symbolic
        // for later links.
        for (Instruction ins : f.code) {
            auto bind = [&](Operand& o) {
                if (o.kind == Kind::Temp && o.temp[0] == '_') {
                    o.temp += suffix;
                }
                if (o.kind == Kind::Constant && o.element == kThisUse) {
                    o.element = use;
                }
            };
            bind(ins.dst);
            for (int s = 0; s < ins.op->sources; ++s) {
                bind(ins.src[std::size_t(s)]);
            }
            slotsUsed += ins.op->slots;
            program.push_back(std::move(ins));
        }
    }
    // Slots are counted, not instructions, so one frc adds 3.
    if (slotsUsed > kMaxInstructionSlots) {
        LinkerDebug("program needs " + std::to_string(slotsUsed) + " instruction slots, more than " +
                    std::to_string(kMaxInstructionSlots));
        return false;
    }

    // Temporaries: live from the first write to the last read.
    struct Range {
        std::size_t first = 0, last = 0;
        int reg = -1;
    };
    std::map<std::string, Range> temps;
    for (std::size_t p = 0; p < program.size(); ++p) {
        const Instruction& ins = program[p];
        // Sources come before the destination, so an instruction that reads a temporary it is the
        // first to write is refused. The test goes by name and does not look at components.
        for (int s = 0; s < ins.op->sources; ++s) {
            const Operand& o = ins.src[std::size_t(s)];
            if (o.kind != Kind::Temp) {
                continue;
            }
            const auto it = temps.find(o.temp);
            if (it == temps.end()) {
                // The private suffix is cut off so that the message shows the name as written in
                // the fragment.
                LinkerDebug("temporary " + o.temp.substr(0, o.temp.find('#')) + " is read before it is written");
                return false;
            }
            it->second.last = p;
        }
        if (ins.dst.kind == Kind::Temp) {
            auto [it, fresh] = temps.try_emplace(ins.dst.temp);
            if (fresh) {
                it->second.first = it->second.last = p;
            }
            // A later write extends the range as well, so a temporary keeps one register from its
            // first write to its last use of either kind, even if its value is not needed in
            // between.
            it->second.last = std::max(it->second.last, p);
        }
    }
    std::vector<Range*> order;
    for (auto& [name, r] : temps) {
        order.push_back(&r);
    }
    // Two ranges cannot start together, since an instruction has one destination, so the order and
    // the registers are the same for each link of the same list.
    std::sort(order.begin(), order.end(), [](const Range* a, const Range* b) { return a->first < b->first; });
    std::array<std::size_t, kMaxTemporaries> busyUntil{};
    std::array<bool, kMaxTemporaries> busy{};
    std::uint32_t regsUsed = 0;
    for (Range* r : order) {
        int reg = -1;
        for (std::uint32_t k = 0; k < kMaxTemporaries; ++k) {
            // The comparison is strict: a range ending at instruction 3 blocks its register for
            // one that starts at 3, and frees it for one that starts at 4.
            if (!busy[k] || busyUntil[k] < r->first) {
                reg = int(k);
                break;
            }
        }
        if (reg < 0) {
            LinkerDebug("program needs more than " + std::to_string(kMaxTemporaries) + " temporaries");
            return false;
        }
        busy[std::size_t(reg)] = true;
        busyUntil[std::size_t(reg)] = r->last;
        // The pointer leads into a map node, which does not move, so the token step finds the
        // register under the temporary's name.
        r->reg = reg;
        // The lowest free register is chosen, so this is the highest number in use plus 1, not the
        // number of temporaries.
        regsUsed = std::max(regsUsed, std::uint32_t(reg + 1));
    }

    // Constants in order of first use, families together, outside the reserved range.
    std::array<bool, kConstantRegisters> taken{};
    if (reserved) {
        for (std::uint32_t k = reserveFirst; k <= reserveLast; ++k) {
            taken[k] = true;
        }
    }
    std::uint32_t placedCount = 0;
    // Finds the lowest run of free registers that holds the whole group. With 0 to 9 reserved, a
    // first constant gets 10 and a following family of four 11 to 14. The search restarts at 0
    // each time, so a single constant can fill a gap too short for a family.
    auto place = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& group) {
        const std::uint32_t n = std::uint32_t(group.size());
        for (std::uint32_t base = 0; base + n <= kConstantRegisters; ++base) {
            bool fits = true;
            for (std::uint32_t k = 0; k < n && fits; ++k) {
                fits = !taken[base + k];
            }
            if (fits) {
                for (std::uint32_t k = 0; k < n; ++k) {
                    taken[base + k] = true;
                    slots[group[k]] = std::int32_t(base + k);
                }
                placedCount += n;
                return true;
            }
        }
        return false;
    };
    // Looking at sources is enough, since the parser refuses constants as destinations.
    for (const Instruction& ins : program) {
        for (int s = 0; s < ins.op->sources; ++s) {
            const Operand& o = ins.src[std::size_t(s)];
            if (o.kind != Kind::Constant) {
                continue;
            }
            // This also limits how often a fragment with [@] can be used: the ninth use asks for
            // element 8 of an array of eight and fails.
            if (o.element >= constants[o.constant].elements) {
                LinkerDebug(std::string(constants[o.constant].name) + " has no element " + std::to_string(o.element));
                slots.clear();
                return false;
            }
            // It was placed by an earlier read, or along with another member of its family.
            if (slots.count({o.constant, o.element})) {
                continue;
            }
            std::vector<std::pair<std::uint32_t, std::uint32_t>> group;
            const std::string family = FamilyOf(constants[o.constant].name);
            if (family.empty()) {
                // Elements of an array are placed one at a time on first use, so [0] and [1] need
                // not be neighbours; ask ConstantSlot for each.
                group.emplace_back(o.constant, o.element);
            } else {
                // The family comes from the table, not from what the program reads: a program that
                // uses only c_worldviewprojection_2 still gets all four rows, in digit order, and
                // they count as placed.
                for (char digit = '0'; digit <= '9'; ++digit) {
                    const auto it = constantIndex.find(family + digit);
                    if (it != constantIndex.end()) {
                        group.emplace_back(it->second, 0);
                    }
                }
            }
            if (!place(group)) {
                LinkerDebug("program needs more than the " + std::to_string(kConstantRegisters) +
                            " constant registers (" + std::to_string(placedCount) + " placed, reserved " +
                            (reserved ? std::to_string(reserveFirst) + " to " + std::to_string(reserveLast)
                                      : std::string("none")) +
                            ")");
                slots.clear();
                return false;
            }
        }
    }

    // Tokens; vs.1.1 reads at most one constant and one input register per instruction.
    out.tokens.push_back(gfx::vsp::Version11);
    for (const Instruction& ins : program) {
        // -1 means nothing read yet. Reading one register twice is allowed, as in "mad _xyz.xy,
        // v0.yw, c_constants.w, v0.xz", which uses one input and one constant.
        std::int64_t constRead = -1, inputRead = -1;
        out.tokens.push_back(ins.op->opcode);
        const Operand& dst = ins.dst;
        if (dst.kind == Kind::Temp) {
            out.tokens.push_back(gfx::vsp::DstParam(gfx::vsp::Temp, std::uint32_t(temps[dst.temp].reg), dst.mask));
        } else {
            out.tokens.push_back(gfx::vsp::DstParam(dst.type, dst.number, dst.mask));
        }
        for (int s = 0; s < ins.op->sources; ++s) {
            const Operand& o = ins.src[std::size_t(s)];
            std::int64_t* port = nullptr;
            std::int64_t reg = 0;
            switch (o.kind) {
                case Kind::Temp:
                    out.tokens.push_back(SourceToken(gfx::vsp::Temp, std::uint32_t(temps[o.temp].reg), o, false));
                    break;
                case Kind::Input:
                    out.tokens.push_back(SourceToken(gfx::vsp::Input, o.number, o, false));
                    port = &inputRead;
                    reg = o.number;
                    break;
                case Kind::Constant:
                    reg = slots[{o.constant, o.element}];
                    out.tokens.push_back(SourceToken(gfx::vsp::Const, std::uint32_t(reg), o, false));
                    port = &constRead;
                    break;
                case Kind::Relative:
                    out.tokens.push_back(SourceToken(gfx::vsp::Const, o.number, o, true));
                    port = &constRead;
                    // The offset keeps relative reads apart from plain ones: c[a0.x+2] counts as
                    // 1002, so combining it with the constant in register 2 is refused as two
                    // constants.
                    reg = 1000 + o.number;
                    break;
                // Outputs and a0 do not get here, because ParseOperand refuses them as sources.
                default:
                    break;
            }
            // Temporaries leave port null, as this limit does not apply to them.
            if (port) {
                if (*port >= 0 && *port != reg) {
                    LinkerDebug(std::string("an instruction reads two ") + (port == &constRead ? "constant" : "input") +
                                " registers");
                    slots.clear();
                    out = LinkedProgram();
                    return false;
                }
                *port = reg;
            }
        }
    }
    out.tokens.push_back(gfx::vsp::End);
    out.instructionSlots = slotsUsed;
    out.temporaries = regsUsed;
    out.constants = placedCount;
    return true;
}

bool Linker::Link(const std::uint32_t* fragmentIds, LinkedProgram& out) {
    return m_impl->Link(fragmentIds, out);
}

// Links and hands the tokens to the device. The handle is cleared before the other checks, so it
// is 0 after any failure, and the result tells a refused link from a refusal by the device.
int Linker::CreateShader(gfx::Device* device, const std::uint32_t* declaration, const std::uint32_t* fragmentIds,
                         std::uint32_t* handle, std::uint32_t usage) {
    if (handle) {
        *handle = 0;
    }
    if (!device || !declaration || !handle) {
        LinkerDebug("create shader without a device, declaration or handle");
        return kLinkRefused;
    }
    LinkedProgram program;
    if (!m_impl->Link(fragmentIds, program)) {
        return kLinkRefused;
    }
    const gfx::Result r = device->CreateVertexShader(declaration, program.tokens.data(), handle, usage);
    if (r != gfx::Result::Ok) {
        LinkerDebug("the device did not create the linked program");
        *handle = 0;
        // The link itself worked, so ConstantSlot still answers for this program.
        return kDeviceRefused;
    }
    return kLinked;
}

bool Linker::DeleteShader(gfx::Device* device, std::uint32_t handle) {
    // 0 is what CreateShader leaves in the handle when it fails, so it is not passed to the
    // device.
    if (!device || !handle) {
        return false;
    }
    return device->DeleteVertexShader(handle) == gfx::Result::Ok;
}

// Answers for the latest link with the register to load, or -1 if that program did not place the
// element. Id 0 is caught first, as subtracting 1 from it would wrap around.
std::int32_t Linker::ConstantSlot(std::uint32_t constantId, std::uint32_t index) const {
    if (constantId == 0) {
        return -1;
    }
    const auto it = m_impl->slots.find({constantId - 1, index});
    return it == m_impl->slots.end() ? -1 : it->second;
}

} // namespace platform::shaderlink
