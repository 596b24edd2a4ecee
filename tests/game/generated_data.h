#pragma once
// Runs the demo data generator as the build does, into <folder>/data, and a base for the suites
// that read what it writes.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

inline bool GenerateDemoData(const std::string& folder) {
    const std::string command =
        std::string("'") + BREVOLT_DATAGEN + "' '" + BREVOLT_SOURCE_DATA + "' '" + folder + "/data'";
    return std::system(command.c_str()) == 0;
}

// A copy of the demo data in <folder>/data, for tests that may write into it. The generator runs
// once per test program (under the sanitizers it takes many seconds); each caller copies that.
inline bool CopyDemoData(const std::string& folder) {
    static TempDir master;
    static const bool generatedOk = GenerateDemoData(master.Path());
    if (!generatedOk)
        return false;
    std::error_code ec;
    std::filesystem::copy(master.Path() + "/data", folder + "/data", std::filesystem::copy_options::recursive, ec);
    return !ec;
}

// A copy of the demo data for each suite in a temporary folder; tests check generatedOk first.
class GeneratedDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        generated = new TempDir;
        generatedOk = CopyDemoData(generated->Path());
    }
    static void TearDownTestSuite() {
        delete generated;
        generated = nullptr;
    }

    static inline TempDir* generated = nullptr;
    static inline bool generatedOk = false;
};

} // namespace testsupport
