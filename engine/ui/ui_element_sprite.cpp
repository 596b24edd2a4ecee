/*
 * Positions, draws and animates a picture through a sprite it does not own; each step is skipped
 * without one.
 */
#include "engine/ui/art_set.h"
#include "engine/ui/ui_element.h"

CUISprite::CUISprite(int id_, CArtsetSprite* sprite_, int x_, int y_, bool doubleSize_)
    : sprite(sprite_), x(x_), y(y_), doubleSize(doubleSize_ ? 1 : 0) {
    id = id_;
    SetPosition();
}

void CUISprite::Draw(SurfaceDesc* target, int ox, int oy) {
    if (state == UI_HIDDEN || !sprite)
        return;
    sprite->Draw(target, ox, oy, doubleSize != 0);
}

void CUISprite::Tick(float milliseconds) {
    if (sprite)
        sprite->Advance(milliseconds);
}

// Draw passes on just the offset, so a changed x or y needs this call to reach the sprite.
void CUISprite::SetPosition() {
    if (sprite)
        sprite->SetPosition(static_cast<float>(x), static_cast<float>(y));
}
