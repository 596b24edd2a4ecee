#include "engine/render/texture_resources.h"

#include "engine/core/file_buffer.h"
#include "engine/core/resource_registry.h"
#include "engine/core/settings.h"
#include "engine/render/texture.h"

#include <memory>

namespace {

void* LoadTextureFile(const char* path, std::uint16_t&) {
    FileBuffer file = ReadFileToScratch(path);
    if (!file)
        return nullptr;
    auto texture = std::make_unique<CTexture>();
    PackedFileSource source;
    source.Set(path, PackedFileSource::kWholeFile);
    // A damaged file still gives its texture (without pixels, refused by the cache), so that the
    // registry does not read it again and again.
    texture->ReadFromMemory(&source, file.data(), file.size(), TextureDetailReduces(), true);
    texture->mipLodBias = -0.5f;
    return texture.release();
}

void* LoadTargaFile(const char* path, std::uint16_t&) {
    auto texture = std::make_unique<CTexture>();
    PackedFileSource source;
    source.Set(path, PackedFileSource::kWholeFile);
    if (!texture->LoadTarga(&source, loadopt::kRegistryTarga))
        return nullptr;
    return texture.release();
}

void DestroyTexture(void* object, std::uint16_t) {
    delete static_cast<CTexture*>(object);
}

} // namespace

void InstallTextureResourceLoaders() {
    SetResourceLoader(kResourceTexture, LoadTextureFile, DestroyTexture);
    SetResourceLoader(kResourceTarga, LoadTargaFile, DestroyTexture);
}
