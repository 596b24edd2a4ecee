// Walks through the front end as a player does: the game's own executable, headless on the test
// clock, fed a script of clicks at the elements' places in the generated art sets and at
// locations found through the map model. Each walk runs in a folder of its own holding the game
// and a copy of the generated data.

#include "engine/image/surface_desc.h"
#include "engine/ui/art_set.h"
#include "game/campaign/bv_settings.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/overview_map.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Point {
    int x = -1, y = -1;
};

const std::string kMainMenu = "data/ui/mainmenu/mainmenu.bin";
const std::string kNewGame = "data/ui/newgamescreen/newgamescreen.bin";
const std::string kGamePlay = "data/ui/gameplaysettings/gameplaysettings.bin";
const std::string kHistorical = "data/ui/historicalreenactment/historicalreenactment.bin";
const std::string kLoad = "data/ui/loadgamescreen/loadgamescreen.bin";
const std::string kSave = "data/ui/Save_Game_Screen/save_game_screen.bin";
const std::string kEscape = "data/ui/EscapeMenu/EscapeMenu.bin";
const std::string kMapLayout = "data/ui/mapscreen/mapscreen640.bin";

class FrontEndWalk : public testsupport::GeneratedDataTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        std::error_code ec;
        fs::create_hard_link(BREVOLT_GAME, Game(), ec);
        if (ec)
            fs::copy_file(BREVOLT_GAME, Game(), ec);
        ASSERT_FALSE(ec) << ec.message();
        fs::copy(generated->Path() + "/data", run.File("data"), fs::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
        // A player's windowed game at the front end's size, so that the client area and the game
        // screen are one: pointer positions are client pixels.
        CBVSettings settings;
        settings.SetFolder(run.Path());
        settings.Load();
        settings.display.fullScreen = 0;
        settings.display.width = 640;
        settings.display.height = 480;
        ASSERT_TRUE(settings.Save());
    }

    std::string Game() const { return run.File("Brevolt"); }
    std::string Data(const std::string& path) const { return run.File(path); }

    // The centre of an element of an art set of the run's data: its hit rectangle, or the
    // picture's bounds; (-1, -1) when the set or the element is missing.
    Point Element(const std::string& layout, const char* element) const {
        CArtset art;
        if (!art.Load(Data(layout).c_str()))
            return {};
        CArtsetSprite* sprite = art.CreateSprite(element);
        if (!sprite)
            return {};
        ImageRect r;
        if (!sprite->GetHitRect(&r))
            sprite->GetBounds(&r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // "click x y" at an element placed at (dx, dy).
    std::string ClickOn(const std::string& layout, const char* element, int dx = 0, int dy = 0) const {
        const Point p = Element(layout, element);
        EXPECT_GE(p.x, 0) << layout << " " << element;
        return Click({p.x + dx, p.y + dy});
    }
    static std::string Click(Point p) { return "click " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n"; }
    // Where a centred screen's background starts on the 640 x 480 client area.
    Point Centred(const std::string& layout) const {
        CArtset art;
        CArtsetSprite* background = art.Load(Data(layout).c_str()) ? art.CreateSprite("Background") : nullptr;
        if (!background)
            return {0, 0};
        return {(640 - background->GetWidth()) / 2, (480 - background->GetHeight()) / 2};
    }
    // A button of the map screen's bottom plate in the 640 x 480 game mode.
    Point MapButton(const char* element, int dx, int dy) const {
        CArtset art;
        if (!art.Load(Data(kMapLayout).c_str()))
            return {};
        CArtsetSprite* bottom = art.CreateSprite("BottomPlate");
        const Point p = Element(kMapLayout, element);
        const int x0 = static_cast<int>(640.0f * CMapScreen::kLeftPlateWidth);
        const int y0 = 480 - (bottom ? bottom->GetHeight() : 0);
        return {p.x + x0 + static_cast<int>(static_cast<float>(dx) * 0.625f),
                p.y + y0 + static_cast<int>(static_cast<float>(dy) * 0.625f)};
    }

    // The map of the run's data, loaded as the game loads it.
    void LoadMap(OverviewMap& map) const {
        const std::string old = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(run.Path()));
        platform::FlushProfileCache();
        map.Load(0);
        platform::SetWorkingDirectory(old);
        platform::FlushProfileCache();
        ASSERT_GT(map.GetLocationCount(), 2);
    }
    // A point of the 640 x 480 map screen, at its first zoom, that picks the location: of all the
    // points off the plates that pick it, the one nearest their middle. (-1, -1) for none.
    static Point OnMap(const OverviewMap& map, int location) {
        // The whole map shows at the first zoom, so the camera stays at the map's centre.
        const float zoom = 1024.0f / (480.0f * CMapScreen::kMapAreaHeight);
        auto pick = [&](int sx, int sy) {
            const float mx = (static_cast<float>(sx) - 640.0f * CMapScreen::kMapCentreX) * zoom + 512.0f;
            const float my = (static_cast<float>(sy) - 480.0f * CMapScreen::kMapCentreY) * zoom + 512.0f;
            for (int i = 0; i < map.GetLocationCount(); ++i)
                if (map.locations[static_cast<std::size_t>(i)].region.HitTest(mx, my))
                    return i;
            return -1;
        };
        std::vector<Point> hits;
        long long sumX = 0, sumY = 0;
        // Inside the edges where the pointer would scroll the view, and off the plates.
        for (int sy = 80; sy < 400; ++sy)
            for (int sx = 100; sx < 615; ++sx)
                if (pick(sx, sy) == location) {
                    hits.push_back({sx, sy});
                    sumX += sx;
                    sumY += sy;
                }
        if (hits.empty())
            return {};
        const long long n = static_cast<long long>(hits.size());
        const Point middle{static_cast<int>(sumX / n), static_cast<int>(sumY / n)};
        Point best = hits.front();
        long long bestDistance = -1;
        for (const Point& p : hits) {
            const long long dx = p.x - middle.x, dy = p.y - middle.y, d = dx * dx + dy * dy;
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = p;
            }
        }
        return best;
    }
    std::vector<std::uint8_t> Bytes(const std::string& path) const {
        return platform::ReadWholeFile(Data(path)).value_or(std::vector<std::uint8_t>{});
    }

    // Runs the game on a script; its exit status (-1 when there is none).
    int Play(const std::string& script) {
        const std::string scriptPath = run.Write("walk.txt", script);
        fs::create_directories(run.File("config"));
        const std::string command = "cd '" + run.Path() + "' && XDG_RUNTIME_DIR= BREVOLT_CONFIG_DIR='" +
                                    run.File("config") + "' SDL_AUDIODRIVER=dummy BREVOLT_SCRIPT='" + scriptPath +
                                    "' '" + Game() + "' > '" + run.File("log.txt") + "' 2>&1; echo $? > '" +
                                    run.File("status.txt") + "'";
        if (std::system(command.c_str()) != 0)
            return -1;
        std::ifstream in(run.File("log.txt"));
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
        int status = -1;
        std::ifstream(run.File("status.txt")) >> status;
        return status;
    }
    bool Logged(const std::string& line) const { return log.find(line) != std::string::npos; }
    // The lines of the log that hold text, in order.
    std::vector<std::string> LinesWith(const std::string& text) const {
        std::vector<std::string> out;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }

    // Every layer list the run went through names at most two screens besides the map screen and
    // the message overlay, and two only for one step: the old screen is gone a step later.
    void ExpectNoStaleScreens() const {
        int previousMs = -1;
        int previousCount = 0;
        for (const std::string& line : LinesWith(" ms: layers ")) {
            int ms = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "Script: %d ms:", &ms), 1) << line;
            const std::string names = line.substr(line.find("layers ") + 7);
            int count = 0;
            std::istringstream in(names);
            for (std::string name; std::getline(in, name, ',');) {
                while (!name.empty() && name.front() == ' ')
                    name.erase(name.begin());
                count += name != "CMapScreen" && name != "<Message Manager>";
            }
            EXPECT_LE(count, 2) << line;
            if (previousCount == 2) {
                EXPECT_LE(ms - previousMs, 33) << line;
            }
            previousMs = ms;
            previousCount = count;
        }
    }

    // To the main menu, skipping the maker splash with Escape.
    static std::string ToMainMenu() {
        return "screen <Splash Screen>\n"
               "noscreen <Splash Screen>\n"
               "screen <Maker Splash>\n"
               "wait 500\n"
               "key Escape\n"
               "screen <Main Menu>\n"
               "noscreen <Maker Splash>\n"
               "wait 300\n";
    }

    testsupport::TempDir run;
    std::string log;
};

TEST_F(FrontEndWalk, SplashesThenTheMainMenuWhoseExitEndsTheProgram) {
    const int status = Play(ToMainMenu() + ClickOn(kMainMenu, "Button_Exit") + "noscreen <Main Menu>\n");
    EXPECT_EQ(status, 0) << log;
    EXPECT_FALSE(Logged("Script: failed")) << log;
    EXPECT_TRUE(Logged("Program should quit normally now...\n")) << log;
    // The splashes follow each other and no old screen outlives its successor by more than a step.
    const std::vector<std::string> layers = LinesWith("Script: ");
    EXPECT_FALSE(layers.empty());
    for (const std::string& line : LinesWith("layers "))
        EXPECT_EQ(line.find("<Splash Screen>, <Maker Splash>"), std::string::npos) << line;
}

TEST_F(FrontEndWalk, ANewCampaignAgainstTheComputerIsSavedAbandonedLoadedAndSavesTheSameBytes) {
    OverviewMap map;
    LoadMap(map);
    map.AssignStartingStates(0);
    // The human plays the Union (player 0), which holds the northern states: the first of them
    // that a click can reach takes every placement.
    Point own;
    for (int i = 0; i < map.GetLocationCount() && own.x < 0; ++i)
        if (map.locations[static_cast<std::size_t>(i)].owner == 0)
            own = OnMap(map, i);
    ASSERT_GE(own.x, 0);

    const Point escape = Centred(kEscape), save = Centred(kSave);
    auto saveAs = [&](const std::string& name) {
        return "key Escape\n"
               "screen <Escape Menu>\n"
               "wait 300\n" +
               ClickOn(kEscape, "Button_SaveGame", escape.x + 11, escape.y + 90) +
               "screen <Save Game Screen>\n"
               "noscreen <Escape Menu>\n"
               "wait 300\n" +
               // Into the name field (85, 107 to 333, 125 over the background), then the name.
               Click({save.x + 200, save.y + 116}) + "type " + name + "\n" + "wait 300\n" +
               ClickOn(kSave, "button_save", save.x, save.y) +
               "noscreen <Save Game Screen>\n"
               "wait 500\n";
    };
    auto abandon = [&] {
        return "key Escape\n"
               "screen <Escape Menu>\n"
               "wait 300\n" +
               ClickOn(kEscape, "AbortGame", escape.x + 11, escape.y + 146) +
               "screen <Main Menu>\n"
               "noscreen CMapScreen\n"
               "noscreen <Escape Menu>\n"
               "wait 500\n";
    };

    std::string script = ToMainMenu() + ClickOn(kMainMenu, "Button_New") +
                         "screen CNewGameScreen\n"
                         "noscreen <Main Menu>\n"
                         "wait 300\n" +
                         ClickOn(kNewGame, "button_cpu") + ClickOn(kNewGame, "button_start") +
                         "screen CGamePlaySettings\n"
                         "wait 300\n" +
                         ClickOn(kGamePlay, "button_union") + ClickOn(kGamePlay, "button_continue") +
                         "screen CMapScreen\n"
                         "noscreen CGamePlaySettings\n"
                         "wait 1000\n";
    // Five groups of infantry and a general each; the computer places between the human's turns.
    // Clicks past the placement only select the location.
    for (int i = 0; i < 8; ++i)
        script += Click(own) + "wait 4000\n";
    // A turn of each: the human ends its turn, the computer plays one.
    script += Click(MapButton("button_endturn", 183, 34)) + "wait 20000\n";
    script += saveAs("walk1") + abandon();
    script += ClickOn(kMainMenu, "Button_Load") +
              "screen <Load Game Screen>\n"
              "wait 300\n"
              // The list's first line: the list starts at 90, 130.
              "click 200 139\n"
              "wait 300\n" +
              ClickOn(kLoad, "Button_Load") +
              "screen CMapScreen\n"
              "noscreen <Load Game Screen>\n"
              "wait 1000\n" +
              saveAs("walk2") + abandon() + ClickOn(kMainMenu, "Button_Exit") + "noscreen <Main Menu>\n";

    const int status = Play(script);
    EXPECT_EQ(status, 0) << log;
    EXPECT_FALSE(Logged("Script: failed")) << log;
    EXPECT_TRUE(Logged("Program should quit normally now...\n"));

    ExpectNoStaleScreens();
    // The screens in the order of the walk.
    std::vector<std::string> reached;
    for (const std::string& line : LinesWith(": reached "))
        reached.push_back(line.substr(line.find(": reached ") + 10));
    const std::vector<std::string> expected = {
        "<Splash Screen>", "<Maker Splash>",     "<Main Menu>",   "CNewGameScreen", "CGamePlaySettings",  "CMapScreen",
        "<Escape Menu>",   "<Save Game Screen>", "<Escape Menu>", "<Main Menu>",    "<Load Game Screen>", "CMapScreen",
        "<Escape Menu>",   "<Save Game Screen>", "<Escape Menu>", "<Main Menu>",
    };
    EXPECT_EQ(reached, expected);
    // Both sides placed and played; the load found the save in the folder.
    EXPECT_TRUE(Logged("MESSAGE_PLACE_GENERAL"));
    EXPECT_TRUE(Logged("YOU CLICKED THE END TURN BUTTON"));
    EXPECT_TRUE(Logged("CPU SAYS: Hmm, what shall I do?"));

    const std::vector<std::uint8_t> first = Bytes("data/savedgames/walk1.sav");
    const std::vector<std::uint8_t> second = Bytes("data/savedgames/walk2.sav");
    ASSERT_GT(first.size(), 100u);
    EXPECT_EQ(first, second);
}

TEST_F(FrontEndWalk, AHistoricalSetUpWhereTheComputerHoldsOneEmptyPlaceIsWonByTheFirstCommand) {
    OverviewMap map;
    LoadMap(map);
    // The human's general stands where a click reaches it, next to a place of the computer's
    // that is no fort (a fort would keep the computer in the game).
    int own = -1, theirs = -1;
    Point ownAt;
    for (int i = 0; i < map.GetLocationCount() && own < 0; ++i) {
        const Location& l = map.locations[static_cast<std::size_t>(i)];
        const Point p = OnMap(map, i);
        if (p.x < 0)
            continue;
        for (std::int32_t n : l.adjacent)
            if (n >= 0 && n < map.GetLocationCount() &&
                map.locations[static_cast<std::size_t>(n)].type != LOCATION_FORT) {
                own = i;
                theirs = n;
                ownAt = p;
                break;
            }
    }
    ASSERT_GE(own, 0);
    const std::string set_up = std::string("[GENERAL_INFO]\nScenarioName=A Last Stand\n\n"
                                           "[PLAYER1SETUP]\nside=0\ncash=500\n\n[PLAYER2SETUP]\ncash=500\n\n") +
                               "[LOCATION0]\nunique_name=" + map.locations[static_cast<std::size_t>(own)].uniqueName +
                               "\nownership=0\ngeneral=1\nnum_muskets=10\n\n" + "[LOCATION1]\nunique_name=" +
                               map.locations[static_cast<std::size_t>(theirs)].uniqueName + "\nownership=1\n";
    // First in the list, so the screen has it selected.
    run.Write("data/scenario/historical/A Last Stand.ini", set_up);

    const int status = Play(ToMainMenu() + ClickOn(kMainMenu, "Button_History") +
                            "screen CHistoricalReEnactmentScreen\n"
                            "wait 300\n" +
                            ClickOn(kHistorical, "button_continue") +
                            "screen CMapScreen\n"
                            "noscreen CHistoricalReEnactmentScreen\n"
                            "wait 1000\n" +
                            Click(ownAt) +
                            "screen <Final Movie>\n"
                            "wait 1000\n"
                            "key Escape\n"
                            "screen <Main Menu>\n"
                            "noscreen <Final Movie>\n"
                            "noscreen CMapScreen\n"
                            "wait 300\n" +
                            ClickOn(kMainMenu, "Button_Exit") + "noscreen <Main Menu>\n");
    EXPECT_EQ(status, 0) << log;
    EXPECT_FALSE(Logged("Script: failed")) << log;
    EXPECT_TRUE(Logged("Program should quit normally now...\n"));
    ExpectNoStaleScreens();
    // The Union's human won: the North's movie with the victory message.
    EXPECT_TRUE(Logged("data/ui/WinLose/NorthVictory.bin"));
    EXPECT_TRUE(Logged("data/ui/WinLose/victory.bin"));
    // One click: the selection was the campaign's first command, and it ended the campaign.
    EXPECT_EQ(LinesWith("MESSAGE_SELECT_LOCATION").size(), 1u) << log;
    EXPECT_TRUE(Logged(std::string("Clicked on: ") + map.locations[static_cast<std::size_t>(own)].uniqueName));
}

TEST_F(FrontEndWalk, EveryMainMenuButtonLeadsToItsScreenAndBack) {
    // A first start: the settings screen's Accept writes the settings file.
    fs::remove(run.File("settings.dat"));
    struct Visit {
        const char* button;
        const char* screen;
        std::string layout;
        const char* back;
    };
    const Visit visits[] = {
        {"Button_Reference", "<Reference Screen>", "data/ui/Reference_Screen/ReferenceScreen.bin", "button_back"},
        {"Button_Credits", "<Credits Screen>", "data/ui/CreditsScreen/creditsscreen.bin", "ok_button"},
        {"Button_Instructions", "<Documents Screen>", "data/ui/DocumentsScreen/DocumentsScreen.bin", "button_back"},
        {"Button_Options", "<Settings Screen>", "data/ui/settingsscreen/settingsscreen.bin", "Button_Accept"},
        {"Button_History", "CHistoricalReEnactmentScreen", kHistorical, "button_back"},
        {"Button_Load", "<Load Game Screen>", kLoad, "Button_MainMenu"},
        {"Button_New", "CNewGameScreen", kNewGame, "button_back"},
    };
    std::string script = ToMainMenu();
    for (const Visit& v : visits) {
        script += ClickOn(kMainMenu, v.button) + "screen " + v.screen + "\nnoscreen <Main Menu>\nwait 500\n";
        if (std::string(v.screen) == "CNewGameScreen")
            // The network choice stays on the screen until the lobby exists.
            script += ClickOn(kNewGame, "button_network") + ClickOn(kNewGame, "button_start") +
                      "wait 500\nscreen CNewGameScreen\n";
        script += ClickOn(v.layout, v.back) + "screen <Main Menu>\nnoscreen " + v.screen + "\nwait 300\n";
    }
    script += ClickOn(kMainMenu, "Button_Exit") + "noscreen <Main Menu>\n";

    const int status = Play(script);
    EXPECT_EQ(status, 0) << log;
    EXPECT_FALSE(Logged("Script: failed")) << log;
    EXPECT_TRUE(Logged("Program should quit normally now...\n"));
    ExpectNoStaleScreens();
    for (const Visit& v : visits)
        EXPECT_TRUE(Logged(std::string(": reached ") + v.screen)) << v.screen;
    EXPECT_TRUE(fs::exists(run.File("settings.dat")));
}

} // namespace
