// The demo battle level: its description, its triggers file and the load screen's art set, two
// pictures of four frames each, the frames filling a progress bar stage by stage.
#include "engine/core/demo_level.h"
#include "engine/image/generic_dib.h"
#include "engine/ui/art_set_writer.h"
#include "platform/files/files.h"
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

namespace datagen {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kStages = 4;

struct Colour {
    double r, g, b;
};

Colour Mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Picture 0: dusk over the plain with the plateau's edge; picture 1: the lake under a grey sky.
// Both carry a bar near the bottom filled to the stage.
Colour Pixel(int picture, int x, int y, int stage) {
    const double fx = x / double(kWidth), fy = y / double(kHeight);
    Colour c;
    if (picture == 0) {
        const double ridge = 0.55 + 0.05 * std::sin(fx * 9.0) - (fx > 0.6 ? 0.08 : 0.0);
        c = fy < ridge ? Mix({40, 50, 110}, {230, 150, 90}, fy / ridge)
                       : Mix({70, 96, 48}, {30, 44, 24}, (fy - ridge) / (1.0 - ridge));
    } else {
        const double shore = 0.5 + 0.03 * std::cos(fx * 13.0);
        c = fy < shore ? Mix({150, 156, 164}, {200, 204, 210}, fy / shore)
                       : Mix({60, 96, 130}, {24, 48, 80}, (fy - shore) / (1.0 - shore));
    }
    // The progress bar: a frame, filled by a quarter per stage.
    const int left = 120, right = 520, top = 420, bottom = 436;
    if (x >= left && x < right && y >= top && y < bottom) {
        const bool edge = x == left || x == right - 1 || y == top || y == bottom - 1;
        const double filled = left + (right - left) * (stage + 1) / double(kStages);
        if (edge)
            return {230, 220, 190};
        return x < filled ? Colour{200, 160, 60} : Colour{20, 20, 24};
    }
    return c;
}

std::vector<std::uint8_t> Frame(int picture, int stage) {
    auto dib = PaintPicture(kWidth, kHeight, false, [&](int x, int y, std::uint8_t* bgr) -> std::uint8_t {
        const Colour c = Pixel(picture, x, y, stage);
        bgr[0] = static_cast<std::uint8_t>(std::clamp(c.b, 0.0, 255.0));
        bgr[1] = static_cast<std::uint8_t>(std::clamp(c.g, 0.0, 255.0));
        bgr[2] = static_cast<std::uint8_t>(std::clamp(c.r, 0.0, 255.0));
        return 255;
    });
    return WriteQKBlock(*dib);
}

bool WriteLoadScreen(const fs::path& path) {
    ArtsetWriter w;
    const char* names[2] = {"Dusk", "Lake"};
    for (int picture = 0; picture < 2; ++picture) {
        ArtsetEntrySpec entry{names[picture], {}};
        for (int stage = 0; stage < kStages; ++stage) {
            std::vector<std::uint8_t> block = Frame(picture, stage);
            if (block.empty())
                return false;
            entry.frames.push_back(SingleImageFrame(w, std::move(block), 1000.0f));
        }
        w.AddEntry(std::move(entry));
    }
    return w.WriteFile(path.string());
}

bool WriteBytes(const fs::path& path, const std::string& bytes) {
    if (!platform::WriteFileAtomic(path.string(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
        return false;
    }
    return true;
}

// A path of the level relative to the data folder ("data/..." less its first component).
fs::path InData(const fs::path& dataFolder, const char* gamePath) {
    std::string relative(gamePath);
    return dataFolder / relative.substr(relative.find('/') + 1);
}

} // namespace

bool WriteLevels(const fs::path& dataFolder) {
    const fs::path description = InData(dataFolder, demo_level::kDescriptionPath);
    const fs::path triggers = InData(dataFolder, demo_level::kTriggersPath);
    const fs::path loadScreen = InData(dataFolder, demo_level::kLoadScreenPath);
    for (const fs::path& folder : {description.parent_path(), loadScreen.parent_path()}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "datagen: creating %s: %s\n", folder.c_str(), ec.message().c_str());
            return false;
        }
    }
    const std::vector<std::uint8_t> records = demo_level::TriggersFile();
    if (!WriteBytes(description, demo_level::DescriptionText()) ||
        !WriteBytes(triggers, std::string(records.begin(), records.end())))
        return false;
    if (!WriteLoadScreen(loadScreen)) {
        std::fprintf(stderr, "datagen: writing %s failed\n", loadScreen.c_str());
        return false;
    }
    return true;
}

} // namespace datagen
