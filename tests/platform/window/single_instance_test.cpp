#include "platform/debug/debug.h"
#include "platform/window/window.h"

#include "tests/support/temp_dir.h"

#include "tests/support/scoped_env.h"
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace platform;
using Result = SingleInstance::Result;

namespace {
using testsupport::ScopedEnv;
} // namespace

TEST(SingleInstance, SecondStartAsksTheFirstToRestoreOnce) {
    testsupport::TempDir dir;
    auto first = std::make_unique<SingleInstance>("brevolt-test", dir.Path());
    ASSERT_EQ(first->Acquire(), Result::Acquired);
    EXPECT_EQ(first->Acquire(), Result::Acquired) << "asking again keeps the lock";
    EXPECT_FALSE(first->TakeRestoreRequest());

    SingleInstance second("brevolt-test", dir.Path());
    EXPECT_EQ(second.Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(first->TakeRestoreRequest());
    EXPECT_FALSE(first->TakeRestoreRequest());

    // Two more starts make two requests; a different name is a different lock.
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(first->TakeRestoreRequest());
    EXPECT_TRUE(first->TakeRestoreRequest());
    EXPECT_FALSE(first->TakeRestoreRequest());
    SingleInstance other("brevolt-other", dir.Path());
    EXPECT_EQ(other.Acquire(), Result::Acquired);

    // When the holder ends, the next start holds the lock.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.File("brevolt-test.sock")));
    SingleInstance third("brevolt-test", dir.Path());
    EXPECT_EQ(third.Acquire(), Result::Acquired);
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(third.TakeRestoreRequest());
}

TEST(SingleInstance, AHolderThatDoesNotAnswerDoesNotHangLaterStarts) {
    testsupport::TempDir dir;
    SingleInstance first("brevolt-test", dir.Path());
    ASSERT_EQ(first.Acquire(), Result::Acquired);
    DebugCapture capture;
    // More starts than the holder's backlog holds while it is not looking.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(capture.Contains("does not answer"));
    int requests = 0;
    while (first.TakeRestoreRequest())
        ++requests;
    EXPECT_GE(requests, 1);
    EXPECT_LT(requests, 8);
}

TEST(SingleInstance, LeftoversOfACrashedRunDoNotBlock) {
    testsupport::TempDir dir;
    // A crashed copy leaves its lock file (unlocked once the process is gone) and its socket.
    dir.Write("brevolt-test.lock", "");
    dir.Write("brevolt-test.sock", "stale");
    SingleInstance first("brevolt-test", dir.Path());
    ASSERT_EQ(first.Acquire(), Result::Acquired);
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(first.TakeRestoreRequest());
}

TEST(SingleInstance, RefusesUnsafeFoldersAndNames) {
    testsupport::TempDir dir;
    DebugCapture capture;
    namespace fs = std::filesystem;
    // A folder others may write into could hold a planted socket or a link.
    std::string open = dir.Path() + "/open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    EXPECT_EQ(SingleInstance("brevolt-test", open).Acquire(), Result::Failed);
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path() + "/missing").Acquire(), Result::Failed);
    std::string link = dir.Path() + "/link";
    fs::create_directory_symlink(dir.Path(), link);
    EXPECT_EQ(SingleInstance("brevolt-test", link).Acquire(), Result::Failed);
    for (const char* name : {"", "../escape", ".hidden", "a/b"})
        EXPECT_EQ(SingleInstance(name, dir.Path()).Acquire(), Result::Failed) << name;
    EXPECT_TRUE(capture.Contains("Single instance"));
}

TEST(SingleInstance, DefaultFolderIsTheRuntimeFolder) {
    testsupport::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    {
        SingleInstance first("brevolt-test");
        ASSERT_EQ(first.Acquire(), Result::Acquired);
        EXPECT_TRUE(std::filesystem::exists(dir.File("brevolt-test.lock")));
        EXPECT_EQ(SingleInstance("brevolt-test").Acquire(), Result::AlreadyRunning);
        EXPECT_TRUE(first.TakeRestoreRequest());
    }
}
