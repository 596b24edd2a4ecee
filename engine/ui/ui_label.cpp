/*
 * Draws one stored string in a rectangle shifted by the caller's offset, and nothing when it is
 * hidden, has no font or was given a null text.
 */
#include "engine/ui/ui_label.h"

#include "engine/ui/font.h"

CUILabel::CUILabel(int id_, CFont* font_, const char* text_, int x, int y, int width, int height)
    : font(font_), text(text_ ? text_ : ""), hasText(text_ != nullptr), rect{x, y, x + width, y + height} {
    id = id_;
}

void CUILabel::Draw(SurfaceDesc* target, int ox, int oy) {
    if (!hasText || state == UI_HIDDEN || !font)
        return;
    font->DrawText(target, text.c_str(), ImageRect{rect.left + ox, rect.top + oy, rect.right + ox, rect.bottom + oy},
                   -1);
}
