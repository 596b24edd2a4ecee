// libs: brevolt_game
// Map sprite records from saved games: the validating read for each kind, then animating and
// picking the frame of whatever it accepted.
#include "engine/core/byte_io.h"
#include "game/campaign/map_sprite.h"
#include "game/campaign/map_textures.h"

#include "fuzz/fuzz_seeds.h"

#include <cstdlib>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (std::int32_t kind : {MAP_SPRITE_GENERAL, MAP_SPRITE_FLAG, MAP_SPRITE_OWN}) {
        MapSprite s;
        s.Init(nullptr, kind);
        s.time = 0.3f;
        s.animation = 1;
        s.visible = 1;
        s.x = 100.0f;
        s.y = 200.0f;
        ByteWriter w;
        s.Write(w);
        seeds.push_back(w.Buffer());
    }
    return seeds;
}

// Three general lists and the flag lists, some of them empty.
const CMapTextures& Owner() {
    static const CMapTextures owner = [] {
        CMapTextures t;
        t.generalFrames.assign(3 * CMapTextures::kGeneralAnimations, {});
        t.generalFrames[0] = {1, 2, 3};
        t.generalFrames[6] = {4};
        t.flagFrames[0] = {5, 6};
        return t;
    }();
    return owner;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::int32_t kind : {MAP_SPRITE_GENERAL, MAP_SPRITE_FLAG, MAP_SPRITE_OWN}) {
        ByteReader in(data, size);
        MapSprite s;
        s.Init(&Owner(), kind);
        s.ownFrames = {7, 8};
        const MapSprite before = s;
        const bool ok = s.Read(in);
        if (!in.Ok() && ok)
            std::abort();
        if (!ok && (s.time != before.time || s.animation != before.animation || s.kind != before.kind))
            std::abort();
        if (ok && s.kind != kind)
            std::abort();
        for (float step : {0.0f, 0.05f, 0.7f, 100.0f}) {
            s.Animate(step);
            const std::int32_t texture = s.CurrentTexture();
            if (texture < -1 || texture > 8)
                std::abort();
        }
    }
    return 0;
}
