#pragma once
// Front-end screens in a running world over art sets the tests write themselves: a headless
// 640 x 480 window whose events reach the input manager as the application frame hands them on,
// a memory screen, a sound manager that records what it is asked, and a program folder of its
// own (the screens read "data/ui/..." from the working directory).

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/core/settings.h"
#include "engine/ui/art_set_writer.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_sound.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/window/window.h"
#include "tests/game/generated_data.h"
#include "tests/game/screen_world.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace frontendtest {

using Bytes = std::vector<std::uint8_t>;

// A plain "QK" block of one colour: a 5-5-5 palette of one entry.
inline Bytes SolidQK(int width, int height, std::uint16_t colour555) {
    Bytes b = {'Q', 'K', 0, 0, 0, 0};
    auto put16 = [&b](int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    b.insert(b.end(), {0, 1, 0, 15, 0, 0, 3}); // plain rows, one palette entry of format 15
    b.resize(b.size() + 16, 0);
    put16(colour555);
    b.resize(b.size() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const auto total = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i)
        b[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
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

// How often the needle stands in the text.
inline std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A button of six frames over a 20 x 20 square at (x, y), drawn in one colour.
inline EntrySpec Button(std::string name, int x, int y) {
    EntrySpec e{std::move(name), {}};
    for (int i = 0; i < 6; ++i)
        e.frames.push_back(FrameSpec{ImageRect{x, y, x + 19, y + 19}, 100.0f, 0, 0, 0x001F});
    return e;
}

// A picture of frames frames, each width x height, without a hit rectangle.
inline EntrySpec Picture(std::string name, int width, int height, int frames = 1) {
    EntrySpec e{std::move(name), {}};
    for (int i = 0; i < frames; ++i)
        e.frames.push_back(
            FrameSpec{ImageRect{-1, 0, 0, 0}, 100.0f, width, height, static_cast<std::uint16_t>(0x03E0 + i)});
    return e;
}

class WrittenArtTest : public ::testing::Test {
protected:
    static constexpr float kStep = 1.0f / 30.0f;

    void SetUp() override {
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(ProgramFolder()));
        platform::GlobalKeyState().ReleaseAll();
        platform::SetCurrentClock(&clock);
        window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        window->SetCursorPos(5, 470);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        InstallUIManagerCreator(services);
        InstallFontManagerCreator(services);
        services.createSoundManager = [this]() -> CSoundManagerInterface* {
            return sound = new CRecordingSoundManager;
        };
        SetEngineServices(services);
        world = std::make_unique<CGameWorld>(window.get(), &settings);
        testsupport::AttachMemoryScreen(*world);
    }
    void TearDown() override {
        world.reset();
        SetEngineServices({});
        platform::GlobalKeyState().ReleaseAll();
        platform::SetCurrentClock(nullptr);
        window.reset();
        platform::SetWorkingDirectory(oldFolder);
    }

    // Where the screens read "data/..." from.
    virtual std::string ProgramFolder() { return dir.Path(); }

    // Writes an art set under the program folder.
    void WriteArt(const std::string& path, const std::vector<EntrySpec>& entries) {
        const std::string full = dir.File(path);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        const std::vector<std::uint8_t> bytes = MakeArtset(entries);
        std::ofstream(full, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    template <typename T>
    T* Push(T* layer) {
        world->PushLayer(layer);
        Step();
        return layer;
    }
    void Pump() {
        platform::WindowEvent e;
        while (window->PollEvent(e))
            world->GetInputManager()->OnWindowEvent(e);
    }
    void Step(int steps = 1, float seconds = kStep) {
        for (int i = 0; i < steps; ++i) {
            Pump();
            clock.Advance(static_cast<std::uint32_t>(seconds * 1000.0f));
            world->Tick(seconds);
        }
    }
    void Send(platform::WindowEventType type, int x, int y) {
        platform::WindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = platform::MouseButton::Left;
        window->PushEvent(e);
    }
    void MovePointer(int x, int y) {
        window->SetCursorPos(x, y);
        Send(platform::WindowEventType::PointerMove, x, y);
    }
    // Pointer there, press, a step, release, a step; the pointer then goes back to rest in a
    // corner with the next step (a screen the click closed is still on the stack until then).
    void Click(int x, int y) {
        MovePointer(x, y);
        Send(platform::WindowEventType::ButtonDown, x, y);
        Step();
        Send(platform::WindowEventType::ButtonUp, x, y);
        Step();
        MovePointer(5, 470);
    }
    void Key(std::uint8_t key, char ch) {
        platform::WindowEvent e;
        e.type = platform::WindowEventType::KeyDown;
        e.key = key;
        window->PushEvent(e);
        if (ch) {
            platform::WindowEvent t;
            t.type = platform::WindowEventType::Text;
            t.text[0] = ch;
            window->PushEvent(t);
        }
        e.type = platform::WindowEventType::KeyUp;
        window->PushEvent(e);
        Step();
    }

    // The middle of a button's hit area on the screen; (-1, -1) when it has none.
    static std::pair<int, int> Centre(CUIActionLayer* layer, int id) {
        CUIManager* ui = GetLayerUIManager(layer);
        auto* button = ui ? dynamic_cast<CUIButton*>(ui->FindChild(id)) : nullptr;
        long sx = 0, sy = 0, n = 0;
        for (int y = 0; button && y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (button->HitTest(x, y)) {
                    sx += x;
                    sy += y;
                    ++n;
                }
        return n ? std::pair<int, int>(static_cast<int>(sx / n), static_cast<int>(sy / n))
                 : std::pair<int, int>(-1, -1);
    }
    // Clicks the middle of a button; false when it has no hit area.
    bool ClickButton(CUIActionLayer* layer, int id) {
        const auto [x, y] = Centre(layer, id);
        if (x < 0)
            return false;
        Click(x, y);
        return true;
    }

    // The topmost layer of the stack not marked for deletion.
    CGameActionLayer* Top() const {
        const std::vector<CGameActionLayer*>& layers = world->Layers();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (!(*it)->IsMarkedForDeletion())
                return *it;
        return nullptr;
    }
    template <typename T>
    T* TopAs() const {
        return dynamic_cast<T*>(Top());
    }
    int LiveLayers() const {
        int n = 0;
        for (CGameActionLayer* layer : world->Layers())
            n += layer->IsMarkedForDeletion() ? 0 : 1;
        return n;
    }

    testsupport::TempDir dir;
    std::string oldFolder;
    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CGameWorld> world;
    CRecordingSoundManager* sound = nullptr;
};

// The same over a copy of the generated demo data set for each suite.
class GeneratedArtTest : public WrittenArtTest {
protected:
    static void SetUpTestSuite() {
        generated = new testsupport::TempDir;
        generatedOk = testsupport::CopyDemoData(generated->Path());
    }
    static void TearDownTestSuite() {
        delete generated;
        generated = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        WrittenArtTest::SetUp();
    }
    std::string ProgramFolder() override { return generated->Path(); }

    static inline testsupport::TempDir* generated = nullptr;
    static inline bool generatedOk = false;
};

} // namespace frontendtest
