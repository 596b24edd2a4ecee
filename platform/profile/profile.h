#pragma once
// Reading (and writing) of ".ini" profile files with the rules the data files were written for:
// section and key names match without case and the first match wins; lines starting with ';' are
// comments and nothing after '=' is one; values are trimmed of surrounding blanks and of one pair of
// matching quotes; a key that is present with an empty value gives "" rather than the default; results
// are cut to the buffer's size - 1. Files are read again whenever their modification time or size
// changes, so edits made between games are seen. Paths are game paths (either separator, any case).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Copies the value (or the default, trailing blanks removed; null gives "") into buffer, cut to
// size - 1 characters and NUL-terminated. Returns the number of characters copied. A size of 0
// copies nothing and returns 0.
std::size_t GetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                             std::size_t size, std::string_view path);

// The same without a size limit; `found` (when given) tells whether the key was present.
std::string GetProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                             std::string_view path, bool* found = nullptr);

// A missing key or an empty value gives the default. Otherwise the value is read like the C
// runtime's conversion of the original platform: leading blanks, an optional sign, decimal or "0x"
// hexadecimal digits up to the first other character; text that is not a number gives 0. The
// result wraps to a signed 32-bit value.
std::int32_t GetProfileInt(std::string_view section, std::string_view key, std::int32_t defaultValue,
                           std::string_view path);

// Text to float in the C locale whatever the process locale is ("12.5" is 12.5 everywhere):
// the leading decimal number (blanks, sign, digits, point, exponent), as the original runtime
// read it; text that is not a number gives 0.
double ParseProfileDouble(std::string_view text);

// Section names in file order; keys of one section in file order (first occurrence of each).
std::vector<std::string> GetProfileSectionNames(std::string_view path);
std::vector<std::string> GetProfileKeys(std::string_view section, std::string_view path);

// Sets a value (creating file, section or key as needed) and writes the file through a temporary
// file and rename. Returns false when the file could not be written.
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value, std::string_view path);

// Forgets every cached file (tests that rewrite a file within the clock's resolution).
void FlushProfileCache();

namespace profile_detail {
class ProfileText;
}

// One file as it is when the snapshot is taken, for reading many keys with one look at the disk
// (each free function above looks once per call). Answers exactly as the free functions do; a
// missing or unreadable file answers every key with its default.
class ProfileSnapshot {
public:
    explicit ProfileSnapshot(std::string_view path);

    bool Exists() const { return m_text != nullptr; }
    std::size_t GetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          std::size_t size) const;
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          bool* found = nullptr) const;
    std::int32_t GetInt(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> Keys(std::string_view section) const;

private:
    std::string m_path; // as given, for debug lines
    std::shared_ptr<const profile_detail::ProfileText> m_text;
};

} // namespace platform
