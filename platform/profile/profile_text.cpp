/*
 * Turns the text of an ini file into tables of offsets and answers case-blind lookups by section
 * and key. The constructor runs Parse, which walks the lines once and records sections and entries
 * as positions in m_text, and then Index, which builds two open-addressed hash tables over them. A
 * slot holds an index plus one, with 0 for empty. Where a name repeats, the first in file order
 * gets the slot, so lookups don't reach the later ones.
 */
#include "platform/profile/profile_text.h"

#include <array>
#include <cstring>

namespace platform::profile_detail {
namespace {

// Only A to Z are folded, whatever the locale; other bytes, those above 127 among them, must match
// exactly.
constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return table;
}
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

inline unsigned char Fold(char c) {
    return kFold[static_cast<unsigned char>(c)];
}

std::uint64_t HashNoCase(std::string_view s, std::uint64_t seed) {
    std::uint64_t h = 14695981039346656037ull ^ seed;
    for (char c : s) {
        h ^= Fold(c);
        h *= 1099511628211ull;
    }
    return h ^ (h >> 29);
}

// A power of two, so size - 1 works as a mask, and at least twice the count, so a probe always
// meets an empty slot and ends. 100 names give 256 slots.
std::size_t TableSize(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2)
        size *= 2;
    return size;
}

// Keys of different sections must not share a chain start by accident of equal names.
std::uint64_t SectionSeed(std::uint32_t section) {
    return (std::uint64_t(section) + 1) * 0x9E3779B97F4A7C15ull;
}

} // namespace

std::string_view TrimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

ProfileText::ProfileText(std::string text) : m_text(std::move(text)) {
    if (m_text.size() > kMaxBytes)
        m_text.resize(kMaxBytes);
    Parse();
    Index();
}

void ProfileText::Parse() {
    const char* base = m_text.data();
    const std::size_t n = m_text.size();
    std::size_t pos = 0;
    // A byte-order mark written by some editors is no part of the first line.
    if (n >= 3 && std::memcmp(base, "\xEF\xBB\xBF", 3) == 0)
        pos = 3;
    int current = -1;
    while (pos < n) {
        const void* nl = std::memchr(base + pos, '\n', n - pos);
        std::size_t eol = nl ? std::size_t(static_cast<const char*>(nl) - base) : n;
        std::size_t b = pos, e = eol;
        pos = eol + 1;
        while (b < e && IsBlank(base[b]))
            ++b;
        while (e > b && IsBlank(base[e - 1]))
            --e;
        if (b == e || base[b] == ';')
            continue;
        if (base[b] == '[') {
            std::size_t nb = b + 1;
            const void* close = std::memchr(base + nb, ']', e - nb);
            // Without a ']' the name runs to the end of the line.
            std::size_t ne = close ? std::size_t(static_cast<const char*>(close) - base) : e;
            while (nb < ne && IsBlank(base[nb]))
                ++nb;
            while (ne > nb && IsBlank(base[ne - 1]))
                --ne;
            // firstEntry is where the next entry will go, so a section owns one unbroken range of
            // entries. firstOfName stays true unless Index finds an earlier namesake.
            m_sections.push_back(
                Section{std::uint32_t(nb), std::uint32_t(ne - nb), std::uint32_t(m_entries.size()), 0, true});
            current = int(m_sections.size() - 1);
            continue;
        }
        // Lines before the first section belong to no section anybody can name.
        if (current < 0)
            continue;
        // Everything after the first '=' is the value: a ';' there is part of it.
        const void* eq = std::memchr(base + b, '=', e - b);
        std::size_t ke = eq ? std::size_t(static_cast<const char*>(eq) - base) : e;
        // A line without '=' becomes a key with an empty value.
        std::size_t vb = eq ? ke + 1 : e, ve = e;
        while (ke > b && IsBlank(base[ke - 1]))
            --ke;
        while (vb < ve && IsBlank(base[vb]))
            ++vb;
        // The length test keeps a lone quote from being taken as both ends of a pair. Only one
        // pair goes, and blanks inside it stay.
        if (ve - vb >= 2 && (base[vb] == '"' || base[vb] == '\'') && base[ve - 1] == base[vb]) {
            ++vb;
            --ve;
        }
        m_entries.push_back(Entry{std::uint32_t(current), std::uint32_t(b), std::uint32_t(ke - b), std::uint32_t(vb),
                                  std::uint32_t(ve - vb)});
        ++m_sections[std::size_t(current)].entryCount;
    }
}

void ProfileText::Index() {
    m_sectionSlots.assign(TableSize(m_sections.size()), 0);
    std::size_t mask = m_sectionSlots.size() - 1;
    for (std::uint32_t i = 0; i < m_sections.size(); ++i) {
        Section& s = m_sections[i];
        std::string_view name = Name(s);
        std::size_t slot = HashNoCase(name, 0) & mask;
        // Walks on from the hashed slot past other names until a free slot or the same name turns
        // up; the same name means this section is a repeat and gets no slot.
        while (m_sectionSlots[slot] != 0) {
            if (EqualNoCase(Name(m_sections[m_sectionSlots[slot] - 1]), name)) {
                s.firstOfName = false;
                break;
            }
            slot = (slot + 1) & mask;
        }
        if (s.firstOfName)
            m_sectionSlots[slot] = i + 1;
    }

    m_keySlots.assign(TableSize(m_entries.size()), 0);
    m_entryIndexed.assign(m_entries.size(), false);
    mask = m_keySlots.size() - 1;
    for (std::uint32_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        // Keys of a repeated section stay unindexed, as FindSection never returns it; they aren't
        // merged into the first.
        if (!m_sections[entry.section].firstOfName)
            continue;
        std::string_view key = Key(entry);
        std::size_t slot = HashNoCase(key, SectionSeed(entry.section)) & mask;
        bool shadowed = false;
        while (m_keySlots[slot] != 0) {
            const Entry& other = m_entries[m_keySlots[slot] - 1];
            // Keys of all sections share one table, so an equal key counts only with an equal
            // section.
            if (other.section == entry.section && EqualNoCase(Key(other), key)) {
                shadowed = true;
                break;
            }
            slot = (slot + 1) & mask;
        }
        if (!shadowed) {
            m_keySlots[slot] = i + 1;
            m_entryIndexed[i] = true;
        }
    }
}

// Gives the index of the first section of that name, or -1. An empty slot proves absence, since
// nothing is removed from the table. Stored names are trimmed, so the name must come trimmed.
int ProfileText::FindSection(std::string_view name) const {
    std::size_t mask = m_sectionSlots.size() - 1;
    for (std::size_t slot = HashNoCase(name, 0) & mask; m_sectionSlots[slot] != 0; slot = (slot + 1) & mask) {
        std::uint32_t index = m_sectionSlots[slot] - 1;
        if (EqualNoCase(Name(m_sections[index]), name))
            return int(index);
    }
    return -1;
}

// Must seed the hash as Index does, or the probe would start elsewhere. The pointer leads into
// m_entries, so it must not outlive this object.
const ProfileText::Entry* ProfileText::Find(std::string_view section, std::string_view key) const {
    int s = FindSection(section);
    if (s < 0)
        return nullptr;
    std::size_t mask = m_keySlots.size() - 1;
    for (std::size_t slot = HashNoCase(key, SectionSeed(std::uint32_t(s))) & mask; m_keySlots[slot] != 0;
         slot = (slot + 1) & mask) {
        const Entry& entry = m_entries[m_keySlots[slot] - 1];
        if (entry.section == std::uint32_t(s) && EqualNoCase(Key(entry), key))
            return &entry;
    }
    return nullptr;
}

// An index past the end gives false.
bool ProfileText::IsFirstOfName(std::uint32_t entryIndex) const {
    return entryIndex < m_entryIndexed.size() && m_entryIndexed[entryIndex];
}

} // namespace platform::profile_detail
