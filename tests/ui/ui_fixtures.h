#pragma once
// Small art sets written by the tests, and a world whose sound manager records requests.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/ui/art_set.h"
#include "engine/ui/art_set_writer.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_sound.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace uitest {

using Bytes = std::vector<std::uint8_t>;

inline void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A plain (not run-length) "QK" block of one colour: a 5-5-5 palette of one entry.
inline Bytes SolidQK(int width, int height, std::uint16_t colour555) {
    Bytes b = {'Q', 'K'};
    Put32(b, 0); // total, below
    b.push_back(static_cast<std::uint8_t>(width));
    b.push_back(static_cast<std::uint8_t>(width >> 8));
    b.push_back(static_cast<std::uint8_t>(height));
    b.push_back(static_cast<std::uint8_t>(height >> 8));
    b.push_back(0); // plain rows
    b.push_back(1); // palette entries
    b.push_back(0);
    b.push_back(15); // palette format
    b.push_back(0);
    b.push_back(0);
    b.push_back(3);
    b.resize(b.size() + 16, 0);
    b.push_back(static_cast<std::uint8_t>(colour555));
    b.push_back(static_cast<std::uint8_t>(colour555 >> 8));
    b.resize(b.size() + static_cast<std::size_t>(width) * height, 0);
    Set32(b, 2, static_cast<std::uint32_t>(b.size()));
    return b;
}

struct FrameSpec {
    ImageRect hit{0, 0, 9, 9}; // relative to the sprite; left -1: none
    float duration = 100.0f;
    int imageWidth = 0; // 0: no image
    int imageHeight = 0;
    std::uint16_t colour = 0x7C00;
};

struct EntrySpec {
    std::string name;
    std::vector<FrameSpec> frames;
};

// An entry of n frames with the same hit rectangle and no images.
inline EntrySpec Frames(std::string name, int n, ImageRect hit = {0, 0, 9, 9}) {
    EntrySpec e{std::move(name), {}};
    for (int i = 0; i < n; ++i)
        e.frames.push_back(FrameSpec{hit});
    return e;
}

inline Bytes MakeArtset(const std::vector<EntrySpec>& entries) {
    ArtsetWriter writer;
    for (const EntrySpec& e : entries) {
        ArtsetEntrySpec entry;
        entry.name = e.name;
        for (const FrameSpec& spec : e.frames) {
            ArtsetFrameSpec frame;
            frame.hit = spec.hit;
            frame.duration = spec.duration;
            if (spec.imageWidth > 0) {
                ArtsetImageSpec image;
                image.block = writer.AddBlock(SolidQK(spec.imageWidth, spec.imageHeight, spec.colour));
                frame.images.push_back(image);
            }
            entry.frames.push_back(std::move(frame));
        }
        writer.AddEntry(std::move(entry));
    }
    Bytes b;
    EXPECT_TRUE(writer.Build(b));
    return b;
}

// An art set loaded from a file in its own folder.
struct TestArtset {
    explicit TestArtset(const std::vector<EntrySpec>& entries) {
        const std::string path = dir.File("test.bin");
        Bytes bytes = MakeArtset(entries);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        loaded = artset.Load(path.c_str());
    }
    CArtsetSprite* Sprite(const char* name) { return artset.CreateSprite(name); }

    testsupport::TempDir dir;
    CArtset artset;
    bool loaded = false;
};

// A world whose sound manager is a recording one; the global sound functions reach it.
class SoundWorld {
public:
    SoundWorld() {
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        services.createSoundManager = [] { return new CRecordingSoundManager; };
        SetEngineServices(services);
        world = new CGameWorld(nullptr, &settings);
        SetEngineServices({});
        sound = dynamic_cast<CRecordingSoundManager*>(world->GetSoundManager());
    }
    ~SoundWorld() {
        delete world;
        platform::SetCurrentClock(nullptr);
    }
    SoundWorld(const SoundWorld&) = delete;
    SoundWorld& operator=(const SoundWorld&) = delete;

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
    CRecordingSoundManager* sound = nullptr;
};

// A fixed-width font that records what it is asked to draw. It breaks lines as the TrueType
// font does: after the last blank before the width is passed, else after the character that
// passed it, and at a line feed.
class TestFont : public CFont {
public:
    explicit TestFont(int lineHeight_ = 16, int charWidth_ = 8) : lineHeight(lineHeight_), charWidth(charWidth_) {}

    struct Line {
        int x, y;
        std::string text; // the characters drawn
        ImageRect clip;
    };

    void DrawText(SurfaceDesc*, const char* text, ImageRect rect, int) override {
        lines.push_back({rect.left, rect.top, text, rect});
    }
    void DrawTextLine(SurfaceDesc*, int x, int y, const char* text, ImageRect clip, int len) override {
        std::string t(text);
        if (len >= 0)
            t.resize(std::min<std::size_t>(t.size(), static_cast<std::size_t>(len)));
        lines.push_back({x, y, t, clip});
    }
    int GetLineHeight() override { return lineHeight; }
    int GetTextWidth(const char* text) override {
        return *text ? charWidth * static_cast<int>(std::strlen(text)) : lineHeight;
    }
    int GetWrapIndex(const char* text, int width) override {
        if (!*text)
            return -1;
        int lastSpace = 0;
        for (int i = 0; text[i]; ++i) {
            const bool passed = i * charWidth > width;
            if (text[i] == '\n')
                return i;
            if (passed)
                return lastSpace ? lastSpace : i - 1;
            if (text[i] == ' ')
                lastSpace = i;
        }
        return -1;
    }
    int GetTrimmedWidth(const char* text, int len, bool keepTrailingBlanks) override {
        int n = static_cast<int>(std::strlen(text));
        if (len >= 0)
            n = std::min(n, len);
        while (n > 0 && (text[n - 1] == '\n' || (!keepTrailingBlanks && (text[n - 1] == ' ' || text[n - 1] == '\t'))))
            --n;
        return n * charWidth;
    }

    int lineHeight;
    int charWidth;
    std::vector<Line> lines;
};

} // namespace uitest
