/*
 * Checks how entries are read out of a bundle: an 8-byte header, one 76-byte directory record per
 * entry, then the data. Bundles come from BuildPackedBundle or from Directory, which writes the
 * records by hand so that offsets and sizes can be unusual or wrong. Tests put such bytes in a
 * temporary directory, point a source at a path and an entry number, and compare the buffer it
 * reads. Kinds of failure are told apart by the captured debug text, so a test that provokes
 * several clears the capture in between.
 */
#include "engine/core/byte_io.h"
#include "engine/core/packed_file.h"
#include "platform/debug/debug.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Passing the size keeps bytes after an embedded NUL in the comparison.
std::string Text(const FileBuffer& b) {
    return std::string(b.text(), b.size());
}

// A bundle directory written by hand: count entries of (offset, size), then the given tail.
std::string Directory(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    // A record is a 64-byte name and three u32 fields, so record n ends at 84 + 76 * n: 84, 160,
    // 236. Offsets are written unchecked, which lets the tests store bad ones.
    ByteWriter w;
    w.U32(1);
    w.U32(static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        w.FixedString("entry" + std::to_string(i), 64);
        w.U32(static_cast<std::uint32_t>(i));
        w.U32(entries[i].first);
        w.U32(entries[i].second);
    }
    return std::string(w.Buffer().begin(), w.Buffer().end());
}

class PackedFile : public ::testing::Test {
protected:
    PackedFileSource Source(const std::string& name, std::uint32_t entry) {
        PackedFileSource s;
        s.Set(dir.File(name).c_str(), entry);
        return s;
    }

    testsupport::TempDir dir;
    platform::DebugCapture capture;
};

TEST_F(PackedFile, BundleWriterAndReaderAgree) {
    std::vector<PackedBundleEntry> entries = {
        {"first.tex", 7, Bytes("alpha")},
        {"empty", 8, {}},
        {std::string(80, 'n'), 9, Bytes("gamma!")},
    };
    std::vector<std::uint8_t> bundle = BuildPackedBundle(entries);
    // 8 + 228 + 11 = 247 bytes: the empty entry adds a record but no data, and nothing is padded.
    ASSERT_EQ(bundle.size(), 8u + 3 * 76 + 5 + 6);
    ByteReader r(bundle.data(), bundle.size());
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 3u);
    // The name is cut to 63 characters and NUL-padded to 64.
    r.Seek(8 + 2 * 76);
    std::string name(reinterpret_cast<const char*>(r.Current()), 64);
    EXPECT_EQ(name, std::string(63, 'n') + '\0');
    r.Skip(64);
    EXPECT_EQ(r.U32(), 9u);
    // Offsets count from the start of the file: 236 bytes of header and directory plus the 5 of
    // "alpha" give 241.
    EXPECT_EQ(r.U32(), 8u + 3 * 76 + 5);
    EXPECT_EQ(r.U32(), 6u);

    dir.Write("b.mob", std::string(bundle.begin(), bundle.end()));
    const char* expected[] = {"alpha", "", "gamma!"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        PackedFileSource s = Source("b.mob", i);
        EXPECT_TRUE(s.set);
        FileBuffer b = s.ReadPackedEntry();
        ASSERT_TRUE(b) << i;
        EXPECT_EQ(Text(b), expected[i]);
        // A NUL follows the data without being counted in size().
        EXPECT_EQ(b.data()[b.size()], 0);
        EXPECT_FALSE(b.IsScratch());
    }
    EXPECT_EQ(Source("b.mob", 2).ReadPackedEntryOffset(), 8u + 3 * 76 + 5);
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(PackedFile, DirectoryMustReachTheEntry) {
    // Entry 0 needs 84 bytes of directory.
    std::string full = Directory({{0, 0}});
    ASSERT_EQ(full.size(), 84u);
    dir.Write("short.mob", full.substr(0, 83));
    EXPECT_FALSE(Source("short.mob", 0).ReadPackedEntry());
    EXPECT_TRUE(capture.Contains("Bad File Get Size! " + dir.File("short.mob") + ", 84\n"));

    dir.Write("exact.mob", full);
    FileBuffer b = Source("exact.mob", 0).ReadPackedEntry();
    ASSERT_TRUE(b);
    // An empty entry still gives a buffer that tests true, which sets it apart from a failed read.
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data()[0], 0);

    // Entry 3 of a one-entry bundle lies beyond the file: 76 * 3 + 84.
    capture.Clear();
    EXPECT_FALSE(Source("exact.mob", 3).ReadPackedEntry());
    EXPECT_TRUE(capture.Contains(", 312\n"));
}

TEST_F(PackedFile, OffsetZeroReadsRightAfterTheDirectoryPart) {
    // Entry 1's data at offset 0 starts at 76 * 1 + 84 = 160, inside the rest of the directory.
    std::string file = Directory({{0, 3}, {0, 4}, {0, 0}});
    file += "tail";
    dir.Write("zero.mob", file);
    // Data for entry 0 starts at 84, where record 1 begins with its name, so the bytes read are
    // "ent"; entry 1 likewise gets "entr" from record 2.
    EXPECT_EQ(Text(Source("zero.mob", 0).ReadPackedEntry()), file.substr(84, 3));
    EXPECT_EQ(Text(Source("zero.mob", 1).ReadPackedEntry()), file.substr(160, 4));
    // The stored 0 comes back as it is, not the 160 that the read starts from.
    EXPECT_EQ(Source("zero.mob", 1).ReadPackedEntryOffset(), 0u);
}

TEST_F(PackedFile, EntryOutsideTheFileGivesNothing) {
    struct Case {
        std::uint32_t offset, size;
        const char* line;
    };
    // The file is 84 + 10 bytes long.
    const Case cases[] = {
        {95, 0, "Bad Seek Position! "},          // offset past the end
        {90, 5, "Bad File Get Size! "},          // data runs past the end
        {84, 0xFFFFFFFF, "Bad File Get Size! "}, // size + 1 would wrap
        {0xFFFFFFF0, 0x20, "Bad Seek Position! "},
        {0, 11, "Bad File Get Size! "},
    };
    // Both 90 + 5 and 84 + 11 end at 95, one byte too far. 0xFFFFFFF0 + 0x20 would wrap to 0x10 in
    // 32 bits, so the offset must be refused before any such sum is relied on.
    for (const Case& c : cases) {
        dir.Write("bad.mob", Directory({{c.offset, c.size}}) + "0123456789");
        // The same message recurs between cases; without this, a case could pass on the text of an
        // earlier one.
        capture.Clear();
        EXPECT_FALSE(Source("bad.mob", 0).ReadPackedEntry()) << c.offset << " " << c.size;
        EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
    }
    // The last byte of the file is still inside.
    dir.Write("edge.mob", Directory({{166, 4}, {170, 0}}) + "0123456789");
    // Two records end at 160, so the file has 170 bytes: 166 + 4 stops exactly at its end, and an
    // empty entry may start there.
    EXPECT_EQ(Text(Source("edge.mob", 0).ReadPackedEntry()), "6789");
    FileBuffer empty = Source("edge.mob", 1).ReadPackedEntry();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.size(), 0u);
}

TEST_F(PackedFile, WholeFileSources) {
    dir.Write("empty.bin", "");
    FileBuffer b = Source("empty.bin", PackedFileSource::kWholeFile).ReadPackedEntry();
    ASSERT_TRUE(b);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data()[0], 0);
    EXPECT_EQ(Source("empty.bin", PackedFileSource::kWholeFile).ReadPackedEntryOffset(), 0u);

    dir.Write("whole.bin", "abc");
    EXPECT_EQ(Text(Source("whole.bin", PackedFileSource::kWholeFile).ReadPackedEntry()), "abc");

    PackedFileSource unset;
    EXPECT_FALSE(unset.set);
    // An unset source fails silently, as the empty capture below confirms.
    EXPECT_FALSE(unset.ReadPackedEntry());
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(PackedFile, MissingFilePrintsTheLoadError) {
    for (std::uint32_t entry : {PackedFileSource::kWholeFile, 0u}) {
        capture.Clear();
        EXPECT_FALSE(Source("none.mob", entry).ReadPackedEntry());
        EXPECT_TRUE(capture.Contains("Error Loading File: '" + dir.File("none.mob") +
                                     "' - Check Path and File Exists!\nCurrent Working Directory: "));
    }
    capture.Clear();
    // A failed lookup gives 0, which a stored offset can also be; here only the message tells them
    // apart.
    EXPECT_EQ(Source("none.mob", 0).ReadPackedEntryOffset(), 0u);
    EXPECT_TRUE(capture.Contains("Error Loading File: '"));
}

TEST_F(PackedFile, EntryOffsetNeedsTheWholeDirectoryPart) {
    // Entry 2: 236 bytes of directory, its offset the u32 at byte 228.
    std::string file = Directory({{0, 0}, {0, 0}, {0x12345678, 0}});
    ASSERT_EQ(file.size(), 236u);
    dir.Write("off.mob", file);
    EXPECT_EQ(Source("off.mob", 2).ReadPackedEntryOffset(), 0x12345678u);
    // The offset at bytes 228 to 231 is still complete and only the last byte of the size field is
    // gone, yet the result is 0, this time with no message.
    dir.Write("off.mob", file.substr(0, 235));
    EXPECT_EQ(Source("off.mob", 2).ReadPackedEntryOffset(), 0u);
    EXPECT_EQ(capture.Text(), "");
}

} // namespace
