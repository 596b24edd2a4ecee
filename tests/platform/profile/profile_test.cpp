/*
 * Checks how ini files are read, listed and written, through the free functions that take a path
 * and through ProfileSnapshot, which holds one version of a file. The tests write small files into
 * a temporary folder, call the reader or writer and compare texts, lengths and defaults. One rules
 * text and its table of expected answers serve several tests. Because the free functions notice
 * changes between calls, many tests read once before they alter a file, so that an outdated answer
 * would show. DebugCapture collects the messages, including the absence of one where silence is
 * part of the rule.
 */
#include "platform/profile/profile.h"

#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// One file that exercises every reading rule; the table below reads it back.
const char* const kRules = "; a comment line\n"
                           "key=before any section\n"
                           "[Globals]\n"
                           "InitialCash=1000\n"
                           "Sound = shot.wav ; not a comment\n"
                           "  Padded  =   spaced value   \n"
                           "Empty=\n"
                           "Blank=    \n"
                           "Quoted=\"  in quotes  \"\n"
                           "Single='single'\n"
                           "Mismatched=\"open'\n"
                           "OneQuote=\"\n"
                           "TwoPairs=\"\"x\"\"\n"
                           "NoEquals\n"
                           "Twice=first\n"
                           "TWICE=second\n"
                           ";Commented=yes\n"
                           "Equals=a=b\n"
                           "Long=0123456789\n"
                           "[ globals ]\n"
                           "Shadowed=later section of the same name\n"
                           "[Other]\n"
                           "InitialCash=5\n"
                           "[]\n"
                           "Nameless=yes\n";

// One lookup and its answer. The size is that of the caller's buffer with its NUL, while returned
// counts the characters without it. A null defaultValue is allowed.
struct StringCase {
    const char* section;
    const char* key;
    const char* defaultValue;
    std::size_t size;
    const char* expected;
    std::size_t returned;
    bool found; // the key is present
};

// Rows of size 64 are also run through the form that returns a std::string and has no limit. A row
// about cutting must therefore use another size, or the two forms would be expected to agree where
// they cannot.
const StringCase kStringCases[] = {
    {"Globals", "InitialCash", "x", 64, "1000", 4, true},
    {"GLOBALS", "initialcash", "x", 64, "1000", 4, true},                // names without case
    {"Other", "InitialCash", "x", 64, "5", 1, true},                     // per section
    {"Globals", "Sound", "x", 64, "shot.wav ; not a comment", 24, true}, // no inline comments
    {"Globals", "Padded", "x", 64, "spaced value", 12, true},            // trimmed both sides
    {"Globals", "Empty", "dflt", 64, "", 0, true},                       // present and empty: not the default
    {"Globals", "Blank", "dflt", 64, "", 0, true},
    {"Globals", "Quoted", "x", 64, "  in quotes  ", 13, true}, // one pair of quotes, inside kept
    {"Globals", "Single", "x", 64, "single", 6, true},
    {"Globals", "Mismatched", "x", 64, "\"open'", 6, true},
    {"Globals", "OneQuote", "x", 64, "\"", 1, true},
    {"Globals", "TwoPairs", "x", 64, "\"x\"", 3, true}, // only one pair
    {"Globals", "NoEquals", "dflt", 64, "", 0, true},   // a bare name is a key with no value
    {"Globals", "Twice", "x", 64, "first", 5, true},    // first match wins
    {"Globals", "Commented", "dflt", 64, "dflt", 4, false},
    {"Globals", "Equals", "x", 64, "a=b", 3, true},
    {"Globals", "Shadowed", "dflt", 64, "dflt", 4, false}, // the first section of a name wins
    {"", "Nameless", "x", 64, "yes", 3, true},
    {"", "key", "dflt", 64, "dflt", 4, false},                        // lines before any section are nobody's
    {"Globals", "Missing", "fallback  \t", 64, "fallback", 8, false}, // default loses trailing blanks
    {"Globals", "Missing", "  lead", 64, "  lead", 6, false},         // but keeps leading ones
    {"Globals", "Missing", nullptr, 64, "", 0, false},                // null default
    {"Nowhere", "InitialCash", "d", 64, "d", 1, false},               // missing section
    {"Globals", "Long", "x", 5, "0123", 4, true},                     // cut to size - 1
    {"Globals", "Long", "x", 11, "0123456789", 10, true},             // exactly fits
    {"Globals", "Missing", "0123456789", 4, "012", 3, false},         // defaults are cut too
    {"Globals", "Long", "x", 1, "", 0, true},
};

std::size_t ReadString(const StringCase& c, const std::string& path, std::string& out) {
    // The buffer is longer than the size given to the call and filled with '#', so that index
    // c.size exists and reveals a write one past the end.
    std::vector<char> buffer(c.size + 8, '#');
    std::size_t n = GetProfileString(c.section, c.key, c.defaultValue, buffer.data(), c.size, path);
    // Copies up to the first NUL, so this relies on the call having ended its text within c.size,
    // even for size 1, where the NUL is all that fits.
    out = buffer.data();
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    return n;
}

} // namespace

TEST(Profile, StringRulesOnLfAndCrlfFiles) {
    testsupport::TempDir dir;
    std::string crlf;
    for (const char* p = kRules; *p; ++p) {
        // Puts a carriage return before each line feed; apart from that the two texts are equal.
        if (*p == '\n')
            crlf += '\r';
        crlf += *p;
    }
    // The same rules must hold for LF, for CRLF and for CRLF behind a UTF-8 byte-order mark. A
    // carriage return left on the line would show up in the values and in the returned lengths.
    const std::string files[] = {dir.Write("lf.ini", kRules), dir.Write("crlf.ini", crlf),
                                 dir.Write("bom.ini", "\xEF\xBB\xBF" + crlf)};
    for (const std::string& path : files) {
        for (const StringCase& c : kStringCases) {
            std::string out;
            std::size_t n = ReadString(c, path, out);
            EXPECT_EQ(out, c.expected) << path << " [" << c.section << "] " << c.key;
            EXPECT_EQ(n, c.returned) << path << " [" << c.section << "] " << c.key;
            // A snapshot answers the same.
            std::vector<char> again(c.size + 1, '#');
            // A fresh snapshot is made for each row, and it must return the same length, including
            // for cut values and defaults.
            EXPECT_EQ(ProfileSnapshot(path).GetString(c.section, c.key, c.defaultValue, again.data(), c.size), n);
            EXPECT_EQ(std::string(again.data()), out) << c.key;
            // The string form agrees, without the size limit.
            if (c.size == 64) {
                bool found = false;
                // The row with a null default passes an empty string here, and both forms are
                // expected to give empty text for it.
                std::string s = GetProfileString(c.section, c.key, c.defaultValue ? c.defaultValue : "", path, &found);
                EXPECT_EQ(s, c.expected) << path << " " << c.key;
                // The flag separates cases the text cannot: "Empty" gives "" with found true,
                // while the missing key with a null default gives "" with found false.
                EXPECT_EQ(found, c.found) << c.key;
            }
        }
    }
}

TEST(Profile, ZeroSizeBufferIsLeftAlone) {
    testsupport::TempDir dir;
    std::string path = dir.Write("a.ini", kRules);
    char c = '#';
    // With size 0 there is no room even for the NUL, so the call must return 0 and leave the byte
    // behind the pointer as it was.
    EXPECT_EQ(GetProfileString("Globals", "InitialCash", "x", &c, 0, path), 0u);
    EXPECT_EQ(c, '#');
}

TEST(Profile, OverlongValuesAreCutWithADebugLine) {
    testsupport::TempDir dir;
    std::string path = dir.Write("a.ini", "[Generals]\nname=" + std::string(300, 'n') + "\nshort=abc\n");
    DebugCapture capture;
    char field[128];
    // A field of 128 holds 127 characters and the NUL, so 173 of the 300 are dropped. The message
    // has to name the key, so that whoever edits the file can find the value.
    EXPECT_EQ(GetProfileString("Generals", "name", "ERROR", field, sizeof field, path), 127u);
    EXPECT_EQ(std::string(field), std::string(127, 'n'));
    EXPECT_TRUE(capture.Contains("name")) << capture.Text();
    EXPECT_TRUE(capture.Contains("cut")) << capture.Text();
    // Empties the capture, so that the check below sees the short read alone: a value that fits
    // gives no message.
    capture.Clear();
    EXPECT_EQ(GetProfileString("Generals", "short", "ERROR", field, sizeof field, path), 3u);
    EXPECT_EQ(capture.Text(), "");
}

TEST(Profile, MissingFileGivesDefaultsWithoutAMessage) {
    testsupport::TempDir dir;
    DebugCapture capture;
    char buffer[16];
    // File gives the path without creating anything. The 5 is the length of "ERROR", since a
    // default is counted like a value.
    EXPECT_EQ(GetProfileString("Globals", "x", "ERROR", buffer, sizeof buffer, dir.File("none.ini")), 5u);
    EXPECT_STREQ(buffer, "ERROR");
    EXPECT_EQ(GetProfileInt("Globals", "TurnLimitPerBattle", 24, dir.File("none.ini")), 24);
    EXPECT_TRUE(GetProfileSectionNames(dir.File("none.ini")).empty());
    EXPECT_EQ(capture.Text(), "");
    // Something that is there but no file gives the defaults and says so, once.
    dir.Write("folder.ini/inside", "");
    // Writing a file below it made folder.ini a directory. Two reads follow because the message
    // must not be repeated on the second.
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 9, dir.File("folder.ini")), 9);
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 9, dir.File("folder.ini")), 9);
    EXPECT_TRUE(capture.Contains("folder.ini' is not a regular file\n")) << capture.Text();
    // The first and the last place of the word coincide when it occurs once. They would also
    // coincide if it were absent, which the check before rules out.
    EXPECT_EQ(capture.Text().find("regular"), capture.Text().rfind("regular")) << capture.Text();
}

TEST(Profile, IntegersReadLikeTheRuntimeConversion) {
    struct IntCase {
        const char* value;
        std::int32_t expected;
    };
    // Reading stops at the first character that does not fit, and a value without leading digits
    // is 0. Large numbers keep their low 32 bits: 99999999999 less 23 times 4294967296 is
    // 1215752191, and 4294967295 becomes -1. The lowest value is spelled as a subtraction because
    // 2147483648 does not fit in an int.
    const IntCase cases[] = {
        {"42", 42},         {"-1", -1},
        {"+7", 7},          {"-2", -2},
        {"0x1F", 31},       {"0XfF", 255},
        {"-0x10", -16},     {"0x", 0},
        {"12abc", 12},      {"3.75", 3},
        {"abc", 0},         {"- 5", 0},
        {"\"  17\"", 17}, // blanks inside quotes are skipped
        {"4294967295", -1}, {"2147483648", -2147483647 - 1},
        {"0xFFFFFFFE", -2}, {"99999999999", 1215752191}, // wraps modulo 2^32
        {"007", 7},
    };
    testsupport::TempDir dir;
    std::string text = "[Numbers]\nempty=\n";
    // Each value gets a key of its own, k0, k1 and so on, because a repeated key would hide the
    // later ones behind the first.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        text += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
    std::string path = dir.Write("numbers.ini", text);
    // Asks with the other case for section and key. The default -99 is not among the expected
    // values, so a key that was not found cannot pass as a conversion.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(GetProfileInt("numbers", "K" + std::to_string(i), -99, path), cases[i].expected) << cases[i].value;
    // For integers an empty value counts as missing and gives the default, unlike the string form,
    // which returns it as present. Text such as "abc" is not empty and gives 0 instead.
    EXPECT_EQ(GetProfileInt("Numbers", "empty", -99, path), -99);
    EXPECT_EQ(GetProfileInt("Numbers", "missing", -2, path), -2);
}

// Under a locale whose decimal separator is a comma a locale-bound conversion would read "12.5"
// as 12.
TEST(Profile, FloatsReadInTheCLocaleWhateverTheProcessLocale) {
    struct DoubleCase {
        const char* text;
        double expected;
    };
    // The longest valid beginning counts. An exponent without digits is dropped, so "1e" is 1 and
    // "2E+" is 2, while "3e-1x" is 0.3. "12,5" stops at the comma even where the locale would
    // accept it, and "0x10" stops at the x after a 0.
    const DoubleCase cases[] = {
        {"12.5", 12.5},
        {"  -0.25", -0.25},
        {"+3", 3.0},
        {"1.5707952", 1.5707952},
        {"1e3", 1000.0},
        {"2.5xyz", 2.5},
        {"abc", 0.0},
        {"", 0.0},
        {"12,5", 12.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {".", 0.0},
        {"1e", 1.0},
        {"2E+", 2.0},
        {"3e-1x", 0.3},
        // Not forms the original runtime read: no names of infinity or NaN, no hexadecimal.
        {"inf", 0.0},
        {"-nan", 0.0},
        {"0x10", 0.0},
        {"0x1p3", 0.0},
    };
    testsupport::TempDir dir;
    locale_t comma = testsupport::CommaLocale(dir);
    if (comma == locale_t(0))
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not build one";
    // The thread's locale is what a locale-bound conversion would use.
    locale_t previous = uselocale(comma);
    // Proves that the comma locale is in force; without that, the cases would pass whatever the
    // parser did with the locale.
    ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
    ASSERT_EQ(std::strtod("12.5", nullptr), 12.0); // the trap this guards against
    for (const DoubleCase& c : cases)
        EXPECT_DOUBLE_EQ(ParseProfileDouble(c.text), c.expected) << c.text;
    // The thread has to leave the locale before it is freed, since freeing one that is in use is
    // undefined.
    uselocale(previous);
    freelocale(comma);
}

TEST(Profile, FloatsReadInTheCLocaleUnderTheDefaultLocale) {
    // Needs no special locale, so these values are still checked on a machine where the test above
    // is skipped.
    EXPECT_DOUBLE_EQ(ParseProfileDouble("12.5"), 12.5);
    EXPECT_DOUBLE_EQ(ParseProfileDouble("156.25"), 156.25);
    EXPECT_EQ(ParseProfileDouble("not a number"), 0.0);
}

TEST(Profile, FilesAreReadAgainWhenTheyChange) {
    testsupport::TempDir dir;
    std::string path = dir.Write("globals.ini", "[Globals]\nInitialCash=1000\n");
    // This first read gives the reader something it could keep, so the steps below can show
    // whether old contents are served again.
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 0, path), 1000);
    // Same size, new contents: an atomic replace gives a new file.
    ASSERT_TRUE(WriteFileAtomic(path, "[Globals]\nInitialCash=2000\n", 27));
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 0, path), 2000);
    // Rewritten in place with another size.
    dir.Write("globals.ini", "[Globals]\nInitialCash=30000\n");
    // The new text is one byte longer, 28 instead of 27, and was written over the existing file.
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 0, path), 30000);
    // Gone: defaults again; back: read again.
    ASSERT_TRUE(RemoveFile(path));
    // With the file gone, neither 30000 nor an earlier value may come back; the default must.
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 7, path), 7);
    dir.Write("globals.ini", "[Globals]\nInitialCash=5\n");
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 7, path), 5);
}

TEST(Profile, ASnapshotKeepsTheFileAsItWas) {
    testsupport::TempDir dir;
    std::string path = dir.Write("globals.ini", "[Globals]\nInitialCash=1000\nEmpty=\n");
    // The contents are taken here, before the rewrite below, and the later lookups in this object
    // must not see the new file.
    ProfileSnapshot before(path);
    dir.Write("globals.ini", "[Globals]\nInitialCash=25\n");
    EXPECT_TRUE(before.Exists());
    EXPECT_EQ(before.GetInt("globals", "initialcash", 0), 1000);
    EXPECT_EQ(before.GetInt("Globals", "Empty", 3), 3);
    // The keys come back in the file's spelling and order, and a key with an empty value is listed
    // as well.
    EXPECT_EQ(before.Keys("Globals"), (std::vector<std::string>{"InitialCash", "Empty"}));
    EXPECT_EQ(ProfileSnapshot(path).GetInt("Globals", "InitialCash", 0), 25);
    ProfileSnapshot missing(dir.File("none.ini"));
    EXPECT_FALSE(missing.Exists());
    // A default loses its trailing blanks even when there is no file at all, just as it does for a
    // missing key.
    EXPECT_EQ(missing.GetString("Globals", "x", "ERROR  "), "ERROR");
    EXPECT_TRUE(missing.SectionNames().empty());
}

TEST(Profile, GamePathsResolveWithoutCaseAndEitherSeparator) {
    testsupport::TempDir dir;
    dir.Write("data/ini/Generals.ini", "[global]\nnumTotalGenerals=6\n");
    // Backslashes and a different case in the folders and in the file name must still reach the
    // file written above.
    EXPECT_EQ(GetProfileInt("GLOBAL", "numtotalgenerals", 0, dir.Path() + "\\DATA\\ini\\generals.INI"), 6);
    EXPECT_EQ(GetProfileInt("global", "numTotalGenerals", 0, dir.Path() + "/data/ini/Generals.ini"), 6);
    // Both spellings share one parse, so an edit is seen through either.
    dir.Write("data/ini/Generals.ini", "[global]\nnumTotalGenerals=10\n");
    EXPECT_EQ(GetProfileInt("global", "numTotalGenerals", 0, dir.Path() + "\\DATA\\ini\\generals.INI"), 10);
}

TEST(Profile, ListsSectionsAndKeysInFileOrder) {
    testsupport::TempDir dir;
    std::string path = dir.Write("a.ini", kRules);
    // The second header, "[ globals ]", names a section that exists already and is not listed
    // again. "[]" is listed as an empty name.
    EXPECT_EQ(GetProfileSectionNames(path), (std::vector<std::string>{"Globals", "Other", ""}));
    // "Twice" appears once, in the spelling of its first line. The commented line, the keys under
    // the repeated header and the key before any section are absent.
    EXPECT_EQ(GetProfileKeys("globals", path),
              (std::vector<std::string>{"InitialCash", "Sound", "Padded", "Empty", "Blank", "Quoted", "Single",
                                        "Mismatched", "OneQuote", "TwoPairs", "NoEquals", "Twice", "Equals", "Long"}));
    EXPECT_TRUE(GetProfileKeys("Nowhere", path).empty());

    // The buffer form with no section or no key lists names, each ended by NUL, then one more.
    char buffer[64];
    std::size_t n = GetProfileString(nullptr, nullptr, "x", buffer, sizeof buffer, path);
    // The count of 15 is 8 for "Globals" and its NUL, 6 for "Other" and its NUL, and 1 for the
    // nameless section. The expected string needs an explicit length because it contains NULs.
    EXPECT_EQ(std::string(buffer, n), std::string("Globals\0Other\0\0", 15));
    // The closing NUL lies at n and is not part of the returned count.
    EXPECT_EQ(buffer[n], '\0');
    n = GetProfileString("Other", nullptr, "x", buffer, sizeof buffer, path);
    // Here n is 12, "InitialCash" and its NUL, and the comparison takes in the closing NUL as the
    // thirteenth character.
    EXPECT_EQ(std::string(buffer, n + 1), std::string("InitialCash\0\0", 13));
    n = GetProfileString("Other", nullptr, "x", buffer, 6, path);
    // A list that is cut keeps room for two NULs, so a size of 6 leaves 4 characters and the
    // result still ends like a complete list.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(buffer, 6), std::string("Init\0\0", 6));
}

TEST(Profile, WritingSetsAndAddsValuesAndKeepsTheRest) {
    testsupport::TempDir dir;
    std::string path =
        dir.Write("w.ini", "; keep me\r\n[Globals]\r\nInitialCash = 1000\r\nOther=x\r\n\r\n[Next]\r\na=1\r\n");
    // Reads before writing, so that the next read shows whether a write replaces what the reader
    // already knew.
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 0, path), 1000);
    ASSERT_TRUE(WriteProfileString("globals", "initialcash", "2500", path));
    EXPECT_EQ(GetProfileInt("Globals", "InitialCash", 0, path), 2500);
    ASSERT_TRUE(WriteProfileString("Globals", "Added", "new", path));
    ASSERT_TRUE(WriteProfileString("Fresh", "Padded", "  blanks kept  ", path));
    ASSERT_TRUE(WriteProfileString("Fresh", "Quoted", "\"q\"", path));
    ASSERT_TRUE(WriteProfileString("Fresh", "Empty", "", path));
    auto data = ReadWholeFile(path);
    ASSERT_TRUE(data);
    // A changed line keeps its text up to the equals sign, so the blank before it stays and the
    // one after it goes. An added key follows the last filled line of its section, ahead of the
    // blank line. A new section goes to the end after a blank line, and new lines take the file's
    // CRLF. Values with outer blanks or quotes get an extra pair of quotes, because the reader
    // trims blanks and removes one pair.
    EXPECT_EQ(std::string(data->begin(), data->end()),
              "; keep me\r\n[Globals]\r\nInitialCash =2500\r\nOther=x\r\nAdded=new\r\n\r\n[Next]\r\na=1\r\n"
              "\r\n[Fresh]\r\nPadded=\"  blanks kept  \"\r\nQuoted=\"\"q\"\"\r\nEmpty=\r\n");
    EXPECT_EQ(GetProfileString("Fresh", "Padded", "", path), "  blanks kept  ");
    EXPECT_EQ(GetProfileString("Fresh", "Quoted", "", path), "\"q\"");
    bool found = false;
    // The default "d" must not appear: the key was written with an empty value and is therefore
    // present.
    EXPECT_EQ(GetProfileString("Fresh", "Empty", "d", path, &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(GetProfileString("Next", "a", "", path), "1");

    // The first line after a byte-order mark is the section header the reader sees.
    std::string bom = dir.Write("bom.ini", "\xEF\xBB\xBF[A]\nk=1\n");
    ASSERT_TRUE(WriteProfileString("a", "k", "2", bom));
    // If the mark hid the header from the writer, "a" would be appended as a section of its own. A
    // single name shows that the existing one was edited.
    EXPECT_EQ(GetProfileSectionNames(bom), std::vector<std::string>{"A"});
    EXPECT_EQ(GetProfileInt("A", "k", 0, bom), 2);

    // A new file, in a folder spelled in another case.
    dir.Write("Sub/placeholder", "");
    // The folder exists as "Sub", so the write through "sub" must land there, where the next line
    // looks for it.
    ASSERT_TRUE(WriteProfileString("S", "k", "v", dir.Path() + "/sub/New.ini"));
    EXPECT_EQ(GetProfileString("s", "K", "", dir.Path() + "/Sub/New.ini"), "v");
}

TEST(Profile, WritingRefusesWhatWouldReadBackOtherwise) {
    testsupport::TempDir dir;
    std::string path = dir.Write("w.ini", "[A]\nk=1\n");
    DebugCapture capture;
    // This value would be read back as a new section with a key of its own.
    EXPECT_FALSE(WriteProfileString("A", "k", "1\n[B]\nk=2", path));
    EXPECT_FALSE(WriteProfileString("A]x", "k", "1", path));
    // A line splits at its first equals sign, so this would come back as key "k" with the value
    // "x=1". The name in the next call would turn its line into a comment.
    EXPECT_FALSE(WriteProfileString("A", "k=x", "1", path));
    EXPECT_FALSE(WriteProfileString("A", ";k", "1", path));
    // A nameless section can be read, as the table shows, but writing to one is refused.
    EXPECT_FALSE(WriteProfileString("", "k", "1", path));
    EXPECT_TRUE(capture.Contains("refused")) << capture.Text();
    EXPECT_EQ(GetProfileSectionNames(path), std::vector<std::string>{"A"});
    // A failed write says so and leaves the file and what is read from it as they were.
    FailNextFileStep(FileStep::Rename);
    EXPECT_FALSE(WriteProfileString("A", "k", "2", path));
    EXPECT_TRUE(capture.Contains("could not be written")) << capture.Text();
    EXPECT_EQ(GetProfileInt("A", "k", 0, path), 1);
}

TEST(Profile, ReadersOnSeveralThreadsSeeWholeFiles) {
    testsupport::TempDir dir;
    std::string path = dir.Write("t.ini", "[S]\nv=1\nw=1\n");
    std::vector<std::thread> readers;
    // The readers set the flag to true and nothing resets it, so one bad round out of 1200 is
    // enough to fail the test.
    std::atomic<bool> torn{false};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // v and w are always written together: one snapshot holds one version of the file.
                ProfileSnapshot snapshot(path);
                std::string v = snapshot.GetString("S", "v", "");
                // An empty v means the file was missing or incomplete at that moment, because each
                // version written holds a value.
                if (v.empty() || v != snapshot.GetString("S", "w", ""))
                    torn = true;
                // Checks the free function too: the versions run from 1 to 39, so 0 can come from
                // nothing but the default or a damaged value.
                if (GetProfileInt("S", "v", 0, path) <= 0)
                    torn = true;
            }
        });
    bool written = true;
    for (int i = 2; i < 40; ++i) {
        std::string text = "[S]\nv=" + std::to_string(i) + "\nw=" + std::to_string(i) + "\n";
        // The write stands before the &&, so it still runs after an earlier one has failed, and
        // the failure stays recorded.
        written = WriteFileAtomic(path, text.data(), text.size()) && written;
    }
    // The threads use the path and the flag by reference, so they must end before these are
    // checked and go out of scope.
    for (auto& r : readers)
        r.join();
    EXPECT_TRUE(written);
    EXPECT_FALSE(torn);
    // With the writer finished, the reader must arrive at the last version and not stay on one
    // cached during the race.
    EXPECT_EQ(GetProfileInt("S", "v", 0, path), 39);
}
