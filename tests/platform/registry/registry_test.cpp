#include "platform/registry/registry.h"

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace platform;

TEST(Registry, StoresValuesPerKeyWithoutCase) {
    testsupport::TempDir dir;
    setenv("BREVOLT_CONFIG_DIR", dir.Path().c_str(), 1);
    const char* key = "Software\\Quennick\\Tormelle\\";
    EXPECT_FALSE(RegistryGetString(RegistryRoot::CurrentUser, key, "InstallDirectory"));
    ASSERT_TRUE(RegistrySetString(RegistryRoot::CurrentUser, key, "InstallDirectory", "/games/brevolt"));
    EXPECT_EQ(
        RegistryGetString(RegistryRoot::CurrentUser, "software\\quennick\\tormelle", "installdirectory").value_or(""),
        "/games/brevolt");
    EXPECT_FALSE(RegistryGetString(RegistryRoot::LocalMachine, key, "InstallDirectory"));
    // A value with a line break would forge a record of its own.
    EXPECT_FALSE(RegistrySetString(RegistryRoot::CurrentUser, key, "x", "a\n[HKLM\\evil]"));
    EXPECT_TRUE(RegistryDeleteValue(RegistryRoot::CurrentUser, key, "INSTALLDIRECTORY"));
    EXPECT_FALSE(RegistryGetString(RegistryRoot::CurrentUser, key, "InstallDirectory"));
    unsetenv("BREVOLT_CONFIG_DIR");
}
