// The front end's sets shown over a game: the save dialog, the escape menu and the chat line
// (centred over the map screen at whatever size it runs, so their images carry places inside the
// dialog), and the four end-of-campaign sets: a victory animation per side and the two messages
// laid over it.
#include "tools/datagen/frontend_art_paint.h"

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace datagen::frontend {

namespace {

constexpr int kMovieWidth = 640, kMovieHeight = 336;
constexpr int kMovieFrames = 8;

// The victory animation: dawn over rolling fields while the winning side's flag climbs its pole
// and unfurls.
Painter MovieFrame(bool south, double t, double phase) {
    const Rgba skyTop = south ? Opaque(120, 64, 48) : Opaque(40, 60, 120);
    const Rgba skyLow = south ? Opaque(244, 196, 120) : Opaque(236, 200, 150);
    const Rgba field = south ? Opaque(110, 120, 60) : Opaque(70, 110, 60);
    const Rgba cloth = south ? Opaque(170, 40, 36) : kUnionBlue;
    const Rgba band = south ? Opaque(232, 228, 220) : Opaque(236, 236, 240);
    return [=](double x, double y) {
        const double dawn = 0.4 + 0.6 * t;
        Rgba c = Mix(skyTop, skyLow, y / 230.0 * dawn + (1 - dawn) * 0.2);
        // The sun rising behind the hills.
        const double sun = std::hypot(x - 470, y - (250 - 70 * t)) - 34;
        c = Over(c, Opaque(255, 236, 170), Cover(sun) * dawn);
        const double hill = 236 + 16 * std::sin(x * 0.012) + 10 * std::sin(x * 0.031 + 1.3);
        if (y > hill)
            c = Mix(field, Opaque(30, 44, 24), (y - hill) / 120.0);
        // Pole and flag: the flag's top climbs from near the ground to the pole's head.
        constexpr double kPoleX = 200, kPoleTop = 40;
        if (BoxDistance(x, y, kPoleX - 3, kPoleTop, kPoleX + 3, 250) < 0)
            c = Opaque(90, 70, 46);
        c = Over(c, kGold, Cover(std::hypot(x - kPoleX, y - kPoleTop + 4) - 7));
        const double flagTop = 200 - (200 - kPoleTop - 6) * t;
        const double u = (x - kPoleX - 3) / 170.0;
        if (u >= 0 && u <= 1) {
            const double wave = std::sin(u * 7.0 - phase) * 6 * u;
            const double v = (y - flagTop - wave) / 100.0;
            if (v >= 0 && v <= 1) {
                Rgba f = cloth;
                if (south) {
                    if (std::fabs(v - 0.5) < 0.12)
                        f = band;
                } else if (u < 0.4 && v < 0.5) {
                    f = Opaque(24, 36, 96);
                } else if (static_cast<int>(v * 7) % 2 == 0) {
                    f = band;
                }
                // A star on the canton or the band.
                const double sx = south ? 0.5 : 0.2, sy = south ? 0.5 : 0.25;
                const double a = std::atan2(v - sy, (u - sx) * 1.7), r = std::hypot((u - sx) * 1.7, v - sy);
                if (r < 0.09 + 0.05 * std::cos(5 * (a + 1.5708)))
                    f = south ? Opaque(170, 40, 36) : Opaque(250, 250, 250);
                c = Mix(f, Opaque(0, 0, 0), 0.25 * (0.5 + 0.5 * std::sin(u * 7.0 - phase)));
            }
        }
        return c;
    };
}

bool WriteMovie(const fs::path& dataFolder, CFontManager& fonts, bool south) {
    fs::path path;
    if (!MakeFolder(dataFolder, "WinLose", path, south ? "SouthVictory.bin" : "NorthVictory.bin"))
        return false;
    Layout w(path, fonts);
    std::vector<ArtsetFrameSpec> frames;
    for (int k = 0; k < kMovieFrames; ++k) {
        const double t = static_cast<double>(k) / (kMovieFrames - 1);
        ArtsetFrameSpec frame;
        // The raised flag holds a moment before the animation stops on it.
        if (!w.Frame("Movie", {0, 0, kMovieWidth, kMovieHeight}, MovieFrame(south, t, k * 0.8), false, 1, false,
                     k == kMovieFrames - 1 ? 800.0f : 220.0f, frame))
            return false;
        frames.push_back(std::move(frame));
    }
    w.AddFrames("Movie", std::move(frames));
    w.Invisible("NillButton", {0, 0, 640, 480});
    return w.Write();
}

// The won or lost banner under the flag, fading in over three frames.
bool WriteMessage(const fs::path& dataFolder, CFontManager& fonts, bool won) {
    fs::path path;
    if (!MakeFolder(dataFolder, "WinLose", path, won ? "victory.bin" : "defeat.bin"))
        return false;
    Layout w(path, fonts);
    const Box banner{140, 262, 360, 62};
    const TextMask text = CentredText(fonts, 36, banner.w, banner.h, won ? "Victory!" : "Defeat");
    const Rgba ground = won ? Opaque(230, 196, 100) : Opaque(70, 20, 20);
    const Rgba ink = won ? kInk : kCream;
    std::vector<Painter> frames;
    for (double fade : {0.35, 0.7, 1.0})
        frames.push_back([=](double x, double y) {
            const double edge = std::min(std::min(x, banner.w - x), std::min(y, banner.h - y));
            Rgba c = edge < 3 ? kBrassDark : Mix(ground, kSlateDeep, y / banner.h * 0.3);
            c = Over(c, ink, text.At(x, y));
            c.a *= fade;
            return c;
        });
    if (!w.Add("Message", banner, frames, false, 2, true, 250.0f))
        return false;
    return w.Write();
}

} // namespace

// The name field and the list at the dialog's places, the list's bar beside it, the buttons
// beside the name and under the list.
bool WriteSaveGameScreen(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "Save_Game_Screen", path, "save_game_screen.bin"))
        return false;
    Layout w(path, fonts);
    constexpr int kWidth = 560, kHeight = 420;
    const Box name = FromEdges(85, 107, 333, 125), list = FromEdges(90, 168, 486, 365);
    const std::vector<Label> labels = {
        MakeLabel(fonts, 26, {0, 16, kWidth, 44}, "Save Game", kGold),
        MakeLabel(fonts, 15, {16, 103, 64, 26}, "Name"),
        MakeLabel(fonts, 15, {90, 140, list.w, 24}, "Saved Campaigns"),
    };
    const std::vector<Panel> panels = {{name, kWell}, {list, kWell}, {{490, 166, 26, list.h + 4}, kSlateDeep}};
    if (!w.Background("Background", kWidth, kHeight, Backdrop(kWidth, kHeight, kSlate, panels, labels)))
        return false;
    const int line = ListLineHeight(fonts);
    if (!w.Add("highlight", {0, 0, list.w, line}, {SelectionBar(list.w, line)}, false, 1) ||
        !AddScrollBar(w, 492, list.y, list.h, "IncButton", "DecButton", "vert_scrollbar", "vert_scrollnub") ||
        !w.Caret("cursor", 16) || !w.Button("button_save", {345, 100, 96, 32}, "Save") ||
        !w.Button("button_delete", {448, 100, 96, 32}, "Delete") ||
        !w.Button("button_cancel", {230, 374, 100, 34}, "Cancel"))
        return false;
    return w.Write();
}

// Three buttons, which the menu places itself at 11 pixels from the left and 20, 90 and 146
// from the top: their images stand at their own origins.
bool WriteEscapeMenu(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "EscapeMenu", path, "EscapeMenu.bin"))
        return false;
    Layout w(path, fonts);
    constexpr int kWidth = 230, kHeight = 206;
    if (!w.Background("Background", kWidth, kHeight, Backdrop(kWidth, kHeight, kSlate, {}, {})))
        return false;
    constexpr Box kButton{0, 0, 208, 44};
    if (!w.Button("ResumeGame", kButton, "Resume Game", 17) || !w.Button("Button_SaveGame", kButton, "Save Game", 17) ||
        !w.Button("AbortGame", kButton, "Abandon Game", 17))
        return false;
    return w.Write();
}

// A frame around the chat line's entry field.
bool WriteChatScreen(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "chatscreen", path, "chatscreen.bin"))
        return false;
    Layout w(path, fonts);
    constexpr int kWidth = 312, kHeight = 31;
    if (!w.Background("background", kWidth, kHeight,
                      Backdrop(kWidth, kHeight, kSlate, {{FromEdges(7, 7, 304, 23), kWell}}, {})))
        return false;
    return w.Write();
}

bool WriteWinLose(const fs::path& dataFolder, CFontManager& fonts) {
    return WriteMovie(dataFolder, fonts, false) && WriteMovie(dataFolder, fonts, true) &&
           WriteMessage(dataFolder, fonts, true) && WriteMessage(dataFolder, fonts, false);
}

} // namespace datagen::frontend
