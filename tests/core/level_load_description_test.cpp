// The level description's keys, the side-file paths and readers, the load screen's stages and
// the finishing steps, on levels without terrain.
#include "engine/core/byte_io.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_object.h"
#include "engine/core/generic_cam.h"
#include "engine/core/observer_cam.h"
#include "engine/core/octree.h"
#include "tests/core/level_load_fixture.h"

#include <cmath>
#include <cstring>

namespace {

// Lays the words out one after another at four bytes each, so an offset into the block is four
// times the number of words before it: three words end at 12, four at 16. Tests append names and
// stray bytes behind them.
std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint32_t> words) {
    ByteWriter w;
    for (std::uint32_t v : words)
        w.U32(v);
    // The writer is about to go out of scope, so its buffer can be moved out instead of copied.
    return std::move(w.Buffer());
}

// A refused path comes back as an empty string. The rows cover a leading slash of either kind, a
// drive letter with or without a slash after it, and ".." as a path part. An empty value gives the
// same result, so the result alone does not tell a refusal from a blank.
TEST(LevelPaths, DescriptionPathsMustStayUnderTheProgramFolder) {
    platform::DebugCapture capture;
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"data/levels/fort/", "data/levels/fort/"},
        {"data\\levels\\fort\\", "data\\levels\\fort\\"},
        {"ground.mesh", "ground.mesh"},
        {"/etc/levels/", ""},
        {"\\levels\\", ""},
        {"C:\\levels\\", ""},
        {"c:levels/", ""},
        {"data/../../etc/", ""},
        {"data\\..\\..\\etc\\", ""},
        {"..", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LevelDataPath(c.value, "AuxillaryFolder"), c.expected) << c.value;
    // One message anywhere in the captured text satisfies this; the rows themselves are told apart
    // only by their results.
    EXPECT_TRUE(capture.Contains("leaves the program folder"));
    EXPECT_EQ(GetLevelPathParam("SkyMesh = ../sky.mesh", "SkyMesh"), "");
    // The description spells the key "SkyMesh" and the lookup asks for "skymesh", so key names
    // match without regard to case.
    EXPECT_EQ(GetLevelPathParam("SkyMesh = data/sky.mesh", "skymesh"), "data/sky.mesh");
}

// The folder and the file name are joined as they stand, with no separator added:
// "data/levels/fort" yields "fortskeleton.bin". A description therefore has to end its folder with
// a slash.
TEST(LevelPaths, SideFilesAreNamedFromTheFolderAndTheDescriptionPath) {
    EXPECT_EQ(SideFilePath("data/levels/fort", "skeleton.bin"), "data/levels/fortskeleton.bin");
    EXPECT_EQ(SideFilePath("", "vlights.bin"), "vlights.bin");
    EXPECT_EQ(SideFilePath("data/levels/fort/", "skeleton.bin"), "data/levels/fort/skeleton.bin");
    // The last four characters of the description path give way to the suffix, so "a.ini" becomes
    // "a_playerstart.bin". A path of four characters or fewer leaves no base name, and the result
    // is empty.
    EXPECT_EQ(LevelSideFilePath("data/scenario/testlevel.ini", "_triggers.bin"),
              "data/scenario/testlevel_triggers.bin");
    EXPECT_EQ(LevelSideFilePath("a.ini", "_playerstart.bin"), "a_playerstart.bin");
    EXPECT_EQ(LevelSideFilePath(".ini", "_triggers.bin"), "");
    EXPECT_EQ(LevelSideFilePath("abc", "_triggers.bin"), "");
}

// The folder comes from the referring mesh, up to and including its last separator, and the name
// from whatever follows the last separator of the reference. Both kinds of slash count, and the
// folder keeps its own kind. A reference that ends in a slash has no name, which leaves just the
// folder.
TEST(LevelPaths, CrossReferencesKeepOnlyTheFileNameBesideTheReferringMesh) {
    EXPECT_EQ(CrossReferencePath("data/levels/a/ground.mesh", "models\\hut.mesh"), "data/levels/a/hut.mesh");
    EXPECT_EQ(CrossReferencePath("data\\levels\\a\\ground.mesh", "../../x/hut.mesh"), "data\\levels\\a\\hut.mesh");
    // A referring mesh without a folder gives "./", so the result still names a file in the
    // current folder.
    EXPECT_EQ(CrossReferencePath("ground.mesh", "hut.mesh"), "./hut.mesh");
    EXPECT_EQ(CrossReferencePath("data/a/ground.mesh", "models/"), "data/a/");
}

// Fractions are cut towards zero. A negative count, a value that is not a number and a null
// description all end as zero meshes, so a loop over the count simply does not run.
TEST(LevelPaths, NumbersOfTheDescriptionBecomeWholeNumbersSafely) {
    EXPECT_EQ(GetTerrainMeshCount("NumTerrainMeshes = 2.9"), 2);
    EXPECT_EQ(GetTerrainMeshCount("NumTerrainMeshes = -3"), 0);
    EXPECT_EQ(GetTerrainMeshCount("NumTerrainMeshes = nan"), 0);
    EXPECT_EQ(GetTerrainMeshCount(nullptr), 0);
    // A plain cast of a float beyond the int range is undefined in C++, so the expected result is
    // the nearest limit.
    EXPECT_EQ(TruncateToInt(1e30f), INT32_MAX);
    EXPECT_EQ(TruncateToInt(-1e30f), INT32_MIN);
    EXPECT_EQ(TruncateToInt(-4.7f), -4);
}

TEST(LevelAttachments, CrossReferencesAreReadWithinTheirBlock) {
    platform::DebugCapture capture;
    // Head of 16: size, flags, name at 16, text at 26.
    std::vector<std::uint8_t> good = Bytes({16, 3, 16, 26});
    // Nine characters and the NUL fill bytes 16 to 25, which is why the head gives 26 as the text
    // offset.
    for (char c : std::string("door.mesh"))
        good.push_back(static_cast<std::uint8_t>(c));
    good.push_back(0);
    for (char c : std::string("type = door id = 4"))
        good.push_back(static_cast<std::uint8_t>(c));
    good.push_back(0);

    CrossReferenceData ref;
    ASSERT_TRUE(ReadCrossReference(good.data(), static_cast<std::uint32_t>(good.size()), &ref));
    EXPECT_EQ(ref.flags, 3u);
    EXPECT_EQ(ref.fileName, "door.mesh");
    EXPECT_EQ(ref.text, "type = door id = 4");
    EXPECT_EQ(CrossReferenceKind(ref), "door");

    // A head of 12 has no fourth word, hence no text offset, and the name follows directly at 12.
    // The same ref is used again, so these checks would also catch text left over from the door.
    std::vector<std::uint8_t> plain = Bytes({12, 1, 12});
    plain.insert(plain.end(), {'h', 'u', 't', 0});
    ASSERT_TRUE(ReadCrossReference(plain.data(), static_cast<std::uint32_t>(plain.size()), &ref));
    EXPECT_FALSE(ref.hasText);
    EXPECT_EQ(CrossReferenceKind(ref), "none");

    // Each row breaks one bound of the block. The first holds 8 bytes although its head claims 12,
    // and "name past the end" points to 400 in a block of 12.
    struct Bad {
        const char* what;
        std::vector<std::uint8_t> data;
    } bad[] = {
        {"shorter than its head", Bytes({12, 1})},
        {"text offset promised but missing",
         [] {
             // The head claims 16 bytes, but three words and two characters make only 14.
             auto d = Bytes({16, 1, 12});
             d.insert(d.end(), {'h', 0});
             return d;
         }()},
        {"name past the end", Bytes({12, 1, 400})},
        {"name without its NUL",
         [] {
             // The name starts inside the block and runs to its last byte; a reader looking for
             // the NUL has to stop there.
             auto d = Bytes({12, 1, 12});
             d.insert(d.end(), {'h', 'u', 't'});
             return d;
         }()},
        {"text past the end",
         [] {
             // The name at 16 is well formed, so the block of 18 bytes can be refused only for the
             // text offset of 99.
             auto d = Bytes({16, 1, 16, 99});
             d.insert(d.end(), {'h', 0});
             return d;
         }()},
    };
    for (const Bad& b : bad)
        EXPECT_FALSE(ReadCrossReference(b.data.data(), static_cast<std::uint32_t>(b.data.size()), &ref)) << b.what;
    EXPECT_TRUE(capture.Contains("cross reference"));
}

// A marker block may end early: words it holds are taken and the remaining ones keep their
// defaults. The team and identity readers are stricter about partial data.
TEST(LevelAttachments, MarkerWordsTakeDefaultsForWhatTheBlockLacks) {
    PickupMarker none = ReadPickupMarker(nullptr, 0);
    EXPECT_EQ(none.w0, 0);
    EXPECT_EQ(none.w1, 0u);
    EXPECT_EQ(none.w2, -1);
    EXPECT_FLOAT_EQ(none.w3, 0.5f);
    EXPECT_FLOAT_EQ(none.w4, 20.0f);

    // Nine bytes hold two whole words, so w2 keeps its default of -1 instead of being built from
    // the ninth byte.
    std::vector<std::uint8_t> two = Bytes({7, 9});
    two.push_back(1); // a stray byte is no word
    PickupMarker partial = ReadPickupMarker(two.data(), static_cast<std::uint32_t>(two.size()));
    EXPECT_EQ(partial.w0, 7);
    EXPECT_EQ(partial.w1, 9u);
    EXPECT_EQ(partial.w2, -1);
    EXPECT_FLOAT_EQ(partial.w4, 20.0f);

    // Starting at 99 shows that a read without a block succeeds and really writes team 0.
    std::uint32_t team = 99;
    EXPECT_TRUE(ReadPlayerStartTeam(nullptr, 0, &team));
    EXPECT_EQ(team, 0u);
    // Two bytes are neither an absent block nor a whole word, so the read fails instead of falling
    // back to the default.
    const std::uint8_t shortTeam[2] = {1, 0};
    EXPECT_FALSE(ReadPlayerStartTeam(shortTeam, 2, &team));
    std::vector<std::uint8_t> two8 = Bytes({2});
    EXPECT_TRUE(ReadPlayerStartTeam(two8.data(), 4, &team));
    EXPECT_EQ(team, 2u);

    // The identity needs all four words: 15 bytes fail and 16 pass. AddNodeCounts then adds word
    // by word into its first argument, 1 + 10 = 11 up to 4 + 40 = 44.
    std::uint32_t stamp[4] = {1, 2, 3, 4};
    std::vector<std::uint8_t> identity = Bytes({10, 20, 30, 40});
    std::uint32_t words[4] = {};
    EXPECT_FALSE(ReadMeshIdentity(identity.data(), 15, words));
    ASSERT_TRUE(ReadMeshIdentity(identity.data(), 16, words));
    AddNodeCounts(stamp, words);
    EXPECT_EQ(std::vector<std::uint32_t>(stamp, stamp + 4), (std::vector<std::uint32_t>{11, 22, 33, 44}));

    // The array has no NUL, so the length passed in is the only thing that ends the text.
    const char unterminated[] = {'g', 'L', 'o', 'W', '='};
    const std::string text = AttachmentText(reinterpret_cast<const std::uint8_t*>(unterminated), 5);
    EXPECT_EQ(text, "gLoW=");
    EXPECT_TRUE(HasGlowKey(text));
    // The key is found anywhere in the text and in any case, but the equals sign has to follow it
    // directly: "glow=0.8" counts and "glow = 0.8" does not.
    EXPECT_TRUE(HasGlowKey("light = lamp, glow=0.8"));
    EXPECT_FALSE(HasGlowKey("glow = 0.8"));
    EXPECT_FALSE(HasGlowKey("glo"));
}

// The stated count and the number of records written are separate arguments, so a test can make a
// file whose head disagrees with its contents. Ids run upwards from 10, which lets a test
// recognise the last record read.
std::vector<std::uint8_t> TriggerFile(std::uint32_t count, std::uint32_t records) {
    ByteWriter w;
    w.U32(count);
    for (std::uint32_t i = 0; i < records; ++i) {
        w.U32(0);
        w.I32(static_cast<std::int32_t>(10 + i));
        for (int k = 0; k < 6; ++k)
            w.F32(static_cast<float>(k < 3 ? 0 : 1));
        // Two words, six floats and these 32 bytes make each record 64 bytes long.
        w.Zeros(32);
    }
    return std::move(w.Buffer());
}

// The number read is the smaller of the stated count and the whole records present, and a warning
// is expected whenever the two differ. A count of 5 with 2 records reads 2, and a count of 1 with
// 2 records reads 1; both warn.
TEST(LevelSideFiles, TriggerRecordsAreReadNoFurtherThanTheFileHoldsThem) {
    struct Case {
        std::uint32_t count, records;
        std::size_t read;
        bool warned;
    } cases[] = {{3, 3, 3, false}, {5, 2, 2, true}, {1, 2, 1, true}, {0xFFFFFFFFu, 1, 1, true}, {0, 0, 0, false}};
    // A capture made anew for each case keeps one case's warning from satisfying the next.
    for (const Case& c : cases) {
        platform::DebugCapture capture;
        std::vector<std::uint8_t> file = TriggerFile(c.count, c.records);
        file.push_back(0xAB); // a partial record is never read
        std::vector<TriggerBoxRecord> out = ReadTriggersFile(file.data(), file.size());
        ASSERT_EQ(out.size(), c.read) << c.count;
        if (!out.empty()) {
            // With 5 stated and 2 present the last id is 10 + 2 - 1 = 11. The guard is needed
            // because back() on an empty vector is undefined.
            EXPECT_EQ(out.back().id, static_cast<std::int32_t>(10 + c.read - 1));
        }
        EXPECT_EQ(capture.Contains("counts"), c.warned) << c.count;
    }
    // Three bytes cannot even hold the count.
    const std::uint8_t tiny[3] = {1, 0, 0};
    EXPECT_TRUE(ReadTriggersFile(tiny, 3).empty());
}

// The stamp in the file has to equal the caller's four words, and the length has to fit the node
// count exactly; a single extra byte is enough for a refusal.
TEST(LevelSideFiles, ASkeletonCountsOnlyForItsVersionStampAndExactSize) {
    const std::uint32_t stamp[4] = {11, 22, 33, 44};
    // Builds a head of 52 bytes (version, four stamp words, 24 zero bytes, node count, one zero
    // word) followed by 8 bytes per node. Only the first stamp word can be varied; the other three
    // match the expected stamp.
    auto image = [&](std::uint32_t version, std::uint32_t firstStampWord, std::uint32_t nodes, std::size_t extra) {
        ByteWriter w;
        w.U32(version);
        w.U32(firstStampWord);
        for (int i = 1; i < 4; ++i)
            w.U32(stamp[i]);
        w.Zeros(24);
        w.U32(nodes);
        w.U32(0);
        // The product is formed in 32 bits. For 0x20000000 nodes it wraps to 0, so that image is
        // just the 52-byte head, and a size check that wrapped in the same way would accept it.
        w.Zeros(8 * nodes + extra);
        return std::move(w.Buffer());
    };
    // The last row is 51 bytes long, one short of the head, so it has to be refused before the
    // fields are read.
    struct Case {
        std::vector<std::uint8_t> data;
        bool ok;
    } cases[] = {
        {image(1, 11, 1, 0), true},
        {image(1, 11, 3, 0), true},
        {image(2, 11, 1, 0), false},
        {image(1, 12, 1, 0), false},
        {image(1, 11, 1, 1), false},
        {image(1, 11, 0x20000000u, 0), false},
        {std::vector<std::uint8_t>(51, 0), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(CheckOctreeSkeleton(cases[i].data.data(), cases[i].data.size(), stamp), cases[i].ok) << i;
}

// ---- keys ----

TEST_F(LevelLoadTest, TheLastCrossReferenceKeyWinsAndTheSwitchesPersistAcrossLevels) {
    // LoadXRefs and LoadTerrainXRefs set the same switch, so the true on the second line overrides
    // the false on the first.
    ASSERT_TRUE(LoadText("LoadXRefs = false\nLoadTerrainXRefs = true\nEnableXRefCastShadows = true\n"));
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(GetLevelLoadSwitches().loadXRefs);
    EXPECT_TRUE(GetLevelLoadSwitches().xrefCastShadows);
    LoadText("LoadXRefs = false\n");
    EXPECT_FALSE(GetLevelLoadSwitches().loadXRefs);
    // A level that names none keeps them.
    LoadText("");
    EXPECT_FALSE(GetLevelLoadSwitches().loadXRefs);
    EXPECT_TRUE(GetLevelLoadSwitches().xrefCastShadows);
    // No description here names this switch, so it still has the default that SetUp gave it.
    EXPECT_FALSE(GetLevelLoadSwitches().xrefReceiveShadows);
}

// Unlike the cross-reference switches, these values do not carry over: a level that leaves a key
// out gets the default back.
TEST_F(LevelLoadTest, DisplayAndLightKeysAreSetAtEveryLoad) {
    // Set beforehand so that the 0 expected below must come from the load, whose description does
    // not mention the key.
    settings.Display().forceHardAlpha = 1;
    CGameLevel* level = LoadText("DisableMeshFaceAlphaSort = true\nLightMultiplier = 0.5, 2\n");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(settings.Display().forceHardAlpha, 0);
    // The key disables and the switch enables, so true in the description becomes false here.
    EXPECT_FALSE(MeshFaceAlphaSortSwitch());
    EXPECT_FLOAT_EQ(level->GetLights()->multiplier[0], 0.5f);
    EXPECT_FLOAT_EQ(level->GetLights()->multiplier[2], 2.0f);

    level = LoadText("ForceHardAlpha = true\n");
    EXPECT_EQ(settings.Display().forceHardAlpha, 1);
    EXPECT_TRUE(MeshFaceAlphaSortSwitch());
    EXPECT_FLOAT_EQ(level->GetLights()->multiplier[1], 1.0f);
}

// Low detail takes lowfog and falls back to medfog; middle detail takes medfog and falls back to
// fog, but does not drop to lowfog, so a description with lowfog alone leaves fog off at 0.5. The
// three distances differ, which shows the block that was picked.
TEST_F(LevelLoadTest, FogIsChosenByTheSceneryDetail) {
    const std::string low = "lowfog = { zeroVisibilityDistance = 100 }\n";
    const std::string med = "medfog = { zeroVisibilityDistance = 200 }\n";
    const std::string high = "fog = { zeroVisibilityDistance = 300 }\n";
    struct Case {
        float detail;
        std::string text;
        float distance; // 0: fog off
    } cases[] = {
        {0.0f, low + med + high, 100},
        {0.0f, med + high, 200},
        {0.5f, low + med + high, 200},
        {0.5f, low, 0},
        {0.5f, low + high, 300},
        {1.0f, low + med + high, 300},
        {0.0f, "", 0},
    };
    for (const Case& c : cases) {
        settings.Display().sceneryDetail = c.detail;
        CGameLevel* level = LoadText(c.text);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->GetFog()->enabled, c.distance != 0) << c.detail << " " << c.text;
        if (c.distance != 0) {
            EXPECT_FLOAT_EQ(level->GetFog()->params.zeroVisibilityDistance, c.distance) << c.text;
        }
    }
}

// A comma, a tab and spaces all separate names. The cut scene list is read as pairs of name and
// number, so "intro, 3" makes one scene and "outro", which has no number after it, makes none.
TEST_F(LevelLoadTest, CharactersAndCutScenesSplitAtSpacesAndCommas) {
    CGameLevel* level = LoadText("Characters = { scout,gunner\tmedic }\nCutScenes = { intro, 3, outro }\n");
    ASSERT_NE(level, nullptr);
    // The least character reader loads none, but every name was asked for, in order.
    const std::string text = capture.Text();
    // The names are looked up with their quotes, and their positions in the log stand for the
    // order in which they were requested.
    const std::size_t scout = text.find("'scout'"), gunner = text.find("'gunner'"), medic = text.find("'medic'");
    EXPECT_NE(scout, std::string::npos);
    EXPECT_LT(scout, gunner);
    EXPECT_LT(gunner, medic);
    EXPECT_TRUE(GetCharacterDefinitions().empty());

    std::vector<CCutScene*> scenes = Objects<CCutScene>();
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0]->sceneName, "intro");
    EXPECT_EQ(scenes[0]->number, 3);
    EXPECT_EQ(CountOf("Adding cut scene \"intro\"\n"), 1u);
    EXPECT_EQ(CountOf("outro\""), 0u);
}

// The camera is added to the level's list without being selected, so the active index stays at -1.
TEST_F(LevelLoadTest, TheDefaultCameraSitsAtTheRootBoxCentreAndIsNotActive) {
    CGameLevel* level = LoadText("AddDefaultObserverCamera = true\n");
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->Cameras().size(), 1u);
    auto* camera = dynamic_cast<CObserverCam*>(level->Cameras()[0]);
    ASSERT_NE(camera, nullptr);
    const TBox& root = level->GetOctree()->rootBox;
    // The centre is half the sum of the box's limits on each axis; the height is not compared
    // here.
    EXPECT_FLOAT_EQ(camera->GetPosition().x, (root.min.x + root.max.x) * 0.5f);
    EXPECT_FLOAT_EQ(camera->GetPosition().z, (root.min.z + root.max.z) * 0.5f);
    EXPECT_FLOAT_EQ(camera->view.fieldOfView, 1.134464f);
    EXPECT_FLOAT_EQ(camera->view.aspectRatio, 1.3333334f);
    EXPECT_EQ(level->GetActiveCameraIndex(), -1);
    EXPECT_NE(level->GetActiveCamera(), camera);

    level = LoadText("AddDefaultObserverCamera = false\n");
    EXPECT_TRUE(level->Cameras().empty());
}

TEST_F(LevelLoadTest, TriggersComeFromTheFileBesideADescriptionOfMoreThanFourCharacters) {
    const std::vector<std::uint8_t> file = TriggerFile(2, 2);
    const std::string bytes(file.begin(), file.end());
    dir.Write("fort_triggers.bin", bytes);
    dir.Write("fort.ini", "");
    // This file tempts the "a.in" load: cutting four characters from that name leaves nothing, and
    // the bare suffix would then match it. The count of 1 shows it is not read.
    dir.Write("_triggers.bin", bytes);
    dir.Write("a.in", "");
    dir.Write("bare.ini", "");

    CGameLevel* level = LoadFile("fort.ini");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(level->GetTriggerManager()->TriggerCount(), 3u); // the world trigger and two boxes
    // TriggerFile numbers its records from 10, so 11 is the second box.
    EXPECT_TRUE(level->GetTriggerManager()->HasTrigger(11));

    level = LoadFile("a.in");
    EXPECT_EQ(level->GetTriggerManager()->TriggerCount(), 1u);

    // Cleared so that the message looked for below can come only from this load.
    capture.Clear();
    level = LoadFile("bare.ini");
    EXPECT_EQ(level->GetTriggerManager()->TriggerCount(), 1u);
    EXPECT_TRUE(capture.Contains("Error Loading File: 'bare_triggers.bin'"));
}

// Full shadow detail fills the last two counts with 8, anything between none and full puts 2 in
// the seventh, and zero leaves all nine empty. The 0.9 row shows that being close to full is not
// enough for the higher setting.
TEST_F(LevelLoadTest, FinishingSizesShadowsReflectionsAndTheTextureCache) {
    struct Case {
        float shadowDetail;
        std::vector<std::uint32_t> counts;
    } cases[] = {
        {1.0f, {0, 0, 0, 0, 0, 0, 0, 8, 8}},
        {0.5f, {0, 0, 0, 0, 0, 0, 2, 0, 0}},
        {0.9f, {0, 0, 0, 0, 0, 0, 2, 0, 0}},
        {0.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        settings.Display().shadowDetail = c.shadowDetail;
        CGameLevel* level = LoadText("");
        ASSERT_NE(level, nullptr);
        CDynamicShadowManager* shadows = level->GetShadows();
        EXPECT_TRUE(shadows->initialised);
        EXPECT_EQ(std::vector<std::uint32_t>(shadows->counts, shadows->counts + 9), c.counts) << c.shadowDetail;
        EXPECT_FLOAT_EQ(shadows->range, 16.0f);
        EXPECT_EQ(level->GetReflections()->maps.size(), 8u);
    }
    // Four levels have been loaded by now, yet the list has eight entries, not thirty-two.
    EXPECT_EQ(rasterizer->cubeSizes, std::vector<std::uint32_t>(8, 128));
    EXPECT_EQ(rasterizer->cacheTotal, 500u);
    EXPECT_EQ(rasterizer->cacheMaximum, 800u);
    const std::uint32_t quotas[12] = {0, 0, 110, 120, 140, 130, 110, 100, 100, 25, 8, 0};
    // A byte comparison, so the quotas have to be twelve 32-bit words in this order.
    EXPECT_EQ(std::memcmp(rasterizer->cacheQuotas, quotas, sizeof quotas), 0);
}

TEST_F(LevelLoadTest, DescriptionPathsOutsideTheProgramFolderAreRefused) {
    CGameLevel* level = LoadText("AuxillaryFolder = /tmp/elsewhere/\nSkyMesh = ../../sky.mesh\n"
                                 "LoadScreenUI = C:\\screens\\load.bin\n");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetSideFileFolder(), "");
    EXPECT_EQ(level->GetSkyInstance(), nullptr);
    EXPECT_EQ(level->GetLoadScreenLayer(), nullptr);
    // One message is expected for each of the three refused keys, and further ones do not matter.
    EXPECT_GE(CountOf("leaves the program folder"), 3u);
    EXPECT_EQ(LoadText("AuxillaryFolder = data/levels/fort/\n")->GetSideFileFolder(), "data/levels/fort/");
}

// ---- load screen ----

struct ArtLog {
    std::vector<std::string> calls;
    std::int32_t x = -1, y = -1;
};
// The art callbacks capture nothing and record here instead. Each test that uses the log resets it
// first, as it outlives a single test.
ArtLog g_art;

TEST_F(LevelLoadTest, TheLoadScreenShowsFourStagesCentredAndLeavesAtTheNextTick) {
    g_art = {};
    SetLevelLoadScreenArt({[](CUIActionLayer* layer, const char* path, std::int32_t x, std::int32_t y) {
                               g_art.calls.push_back(std::string("show ") + path);
                               g_art.x = x;
                               g_art.y = y;
                               // Reports success only if the layer already clears the screen and
                               // is marked for deletion when the art is shown. If either came
                               // later, the load would treat the art as not shown and the frames
                               // below would be missing.
                               return layer->clearBeforeDraw && layer->IsMarkedForDeletion();
                           },
                           [](CUIActionLayer*, std::int32_t frame) {
                               g_art.calls.push_back("frame " + std::to_string(frame));
                               return true;
                           }});
    // The file has to exist before the load, or the art is not asked for at all.
    dir.Write("data/ui/loadscreen/loadscreen.bin", "art");
    settings.Display().width = 800;
    settings.Display().height = 600;
    // Both counts are taken before the load because the fixture's own setup may already have added
    // to them.
    const std::size_t layersBefore = world->Layers().size();
    const std::uint32_t presentsBefore = rasterizer->presentCount;
    CGameLevel* level = LoadText("LoadScreenUI = data/ui/loadscreen/loadscreen.bin\n");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(g_art.calls, (std::vector<std::string>{"show data/ui/loadscreen/loadscreen.bin", "frame 0", "frame 1",
                                                     "frame 2", "frame 3"}));
    // Margins of 80 and 60 on both sides leave 640 by 480 of the 800 by 600 display.
    EXPECT_EQ(g_art.x, 80);
    EXPECT_EQ(g_art.y, 60);
    // The black screen, then one frame per stage.
    EXPECT_EQ(rasterizer->presentCount - presentsBefore, 5u);
    ASSERT_EQ(world->Layers().size(), layersBefore + 1);
    EXPECT_EQ(world->Layers().back(), level->GetLoadScreenLayer());
    // The layer has been marked since it was shown, but it stays in the world's list until a tick
    // removes it.
    world->Tick(0.033f);
    EXPECT_EQ(world->Layers().size(), layersBefore);
    // The freed layer is not handed out.
    EXPECT_EQ(level->GetLoadScreenLayer(), nullptr);
}

// The two ways to fail stop at different points: a missing file calls neither callback, while art
// that cannot be shown is tried once, gets no frames and leaves no layer behind.
TEST_F(LevelLoadTest, NoLoadScreenWithoutItsFileOrWhenTheArtCannotBeShown) {
    g_art = {};
    SetLevelLoadScreenArt({[](CUIActionLayer*, const char*, std::int32_t, std::int32_t) {
                               g_art.calls.push_back("show");
                               return false;
                           },
                           [](CUIActionLayer*, std::int32_t) {
                               g_art.calls.push_back("frame");
                               return true;
                           }});
    const std::size_t layersBefore = world->Layers().size();
    LoadText("LoadScreenUI = data/ui/missing.bin\n");
    EXPECT_TRUE(g_art.calls.empty());
    dir.Write("data/ui/bad.bin", "art");
    LoadText("LoadScreenUI = data/ui/bad.bin\n");
    EXPECT_EQ(g_art.calls, std::vector<std::string>{"show"});
    EXPECT_EQ(world->Layers().size(), layersBefore);
    EXPECT_EQ(world->GetLevel()->GetLoadScreenLayer(), nullptr);
}

} // namespace
