// The front end's full-screen menus: main menu, new game, game-play settings, historical
// set-ups, load and settings. They run in the 640 x 480 front-end mode with their backgrounds at
// the origin, so every element's image carries its place on the screen, and the panels under the
// fields and lists the screens place themselves sit where those screens put them.
#include "tools/datagen/frontend_art_paint.h"

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace datagen {

namespace frontend {

namespace {

constexpr int kScreenWidth = 640, kScreenHeight = 480;

Label Title(CFontManager& fonts, const std::string& text) {
    return MakeLabel(fonts, 30, {20, 22, kScreenWidth - 40, 48}, text, kGold);
}

} // namespace

// Eight buttons in a column, in the order a player reads them.
bool WriteMainMenu(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "mainmenu", path, "mainmenu.bin"))
        return false;
    Layout w(path, fonts);
    const std::vector<Label> labels = {
        MakeLabel(fonts, 44, {20, 18, 600, 60}, "BREVOLT", kGold),
        MakeLabel(fonts, 16, {20, 74, 600, 24}, "Campaigns of the North and the South"),
    };
    if (!w.Background("Background", kScreenWidth, kScreenHeight,
                      Backdrop(kScreenWidth, kScreenHeight, kUnionBlue, {{{196, 106, 248, 350}, kSlateDeep}}, labels)))
        return false;
    struct Item {
        const char* element;
        const char* text;
    };
    static const Item items[] = {
        {"Button_New", "New Game"},
        {"Button_Load", "Load Game"},
        {"Button_History", "Historical Scenarios"},
        {"Button_Instructions", "How to Play"},
        {"Button_Reference", "Reference"},
        {"Button_Options", "Settings"},
        {"Button_Credits", "Credits"},
        {"Button_Exit", "Exit"},
    };
    for (int i = 0; i < 8; ++i)
        if (!w.Button(items[i].element, {210, 118 + 41 * i, 220, 34}, items[i].text))
            return false;
    return w.Write();
}

// The kind of game on the left, the computer's skill on the right.
bool WriteNewGameScreen(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "newgamescreen", path, "newgamescreen.bin"))
        return false;
    Layout w(path, fonts);
    const std::vector<Label> labels = {
        Title(fonts, "New Game"),
        MakeLabel(fonts, 18, {60, 104, 240, 28}, "Opponent"),
        MakeLabel(fonts, 18, {340, 104, 240, 28}, "Difficulty"),
    };
    const std::vector<Panel> panels = {{{60, 132, 240, 186}, kSlateDeep}, {{340, 132, 240, 142}, kSlateDeep}};
    if (!w.Background("Background", kScreenWidth, kScreenHeight,
                      Backdrop(kScreenWidth, kScreenHeight, kSlate, panels, labels)))
        return false;
    struct Item {
        const char* element;
        Box box;
        const char* text;
    };
    static const Item items[] = {
        {"button_cpu", {70, 140, 220, 34}, "Against the Computer"},
        {"button_hotseat", {70, 184, 220, 34}, "Hot Seat"},
        {"button_network", {70, 228, 220, 34}, "Network Game"},
        {"button_aivsai", {70, 272, 220, 34}, "Computer vs. Computer"},
        {"button_easy", {350, 140, 220, 34}, "Easy"},
        {"button_medium", {350, 184, 220, 34}, "Medium"},
        {"button_hard", {350, 228, 220, 34}, "Hard"},
        // Below the strip where the screen shows its notices (120, 395 to 520, 415).
        {"button_back", {60, 424, 140, 36}, "Back"},
        {"button_start", {440, 424, 140, 36}, "Start"},
    };
    for (const Item& item : items)
        if (!w.Button(item.element, item.box, item.text, 15))
            return false;
    return w.Write();
}

// The four values sit in fields the screen places; each has its label above and its two arrows
// below, since the fields stand too close side by side for arrows between them.
bool WriteGamePlaySettings(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "gameplaysettings", path, "gameplaysettings.bin"))
        return false;
    Layout w(path, fonts);
    struct Field {
        Box box;
        const char* label;
        const char* left;
        const char* right;
    };
    const Field fields[] = {
        {FromEdges(148, 245, 311, 272), "Starting Units", "starting_units_left", "starting_units_right"},
        {FromEdges(325, 245, 488, 272), "Starting Cash", "starting_cash_left", "starting_cash_right"},
        {FromEdges(148, 332, 311, 359), "Map", "autoplace_units_left", "autoplace_units_right"},
        {FromEdges(319, 332, 482, 359), "Game Style", "game_style_left", "game_style_right"},
    };
    std::vector<Label> labels = {Title(fonts, "Campaign Settings"),
                                 MakeLabel(fonts, 18, {60, 100, 520, 28}, "Your Side")};
    std::vector<Panel> panels;
    for (const Field& f : fields) {
        labels.push_back(MakeLabel(fonts, 15, {f.box.x, f.box.y - 26, f.box.w, 24}, f.label));
        panels.push_back({f.box, kWell});
    }
    if (!w.Background("Background", kScreenWidth, kScreenHeight,
                      Backdrop(kScreenWidth, kScreenHeight, kSlate, panels, labels)))
        return false;
    // Back and Continue stay below the strip of the screen's notices (120, 395 to 520, 415).
    if (!w.Button("button_union", {150, 134, 160, 34}, "Union") ||
        !w.Button("button_confed", {330, 134, 160, 34}, "Confederacy") ||
        !w.Button("button_back", {60, 420, 140, 38}, "Back") ||
        !w.Button("button_continue", {440, 420, 140, 38}, "Continue"))
        return false;
    for (const Field& f : fields) {
        const int y = f.box.y + f.box.h + 4;
        if (!w.Arrow(f.left, {f.box.x, y, 30, 22}, Glyph::Left) ||
            !w.Arrow(f.right, {f.box.x + f.box.w - 30, y, 30, 22}, Glyph::Right))
            return false;
    }
    return w.Write();
}

// The list of set-ups on the left, the chosen one's title and description on the right, the
// description's scroll bar where the screen puts it.
bool WriteHistoricalScreen(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "historicalreenactment", path, "historicalreenactment.bin"))
        return false;
    Layout w(path, fonts);
    constexpr int kBarX = 533, kBarY = 131, kBarHeight = 234;
    const std::vector<Label> labels = {
        Title(fonts, "Historical Scenarios"),
        MakeLabel(fonts, 16, {88, 92, 156, 24}, "Scenarios"),
        MakeLabel(fonts, 16, {257, 92, 231, 24}, "About the Scenario"),
    };
    const std::vector<Panel> panels = {
        {FromEdges(88, 119, 243, 365), kParchment},
        {FromEdges(257, 119, 487, 365), kParchment},
        {{kBarX - 2, kBarY - 2, 26, kBarHeight + 4}, kSlateDeep},
    };
    if (!w.Background("Background", kScreenWidth, kScreenHeight,
                      Backdrop(kScreenWidth, kScreenHeight, Opaque(90, 60, 40), panels, labels)))
        return false;
    // The bar moves 24 pixels a line; it is shown at its place by the screen.
    if (!w.Add("highlightbar", {0, 0, 156, 24}, {SelectionBar(156, 24)}, false, 1) ||
        !AddScrollBar(w, 0, 0, kBarHeight, "ScrollUp", "ScrollDown", "vert_scrollbar", "vert_scrollnub") ||
        !w.Button("button_back", {88, 410, 140, 38}, "Back") ||
        !w.Button("button_continue", {412, 410, 140, 38}, "Continue"))
        return false;
    return w.Write();
}

// The saves in a list at the screen's place, its scroll bar beside it (the bar stands at the
// origin, so its images carry their screen places).
bool WriteLoadGameScreen(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "loadgamescreen", path, "loadgamescreen.bin"))
        return false;
    Layout w(path, fonts);
    // The screen writes its errors under the list (90, 370 to 485, 392), above the buttons.
    const Box list = FromEdges(90, 130, 485, 365);
    const std::vector<Label> labels = {Title(fonts, "Load Game"),
                                       MakeLabel(fonts, 16, {90, 100, 396, 26}, "Saved Campaigns")};
    if (!w.Background("Background", kScreenWidth, kScreenHeight,
                      Backdrop(kScreenWidth, kScreenHeight, kSlate,
                               {{list, kWell}, {{490, 128, 26, list.h + 4}, kSlateDeep}}, labels)))
        return false;
    const int line = ListLineHeight(fonts);
    if (!w.Add("highlight", {0, 0, list.w, line}, {SelectionBar(list.w, line)}, false, 1) ||
        !AddScrollBar(w, 492, list.y, list.h, "ScrollUp", "ScrollDown", "slider_bar", "scroll_nub") ||
        !w.Button("Button_MainMenu", {90, 400, 150, 38}, "Main Menu") ||
        !w.Button("Button_Load", {335, 400, 150, 38}, "Load"))
        return false;
    return w.Write();
}

// Eight fields the screen places, each with its label above and its arrows below.
bool WriteSettingsScreen(const fs::path& dataFolder, CFontManager& fonts) {
    fs::path path;
    if (!MakeFolder(dataFolder, "settingsscreen", path, "settingsscreen.bin"))
        return false;
    Layout w(path, fonts);
    struct Field {
        Box box;
        const char* label;
        const char* arrows; // the elements' middle part
    };
    const Field fields[] = {
        {FromEdges(53, 124, 207, 144), "Shadows", "Shadow"},
        {FromEdges(53, 221, 207, 241), "Resolution", "Resolution"},
        {FromEdges(151, 325, 305, 345), "Scenery", "Scenery"},
        {FromEdges(245, 124, 399, 144), "Texture Detail", "Texture"},
        {FromEdges(243, 221, 397, 241), "Colour Depth", "Color"},
        {FromEdges(339, 325, 493, 345), "Lighting", "Lighting"},
        {FromEdges(433, 124, 587, 144), "Sound Effects", "Sound"},
        {FromEdges(431, 221, 585, 241), "Music", "Music"},
    };
    std::vector<Label> labels = {Title(fonts, "Settings")};
    std::vector<Panel> panels;
    for (const Field& f : fields) {
        labels.push_back(MakeLabel(fonts, 15, {f.box.x, f.box.y - 26, f.box.w, 24}, f.label));
        panels.push_back({f.box, kWell});
    }
    if (!w.Background("Background", kScreenWidth, kScreenHeight,
                      Backdrop(kScreenWidth, kScreenHeight, Opaque(40, 70, 50), panels, labels)))
        return false;
    for (const Field& f : fields) {
        const int y = f.box.y + f.box.h + 4;
        const std::string base = std::string("Button_") + f.arrows;
        if (!w.Arrow(base + "_Left", {f.box.x, y, 30, 22}, Glyph::Left) ||
            !w.Arrow(base + "_Right", {f.box.x + f.box.w - 30, y, 30, 22}, Glyph::Right))
            return false;
    }
    if (!w.Button("Button_AutoConfigure", {60, 414, 180, 38}, "Auto-configure") ||
        !w.Button("Button_Accept", {400, 414, 180, 38}, "Accept"))
        return false;
    return w.Write();
}

} // namespace frontend

bool WriteFrontEndArt(const fs::path& dataFolder) {
    CFontManager fonts((dataFolder / "fonts").string().c_str());
    using namespace frontend;
    return WriteMainMenu(dataFolder, fonts) && WriteNewGameScreen(dataFolder, fonts) &&
           WriteGamePlaySettings(dataFolder, fonts) && WriteHistoricalScreen(dataFolder, fonts) &&
           WriteLoadGameScreen(dataFolder, fonts) && WriteSettingsScreen(dataFolder, fonts) &&
           WriteSaveGameScreen(dataFolder, fonts) && WriteEscapeMenu(dataFolder, fonts) &&
           WriteChatScreen(dataFolder, fonts) && WriteWinLose(dataFolder, fonts);
}

} // namespace datagen
