// The rasterizer on an offscreen device: display-mode choice, the frame protocol with lost and
// reset devices, the colour buffer read back through screenshots, the camera, gamma, and the
// null device a rasterizer without a device must be.

#include "engine/core/app_frame.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/settings.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/d3dx_calls.h"
#include "engine/render/texture.h"
#include "platform/debug/debug.h"
#include "platform/gdi/bmp_file.h"
#include "platform/gfx/pixel_format.h"
#include "platform/gfx/system_surface.h"
#include "platform/window/window.h"
#include "tests/render/device_rig.h"
#include "tests/render/solid_texture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

using namespace platform::gfx;
using testrig::Rig;

namespace {

// The defaults serve most tests, which use adapter 0. The flag is stored as the number 1 or 0.
DisplaySettings Display(int w, int h, int bpp, bool fullScreen, int adapter = 0) {
    DisplaySettings d;
    d.width = w;
    d.height = h;
    d.bitsPerPixel = bpp;
    d.fullScreen = fullScreen ? 1 : 0;
    d.adapter = adapter;
    return d;
}

// Passing an empty list leaves the adapter with the modes it offers by default.
SystemConfig WithModes(std::vector<DisplayMode> modes) {
    SystemConfig c;
    c.displayModes = std::move(modes);
    return c;
}

// A BMP screenshot as 0x00RRGGBB pixels, top row first; empty when it cannot be read.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    // Does no bounds check: callers compare width and height with the expected size before they
    // ask for a pixel.
    std::uint32_t At(int x, int y) const { return px[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

Picture ReadBmp(const std::string& path) {
    Picture p;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<platform::DibSection> dib = platform::LoadBmp(data.data(), data.size());
    // Accepts 24-bit images alone, because the loop below reads three bytes for each pixel.
    // Otherwise the picture stays at 0 by 0, and the size checks in the test fail.
    if (!dib || dib->BitsPerPixel() != 24)
        return p;
    p.width = dib->Width();
    p.height = dib->Height();
    for (int y = 0; y < p.height; ++y) {
        // Rows are found through the pitch, since BMP rows are padded to a multiple of four bytes.
        const std::uint8_t* row = dib->Bits() + std::size_t(y) * std::size_t(dib->Pitch());
        // The bytes lie in the order blue, green, red, so the third one becomes the top byte of
        // 0x00RRGGBB.
        for (int x = 0; x < p.width; ++x)
            p.px.push_back(std::uint32_t(row[x * 3 + 2]) << 16 | std::uint32_t(row[x * 3 + 1]) << 8 | row[x * 3]);
    }
    return p;
}

} // namespace

// Each row sets up an adapter, initialises the rasterizer and looks at the presentation parameters
// it arrived at. The rows disable more and more formats to force the next choice: depth goes from
// D32 to D24X8, D16 and D24S8, and 32-bit colour falls back to 16. An adapter number outside the
// list still ends in a working device.
TEST(GlD3DInit, ChoosesAdapterModeAndDepthFormatAsTheSettingsAndAdapterAllow) {
    using F = Format;
    struct Case {
        const char* name;
        std::vector<DisplayMode> modes; // empty: the offscreen list in R5G6B5 and X8R8G8B8 at 60 Hz
        // Formats the adapter refuses. This hides display modes of such a format as well as depth
        // buffers.
        std::vector<Format> disabled;
        // Matters for the windowed row, where the back buffer takes the desktop's format and not
        // the requested depth.
        DisplayMode desktop;
        DisplaySettings display;
        bool ok;
        std::uint32_t width, height;
        Format backBuffer, depth;
    } cases[] = {
        {"adapter -1", {}, {}, {}, Display(800, 600, 16, true, -1), true, 800, 600, F::R5G6B5, F::D32},
        {"adapter past the last", {}, {}, {}, Display(800, 600, 16, true, 7), true, 800, 600, F::R5G6B5, F::D32},
        {"valid adapter, 32 bits", {}, {}, {}, Display(1024, 768, 32, true, 0), true, 1024, 768, F::X8R8G8B8, F::D32},
        {"85 Hz over 60",
         {{800, 600, 85, F::X1R5G5B5}, {800, 600, 60, F::R5G6B5}},
         {},
         {},
         Display(800, 600, 16, true),
         true,
         800,
         600,
         F::X1R5G5B5,
         F::D32},
        {"equal rates: the later",
         {{800, 600, 60, F::R5G6B5}, {800, 600, 60, F::X1R5G5B5}},
         {},
         {},
         Display(800, 600, 16, true),
         true,
         800,
         600,
         F::X1R5G5B5,
         F::D32},
        {"missing size: the first mode",
         {{640, 480, 60, F::X1R5G5B5}, {800, 600, 60, F::R5G6B5}},
         {},
         {},
         Display(1024, 768, 16, true),
         true,
         640,
         480,
         F::X1R5G5B5,
         F::D32},
        {"32 falls back to 16", {}, {F::X8R8G8B8}, {}, Display(800, 600, 32, true), true, 800, 600, F::R5G6B5, F::D32},
        {"windowed: client size and desktop format",
         {},
         {},
         {1024, 768, 60, F::R5G6B5},
         Display(800, 600, 32, false),
         true,
         320,
         200,
         F::R5G6B5,
         F::D32},
        {"D16 when D32 and D24X8 are missing",
         {},
         {F::D32, F::D24X8},
         {},
         Display(640, 480, 16, true),
         true,
         640,
         480,
         F::R5G6B5,
         F::D16},
        {"D24S8 when only it is left",
         {},
         {F::D32, F::D24X8, F::D16, F::D16Lockable},
         {},
         Display(640, 480, 16, true),
         true,
         640,
         480,
         F::R5G6B5,
         F::D24S8},
        {"no depth format",
         {},
         {F::D32, F::D24X8, F::D16, F::D16Lockable, F::D24S8},
         {},
         Display(640, 480, 16, true),
         false,
         0,
         0,
         F::Unknown,
         F::Unknown},
        {"no mode of 24 bits nor of 16",
         {},
         {F::R5G6B5},
         {},
         Display(640, 480, 24, true),
         false,
         0,
         0,
         F::Unknown,
         F::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemConfig config = WithModes(c.modes);
        config.disabledFormats = c.disabled;
        config.desktopMode = c.desktop;
        // The client area of 320 by 200 differs from each requested size, so the windowed row
        // shows that the size comes from the window and not from the settings.
        Rig rig(config, 320, 200);
        platform::DebugCapture log;
        ASSERT_EQ(rig.Init(c.display), c.ok);
        if (!c.ok) {
            // Two failures are possible and each has its own text: no usable display mode, or a
            // device that could not be set up, as when no depth format is left.
            EXPECT_TRUE(log.Contains("Error in D3DRasterizer Init!") ||
                        log.Contains("Error: D3D Hardware Display Mode Not Found!"));
            EXPECT_EQ(rig.Dev(), nullptr);
            continue;
        }
        const PresentParameters& pp = rig.Dev()->GetPresentParameters();
        EXPECT_EQ(pp.backBufferWidth, c.width);
        EXPECT_EQ(pp.backBufferHeight, c.height);
        EXPECT_EQ(pp.backBufferFormat, c.backBuffer);
        EXPECT_EQ(pp.windowed, !c.display.fullScreen);
        // Full screen waits for one vertical retrace with each present, while a window presents
        // with the default interval of 0.
        EXPECT_EQ(pp.presentationInterval, c.display.fullScreen ? 1u : 0u);
        EXPECT_EQ(pp.fullScreenRefreshRate, 0u);
        // The device counts as ready in a window and not in full screen, although both have a
        // working device by now.
        EXPECT_EQ(rig.r->IsDeviceReady(), !c.display.fullScreen);
        // D32 is the first choice; a driver without it gives the next of the order.
        if (c.depth == F::D32 && pp.autoDepthStencilFormat != F::D32)
            EXPECT_EQ(pp.autoDepthStencilFormat, F::D24X8);
        else
            EXPECT_EQ(pp.autoDepthStencilFormat, c.depth);
        // Three cleared frames, and the colour buffer described from the back buffer.
        EXPECT_EQ(rig.Dev()->Stats().presents, 3u);
        const PixelBufferDesc* desc = rig.r->GetColorBufferDesc();
        EXPECT_EQ(desc->width, c.width);
        // The description stores the format as its plain number, hence the cast.
        EXPECT_EQ(desc->format, static_cast<std::uint32_t>(c.backBuffer));
        EXPECT_EQ(desc->bits, nullptr);
    }
}

// The mode is chosen before the old device is given up. A request that finds no mode must
// therefore leave the rasterizer usable.
TEST(GlD3DInit, ANewInitWithoutAModeKeepsTheOldDevice) {
    SystemConfig config;
    config.disabledFormats = {Format::R5G6B5};
    Rig rig(config);
    ASSERT_TRUE(rig.Init(Display(640, 480, 32, true)));
    Device* before = rig.Dev();
    platform::DebugCapture log;
    // Fails because no mode has 24 bits, and the 16-bit fallback needs R5G6B5, which is disabled
    // here.
    EXPECT_FALSE(rig.Init(Display(640, 480, 24, true)));
    EXPECT_TRUE(log.Contains("Error: D3D Hardware Display Mode Not Found!"));
    EXPECT_EQ(rig.Dev(), before);
    // An unchanged pointer alone would not show that the device still works, so one frame is run
    // on it.
    EXPECT_TRUE(rig.r->BeginFrame());
    rig.r->EndFrame();
}

// Runs the same checks on two capability profiles: vertex processing differs between them, the
// default states do not.
TEST(GlD3DInit, CapabilitiesAndDefaultStatesFollowTheCapsProfile) {
    for (CapsProfile profile : {CapsProfile::Full, CapsProfile::Basic}) {
        SCOPED_TRACE(profile == CapsProfile::Full ? "full" : "basic");
        SystemConfig config;
        config.profile = profile;
        Rig rig(config);
        ASSERT_TRUE(rig.Init(Display(640, 480, 16, false)));
        const bool full = profile == CapsProfile::Full;
        EXPECT_EQ(rig.r->HasHardwareTnL(), full);
        EXPECT_EQ(rig.r->HasVertexShaders(), full);
        // Switching hardware transform off wins over the capability: on the full profile the
        // answer changes from true to false.
        rig.r->DisableHardwareTnL(true);
        EXPECT_FALSE(rig.r->HasHardwareTnL());
        // Both profiles must offer cube maps and two texture stages, so useCubeMaps is on in
        // either case.
        EXPECT_TRUE(rig.r->SupportsCubeMaps());
        EXPECT_TRUE(rig.r->SupportsTwoTextureStages());
        EXPECT_EQ(rig.r->useCubeMaps, 1);
        EXPECT_EQ(GetD3DRasterizer(), rig.r.get());
        EXPECT_EQ(GetD3DDevice(), rig.Dev());

        // Init leaves alpha testing, fog and the depth test on and the device's lighting off.
        // Drawing code that wants something else has to set it.
        EXPECT_EQ(rig.RenderState(RenderState::AlphaTestEnable), 1u);
        EXPECT_EQ(rig.RenderState(RenderState::AlphaFunc), cmp::GreaterEqual);
        EXPECT_EQ(rig.RenderState(RenderState::Lighting), 0u);
        EXPECT_EQ(rig.RenderState(RenderState::FogEnable), 1u);
        EXPECT_EQ(rig.RenderState(RenderState::ZEnable), 1u);
        EXPECT_EQ(rig.RenderState(RenderState::SrcBlend), blend::SrcAlpha);
        std::uint32_t minFilter = 0, mipFilter = 0;
        rig.Dev()->GetTextureStageState(1, TextureStageState::MinFilter, minFilter);
        rig.Dev()->GetTextureStageState(0, TextureStageState::MipFilter, mipFilter);
        EXPECT_EQ(minFilter, tfilter::Anisotropic);
        EXPECT_EQ(mipFilter, tfilter::Linear);
        // The default material is white with zero specular colour; specular alpha is still 1.
        Material m;
        rig.Dev()->GetMaterial(m);
        EXPECT_EQ(m.diffuse.a, 1.0f);
        EXPECT_EQ(m.ambient.r, 1.0f);
        EXPECT_EQ(m.specular.a, 1.0f);
        EXPECT_EQ(m.specular.r, 0.0f);
        // The first texture binding sends culling again; until then device and cache agree.
        EXPECT_EQ(rig.r->cullMode, cull::None);
        EXPECT_EQ(rig.RenderState(RenderState::CullMode), cull::None);

        // The reference value is cut to its low byte: 0x1AB becomes 0xAB.
        rig.r->EnableAlphaTest(true, 0x1AB);
        EXPECT_EQ(rig.RenderState(RenderState::AlphaRef), 0xABu);
        rig.r->EnableCulling(false);
        EXPECT_EQ(rig.RenderState(RenderState::CullMode), cull::None);
        EXPECT_FALSE(rig.r->IsCullingEnabled());
        rig.r->EnableWireframe(true);
        EXPECT_EQ(rig.RenderState(RenderState::FillMode), fill::Wireframe);
        // Texture detail of exactly 0.9 is not above 0.9: point mip filtering.
        CSettings settings;
        settings.display.textureDetail = 0.9f;
        // The settings instance is global and points at a local object, so it must be cleared
        // again before that object goes out of scope.
        SetSettingsInstance(&settings);
        rig.r->SetMipFilter(true);
        SetSettingsInstance(nullptr);
        rig.Dev()->GetTextureStageState(0, TextureStageState::MipFilter, mipFilter);
        EXPECT_EQ(mipFilter, tfilter::Point);
    }
}

// EndFrame drops the camera, but just when a scene was open. A camera set between frames must
// survive a stray EndFrame.
TEST(GlD3DFrames, EndFrameOutsideASceneChangesNothing) {
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    CViewParameters view;
    rig.r->SetCamera(&view, nullptr);
    rig.r->EndFrame();
    EXPECT_EQ(rig.r->camera, &view);
    EXPECT_FALSE(rig.r->IsInScene());
    ASSERT_TRUE(rig.r->BeginFrame());
    EXPECT_TRUE(rig.r->IsInScene());
    rig.r->EndFrame();
    EXPECT_FALSE(rig.r->IsInScene());
    EXPECT_EQ(rig.r->camera, nullptr);
}

// Follows one loss from start to end: frames are refused while the device is lost, the reset
// happens inside a later call that still reports false, and drawing resumes with the call after
// that.
TEST(GlD3DFrames, ALostDeviceSkipsFramesUntilItIsResetWithItsSaveSurfaces) {
    SystemConfig config;
    config.strictReset = true; // a reset refuses while any default-pool object is held
    Rig rig(config);
    // The second argument asks for the surfaces that save colour and depth, which the two restores
    // below need.
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true), true));
    ASSERT_TRUE(rig.r->RestoreSavedColor());
    ASSERT_TRUE(rig.r->RestoreSavedDepth());
    const std::uint64_t presents = rig.Dev()->Stats().presents;
    // The count gives the number of checks that still find the device lost: two frames fail, and
    // the check after them finds it ready for a reset.
    rig.Dev()->InjectDeviceLoss(2);
    for (int lost = 0; lost < 2; ++lost) {
        EXPECT_FALSE(rig.r->BeginFrame());
        EXPECT_FALSE(rig.r->IsInScene());
        // Called after a refused BeginFrame, as a main loop may do. It must not try to close a
        // scene that was never opened.
        rig.r->EndFrame();
    }
    EXPECT_EQ(rig.r->savedColor, nullptr); // released while lost
    EXPECT_FALSE(rig.r->Present());        // not reset yet: reset now, drawing resumes next frame
    // The call that performed the reset showed nothing, so the count has not moved.
    EXPECT_EQ(rig.Dev()->Stats().presents, presents);
    ASSERT_TRUE(rig.r->BeginFrame());
    rig.r->Clear(true, true, 0xFF00FF00);
    rig.r->EndFrame();
    EXPECT_TRUE(rig.r->Present());
    // The top byte is masked off, as the front buffer's unused or alpha bits say nothing about the
    // colour shown.
    EXPECT_EQ(rig.Front()[0] & 0xFFFFFF, 0x00FF00u);
    // The save surfaces were released during the loss, so success here means that they were made
    // again after the reset.
    EXPECT_TRUE(rig.r->RestoreSavedColor());
    EXPECT_TRUE(rig.r->SaveDepth());
}

// Default-pool objects have to be freed before a reset and may be made again just after one that
// worked. A foreign buffer blocks the reset here, which shows that the rasterizer tries again and
// builds nothing too early.
TEST(GlD3DFrames, DeviceObjectsComeOnlyAfterASuccessfulResetAndTheResetIsRetried) {
    SystemConfig config;
    config.strictReset = true;
    Rig rig(config);
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true), true));
    EXPECT_EQ(rig.Dev()->DefaultPoolObjectCount(), 6u); // the save surfaces and the four dynamic buffers
    // Somebody else's default-pool buffer makes the reset fail.
    Ref<VertexBuffer> held;
    // The rasterizer does not know this buffer and so cannot free it. With strictReset on, one
    // such object is enough for the device to refuse.
    ASSERT_EQ(rig.Dev()->CreateVertexBuffer(64, 0, fvf::XYZ, Pool::Default, held.Out()), Result::Ok);
    // With a count of 0 the device is ready for a reset at once, so the first BeginFrame already
    // tries it.
    rig.Dev()->InjectDeviceLoss(0);
    // Two rounds, because a single failure would not show that the next frame makes another
    // attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::DebugCapture log;
        EXPECT_FALSE(rig.r->BeginFrame());
        EXPECT_TRUE(log.Contains("could not be reset"));
        // The one object left is the buffer held by the test, so the rasterizer has freed its own
        // six.
        EXPECT_EQ(rig.Dev()->DefaultPoolObjectCount(), 1u); // no save surfaces on a device not reset
        // Everything that reaches for the frame's surfaces in this state has to cope with a null
        // pointer: the lock, the clear and the restore.
        EXPECT_EQ(rig.r->GetContext()->frameColor, nullptr);
        EXPECT_EQ(rig.r->LockColorBuffer(), nullptr);
        rig.r->Clear(true, true, 0);
        EXPECT_FALSE(rig.r->RestoreSavedColor());
    }
    // Dropping the last reference destroys the buffer and removes the obstacle.
    held.Reset();
    EXPECT_FALSE(rig.r->BeginFrame()); // reset now; the device objects come back
    EXPECT_EQ(rig.Dev()->DefaultPoolObjectCount(), 6u);
    EXPECT_TRUE(rig.r->BeginFrame());
    rig.r->EndFrame();
    EXPECT_TRUE(rig.r->RestoreSavedColor());
}

// RestoreDevice must not leave the old picture on the screen: it presents one black frame, and
// after a loss it also performs the reset and rebuilds the device objects first.
TEST(GlD3DFrames, RestoreDeviceShowsOneBlackFrameAlsoAfterALoss) {
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    // Puts a known red picture on the front buffer, so the black that follows has to come from
    // RestoreDevice. A failed ASSERT in here leaves just the lambda.
    auto red = [&] {
        rig.r->Clear(true, true, 0xFFFF0000);
        ASSERT_TRUE(rig.r->Present());
        ASSERT_EQ(rig.Front()[100] & 0xFFFFFF, 0xFF0000u);
    };
    red();
    rig.r->RestoreDevice();
    EXPECT_EQ(rig.Front()[100] & 0xFFFFFF, 0u);

    red();
    const std::uint64_t presents = rig.Dev()->Stats().presents;
    rig.Dev()->InjectDeviceLoss(3); // lost for the check, the frame and the present
    rig.r->RestoreDevice();         // lost: nothing shown
    // A present on a lost device would be pointless, so the first call must not add one.
    EXPECT_EQ(rig.Dev()->Stats().presents, presents);
    rig.r->RestoreDevice(); // reset, rebuilt, one black frame
    // Exactly one more: the rebuild must not show the several cleared frames that Init shows.
    EXPECT_EQ(rig.Dev()->Stats().presents, presents + 1);
    EXPECT_EQ(rig.Front()[100] & 0xFFFFFF, 0u);
    EXPECT_FALSE(rig.r->IsInScene());
}

// Between an unlock and the next lock the colour buffer has to keep its contents. Four locks each
// write a quarter of the picture, and a single screenshot then has to show all four bands.
TEST(GlD3DFrames, SeveralColourLocksInOneFrameReachTheScreenshot) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        DisplaySettings display;
        std::uint32_t bytesPerPixel;
    } cases[] = {{"16-bit full screen", Display(640, 480, 16, true), 2},
                 {"32-bit window", Display(640, 480, 32, false), 4}};
    // Each channel is 0x00 or 0xFF, because other values would be rounded in the 16-bit case and
    // fail the exact comparison.
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.Init(c.display));
        ASSERT_TRUE(rig.r->BeginFrame());
        // Each lock writes one horizontal band and leaves the others as the last unlock left them.
        for (int band = 0; band < 4; ++band) {
            // The returned description carries the pitch and pixel size to write with. They can
            // differ between the two display modes and must be taken from here.
            PixelBufferDesc* d = rig.r->LockColorBuffer();
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(rig.r->lockedColorBuffer, d);
            ASSERT_EQ(d->bytesPerPixel, c.bytesPerPixel);
            // The second call does not count as a lock of its own: one unlock ends both, as the
            // null pointer after it shows.
            EXPECT_EQ(rig.r->LockColorBuffer(), d); // a second lock hands out the same buffer
            const Format f = static_cast<Format>(d->format);
            // Turns the colour into the buffer's own format. The memcpy below then writes just the
            // low bytesPerPixel bytes, two or four of them.
            const std::uint32_t px = EncodePixel(f, 0xFF000000 | colours[band]);
            // With 480 rows the bands start at 0, 120, 240 and 360. Multiplying before dividing
            // lets neighbouring bands meet without a gap at other heights too.
            for (std::uint32_t y = d->height * band / 4; y < d->height * (band + 1) / 4; ++y)
                for (std::uint32_t x = 0; x < d->width; ++x)
                    std::memcpy(d->bits + y * std::uint32_t(d->pitch) + x * d->bytesPerPixel, &px, d->bytesPerPixel);
            rig.r->UnlockColorBuffer();
            EXPECT_EQ(d->bits, nullptr);
        }
        rig.r->EndFrame();
        const std::string path = dir.File(std::string("locks-") + std::to_string(c.bytesPerPixel) + ".bmp");
        // This just stores the path. The file is written by the next Present, so the picture must
        // be complete by then.
        rig.r->RequestScreenshot(path.c_str());
        ASSERT_TRUE(rig.r->Present());
        const Picture p = ReadBmp(path);
        ASSERT_EQ(p.width, 640);
        ASSERT_EQ(p.height, 480);
        // Full and empty channels survive 5-6-5 exactly.
        for (int band = 0; band < 4; ++band) {
            // Samples near two opposite corners of each band. For band 2 these are rows 241 and
            // 358 of the range 240 to 359, so a band shifted by a few rows would be caught.
            EXPECT_EQ(p.At(5, band * 120 + 1), colours[band]);
            EXPECT_EQ(p.At(634, band * 120 + 118), colours[band]);
        }
    }
}

// One request is pending at most. A newer path takes the place of the older, Present uses it up,
// and a file that cannot be written must not cost the player a frame.
TEST(GlD3DFrames, ALaterScreenshotRequestReplacesTheFirstAndABadPathStillPresents) {
    testsupport::TempDir dir;
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    const std::string first = dir.File("first.bmp"), second = dir.File("second.bmp");
    rig.r->RequestScreenshot(first.c_str());
    rig.r->RequestScreenshot(second.c_str());
    ASSERT_TRUE(rig.r->Present());
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    // Removed so that a second file under this name could come just from a request that was served
    // twice.
    std::filesystem::remove(second);
    ASSERT_TRUE(rig.r->Present()); // a request is served once
    EXPECT_FALSE(std::filesystem::exists(second));

    const std::uint64_t presents = rig.Dev()->Stats().presents;
    // The folder does not exist, so opening the file fails while the rest of the screenshot work
    // can succeed.
    const std::string bad = dir.File("no-such-folder/shot.bmp");
    rig.r->RequestScreenshot(bad.c_str());
    platform::DebugCapture log;
    EXPECT_TRUE(rig.r->Present());
    EXPECT_TRUE(log.Contains("could not be saved"));
    EXPECT_EQ(rig.Dev()->Stats().presents, presents + 1);
}

// One SetCamera call has to update four things together: the viewport, the aspect ratio stored in
// the caller's view, the view and projection transforms, and the texture transform used for
// reflections.
TEST(GlD3DCamera, ViewBoxSetsViewportAspectAndTheReflectionTransform) {
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    CViewParameters view;
    view.orientation.position = TVector(10.0f, -4.0f, 3.0f);
    TVector target(20.0f, 5.0f, 1.0f);
    view.orientation.LookAt(target, true);
    // Deliberately wrong for the box, so the later 1.3333334 must have been written by SetCamera.
    view.aspectRatio = 2.0f;
    // Two corners, each as x, y and depth: from (100, 50, 0) to (420, 290, 1). This gives a
    // viewport of 320 by 240 and an aspect of 320 / 240.
    const float box[6] = {100, 50, 0, 420, 290, 1};
    rig.r->SetCamera(&view, box);

    Viewport v;
    rig.Dev()->GetViewport(v);
    EXPECT_EQ(v.x, 100u);
    EXPECT_EQ(v.y, 50u);
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(v.height, 240u);
    EXPECT_EQ(v.maxZ, 1.0f);
    EXPECT_EQ(view.aspectRatio, 1.3333334f);
    EXPECT_EQ(rig.r->camera, &view);

    // Computed after SetCamera, because the projection depends on the aspect ratio that the call
    // has just changed.
    TMatrix4 expectedView, expectedProjection;
    view.orientation.GetViewMatrix4(expectedView);
    view.ComputeProjection(&expectedProjection);
    Matrix deviceView, deviceProjection, reflection;
    rig.Dev()->GetTransform(TransformType::View, deviceView);
    rig.Dev()->GetTransform(TransformType::Projection, deviceProjection);
    // The reflection matrix is kept in the transform of the second texture stage and holds the
    // rotation alone. Reflection directions must turn with the camera but not move with it.
    rig.Dev()->GetTransform(TransformType::Texture1, reflection);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(deviceView.m[i][j], expectedView.m[i][j]);
            EXPECT_EQ(deviceProjection.m[i][j], expectedProjection.m[i][j]);
            // The view rotation transposed, without translation.
            const float t = i < 3 && j < 3 ? expectedView.m[j][i] : (i == j ? 1.0f : 0.0f);
            EXPECT_EQ(reflection.m[i][j], t) << i << "," << j;
        }
    // Guards the check above: with a camera at the origin, a translation left in the reflection
    // matrix would go unnoticed.
    EXPECT_NE(expectedView.m[3][0], 0.0f); // the camera is away from the origin

    // A box of no width keeps viewport and aspect; no box takes the whole surface.
    platform::DebugCapture log;
    // Left and right are both 100, so the width is 0 and a new aspect ratio would be zero. The
    // call logs this and keeps the earlier values.
    const float empty[6] = {100, 50, 0, 100, 290, 1};
    rig.r->SetCamera(&view, empty);
    EXPECT_TRUE(log.Contains("has no area"));
    rig.Dev()->GetViewport(v);
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(view.aspectRatio, 1.3333334f);
    // Without a box the viewport covers the surface, 640 by 480, and the aspect follows from that
    // size.
    rig.r->SetCamera(&view, nullptr);
    rig.Dev()->GetViewport(v);
    EXPECT_EQ(v.x, 0u);
    EXPECT_EQ(v.width, 640u);
    EXPECT_EQ(v.height, 480u);
    EXPECT_EQ(view.aspectRatio, 640.0f / 480.0f);
}

// While another target is set, the device has that target's viewport. Coming back must bring the
// camera's own box back and not the full surface.
TEST(GlD3DCamera, LeavingTheFrameBufferAndComingBackRestoresItsViewport) {
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    CViewParameters view;
    const float box[6] = {100, 50, 0, 420, 290, 1};
    rig.r->SetCamera(&view, box);
    D3DDeviceContext* ctx = rig.r->GetContext();
    Ref<Surface> colour;
    ASSERT_EQ(rig.Dev()->CreateRenderTarget(128, 128, Format::R5G6B5, 0, false, colour.Out()), Result::Ok);
    // Switches through the context directly and without a depth surface. The viewport given here,
    // 128 by 128, replaces the camera's on the device.
    ASSERT_TRUE(ctx->SetTarget({colour.Get(), nullptr, {0, 0, 128, 128, 0, 1}}));
    EXPECT_FALSE(ctx->IsFrameTarget());
    // No texture and a cube index of -1 mean the frame buffer.
    EXPECT_TRUE(rig.r->SetRenderTarget(nullptr, -1, 0xFFFFFFFF, true));
    EXPECT_TRUE(ctx->IsFrameTarget());
    Viewport v;
    rig.Dev()->GetViewport(v);
    EXPECT_EQ(v.x, 100u);
    EXPECT_EQ(v.width, 320u);
    // The target without depth must not leave a changed depth comparison behind for the frame that
    // follows.
    EXPECT_EQ(rig.RenderState(RenderState::ZFunc), cmp::LessEqual);
    EXPECT_FALSE(rig.r->SetRenderTarget(nullptr, 1, 2, true)); // only cube target 0 exists
}

// The ramp is i / 255 raised to 1 / gamma and scaled to 16 bits. A gamma that is not above zero
// has no usable exponent, so the old ramp must stay in place.
TEST(GlD3DGamma, RampForGammaAboveZeroAndUnchangedOtherwise) {
    CSettings settings;
    settings.display.gamma = 2.0f;
    SetSettingsInstance(&settings);
    Rig rig;
    const bool ok = rig.Init(Display(640, 480, 16, true));
    // Cleared before the assertion, because a failing ASSERT would leave the test with the global
    // still pointing at a dead local object.
    SetSettingsInstance(nullptr);
    ASSERT_TRUE(ok);
    // Reads the ramp back from the device, so the checks see what was really sent and not a stored
    // number.
    auto ramp = [&] {
        GammaRamp g;
        rig.Dev()->GetGammaRamp(g);
        return g;
    };
    // Init takes the settings' gamma.
    EXPECT_EQ(ramp().red[128], std::uint16_t(std::pow(128 / 255.0, 0.5) * 65535));
    // With gamma 2, entry 128 is about 46431, where a linear ramp has 32896. NaN is among the
    // cases because it compares false with everything, so a test for values at or below zero would
    // let it through.
    struct Case {
        float gamma;
        bool changes;
    } cases[] = {{1.0f, true}, {0.0f, false}, {-1.0f, false}, {2.0f, true}, {std::nanf(""), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        // Starts each case from the same darkening ramp, so an ignored call and a call that sets
        // gamma 1 or 2 give different results.
        rig.r->SetGamma(0.5f);
        const GammaRamp before = ramp();
        rig.r->SetGamma(c.gamma);
        const GammaRamp after = ramp();
        if (!c.changes) {
            EXPECT_EQ(0, std::memcmp(&before, &after, sizeof after));
            continue;
        }
        if (c.gamma == 2.0f) {
            // Entry 64 is 32831 for gamma 2, against 64 * 257 = 16448 on the linear ramp.
            EXPECT_GT(after.red[64], 64 * 257); // brightens the middle tones
        }
        for (int i = 0; i < 256; ++i) {
            // Gamma 1 is expected as exact multiples of 257, which end at 255 * 257 = 65535. The
            // general formula cuts off the fraction, so a tiny rounding error could put an entry
            // one too low.
            const auto expected =
                c.gamma == 1.0f ? std::uint16_t(i * 257) : std::uint16_t(std::pow(i / 255.0, 0.5) * 65535.0);
            ASSERT_EQ(after.red[i], expected) << i;
            ASSERT_EQ(after.green[i], expected) << i;
            ASSERT_EQ(after.blue[i], expected) << i;
        }
    }
}

TEST(GlD3DLocks, AFailedLockLeavesThePointerNullAndTheSurfaceAsItWas) {
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    Surface* back = rig.r->GetContext()->frameColor;
    LockedRect theirs;
    // Takes the lock first, as another user of the back buffer would, so that the rasterizer's own
    // attempt fails.
    ASSERT_EQ(back->LockRect(theirs, nullptr, 0), Result::Ok);
    PixelBufferDesc desc;
    // An old pointer left in the description would look like a successful lock to a caller that
    // tests bits, so it must be overwritten with null.
    std::uint8_t stale = 0;
    desc.bits = &stale;
    platform::DebugCapture log;
    LockSurfaceDesc(&desc, back, true);
    EXPECT_EQ(desc.bits, nullptr);
    EXPECT_TRUE(log.Contains("Error in surface lock!"));
    EXPECT_TRUE(back->IsLocked()); // the holder's lock is not taken from it
    // Size and colour depth are filled in although the lock failed: the description of the surface
    // does not depend on reaching its pixels.
    EXPECT_EQ(desc.width, 640u);
    EXPECT_EQ(desc.bitCount, 16u);
    back->UnlockRect();

    // The automatic depth surface is not of a lockable format.
    EXPECT_EQ(rig.r->LockDepthBuffer(), nullptr);
    // Follows a lock that failed, so there is nothing to unlock, and the call must accept that.
    rig.r->UnlockDepthBuffer();
}

// Calls the public operations one after another on a rasterizer without a device. Queries and
// copies must answer false or null and the setters must return quietly, both before the first Init
// and after an Init that lost the device.
TEST(GlD3DNullDevice, EveryOperationIsHarmlessWithoutADevice) {
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised ? "Init failed" : "never initialised");
        Rig rig;
        if (initialised) {
            // A device existed; the Init that fails to make a new one (no window) leaves none.
            ASSERT_TRUE(rig.Init(Display(640, 480, 16, true), true));
            const DisplaySettings d = Display(640, 480, 16, true);
            platform::DebugCapture log;
            // Differs from an Init that finds no display mode: here the mode is found and the old
            // device given up before the new one fails, so nothing is left to go back to.
            ASSERT_FALSE(rig.r->Init(nullptr, &d, true));
            EXPECT_TRUE(log.Contains("Error in D3DRasterizer Init!"));
        }
        CD3DRasterizer& r = *rig.r;
        // Without this the rest of the test would pass on a live device and prove nothing.
        ASSERT_EQ(r.GetContext()->device, nullptr);
        CViewParameters view;
        const float box[6] = {0, 0, 0, 10, 10, 1};
        EXPECT_FALSE(r.BeginFrame());
        EXPECT_FALSE(r.IsInScene());
        r.Clear(true, true, 0);
        r.SetCamera(&view, box);
        // Without a box the camera would normally take the size of the surface, so this path has
        // to cope with there being no surface.
        r.SetCamera(&view, nullptr);
        EXPECT_EQ(r.LockColorBuffer(), nullptr);
        r.UnlockColorBuffer();
        EXPECT_EQ(r.LockDepthBuffer(), nullptr);
        r.UnlockDepthBuffer();
        EXPECT_EQ(r.LockSecondaryBuffer(), nullptr);
        EXPECT_FALSE(r.SetRenderTarget(nullptr, -1, 0xFFFFFFFF, true));
        EXPECT_FALSE(r.RestoreSavedColor());
        EXPECT_FALSE(r.SaveColor());
        EXPECT_FALSE(r.RestoreSavedDepth());
        EXPECT_FALSE(r.SaveDepth());
        EXPECT_FALSE(r.CopySurface1ToTarget());
        EXPECT_FALSE(r.CopySurface2ToTarget());
        EXPECT_FALSE(r.HasHardwareTnL());
        EXPECT_FALSE(r.HasVertexShaders());
        EXPECT_FALSE(r.SupportsCubeMaps());
        r.SetGamma(2.0f);
        r.EnableFog(true);
        r.SetFogColor(0xFF808080);
        r.ResetTextureStages(true);
        r.EnableCulling(true);
        r.EnableDepthWrite(true);
        r.EnableDepthTest(true, 0);
        r.SetMipFilter(true);
        r.EnableWireframe(true);
        r.EnableAlphaTest(true, 8);
        r.DrawImage2D(nullptr, 0, nullptr, 4, nullptr, nullptr, 0);
        // A draw call that was dropped must not be counted either.
        EXPECT_EQ(r.polygonsThisFrame, 0u);
        // Leaves a request pending, so Present and RestoreDevice meet it without a picture to
        // save.
        r.RequestScreenshot("/nonexistent/shot.bmp");
        EXPECT_FALSE(r.Present());
        r.RestoreDevice();
        EXPECT_FALSE(r.CreateDeviceObjects());
        // Release comes before the last calls on purpose: ending a frame and asking for the
        // description have to work after it too.
        r.Release();
        r.EndFrame();
        // The description itself is still there and can be dereferenced; just its pixel pointer is
        // null.
        EXPECT_EQ(r.GetColorBufferDesc()->bits, nullptr);
    }
}

// Runs the software surface copies on a real back buffer. CopySurface1ToTarget writes surface 1
// into the colour buffer, and CopySurface2ToTarget, against its name, reads the colour buffer into
// surface 1.
TEST(GlD3DSoftwareSurfaces, Surface1CopiesIntoTheColourBufferAndBack) {
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    CD3DRasterizer& r = *rig.r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(0));
    PixelBufferDesc* soft = r.LockSurface();
    ASSERT_NE(soft, nullptr);
    for (std::uint32_t y = 0; y < soft->height; ++y)
        for (std::uint32_t x = 0; x < soft->width; ++x) {
            const auto v = std::uint16_t(x * 31 + y * 7);
            std::memcpy(soft->bits + y * std::uint32_t(soft->pitch) + x * 2, &v, 2);
        }
    // Must come before the copy, which needs to lock the surface itself.
    r.UnlockSurface();
    ASSERT_TRUE(r.CopySurface1ToTarget());
    PixelBufferDesc* colour = r.LockColorBuffer();
    ASSERT_NE(colour, nullptr);
    std::uint16_t v = 0;
    std::memcpy(&v, colour->bits + 300 * std::uint32_t(colour->pitch) + 200 * 2, 2);
    // The expected value is 6200 + 2100 = 8300. Taking a pixel well inside the picture tests the
    // pitch of both sides.
    EXPECT_EQ(v, std::uint16_t(200 * 31 + 300 * 7));
    // The colour buffer has to be released before the clear and the second copy use it.
    r.UnlockColorBuffer();

    // The second flag selects the colour. Blue replaces the pattern in the target while surface 1
    // still holds it, so the direction of the next copy can be told from the result.
    r.Clear(false, true, 0xFF0000FF);
    ASSERT_TRUE(r.CopySurface2ToTarget());
    soft = r.LockSurface();
    ASSERT_NE(soft, nullptr);
    std::memcpy(&v, soft->bits + 300 * std::uint32_t(soft->pitch) + 200 * 2, 2);
    // Full blue in 5-6-5 has the low five bits set.
    EXPECT_EQ(v, 0x001F);
    r.UnlockSurface();
}

// Covers three ways to fill a DXT3 surface: compressing an image with alpha, compressing one as
// opaque, and storing blocks that are already compressed. The calls that fail have to return an
// error code.
TEST(GlD3DUtility, LoadsTheThreeWaysAndReportsFailure) {
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
    Device* dev = rig.Dev();
    constexpr std::uint32_t w = 8, h = 8;
    // The first four rows are half-transparent red, the last four opaque blue. The change falls on
    // the border between 4 by 4 blocks, so each block has one colour and compression loses nothing
    // of it.
    std::vector<std::uint32_t> argb(w * h);
    for (std::uint32_t i = 0; i < w * h; ++i)
        argb[i] = (i < w * h / 2 ? 0x80FF0000u : 0xFF0000FFu);
    Ref<Surface> dxt, staging;
    ASSERT_EQ(dev->CreateImageSurface(w, h, Format::DXT3, dxt.Out()), Result::Ok);
    ASSERT_EQ(dev->CreateImageSurface(w, h, Format::DXT3, staging.Out()), Result::Ok);
    // Returns both the decoded pixels and the raw blocks. The pixels show what a compression did;
    // the blocks allow a byte-for-byte comparison after an upload.
    auto decoded = [&](Surface* s) {
        LockedRect lr;
        EXPECT_EQ(s->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
        std::vector<std::uint32_t> out(w * h);
        DecodeImage(Format::DXT3, lr.bits, std::uint32_t(lr.pitch), w, h, out.data());
        // An 8 by 8 image has four blocks of 16 bytes, 64 in total. Copied before the unlock, as
        // the pointer is not valid after it.
        std::vector<std::uint8_t> blocks(static_cast<const std::uint8_t*>(lr.bits),
                                         static_cast<const std::uint8_t*>(lr.bits) + ImageBytes(Format::DXT3, w, h));
        s->UnlockRect();
        return std::make_pair(out, blocks);
    };
    // Colours that DXT3 holds exactly (end points of its palette, 4-bit alpha 0x88).
    ASSERT_EQ(PrecompressDxt3(dxt.Get(), argb.data(), w, h), Result::Ok);
    auto [pixels, blocks] = decoded(dxt.Get());
    // Alpha 0x80 is rounded to 8 of 15 in four bits and expands to 0x88, while red is kept
    // exactly.
    EXPECT_EQ(pixels[0], 0x88FF0000u);
    EXPECT_EQ(pixels[w * h - 1], 0xFF0000FFu);
    // Without alpha the level is opaque.
    ASSERT_EQ(CompressLevelDxt3(staging.Get(), argb.data(), w, h, false), Result::Ok);
    // The same source pixel comes out with alpha 0xFF, so the false argument made the compressor
    // ignore the source's alpha.
    EXPECT_EQ(decoded(staging.Get()).first[0], 0xFFFF0000u);
    // Stored blocks arrive as they are.
    ASSERT_EQ(UploadDxt3Blocks(staging.Get(), blocks.data(), w, h), Result::Ok);
    EXPECT_EQ(decoded(staging.Get()).second, blocks);

    // The failing cases are a null surface, a width of zero, a null path and a folder that does
    // not exist.
    EXPECT_NE(PrecompressDxt3(nullptr, argb.data(), w, h), Result::Ok);
    EXPECT_NE(UploadDxt3Blocks(staging.Get(), blocks.data(), 0, h), Result::Ok);
    EXPECT_NE(SaveSurfaceAsBmp(nullptr, dxt.Get()), Result::Ok);
    testsupport::TempDir dir;
    EXPECT_NE(SaveSurfaceAsBmp(dir.File("none/x.bmp").c_str(), rig.r->GetContext()->frameColor), Result::Ok);
}

namespace {

// Adds nothing to its base. The application needs a first layer to start with, and this one leaves
// the frame and the display modes to the test.
class StayingLayer : public CGameActionLayer {};

} // namespace

TEST(GlD3DAppFrame, ShellAndGameModeRunOnTheDevice) {
    testsupport::TempDir dir;
    // The services are global to the process, so they are kept here and put back at the end for
    // the tests that follow.
    const EngineServices before = GetEngineServices();
    EngineServices services = before;
    // Makes the application create the Direct3D rasterizer by its usual route, which the
    // dynamic_cast below confirms.
    services.createRasterizer = []() -> CRasterizerInterface* { return new CD3DRasterizer; };
    SetEngineServices(services);
    auto window = platform::CreateMainWindow({}, platform::WindowBackend::Headless);
    AppDefinition def;
    def.createFirstLayer = [] { return new StayingLayer; };
    def.createSettings = [&] {
        auto* settings = new CSettings;
        // Points the settings at the temporary folder instead of a real player's.
        settings->SetFolder(dir.Path());
        return settings;
    };
    {
        // Lives in a block of its own, so the frame with its rasterizer is destroyed before the
        // services are put back and before the window and the folder go.
        CAppFrame frame(def, window.get());
        frame.InitApp();
        auto* r = dynamic_cast<CD3DRasterizer*>(frame.World()->GetRasterizer());
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->GetContext()->device, nullptr);
        // Shell mode: 640x480 in 16 bits, full screen as new settings are.
        const PresentParameters* pp = &r->GetContext()->device->GetPresentParameters();
        EXPECT_EQ(pp->backBufferWidth, 640u);
        EXPECT_EQ(pp->backBufferFormat, Format::R5G6B5);
        EXPECT_FALSE(pp->windowed);
        // The screen's pixel format is global as well and has to follow each mode change: 5-6-5
        // here and 32 bits after the switch to game mode.
        EXPECT_EQ(ScreenPixelFormat(), platform::PixelFormat::Rgb565);
        EXPECT_FALSE(r->IsDeviceReady()); // no frame timing in a full-screen title
        // The frame gave the texture cache its quotas.
        ASSERT_NE(r->TextureCache(), nullptr);
        EXPECT_EQ(r->TextureCache()->minSlots, 346u);
        EXPECT_EQ(r->TextureCache()->maxSlots, 692u);
        EXPECT_EQ(r->TextureCache()->classQuotas.size(), 12u);

        // Game mode: the player's own settings.
        frame.Settings()->display.width = 800;
        frame.Settings()->display.height = 600;
        frame.Settings()->display.bitsPerPixel = 32;
        // Applies the settings changed just above. The rasterizer object stays the same, but its
        // parameters change.
        frame.SetGameDisplayMode();
        ASSERT_NE(r->GetContext()->device, nullptr);
        // Fetched again because the mode change may have replaced the device, which would leave
        // the earlier pointer dangling.
        pp = &r->GetContext()->device->GetPresentParameters();
        EXPECT_EQ(pp->backBufferWidth, 800u);
        EXPECT_EQ(pp->backBufferFormat, Format::X8R8G8B8);
        EXPECT_EQ(ScreenPixelFormat(), platform::PixelFormat::Xrgb8888);

        // Coming back to the window shows one black frame.
        const std::uint64_t presents = r->GetContext()->device->Stats().presents;
        // Losing and regaining the focus must add exactly one present, which the next check
        // counts.
        frame.HandleActivate(false);
        frame.HandleActivate(true);
        EXPECT_EQ(r->GetContext()->device->Stats().presents, presents + 1);
    }
    SetEngineServices(before);
}

// ---- texture slots -----------------------------------------------------------------------

namespace {

SystemConfig ProfileConfig(CapsProfile profile) {
    SystemConfig c;
    c.profile = profile;
    return c;
}

// Reads the bitmap in main memory and not the device copy, so it shows what ReadTexture has
// written there.
std::uint32_t FirstPixel(const CTexture& t) {
    std::uint32_t p = 0;
    std::memcpy(&p, t.bitmap->Level(0), 4);
    return p;
}

// The texel (x, y) of a 32-bit device surface.
std::uint32_t SurfacePixel(Device* dev, Surface* s, std::uint32_t x, std::uint32_t y) {
    std::uint32_t p = 0;
    // The right and bottom edges are exclusive, so one more than x and y selects a single texel,
    // for which a pitch of 4 bytes is enough.
    const Rect r{std::int32_t(x), std::int32_t(y), std::int32_t(x) + 1, std::int32_t(y) + 1};
    EXPECT_EQ(dev->ReadSurface(s, r, &p, 4), Result::Ok);
    return p;
}

// The first pixel of a 32-bit Targa file, 0xAARRGGBB, and its size.
struct TargaInfo {
    std::uint32_t width = 0, height = 0, bits = 0, first = 0;
};
TargaInfo ReadTarga(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TargaInfo t;
    // A Targa header takes 18 bytes and one 32-bit pixel another 4. A shorter or unreadable file
    // leaves all fields at 0, which the size checks then report.
    if (d.size() < 22)
        return t;
    // Width and height are stored with the low byte first: the bytes 0x40 and 0x00 give 64.
    t.width = d[12] | d[13] << 8;
    t.height = d[14] | d[15] << 8;
    t.bits = d[16];
    // Assumes that the pixels follow the header directly, without an image identifier or a
    // palette. The bytes blue, green, red, alpha read as 0xAARRGGBB on a little-endian machine.
    std::memcpy(&t.first, &d[18], 4);
    return t;
}

} // namespace

// Counterpart of the null-device test for the texture calls. After a failed Init the cache object
// still exists but has no device behind it, so both a null cache and an empty one are covered.
TEST(GlD3DTextureSlots, EveryTextureOperationIsHarmlessWithoutADevice) {
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised ? "Init failed" : "never initialised");
        // Made before the rasterizer and so destroyed after it, because its cache can hold copies
        // that belong to these textures.
        std::unique_ptr<CTexture> t = SolidTexture(16, 0xFF112233);
        std::unique_ptr<CTexture> target = SolidTexture(16, 0xFF445566);
        Rig rig;
        if (initialised) {
            ASSERT_TRUE(rig.Init(Display(640, 480, 16, true)));
            const DisplaySettings d = Display(640, 480, 16, true);
            ASSERT_FALSE(rig.r->Init(nullptr, &d, false));
        }
        CD3DRasterizer& r = *rig.r;
        EXPECT_EQ(r.TextureCache() != nullptr, initialised);
        // The two states can be told apart by this value: -1 without a cache, 0 with a cache that
        // has spent no time.
        EXPECT_EQ(r.GetTextureCacheTime(), initialised ? 0 : -1);
        const std::uint32_t quotas[12] = {0, 0, 50, 50, 50, 50, 50, 50, 44, 1, 1, 0};
        r.SetTextureCacheSize(346, 692, quotas);
        r.SetTextureFormats({64});
        EXPECT_EQ(r.QueryTextureFormat(0), 2u);
        EXPECT_FALSE(r.MakeTextureResident(t.get()));
        EXPECT_FALSE(r.CreateTexture(t.get(), std::uint32_t(Format::A8R8G8B8), 16, 16, 1, true, false, false));
        EXPECT_FALSE(r.CreateTextureSet(t.get(), {std::uint32_t(Format::A8R8G8B8)}, 16, 16, 1, false, false, false));
        EXPECT_EQ(r.GetTextureCacheState(t.get()), 2u);
        PixelBufferDesc desc;
        EXPECT_FALSE(r.LockTexture(t.get(), &desc));
        r.UnlockTexture(t.get());
        testsupport::TempDir dir;
        r.SaveTextureToFile(t.get(), (dir.Path() + "/t.tga").c_str());
        EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/t.tga"));
        r.ReadTexture(t.get(), target.get());
        // The target keeps its own colour, so a read that fails does not clear or partly overwrite
        // it.
        EXPECT_EQ(FirstPixel(*target), 0xFF445566u);
        EXPECT_FALSE(r.SetRenderTarget(t.get(), -1, 0, true));
        EXPECT_FALSE(r.SetRenderTarget(nullptr, 0, 1, true));
        // Both kinds of release are called on a texture that never got a device copy.
        r.ReleaseTexture(t.get(), true);
        r.ReleaseTexture(t.get(), false);
        r.ClearCustomTextures();
        r.ReleaseDeviceTextures();
        r.FlushTextureCache();
        // None of the refused calls may have left a copy behind in the texture.
        EXPECT_EQ(t->bitmap->deviceCopy, nullptr);
    }
}

// Takes one texture through the cache: made resident, bound to a slot, changed through a lock,
// then released in both ways.
TEST(GlD3DTextureSlots, ResidentTexturesLockReleaseAndFollowTheQuotas) {
    // Textures outlive the rasterizer, whose cache holds copies of them.
    std::unique_ptr<CTexture> t = SolidTexture(32, 0xFF204060);
    Rig rig(ProfileConfig(CapsProfile::Basic));
    ASSERT_TRUE(rig.Init(Display(640, 480, 32, false)));
    CD3DRasterizer& r = *rig.r;
    CFixedTextureCache* cache = r.TextureCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->minSlots, 120u);
    EXPECT_EQ(cache->classQuotas.size(), 9u);
    // Twelve quotas are passed, one for each size class at most. The cache has eleven here and
    // ignores the twelfth value.
    const std::uint32_t quotas[12] = {0, 0, 50, 50, 50, 50, 50, 50, 44, 1, 1, 0};
    r.SetTextureCacheSize(346, 692, quotas);
    EXPECT_EQ(cache->minSlots, 346u);
    EXPECT_EQ(cache->maxSlots, 692u);
    // The basic profile's largest texture is 1024 here: eleven classes.
    EXPECT_EQ(cache->classQuotas, std::vector<float>(quotas, quotas + 11));

    ASSERT_TRUE(r.MakeTextureResident(t.get()));
    // A second call on a texture that is already resident has to succeed as well.
    EXPECT_TRUE(r.MakeTextureResident(t.get()));
    // The slot is the device texture that holds the contents at present. Its pointer is kept to
    // see whether the change made below arrives in it.
    Texture* slot = cache->BindTexture(t.get());
    ASSERT_NE(slot, nullptr);
    PixelBufferDesc desc;
    ASSERT_TRUE(r.LockTexture(t.get(), &desc));
    EXPECT_EQ(desc.width, 32u);
    EXPECT_EQ(desc.format, std::uint32_t(Format::A8R8G8B8));
    const std::uint32_t blue = 0xFF0000FF;
    // Changes the first texel alone, so the next one can show that the refill kept the rest.
    std::memcpy(desc.bits, &blue, 4);
    r.UnlockTexture(t.get());
    Ref<Surface> level0;
    ASSERT_EQ(slot->GetSurfaceLevel(0, level0.Out()), Result::Ok);
    // The lock wrote to the cached copy and not to the slot, so unlocking has to bring the slot up
    // to date.
    EXPECT_EQ(SurfacePixel(rig.Dev(), level0.Get(), 0, 0), blue); // the slot was filled again
    EXPECT_EQ(SurfacePixel(rig.Dev(), level0.Get(), 1, 0), 0xFF204060u);

    // Keeping the copy only frees the slot; otherwise the copy goes.
    CCachedTexture* copy = t->bitmap->deviceCopy;
    r.ReleaseTexture(t.get(), true);
    EXPECT_EQ(t->bitmap->deviceCopy, copy);
    EXPECT_EQ(cache->FindEntry(copy), nullptr);
    EXPECT_EQ(r.GetTextureCacheState(t.get()), 2u); // a standard copy
    r.ReleaseTexture(t.get(), false);
    EXPECT_EQ(t->bitmap->deviceCopy, nullptr);
    EXPECT_TRUE(cache->cachedTextures.empty());
}

// Renders into a texture and into one face of a cube target, returns to the frame buffer after
// each, and reads the results. The colour buffer description has to follow each switch.
TEST(GlD3DTextureSlots, RenderingIntoATextureAndACubeFaceReadsBack) {
    std::unique_ptr<CTexture> rt = SolidTexture(64, std::nullopt);
    Rig rig;
    ASSERT_TRUE(rig.Init(Display(640, 480, 32, false)));
    CD3DRasterizer& r = *rig.r;
    ASSERT_TRUE(r.CreateTextureSet(rt.get(), {std::uint32_t(Format::DXT1), std::uint32_t(Format::A8R8G8B8)}, 64, 64, 1,
                                   true, false, false));
    // DXT1 comes first in the list but cannot be rendered into, so the second format is taken.
    EXPECT_EQ(r.TextureCache()->customEntries.at(0).format, Format::A8R8G8B8);
    EXPECT_EQ(r.GetTextureCacheState(rt.get()), 2u); // not built yet
    struct Case {
        const char* name;
        // A clear to opaque black reads back as 0: the read makes black pixels transparent, while
        // green stays as it was.
        std::uint32_t clear, read;
    } cases[] = {{"green", 0xFF00FF00, 0xFF00FF00}, {"black turns transparent", 0xFF000000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(r.BeginFrame());
        // Setting the target is what builds the texture: its state goes from 2 before to 0 after.
        // A depth surface is attached along with it.
        ASSERT_TRUE(r.SetRenderTarget(rt.get(), -1, 0, true));
        EXPECT_EQ(r.GetColorBufferDesc()->width, 64u);
        EXPECT_NE(rig.r->GetContext()->targetDepth, nullptr);
        EXPECT_EQ(r.GetTextureCacheState(rt.get()), 0u);
        r.Clear(true, true, c.clear);
        // Has to come before the read, so that the texture is no longer the target being drawn
        // into.
        ASSERT_TRUE(r.SetRenderTarget(nullptr, -1, 0xFFFFFFFF, true));
        EXPECT_EQ(r.GetColorBufferDesc()->width, 640u);
        r.EndFrame();
        // An odd value that neither clear produces, so an unwritten pixel is recognised.
        std::unique_ptr<CTexture> target = SolidTexture(64, 0x12345678);
        r.ReadTexture(rt.get(), target.get());
        EXPECT_EQ(FirstPixel(*target), c.read);
        // A target of another size keeps its pixels: the read holds only the render target's.
        std::unique_ptr<CTexture> larger = SolidTexture(128, 0x12345678);
        r.ReadTexture(rt.get(), larger.get());
        EXPECT_EQ(FirstPixel(*larger), 0x12345678u);
    }
    {
        SCOPED_TRACE("saved to a file from the device side");
        testsupport::TempDir dir;
        const std::string path = dir.Path() + "/rt.tga";
        r.SaveTextureToFile(rt.get(), path.c_str());
        const TargaInfo tga = ReadTarga(path);
        EXPECT_EQ(tga.width, 64u);
        // The last case cleared to black, so the colour is 0. Alpha is masked out, as just the
        // colour is of interest here.
        EXPECT_EQ(tga.first & 0xFFFFFF, 0u);
    }

    // The cube target of 128 made at Init.
    EXPECT_EQ(r.QueryTextureFormat(0), 1u);
    // The state 2 stands for a cube that does not exist, 1 for one that has not been drawn yet.
    // After rendering into cube 0 its state becomes 0.
    EXPECT_EQ(r.QueryTextureFormat(1), 2u);
    ASSERT_TRUE(r.BeginFrame());
    // Index 0 is the cube and 2 the face, which is the positive Y one read back below. The last
    // argument turns depth off, yet cube targets get it all the same.
    ASSERT_TRUE(r.SetRenderTarget(nullptr, 0, 2, false));
    EXPECT_EQ(r.GetColorBufferDesc()->width, 128u);
    EXPECT_NE(rig.r->GetContext()->targetDepth, nullptr); // always with depth
    r.Clear(true, true, 0xFFFF0000);
    ASSERT_TRUE(r.SetRenderTarget(nullptr, -1, 0xFFFFFFFF, true));
    r.EndFrame();
    EXPECT_EQ(r.QueryTextureFormat(0), 0u);
    Ref<Surface> face, other;
    CubeTarget* cube = r.TextureCache()->GetCubeTarget(0);
    ASSERT_EQ(cube->texture->GetCubeMapSurface(CubeFace::PositiveY, 0, face.Out()), Result::Ok);
    EXPECT_EQ(SurfacePixel(rig.Dev(), face.Get(), 5, 5) & 0xFFFFFF, 0xFF0000u);
    EXPECT_FALSE(r.SetRenderTarget(nullptr, 3, 2, true)); // no such cube

    // Freeing the device side while rendering into a texture goes back to the frame buffer.
    ASSERT_TRUE(r.SetRenderTarget(rt.get(), -1, 0, true));
    // The target belongs to the textures being freed, so the rasterizer must leave it first or the
    // device would go on using a released surface.
    r.ReleaseDeviceTextures();
    EXPECT_TRUE(rig.r->GetContext()->IsFrameTarget());
    EXPECT_EQ(r.GetColorBufferDesc()->width, 640u);
    // Clearing once more shows that the frame buffer is really usable after the switch.
    r.Clear(true, true, 0);
}

// A saved texture comes from the copy in system memory, so it works whether the slots are
// compressed or not.
TEST(GlD3DTextureSlots, SavedTexturesComeFromTheStagingCopyInBothProfiles) {
    for (CapsProfile profile : {CapsProfile::Full, CapsProfile::Basic}) {
        SCOPED_TRACE(profile == CapsProfile::Full ? "full: DXT3 slots" : "basic");
        std::unique_ptr<CTexture> t = SolidTexture(32, 0xFFC08040);
        Rig rig(ProfileConfig(profile));
        ASSERT_TRUE(rig.Init(Display(640, 480, 32, false)));
        // Binding creates the staging copy that the save reads. The slot itself is not used
        // further.
        ASSERT_NE(rig.r->TextureCache()->BindTexture(t.get()), nullptr);
        testsupport::TempDir dir;
        const std::string path = dir.Path() + "/t.tga";
        rig.r->SaveTextureToFile(t.get(), path.c_str());
        const TargaInfo tga = ReadTarga(path);
        EXPECT_EQ(tga.width, 32u);
        EXPECT_EQ(tga.height, 32u);
        EXPECT_EQ(tga.bits, 32u);
        // Compressed colours are stored with 5 or 6 bits for a channel, so up to 8 steps of
        // difference are allowed.
        EXPECT_NEAR(int(tga.first >> 16 & 0xFF), 0xC0, 8);
        EXPECT_NEAR(int(tga.first >> 8 & 0xFF), 0x80, 8);
        EXPECT_NEAR(int(tga.first & 0xFF), 0x40, 8);
    }
}

// Creates one object of each kind the cache owns, then loses the device. A strict reset works just
// when each of them has been let go of.
TEST(GlD3DTextureSlots, AStrictResetSucceedsWithEveryCacheObjectAlive) {
    std::unique_ptr<CTexture> t = SolidTexture(64, 0xFF808080);
    std::unique_ptr<CTexture> rt = SolidTexture(32, std::nullopt);
    SystemConfig config;
    config.strictReset = true;
    Rig rig(config);
    ASSERT_TRUE(rig.Init(Display(640, 480, 32, false)));
    CD3DRasterizer& r = *rig.r;
    // The custom render target goes through CreateTexture here, the plain texture through a slot,
    // and the cube was made by Init. Setting both targets builds their device side.
    ASSERT_TRUE(r.CreateTexture(rt.get(), std::uint32_t(Format::A8R8G8B8), 32, 32, 1, true, false, false));
    ASSERT_NE(r.TextureCache()->BindTexture(t.get()), nullptr);
    ASSERT_TRUE(r.BeginFrame());
    ASSERT_TRUE(r.SetRenderTarget(rt.get(), -1, 0, true));
    ASSERT_TRUE(r.SetRenderTarget(nullptr, 0, 0, true));
    r.EndFrame();
    // Four dynamic buffers exist without any texture work, since this Init did not ask for save
    // surfaces. More than four means that the cache really holds something to lose.
    EXPECT_GT(rig.Dev()->DefaultPoolObjectCount(), 4u); // slots, custom, cube and depth objects

    // One check finds the device lost and frees the default pool, the next performs the reset, and
    // the third frame is drawn.
    rig.Dev()->InjectDeviceLoss(1);
    EXPECT_FALSE(r.BeginFrame());
    // Zero covers the dynamic buffers too. A single object left here would make the strict reset
    // fail.
    EXPECT_EQ(rig.Dev()->DefaultPoolObjectCount(), 0u);
    EXPECT_FALSE(r.BeginFrame()); // reset now
    ASSERT_TRUE(r.BeginFrame());
    r.EndFrame();
    // The staging copy survived; the slots come back at the next bind.
    ASSERT_NE(t->bitmap->deviceCopy, nullptr);
    // The staging copy is not in the default pool, so the slot can be filled again without going
    // back to the source image.
    EXPECT_NE(t->bitmap->deviceCopy->staging, nullptr);
    EXPECT_NE(r.TextureCache()->BindTexture(t.get()), nullptr);
    // Both render targets exist again but have lost what was drawn into them, so they report 1 and
    // must be rendered anew before use.
    EXPECT_EQ(r.GetTextureCacheState(rt.get()), 1u);
    EXPECT_EQ(r.QueryTextureFormat(0), 1u);
}
