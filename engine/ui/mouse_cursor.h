#pragma once
// The game's own mouse pointer: an animated art-set sprite drawn into the frame's colour buffer
// after every layer and the overlay, before the frame is presented. Two heap buffers of the
// cursor's size hold the screen under the last draw and the composed cursor.

#include "engine/core/engine_services.h"
#include "engine/core/rasterizer_interface.h"

#include <cstdint>
#include <memory>
#include <vector>

class CArtset;
class CArtsetSprite;

class MouseCursor : public CMouseCursorInterface {
public:
    // Loads the art set; the cursor's sprite is its entry "mousecursor" (none when missing).
    explicit MouseCursor(const char* layoutFile);
    ~MouseCursor() override;
    MouseCursor(const MouseCursor&) = delete;
    MouseCursor& operator=(const MouseCursor&) = delete;

    // The cursor's shape: wraps or clamps as the sprite's animation does.
    void SetFrame(std::int32_t frame);
    std::uint32_t MsSinceDraw() const;
    void Invalidate() override { backgroundSaved = false; }
    // Reads the pointer position; draws nothing.
    void Update() override;
    bool HasImageForCurrentFrame() override;
    // Locks the colour buffer when locked holds no locked buffer (it stays locked for the rest
    // of the frame) and draws the cursor at the pointer.
    void Draw(CSceneRendererInterface* renderer, bool force, PixelBufferDesc** locked) override;

    CArtsetSprite* GetSprite() const { return sprite; }
    // Left, top, right and bottom (exclusive) of the screen area the last draw covered.
    const std::int32_t* GetRect() const { return rect; }
    std::uint32_t BufferWidth() const { return backgroundDesc.width; }
    std::uint32_t BufferHeight() const { return backgroundDesc.height; }
    // How many times the two buffers were made.
    int BufferBuilds() const { return buffersMade; }

private:
    bool CreateSurfaces(const PixelBufferDesc& screen);
    void ReleaseSurfaces();

    std::unique_ptr<CArtset> library;
    CArtsetSprite* sprite = nullptr; // owned by the library
    bool backgroundSaved = false;
    std::int32_t rect[4] = {0, 0, 0, 0};
    std::uint32_t lastDrawTime = 0;
    std::int32_t pointerX = 0, pointerY = 0;
    std::vector<std::uint8_t> background, compose;
    PixelBufferDesc backgroundDesc, composeDesc;
    int buffersMade = 0;
    bool refusedSize = false; // said once
};
