#pragma once

// What the campaign's centred dialogs share: their layout's sprites, a background centred in
// the client area whose corner places every other sprite, and the sounds their buttons play.

#include <cstdint>

class CArtset;
class CArtsetSprite;
class CUIActionLayer;
class CUIManager;

class DialogLayout {
public:
    enum class Read { Whole, Mapped };
    // Loads the layer's layout (read whole, or mapped: screens shown once and left); `owner`
    // names the dialog in the debug lines.
    DialogLayout(CUIActionLayer* layer, const char* owner, const char* layoutPath, Read read = Read::Whole);

    // A sprite of the layout, or null with a debug line.
    CArtsetSprite* Sprite(const char* name) const;
    // Adds the background centred in the client area (or at 0, 0); the other sprites share its
    // corner.
    CArtsetSprite* AddBackground(CUIManager* ui, const char* name, bool centred = true);

    int X0() const { return m_x0; }
    int Y0() const { return m_y0; }

private:
    CArtset* m_artset = nullptr;
    const char* m_owner;
    const char* m_layoutPath;
    int m_x0 = 0;
    int m_y0 = 0;
};

// A button sound: the index the registry gives the path, 0 where it gives none.
std::int32_t RegisterDialogSound(const char* path);
// An entry of the world's global UI sound list, 0 where there is none.
std::int32_t GlobalDialogSound(int entry);
