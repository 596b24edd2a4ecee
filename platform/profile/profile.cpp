/*
 * Answers reads of ini files from a cache of parsed texts and writes single keys by editing the
 * file's text. A read builds a ProfileSnapshot, whose constructor calls Load: that resolves the
 * game path, stats the file and parses it again when its identity differs from the cached one. The
 * parsed text is shared and const, so a snapshot keeps its view while the cache moves on. A write
 * doesn't use the cached text: it reads the file afresh, runs EditText, replaces the file and
 * drops the cached entry. One mutex guards both maps, another makes writers take turns.
 */
#include "platform/profile/profile.h"

#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/profile/profile_text.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

namespace platform {
namespace {

using profile_detail::EqualNoCase;
using profile_detail::IsBlank;
using profile_detail::ProfileText;
using profile_detail::TrimBlanks;

// What says that a file on disk is still the one that was parsed.
struct FileIdentity {
    // Device and inode tell when another file takes over the path, as a rename over it does, even
    // if size and times happen to match.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct CachedFile {
    FileIdentity identity;
    std::shared_ptr<const ProfileText> text; // null: this version of the file could not be read
};

struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using PathMap = std::unordered_map<std::string, std::string, PathHash, std::equal_to<>>;

// Guards g_cache and g_resolved. It is held for map work only, not while a file is stat'ed, read
// or parsed, so a slow disk doesn't block other readers.
std::mutex g_cacheMutex;
std::unordered_map<std::string, CachedFile> g_cache; // by resolved path
// Paths as callers spell them, resolved once: resolving costs a walk of the folders, and a
// stat of the resolved path tells whether it still holds.
PathMap g_resolved;
// Held over a whole read, edit and replace, so two threads setting different keys of one file
// can't lose each other's change. Taken before g_cacheMutex, which Forget locks inside it; the
// reverse order elsewhere could deadlock.
std::mutex g_writeMutex;

bool StatFile(const std::string& path, struct stat& st) {
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The parsed file at a game path, read again when it changed on disk; null when there is no
// readable file (a missing one is no error: the callers' defaults apply).
std::shared_ptr<const ProfileText> Load(std::string_view path) {
    std::string resolved;
    {
        std::lock_guard lock(g_cacheMutex);
        if (auto it = g_resolved.find(path); it != g_resolved.end())
            resolved = it->second;
    }
    struct stat st {};
    // A remembered path is used while it still stats; once that fails, the game path is resolved
    // again before the file counts as missing.
    if (resolved.empty() || !StatFile(resolved, st)) {
        resolved = ResolvePath(path);
        if (!StatFile(resolved, st)) {
            // Both entries go, so a later call starts from ResolvePath again and can find a file
            // created meanwhile.
            std::lock_guard lock(g_cacheMutex);
            g_cache.erase(resolved);
            if (auto it = g_resolved.find(path); it != g_resolved.end())
                g_resolved.erase(it);
            return nullptr;
        }
        std::lock_guard lock(g_cacheMutex);
        g_resolved.insert_or_assign(std::string(path), resolved);
    }
    FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    {
        std::lock_guard lock(g_cacheMutex);
        auto it = g_cache.find(resolved);
        if (it != g_cache.end() && it->second.identity == identity)
            return it->second.text;
    }

    // Read outside the lock; the identity taken before reading makes a change during the read
    // show up at the next call.
    std::shared_ptr<const ProfileText> text;
    if (!S_ISREG(st.st_mode)) {
        DebugOutput("Profile file '" + resolved + "' is not a regular file\n");
    } else {
        LimitedRead read = ReadFileLimited(resolved, ProfileText::kMaxBytes);
        switch (read.status) {
            case ReadStatus::Ok:
                text = std::make_shared<const ProfileText>(std::string(read.data.begin(), read.data.end()));
                break;
            case ReadStatus::Missing:
                // The file vanished between stat and read. Nothing is cached, so the next call
                // looks again.
                return nullptr;
            case ReadStatus::TooLarge:
                DebugOutput("Profile file '" + resolved + "' is too large to read\n");
                break;
            case ReadStatus::NotRegularFile:
                DebugOutput("Profile file '" + resolved + "' is not a regular file\n");
                break;
            case ReadStatus::Failed:
                DebugOutput("Profile file '" + resolved + "' can't be read (" + FileStepName(read.failure.step) +
                            " step, error " + std::to_string(read.failure.error) + ")\n");
                break;
        }
    }
    std::lock_guard lock(g_cacheMutex);
    // A null text is stored too: the same unreadable version then answers without another read or
    // debug line. Two threads may get here with one file; the last store stays, and if it is the
    // older one its identity fails the next comparison.
    g_cache[resolved] = CachedFile{identity, text};
    return text;
}

void Forget(const std::string& resolved) {
    std::lock_guard lock(g_cacheMutex);
    g_cache.erase(resolved);
}

// Defaults lose their trailing blanks (leading ones stay).
std::string_view DefaultText(std::string_view value) {
    while (!value.empty() && IsBlank(value.back()))
        value.remove_suffix(1);
    return value;
}

// Needs a size of at least 1, or size - 1 would wrap, and non-null section and key for the debug
// line; GetString has settled both before the call. With size 4, "hello" becomes "hel" and 3 is
// returned: the NUL isn't counted.
std::size_t CopyCut(std::string_view text, char* buffer, std::size_t size, const char* section, const char* key,
                    std::string_view path) {
    std::size_t n = text.size();
    if (n > size - 1) {
        n = size - 1;
        DebugOutput("Profile value [" + std::string(section) + "] " + key + " in '" + std::string(path) +
                    "' is longer than " + std::to_string(n) + " characters and was cut\n");
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// A list of names, each NUL-terminated, with one more NUL at the end; cut lists keep both NULs
// and return size - 2, as the original functions did.
std::size_t CopyList(const std::vector<std::string>& names, char* buffer, std::size_t size) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    // The names A and BC make five bytes: A, NUL, B, C, NUL. With the closing NUL they need a size
    // of 6, and 5 is returned.
    if (list.size() + 1 <= size) {
        std::memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = '\0';
        return list.empty() ? 0 : list.size();
    }
    // One byte has no room for two NULs, and size - 2 below would wrap.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    // The same two names in a size of 5 leave A, NUL, B and two NULs, and 3 is returned: a name
    // may be cut in the middle.
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

locale_t CLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// A value that reading would change (outer blanks, a pair of outer quotes) is written in quotes.
std::string EncodeValue(std::string_view value) {
    bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    // The parser strips one matching pair, so a value that has its own needs a second pair around
    // it to come back whole. A lone quote character needs none, as the parser leaves it alone too.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        quote = true;
    std::string out;
    out.reserve(value.size() + 2);
    if (quote)
        out += '"';
    out += value;
    if (quote)
        out += '"';
    return out;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// The file's text with the key set: the first line of the key in the first section of the name
// is given the new value; a missing key goes after the section's last line, a missing section at
// the end. Line ends follow the file's own.
std::string EditText(const std::string& text, std::string_view section, std::string_view key, std::string_view value) {
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string line = std::string(key) + "=" + EncodeValue(value);
    bool inSection = false;
    bool sectionFound = false;
    std::size_t sectionEnd = std::string::npos; // end of the section's last non-blank line
    // The reader skips a byte-order mark, so the first line is read here as it is there.
    std::size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
        std::size_t eolPos = text.find('\n', pos);
        std::size_t lineEnd = eolPos == std::string::npos ? text.size() : eolPos;
        // Stops before a CR, so the text kept from contentEnd on still carries the line's own
        // ending.
        std::size_t contentEnd = lineEnd > pos && text[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        std::string_view content = TrimBlanks(std::string_view(text).substr(pos, contentEnd - pos));
        std::size_t next = eolPos == std::string::npos ? text.size() : eolPos + 1;
        if (!content.empty() && content.front() == '[') {
            // The next header ends the search, even one repeating the same name: reading uses only
            // the first section of a name, so a key set in a later one would not be seen.
            if (inSection)
                break;
            std::string_view name = content.substr(1);
            name = TrimBlanks(name.substr(0, name.find(']')));
            if (!sectionFound && EqualNoCase(name, section)) {
                inSection = sectionFound = true;
                sectionEnd = contentEnd;
            }
        } else if (inSection && !content.empty()) {
            // Comment lines move the end too, blank lines don't: a new key lands below the
            // section's last comment but above the gap before the next header.
            sectionEnd = contentEnd;
            if (content.front() != ';') {
                std::string_view name = TrimBlanks(content.substr(0, content.find('=')));
                if (EqualNoCase(name, key)) {
                    std::size_t keyStart = std::size_t(content.data() - text.data());
                    std::size_t eq = text.find('=', keyStart);
                    std::string out = text.substr(0, keyStart);
                    // Keeps the key's spelling and the spacing up to '=': setting speed to 7 turns
                    // "Speed = 5" into "Speed =7". A line with no '=' of its own is replaced
                    // whole; the test against contentEnd rejects an '=' found on a later line.
                    if (eq != std::string::npos && eq < contentEnd)
                        out += text.substr(keyStart, eq + 1 - keyStart) + EncodeValue(value);
                    else
                        out += line;
                    out += text.substr(contentEnd);
                    return out;
                }
            }
        }
        pos = next;
    }
    if (sectionFound) {
        std::string out = text.substr(0, sectionEnd);
        out += eol + line;
        if (sectionEnd == text.size())
            out += eol;
        out += text.substr(sectionEnd);
        return out;
    }
    std::string out = text;
    // Finishes an unterminated last line, then leaves a blank line before the new header; an empty
    // file gets neither.
    if (!out.empty() && out.back() != '\n')
        out += eol;
    if (!out.empty())
        out += eol;
    out += '[';
    out += section;
    out += ']';
    out += eol;
    out += line;
    out += eol;
    return out;
}

// Leading blanks, a sign, decimal or "0x" digits up to the first other character; unsigned
// arithmetic wraps the way the original conversion did.
std::int32_t ParseInt(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && IsBlank(v[i]))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    // Unsigned, so overflow wraps instead of being undefined: 4294967295 gives -1.
    std::uint32_t result = 0;
    if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
        for (i += 2; i < v.size(); ++i) {
            char c = v[i];
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = std::uint32_t(c - 'A' + 10);
            else
                break;
            result = result * 16u + digit;
        }
    } else {
        for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
            result = result * 10u + std::uint32_t(v[i] - '0');
    }
    // Negating in unsigned arithmetic also copes with the lowest value: 2147483648 negated is
    // itself and casts to -2147483648.
    if (negative)
        result = 0u - result;
    return static_cast<std::int32_t>(result);
}

} // namespace

// The only look at the disk: the other methods read m_text, so later edits of the file don't reach
// this snapshot.
ProfileSnapshot::ProfileSnapshot(std::string_view path) : m_path(path), m_text(Load(path)) {}

std::size_t ProfileSnapshot::GetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                       std::size_t size) const {
    if (!buffer || size == 0)
        return 0;
    // The null tests come before a string_view is made from these pointers, which must not be null
    // for that.
    if (!section)
        return CopyList(SectionNames(), buffer, size);
    if (!key)
        return CopyList(Keys(section), buffer, size);
    const ProfileText::Entry* entry = m_text ? m_text->Find(TrimBlanks(section), TrimBlanks(key)) : nullptr;
    std::string_view value = entry ? m_text->Value(*entry) : DefaultText(defaultValue ? defaultValue : "");
    return CopyCut(value, buffer, size, section, key, m_path);
}

std::string ProfileSnapshot::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                       bool* found) const {
    const ProfileText::Entry* entry = m_text ? m_text->Find(TrimBlanks(section), TrimBlanks(key)) : nullptr;
    if (found)
        *found = entry != nullptr;
    return std::string(entry ? m_text->Value(*entry) : DefaultText(defaultValue));
}

std::int32_t ProfileSnapshot::GetInt(std::string_view section, std::string_view key, std::int32_t defaultValue) const {
    const ProfileText::Entry* entry = m_text ? m_text->Find(TrimBlanks(section), TrimBlanks(key)) : nullptr;
    // The length is counted without the quotes, so key="" gives the default as well, while key=" "
    // holds one blank and parses as 0.
    if (!entry || entry->valueLength == 0)
        return defaultValue;
    return ParseInt(m_text->Value(*entry));
}

std::vector<std::string> ProfileSnapshot::SectionNames() const {
    std::vector<std::string> names;
    if (!m_text)
        return names;
    for (const auto& s : m_text->Sections())
        if (s.firstOfName)
            names.emplace_back(m_text->Name(s));
    return names;
}

std::vector<std::string> ProfileSnapshot::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    if (!m_text)
        return keys;
    int s = m_text->FindSection(TrimBlanks(section));
    if (s < 0)
        return keys;
    const auto& info = m_text->Sections()[std::size_t(s)];
    // The parser appends entries in file order, so a section's entries form one unbroken range.
    // Repeats of a key are skipped, since Find returns the first.
    for (std::uint32_t i = info.firstEntry; i < info.firstEntry + info.entryCount; ++i)
        if (m_text->IsFirstOfName(i))
            keys.emplace_back(m_text->Key(m_text->Entries()[i]));
    return keys;
}

std::size_t GetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                             std::size_t size, std::string_view path) {
    if (!buffer || size == 0)
        return 0;
    return ProfileSnapshot(path).GetString(section, key, defaultValue, buffer, size);
}

std::string GetProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                             std::string_view path, bool* found) {
    return ProfileSnapshot(path).GetString(section, key, defaultValue, found);
}

std::int32_t GetProfileInt(std::string_view section, std::string_view key, std::int32_t defaultValue,
                           std::string_view path) {
    return ProfileSnapshot(path).GetInt(section, key, defaultValue);
}

double ParseProfileDouble(std::string_view text) {
    // Only the decimal form the original runtime knew: blanks, sign, digits, a point, digits and
    // an exponent; "inf", "nan" and hexadecimal text read as their leading number, if any.
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n'))
        ++i;
    std::size_t start = i;
    auto digits = [&] {
        std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Covers empty text, a bare sign or point, and words such as inf. ".5" passes, as digits on
    // either side of the point count.
    if (mantissa == 0)
        return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // An exponent needs a digit; without one i goes back to the e, so "2.5e+" is read as 2.5.
        std::size_t mark = i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            i = mark;
    }
    // strtod_l needs a terminating NUL, which the view may lack. Handing it only the scanned span
    // also keeps it from reading hexadecimal text: "0x10" arrives as "0".
    std::string number(text.substr(start, i - start));
    locale_t c = CLocale();
    if (c == locale_t(0)) {
        DebugOutput("The C locale is not available for number conversion\n");
        return 0.0;
    }
    return strtod_l(number.c_str(), nullptr, c);
}

std::vector<std::string> GetProfileSectionNames(std::string_view path) {
    return ProfileSnapshot(path).SectionNames();
}

std::vector<std::string> GetProfileKeys(std::string_view section, std::string_view path) {
    return ProfileSnapshot(path).Keys(section);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value, std::string_view path) {
    // Trimmed first because the reader trims names too. The checks below refuse, for example, the
    // key a=b, which would read back as key a with a value starting with b.
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    // Names that would read back as something else, or a value that would start a line of its own.
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos || key.front() == ';' ||
        key.front() == '[') {
        DebugOutput("WriteProfileString: refused [" + std::string(section) + "] " + std::string(key) + " for '" +
                    std::string(path) + "'\n");
        return false;
    }
    std::lock_guard lock(g_writeMutex);
    std::string resolved = ResolvePath(path);
    LimitedRead read = ReadFileLimited(resolved, ProfileText::kMaxBytes);
    // Missing is let through so that a new file can be made; after any other failure a write would
    // replace contents that were never seen.
    if (read.status != ReadStatus::Ok && read.status != ReadStatus::Missing) {
        DebugOutput("WriteProfileString: '" + resolved + "' can't be read, so it is left as it is\n");
        return false;
    }
    std::string text(read.data.begin(), read.data.end());
    std::string edited = EditText(text, section, key, value);
    FileFailure failure;
    bool ok = WriteFileAtomic(resolved, edited.data(), edited.size(), &failure);
    if (!ok)
        DebugOutput("WriteProfileString: '" + resolved + "' could not be written (" + FileStepName(failure.step) +
                    " step, error " + std::to_string(failure.error) + ")\n");
    // Done even after a failed write, which costs only one more parse. Snapshots already taken
    // keep the old text.
    Forget(resolved);
    return ok;
}

void FlushProfileCache() {
    std::lock_guard lock(g_cacheMutex);
    g_cache.clear();
    g_resolved.clear();
}

} // namespace platform
