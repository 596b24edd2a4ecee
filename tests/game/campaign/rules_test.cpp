// The rules files as the world reads them at construction and on every reset: the economy,
// the generals pool with the program's two extra generals, and the ten battle unit types.

#include "tests/game/campaign/campaign_world_fixture.h"
#include "tests/support/comma_locale.h"

#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

// Each test writes small rules files, builds a world from them and compares the parsed records
// with expected values. The files must be written before MakeWorld, because the world reads them
// while it is constructed; a later edit shows up after ResetCampaign. Tests that look for debug
// text create their DebugCapture before the world, so that messages from construction land in it.
// The last test needs no world, as it calls lookups by number.
class Rules : public testsupport::CampaignWorldTest {};

// The count comes from n alone and is not checked against the sections, so a test can announce
// more generals than it describes.
std::string Generals(int n, const std::string& sections) {
    return "[global]\nnumTotalGenerals=" + std::to_string(n) + "\n" + sections;
}

TEST_F(Rules, AnEmptyGeneralsFileStillGivesTheTwoExtraGenerals) {
    WriteRules("Generals.ini", "");
    CAppWorld& w = MakeWorld();
    ASSERT_EQ(w.GeneralPool().size(), 2u);
    // With no generals from the file the extras start at index 0, so one number serves as pool
    // index, side and icon index.
    for (int side = 0; side < 2; ++side) {
        const GeneralRecord& g = w.GeneralPool()[static_cast<std::size_t>(side)];
        EXPECT_EQ(g.poolIndex, side);
        EXPECT_EQ(g.side, side);
        EXPECT_STREQ(g.name, CAppWorld::kExtraGeneralName);
        EXPECT_STREQ(g.iconSpriteName, CAppWorld::kExtraGeneralIcons[side]);
        EXPECT_EQ(g.inUse, 0);
    }
    // Neither extra is ever offered as an ordinary general.
    EXPECT_EQ(w.FindAvailableGeneral(0), -1);
    EXPECT_EQ(w.FindAvailableGeneral(1), -1);
}

TEST_F(Rules, OnlyAPositiveUnionValueMakesAUnionGeneral) {
    const struct {
        // Null writes no union line at all, while "" writes the key with nothing after the equals
        // sign. Both end up on side 1, the same as zero and the negative values.
        const char* value; // null: no key
        int side;
    } cases[] = {{"1", 0}, {"7", 0}, {"0", 1}, {"-1", 1}, {"-30", 1}, {"", 1}, {nullptr, 1}};
    std::string sections;
    int i = 0;
    for (const auto& c : cases) {
        sections += "[" + std::to_string(i++) + "]\nname=G\n";
        if (c.value)
            sections += std::string("union=") + c.value + "\n";
    }
    // After the loop i is the number of cases, 7, so the pool holds 9 generals and the extras sit
    // at 7 and 8.
    WriteRules("Generals.ini", Generals(i, sections));
    CAppWorld& w = MakeWorld();
    ASSERT_EQ(w.GeneralPool().size(), static_cast<std::size_t>(i + 2));
    for (int k = 0; k < i; ++k)
        EXPECT_EQ(w.GeneralPool()[static_cast<std::size_t>(k)].side, cases[k].side) << "union=" << cases[k].value;
    // The extras follow the file's generals: Union, then Confederacy.
    EXPECT_EQ(w.GeneralPool()[static_cast<std::size_t>(i)].side, 0);
    EXPECT_EQ(w.GeneralPool()[static_cast<std::size_t>(i + 1)].side, 1);
}

TEST_F(Rules, GeneralCountIsHeldToZeroThrough254) {
    const struct {
        int n;
        // The held count plus the two extras: -5 becomes 0 and gives 2, 254 gives 256, and 100000
        // is held to 254 and gives 256 too.
        std::size_t pool;
    } cases[] = {{-5, 2}, {0, 2}, {3, 5}, {254, 256}, {100000, 256}};
    for (const auto& c : cases) {
        WriteRules("Generals.ini", Generals(c.n, ""));
        // A fresh capture for each count, so a line printed for an earlier one cannot satisfy the
        // check below.
        platform::DebugCapture capture;
        CAppWorld& w = MakeWorld();
        EXPECT_EQ(w.GeneralPool().size(), c.pool) << c.n;
        EXPECT_EQ(capture.Contains("numTotalGenerals"), c.n < 0 || c.n > 254) << c.n;
        // Sections that are missing give the defaults.
        if (c.pool > 2) {
            // Index 0 belongs to the file's generals here, since the extras come last; its name is
            // the default for a missing section.
            EXPECT_STREQ(w.GeneralPool()[0].name, "ERROR");
        }
    }
}

TEST_F(Rules, OverlongTextsAreCutToTheirFieldsWithADebugLine) {
    const std::string longName(300, 'n'), longIcon(200, 'i'), longMesh(400, 'm');
    WriteRules("Generals.ini", Generals(1, "[0]\nunion=1\nname=" + longName + "\nIconSpriteName=" + longIcon + "\n"));
    WriteRules("MilitaryUnits.ini", "[UNION_CANNON]\nmesh_name=" + longMesh + "\nFriendlyName=Guns\n");
    platform::DebugCapture capture;
    CAppWorld& w = MakeWorld();
    const GeneralRecord& g = w.GeneralPool()[0];
    // Comparing the whole string checks both where the cut falls and that nothing follows it.
    EXPECT_EQ(std::string(g.name), longName.substr(0, 127));
    EXPECT_EQ(std::string(g.iconSpriteName), longIcon.substr(0, 127));
    const UnitTypeRecord& u = w.unitTypes[UNIT_TYPE_UNION_CANNON];
    EXPECT_EQ(std::string(u.meshName), longMesh.substr(0, 255));
    // The second and third meshes default to the (cut) first one.
    EXPECT_EQ(std::string(u.meshName2), longMesh.substr(0, 255));
    // The key after the overlong one still reads normally.
    EXPECT_STREQ(u.friendlyName, "Guns");
    EXPECT_TRUE(capture.Contains("name of 300 characters cut to 127"));
    EXPECT_TRUE(capture.Contains("[UNION_CANNON] mesh_name has 400 characters; cut to 255."));
}

TEST_F(Rules, UnitTypesReadTheirSectionsInBattleOrderWithTheirDefaults) {
    // The sections stand in a different order from the unit types, so records must be matched by
    // section name. The values also mix notations: a hexadecimal number, a number with trailing
    // words and text padded with blanks.
    WriteRules("MilitaryUnits.ini", "[CONFEDERATE_MORTAR]\nmesh_name=data/People/m.mesh\nFOV=90\nMaxFiringRange=12.5\n"
                                    "MinFiringRange=3\nIsUnion=0\nWeaponDamageMax=0x10\nMovesPerTurn=3 moves\n"
                                    "[UNION_MUSKETEER]\nIsUnion=5\nMoveRange=4.25\nmesh_name3=third.mesh\n"
                                    "description=  Line infantry  \n");
    platform::DebugCapture capture;
    CAppWorld& w = MakeWorld();
    EXPECT_TRUE(capture.Contains("Reading Military Unit info from INI...\n"));

    const UnitTypeRecord& mortar = w.unitTypes[UNIT_TYPE_CONFEDERATE_MORTAR];
    EXPECT_STREQ(mortar.meshName, "data/People/m.mesh");
    // FOV is given in degrees and stored in radians: 90 becomes 1.5707952.
    EXPECT_FLOAT_EQ(mortar.fov, 1.5707952f);
    EXPECT_LT(mortar.fov, 1.5707964f); // a little less than pi / 2
    EXPECT_EQ(mortar.maxFiringRange, 12.5f);
    // Squares are stored beside the ranges: 12.5 * 12.5 = 156.25 and 3 * 3 = 9. These values are
    // exact in binary, so plain equality is enough.
    EXPECT_EQ(mortar.maxFiringRangeSquared, 156.25f);
    EXPECT_EQ(mortar.minFiringRangeSquared, 9.0f);
    // 0x10 is read as hexadecimal, giving 16; the next value, "3 moves", stops at the blank and
    // gives 3.
    EXPECT_EQ(mortar.weaponDamageMax, 16);
    EXPECT_EQ(mortar.movesPerTurn, 3);
    EXPECT_EQ(mortar.isUnion, 0);

    const UnitTypeRecord& musketeer = w.unitTypes[UNIT_TYPE_UNION_MUSKETEER];
    // Any positive flag is not kept as written: 5 is stored as 1.
    EXPECT_EQ(musketeer.isUnion, 1);
    EXPECT_EQ(musketeer.moveRange, 4.25f);
    EXPECT_STREQ(musketeer.meshName, "xxx.mesh");
    // With no mesh_name the first mesh takes its default and the second follows it; the third has
    // its own key and keeps that.
    EXPECT_STREQ(musketeer.meshName2, "xxx.mesh");
    EXPECT_STREQ(musketeer.meshName3, "third.mesh");
    EXPECT_EQ(musketeer.description, "Line infantry");

    // A section the file lacks: every default of the table.
    const UnitTypeRecord& cavalry = w.unitTypes[UNIT_TYPE_UNION_CAVALRY];
    EXPECT_EQ(cavalry.movesPerTurn, 1);
    EXPECT_EQ(cavalry.moveRange, 10.0f);
    EXPECT_EQ(cavalry.infantryDamage, 10.0f);
    EXPECT_EQ(cavalry.cavalryDamage, 10.0f);
    EXPECT_EQ(cavalry.artilleryDamage, 10.0f);
    EXPECT_EQ(cavalry.infantryResistance, 0.0f);
    EXPECT_EQ(cavalry.fov, 0.0f);
    // The default for these two names is the text "0.0", not an empty string, unlike the
    // description and sound below.
    EXPECT_STREQ(cavalry.friendlyName, "0.0");
    EXPECT_STREQ(cavalry.attachName, "0.0");
    EXPECT_TRUE(cavalry.description.empty());
    EXPECT_TRUE(cavalry.moveAcceptedSound.empty());
}

TEST_F(Rules, FloatsReadTheSameUnderACommaLocale) {
    locale_t comma = testsupport::CommaLocale(dir);
    if (comma == locale_t(0))
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not build one";
    WriteRules("MilitaryUnits.ini", "[UNION_CANNON]\nMaxFiringRange=12.5\nReloadTime=0.75\n");
    const locale_t previous = uselocale(comma);
    // Proves the comma locale is in force: strtod stops at the point and returns 12. Without this
    // check the test could pass under an ordinary locale and show nothing.
    ASSERT_EQ(std::strtod("12.5", nullptr), 12.0); // what a locale-bound reading would give
    CAppWorld& w = MakeWorld();
    // The thread must leave the comma locale before it is freed. The world has already stored its
    // numbers, so the checks can run afterwards.
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(w.unitTypes[UNIT_TYPE_UNION_CANNON].maxFiringRange, 12.5f);
    EXPECT_EQ(w.unitTypes[UNIT_TYPE_UNION_CANNON].maxFiringRangeSquared, 156.25f);
    EXPECT_EQ(w.unitTypes[UNIT_TYPE_UNION_CANNON].reloadTime, 0.75f);
}

TEST_F(Rules, GlobalsFillTheEconomyAndTheFirstSpawnCountdowns) {
    WriteRules("globals.ini", "[Globals]\nInitialCash=1500\nBonusPerCityOwned=200\nBonusPerLocationOwned=50\n"
                              "BonusPerStateOwned=300\nTurnsPerInfantry=2\nTurnsPerRifleman=3\nTurnsPerCavalry=4\n"
                              "TurnsPerCannon=5\nTurnsPerMortar=6\nTurnsPerGeneral=7\nCostPerCannon=400\n"
                              "CostPerGeneral=1000\nNumMortarsPerSpawn=2\n");
    CAppWorld& w = MakeWorld();
    EXPECT_EQ(w.initialCash, 1500);
    EXPECT_EQ(w.bonusPerCityOwned, 200);
    EXPECT_EQ(w.bonusPerLocationOwned, 50);
    EXPECT_EQ(w.bonusPerStateOwned, 300);
    EXPECT_EQ(w.unitCost[UNIT_CANNON], 400);
    // A cost without a key is 0.
    EXPECT_EQ(w.unitCost[UNIT_INFANTRY], 0);
    EXPECT_EQ(w.generalCost, 1000);
    EXPECT_EQ(w.unitsPerSpawn[UNIT_MORTAR], 2);
    EXPECT_EQ(w.turnLimitPerBattle, 24); // no key
    const TurnState& turn = *w.GetTurnState();
    // The file gives 2 to 6 turns in the order of the unit kinds, so kind k starts at k + 2.
    for (int k = 0; k < UNIT_KIND_COUNT; ++k)
        EXPECT_EQ(turn.spawnCountdowns[k], k + 2);
    EXPECT_EQ(turn.generalCountdown, 7);

    // A reset reads the file again: edits between games take effect.
    WriteRules("globals.ini", "[Globals]\nTurnLimitPerBattle=9\nTurnsPerInfantry=11\n");
    w.ResetCampaign();
    EXPECT_EQ(w.turnLimitPerBattle, 9);
    // The new file has no InitialCash, so the value returns to 0 instead of keeping the 1500 read
    // before.
    EXPECT_EQ(w.initialCash, 0);
    EXPECT_EQ(w.GetTurnState()->spawnCountdowns[UNIT_INFANTRY], 11);
}

TEST_F(Rules, MissingRulesFilesGiveDefaultsAndOneLineEach) {
    platform::DebugCapture capture;
    CAppWorld& w = MakeWorld();
    EXPECT_EQ(w.GeneralPool().size(), 2u);
    EXPECT_EQ(w.turnLimitPerBattle, 24);
    EXPECT_STREQ(w.unitTypes[0].meshName, "xxx.mesh");
    const std::string text = capture.Text();
    for (const char* file : {"globals.ini", "Generals.ini", "MilitaryUnits.ini"}) {
        const std::string line = std::string("/data/ini/") + file + " not found";
        const std::size_t first = text.find(line);
        EXPECT_NE(first, std::string::npos) << file;
        // Searching from one past the first match finds a repeat. If there was no match, npos + 1
        // wraps to 0 and the whole text is searched again, so this check still passes and only the
        // one above fails.
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << file;
    }
}

TEST_F(Rules, InterfaceSoundsAreRegisteredOnceInTheirOrder) {
    // The click file exists on disk, while none.wav is never written, so the two keys cover a
    // found and a missing sound.
    dir.Write("data/sounds/ui/click.wav", "RIFF");
    WriteRules("globals.ini", "[GlobalSounds]\nGLOBAL_SOUND_SHELL_UI_DOWNCLICK=data/sounds/ui/click.wav\n"
                              "GLOBAL_SOUND_ERROR=data/sounds/ui/none.wav\n");
    CAppWorld& w = MakeWorld();
    EXPECT_TRUE(w.GetGlobalSounds().empty()); // the application frame loads them after construction
    w.LoadGlobalSounds();
    ASSERT_EQ(w.GetGlobalSounds().size(), 6u);
    // All six slots exist whatever the file names. Slot 2, the down click, has a handle of zero or
    // more; the missing file and the absent keys leave negative values.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w.GetGlobalSounds()[static_cast<std::size_t>(i)] >= 0, i == 2) << i;
}

TEST(UnitTypeNames, ByCampaignKindWithEmptyForNone) {
    const struct {
        int type;
        const char* name;
    } cases[] = {{-1, "Empty"}, {0, "Musketeer"}, {1, "Rifleman"}, {2, "Cavalry"},
                 {3, "Cannon"}, {4, "Mortar"},    {5, ""},         {-2, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(CAppWorld::GetUnitTypeName(c.type), c.name) << c.type;
    // These numbers index the ten battle unit types, not the five campaign kinds above: 3 is a
    // mortar here but a cannon there. Past the last type, 9, the result is null rather than an
    // empty string.
    EXPECT_STREQ(UnitTypeSectionName(3), "CONFEDERATE_MORTAR");
    EXPECT_STREQ(UnitTypeSectionName(9), "UNION_CANNON");
    EXPECT_EQ(UnitTypeSectionName(10), nullptr);
}

} // namespace
