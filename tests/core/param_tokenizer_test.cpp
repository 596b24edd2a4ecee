/*
 * Checks the tokenizer and the parameter lookups that read "key = value" text. The tokenizer cases
 * fix how text is split: blanks separate tokens, delimiters are tokens of their own, comments run
 * to the end of the line, and long tokens are cut to the buffer size. The lookup cases then fix
 * what callers get: keys match in any letter case, and a missing key or unreadable value gives a
 * default, a null pointer or false, depending on the function. Mostly these are tables of short
 * texts with exact expected results, including odd ones that callers may depend on.
 */
#include "engine/core/param_tokenizer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(ParamTokenizer, TokensDelimitersAndComments) {
    const char* text = "  key=value, (x) // comment here\n// whole line\nnext=abc//tail\n";
    CParamTokenizer t(text, ",=()", "//", 256);
    std::vector<std::string> tokens;
    std::vector<bool> delimiters;
    // An empty token marks the end of the text. LastWasDelimiter describes the token just
    // returned, so it is asked before the loop fetches the next one.
    for (const char* tok = t.NextToken(); *tok; tok = t.NextToken()) {
        tokens.push_back(tok);
        delimiters.push_back(t.LastWasDelimiter());
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"key", "=", "value", ",", "(", "x", ")", "next", "=", "abc"}));
    EXPECT_EQ(delimiters, (std::vector<bool>{false, true, false, true, true, false, true, false, true, false}));
    EXPECT_STREQ(t.NextToken(), "");
}

TEST(ParamTokenizer, OverLongTokensAreCutIntoBufferSizedPieces) {
    // Buffer 4: at most three characters a token; the rest is the next token, and a comment
    // marker ends a token whether it starts before, at or after the cut.
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {"abcdefgh", nullptr, {"abc", "def", "gh"}},
        {"abc//x\nd", nullptr, {"abc", "d"}},
        {"abcd//x\nef", nullptr, {"abc", "d", "ef"}},
        {"ab//x", nullptr, {"ab"}},
        {"abc/d", nullptr, {"abc", "/d"}},
        {"ab/cdef", nullptr, {"ab/", "cde", "f"}},
        {"abcdef=gh", "=", {"abc", "def", "=", "gh"}},
        {"abcd efg", nullptr, {"abc", "d", "efg"}},
    };
    // With "ab/cdef" a lone slash is an ordinary character, giving "ab/", "cde", "f". With
    // "abcd//x" the cut leaves "d", which the comment then ends. Pieces are never joined to the
    // next word: "abcd efg" gives "d" and "efg" separately.
    for (const Case& c : cases) {
        CParamTokenizer t(c.text, c.delimiters, "//", 4);
        std::vector<std::string> tokens;
        for (const char* tok = t.NextToken(); *tok; tok = t.NextToken())
            tokens.push_back(tok);
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }

    // A megabyte of letters is cut the same way (every piece 255 characters) and a key after it
    // is still found.
    constexpr int kPieces = 4000;
    // The 10 extra letters leave a short last piece after the 4000 full ones, so the run does not
    // end on a cut.
    std::string text(std::size_t(255) * kPieces + 10, 'a');
    text += " Speed = 5";
    std::vector<const char*> where;
    // The short piece is not counted, since a key has to equal the whole token.
    EXPECT_EQ(FindParamOccurrences(text.c_str(), std::string(255, 'a').c_str(), &where), kPieces);
    ASSERT_EQ(where.size(), std::size_t(kPieces));
    // The pointers lead into the searched text itself, so text must stay alive and unchanged while
    // they are used. The last full piece starts after 3999 others.
    EXPECT_EQ(where.back() - text.c_str(), 255 * (kPieces - 1));
    EXPECT_TRUE(HasParam(text.c_str(), std::string(10, 'a').c_str()));
    EXPECT_EQ(GetParamFloat(text.c_str(), "speed"), 5.0f);
}

TEST(ParamText, NumbersAndStrings) {
    // The test main sets a comma locale when one is installed; numbers must still read in C.
    struct Case {
        const char* text;
        const char* key;
        float expected;
    } cases[] = {
        {"Speed = 5", "speed", 5.0f},
        {"Name = Speed\nSpeed = 5", "Speed", 0.0f}, // the first match is a value not followed by '='
        {"// Speed = 5", "Speed", 0.0f},
        {"Rate = 2.75", "rate", 2.75f},
        {"Rate = -1.5e2", "rate", -150.0f},
        {"Rate = 3,5", "rate", 3.0f},
        {"Rate = abc", "rate", 0.0f},
        {"Rate = .5x", "rate", 0.5f},
        {"Rate = +7", "rate", 7.0f},
        {"Rate = 0x10", "rate", 16.0f},
        {"Rate = 1e999", "rate", INFINITY},
        {"Rate = 1e-999", "rate", 0.0f},
        {"Rate = 2e", "rate", 2.0f},
        {"Rate = -.5", "rate", -0.5f},
        {"Rate = 0x1p3", "rate", 8.0f},
        {"Rate = 0xg", "rate", 0.0f},
        {"Rate = --1", "rate", 0.0f},
        {"Rate 5", "rate", 0.0f},
        {"Rate =", "rate", 0.0f},
    };
    // The longest readable start of the value counts: "2e" gives 2 because the exponent has no
    // digits, "0xg" gives the 0 before the x, and "0x1p3" is 1 * 2^3 = 8. "--1" has no readable
    // start and gives 0. Too large a value becomes infinity, too small a one 0.
    for (const Case& c : cases)
        EXPECT_EQ(GetParamFloat(c.text, c.key), c.expected) << c.text;

    EXPECT_FALSE(HasParam("// Speed = 5", "Speed"));
    // Presence needs no '=' after the key, unlike the number lookup, where "Rate 5" gives 0.
    EXPECT_TRUE(HasParam("a = 1 SPEED", "speed"));
    EXPECT_STREQ(GetParamString("Name=abc//old name", "name"), "abc");
    EXPECT_EQ(GetParamString("Other=abc", "name"), nullptr);
    std::string longValue(300, 'v');
    // The value is cut to 255 characters, the same piece length as in the megabyte test above.
    EXPECT_EQ(std::string(GetParamString(("Name = " + longValue).c_str(), "Name")), std::string(255, 'v'));

    EXPECT_TRUE(GetParamBool("Flag = TRUE", "flag"));
    EXPECT_FALSE(GetParamBool("Flag = yes", "flag"));
    // Only the first four letters are compared, in any case, so "truex" passes while "tru" is too
    // short.
    EXPECT_TRUE(GetParamBool("Flag = truex", "flag"));
    EXPECT_FALSE(GetParamBool("Flag = tru", "flag"));
    EXPECT_FALSE(GetParamBool("", "flag"));

    EXPECT_EQ(ParseIntC("  -42xyz"), -42);
    // 4294967551 is 2^32 + 255, so the low 32 bits hold 255.
    EXPECT_EQ(ParseIntC("4294967551"), 255); // the low bits, as the C library gives
    EXPECT_EQ(ParseIntC("x1"), 0);
}

TEST(ParamText, VectorsAndColours) {
    struct Case {
        const char* text;
        TVector expected;
    } vectors[] = {
        {"Dir = 1, 2", {1, 2, 2}},       {"Dir = (1, 2, 3)", {0, 0, 0}}, // the parenthesis is read as the first value
        {"Dir = 1, 2, 3, 4", {1, 2, 3}}, {"Dir = 7", {7, 7, 7}},
        {"Dir 1, 2", {0, 0, 0}},         {"Other = 1", {0, 0, 0}},
    };
    for (const auto& c : vectors) {
        // Starting from 9s shows that a missing key or '=' overwrites the vector with zeros
        // instead of leaving it alone. Missing components repeat the last one read, so "1, 2"
        // becomes 1, 2, 2, and a fourth value is ignored.
        TVector v(9, 9, 9);
        GetParamVector(&v, c.text, "dir");
        EXPECT_EQ(v, c.expected) << c.text;
    }
    float v4[4];
    // Parentheses are accepted here, while GetParamVector turns the same style into zeros.
    GetParamVector4(v4, "k = (1, 2, 3, 4)", "k");
    EXPECT_EQ(std::vector<float>(v4, v4 + 4), (std::vector<float>{1, 2, 3, 4}));
    GetParamVector4(v4, "k = 1, 2.5", "k");
    EXPECT_EQ(std::vector<float>(v4, v4 + 4), (std::vector<float>{1, 2.5f, 2.5f, 2.5f}));
    GetParamVector4(v4, "j = 1", "k");
    EXPECT_EQ(std::vector<float>(v4, v4 + 4), (std::vector<float>{0, 0, 0, 0}));

    TColor c;
    GetParamColor(&c, "Color = 255, 0, 0", "color");
    // Packed puts alpha in the top byte, then red, green and blue; alpha is 255 when the text
    // gives three values.
    EXPECT_EQ(c.Packed(), 0xFFFF0000u);
    GetParamColor(&c, "Color = 1, 2, 3, 260", "color");
    // 260 keeps only its low byte: 260 - 256 = 4.
    EXPECT_EQ(c.Packed(), 0x04010203u);
    GetParamColor(&c, "Other = 1", "color");
    // A missing key gives opaque white, not zeros as for the vectors.
    EXPECT_EQ(c.Packed(), 0xFFFFFFFFu);
}

TEST(ParamText, QuotedStringsBlocksAndOccurrences) {
    std::string s;
    EXPECT_TRUE(GetParamQuotedString("Text = \"Hello, world\" rest", "text", &s));
    EXPECT_EQ(s, "Hello, world");
    s.clear();
    EXPECT_TRUE(GetParamQuotedString("Text = \"one \\\r\ntwo \\\nthree", "text", &s));
    // A backslash before a line break removes both, for CRLF and LF alike; the blank before the
    // backslash stays.
    EXPECT_EQ(s, "one two three"); // continued lines, no closing quote
    s = "keep";
    EXPECT_FALSE(GetParamQuotedString("Text = plain", "text", &s));
    // On failure the output string is left untouched.
    EXPECT_EQ(s, "keep");
    s.clear();
    EXPECT_TRUE(GetParamQuotedString("Text = x\nText = \"b\"", "text", &s)); // the search goes on
    EXPECT_EQ(s, "b");

    std::string block;
    EXPECT_TRUE(GetParamBlock("A = { x { y } z } B", "a", &block, 0));
    // Braces are counted, so the inner pair stays in the text and only its outer match ends the
    // block.
    EXPECT_EQ(block, " x { y } z ");
    const char* two = "Fog = 1\nfog = { first }\nFOG = { second }";
    block.clear();
    EXPECT_TRUE(GetParamBlock(two, "fog", &block, 0)); // the first match has no block: next one counts
    EXPECT_EQ(block, " first ");
    block.clear();
    // The last argument is the zero-based occurrence of the key to start from, counting those
    // without a block: "Fog = 1" is 0, "first" is 1 and "second" is 2, so 3 finds nothing.
    EXPECT_TRUE(GetParamBlock(two, "fog", &block, 2));
    EXPECT_EQ(block, " second ");
    block.clear();
    EXPECT_FALSE(GetParamBlock(two, "fog", &block, 3));
    EXPECT_TRUE(GetParamBlock("A = { open", "a", &block, 0));
    // A block that is never closed runs to the end of the text.
    EXPECT_EQ(block, " open");

    auto dup = DupParamBlock("x = 1 A = {inner}", "a");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup.get(), "inner");
    // An empty block gives null just like a missing key, so callers cannot tell the two apart.
    EXPECT_EQ(DupParamBlock("A = {}", "a"), nullptr);
    EXPECT_EQ(DupParamBlock("B = {x}", "a"), nullptr);

    const char* text = "a = 1\nA = 2 // a\n(a)";
    std::vector<const char*> where;
    // The "a" at position 15 lies in a comment and is skipped; the one at 18 counts because
    // parentheses split tokens.
    EXPECT_EQ(FindParamOccurrences(text, "a", &where), 3);
    ASSERT_EQ(where.size(), 3u);
    EXPECT_EQ(where[0] - text, 0);
    EXPECT_EQ(where[1] - text, 6);
    EXPECT_EQ(where[2] - text, 18);
    // The list of positions is optional; null asks for the count alone.
    EXPECT_EQ(FindParamOccurrences(text, "b", nullptr), 0);
}
