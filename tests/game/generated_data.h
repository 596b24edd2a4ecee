#pragma once
// Runs the demo data generator as the build does, into <folder>/data, and a base for the suites
// that read what it writes.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsupport {

inline bool GenerateDemoData(const std::string& folder) {
    const std::string command =
        std::string("'") + BREVOLT_DATAGEN + "' '" + BREVOLT_SOURCE_DATA + "' '" + folder + "/data'";
    return std::system(command.c_str()) == 0;
}

// Generates the demo data once per suite into a temporary folder; tests check generatedOk first.
class GeneratedDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        generated = new TempDir;
        generatedOk = GenerateDemoData(generated->Path());
    }
    static void TearDownTestSuite() {
        delete generated;
        generated = nullptr;
    }

    static inline TempDir* generated = nullptr;
    static inline bool generatedOk = false;
};

} // namespace testsupport
