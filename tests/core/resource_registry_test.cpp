/*
 * Checks the resource registry, which maps file names to indices and loads objects on first use,
 * together with the file listing and the file reading below it. Fake loaders stand in for real
 * ones: the text written to a temporary file decides what it loads as, and two globals record
 * loads and destructions, so a test can tell reuse from reloading and see the type each object was
 * destroyed as. The reading tests cover one scratch buffer that has a single holder at a time; a
 * read made while it is held gets a buffer of its own.
 */
#include "engine/core/file_buffer.h"
#include "engine/core/resource_registry.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the fake loaders made and destroyed. A file's text says what it loads as: "fail" gives
// null, "vehicle" or "rigid" turn a mesh into those types.
struct FakeObject {
    std::string path;
    std::uint16_t type;
};
// Counts attempts, not successes: FakeLoad raises it before it reads, so failed loads show up too.
// SetUp resets both globals because they outlive each test.
int g_loads = 0;
std::vector<std::pair<std::string, std::uint16_t>> g_destroyed;

// The type comes in as what the registry expects and may be changed on the way out; only a mesh
// can turn into something else here. The returned object is owned by the caller until it reaches
// FakeDestroy.
void* FakeLoad(const char* path, std::uint16_t& type) {
    ++g_loads;
    FileBuffer file = ReadFileToScratch(path);
    if (!file)
        return nullptr;
    std::string text(file.text(), file.size());
    if (text == "fail")
        return nullptr;
    if (type == kResourceMesh && text == "vehicle")
        type = kResourceVehicle;
    if (type == kResourceMesh && text == "rigid")
        type = kResourceRigidBody;
    return new FakeObject{path, type};
}

void FakeDestroy(void* object, std::uint16_t type) {
    auto* fake = static_cast<FakeObject*>(object);
    // The object remembers the type it was loaded as, so any test that unloads something also
    // checks that the registry passes back that same type.
    EXPECT_EQ(fake->type, type) << fake->path << " destroyed as the wrong type";
    g_destroyed.emplace_back(fake->path, type);
    delete fake;
}

const FakeObject* Fake(void* object) {
    return static_cast<const FakeObject*>(object);
}

int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Runs each test in a temporary folder made the current one, with fake loaders for the mesh,
// Targa and sound types (texture files have none).
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(dir.Path()));
        // Vehicles and rigid bodies get no loader of their own: they start as meshes, and the mesh
        // entry's FakeDestroy is expected to receive them under their changed types.
        for (std::uint16_t type : {kResourceMesh, kResourceTarga, kResourceWave})
            SetResourceLoader(type, FakeLoad, FakeDestroy);
        g_loads = 0;
        g_destroyed.clear();
    }
    void TearDown() override {
        // Objects must go while FakeDestroy is still registered for their types. The old folder is
        // restored last but still before the dir member is destroyed, since some platforms can't
        // remove a folder that is the current one.
        registry.Clear();
        for (std::uint16_t type : {kResourceMesh, kResourceTarga, kResourceWave})
            SetResourceLoader(type, nullptr, nullptr);
        platform::SetWorkingDirectory(m_oldFolder);
    }
    void Write(const std::string& name, const std::string& text = "ok") { dir.Write(name, text); }

    testsupport::TempDir dir;
    platform::DebugCapture capture;
    ResourceRegistry registry;

private:
    std::string m_oldFolder;
};

TEST_F(Registry, NamesAreRewrittenToSlashesAndComparedWithCase) {
    Write("data/sounds/a.wav");
    std::string caller = "data\\sounds\\a.wav";
    std::int32_t a = registry.AddPath(caller);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(caller, "data\\sounds\\a.wav"); // the caller's text is left alone
    // A name that is already known gives back its index instead of a second record.
    EXPECT_EQ(registry.Register("data/sounds/a.wav"), a);
    EXPECT_STREQ(registry.GetName(a), "data/sounds/a.wav");
    // The file system finds the file either way, but the names differ.
    EXPECT_EQ(registry.Register("DATA/sounds/a.wav"), 1);
    EXPECT_EQ(registry.Count(), 2);
    EXPECT_EQ(g_loads, 0); // registering loads nothing

    // An empty name or a file that doesn't exist gives -1 and adds no record, so the count stays
    // at 2.
    EXPECT_EQ(registry.AddPath(""), -1);
    EXPECT_EQ(registry.AddPath("data/sounds/missing.wav"), -1);
    EXPECT_EQ(registry.Count(), 2);
}

TEST_F(Registry, PathsLeavingTheProgramFolderAreRefused) {
    Write("inside/a.wav");
    // Covers a leading slash of either kind, a drive letter with and without a slash, and "..".
    // The path "inside/../inside/a.wav" would end at an existing file, so the mere presence of
    // ".." is enough for refusal.
    const char* paths[] = {"/etc/hostname", "\\inside\\a.wav",        "C:/inside/a.wav",
                           "c:inside",      "inside/../inside/a.wav", "..\\a.wav"};
    for (const char* path : paths) {
        capture.Clear();
        EXPECT_EQ(registry.AddPath(path), -1) << path;
        EXPECT_NE(capture.Text(), "") << path;
    }
    EXPECT_EQ(registry.Count(), 0);
    // A leading "./" is accepted, and index 0 shows that the refused paths used up no indices.
    EXPECT_EQ(registry.AddPath("./inside/a.wav"), 0);
}

TEST_F(Registry, TypeComesFromTheExtensionWithoutCase) {
    // Only the text after the last dot counts, and it must match as a whole: "x.tex.bak" and
    // "z.tgax" both give 0.
    const std::pair<const char*, int> cases[] = {
        {"m.mesh", 1}, {"t.Tex", 2}, {"u.tga", 3},       {"v.TGA", 3},     {"s.wav", 6}, {"p.PSys", 7},
        {"o.ogg", 8},  {"b.bin", 0}, {"noextension", 0}, {"x.tex.bak", 0}, {"y.", 0},    {"z.tgax", 0},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(ResourceTypeFromPath(name), type) << name;
        // AddPath needs the file to exist. An unknown extension is no reason for refusal: the
        // record is added with type 0.
        Write(name);
        std::int32_t index = registry.AddPath(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_EQ(registry.GetType(index), type) << name;
    }
}

TEST_F(Registry, TypesWithoutALoaderGiveNullAndSayItOnce) {
    Write("b.bin");
    Write("t.tex");
    // The first name has no known type; the second has one, but no loader is set for it.
    for (const char* name : {"b.bin", "t.tex"}) {
        std::int32_t index = registry.AddPath(name);
        EXPECT_EQ(registry.Get(index), nullptr);
        EXPECT_EQ(registry.Get(index), nullptr);
        EXPECT_EQ(registry.GetGroupCount(index), 0);
        EXPECT_FALSE(registry.IsLoaded(index));
        // The name appears once although Get ran twice, so the message is not repeated for a
        // record.
        EXPECT_EQ(Occurrences(capture.Text(), name), 1) << capture.Text();
    }
}

TEST_F(Registry, LoadsOnFirstUseAndRetriesAFailedLoad) {
    Write("s.wav", "fail");
    std::int32_t index = registry.AddPath("s.wav");
    EXPECT_FALSE(registry.IsLoaded(index));
    EXPECT_EQ(registry.Get(index), nullptr);
    EXPECT_EQ(registry.Get(index), nullptr);
    // A failure is not remembered: each Get tried again. That is what lets the rewritten file load
    // below without a new registration.
    EXPECT_EQ(g_loads, 2);

    Write("s.wav", "sound");
    void* object = registry.Get(index);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Fake(object)->path, "s.wav");
    EXPECT_EQ(registry.Get(index), object);
    EXPECT_EQ(registry.RegisterAndGet("s.wav"), object);
    // Two failures and one success make 3; the later Get and RegisterAndGet handed out the stored
    // object.
    EXPECT_EQ(g_loads, 3);
    // A single file answers the group calls as a group of one.
    EXPECT_EQ(registry.GetGroupCount(index), 1);
    void* const* items = registry.GetGroupItems(index);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[0], object);
}

TEST_F(Registry, MeshTypeChangesOnLoadingAndUnloadsAsThat) {
    Write("car.mesh", "vehicle");
    Write("crate.mesh", "rigid");
    std::int32_t car = registry.AddPath("car.mesh");
    std::int32_t crate = registry.AddPath("crate.mesh");
    EXPECT_EQ(registry.GetType(car), 1);
    ASSERT_NE(registry.Get(car), nullptr);
    ASSERT_NE(registry.Get(crate), nullptr);
    // The record takes over the type the loader left behind, here 5 in place of the mesh's 1.
    EXPECT_EQ(registry.GetType(car), 5);
    EXPECT_EQ(registry.GetType(crate), 4);

    registry.Unload(car);
    EXPECT_FALSE(registry.IsLoaded(car));
    EXPECT_EQ(registry.GetType(car), 5); // the type outlives the object
    ASSERT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(g_destroyed[0], std::make_pair(std::string("car.mesh"), std::uint16_t{5}));
    ASSERT_NE(registry.Get(car), nullptr); // loads again
}

TEST_F(Registry, NumberedGroupsLoadInNumberOrder) {
    for (const char* name : {"art/x10.tga", "art/x2.tga", "art/xa.tga", "art/x.tga", "art/x1.tga", "art/x1b.tga"})
        Write(name);
    // Only digits may stand in the star's place, so "xa", "x" and "x1b" are left out. The rest
    // sort by value, giving 1, 2, 10, where sorting by text would put 10 before 2.
    std::int32_t group = registry.AddPath("art\\x*.tga");
    ASSERT_GE(group, 0);
    EXPECT_EQ(registry.GetType(group), 3);
    ASSERT_EQ(registry.GetGroupCount(group), 3);
    void* const* items = registry.GetGroupItems(group);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(Fake(items[0])->path, "art/x1.tga");
    EXPECT_EQ(Fake(items[1])->path, "art/x2.tga");
    EXPECT_EQ(Fake(items[2])->path, "art/x10.tga");
    // Get on a group returns its first member.
    EXPECT_EQ(registry.Get(group), items[0]);
    // One load for each member, although the count, the items and Get were all asked for.
    EXPECT_EQ(g_loads, 3);

    registry.Unload(group);
    EXPECT_EQ(g_destroyed.size(), 3u);
    EXPECT_FALSE(registry.IsLoaded(group));
}

TEST_F(Registry, GroupWithoutNumberedMembersLoadsNothing) {
    Write("ya.wav");
    Write("y.wav");
    std::int32_t group = registry.AddPath("y*.wav"); // the files answer to the wildcard
    // The wildcard match is enough for a valid index even though no member has a number; a pattern
    // that matches no file at all gives -1, as the last check shows.
    ASSERT_GE(group, 0);
    EXPECT_EQ(registry.GetGroupCount(group), 0);
    EXPECT_EQ(registry.Get(group), nullptr);
    EXPECT_EQ(registry.GetGroupItems(group), nullptr);
    EXPECT_FALSE(registry.IsLoaded(group));
    EXPECT_EQ(g_loads, 0);
    EXPECT_EQ(registry.AddPath("none*.wav"), -1);
}

TEST_F(Registry, GroupMembersKeepTheirOwnTypes) {
    Write("m1.mesh", "plain");
    Write("m2.mesh", "vehicle");
    Write("m3.mesh", "plain");
    Write("m4.mesh", "fail");
    std::int32_t group = registry.AddPath("m*.mesh");
    ASSERT_EQ(registry.GetGroupCount(group), 4);
    void* const* items = registry.GetGroupItems(group);
    EXPECT_EQ(Fake(items[0])->type, 1);
    EXPECT_EQ(Fake(items[1])->type, 5);
    EXPECT_EQ(Fake(items[2])->type, 1); // loaded as what its own file is
    EXPECT_EQ(items[3], nullptr);       // a failed member stays in its place
    // The group's single type became 5 because of m2, so it can't serve for destroying m1 and m3;
    // each member's own type has to be kept.
    EXPECT_EQ(registry.GetType(group), 5);

    registry.Unload(group); // FakeDestroy checks every type
    // The failed m4 is absent: its null must not reach the destroyer, and FakeDestroy would
    // dereference it.
    std::vector<std::pair<std::string, std::uint16_t>> expected = {{"m1.mesh", 1}, {"m2.mesh", 5}, {"m3.mesh", 1}};
    EXPECT_EQ(g_destroyed, expected);
}

TEST_F(Registry, GroupWhoseFirstMemberFailedIsLoadedAgain) {
    Write("g1.wav", "fail");
    Write("g2.wav");
    std::int32_t group = registry.AddPath("g*.wav");
    // Get returns the first member, so a failed g1 makes the whole group answer null even though
    // g2 loaded. The next Get takes that as not loaded and starts over with both files.
    EXPECT_EQ(registry.Get(group), nullptr);
    EXPECT_EQ(g_loads, 2);
    Write("g1.wav", "now");
    void* first = registry.Get(group);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Fake(first)->path, "g1.wav");
    EXPECT_EQ(g_destroyed.size(), 1u); // the old list's g2 went first
    EXPECT_EQ(registry.GetGroupCount(group), 2);
}

// A particle text that names another resource loads it while its own text is still held.
ResourceRegistry* g_registry = nullptr;
void* NestingLoad(const char* path, std::uint16_t& type) {
    FileBuffer own = ReadFileToScratch(path);
    if (!own)
        return nullptr;
    std::string before = own.text();
    // The record is still being loaded at this point, so asking for it again must give null rather
    // than call this loader without end.
    EXPECT_EQ(g_registry->RegisterAndGet(path), nullptr); // itself: no loop
    void* inner = g_registry->RegisterAndGet(own.text());
    // This loader still holds its file's buffer while the inner one reads, so the inner read must
    // not overwrite it.
    EXPECT_EQ(own.text(), before);
    return inner ? new FakeObject{path, type} : nullptr;
}

TEST_F(Registry, LoaderMayLoadAnotherResourceWhileItReads) {
    SetResourceLoader(kResourceParticles, NestingLoad, FakeDestroy);
    g_registry = &registry;
    Write("fire.psys", "spark.wav");
    Write("spark.wav", "a sound of some length");
    std::int32_t fire = registry.AddPath("fire.psys");
    EXPECT_NE(registry.Get(fire), nullptr);
    // Adding a known name returns its existing index, which here leads to the record the nested
    // load created.
    EXPECT_TRUE(registry.IsLoaded(registry.AddPath("spark.wav")));
    // Clearing comes first so that the particle object is destroyed while its type still has
    // FakeDestroy. TearDown doesn't reset this type, hence the explicit reset on the next line.
    registry.Clear();
    SetResourceLoader(kResourceParticles, nullptr, nullptr);
}

TEST_F(Registry, MininukeSkipsKeptRecordsAndOthersLoadAgain) {
    Write("keep.wav");
    Write("drop.wav");
    Write("idle.wav");
    std::int32_t keep = registry.AddPath("keep.wav");
    std::int32_t drop = registry.AddPath("drop.wav");
    std::int32_t idle = registry.AddPath("idle.wav");
    registry.SetKeep(keep, true);
    registry.SetKeep(idle, true); // kept but never loaded
    // Set and taken back, so that drop also shows the mark can be undone.
    registry.SetKeep(drop, true);
    registry.SetKeep(drop, false);
    EXPECT_TRUE(registry.IsKept(keep));
    EXPECT_FALSE(registry.IsKept(drop));
    void* kept = registry.Get(keep);
    ASSERT_NE(registry.Get(drop), nullptr);
    ASSERT_EQ(g_loads, 2);

    registry.Mininuke();
    EXPECT_TRUE(capture.Contains("Mininuke: Skip Object: keep.wav\n"));
    // The skip message depends on the mark alone: idle is named although it had nothing loaded.
    EXPECT_TRUE(capture.Contains("Mininuke: Skip Object: idle.wav\n"));
    EXPECT_FALSE(capture.Contains("drop.wav"));
    EXPECT_TRUE(registry.IsLoaded(keep));
    EXPECT_EQ(registry.Get(keep), kept);
    EXPECT_FALSE(registry.IsLoaded(drop));
    EXPECT_EQ(g_destroyed.size(), 1u);
    EXPECT_NE(registry.Get(drop), nullptr);
    // Only drop was loaded again; keep still had its object, so 2 loads became 3.
    EXPECT_EQ(g_loads, 3);

    registry.Unload(keep); // the keep mark survives unloading
    EXPECT_TRUE(registry.IsKept(keep));
}

TEST_F(Registry, ClearForgetsEverythingAndBadIndicesAreHarmless) {
    Write("a.wav");
    std::int32_t a = registry.AddPath("a.wav");
    ASSERT_NE(registry.Get(a), nullptr);
    registry.Clear();
    EXPECT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(registry.Count(), 0);

    // The three kinds of bad index: one that was valid before Clear, the -1 that a failed AddPath
    // returns, and one past the end. SetKeep and Unload must simply do nothing for them.
    for (std::int32_t bad : {a, -1, 5}) {
        EXPECT_EQ(registry.Get(bad), nullptr);
        EXPECT_EQ(registry.GetGroupCount(bad), 0);
        EXPECT_EQ(registry.GetGroupItems(bad), nullptr);
        EXPECT_EQ(registry.GetName(bad), nullptr);
        EXPECT_EQ(registry.GetType(bad), 0);
        EXPECT_FALSE(registry.IsLoaded(bad));
        EXPECT_FALSE(registry.IsKept(bad));
        registry.SetKeep(bad, true);
        registry.Unload(bad);
    }
    // Indices start again from 0 and the registry owns what it loads until it goes.
    EXPECT_EQ(registry.AddPath("a.wav"), 0);
    {
        ResourceRegistry other;
        ASSERT_NE(other.RegisterAndGet("a.wav"), nullptr);
    }
    // One destruction came from Clear, the other from the inner registry going out of scope. The
    // outer one has only registered the file again, not loaded it.
    EXPECT_EQ(g_destroyed.size(), 2u);
}

TEST_F(Registry, FindFilesListsFilesSortedWithoutCase) {
    for (const char* name :
         {"data/b.wav", "data/A.wav", "data/c.txt", "data/sub/c.wav", "data/.hidden/d.wav", "data/folder.wav/e.wav"})
        Write(name);
    // The folder named "folder.wav" matches the pattern but is not listed, though it is searched;
    // ".hidden" is not searched at all.
    std::vector<std::string> all = FindFiles("data", "*.wav", true);
    std::vector<std::string> expected = {"data/A.wav", "data/b.wav", "data/folder.wav/e.wav", "data/sub/c.wav"};
    EXPECT_EQ(all, expected);
    expected = {"data/A.wav", "data/b.wav"};
    // The trailing slash must not be doubled in the results, and without recursion only the two
    // files directly in the folder remain.
    EXPECT_EQ(FindFiles("data/", "*.wav", false), expected);

    // ScanFolder lists folders as well and keeps the order of the folders it walks.
    std::vector<std::string> scanned = {"before"};
    // Results are appended, so the entry already in the vector stays in front.
    ScanFolder("data", "*.wav", scanned, false);
    expected = {"before", "data/A.wav", "data/b.wav", "data/folder.wav"};
    EXPECT_EQ(scanned, expected);
}

// The scratch buffer and the files that do not fit it.
class FileScratch : public ::testing::Test {
protected:
    // The test body's buffers are gone by now, so nothing holds the scratch and it can really be
    // freed; a held one would be left alone.
    void TearDown() override { FreeFileScratch(); }

    testsupport::TempDir dir;
    platform::DebugCapture capture;
};

TEST_F(FileScratch, SmallFilesShareTheScratchBufferAndLargeOnesGetTheirOwn) {
    struct Case {
        std::size_t size;
        bool scratch;
    };
    // The limit lies between 999998 and 999999 bytes. Each buffer is released at the end of its
    // round; if it were still held, the next small file would not get the scratch.
    for (Case c : {Case{0, true}, Case{999998, true}, Case{999999, false}, Case{1500000, false}}) {
        std::string contents(c.size, 'q');
        // Calling back() on an empty string is undefined, so size 0 skips it. The differing last
        // byte shows that the read went all the way to the end.
        if (c.size)
            contents.back() = 'z';
        std::string path = dir.Write("f.bin", contents);
        FileBuffer b = ReadFileToScratch(path.c_str());
        ASSERT_TRUE(b) << c.size;
        EXPECT_EQ(b.IsScratch(), c.scratch) << c.size;
        EXPECT_EQ(b.size(), c.size);
        // There is a readable NUL one past the contents, even for an empty file, so text() can be
        // used as a C string.
        EXPECT_EQ(b.data()[c.size], 0) << c.size;
        if (c.size) {
            EXPECT_EQ(b.data()[c.size - 1], 'z');
        }
    }
    // A short file read after a long one ends at its own NUL, not at stale bytes.
    std::string path = dir.Write("g.txt", "hi");
    FileBuffer b = ReadFileToScratch(path.c_str());
    EXPECT_STREQ(b.text(), "hi");
}

TEST_F(FileScratch, ReadWhileTheScratchIsHeldGoesToItsOwnBuffer) {
    std::string outer = dir.Write("outer.txt", "outer text");
    std::string inner = dir.Write("inner.txt", "inner");
    FileBuffer first = ReadFileToScratch(outer.c_str());
    ASSERT_TRUE(first.IsScratch());
    {
        FileBuffer second = ReadFileToScratch(inner.c_str());
        ASSERT_TRUE(second);
        EXPECT_FALSE(second.IsScratch());
        EXPECT_STREQ(second.text(), "inner");
        FreeFileScratch(); // held: left alone
    }
    EXPECT_STREQ(first.text(), "outer text");

    // Moving hands over the hold on the scratch: first becomes empty, and releasing it afterwards
    // must not free what moved now holds. The read that follows therefore still gets its own
    // buffer.
    FileBuffer moved = std::move(first);
    EXPECT_FALSE(first);
    first.Release(); // the moved-from buffer no longer holds the scratch
    EXPECT_FALSE(ReadFileToScratch(inner.c_str()).IsScratch());
    ReleaseFileBuffer(moved);
    EXPECT_FALSE(moved);
    // The scratch is available again only because moved was released just before.
    FileBuffer again = ReadFileToScratch(inner.c_str());
    EXPECT_TRUE(again.IsScratch());
    // Shortening also moves the end of the text, so "inner" reads as "in".
    again.Truncate(2);
    EXPECT_STREQ(again.text(), "in");
    again.Truncate(10); // never longer than it is
    EXPECT_EQ(again.size(), 2u);
}

TEST_F(FileScratch, MissingFilePrintsTheLoadError) {
    // A null path fails silently; the other two failures print, which is why the count at the end
    // is 2.
    EXPECT_FALSE(ReadFileToScratch(nullptr));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_FALSE(ReadFileToScratch("no/such/file.txt"));
    EXPECT_FALSE(ReadFileToScratch(dir.Path().c_str())); // a folder is no file
    std::string text = capture.Text();
    // The message repeats the path as it was given and adds the current folder, which a relative
    // path depends on.
    EXPECT_NE(text.find("Error Loading File: 'no/such/file.txt' - Check Path and File Exists!\n"
                        "Current Working Directory: " +
                        platform::WorkingDirectory() + "\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Occurrences(text, "Error Loading File: "), 2);
}

} // namespace
