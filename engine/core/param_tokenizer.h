#pragma once
// Key = value property text: a tokenizer and the stateless getters that look one key up in a
// whole text. Keys compare without regard to ASCII case, "//" starts a comment line, and
// numbers are read in the C locale whatever the user's locale is.

#include "engine/core/color.h"
#include "engine/core/vector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CParamTokenizer {
public:
    // The text is not copied and must stay alive; delimiters and comment marker are copied
    // (null stays null). A token is at most bufferSize - 1 characters (at least one).
    CParamTokenizer(const char* text, const char* delimiters, const char* commentMarker, std::uint32_t bufferSize);
    // A tokenizer over part of a text (no terminating NUL needed).
    CParamTokenizer(std::string_view text, const char* delimiters, const char* commentMarker, std::uint32_t bufferSize);

    // Skips white space; then, when the comment marker starts at the cursor, moves to the end of
    // the line and returns true. False at the end of the text or when no comment starts there.
    bool SkipCommentLine();
    // The next token ("" at the end of the text); a delimiter character is a token of its own.
    const char* NextToken();
    const char* Token() const { return m_token.data(); }
    bool LastWasDelimiter() const { return m_lastWasDelimiter; }
    // Where the last token started and where reading goes on.
    const char* TokenStart() const { return m_tokenStart; }
    const char* Cursor() const { return m_cursor; }
    const char* End() const { return m_end; }
    bool AtEnd() const { return m_cursor >= m_end; }

private:
    enum : std::uint8_t { CLASS_DELIMITER = 1, CLASS_SPACE = 2, CLASS_COMMENT_START = 4 };
    bool IsDelimiter(char c) const { return m_class[std::uint8_t(c)] & CLASS_DELIMITER; }
    bool CommentAt(const char* p) const;

    const char* m_text;
    const char* m_end;
    std::string m_delimiters;
    const char* m_cursor;
    const char* m_tokenStart;
    std::vector<char> m_token;
    std::string m_commentMarker;
    std::uint32_t m_bufferSize;
    bool m_lastWasDelimiter = false;
    // Per character: delimiter, white space, first character of the comment marker.
    std::array<std::uint8_t, 256> m_class{};
};

// White space as the C locale's isspace.
inline bool IsSpaceC(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// ASCII case-insensitive equality.
bool EqualsNoCase(const char* a, const char* b);
// atof and atoi in the C locale: the longest number at the start of s (after white space), 0
// when there is none.
double ParseFloatC(const char* s);
double ParseFloatC(const char* s, const char** end);
std::int32_t ParseIntC(const char* s);

bool HasParam(const char* text, const char* key);
// 0.0 when the key is missing or not followed by a delimiter.
float GetParamFloat(const char* text, const char* key);
// True when the value starts with "true", ignoring case.
bool GetParamBool(const char* text, const char* key);
// The value token in a buffer shared by every call (the next call overwrites it); null when
// the key is missing or not followed by a delimiter.
const char* GetParamString(const char* text, const char* key);
// Up to three comma-separated values; missing components repeat the last one read.
void GetParamVector(TVector* out, const char* text, const char* key);
// Up to four values, with or without parentheses.
void GetParamVector4(float out[4], const char* text, const char* key);
// Up to four integers red, green, blue, alpha; missing components are 255.
void GetParamColor(TColor* out, const char* text, const char* key);
// Appends the text between the double quotes after key = ; a backslash at the end of a line
// continues the string on the next. True even without a closing quote.
bool GetParamQuotedString(const char* text, const char* key, std::string* out);
// Appends the content of the braces after the given occurrence of key = (nested braces kept).
bool GetParamBlock(const char* text, const char* key, std::string* out, int occurrence);
// A copy of the first key = { ... } block's content; null when missing or empty.
std::unique_ptr<char[]> DupParamBlock(const char* text, const char* key);
// Counts every token equal to key; appends where each starts when out is given.
int FindParamOccurrences(const char* text, const char* key, std::vector<const char*>* out);
