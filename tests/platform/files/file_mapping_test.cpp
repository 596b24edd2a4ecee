/*
 * Exercises memory mappings and the piecewise file reader against real files in a temporary
 * folder. Writes through a mapping must reach neither the file nor a second mapping, and a refused
 * mapping must report the step that failed with a nonzero error. The reader cases follow one file
 * position through reads, seeks, injected failures and a move.
 */
#include "platform/files/files.h"

#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

using namespace platform;
using testsupport::TempDir;

TEST(FileMapping, WritesStayPrivateToTheProcess) {
    TempDir dir;
    std::string path = dir.Write("Set/Layout.bin", "abcdef");
    FileMapping map;
    // The requested path differs from the stored one in separator and case, so mapping has to
    // resolve it first.
    ASSERT_TRUE(map.Map(dir.Path() + "\\set\\LAYOUT.BIN"));
    ASSERT_EQ(map.Size(), 6u);
    EXPECT_EQ(std::memcmp(map.Data(), "abcdef", 6), 0);
    map.Data()[0] = 'X';
    // A second view and the file itself still read the stored bytes.
    FileMapping other;
    ASSERT_TRUE(other.Map(path));
    EXPECT_EQ(other.Data()[0], 'a');
    EXPECT_EQ((*ReadWholeFile(path))[0], 'a');
    EXPECT_EQ(map.Data()[0], 'X');

    // The move hands over the view itself, private change included, and leaves the source
    // unmapped.
    FileMapping moved = std::move(map);
    EXPECT_FALSE(map.IsMapped());
    EXPECT_EQ(moved.Data()[0], 'X');
    moved.Unmap();
    EXPECT_FALSE(moved.IsMapped());
    EXPECT_EQ(moved.Size(), 0u);
}

TEST(FileMapping, RefusalsNameTheirStep) {
    TempDir dir;
    dir.Write("empty.bin", "");
    dir.Write("full.bin", "xyz");
    std::filesystem::create_directories(dir.File("folder"));
    struct Case {
        const char* name;
        bool injected;
        FileStep step;
    } cases[] = {
        {"missing.bin", false, FileStep::Open},
        {"folder", false, FileStep::Open},
        {"empty.bin", false, FileStep::Map},
        {"full.bin", true, FileStep::Map},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arms a one-shot failure, so that a file which would map normally is refused at the map
        // step.
        if (c.injected)
            FailNextFileMapping();
        FileMapping map;
        FileFailure failure;
        EXPECT_FALSE(map.Map(dir.File(c.name), &failure));
        EXPECT_FALSE(map.IsMapped());
        EXPECT_EQ(failure.step, c.step);
        EXPECT_NE(failure.error, 0);
    }
    // The injected failure is spent.
    FileMapping map;
    EXPECT_TRUE(map.Map(dir.File("full.bin")));
    EXPECT_STREQ(FileStepName(FileStep::Map), "map");
}

TEST(FileReader, ReadsInPiecesAndSeeksBack) {
    TempDir dir;
    dir.Write("a.bin", "0123456789");
    FileReader reader;
    EXPECT_FALSE(reader.Open(dir.File("missing.bin")));
    EXPECT_FALSE(reader.IsOpen());
    // A read on a closed reader is an error even for zero bytes, so -1 here is distinct from a
    // count of 0.
    EXPECT_EQ(reader.Read(nullptr, 0), -1);
    ASSERT_TRUE(reader.Open(dir.File("A.BIN")));
    EXPECT_EQ(reader.Size().value_or(0), 10u);
    char buf[16] = {};
    EXPECT_EQ(reader.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(reader.Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    // Past the end: a failed read, not a short one.
    ASSERT_TRUE(reader.Seek(8));
    // Only bytes 8 and 9 remain of the ten, so a request for four fails as a whole.
    EXPECT_EQ(reader.Read(buf, 4), -1);

    // Injected failures count down, then reads work again from where the caller seeks.
    FailFileReaderReads(2);
    ASSERT_TRUE(reader.Seek(2));
    EXPECT_EQ(reader.Read(buf, 3), -1);
    EXPECT_EQ(reader.Read(buf, 3), -1);
    // Seeks again before the retry, so the result does not depend on where the failed reads left
    // the position.
    ASSERT_TRUE(reader.Seek(2));
    EXPECT_EQ(reader.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");

    FileReader moved = std::move(reader);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    EXPECT_FALSE(moved.Size());
}
