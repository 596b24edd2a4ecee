/*
 * Runs the one-copy-at-a-time guard against real lock and socket files in temporary folders.
 * Several SingleInstance objects in one process play the part of separate program starts, so the
 * lock has to shut out another object and not just another process. The first Acquire holds the
 * lock; a later one reports AlreadyRunning and leaves a restore request. The holder collects
 * requests by polling TakeRestoreRequest, or has a background listener call back for them. Other
 * tests cover which folder is chosen and which folders and names are refused.
 */
#include "platform/debug/debug.h"
#include "platform/window/instance_test_peer.h"
#include "platform/window/window.h"

#include "tests/support/temp_dir.h"

#include "tests/support/scoped_env.h"
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using Result = SingleInstance::Result;

namespace {
using testsupport::ScopedEnv;

// Returns the permission bits as a plain number to compare with an octal mode. symlink_status does
// not follow links, so a link would report its own mode and not its target's.
unsigned Mode(const std::string& path) {
    return static_cast<unsigned>(std::filesystem::symlink_status(path).permissions());
}

} // namespace

TEST(SingleInstance, SecondStartAsksTheFirstToRestoreOnce) {
    testsupport::TempDir dir;
    // Held by pointer so that the test can end the holder midway with reset.
    auto first = std::make_unique<SingleInstance>("brevolt-test", dir.Path());
    ASSERT_EQ(first->Acquire(), Result::Acquired);
    EXPECT_EQ(first->Acquire(), Result::Acquired) << "asking again keeps the lock";
    EXPECT_FALSE(first->TakeRestoreRequest());

    SingleInstance second("brevolt-test", dir.Path());
    // The request is sent inside Acquire, so the holder can take it on the next line without a
    // wait.
    EXPECT_EQ(second.Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(first->TakeRestoreRequest());
    EXPECT_FALSE(first->TakeRestoreRequest());

    // Two more starts make two requests; a different name is a different lock.
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    // Requests are queued, not merged: two starts give two true answers and then false.
    EXPECT_TRUE(first->TakeRestoreRequest());
    EXPECT_TRUE(first->TakeRestoreRequest());
    EXPECT_FALSE(first->TakeRestoreRequest());
    SingleInstance other("brevolt-other", dir.Path());
    EXPECT_EQ(other.Acquire(), Result::Acquired);

    // When the holder ends, the next start holds the lock.
    first.reset();
    // The holder removes its socket when it ends, so a later start does not find a path where
    // nobody listens.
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
    // Starts that find the backlog full still return AlreadyRunning, but they log that the holder
    // does not answer instead of waiting for it.
    EXPECT_TRUE(capture.Contains("does not answer"));
    int requests = 0;
    while (first.TakeRestoreRequest())
        ++requests;
    // Some requests got through and some were lost. The exact number depends on the backlog, so
    // only the bounds are checked.
    EXPECT_GE(requests, 1);
    EXPECT_LT(requests, 8);
}

TEST(SingleInstance, LeftoversOfACrashedRunDoNotBlock) {
    testsupport::TempDir dir;
    // A crashed copy leaves its lock file (unlocked once the process is gone) and its socket.
    dir.Write("brevolt-test.lock", "");
    // Binding a Unix socket fails when its path already exists, so the new holder has to clear
    // this leftover away first. An ordinary file stands in for the dead socket.
    dir.Write("brevolt-test.sock", "stale");
    SingleInstance first("brevolt-test", dir.Path());
    ASSERT_EQ(first.Acquire(), Result::Acquired);
    // The lock alone would not prove that the leftover was replaced. A request that arrives shows
    // that a working socket now has that path.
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
    // The mode is set in a second step because the umask would trim the mode of a newly created
    // folder.
    fs::permissions(open, fs::perms::all);
    EXPECT_EQ(SingleInstance("brevolt-test", open).Acquire(), Result::Failed);
    // A folder passed in explicitly has to exist already, unlike the default config folder, which
    // is created when missing.
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path() + "/missing").Acquire(), Result::Failed);
    std::string link = dir.Path() + "/link";
    fs::create_directory_symlink(dir.Path(), link);
    // The link points to a folder that is accepted under its own path elsewhere in these tests, so
    // it is the link itself that is refused.
    EXPECT_EQ(SingleInstance("brevolt-test", link).Acquire(), Result::Failed);
    // The name becomes part of the lock and socket file names, so a slash or a parent path could
    // put them outside the folder.
    for (const char* name : {"", "../escape", ".hidden", "a/b"})
        EXPECT_EQ(SingleInstance(name, dir.Path()).Acquire(), Result::Failed) << name;
    EXPECT_TRUE(capture.Contains("Single instance"));
}

TEST(SingleInstance, DefaultFolderIsTheRuntimeFolder) {
    testsupport::TempDir dir;
    // Set before any SingleInstance is built, since the ones below are given no folder and have to
    // find it through the environment.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    {
        SingleInstance first("brevolt-test");
        ASSERT_EQ(first.Acquire(), Result::Acquired);
        EXPECT_TRUE(std::filesystem::exists(dir.File("brevolt-test.lock")));
        EXPECT_EQ(SingleInstance("brevolt-test").Acquire(), Result::AlreadyRunning);
        EXPECT_TRUE(first.TakeRestoreRequest());
    }
}

TEST(SingleInstance, WithoutARuntimeFolderTheLockLivesInTheUsersConfigFolder) {
    testsupport::TempDir dir;
    // An unsafe runtime folder is passed over like a missing one.
    std::string shared = dir.Path() + "/shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    // One row is one environment and the folder it should lead to. A null entry stands for a
    // variable that is not set.
    struct Case {
        const char* runtime;
        const char* configDir;
        const char* xdgConfig;
        const char* home;
        std::string expected;
    };
    std::string root = dir.Path();
    // The rows borrow c_str pointers from these strings, so the strings have to outlive the loop.
    std::string explicitDir = root + "/explicit";
    std::string xdg = root + "/xdg";
    std::string home = root + "/home";
    // The rows walk down the order of choice. An explicit config folder beats the other two and is
    // used as it is. XDG_CONFIG_HOME comes next, with /brevolt added, and HOME is last, with
    // /.config/brevolt added.
    for (const Case& c : {Case{nullptr, explicitDir.c_str(), xdg.c_str(), home.c_str(), explicitDir},
                          Case{shared.c_str(), nullptr, xdg.c_str(), home.c_str(), xdg + "/brevolt"},
                          Case{nullptr, nullptr, nullptr, home.c_str(), home + "/.config/brevolt"}}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        ScopedEnv configDir("BREVOLT_CONFIG_DIR", c.configDir);
        ScopedEnv xdgConfig("XDG_CONFIG_HOME", c.xdgConfig);
        ScopedEnv homeDir("HOME", c.home);
        SingleInstance first("brevolt-test");
        ASSERT_EQ(first.Acquire(), Result::Acquired) << c.expected;
        EXPECT_TRUE(std::filesystem::exists(c.expected + "/brevolt-test.lock")) << c.expected;
        // None of these folders exists before its round, so 0700 is the mode that the guard itself
        // gave them.
        EXPECT_EQ(Mode(c.expected), 0700u) << c.expected;
        EXPECT_EQ(SingleInstance("brevolt-test").Acquire(), Result::AlreadyRunning);
        EXPECT_TRUE(first.TakeRestoreRequest());
    }
    EXPECT_EQ(Mode(home + "/.config"), 0700u) << "a missing parent is made private too";
}

TEST(SingleInstance, AConfigFolderOthersCouldTouchSwitchesTheGuardOff) {
    testsupport::TempDir dir;
    DebugCapture capture;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    std::string folder = dir.Path() + "/config";
    ScopedEnv configDir("BREVOLT_CONFIG_DIR", folder.c_str());
    namespace fs = std::filesystem;
    fs::create_directory(folder);
    // Write access for the group or for others is enough on its own to refuse the folder. The
    // modes tried are 0720 and 0702.
    for (fs::perms open : {fs::perms::group_write, fs::perms::others_write}) {
        // Without this the second round could pass on the message logged in the first.
        capture.Clear();
        fs::permissions(folder, fs::perms::owner_all | open);
        EXPECT_EQ(SingleInstance("brevolt-test").Acquire(), Result::Failed);
        EXPECT_TRUE(capture.Contains("is not a private folder of this user"));
        // The folder is judged before anything is written into it, so a refusal leaves no lock
        // file behind.
        EXPECT_FALSE(fs::exists(folder + "/brevolt-test.lock"));
    }
    // An existing folder is never loosened or tightened behind the user's back: closed, it serves.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(SingleInstance("brevolt-test").Acquire(), Result::Acquired);
    // In mode 0750 the group may read and enter but not write. That is accepted, and the mode
    // stays as the user set it.
    EXPECT_EQ(Mode(folder), 0750u);
}

TEST(SingleInstance, SilentCallersAreDroppedAndDoNotCrowdOutRequests) {
    testsupport::TempDir dir;
    DebugCapture capture;
    SingleInstance first("brevolt-test", dir.Path());
    ASSERT_EQ(first.Acquire(), Result::Acquired);
    // Shortened so that the 150 ms sleep further down is enough for the callers to run out of
    // time.
    first.SetRequestTimeout(100);
    std::string socketPath = dir.File("brevolt-test.sock");
    // More silent callers than the holder keeps places for.
    std::vector<std::unique_ptr<SilentInstanceCaller>> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<SilentInstanceCaller>(socketPath));
        // Polling after each caller lets the holder pick it up before the next one connects, so
        // the callers do not simply pile up in the backlog. A connection that sends nothing is not
        // a request.
        EXPECT_FALSE(first.TakeRestoreRequest());
    }
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(first.TakeRestoreRequest()) << "a real request gets through the crowd";

    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // No listener runs in this test, so overdue callers are dropped within calls like this one.
    // DroppedWithin(0) below allows no further time.
    EXPECT_FALSE(first.TakeRestoreRequest());
    for (auto& caller : silent)
        EXPECT_TRUE(caller->DroppedWithin(0));
    EXPECT_TRUE(capture.Contains("sent no request in time"));
}

TEST(SingleInstance, TheBackgroundListenerWakesTheWindowForEachRequest) {
    testsupport::TempDir dir;
    auto window = CreateMainWindow({}, WindowBackend::Headless);
    // Atomic because the listener's thread adds to it while the test reads it. It and the window
    // are declared before the SingleInstance, so they are destroyed after it and the callback's
    // references stay valid.
    std::atomic<int> heard{0};
    SingleInstance first("brevolt-test", dir.Path());
    EXPECT_FALSE(first.ListenInBackground([] {})) << "not before the lock is held";
    ASSERT_EQ(first.Acquire(), Result::Acquired);
    first.SetRequestTimeout(100);
    ASSERT_TRUE(first.ListenInBackground([&] {
        ++heard;
        WindowEvent restore;
        restore.type = WindowEventType::Restore;
        // Pushed from the listener's thread. This is what ends the main thread's WaitEvent below.
        window->PushEvent(restore);
    }));

    // Connects ahead of the real request, which shows that a caller who says nothing does not hold
    // up the one behind it.
    SilentInstanceCaller silent(dir.File("brevolt-test.sock"));
    ASSERT_TRUE(silent.Connected());
    EXPECT_EQ(SingleInstance("brevolt-test", dir.Path()).Acquire(), Result::AlreadyRunning);
    EXPECT_TRUE(window->WaitEvent(10'000));
    WindowEvent e;
    ASSERT_TRUE(window->PollEvent(e));
    EXPECT_EQ(e.type, WindowEventType::Restore);
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(first.TakeRestoreRequest()) << "the listener's requests are not counted twice";
    // Nobody asks the holder anything: the listener drops the silent caller on its own.
    EXPECT_TRUE(silent.DroppedWithin(5'000));
    // Dropping the silent caller is not a request, so it must not push a second Restore event.
    EXPECT_FALSE(window->PollEvent(e));
}
