/*
 * Splits property text into tokens and looks up single keys in it. Each getter builds its own
 * tokenizer over the full text, walks to a token equal to the key, expects a delimiter token next
 * and then converts the value, so lookups share no position and cost a scan from the start. Quoted
 * strings and brace blocks use tokens only to find their opening character and then copy raw text
 * from the cursor. The number readers work on NUL-terminated tokens and give 0 where no number
 * starts.
 */
#include "engine/core/param_tokenizer.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

// Limits a token to 255 characters, so a longer key is never found and a longer plain value is
// cut. Quoted strings and blocks are copied from the text itself and have no such limit.
constexpr std::uint32_t kGetterBufferSize = 256;
const char* const kComment = "//";
const char* const kValueDelimiters = ",=()";
// The quote has to be a delimiter here, and the braces in the next set, so that the opening
// character arrives as a token of its own and the cursor stands right behind it.
const char* const kQuoteDelimiters = ",=\"";
const char* const kBlockDelimiters = "={}";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// False when text ends before n characters; prefix must have at least n.
bool StartsWithNoCaseN(const char* text, const char* prefix, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!text[i] || LowerAscii(text[i]) != LowerAscii(prefix[i]))
            return false;
    }
    return true;
}

// Moves to the first token that equals key; false at the end of the text.
bool FindKey(CParamTokenizer& t, const char* key) {
    // Values are compared as well as keys, since a token carries no mark of its role. The empty
    // token ends the search.
    for (;;) {
        const char* token = t.NextToken();
        if (!*token)
            return false;
        if (EqualsNoCase(token, key))
            return true;
    }
}

// The value token of key = value; null when the key is missing or not followed by a delimiter.
const char* FindValue(CParamTokenizer& t, const char* key) {
    // The result points into the tokenizer's own buffer: the next NextToken call overwrites it,
    // and it dies with the tokenizer. At the end of the text it is "" and not null.
    if (!FindKey(t, key))
        return nullptr;
    t.NextToken();
    if (!t.LastWasDelimiter())
        return nullptr;
    return t.NextToken();
}

// Reads up to n values, each a delimiter token then a value token; returns how many were read.
int ReadValues(CParamTokenizer& t, float* out, int n, bool skipParenthesis) {
    int count = 0;
    while (count < n) {
        t.NextToken();
        if (!t.LastWasDelimiter())
            break;
        const char* value = t.NextToken();
        // Without this step the parenthesis would be read as 0, and the number behind it, not
        // being a delimiter, would end the loop.
        if (skipParenthesis && std::strcmp(value, "(") == 0)
            value = t.NextToken();
        out[count++] = float(ParseFloatC(value));
    }
    return count;
}

// Appends the block content after an opening brace at the cursor, up to its matching brace.
void AppendBlock(const char* p, const char* end, std::string* out) {
    // Starts at 1 because the opening brace is already consumed: from "a{b}c}d" it appends
    // "a{b}c". Braces in comments or quotes count too, and without a matching brace everything up
    // to the end is taken.
    int depth = 1;
    const char* start = p;
    for (; p < end; ++p) {
        if (*p == '{')
            ++depth;
        else if (*p == '}' && --depth == 0)
            break;
    }
    out->append(start, std::size_t(p - start));
}

} // namespace

CParamTokenizer::CParamTokenizer(const char* text, const char* delimiters, const char* commentMarker,
                                 std::uint32_t bufferSize)
    : CParamTokenizer(std::string_view(text ? text : ""), delimiters, commentMarker, bufferSize) {}

// The buffer holds at least two characters, which a delimiter token and its NUL need, and which
// lets each ordinary token advance by at least one character.
CParamTokenizer::CParamTokenizer(std::string_view text, const char* delimiters, const char* commentMarker,
                                 std::uint32_t bufferSize)
    : m_text(text.data()), m_end(text.data() + text.size()), m_delimiters(delimiters ? delimiters : ""),
      m_cursor(text.data()), m_tokenStart(nullptr), m_token(bufferSize > 2 ? bufferSize : 2, '\0'),
      m_commentMarker(commentMarker ? commentMarker : ""), m_bufferSize(bufferSize > 2 ? bufferSize : 2) {
    // A default string_view has a null data pointer; all three pointers move to one empty literal,
    // so the text is at its end from the start.
    if (!m_text)
        m_text = m_end = m_cursor = "";
    // Classes are combined as bits because one character may be in several. The unsigned cast
    // keeps bytes above 127 from becoming negative indexes.
    for (char c : m_delimiters)
        m_class[std::uint8_t(c)] |= CLASS_DELIMITER;
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        m_class[std::uint8_t(c)] |= CLASS_SPACE;
    if (!m_commentMarker.empty())
        m_class[std::uint8_t(m_commentMarker[0])] |= CLASS_COMMENT_START;
}

// The class bit is a cheap first test before the full comparison. An empty marker sets no bit, so
// comments are then off. p must lie before m_end, as it is read at once.
bool CParamTokenizer::CommentAt(const char* p) const {
    if (!(m_class[std::uint8_t(*p)] & CLASS_COMMENT_START))
        return false;
    std::size_t n = m_commentMarker.size();
    return std::size_t(m_end - p) >= n && std::memcmp(p, m_commentMarker.data(), n) == 0;
}

bool CParamTokenizer::SkipCommentLine() {
    // The white space stays skipped even when the result is false; NextToken relies on this to
    // start on a token.
    while (m_cursor < m_end && (m_class[std::uint8_t(*m_cursor)] & CLASS_SPACE))
        ++m_cursor;
    if (m_cursor >= m_end || !CommentAt(m_cursor))
        return false;
    const void* lineEnd = std::memchr(m_cursor, '\n', std::size_t(m_end - m_cursor));
    // Stops on the newline itself, which the next call skips as white space.
    m_cursor = lineEnd ? static_cast<const char*>(lineEnd) : m_end;
    return true;
}

const char* CParamTokenizer::NextToken() {
    // Passes over consecutive comment lines and the white space around them, leaving the cursor on
    // a token or at the end.
    while (SkipCommentLine()) {
    }
    m_tokenStart = m_cursor;
    m_lastWasDelimiter = false;
    if (m_cursor >= m_end) {
        m_token[0] = '\0';
        return m_token.data();
    }
    if (IsDelimiter(*m_cursor)) {
        m_token[0] = *m_cursor++;
        m_token[1] = '\0';
        m_lastWasDelimiter = true;
        return m_token.data();
    }
    // Only what fits is scanned: the rest of an over-long token is the next token, and scanning
    // it to its end on every call would make a long run of letters cost its length squared.
    const char* p = m_cursor;
    // Comparing lengths avoids forming a pointer beyond the text. With a buffer of 256, a run of
    // 300 letters comes out as tokens of 255 and 45.
    const char* limit = m_end - m_cursor > std::ptrdiff_t(m_bufferSize - 1) ? m_cursor + (m_bufferSize - 1) : m_end;
    while (p < limit) {
        std::uint8_t cls = m_class[std::uint8_t(*p)];
        // The first marker character alone does not end a token: with "//" as marker, "a/b" stays
        // whole while "a//b" stops after "a".
        if ((cls & (CLASS_SPACE | CLASS_DELIMITER)) || ((cls & CLASS_COMMENT_START) && CommentAt(p)))
            break;
        ++p;
    }
    std::size_t n = std::size_t(p - m_cursor);
    std::memcpy(m_token.data(), m_cursor, n);
    m_token[n] = '\0';
    m_cursor += n;
    return m_token.data();
}

bool EqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
        if (!*a)
            return true;
    }
}

namespace {
// Leading white space and one sign, as the C library's number readers take them.
const char* SkipSpaceAndSign(const char* s, bool& negative) {
    while (IsSpaceC(*s))
        ++s;
    negative = *s == '-';
    if (*s == '+' || *s == '-')
        ++s;
    return s;
}
} // namespace

double ParseFloatC(const char* s, const char** endOut) {
    const char* start = s;
    if (endOut)
        *endOut = start;
    if (!s)
        return 0.0;
    bool negative = false;
    s = SkipSpaceAndSign(s, negative);
    // from_chars takes a minus sign itself, so without this test "+-5" would be read as a number.
    // The end pointer stays at the start, which tells the caller that nothing was read.
    if (*s == '+' || *s == '-')
        return 0.0;
    const char* end = s + std::strlen(s);
    double value = 0.0;
    std::from_chars_result r{};
    bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) {
        // from_chars does not accept the 0x prefix, so it is stepped over: "0x1.8p1" gives 1.5 * 2
        // = 3.
        r = std::from_chars(s + 2, end, value, std::chars_format::hex);
        if (r.ec == std::errc::invalid_argument) {
            // Only the leading 0 is a number.
            r.ptr = s + 1;
            r.ec = std::errc();
            value = 0.0;
        }
    } else {
        r = std::from_chars(s, end, value, std::chars_format::general);
    }
    if (r.ec == std::errc::invalid_argument)
        return 0.0;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large becomes infinity, too small zero, as strtod gives.
        const char* e = s;
        while (e < r.ptr && *e != 'e' && *e != 'E' && !(hex && (*e == 'p' || *e == 'P')))
            ++e;
        // from_chars leaves value unchanged when out of range, so the result is chosen here:
        // "1e-400" gives 0 and "1e400" infinity.
        bool tiny = e + 1 < r.ptr && e[1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (endOut)
        *endOut = r.ptr;
    return negative ? -value : value;
}

double ParseFloatC(const char* s) {
    return ParseFloatC(s, nullptr);
}

std::int32_t ParseIntC(const char* s) {
    if (!s)
        return 0;
    bool negative = false;
    s = SkipSpaceAndSign(s, negative);
    // Saturates like strtol on a 64-bit long, then keeps the low 32 bits as atoi does there.
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (; *s >= '0' && *s <= '9'; ++s) {
        int digit = *s - '0';
        // Tests before multiplying, so value * 10 + digit cannot overflow. After the cut to 32
        // bits a saturated positive number returns -1 and a saturated negative one 0, while
        // "4294967297" returns 1.
        if (value > (limit - digit) / 10) {
            value = negative ? std::numeric_limits<std::int64_t>::min() : limit;
            return std::int32_t(value);
        }
        value = value * 10 + digit;
    }
    return std::int32_t(negative ? -value : value);
}

bool HasParam(const char* text, const char* key) {
    CParamTokenizer t(text, kValueDelimiters, kComment, kGetterBufferSize);
    return FindKey(t, key);
}

float GetParamFloat(const char* text, const char* key) {
    CParamTokenizer t(text, kValueDelimiters, kComment, kGetterBufferSize);
    const char* value = FindValue(t, key);
    return value ? float(ParseFloatC(value)) : 0.0f;
}

bool GetParamBool(const char* text, const char* key) {
    CParamTokenizer t(text, kValueDelimiters, kComment, kGetterBufferSize);
    const char* value = FindValue(t, key);
    // Just the first four letters count: "TRUE" and "truex" are true, "1" and "yes" are false.
    return value && StartsWithNoCaseN(value, "true", 4);
}

const char* GetParamString(const char* text, const char* key) {
    // Shared by every caller on the thread, as the loaders expect: copy the value at once.
    thread_local char buffer[kGetterBufferSize];
    CParamTokenizer t(text, "=,()", kComment, kGetterBufferSize);
    const char* value = FindValue(t, key);
    if (!value)
        return nullptr;
    std::size_t n = std::strlen(value);
    // Fits with its NUL, because the tokenizer was given the same buffer size. The copy is needed
    // since the token dies with t on return.
    std::memcpy(buffer, value, n + 1);
    return buffer;
}

void GetParamVector(TVector* out, const char* text, const char* key) {
    out->Set(0.0f, 0.0f, 0.0f);
    CParamTokenizer t(text, kValueDelimiters, kComment, kGetterBufferSize);
    if (!FindKey(t, key))
        return;
    float v[3];
    int n = ReadValues(t, v, 3, false);
    if (n == 0)
        return;
    // "pos = 1, 2" reads two values and becomes (1, 2, 2). A missing key leaves the zeros set at
    // the top.
    for (int i = n; i < 3; ++i)
        v[i] = v[n - 1];
    out->Set(v[0], v[1], v[2]);
}

void GetParamVector4(float out[4], const char* text, const char* key) {
    for (int i = 0; i < 4; ++i)
        out[i] = 0.0f;
    CParamTokenizer t(text, kValueDelimiters, kComment, kGetterBufferSize);
    if (!FindKey(t, key))
        return;
    // "(1, 2, 3, 4)" and "1, 2, 3, 4" both give the same four values.
    int n = ReadValues(t, out, 4, true);
    for (int i = n; n > 0 && i < 4; ++i)
        out[i] = out[n - 1];
}

void GetParamColor(TColor* out, const char* text, const char* key) {
    std::uint8_t c[4] = {255, 255, 255, 255};
    CParamTokenizer t(text, kValueDelimiters, kComment, kGetterBufferSize);
    if (FindKey(t, key)) {
        for (int i = 0; i < 4; ++i) {
            t.NextToken();
            if (!t.LastWasDelimiter())
                break;
            // Keeps the low 8 bits without clamping: 256 becomes 0 and -1 becomes 255.
            c[i] = std::uint8_t(ParseIntC(t.NextToken()));
        }
    }
    SetColorBGRA(*out, c[0], c[1], c[2], c[3]);
}

bool GetParamQuotedString(const char* text, const char* key, std::string* out) {
    CParamTokenizer t(text, kQuoteDelimiters, kComment, kGetterBufferSize);
    for (;;) {
        if (!FindKey(t, key))
            return false;
        t.NextToken();
        if (!t.LastWasDelimiter())
            continue;
        if (std::strcmp(t.NextToken(), "\"") != 0)
            continue;
        // From here the raw text is read, as NextToken would drop spaces and treat "//" inside the
        // quotes as a comment.
        const char* p = t.Cursor();
        const char* end = t.End();
        for (; p < end && *p != '"'; ++p) {
            // A backslash that ends a line joins it to the next (CR LF or LF endings).
            if (*p == '\\' && end - p >= 3 && p[1] == '\r' && p[2] == '\n') {
                // Lands on the line feed, and the loop's own step then passes it. Other
                // backslashes are copied as they are, so one before a quote does not keep the
                // string open.
                p += 2;
                continue;
            }
            if (*p == '\\' && end - p >= 2 && p[1] == '\n') {
                p += 1;
                continue;
            }
            out->push_back(*p);
        }
        return true;
    }
}

bool GetParamBlock(const char* text, const char* key, std::string* out, int occurrence) {
    CParamTokenizer t(text, kBlockDelimiters, kComment, kGetterBufferSize);
    int count = 0;
    while (FindKey(t, key)) {
        // Counts from 0, and each token equal to the key counts, with or without a block, also
        // inside other blocks. Once the count is reached, the first match that opens a brace is
        // taken.
        if (count < occurrence) {
            ++count;
            continue;
        }
        t.NextToken();
        if (!t.LastWasDelimiter())
            continue;
        if (std::strcmp(t.NextToken(), "{") != 0)
            continue;
        AppendBlock(t.Cursor(), t.End(), out);
        return true;
    }
    return false;
}

std::unique_ptr<char[]> DupParamBlock(const char* text, const char* key) {
    std::string block;
    // Only a block with no characters at all counts as empty; one holding a single space is still
    // copied.
    if (!GetParamBlock(text, key, &block, 0) || block.empty())
        return nullptr;
    auto copy = std::make_unique<char[]>(block.size() + 1);
    std::memcpy(copy.get(), block.c_str(), block.size() + 1);
    return copy;
}

int FindParamOccurrences(const char* text, const char* key, std::vector<const char*>* out) {
    // Braces do not split tokens with this set, so "{a" is one token and no match for "a".
    CParamTokenizer t(text, kValueDelimiters, kComment, kGetterBufferSize);
    int count = 0;
    while (FindKey(t, key)) {
        ++count;
        // Points into the caller's text, so the pointers last only as long as that text.
        if (out)
            out->push_back(t.TokenStart());
    }
    return count;
}
