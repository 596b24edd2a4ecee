#pragma once
// One fixed text drawn in a rectangle.

#include "engine/image/surface_desc.h"
#include "engine/ui/ui_element.h"

#include <string>

class CFont;

class CUILabel : public CUIElement {
public:
    // Keeps a copy of the text; a null text draws nothing.
    CUILabel(int id, CFont* font, const char* text, int x, int y, int width, int height);

    void Draw(SurfaceDesc* target, int ox, int oy) override;
    void Update(int, int, bool) override {}
    void HandleKey(int, char) override {}
    void Tick(float) override {}

    CFont* font = nullptr;
    std::string text;
    bool hasText = false;
    ImageRect rect;
};
