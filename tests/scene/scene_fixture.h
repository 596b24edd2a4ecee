#pragma once
// Textures for scene tests whose size requests are watched.

#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"

#include <vector>

// A device copy that records the sizes asked of it.
struct RecordingCopy : CCachedTexture {
    std::vector<float> requests;
    void RequestDetail(float texels) override { requests.push_back(texels); }
};

// A texture the cache already holds: requests reach its device copy.
struct ResidentTexture {
    CTexture texture;
    RecordingCopy* copy = new RecordingCopy;
    ResidentTexture() {
        texture.bitmap = new CTextureBitmap;
        texture.bitmap->refCount = 1;
        texture.bitmap->deviceCopy = copy;
        copy->texture = &texture;
    }
};
