// The registry's texture loaders: a texture file that cannot give pixels still loads once as a
// texture without them, so that asking again neither reads the file nor shows its message again.
#include "engine/core/resource_registry.h"
#include "engine/render/texture.h"
#include "engine/render/texture_resources.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextureResources, ADamagedTextureFileLoadsOnceWithoutPixels) {
    testsupport::TempDir dir;
    const std::string oldFolder = platform::WorkingDirectory();
    ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path()));
    const unsigned char tooNew[] = {0x07, 0x10, 0, 0, 0, 0}; // version 4103
    ASSERT_TRUE(platform::WriteFileAtomic("new.tex", tooNew, sizeof tooNew));
    InstallTextureResourceLoaders();
    {
        ResourceRegistry registry;
        const std::int32_t index = registry.AddPath("new.tex");
        ASSERT_GE(index, 0);
        platform::DebugCapture log;
        auto* first = static_cast<CTexture*>(registry.Get(index));
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(first->HasPixels());
        EXPECT_EQ(registry.Get(index), first);
        const std::string text = log.Text();
        const std::string box = "Texture Version is too new for this build!";
        ASSERT_NE(text.find(box), std::string::npos);
        EXPECT_EQ(text.find(box, text.find(box) + 1), std::string::npos);
    }
    platform::SetWorkingDirectory(oldFolder);
}
