#include "platform/font/font.h"

namespace platform {

struct FontInstance::State {};
struct FontCollection::Library {};

FontInstance::FontInstance() = default;
FontInstance::~FontInstance() = default;
int FontInstance::MeasureText(const char*, int) {
    return 0;
}
bool FontInstance::GetAbcWidths(std::uint8_t, GlyphAbc*) {
    return false;
}
TextExtent FontInstance::MeasureLines(const char*, int, bool) {
    return {};
}
void FontInstance::DrawLines(const GlyphRaster&, int, int, const char*, int, bool, const RasterClip&) {}

FontCollection::FontCollection(std::string_view) {}
FontCollection::~FontCollection() = default;
std::unique_ptr<FontInstance> FontCollection::CreateFont(const FontRequest&) {
    return nullptr;
}

const char* FaceAlias(std::string_view) {
    return nullptr;
}

} // namespace platform
