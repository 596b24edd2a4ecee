#include "engine/render/texture.h"

bool CTextureBitmap::DecodeData(const PackedFileSource*, const std::uint8_t*, std::size_t, std::size_t, bool) {
    return false;
}

bool CTextureBitmap::EncodeData(std::vector<std::uint8_t>&) const {
    return false;
}

void CTextureBitmap::DropLevel0Header() {}
