#pragma once
// The data generator's output for the suites that read it: written once per test run into a
// temporary folder ("data" below it) that is removed when the run ends.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class GeneratedDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Generated().ok); }
    // The folder that holds "data".
    static const std::string& Folder() { return Generated().folder.Path(); }

private:
    struct Run {
        Run() {
            const std::string command =
                std::string("'") + BREVOLT_DATAGEN + "' '" + BREVOLT_SOURCE_DATA + "' '" + folder.Path() + "/data'";
            ok = std::system(command.c_str()) == 0;
        }
        testsupport::TempDir folder;
        bool ok = false;
    };
    static Run& Generated() {
        static Run run;
        return run;
    }
};
