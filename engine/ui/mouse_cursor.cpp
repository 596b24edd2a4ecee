/*
 * Draws a software pointer into the locked colour buffer and removes it again by putting back the
 * pixels it covered. Draw keeps a fixed order: restore the old area, read the pointer, save the
 * screen under the new area, compose the cursor over that copy, then copy the result to the
 * screen. The saved pixels, their rectangle and the flag that marks them usable carry over from
 * one draw to the next.
 */
#include "engine/ui/mouse_cursor.h"

#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/image/pixel_buffer.h"
#include "engine/ui/art_set.h"
#include "platform/clock/clock.h"

namespace {

// Leaves out size and pitch: the buffers are cursor-sized, and Draw compares their size with the
// new frame itself.
bool SameLayout(const PixelBufferDesc& a, const PixelBufferDesc& b) {
    return a.bytesPerPixel == b.bytesPerPixel && a.bitCount == b.bitCount && a.redMask == b.redMask &&
           a.greenMask == b.greenMask && a.blueMask == b.blueMask;
}

// Without a world or an input manager x and y keep their values, so the cursor stays where it last
// was.
void ReadPointer(std::int32_t& x, std::int32_t& y) {
    if (CGameWorld* world = CGameWorld::GetInstance())
        if (CInputMan* input = world->GetInputManager())
            input->GetMousePosition(x, y);
}

} // namespace

MouseCursor::MouseCursor(const char* layoutFile) : library(std::make_unique<CArtset>()) {
    if (library->Load(layoutFile))
        sprite = library->CreateSprite("mousecursor");
    if (!sprite)
        DebugPrintf("Mouse cursor: %s has no \"mousecursor\" sprite; no cursor is drawn\n", layoutFile);
}

MouseCursor::~MouseCursor() {
    ReleaseSurfaces();
    library.reset();
}

void MouseCursor::SetFrame(std::int32_t frame) {
    if (sprite)
        sprite->SetFrame(frame);
}

std::uint32_t MouseCursor::MsSinceDraw() const {
    return platform::Milliseconds() - lastDrawTime;
}

void MouseCursor::Update() {
    ReadPointer(pointerX, pointerY);
}

bool MouseCursor::HasImageForCurrentFrame() {
    return sprite && sprite->IsValid() && sprite->GetWidth() > 0 && sprite->GetHeight() > 0;
}

void MouseCursor::ReleaseSurfaces() {
    background.clear();
    background.shrink_to_fit();
    compose.clear();
    compose.shrink_to_fit();
    backgroundDesc = composeDesc = PixelBufferDesc{};
    backgroundSaved = false;
}

// Takes the size from rect, which Draw must already have set for the new frame. Rows have no
// padding: 32 pixels of 2 bytes give a pitch of 64. On false both buffers stay empty, so the next
// Draw tries again.
bool MouseCursor::CreateSurfaces(const PixelBufferDesc& screen) {
    ReleaseSurfaces();
    // The sprites convert afresh when the screen's pixel format changed.
    library->Reload();
    const std::uint32_t width = static_cast<std::uint32_t>(rect[2] - rect[0]);
    const std::uint32_t height = static_cast<std::uint32_t>(rect[3] - rect[1]);
    if (width == 0 || height == 0 || screen.bytesPerPixel == 0)
        return false;
    backgroundDesc = screen;
    backgroundDesc.width = width;
    backgroundDesc.height = height;
    backgroundDesc.pitch = static_cast<std::int32_t>(width * screen.bytesPerPixel);
    composeDesc = backgroundDesc;
    background.assign(std::size_t(backgroundDesc.pitch) * height, 0);
    compose.assign(background.size(), 0);
    backgroundDesc.bits = background.data();
    composeDesc.bits = compose.data();
    ++buffersMade;
    return true;
}

void MouseCursor::Draw(CSceneRendererInterface* renderer, bool, PixelBufferDesc** locked) {
    CRasterizerInterface* r = renderer ? renderer->GetRasterizer() : nullptr;
    if (!r || !locked || !sprite)
        return;
    if (!*locked || !(*locked)->bits)
        *locked = r->LockColorBuffer();
    PixelBufferDesc* screen = *locked;
    if (!screen || !screen->bits)
        return;
    // The old cursor has to go before the new area is saved, or an overlap would store cursor
    // pixels as background. The size comes from rect, which still describes the last draw here.
    const std::int32_t oldWidth = rect[2] - rect[0], oldHeight = rect[3] - rect[1];
    if (!background.empty() && backgroundSaved)
        CopyPixelRect(screen, rect[0], rect[1], oldWidth, oldHeight, &backgroundDesc, 0, 0);

    ReadPointer(pointerX, pointerY);
    sprite->SetPosition(static_cast<float>(pointerX), static_cast<float>(pointerY));
    ImageRect bounds;
    sprite->GetBounds(&bounds);
    // Even sizes: the copies then never split a pair of 16-bit pixels.
    if ((bounds.right - bounds.left) & 1)
        ++bounds.right;
    if ((bounds.bottom - bounds.top) & 1)
        ++bounds.bottom;
    // Rounding up is why the limit below allows one pixel more: on a screen 801 wide, a cursor 801
    // wide becomes 802 and still passes.
    const std::int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0)
        return;
    // A damaged cursor file must not make buffers larger than the screen they save.
    if (width > static_cast<std::int32_t>(screen->width) + 1 ||
        height > static_cast<std::int32_t>(screen->height) + 1) {
        if (!refusedSize)
            DebugPrintf("Mouse cursor: a frame of %d x %d pixels is larger than the screen; it is not drawn\n", width,
                        height);
        refusedSize = true;
        backgroundSaved = false;
        return;
    }
    if (!background.empty() &&
        (static_cast<std::int32_t>(backgroundDesc.width) != width ||
         static_cast<std::int32_t>(backgroundDesc.height) != height || !SameLayout(backgroundDesc, *screen)))
        ReleaseSurfaces();
    rect[0] = bounds.left;
    rect[1] = bounds.top;
    rect[2] = bounds.right;
    rect[3] = bounds.bottom;
    if (background.empty() && !CreateSurfaces(*screen))
        return;

    CopyPixelRect(&backgroundDesc, 0, 0, width, height, screen, rect[0], rect[1]);
    backgroundSaved = true;
    // Composing starts from the saved background, so pixels the sprite leaves untouched show the
    // screen.
    CopyPixelRect(&composeDesc, 0, 0, width, height, &backgroundDesc, 0, 0);
    // The negated hot spot moves the sprite from the pointer to the buffer's corner: a hot spot of
    // (4, 2) gives the position (-4, -2).
    sprite->SetPosition(static_cast<float>(-sprite->GetHotSpotX()), static_cast<float>(-sprite->GetHotSpotY()));
    SurfaceDesc target;
    MakePixelBufferDesc(composeDesc, &target);
    sprite->DrawAtPosition(&target);
    sprite->SetPosition(static_cast<float>(pointerX), static_cast<float>(pointerY));
    CopyPixelRect(screen, rect[0], rect[1], width, height, &composeDesc, 0, 0);
    lastDrawTime = platform::Milliseconds();
}
