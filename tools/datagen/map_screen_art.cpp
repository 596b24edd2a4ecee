// The campaign map screen's art: the plates and command buttons of its three layouts, the map
// textures (forts, cities, station, rails) as Targa images, and the animated map sprites as
// texture files: an icon set per general (Idle, Ready, Accept, Engage) and the two flag sets.
// Everything is painted here from shapes, a few samples a pixel for smooth edges.
#include "engine/image/generic_dib.h"
#include "engine/render/texture.h"
#include "engine/render/texture_pixels.h"
#include "engine/ui/art_set_writer.h"
#include "game/campaign/app_world.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "tools/datagen/datagen.h"
#include "tools/datagen/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace datagen {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A picture as rows of B, G, R, A bytes, top row first, each pixel the average of n x n samples
// (colours weighted by their alpha).
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

Image Paint(int w, int h, int n, const Painter& paint) {
    Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &image.bgra[(static_cast<std::size_t>(y) * w + x) * 4];
            p[3] = AveragePixel(paint, x, y, n, p);
        }
    return image;
}

// The rows bottom first: the map draws a texture's first row at the bottom of its square.
std::vector<std::uint8_t> BottomUp(const Image& image) {
    std::vector<std::uint8_t> rows(image.bgra.size());
    const std::size_t pitch = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        std::copy_n(&image.bgra[static_cast<std::size_t>(y) * pitch], pitch,
                    &rows[static_cast<std::size_t>(image.height - 1 - y) * pitch]);
    return rows;
}

double DiscDistance(double x, double y, double cx, double cy, double r) {
    return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - r;
}

// A segment from (x0, y0) to (x1, y1) with rounded ends, half as thick as w.
double BarDistance(double x, double y, double x0, double y0, double x1, double y1, double w) {
    const double vx = x1 - x0, vy = y1 - y0;
    const double len2 = vx * vx + vy * vy;
    const double t = len2 > 0 ? std::clamp(((x - x0) * vx + (y - y0) * vy) / len2, 0.0, 1.0) : 0.0;
    const double dx = x - (x0 + t * vx), dy = y - (y0 + t * vy);
    return std::sqrt(dx * dx + dy * dy) - w / 2;
}

struct Point {
    double x, y;
};

bool InPolygon(double x, double y, const Point* p, std::size_t n) {
    bool in = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    return in;
}
bool InPolygon(double x, double y, const std::vector<Point>& p) {
    return InPolygon(x, y, p.data(), p.size());
}
bool InPolygon(double x, double y, std::initializer_list<Point> p) {
    return InPolygon(x, y, p.begin(), p.size());
}

std::vector<Point> Star(double cx, double cy, double outer, double inner, int points, double turn = 0.0) {
    std::vector<Point> p;
    for (int i = 0; i < points * 2; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = -kPi / 2 + turn + i * kPi / points;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// Writes a generated file whole through a temporary file and a rename, so a reader sees the old
// or the new contents. Build output needs no sync to disk (a lost file is made again by the next
// build), and that sync per file was most of the generator's time; a file that already holds
// these bytes is left as it is.
bool WriteGeneratedFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    if (const auto old = platform::ReadWholeFile(path.string()); old && *old == bytes)
        return true;
    static std::random_device random;
    const fs::path temporary = path.string() + ".tmp" + std::to_string(random());
    std::error_code ec;
    fs::remove(temporary, ec);
    // "x": created new, never through whatever is in the way.
    FILE* f = std::fopen(temporary.c_str(), "wbx");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) == 0 && written) {
        fs::rename(temporary, path, ec);
        if (!ec)
            return true;
    }
    fs::remove(temporary, ec);
    return false;
}

// A texture file of the picture, LZO-coded, rows bottom first.
bool SaveSpriteTexture(const fs::path& path, const Image& image) {
    const std::vector<std::uint8_t> rows = BottomUp(image);
    CTexture texture;
    const std::string name = path.filename().string();
    std::vector<std::uint8_t> bytes;
    if (!texture.CreateFromPixels(rows.data(), 4, std::uint32_t(image.width), std::uint32_t(image.height), 0xFF0000,
                                  0xFF00, 0xFF, 0xFF000000, loadopt::kRegistryTarga, name.c_str()) ||
        !texture.WriteToBuffer(bytes, TextureWriteMode::Lzo) || bytes.empty() || !WriteGeneratedFile(path, bytes)) {
        std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
        return false;
    }
    return true;
}

bool SaveTarga(const fs::path& path, const Image& image) {
    if (WriteTargaFile(path.c_str(), image.bgra.data(), std::uint32_t(image.width), std::uint32_t(image.height), 4,
                       true))
        return true;
    std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
    return false;
}

// ---- Map textures ----

const Rgba kEarth = Opaque(150, 118, 72), kEarthDark = Opaque(92, 68, 40), kTimber = Opaque(120, 84, 50);

// A star fort seen from above: five bastions of earth with a darker rampart, a parade ground
// and a flag at the centre.
Image PaintFort() {
    const std::vector<Point> outer = Star(32, 33, 29, 19, 5);
    const std::vector<Point> inner = Star(32, 33, 22, 14, 5);
    return Paint(64, 64, 4, [&](double x, double y) {
        if (!InPolygon(x, y, outer))
            return kClear;
        if (!InPolygon(x, y, inner))
            return Mix(kEarthDark, kEarth, 0.3 + 0.2 * std::sin(x * 0.9 + y * 0.7));
        Rgba c = Opaque(176, 160, 112);
        c = Over(c, Opaque(70, 50, 30), Cover(BarDistance(x, y, 32, 20, 32, 36, 2)));
        c = Over(c, Opaque(40, 70, 160), Cover(BoxDistance(x, y, 33, 20, 42, 26)));
        return c;
    });
}

// A small town: three houses with red roofs around a white church with a spire.
Image PaintCity() {
    struct House {
        double x0, y0, x1, y1;
    };
    const House houses[] = {{8, 34, 24, 50}, {40, 38, 56, 54}, {14, 12, 28, 26}};
    return Paint(64, 64, 4, [&](double x, double y) {
        Rgba c = kClear;
        for (const House& h : houses) {
            const double roofTop = h.y0 - (h.x1 - h.x0) * 0.45;
            const double mid = (h.x0 + h.x1) / 2;
            c = Over(c, Opaque(70, 50, 36), Cover(BoxDistance(x, y, h.x0 - 1, h.y0 - 1, h.x1 + 1, h.y1 + 1)));
            c = Over(c, Opaque(214, 196, 160), Cover(BoxDistance(x, y, h.x0, h.y0, h.x1, h.y1)));
            c = Over(c, Opaque(60, 44, 30), Cover(BoxDistance(x, y, mid - 2, h.y1 - 6, mid + 2, h.y1)));
            if (InPolygon(x, y, {{h.x0 - 2, h.y0}, {mid, roofTop}, {h.x1 + 2, h.y0}}))
                c = Opaque(170, 52, 40);
        }
        // The church.
        c = Over(c, Opaque(60, 60, 64), Cover(BoxDistance(x, y, 35, 15, 49, 33)));
        c = Over(c, Opaque(240, 238, 230), Cover(BoxDistance(x, y, 36, 16, 48, 32)));
        if (InPolygon(x, y, {{38, 16}, {42, 2}, {46, 16}}))
            c = Opaque(90, 90, 100);
        c = Over(c, Opaque(60, 60, 64), Cover(DiscDistance(x, y, 42, 22, 2.2)));
        return c;
    });
}

// A station: a long timber building beside its platform.
Image PaintStation() {
    return Paint(32, 32, 4, [&](double x, double y) {
        Rgba c = kClear;
        c = Over(c, Opaque(120, 120, 120), Cover(BoxDistance(x, y, 2, 20, 30, 27)));
        c = Over(c, kTimber, Cover(BoxDistance(x, y, 5, 8, 27, 19)));
        if (InPolygon(x, y, {{3, 9}, {16, 2}, {29, 9}}))
            c = Opaque(80, 56, 40);
        for (int i = 0; i < 3; ++i)
            c = Over(c, Opaque(250, 220, 120), Cover(BoxDistance(x, y, 8 + 7 * i, 11, 11 + 7 * i, 15)));
        return c;
    });
}

// Track: two iron rails on timber ties along a path given as the nearest point and the
// direction at a point.
Image PaintTrack(const std::function<void(double x, double y, double& along, double& across)>& frame) {
    return Paint(64, 64, 3, [&](double x, double y) {
        double along = 0, across = 0;
        frame(x, y, along, across);
        Rgba c = kClear;
        const double tie = std::fmod(std::fabs(along), 8.0);
        if (std::fabs(across) < 8 && tie > 1.5 && tie < 5.0)
            c = Opaque(104, 74, 46);
        if (std::fabs(std::fabs(across) - 4.5) < 1.1)
            c = Opaque(70, 70, 78);
        return c;
    });
}

void Straight(double x, double y, double angle, double& along, double& across) {
    const double dx = x - 32, dy = y - 32;
    along = dx * std::cos(angle) + dy * std::sin(angle);
    across = -dx * std::sin(angle) + dy * std::cos(angle);
}

bool WriteMapTextures(const fs::path& dataFolder) {
    const fs::path folder = dataFolder / "textures";
    if (!CreateFolder(folder))
        return false;
    const Image rails[] = {
        PaintTrack([](double x, double y, double& a, double& c) { Straight(x, y, 0.0, a, c); }),
        PaintTrack([](double x, double y, double& a, double& c) { Straight(x, y, kPi / 2, a, c); }),
        PaintTrack([](double x, double y, double& a, double& c) { Straight(x, y, kPi / 4, a, c); }),
        // A quarter curve around the bottom-left corner.
        PaintTrack([](double x, double y, double& a, double& c) {
            const double r = std::hypot(x, y - 64);
            a = std::atan2(64 - y, x) * 32;
            c = r - 32;
        }),
        // A crossing: whichever track is nearer.
        PaintTrack([](double x, double y, double& a, double& c) {
            double a1, c1, a2, c2;
            Straight(x, y, 0.0, a1, c1);
            Straight(x, y, kPi / 2, a2, c2);
            if (std::fabs(c1) < std::fabs(c2)) {
                a = a1;
                c = c1;
            } else {
                a = a2;
                c = c2;
            }
        }),
    };
    const char* railNames[] = {"rail_a.tga", "rail_b.tga", "rail_bb.tga", "rail_c.tga", "rail_d.tga"};
    if (!SaveTarga(folder / "fort.tga", PaintFort()) || !SaveTarga(folder / "city.tga", PaintCity()) ||
        !SaveTarga(folder / "station.tga", PaintStation()))
        return false;
    for (std::size_t i = 0; i < std::size(rails); ++i)
        if (!SaveTarga(folder / railNames[i], rails[i]))
            return false;
    return true;
}

// ---- General icons ----

struct GeneralLook {
    bool union_;
    Rgba accent; // sash and plume
    bool beard;
    bool slouchHat;
};

// The pose of one frame: how high the bust stands, the halo's strength, the raised arm's angle
// (0 down, 1 at the hat), a sabre's height (0 none) and the rim's glow.
struct Pose {
    double bob = 0, halo = 0, arm = 0, sabre = 0, flash = 0;
};

Image PaintGeneral(const GeneralLook& look, const Pose& pose) {
    const Rgba coat = look.union_ ? Opaque(44, 62, 140) : Opaque(128, 128, 136);
    const Rgba rim = look.union_ ? Opaque(24, 36, 96) : Opaque(86, 86, 92);
    const Rgba skin = Opaque(232, 190, 150), hair = Opaque(110, 96, 84), gold = Opaque(232, 196, 80);
    const double hy = 25 + pose.bob; // head centre
    const std::vector<Point> flashStar = Star(50, 46 - 34 * pose.sabre, 6, 2, 4);
    return Paint(64, 64, 2, [&](double x, double y) {
        Rgba c = kClear;
        if (DiscDistance(x, y, 32, 32, 32) > 0)
            return c;
        if (pose.halo > 0)
            c = Over(c, Rgba{255, 230, 120, 0.8 * pose.halo},
                     Cover(std::fabs(DiscDistance(x, y, 32, 32, 28.5)) - 2.0 * pose.halo));
        if (pose.flash > 0)
            c = Over(c, Rgba{220, 40, 30, 0.6 * pose.flash}, Cover(DiscDistance(x, y, 32, 32, 31)));
        c = Over(c, rim, Cover(DiscDistance(x, y, 32, 32, 27)));
        // Inside the medallion: parchment, then the bust clipped to it.
        const double inside = Cover(DiscDistance(x, y, 32, 32, 24));
        if (inside <= 0)
            return c;
        Rgba in = Mix(Opaque(236, 222, 186), Opaque(210, 190, 150), y / 64.0);
        in = Over(in, coat, Cover(DiscDistance(x, y, 32, 56 + pose.bob, 17)));
        in = Over(in, look.accent, Cover(BarDistance(x, y, 21, 43 + pose.bob, 41, 57 + pose.bob, 3)));
        in = Over(in, gold, Cover(BoxDistance(x, y, 17, 41 + pose.bob, 23, 43 + pose.bob)));
        in = Over(in, gold, Cover(BoxDistance(x, y, 41, 41 + pose.bob, 47, 43 + pose.bob)));
        in = Over(in, skin, Cover(DiscDistance(x, y, 32, hy, 7.5)));
        if (look.beard)
            in = Over(in, hair, Cover(std::max(DiscDistance(x, y, 32, hy + 4, 6.5), hy + 2 - y)));
        in = Over(in, Opaque(30, 24, 20), Cover(DiscDistance(x, y, 29.3, hy - 1, 0.9)));
        in = Over(in, Opaque(30, 24, 20), Cover(DiscDistance(x, y, 34.7, hy - 1, 0.9)));
        if (look.slouchHat) {
            in = Over(in, Opaque(96, 84, 66), Cover(std::hypot((x - 32) / 13, (y - hy + 6) / 2.6) * 6 - 6));
            in = Over(in, Opaque(96, 84, 66), Cover(BoxDistance(x, y, 26, hy - 13, 38, hy - 6)));
            in = Over(in, look.accent, Cover(BarDistance(x, y, 38, hy - 10, 44, hy - 16, 2)));
        } else {
            in = Over(in, coat, Cover(BoxDistance(x, y, 25.5, hy - 12, 38.5, hy - 5)));
            in = Over(in, Opaque(20, 20, 30), Cover(BoxDistance(x, y, 24, hy - 6, 40, hy - 4)));
            in = Over(in, gold, Cover(DiscDistance(x, y, 32, hy - 9, 1.4)));
        }
        // The right arm, from the shoulder up towards the hat brim.
        if (pose.arm > 0) {
            const double angle = kPi * (0.5 + 0.75 * pose.arm);
            const double ex = 44 + 9 * std::cos(angle), ey = 44 + pose.bob - 9 * std::sin(angle);
            in = Over(in, coat, Cover(BarDistance(x, y, 44, 44 + pose.bob, ex, ey, 5)));
            in = Over(in, skin, Cover(DiscDistance(x, y, ex, ey, 2.4)));
        }
        if (pose.sabre > 0) {
            const double tipY = 46 - 34 * pose.sabre;
            in = Over(in, Opaque(210, 214, 224), Cover(BarDistance(x, y, 47, 46, 50, tipY, 1.6)));
            in = Over(in, gold, Cover(BarDistance(x, y, 44, 46, 50, 46, 2)));
        }
        c = Over(c, in, inside);
        if (pose.sabre > 0.8)
            c = Over(c, Rgba{255, 255, 230, (pose.sabre - 0.8) * 5}, InPolygon(x, y, flashStar) ? 1.0 : 0.0);
        return c;
    });
}

struct Animation {
    const char* name;
    std::vector<Pose> poses;
};

std::vector<Animation> GeneralAnimations() {
    std::vector<Animation> all;
    Animation idle{"Idle", {}};
    for (int i = 0; i < 4; ++i)
        idle.poses.push_back({std::sin(i * 2 * kPi / 4) * 1.2, 0, 0, 0, 0});
    Animation ready{"Ready", {}};
    for (int i = 1; i <= 4; ++i)
        ready.poses.push_back({0, i / 4.0, 0, 0, 0});
    Animation accept{"Accept", {}};
    for (int i = 0; i < 4; ++i)
        accept.poses.push_back({0, 0.5, std::min(1.0, i / 2.0), 0, 0});
    Animation engage{"Engage", {}};
    for (int i = 1; i <= 4; ++i)
        engage.poses.push_back({-0.5 * i / 4.0, 0, 0, i / 4.0, i / 4.0});
    all.push_back(idle);
    all.push_back(ready);
    all.push_back(accept);
    all.push_back(engage);
    return all;
}

bool WriteGeneralIcons(const fs::path& dataFolder) {
    const std::string generals = (dataFolder / "ini" / "Generals.ini").string();
    struct Icon {
        std::string name;
        bool union_;
    };
    std::vector<Icon> icons;
    const int n = platform::GetProfileInt("global", "numTotalGenerals", 0, generals);
    for (int i = 0; i < n; ++i) {
        const std::string section = std::to_string(i);
        icons.push_back({platform::GetProfileString(section, "IconSpriteName", "ERROR", generals),
                         platform::GetProfileInt(section, "union", 0, generals) != 0});
    }
    icons.push_back({CAppWorld::kExtraGeneralIcons[0], true});
    icons.push_back({CAppWorld::kExtraGeneralIcons[1], false});
    const Rgba accents[] = {Opaque(200, 40, 40),  Opaque(230, 180, 40), Opaque(40, 150, 70),   Opaque(200, 90, 30),
                            Opaque(140, 40, 150), Opaque(30, 140, 180), Opaque(240, 240, 240), Opaque(30, 30, 30)};
    const std::vector<Animation> animations = GeneralAnimations();
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const Icon& icon = icons[i];
        // A name from the rules file stays below the generals' folder.
        if (icon.name.empty() || icon.name.find_first_of("/\\") != std::string::npos || icon.name == "." ||
            icon.name == "..") {
            std::fprintf(stderr, "datagen: general icon name '%s' refused\n", icon.name.c_str());
            return false;
        }
        const GeneralLook look{icon.union_, accents[i % std::size(accents)], i % 3 != 1, !icon.union_};
        const fs::path folder = dataFolder / "MapSprites" / "Generals" / icon.name;
        for (const Animation& animation : animations) {
            if (!CreateFolder(folder / animation.name))
                return false;
            for (std::size_t f = 0; f < animation.poses.size(); ++f) {
                char file[32];
                std::snprintf(file, sizeof file, "%s_%02zu.tex", animation.name, f);
                if (!SaveSpriteTexture(folder / animation.name / file, PaintGeneral(look, animation.poses[f])))
                    return false;
            }
        }
    }
    return true;
}

// ---- Flags ----

// A flag on its pole, the cloth waving with phase. North: a blue field with a ring of white stars
// round a large one; South: a grey field with a red band and three white stars on it.
Image PaintFlag(bool north, double phase) {
    const std::vector<Point> bigStar = Star(33, 22, 7, 2.8, 5);
    std::vector<std::vector<Point>> stars;
    if (north) {
        for (int i = 0; i < 8; ++i)
            stars.push_back(Star(33 + 12 * std::cos(i * kPi / 4), 22 + 9 * std::sin(i * kPi / 4), 2.4, 1.0, 5));
    } else {
        for (int i = 0; i < 3; ++i)
            stars.push_back(Star(22 + 11 * i, 22, 3.2, 1.3, 5));
    }
    return Paint(64, 64, 2, [&](double x, double y) {
        Rgba c = kClear;
        c = Over(c, Opaque(96, 70, 44), Cover(BoxDistance(x, y, 8, 5, 11, 62)));
        c = Over(c, Opaque(220, 190, 90), Cover(DiscDistance(x, y, 9.5, 4.5, 2.2)));
        // The cloth's own coordinates: its rows shift with the wave, more towards the free end.
        const double t = std::clamp((x - 11) / 46, 0.0, 1.0);
        const double wave = std::sin(x * 0.16 - phase) * 3.0 * t;
        const double v = y - wave;
        if (x < 11 || x > 57 || v < 8 || v > 36)
            return c;
        const double shade = 0.85 + 0.15 * std::cos(x * 0.16 - phase);
        Rgba cloth = north ? Opaque(36, 56, 150) : Opaque(170, 170, 176);
        if (!north && std::fabs(v - 22) < 6)
            cloth = Opaque(180, 36, 36);
        bool star = north && InPolygon(x, v, bigStar);
        for (const auto& s : stars)
            star = star || InPolygon(x, v, s);
        if (star)
            cloth = Opaque(245, 245, 240);
        cloth.r *= shade;
        cloth.g *= shade;
        cloth.b *= shade;
        return Over(c, cloth, std::min(Cover(8 - v), Cover(v - 36)));
    });
}

bool WriteFlags(const fs::path& dataFolder) {
    const struct {
        const char* folder;
        const char* prefix;
        bool north;
    } sets[] = {{"North_Flag", "North_flag_", true}, {"South_Flag", "South_flag_", false}};
    for (const auto& set : sets) {
        const fs::path folder = dataFolder / "MapSprites" / "Flags" / set.folder;
        if (!CreateFolder(folder))
            return false;
        for (int f = 0; f < 8; ++f) {
            char file[32];
            std::snprintf(file, sizeof file, "%s%02d.tex", set.prefix, f);
            if (!SaveSpriteTexture(folder / file, PaintFlag(set.north, f * 2 * kPi / 8)))
                return false;
        }
    }
    return true;
}

// ---- Art sets ----

std::vector<std::uint8_t> Block(const Image& image) {
    auto picture = PaintPicture(image.width, image.height, true, [&](int x, int y, std::uint8_t* bgr) {
        const std::uint8_t* p = &image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4];
        bgr[0] = p[0];
        bgr[1] = p[1];
        bgr[2] = p[2];
        return p[3];
    });
    return WriteQKBlock(*picture);
}

const Rgba kWalnut = Opaque(74, 48, 30), kWalnutDark = Opaque(44, 28, 18), kBrass = Opaque(196, 160, 84),
           kParchment = Opaque(226, 210, 170);

Rgba Wood(double x, double y, double s) {
    const double grain = 0.5 + 0.5 * std::sin(y / s * 0.35 + std::sin(x / s * 0.05) * 3.0);
    return Mix(kWalnutDark, kWalnut, 0.55 + 0.45 * grain);
}

// The left plate: a walnut column with a brass frame, a banner at the top whose colours say whose
// turn it is (0 a human's, nothing selected; 1 a North selection; 2 the computer's turn; 3 a South
// selection) and a parchment panel below it for the turn's texts.
Image PaintLeftPlate(int w, int h, double s, int frame) {
    const Rgba banners[4][2] = {{kBrass, Opaque(120, 92, 44)},
                                {Opaque(52, 74, 160), Opaque(28, 40, 100)},
                                {Opaque(120, 120, 124), Opaque(70, 70, 74)},
                                {Opaque(150, 150, 156), Opaque(160, 40, 40)}};
    const double bx0 = 10 * s, bx1 = w - 10 * s, by0 = 12 * s, by1 = 92 * s;
    const std::vector<Point> emblem = Star((bx0 + bx1) / 2, (by0 + by1) / 2, 26 * s, 10 * s, 5);
    return Paint(w, h, 1, [&](double x, double y) {
        Rgba c = Wood(x, y, s);
        const double edge = BoxDistance(x, y, 3 * s, 3 * s, w - 3 * s, h - 3 * s);
        if (edge > -2 * s)
            c = Mix(kBrass, Opaque(120, 92, 44), (y / h));
        if (BoxDistance(x, y, bx0, by0, bx1, by1) < 0) {
            const double band = (y - by0) / (by1 - by0);
            c = Mix(banners[frame][0], banners[frame][1], band);
            if (frame == 3 && std::fabs(band - 0.5) > 0.17)
                c = banners[frame][0];
            // The emblem: a star, filled on a side's selection, an hourglass on the computer's turn.
            const double cx = (bx0 + bx1) / 2, cy = (by0 + by1) / 2;
            if (frame == 2) {
                if (InPolygon(x, y, {{cx - 14 * s, cy - 22 * s}, {cx + 14 * s, cy - 22 * s}, {cx, cy}}) ||
                    InPolygon(x, y, {{cx - 14 * s, cy + 22 * s}, {cx + 14 * s, cy + 22 * s}, {cx, cy}}))
                    c = Opaque(236, 226, 200);
            } else if (InPolygon(x, y, emblem)) {
                c = frame == 0 ? Opaque(80, 56, 30) : Opaque(245, 245, 236);
            }
        }
        if (BoxDistance(x, y, 12 * s, 110 * s, w - 12 * s, 330 * s) < 0)
            c = Mix(kParchment, Opaque(206, 186, 140), (y - 110 * s) / (220 * s));
        return c;
    });
}

struct ButtonPlace {
    const char* name;
    int dx, dy, w, h;
};

constexpr ButtonPlace kButtons[] = {
    {"button_recruit", 33, 34, 44, 44},  {"button_nextloc", 83, 34, 44, 44},  {"button_split", 133, 34, 44, 44},
    {"button_endturn", 183, 34, 44, 44}, {"button_zoomout", 642, 32, 44, 26}, {"button_zoomin", 642, 62, 44, 26},
};
constexpr int kBottomPlateHeight = 92;

// The bottom plate: a walnut bar with a brass top edge, a dark well under every button and a
// parchment strip for the bank and turn texts.
Image PaintBottomPlate(int w, int h, double s) {
    return Paint(w, h, 1, [&](double x, double y) {
        Rgba c = Wood(x, y, s);
        if (y < 6 * s)
            c = Mix(Opaque(240, 210, 130), kBrass, y / (6 * s));
        for (const ButtonPlace& b : kButtons) {
            const double x0 = std::trunc(b.dx * s), y0 = std::trunc(b.dy * s);
            if (BoxDistance(x, y, x0 - 2 * s, y0 - 2 * s, x0 + b.w * s + 2 * s, y0 + b.h * s + 2 * s) < 0)
                c = Opaque(28, 18, 12);
        }
        if (BoxDistance(x, y, 240 * s, 18 * s, 620 * s, h - 12 * s) < 0)
            c = Mix(kParchment, Opaque(206, 186, 140), (y - 18 * s) / (h - 30 * s));
        return c;
    });
}

// The icon of a button in the unit square, as a coverage.
double ButtonIcon(int id, double u, double v, double px) {
    switch (id) {
        case 0: { // recruit: a figure with a plus beside it
            const double figure =
                std::min(DiscDistance(u, v, 0.40, 0.32, 0.11), std::hypot((u - 0.40) / 0.20, (v - 0.78) / 0.26) - 1.0);
            const double plus =
                std::min(BoxDistance(u, v, 0.68, 0.22, 0.86, 0.28), BoxDistance(u, v, 0.74, 0.16, 0.80, 0.34));
            return Cover(std::min(figure, plus) / px);
        }
        case 1: { // next location: an arrow to a ring
            const double arrow = std::min(BoxDistance(u, v, 0.14, 0.45, 0.52, 0.55),
                                          InPolygon(u, v, {{0.50, 0.30}, {0.70, 0.50}, {0.50, 0.70}}) ? -1.0 : 1.0);
            const double ring = std::fabs(DiscDistance(u, v, 0.80, 0.50, 0.09)) - 0.035;
            return Cover(std::min(arrow, ring) / px);
        }
        case 2: { // split: a fork
            const double fork = std::min({BarDistance(u, v, 0.20, 0.50, 0.50, 0.50, 0.10),
                                          BarDistance(u, v, 0.50, 0.50, 0.80, 0.25, 0.10),
                                          BarDistance(u, v, 0.50, 0.50, 0.80, 0.75, 0.10)});
            return Cover(fork / px);
        }
        case 3: { // end turn: an hourglass
            const bool in =
                InPolygon(u, v, {{0.28, 0.18}, {0.72, 0.18}, {0.52, 0.50}, {0.72, 0.82}, {0.28, 0.82}, {0.48, 0.50}});
            return in ? 1.0 : 0.0;
        }
        default: {                                           // zoom: a lens with a minus (4) or a plus (5)
            const double au = (u - 0.5) * 44.0 / 26.0 + 0.5; // the zoom buttons are wide
            const double lens = std::fabs(DiscDistance(au, v, 0.44, 0.44, 0.24)) - 0.05;
            const double handle = BarDistance(au, v, 0.62, 0.62, 0.82, 0.84, 0.10);
            double sign = BoxDistance(au, v, 0.32, 0.40, 0.56, 0.48);
            if (id == 5)
                sign = std::min(sign, BoxDistance(au, v, 0.40, 0.32, 0.48, 0.56));
            return Cover(std::min({lens, handle, sign}) / px);
        }
    }
}

// One state of a button: 0 normal, 1 hover, 2 pressed, 3 disabled, 4 disabled under the pointer,
// 5 pressed while disabled.
Image PaintButton(int id, int w, int h, double s, int state) {
    const bool disabled = state >= 3, pressed = state == 2 || state == 5, hover = state == 1 || state == 4;
    const Rgba face = disabled ? Opaque(92, 88, 84) : hover ? Opaque(120, 82, 48) : Opaque(96, 64, 38);
    const Rgba light = disabled ? Opaque(150, 146, 140) : Opaque(236, 204, 120);
    const Rgba dark = disabled ? Opaque(60, 58, 56) : Opaque(100, 76, 36);
    const Rgba ink = disabled ? Opaque(140, 136, 130) : hover ? Opaque(255, 250, 230) : Opaque(238, 224, 186);
    const double bevel = std::max(2.0, 3 * s);
    const double shift = pressed ? 1.0 : 0.0;
    const double px = 1.0 / std::min(w, h);
    return Paint(w, h, 3, [&](double x, double y) {
        Rgba c = face;
        const bool topLeft = x < bevel || y < bevel;
        const bool bottomRight = x > w - bevel || y > h - bevel;
        if (topLeft && !(bottomRight && x + y > w + h - 2 * bevel))
            c = pressed ? dark : light;
        else if (bottomRight)
            c = pressed ? light : dark;
        const double u = (x - shift - bevel) / (w - 2 * bevel), v = (y - shift - bevel) / (h - 2 * bevel);
        if (u > 0 && u < 1 && v > 0 && v < 1)
            c = Over(c, ink, ButtonIcon(id, u, v, px));
        return c;
    });
}

bool AddSprite(ArtsetWriter& w, const char* name, const std::vector<Image>& frames, bool hit) {
    ArtsetEntrySpec entry{name, {}};
    for (const Image& image : frames) {
        std::vector<std::uint8_t> block = Block(image);
        if (block.empty())
            return false;
        ArtsetFrameSpec frame = SingleImageFrame(w, std::move(block), ArtsetFrameSpec{}.duration);
        if (hit)
            frame.hit = {0, 0, image.width - 1, image.height - 1};
        entry.frames.push_back(std::move(frame));
    }
    w.AddEntry(std::move(entry));
    return true;
}

// One layout: the screen 1024 x 768 scaled by s.
bool WriteMapScreenLayout(const fs::path& path, double s) {
    const int width = static_cast<int>(std::lround(1024 * s)), height = static_cast<int>(std::lround(768 * s));
    const int left = static_cast<int>(width * 0.1484375);
    ArtsetWriter w;
    std::vector<Image> plates;
    for (int frame = 0; frame < 4; ++frame)
        plates.push_back(PaintLeftPlate(left, height, s, frame));
    if (!AddSprite(w, "LeftPlate", plates, false))
        return false;
    const int bottomHeight = static_cast<int>(std::lround(kBottomPlateHeight * s));
    if (!AddSprite(w, "BottomPlate", {PaintBottomPlate(width - left, bottomHeight, s)}, false))
        return false;
    for (int id = 0; id < static_cast<int>(std::size(kButtons)); ++id) {
        const ButtonPlace& b = kButtons[id];
        const int bw = static_cast<int>(std::lround(b.w * s)), bh = static_cast<int>(std::lround(b.h * s));
        std::vector<Image> states;
        for (int state = 0; state < 6; ++state)
            states.push_back(PaintButton(id, bw, bh, s, state));
        if (!AddSprite(w, b.name, states, true))
            return false;
    }
    if (!w.WriteFile(path.string())) {
        std::fprintf(stderr, "datagen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool WriteMapScreenArtSets(const fs::path& dataFolder) {
    const fs::path folder = dataFolder / "ui" / "mapscreen";
    if (!CreateFolder(folder))
        return false;
    return WriteMapScreenLayout(folder / "mapscreen.bin", 1.0) &&
           WriteMapScreenLayout(folder / "mapscreen800.bin", 0.78125) &&
           WriteMapScreenLayout(folder / "mapscreen640.bin", 0.625);
}

} // namespace

bool WriteMapScreenArt(const fs::path& dataFolder) {
    return WriteMapScreenArtSets(dataFolder) && WriteMapTextures(dataFolder) && WriteGeneralIcons(dataFolder) &&
           WriteFlags(dataFolder);
}

} // namespace datagen
