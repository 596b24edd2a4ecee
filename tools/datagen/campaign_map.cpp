// Campaign map 0, written from one description so that the map file and its pictures agree: the
// locations sit at the points where the map draws its fort and city icons, each location's region
// is the part of the map nearer to it than to any other (so neighbouring regions are the
// adjacencies, both ways), and the backgrounds are painted from the same regions. The owner
// textures are then baked by the game's own map loader.
#include "engine/core/resource_registry.h"
#include "engine/image/generic_dib.h"
#include "engine/image/image_readers.h"
#include "engine/ui/art_set_writer.h"
#include "game/campaign/overview_map.h"
#include "platform/files/files.h"
#include "platform/gdi/dib_section.h"
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace datagen {

namespace {

constexpr int kMapSize = 1024;

struct Place {
    const char* id; // unique name and region file name
    const char* name;
    int x, y;
    int type;
    int state;
    bool station;
};

// Forts at the fort icons (their top-left corners plus half the 64-pixel icon), one city at each
// city icon, and open ground between them. The North's starting states hold Fort Dodge, the
// South's Fort Marion; the two others stand in border states.
const Place kPlaces[] = {
    {"fort_dodge", "Fort Dodge", 83, 209, LOCATION_FORT, 0, false},
    {"fort_knox", "Fort Knox", 620, 375, LOCATION_FORT, 5, false},
    {"fort_pillow", "Fort Pillow", 386, 477, LOCATION_FORT, 6, false},
    {"fort_marion", "Fort Marion", 717, 861, LOCATION_FORT, 17, false},
    {"des_moines", "Des Moines", 259, 211, LOCATION_CITY, 0, false},
    {"jefferson_city", "Jefferson City", 176, 379, LOCATION_CITY, 1, false},
    {"springfield", "Springfield", 385, 362, LOCATION_CITY, 2, true},
    {"indianapolis", "Indianapolis", 503, 286, LOCATION_CITY, 3, true},
    {"columbus", "Columbus", 683, 232, LOCATION_CITY, 4, true},
    {"frankfort", "Frankfort", 533, 377, LOCATION_CITY, 5, true},
    {"knoxville", "Knoxville", 611, 467, LOCATION_CITY, 6, true},
    {"little_rock", "Little Rock", 270, 502, LOCATION_CITY, 7, false},
    {"baton_rouge", "Baton Rouge", 182, 715, LOCATION_CITY, 8, false},
    {"jackson", "Jackson", 368, 684, LOCATION_CITY, 9, true},
    {"huntsville", "Huntsville", 452, 545, LOCATION_CITY, 10, true},
    {"harrisburg", "Harrisburg", 809, 266, LOCATION_CITY, 11, false},
    {"richmond", "Richmond", 716, 338, LOCATION_CITY, 12, false},
    {"annapolis", "Annapolis", 921, 312, LOCATION_CITY, 13, false},
    {"raleigh", "Raleigh", 831, 508, LOCATION_CITY, 14, false},
    {"columbia", "Columbia", 744, 589, LOCATION_CITY, 15, false},
    {"atlanta", "Atlanta", 592, 675, LOCATION_CITY, 16, true},
    {"tallahassee", "Tallahassee", 650, 747, LOCATION_CITY, 17, false},
    {"lake_shore", "Lake Shore", 430, 110, LOCATION_OPEN, 2, false},
    {"wabash_crossing", "Wabash Crossing", 620, 100, LOCATION_OPEN, 3, false},
    {"allegheny_ridge", "Allegheny Ridge", 920, 140, LOCATION_OPEN, 11, false},
    {"ozark_plateau", "Ozark Plateau", 70, 520, LOCATION_OPEN, 1, false},
    {"bayou_country", "Bayou Country", 110, 920, LOCATION_OPEN, 8, false},
    {"gulf_coast", "Gulf Coast", 420, 900, LOCATION_OPEN, 9, false},
    {"tidewater", "Tidewater", 890, 410, LOCATION_OPEN, 12, false},
    {"outer_banks", "Outer Banks", 960, 600, LOCATION_OPEN, 14, false},
    {"low_country", "Low Country", 900, 800, LOCATION_OPEN, 15, false},
    {"panhandle", "Panhandle", 560, 960, LOCATION_OPEN, 17, false},
};
constexpr int kPlaceCount = int(sizeof(kPlaces) / sizeof(kPlaces[0]));
static_assert(kPlaceCount <= kMaxLocations);

// Regions share a border when at least this many pixel edges separate them (corners do not count).
constexpr int kMinBorder = 8;

struct MapLayout {
    std::vector<std::uint8_t> owner; // per pixel: the nearest place
    std::vector<std::vector<int>> adjacent;
    std::vector<ImageRect> bounds;
};

MapLayout Partition() {
    MapLayout layout;
    layout.owner.resize(std::size_t(kMapSize) * kMapSize);
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x) {
            int best = 0;
            long bestD = -1;
            for (int i = 0; i < kPlaceCount; ++i) {
                const long dx = x - kPlaces[i].x, dy = y - kPlaces[i].y;
                const long d = dx * dx + dy * dy;
                if (bestD < 0 || d < bestD) {
                    bestD = d;
                    best = i;
                }
            }
            layout.owner[std::size_t(y) * kMapSize + x] = std::uint8_t(best);
        }
    std::vector<int> border(std::size_t(kPlaceCount) * kPlaceCount, 0);
    layout.bounds.assign(kPlaceCount, ImageRect{kMapSize, kMapSize, -1, -1});
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x) {
            const int a = layout.owner[std::size_t(y) * kMapSize + x];
            ImageRect& b = layout.bounds[a];
            b.left = std::min(b.left, x);
            b.top = std::min(b.top, y);
            b.right = std::max(b.right, x);
            b.bottom = std::max(b.bottom, y);
            if (x + 1 < kMapSize) {
                const int c = layout.owner[std::size_t(y) * kMapSize + x + 1];
                if (c != a)
                    ++border[std::size_t(std::min(a, c)) * kPlaceCount + std::max(a, c)];
            }
            if (y + 1 < kMapSize) {
                const int c = layout.owner[std::size_t(y + 1) * kMapSize + x];
                if (c != a)
                    ++border[std::size_t(std::min(a, c)) * kPlaceCount + std::max(a, c)];
            }
        }
    layout.adjacent.resize(kPlaceCount);
    for (int a = 0; a < kPlaceCount; ++a)
        for (int c = a + 1; c < kPlaceCount; ++c)
            if (border[std::size_t(a) * kPlaceCount + c] >= kMinBorder) {
                layout.adjacent[a].push_back(c);
                layout.adjacent[c].push_back(a);
            }
    return layout;
}

std::uint8_t Clamp8(int v) {
    return std::uint8_t(std::clamp(v, 0, 255));
}

// A small deterministic grain, so that the land does not look flat.
int Grain(int x, int y) {
    std::uint32_t h = std::uint32_t(x / 4) * 0x8DA6B343u ^ std::uint32_t(y / 4) * 0xD8163841u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return int((h ^ (h >> 15)) & 0x7) - 4;
}

// The shade of the land at a map point: one per state, darker lines on the borders of states and
// fainter ones between locations.
int LandShade(const MapLayout& layout, int x, int y) {
    const int here = layout.owner[std::size_t(y) * kMapSize + x];
    int shade = (kPlaces[here].state % 4) * 6 - 9;
    for (int d = 1; d <= 2; ++d) {
        const int nx[2] = {std::min(x + d, kMapSize - 1), x}, ny[2] = {y, std::min(y + d, kMapSize - 1)};
        for (int k = 0; k < 2; ++k) {
            const int other = layout.owner[std::size_t(ny[k]) * kMapSize + nx[k]];
            if (other == here)
                continue;
            if (kPlaces[other].state != kPlaces[here].state)
                shade = -70;
            else if (d == 1)
                shade = std::min(shade, -30);
        }
    }
    return shade;
}

void PaintLand(int shade, const int base[3], std::uint8_t* bgr) {
    bgr[0] = Clamp8(base[2] + shade);
    bgr[1] = Clamp8(base[1] + shade);
    bgr[2] = Clamp8(base[0] + shade);
}

bool WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) {
        std::fprintf(stderr, "datagen: nothing to write for %s\n", path.c_str());
        return false;
    }
    if (!platform::WriteFileAtomic(path.string(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "datagen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool WritePicture(const fs::path& path, int w, int h, bool rle, auto&& paint) {
    auto section = platform::DibSection::Create(w, h, 24);
    if (!section)
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            paint(x, y, section->Row(y) + 3 * x);
    // Stored bottom row first, as Targa files usually are: the map textures take rows as stored.
    return WriteBytes(path, WriteTga(*section, nullptr, rle, false));
}

bool WriteRegions(const fs::path& folder, const MapLayout& layout) {
    // One white picture for all; only its alpha map changes from region to region.
    auto picture = PaintPicture(kMapSize, kMapSize, true, [](int, int, std::uint8_t* bgr) {
        bgr[0] = bgr[1] = bgr[2] = 255;
        return std::uint8_t(0);
    });
    if (picture->alphaMap.size() != layout.owner.size())
        return false;
    for (int i = 0; i < kPlaceCount; ++i) {
        std::transform(layout.owner.begin(), layout.owner.end(), picture->alphaMap.begin(),
                       [i](std::uint8_t owner) { return std::uint8_t(owner == i ? 255 : 0); });
        if (!WriteBytes(folder / (std::string(kPlaces[i].id) + ".qk"), WriteQKBlock(*picture)))
            return false;
    }
    return true;
}

bool WriteBackgrounds(const fs::path& folder, const MapLayout& layout) {
    struct Tint {
        const char* file;
        int rgb[3];
    };
    const Tint tints[3] = {
        {"background_north.tga", {78, 104, 178}},
        {"background_south.tga", {138, 138, 132}},
        {"background_neutral.tga", {206, 182, 136}},
    };
    // The shades are the same under every tint.
    std::vector<std::int8_t> shades(layout.owner.size());
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x)
            shades[std::size_t(y) * kMapSize + x] = std::int8_t(LandShade(layout, x, y));
    auto shadeAt = [&](int x, int y) { return int(shades[std::size_t(y) * kMapSize + x]); };
    for (const Tint& t : tints)
        if (!WritePicture(folder / t.file, kMapSize, kMapSize, true,
                          [&](int x, int y, std::uint8_t* bgr) { PaintLand(shadeAt(x, y), t.rgb, bgr); }))
            return false;
    // The drawn map: the land at a quarter of the size in the centre, sea and shore beside it.
    const int land[3] = {118, 146, 88};
    if (!WritePicture(folder / "north/background_center.tga", 256, 256, false, [&](int x, int y, std::uint8_t* bgr) {
            PaintLand(shadeAt(x * 4, y * 4) + Grain(x * 4, y * 4), land, bgr);
        }))
        return false;
    for (int side = 0; side < 2; ++side)
        for (int n = 1; n <= 4; ++n) {
            const std::string name = std::string("north/background_") + (side ? "r" : "l") + std::to_string(n) + ".tga";
            if (!WritePicture(folder / name, 64, 64, false, [&](int x, int y, std::uint8_t* bgr) {
                    const int depth = side ? x : 63 - x; // darker away from the land
                    bgr[0] = Clamp8(170 - depth + Grain(x + 64 * n, y));
                    bgr[1] = Clamp8(120 - depth / 2);
                    bgr[2] = Clamp8(40);
                }))
                return false;
        }
    return true;
}

bool WriteMapFile(const fs::path& path, const MapLayout& layout) {
    std::string text = "; Campaign map 0, written by the demo data generator.\n";
    for (int i = 0; i < kPlaceCount; ++i) {
        const Place& p = kPlaces[i];
        std::string links, rails;
        for (int a : layout.adjacent[i]) {
            if (!links.empty())
                links += ',';
            links += kPlaces[a].id;
            if (p.station && kPlaces[a].station) {
                if (!rails.empty())
                    rails += ',';
                rails += kPlaces[a].id;
            }
        }
        static const char* const kTypes[] = {"open", "city", "fort"};
        char section[1024];
        std::snprintf(section, sizeof(section),
                      "\n[%d]\nunique_name=%s\nfriendly_name=%s\nx=%d\ny=%d\ntype=%s\nstate=%s\nstation=%d\n"
                      "bitmap=data/map0/%s.qk\nscenario=data/scenario/testlevel.ini\nadjacencies=%s\n",
                      i, p.id, p.name, p.x, p.y, kTypes[p.type], kStateNames[p.state], p.station ? 1 : 0, p.id,
                      links.c_str());
        text += section;
        if (!rails.empty())
            text += "intersects_stations=" + rails + "\n";
    }
    return WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// What the game's loader makes of the files: every location, every state, links both ways, a fort
// in each side's starting states, stations joined by rail.
bool CheckLoaded(const OverviewMap& map, const MapLayout& layout) {
    if (map.GetLocationCount() != kPlaceCount) {
        std::fprintf(stderr, "datagen: map 0 loads %d locations, not %d\n", map.GetLocationCount(), kPlaceCount);
        return false;
    }
    bool rail = false;
    for (int i = 0; i < kPlaceCount; ++i) {
        const Location& loc = map.locations[std::size_t(i)];
        if (loc.adjacent != layout.adjacent[i] || loc.type != kPlaces[i].type || loc.state != kPlaces[i].state) {
            std::fprintf(stderr, "datagen: map 0 location %s loads differently\n", kPlaces[i].id);
            return false;
        }
        for (int slot = 0; slot < 3; ++slot)
            if (loc.region.ownerTextures[slot] < 0) {
                std::fprintf(stderr, "datagen: map 0 location %s has no owner texture %d\n", kPlaces[i].id, slot);
                return false;
            }
        rail = rail || !loc.intersectedStations.empty();
    }
    for (int s = 0; s < kStateCount; ++s)
        if (map.GetStateLocations(s).empty()) {
            std::fprintf(stderr, "datagen: map 0 has no location in %s\n", kStateNames[s]);
            return false;
        }
    bool northFort = false, southFort = false;
    for (const Place& p : kPlaces)
        if (p.type == LOCATION_FORT) {
            northFort = northFort || p.state == 0 || p.state == 2 || p.state == 3 || p.state == 4 || p.state == 11 ||
                        p.state == 13;
            southFort = southFort || p.state == 8 || p.state == 9 || p.state == 10 || p.state == 15 || p.state == 16 ||
                        p.state == 17;
        }
    if (!rail || !northFort || !southFort) {
        std::fprintf(stderr, "datagen: map 0 lacks a railway or a starting fort\n");
        return false;
    }
    return true;
}

// A campaign that only lends the map its registry.
struct BakeHost : CampaignMapHost {
    ResourceRegistry registry;
    ResourceRegistry* GetResources() override { return &registry; }
};

// Loads map 0 as the game does from the program folder above the data folder, which bakes the
// owner textures that are missing; old ones go first, as the regions may have changed.
bool BakeOwnerTextures(const fs::path& dataFolder, const MapLayout& layout) {
    std::error_code ec;
    for (const Place& p : kPlaces)
        for (const char* suffix : {"_blue.tex", "_grey.tex", "_tan.tex"})
            fs::remove(dataFolder / "map0" / (std::string(p.id) + suffix), ec);
    const std::string oldFolder = platform::WorkingDirectory();
    if (!platform::SetWorkingDirectory(fs::absolute(dataFolder).parent_path().string())) {
        std::fprintf(stderr, "datagen: cannot enter the folder above %s\n", dataFolder.c_str());
        return false;
    }
    BakeHost host;
    OverviewMap map;
    map.SetHost(&host);
    map.Load(0);
    const bool ok = CheckLoaded(map, layout);
    platform::SetWorkingDirectory(oldFolder);
    return ok;
}

} // namespace

bool WriteCampaignMap(const fs::path& dataFolder) {
    std::error_code ec;
    fs::create_directories(dataFolder / "map0" / "north", ec);
    fs::create_directories(dataFolder / "ini", ec);
    const MapLayout layout = Partition();
    return WriteMapFile(dataFolder / "ini" / "overviewmap0.ini", layout) && WriteRegions(dataFolder / "map0", layout) &&
           WriteBackgrounds(dataFolder / "map0", layout) && BakeOwnerTextures(dataFolder, layout);
}

} // namespace datagen
