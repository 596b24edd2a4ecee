/*
 * Checks the string store that stands in for the registry, which is kept in registry.txt. Each
 * test points BREVOLT_CONFIG_DIR at a folder of its own before its first registry call and unsets
 * it at the end, so tests do not see one another's values. Results are judged by reading values
 * back, by the file's inode and by the captured messages.
 */
#include "platform/registry/registry.h"

#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

TEST(Registry, StoresValuesPerKeyWithoutCase) {
    testsupport::TempDir dir;
    setenv("BREVOLT_CONFIG_DIR", dir.Path().c_str(), 1);
    const char* key = "Software\\Quennick\\Tormelle\\";
    EXPECT_FALSE(RegistryGetString(RegistryRoot::CurrentUser, key, "InstallDirectory"));
    ASSERT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, key, "InstallDirectory", "/games/brevolt"));
    // Case does not matter in the key or the name, and neither does the backslash at the end of
    // the key.
    EXPECT_EQ(
        RegistryGetString(RegistryRoot::CurrentUser, "software\\quennick\\tormelle", "installdirectory").value_or(""),
        "/games/brevolt");
    // The two roots are separate: a value set for the user does not appear for the machine.
    EXPECT_FALSE(RegistryGetString(RegistryRoot::LocalMachine, key, "InstallDirectory"));
    // A value with a line break would forge a record of its own.
    EXPECT_FALSE(RegistrySetString(RegistryRoot::CurrentUser, key, "x", "a\n[HKLM\\evil]"));
    EXPECT_TRUE(RegistryDeleteValue(RegistryRoot::CurrentUser, key, "INSTALLDIRECTORY"));
    EXPECT_FALSE(RegistryGetString(RegistryRoot::CurrentUser, key, "InstallDirectory"));
    unsetenv("BREVOLT_CONFIG_DIR");
}

TEST(Registry, SettingTheSameValueLeavesTheFileAlone) {
    testsupport::TempDir dir;
    setenv("BREVOLT_CONFIG_DIR", dir.Path().c_str(), 1);
    const char* key = "Software\\Quennick\\Tormelle\\";
    std::string file = dir.File("registry.txt");
    ASSERT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, key, "InstallDirectory", "/games/brevolt"));
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, key, "InstallDirectory", "/games/brevolt"));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // A write replaces the file with a new one, which has another inode. The same inode therefore
    // shows that nothing was written.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Another value, or the same name spelled otherwise, is written.
    EXPECT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, key, "installdirectory", "/games/brevolt"));
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, key, "installdirectory", "/games/other"));
    // Read through the first spelling, this finds the newest value, so the two spellings share one
    // entry.
    EXPECT_EQ(RegistryGetString(RegistryRoot::CurrentUser, key, "InstallDirectory").value_or(""), "/games/other");
    unsetenv("BREVOLT_CONFIG_DIR");
}

TEST(Registry, AFailedWriteSaysSoAndKeepsTheStore) {
    testsupport::TempDir dir;
    setenv("BREVOLT_CONFIG_DIR", dir.Path().c_str(), 1);
    const char* key = "Software\\Quennick\\Tormelle\\";
    ASSERT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, key, "InstallDirectory", "/games/brevolt"));
    DebugCapture capture;
    // Fails the write before the old file is replaced; the value returned afterwards must not be
    // the one that was refused.
    FailNextFileStep(FileStep::Sync);
    EXPECT_FALSE(RegistrySetString(RegistryRoot::CurrentUser, key, "InstallDirectory", "/games/other"));
    EXPECT_TRUE(capture.Contains("registry.txt' failed at the sync step")) << capture.Text();
    EXPECT_EQ(RegistryGetString(RegistryRoot::CurrentUser, key, "InstallDirectory").value_or(""), "/games/brevolt");
    unsetenv("BREVOLT_CONFIG_DIR");
}

TEST(Registry, TheConfigurationFolderIsCreatedPrivate) {
    testsupport::TempDir dir;
    std::string folder = dir.File("config/brevolt");
    setenv("BREVOLT_CONFIG_DIR", folder.c_str(), 1);
    // This mask would leave a folder made with the usual 0777 at 0775, so the 0700 expected below
    // must come from the mode the code asks for. The mask applies to the whole process and is
    // restored straight after the call.
    mode_t old = umask(002);
    EXPECT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, "Software\\Quennick\\", "x", "1"));
    umask(old);
    // Neither level existed, so both were created by the call and both must be private.
    for (const std::string& path : {dir.File("config"), folder}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
    unsetenv("BREVOLT_CONFIG_DIR");
}
