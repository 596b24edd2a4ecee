#pragma once
// One parsed ".ini" file: the text kept whole, with offsets of its sections, keys and values and
// two hash tables that find the first section of a name and the first key of a name in it, both
// without case. Nothing is copied per key, so a large file parses in one pass over its bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile_detail {

class ProfileText {
public:
    struct Entry {
        std::uint32_t section; // index into the sections
        std::uint32_t key;
        std::uint32_t keyLength;
        std::uint32_t value; // trimmed, quotes removed
        std::uint32_t valueLength;
    };
    struct Section {
        std::uint32_t name;
        std::uint32_t nameLength;
        std::uint32_t firstEntry;
        std::uint32_t entryCount;
        bool firstOfName; // a later section of the same name is shadowed by the first
    };

    // The largest file the offsets can describe.
    static constexpr std::size_t kMaxBytes = 256u << 20;

    explicit ProfileText(std::string text);

    // The first section of that name (-1 when there is none).
    int FindSection(std::string_view name) const;
    // The first key of that name in the first section of that name; null when either is missing.
    const Entry* Find(std::string_view section, std::string_view key) const;

    std::string_view Text(std::uint32_t offset, std::uint32_t length) const {
        return std::string_view(m_text).substr(offset, length);
    }
    std::string_view Value(const Entry& e) const { return Text(e.value, e.valueLength); }
    std::string_view Key(const Entry& e) const { return Text(e.key, e.keyLength); }
    std::string_view Name(const Section& s) const { return Text(s.name, s.nameLength); }

    const std::vector<Section>& Sections() const { return m_sections; }
    const std::vector<Entry>& Entries() const { return m_entries; }
    // Whether this entry is the first of its name in its section (later ones are never found).
    bool IsFirstOfName(std::uint32_t entryIndex) const;

private:
    void Parse();
    void Index();

    std::string m_text;
    std::vector<Section> m_sections;
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_sectionSlots; // section index + 1; 0 is empty
    std::vector<std::uint32_t> m_keySlots;     // entry index + 1; 0 is empty
    std::vector<bool> m_entryIndexed;
};

// Blanks as the profile rules trim them.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
std::string_view TrimBlanks(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

} // namespace platform::profile_detail
