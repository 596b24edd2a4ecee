// The generated ground on the offscreen device with culling on: seen from above, as a battle
// camera sees it, its faces are drawn; seen from below they are culled.
#include "engine/core/settings.h"
#include "engine/core/view_parameters.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pixel_format.h"
#include "platform/window/window.h"
#include "tests/mesh/generated_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace platform::gfx;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr std::uint32_t kClear = 0xFFFF00FFu; // no generated texture is magenta

class GlGeneratedFacing : public GeneratedDataTest {
protected:
    void SetUp() override {
        GeneratedDataTest::SetUp();
        SetDirect3DConfig({});
        platform::WindowConfig wc;
        wc.clientWidth = kWidth;
        wc.clientHeight = kHeight;
        window = platform::CreateMainWindow(wc, platform::WindowBackend::Headless);
        rasterizer = std::make_unique<CD3DRasterizer>();
        DisplaySettings display;
        display.width = kWidth;
        display.height = kHeight;
        display.bitsPerPixel = 32;
        display.fullScreen = 0;
        ASSERT_TRUE(rasterizer->Init(window.get(), &display, false));
        const std::string path = Folder() + "/data/levels/testlevel/ground.mesh";
        ASSERT_TRUE(ground.Load(path.c_str(), nullptr, 0.0f, false, true, false));
        ASSERT_TRUE(instance.Bind(&ground, true, 0, true, 1000000.0f, 1000000.0f, nullptr, true, nullptr));
        ASSERT_FALSE(rasterizer->PrepareMeshBuffers(&instance));
    }
    void TearDown() override {
        rasterizer.reset();
        window.reset();
        SetDirect3DConfig({});
    }

    // The share of pixels the ground covers, seen straight along the vertical from height z over
    // (x, y) of the plain, looking down or up.
    double Covered(float x, float y, float z, bool lookDown) {
        CViewParameters camera;
        camera.orientation.SetIdentity();
        camera.orientation.row[0] = TVector(0.0f, 0.0f, lookDown ? -1.0f : 1.0f);
        camera.orientation.row[1] = TVector(0.0f, 1.0f, 0.0f);
        camera.orientation.row[2] = TVector(lookDown ? 1.0f : -1.0f, 0.0f, 0.0f);
        camera.orientation.position = TVector(x, y, z);
        camera.SetFieldOfView(1.0f);
        camera.aspectRatio = float(kWidth) / float(kHeight);
        EXPECT_TRUE(rasterizer->BeginFrame());
        rasterizer->SetCamera(&camera, nullptr);
        rasterizer->EnableCulling(true);
        rasterizer->Clear(true, true, kClear);
        rasterizer->DrawMeshInstance(&instance, 3);
        rasterizer->EndFrame();
        rasterizer->Present();
        const std::vector<std::uint32_t> pixels = Front();
        std::size_t drawn = 0;
        for (std::uint32_t p : pixels)
            drawn += (p & 0xFFFFFFu) != (kClear & 0xFFFFFFu);
        return double(drawn) / double(pixels.size());
    }

    // The last presented image, 0xAARRGGBB.
    std::vector<std::uint32_t> Front() const {
        Device* device = rasterizer->GetContext()->device;
        const PresentParameters& pp = device->GetPresentParameters();
        Ref<Surface> s;
        EXPECT_EQ(device->CreateImageSurface(pp.backBufferWidth, pp.backBufferHeight, Format::A8R8G8B8, s.Out()),
                  Result::Ok);
        EXPECT_EQ(device->GetFrontBuffer(s.Get()), Result::Ok);
        LockedRect lr;
        s->LockRect(lr, nullptr, lock::ReadOnly);
        std::vector<std::uint32_t> px(std::size_t(pp.backBufferWidth) * pp.backBufferHeight);
        DecodeImage(Format::A8R8G8B8, lr.bits, std::uint32_t(lr.pitch), pp.backBufferWidth, pp.backBufferHeight,
                    px.data());
        s->UnlockRect();
        return px;
    }

    std::unique_ptr<platform::Window> window;
    std::unique_ptr<CD3DRasterizer> rasterizer;
    ShadedMesh ground;
    CShadedMeshInstance instance;
};

// Over the plain west of the lake, the view inside the ground: grass, the ramp, the cliff and the
// wall. From below only the wall's underside and its side towards the camera are left, a strip
// of some 7% of the picture.
TEST_F(GlGeneratedFacing, TheGroundIsDrawnFromAboveAndCulledFromBelow) {
    EXPECT_GT(Covered(16.0f, 30.0f, 20.0f, true), 0.99);
    EXPECT_LT(Covered(16.0f, 30.0f, -20.0f, false), 0.1);
}

} // namespace
