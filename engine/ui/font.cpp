#include "engine/ui/font.h"

#include "platform/font/font.h"

bool TextBitmap::Resize(int w, int h) {
    (void)w;
    (void)h;
    return false;
}

TextBitmap& SharedTextBitmap() {
    static TextBitmap bitmap;
    return bitmap;
}

CTrueTypeFont::CTrueTypeFont(platform::FontCollection* collection, std::uint32_t, const char*, int, std::uint32_t, bool,
                             bool, bool, int, int, std::uint32_t, int)
    : m_collection(collection) {}
CTrueTypeFont::~CTrueTypeFont() = default;
bool CTrueTypeFont::CreateGdiFont(std::uint32_t, const char*, int, std::uint32_t, bool, bool, bool, int, int,
                                  std::uint32_t, int) {
    return false;
}
void CTrueTypeFont::DrawText(SurfaceDesc*, const char*, ImageRect, int) {}
void CTrueTypeFont::DrawTextLine(SurfaceDesc*, int, int, const char*, ImageRect, int) {}
int CTrueTypeFont::GetLineHeight() {
    return 1;
}
int CTrueTypeFont::GetTextWidth(const char*) {
    return 1;
}
int CTrueTypeFont::GetWrapIndex(const char*, int) {
    return -1;
}
int CTrueTypeFont::GetTrimmedWidth(const char*, int, bool) {
    return 0;
}

void CopyGlyphs(SurfaceDesc*, ImageRect, std::uint32_t) {}

CFontManager::CFontManager(const char*) {}
CFontManager::~CFontManager() = default;
CFont* CFontManager::GetFont(const char*, int, std::uint32_t, bool, bool, bool, int, int, std::uint32_t, int) {
    return nullptr;
}
CFont* CFontManager::GetOrCreateFont(std::uint32_t, const char*, int, std::uint32_t, bool, bool, bool, int, int,
                                     std::uint32_t, int) {
    return nullptr;
}
int CFontManager::FindFont(std::uint32_t, const char*, int, std::uint32_t, bool, bool, bool, int, int, std::uint32_t,
                           int) const {
    return -1;
}
void CFontManager::RegisterFontFiles(const char*) {}
void CFontManager::UnregisterFontFiles() {}
