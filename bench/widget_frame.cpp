// libs: brevolt_ui
// One interface frame with a widget of every kind (a picture sprite, four buttons, a scrolling
// list of 40 lines with its bar, a label, a text field) and the mouse cursor, drawn into a
// 640x480 16-bit colour buffer from the demo art sets and fonts. Reported, with no peer.
#include "engine/core/engine_services.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/image/pixel_buffer.h"
#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/mouse_cursor.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_label.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void BM_WidgetFrameWithCursor(benchmark::State& state) {
    const std::string data = platform::ExecutableFolder() + "/data";
    CArtset opening, cursorSet;
    CFontManager fonts((data + "/fonts").c_str());
    CFont* font = fonts.GetFont("Arial", 14, 0xF0E0C0, false, false, true, 0, 0, 0, 0);
    if (!opening.Load((data + "/ui/splashscreen/open.bin").c_str()) ||
        !cursorSet.Load((data + "/ui/global/mousecursor.bin").c_str()) || !font) {
        state.SkipWithError("the demo data is missing (build demo_data)");
        return;
    }
    // Each call makes a new sprite, since a sprite carries its own current frame and the widgets
    // need different ones. The result is null when the set has no sprite of that name.
    auto shape = [&](int frame) {
        CArtsetSprite* s = cursorSet.CreateSprite("mousecursor");
        if (s)
            s->SetFrame(frame);
        return s;
    };
    // Declared after the art sets and the fonts, so it is destroyed before them and its widgets
    // never outlast the art they were made from.
    CUIManager manager;
    manager.AddChild(new CUISprite(-1, opening.CreateSprite("Opening"), 0, 0));
    for (int i = 0; i < 4; ++i)
        manager.AddChild(new CUIButton(10 + i, shape(i), 360 + 60 * i, 20));
    auto* list = new CUIScrollListBox(20, font, nullptr, 340, 80, 600, 300, 2, 610, 80, shape(0), shape(1), shape(4),
                                      shape(5), 4, 0);
    // Forty lines of a 14-pixel font need about 560 pixels, while the list is 220 high (80 to
    // 300), so there is always something to scroll.
    for (int i = 0; i < 40; ++i)
        list->AddLine(("Brigade " + std::to_string(i) + " holds the ridge north of the river").c_str());
    manager.AddChild(list);
    manager.AddChild(new CUILabel(30, font, "Turn 12: Union moves", 340, 320, 280, 20));
    auto* field = new CUITextField(40, font, nullptr, ImageRect{340, 350, 620, 460});
    field->AppendText("Orders for the Army of the Potomac: cross at dawn and hold the fords until relieved.");
    manager.AddChild(field);

    CMemoryRasterizer raster;
    DisplaySettings mode;
    mode.width = 640;
    mode.height = 480;
    // Sixteen bits make two bytes a pixel, which the index arithmetic in the pixel check below
    // depends on.
    mode.bitsPerPixel = 16;
    raster.Init(nullptr, &mode, false);
    CSceneRendererInterface renderer;
    renderer.rasterizer = &raster;
    MouseCursor cursor((data + "/ui/global/mousecursor.bin").c_str());
    cursor.SetFrame(3);
    // The widgets are drawn first and the cursor last, so that it lies on top. Both write into the
    // same locked buffer, so the unlock has to wait for the cursor.
    auto frame = [&] {
        PixelBufferDesc* locked = raster.LockColorBuffer();
        SurfaceDesc target;
        MakePixelBufferDesc(*locked, &target);
        manager.Draw(&target, 0, 0);
        cursor.Invalidate();
        cursor.Draw(&renderer, true, &locked);
        raster.UnlockColorBuffer();
    };
    // One frame before the timing gives the check below something to look at, and keeps first-use
    // work out of the measured loop.
    frame();
    // The picture, the list's text and the cursor must all have reached the buffer.
    auto lit = [&](int x0, int y0, int x1, int y1) {
        // Looks for any non-zero byte in a rectangle whose right and bottom edges are excluded.
        // The index assumes rows packed without padding: pixel (340, 80) is at (80 * 640 + 340) *
        // 2 = 103080.
        const std::vector<std::uint8_t>& px = raster.Pixels();
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (px[(std::size_t(y) * 640 + std::size_t(x)) * 2] |
                    px[(std::size_t(y) * 640 + std::size_t(x)) * 2 + 1])
                    return true;
        return false;
    };
    // The first rectangle is part of the picture and the second is the list's area. The cursor is
    // asked whether it has an image, as its pixels could not be told from the widgets' by this
    // test.
    if (!lit(0, 0, 320, 240) || !lit(340, 80, 600, 300) || !cursor.HasImageForCurrentFrame()) {
        state.SkipWithError("the widgets drew nothing");
        return;
    }
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(raster.Pixels().data());
    }
}
BENCHMARK(BM_WidgetFrameWithCursor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
