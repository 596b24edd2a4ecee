/*
 * Turns texture paths into resource indices and groups those indices into the lists the campaign
 * map shows. Every load goes through LoadMapTexture, which prefers an existing texture file and
 * converts the Targa image only when there is none. The frame lists are flat vectors addressed by
 * set and animation, so the loaders must fill them in the layout that GeneralFrames and FlagFrames
 * read. The lists hold only indices; the textures themselves belong to the registry.
 */
#include "game/campaign/map_textures.h"

#include "engine/core/debug.h"
#include "engine/core/resource_registry.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture.h"
#include "game/campaign/turn_state.h"
#include "platform/files/files.h"

#include <cctype>
#include <cstdio>

// The bound i + 4 <= size keeps the three letters after the dot inside the string. "maps/a.TGA"
// matches at i = 6 and gives "maps/a.tex"; whatever follows the four characters is kept.
std::string MapTexturePath(const std::string& path) {
    for (std::size_t i = 0; i + 4 <= path.size(); ++i) {
        if (path[i] != '.')
            continue;
        auto lower = [&](std::size_t k) { return std::tolower(static_cast<unsigned char>(path[i + k])); };
        if (lower(1) == 't' && lower(2) == 'g' && lower(3) == 'a')
            return path.substr(0, i) + ".tex" + path.substr(i + 4);
    }
    return path;
}

namespace {

// Converts the Targa image into the texture file beside it; false (with a debug line) when the
// image cannot be read or the file not written.
bool ConvertTarga(const std::string& targaPath, const std::string& texturePath, platform::gfx::Device* device) {
    if (!platform::FileExists(targaPath)) {
        DebugPrintf("Map texture missing: %s\n", targaPath.c_str());
        return false;
    }
    CTexture texture;
    texture.source.Set(targaPath.c_str(), static_cast<std::uint32_t>(-1));
    if (!texture.LoadTarga(&texture.source, 0x113) || !texture.bitmap) {
        DebugPrintf("Map texture could not be read: %s\n", targaPath.c_str());
        return false;
    }
    // Without a device (or when the device cannot compress) the texture still serves,
    // only larger.
    if (!texture.bitmap->CompressDXT3(device))
        DebugPrintf("Map texture stored without DXT3 compression: %s\n", texturePath.c_str());
    if (!texture.SaveToFile(texturePath.c_str(), TextureWriteMode::Lzo)) {
        DebugPrintf("Map texture could not be written: %s\n", texturePath.c_str());
        return false;
    }
    return true;
}

} // namespace

std::int32_t LoadMapTexture(ResourceRegistry& resources, const char* path, platform::gfx::Device* device) {
    const std::string given = path ? path : "";
    // Map textures are written beside their images: never outside the program folder.
    if (given.empty() || !platform::IsContainedPath(given)) {
        DebugPrintf("Map texture path refused: %s\n", given.c_str());
        return -1;
    }
    const std::string texturePath = MapTexturePath(given);
    // Registering comes first, so the conversion runs only when the registry does not find the
    // texture file.
    std::int32_t index = resources.Register(texturePath);
    if (index == -1) {
        // An unchanged path had no ".tga" in it, so there is no image to convert from.
        if (texturePath == given) {
            DebugPrintf("Map texture missing: %s\n", given.c_str());
            return -1;
        }
        if (!ConvertTarga(given, texturePath, device))
            return -1;
        index = resources.Register(texturePath);
        if (index == -1) {
            DebugPrintf("Map texture not registered: %s\n", texturePath.c_str());
            return -1;
        }
    }
    resources.SetKeep(index, true);
    resources.Get(index);
    return index;
}

std::int32_t CMapTextures::Load(const char* path) {
    if (!m_resources)
        return -1;
    return LoadMapTexture(*m_resources, path, m_device ? m_device : GetD3DDevice());
}

std::vector<std::int32_t> CMapTextures::LoadFixedTextures() {
    std::vector<std::int32_t> indices;
    // A failed load stays in the list as -1, so a position still tells which texture it is.
    for (const char* name : kFixedTextures)
        indices.push_back(Load(name));
    return indices;
}

void CMapTextures::LoadBackgrounds(int mapNumber) {
    static constexpr const char* kNames[kBackgroundCount] = {
        "background_center.tga", "background_l1.tga", "background_l2.tga", "background_l3.tga", "background_l4.tga",
        "background_r1.tga",     "background_r2.tga", "background_r3.tga", "background_r4.tga",
    };
    backgroundsA.clear();
    backgroundsB.clear();
    char folder[48];
    std::snprintf(folder, sizeof folder, "data/map%i/north/", mapNumber);
    for (const char* name : kNames) {
        const std::int32_t index = Load((std::string(folder) + name).c_str());
        // Both lists get the same index, -1 included, so position 0 is the centre in each.
        backgroundsA.push_back(index);
        backgroundsB.push_back(index);
    }
}

std::vector<std::int32_t> CMapTextures::LoadFolder(const std::string& folder, const char* pattern) {
    std::vector<std::int32_t> indices;
    if (!m_resources)
        return indices;
    // The order FindFiles returns becomes the order of the frames. Files that fail to load are
    // left out instead of being stored as -1, so a list may be shorter than the folder.
    for (const std::string& file : FindFiles(folder, pattern, false)) {
        const std::int32_t index = Load(file.c_str());
        if (index != -1)
            indices.push_back(index);
    }
    if (indices.empty())
        DebugPrintf("No map sprite frames: %s/%s\n", folder.c_str(), pattern);
    return indices;
}

void CMapTextures::LoadGeneralFrames(const std::vector<GeneralRecord>& pool) {
    static constexpr const char* kAnimations[4][2] = {
        {"/Idle", "Idle*.tex"}, {"/Ready", "Ready*.tex"}, {"/Accept", "Accept*.tex"}, {"/Engage", "Engage*.tex"}};
    // Every pool entry gets its five lists, even when its folder is refused or empty. Pool index 2
    // with animation 1 is therefore list 2 * 5 + 1 = 11, whatever happened to entries 0 and 1.
    generalFrames.assign(pool.size() * kGeneralAnimations, {});
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const std::string icon = pool[i].iconSpriteName;
        // The name comes from the rules file: it names one folder below the generals' folder.
        if (icon.empty() || icon.find_first_of("/\\") != std::string::npos || icon == "." || icon == "..") {
            DebugPrintf("General icon folder refused: '%s'\n", icon.c_str());
            continue;
        }
        const std::string folder = "data/MapSprites/Generals/" + icon;
        for (int a = 0; a < 4; ++a)
            generalFrames[i * kGeneralAnimations + a] = LoadFolder(folder + kAnimations[a][0], kAnimations[a][1]);
        // The reference stays good across the push_back below: that grows list 4 of this entry,
        // not the outer vector.
        const std::vector<std::int32_t>& idle = generalFrames[i * kGeneralAnimations + 0];
        if (!idle.empty())
            generalFrames[i * kGeneralAnimations + 4].push_back(idle.front());
    }
}

void CMapTextures::LoadFlagFrames() {
    static constexpr const char* kSets[kFlagSets][2] = {
        {"data/MapSprites/Flags/North_Flag", "North_flag_*.tex"},
        {"data/MapSprites/Flags/South_Flag", "South_flag_*.tex"},
    };
    flagFrames.assign(kFlagSets * kFlagAnimations, {});
    for (int set = 0; set < kFlagSets; ++set) {
        // Animation 0 takes every frame and animation 1 only the first, so the South set fills
        // lists 2 and 3.
        std::vector<std::int32_t>& all = flagFrames[set * kFlagAnimations + 0];
        all = LoadFolder(kSets[set][0], kSets[set][1]);
        if (!all.empty())
            flagFrames[set * kFlagAnimations + 1].push_back(all.front());
    }
}

void CMapTextures::Clear() {
    backgroundsA.clear();
    backgroundsB.clear();
    generalFrames.clear();
    // The flag lists are emptied but kept at four, the size FlagFrames demands. The general lists
    // vanish, which makes GeneralCount 0 and every GeneralFrames lookup null.
    flagFrames.assign(kFlagSets * kFlagAnimations, {});
}

// The pointer leads into generalFrames and does not outlive a Clear or a new LoadGeneralFrames, so
// a caller should ask again instead of storing it.
const std::vector<std::int32_t>* CMapTextures::GeneralFrames(int poolIndex, int animation) const {
    if (poolIndex < 0 || animation < 0 || animation >= kGeneralAnimations || poolIndex >= GeneralCount())
        return nullptr;
    return &generalFrames[static_cast<std::size_t>(poolIndex) * kGeneralAnimations + animation];
}

const std::vector<std::int32_t>* CMapTextures::FlagFrames(int set, int animation) const {
    if (set < 0 || set >= kFlagSets || animation < 0 || animation >= kFlagAnimations ||
        flagFrames.size() != static_cast<std::size_t>(kFlagSets * kFlagAnimations))
        return nullptr;
    return &flagFrames[static_cast<std::size_t>(set) * kFlagAnimations + animation];
}
