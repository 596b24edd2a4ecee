/*
 * Exercises loading, upgrading, rewriting and saving of mesh files through ShadedMesh, using real
 * files in a temporary folder. Build turns a MeshFile into the bytes of a one-triangle mesh,
 * TextureFile and BuildPackedBundle supply its textures, and Put stores them below the working
 * folder that the fixture sets. A typical test then takes a Snapshot, loads under a DebugCapture,
 * and compares the mesh, the log and the folder with what it expects. The working folder, an armed
 * file failure, the settings instance and the installed mesh creator outlive a single call, so
 * tests set them late and put them back.
 */
#include "engine/core/byte_io.h"
#include "engine/core/level_services.h"
#include "engine/core/resource_registry.h"
#include "engine/core/settings.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a mesh file of one triangle carries; the defaults make a current file that loads without
// any update (it has no section table, which a load leaves alone).
struct MeshFile {
    // Three of these bits decide what Build appends after the attachments: 0x20000 one bundle
    // field in place of the texture names, 0x1000 a word per vertex, 0x2000 a float per texture.
    // Clearing a bit therefore changes the file's length as well as its header.
    static constexpr std::uint32_t kCurrentFlags = 0x400 | 0x200000 | 0x1000 | 0x2000 | 0x20000;

    std::uint32_t version = 52;
    std::uint32_t flags = kCurrentFlags;
    std::uint32_t textureCount = 0; // T; the slot count M follows it
    // Old form (flag 0x20000 clear): the raw 32-byte name fields, one per texture.
    std::vector<std::string> names;
    std::string bundle = "box_materials.mob"; // raw 64-byte field with flag 0x20000
    // Build writes this count and one zero word for each sub-mesh; the sub-mesh files themselves
    // have to be stored separately by the test.
    std::uint32_t subMeshes = 0;
    // One attachment is written for each type given here, with unit axes at the origin, so the
    // type is all that differs between them.
    std::vector<std::uint32_t> attachmentTypes;
    // Any value above zero also makes Build add the matching block of normals, so header and body
    // stay in step. A test that sets it must clear flag 0x400 as well.
    std::uint32_t oldLightNormals = 0; // L of an old light-normal block (flag 0x400 clear)
};

// Writes exactly size bytes whatever the text's length: a longer text is cut and a shorter one is
// padded with zeros. "box" in a 32-byte field gives 3 letters and 29 zeros, while 32 letters leave
// no terminator, which the name tests rely on.
void Field(ByteWriter& w, const std::string& text, std::size_t size) {
    // Raw: a text of the field's full size has no NUL inside it.
    std::string raw = text.substr(0, size);
    w.Bytes(raw.data(), raw.size());
    w.Zeros(size - raw.size());
}

// Writes the 240-byte header and then the body blocks in file order. Nothing in the body carries
// an offset or a tag, so each block's size must follow from the header's counts and flags, and a
// block that is moved or resized shifts everything after it.
Bytes Build(const MeshFile& m) {
    const std::uint32_t faces = 1, vertices = 3, uvs = 1, frames = 1;
    const auto attachments = static_cast<std::uint32_t>(m.attachmentTypes.size());
    ByteWriter w;
    w.U32(m.version);
    w.U32(faces);
    w.U32(vertices);
    w.Zeros(20); // run-time slots 12..31
    // The centre of the box, followed by its least and greatest corners. They agree with the three
    // vertices written further down: (0,0,0), (1,0,0) and (0,1,0).
    for (float v : {0.5f, 0.5f, 0.0f})
        w.F32(v);
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f})
        w.F32(v);
    // The farthest vertices lie 1 from the origin. From the centre (0.5, 0.5, 0) each vertex is
    // sqrt(0.5), about 0.7071, away, which is the second radius.
    w.F32(1.0f);        // radius about the origin
    w.F32(0.70710677f); // bounding radius
    w.U32(m.flags);
    Field(w, "box", 32);
    w.Zeros(4); // 112
    w.U32(uvs);
    w.Zeros(4); // 120
    w.U32(m.oldLightNormals);
    w.Zeros(12); // 128..139
    w.U32(0);    // no face groups
    w.U32(0);    // no smoothing masks
    w.U32(attachments);
    w.Zeros(24); // 152..175
    w.U32(m.subMeshes);
    w.Zeros(16); // 180..195
    w.U32(frames);
    w.U32(0);   // current frame
    w.Zeros(4); // 204
    w.U32(0);   // no face normals
    w.Zeros(4); // 212
    w.U32(0);   // reserved
    w.U32(m.textureCount);
    w.Zeros(8); // 224, 228
    // The same count goes into two header slots, at 220 and 232.
    w.U32(m.textureCount);
    w.Zeros(4); // 236
    // Catches a header field added, dropped or resized above, which would otherwise show up only
    // as a puzzling load failure. An EXPECT is used because gtest's ASSERT macros cannot stand in
    // a function that returns a value.
    EXPECT_EQ(w.Size(), 240u);

    for (std::uint16_t i : {0, 1, 2})
        w.U16(i);
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        w.F32(v);
    // The face's texture index: the first texture if there is one, otherwise -1, since index 0
    // would point into an empty table.
    w.I32(m.textureCount ? 0 : -1);
    // Each corner refers to the single UV pair written after this loop, and has all bits set for
    // light normal and colour because the file holds neither list for it to index.
    for (int c = 0; c < 3; ++c) {
        w.U32(0);           // UV
        w.U32(0xFFFFFFFFu); // light normal
        w.U32(0xFFFFFFFFu); // colour
    }
    w.F32(0.0f);
    w.F32(0.0f);
    // The last factor drops the block altogether when L is 0; without it the faces term would
    // still leave 12 bytes. With L = 3 the size is ((1 + 1) * 3 + 1) * 12 = 84 bytes.
    w.Zeros(((frames + 1) * m.oldLightNormals + faces) * 12 * (m.oldLightNormals != 0));
    for (std::uint32_t type : m.attachmentTypes) {
        // Three unit axes and a zero position, 48 bytes; with the three words that follow, an
        // attachment takes 60 bytes.
        for (float v : {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f})
            w.F32(v);
        w.U32(type);
        w.U32(4);
        w.U32(0);
    }
    w.Zeros(4 * attachments); // no animated transforms
    for (std::uint32_t i = 0; i < m.subMeshes; ++i)
        w.U32(0);
    // The two forms differ in size: the bundle form is a fixed 64 bytes even without textures, the
    // old form 32 bytes per texture. A texture with no entry in names gets an all-zero field, so
    // the length still matches the count.
    if (m.flags & 0x20000)
        Field(w, m.bundle, 64);
    else
        for (std::uint32_t i = 0; i < m.textureCount; ++i)
            Field(w, i < m.names.size() ? m.names[i] : std::string(), 32);
    if (m.flags & 0x1000)
        for (std::uint32_t i = 0; i < vertices; ++i)
            w.U16(4864);
    if (m.flags & 0x2000)
        for (std::uint32_t i = 0; i < m.textureCount; ++i)
            w.F32(1.0f);
    return std::move(w.Buffer());
}

// A small texture file; with alpha its blend mode is alpha blending.
Bytes TextureFile(std::uint32_t argb, std::uint32_t side = 4, std::uint32_t options = 0) {
    // One colour throughout, packed as the masks in the call below say: alpha in the top byte,
    // then red, green and blue. So 0x80FFFFFF is half-transparent white and 0xFF00FF00 opaque
    // green.
    std::vector<std::uint32_t> pixels(side * side, argb);
    CTexture texture;
    EXPECT_TRUE(texture.CreateFromPixels(reinterpret_cast<const std::uint8_t*>(pixels.data()), 4, side, side, 0xFF0000,
                                         0xFF00, 0xFF, 0xFF000000, options, "painted"));
    Bytes out;
    EXPECT_TRUE(texture.WriteToBuffer(out, TextureWriteMode::Lzo));
    return out;
}

// Gives each test an empty folder as its working directory, so the relative paths in the tests,
// such as models/box.mesh, resolve inside it.
class MeshLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldFolder = platform::WorkingDirectory();
        platform::SetWorkingDirectory(dir.Path());
    }
    void TearDown() override {
        // A test may end before its armed failure is used up, for instance on a failed ASSERT;
        // disarming it here keeps it from hitting the next test's file work.
        platform::FailNextFileStep(platform::FileStep::None);
        // Runs before the fixture's members are destroyed, so the process has left the temporary
        // folder by the time dir goes away.
        platform::SetWorkingDirectory(m_oldFolder);
    }

    // Creates missing parent folders and replaces an existing file. The stream is a temporary, so
    // the data is flushed and the file closed when the statement ends, before a following Load
    // opens it.
    void Put(const std::string& path, const Bytes& bytes) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        // A bare name such as box.mesh has an empty parent path, for which there is no folder to
        // create.
        if (!folder.empty())
            std::filesystem::create_directories(folder);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Every file below the folder with its contents.
    std::map<std::string, Bytes> Snapshot() const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
            if (entry.is_regular_file()) {
                auto bytes = platform::ReadWholeFile(entry.path().string());
                files[std::filesystem::relative(entry.path(), dir.Path()).string()] = bytes ? *bytes : Bytes();
            }
        return files;
    }
    // Loads with textures, which is what the fifth argument turns on; map selects the mapped route
    // instead of the copying one. A refused load gives null, so callers test the pointer before
    // using the mesh.
    static std::unique_ptr<ShadedMesh> Load(const std::string& path, bool map = false) {
        auto mesh = std::make_unique<ShadedMesh>();
        if (!mesh->Load(path.c_str(), nullptr, 0.0f, map, true, false))
            return nullptr;
        return mesh;
    }
    // A second load that finds nothing to update and writes nothing.
    void ExpectReloadsSilently(const std::string& path) {
        const auto before = Snapshot();
        platform::DebugCapture capture;
        auto again = Load(path);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(capture.Text().find("Updating Mesh"), std::string::npos) << capture.Text();
        EXPECT_EQ(again->version, 52u);
        EXPECT_FALSE(again->IsDirty());
        EXPECT_TRUE(Snapshot() == before);
    }

    testsupport::TempDir dir;
    std::string m_oldFolder;
};

// ---------------------------------------------------------------------------------------------
// Upgrades

TEST_F(MeshLoadTest, EachUpgradeEndsInAFileThatReloadsSilently) {
    // textureFiles serves twice: it lists the files to create beside the mesh, and when it is
    // empty it tells the checks that no bundle is expected.
    struct Case {
        const char* name;
        MeshFile file;
        std::vector<std::string> textureFiles;
        const char* folder = "models/";
    };
    MeshFile v51;
    v51.version = 51;
    MeshFile named;
    // The version stays at 52, so the old texture form alone must trigger the update; the cases
    // below likewise isolate one reason each.
    named.flags &= ~0x20000u;
    named.textureCount = 2;
    named.names = {"grass.tex", "rock.tex"};
    MeshFile noCoverage;
    noCoverage.flags &= ~0x2000u;
    MeshFile noVertexNormals;
    noVertexNormals.flags &= ~0x1000u;
    MeshFile oldLightNormals;
    // Both bits go together with a count of 3, so that the header announces the old block and
    // Build writes its 84 bytes.
    oldLightNormals.flags &= ~(0x400u | 0x200000u);
    oldLightNormals.oldLightNormals = 3;
    const Case cases[] = {
        {"an older version number", v51, {}},
        {"named textures", named, {"grass.tex", "rock.tex"}},
        {"named textures beside a mesh named without a folder", named, {"grass.tex", "rock.tex"}, ""},
        {"no texture coverage", noCoverage, {}},
        {"no vertex normals", noVertexNormals, {}},
        {"light normals of the old form", oldLightNormals, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the whole temporary folder and not just models, because one case puts its files
        // directly into the root.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            std::filesystem::remove_all(entry.path());
        const std::string folder = c.folder;
        const std::string path = folder + "box.mesh";
        for (const std::string& texture : c.textureFiles)
            Put(folder + texture, TextureFile(0xFF336699));
        Put(path, Build(c.file));
        {
            platform::DebugCapture capture;
            auto mesh = Load(path);
            ASSERT_NE(mesh, nullptr) << capture.Text();
            EXPECT_TRUE(capture.Contains("Updating Mesh File: " + path + "\n")) << capture.Text();
            EXPECT_EQ(mesh->version, 52u);
            // The update has already reached the disk, so the mesh has nothing left to save.
            EXPECT_FALSE(mesh->IsDirty());
        }
        ExpectReloadsSilently(path);
        // The checks below use a fresh load, so they look at what the rewritten file holds and not
        // at the state left in memory by the upgrade.
        auto mesh = Load(path);
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->flags & ShadedMesh::kFlagBundle);
        EXPECT_EQ(std::string(mesh->bundleName), "box_materials.mob");
        // Beside the mesh: a name without a folder resolves in the current folder.
        EXPECT_EQ(platform::FileExists(folder + "box_materials.mob"), !c.textureFiles.empty());
        for (std::size_t i = 0; i < c.textureFiles.size(); ++i)
            EXPECT_NE(mesh->GetTexture(static_cast<std::uint32_t>(i)), nullptr) << i;
    }
}

TEST_F(MeshLoadTest, AFailedRewriteLeavesTheOldFileAsItWasAndKeepsTheUpgradeInMemory) {
    MeshFile v51;
    v51.version = 51;
    const Bytes old = Build(v51);
    // Open stands for a folder that cannot be written to.
    for (platform::FileStep step :
         {platform::FileStep::Open, platform::FileStep::Write, platform::FileStep::Sync, platform::FileStep::Rename}) {
        SCOPED_TRACE(platform::FileStepName(step));
        std::filesystem::remove_all("models");
        Put("models/box.mesh", old);
        const auto before = Snapshot();
        platform::DebugCapture capture;
        // Armed last, after the files are stored and the snapshot is read, so that the load is the
        // next to meet it. The failure concerns the rewrite: the load must still return a mesh.
        platform::FailNextFileStep(step);
        auto mesh = Load("models/box.mesh");
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(capture.Contains("Error Creating File: 'models/box.mesh'")) << capture.Text();
        EXPECT_EQ(mesh->version, 52u);
        EXPECT_TRUE(Snapshot() == before); // byte for byte, and no temporary file left behind
    }
}

// The three blocks build on one another's files: the first leaves the old mesh and grass.tex in
// place, the second adds rock.tex so that both textures load, and the third replaces the mesh with
// an older version.
TEST_F(MeshLoadTest, NamedTexturesConvertOnlyWhenAllLoadAndTheBundleIsWritten) {
    MeshFile named;
    named.flags &= ~0x20000u;
    named.textureCount = 2;
    named.names = {"grass.tex", "rock.tex"};
    const Bytes old = Build(named);

    {
        SCOPED_TRACE("one texture file missing");
        Put("models/grass.tex", TextureFile(0xFF00FF00));
        Put("models/box.mesh", old);
        const auto before = Snapshot();
        platform::DebugCapture capture;
        auto mesh = Load("models/box.mesh");
        ASSERT_NE(mesh, nullptr);
        // One missing texture does not fail the load: the other is usable, the missing one is null
        // and counted. The conversion is held back, because a bundle would have no data for the
        // second name.
        EXPECT_NE(mesh->GetTexture(0), nullptr);
        EXPECT_EQ(mesh->GetTexture(1), nullptr);
        EXPECT_EQ(mesh->texturesMissing, 1u);
        EXPECT_FALSE(capture.Contains("Updating Mesh File")) << capture.Text();
        EXPECT_TRUE(Snapshot() == before);
        // Nor does an explicit save drop the reference.
        EXPECT_FALSE(mesh->Save("models/box.mesh", nullptr));
        EXPECT_TRUE(Snapshot() == before);
    }
    {
        SCOPED_TRACE("the bundle cannot be written");
        Put("models/rock.tex", TextureFile(0xFF808080));
        const auto before = Snapshot();
        platform::DebugCapture capture;
        // Since the bundle goes first, its failure must also stop the mesh from being rewritten;
        // otherwise the mesh would name a bundle that does not exist.
        platform::FailNextFileStep(platform::FileStep::Rename); // the bundle is written first
        auto mesh = Load("models/box.mesh");
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(capture.Contains("Error Creating File: 'models/box_materials.mob'")) << capture.Text();
        EXPECT_TRUE(Snapshot() == before);
        EXPECT_NE(mesh->GetTexture(1), nullptr);
    }
    {
        SCOPED_TRACE("a load that skips the textures");
        MeshFile older = named;
        older.version = 51;
        Put("models/box.mesh", Build(older));
        const auto before = Snapshot();
        ShadedMesh mesh;
        // The false in fifth place skips the textures. Version 51 would normally bring a rewrite,
        // but without the texture data the named references could not be carried into a bundle, so
        // the file stays as it is.
        ASSERT_TRUE(mesh.Load("models/box.mesh", nullptr, 0.0f, false, false, false));
        EXPECT_TRUE(Snapshot() == before);
    }
}

TEST_F(MeshLoadTest, ConvertedTexturesKeepTheirFileQualityWhateverTheDisplaySettings) {
    const struct {
        const char* name;
        float textureDetail;
        bool forceHardAlpha;
    } cases[] = {{"reduced texture detail", 0.5f, false}, {"forced hard alpha", 1.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("models");
        MeshFile named;
        named.flags &= ~0x20000u;
        named.textureCount = 1;
        named.names = {"glass.tex"};
        // Both a size and a blend mode that the settings could alter: 16 pixels a side against
        // half detail, and a half-transparent colour against forced hard alpha.
        Put("models/glass.tex", TextureFile(0x80FFFFFF, 16, loadopt::kMipChain | loadopt::kStandard));
        Put("models/box.mesh", Build(named));
        CSettings settings;
        settings.display.textureDetail = c.textureDetail;
        settings.display.forceHardAlpha = c.forceHardAlpha ? 1 : 0;
        SetSettingsInstance(&settings);
        auto mesh = Load("models/box.mesh");
        // The instance is a pointer to a local, so it is withdrawn before the ASSERTs, which may
        // return from the test. It also means the stored texture is read below without these
        // settings.
        SetSettingsInstance(nullptr);
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(mesh->GetTexture(0), nullptr);
        mesh.reset(); // its bitmap would be shared with the one read below

        PackedFileSource entry;
        entry.Set("models/box_materials.mob", 0);
        CTexture stored;
        ASSERT_TRUE(stored.Load(&entry, true));
        // Half detail must not have reached the file, so the side is still 16. Likewise the blend
        // bits are 0x300, alpha blending, and not the 0x100 that forced hard alpha gives a texture
        // in memory.
        EXPECT_EQ(stored.bitmap->width, 16u);
        EXPECT_EQ(stored.renderWord & 0x700, 0x300u);
    }
}

TEST_F(MeshLoadTest, SaveIsFalseWhenTheMeshOrItsBundleIsNotWritten) {
    Put("models/box.mesh", Build(MeshFile()));
    auto plain = Load("models/box.mesh");
    ASSERT_NE(plain, nullptr);
    {
        SCOPED_TRACE("the mesh file");
        // An armed failure is used up by one write: the first Save fails and the same call
        // repeated just after it succeeds.
        platform::FailNextFileStep(platform::FileStep::Open);
        EXPECT_FALSE(plain->Save("models/copy.mesh", nullptr));
        EXPECT_FALSE(platform::FileExists("models/copy.mesh"));
        EXPECT_TRUE(plain->Save("models/copy.mesh", nullptr));
        // No textures: no bundle, yet the header names one.
        EXPECT_FALSE(platform::FileExists("models/copy_materials.mob"));
        auto copy = Load("models/copy.mesh");
        ASSERT_NE(copy, nullptr);
        // The bundle name follows the path being saved to, not the name the mesh was loaded with,
        // which was box_materials.mob.
        EXPECT_EQ(std::string(copy->bundleName), "copy_materials.mob");
    }
    {
        SCOPED_TRACE("the bundle");
        MeshFile named;
        named.flags &= ~0x20000u;
        named.textureCount = 1;
        named.names = {"grass.tex"};
        Put("models/grass.tex", TextureFile(0xFF00FF00));
        Put("models/tex.mesh", Build(named));
        // Without this the load would already convert the file and write the bundle. Failing it
        // leaves the old form on disk, so the Save below has both files still to write.
        platform::FailNextFileStep(platform::FileStep::Open); // the load's rewrite fails
        auto mesh = Load("models/tex.mesh");
        ASSERT_NE(mesh, nullptr);
        const auto before = Snapshot();
        platform::FailNextFileStep(platform::FileStep::Write);
        EXPECT_FALSE(mesh->Save("models/tex.mesh", nullptr));
        // The bundle's write fails first, so neither a partial bundle nor a mesh that refers to it
        // may appear.
        EXPECT_TRUE(Snapshot() == before);
        EXPECT_TRUE(mesh->Save("models/tex.mesh", nullptr));
        EXPECT_TRUE(platform::FileExists("models/tex_materials.mob"));
    }
}

// ---------------------------------------------------------------------------------------------
// Names from the file

TEST_F(MeshLoadTest, TextureAndBundleNamesMustBeBareNamesInsideTheirFields) {
    // These files exist at the places the bad names point to, so a null texture shows that the
    // name was refused and not merely that nothing was found.
    Put("outside.tex", TextureFile(0xFF00FF00));
    Put("models/sub/inner.tex", TextureFile(0xFF00FF00));
    Put("models/ok.tex", TextureFile(0xFF00FF00));
    // The last entry fills the whole 32-byte field and so has no terminator; a reader that looked
    // for one would run into the next field.
    const std::string unsafe[] = {
        "../outside.tex", "sub/inner.tex", "sub\\inner.tex", "..", ".", std::string(32, 'a'),
    };
    for (const std::string& name : unsafe) {
        SCOPED_TRACE(name);
        MeshFile named;
        named.flags &= ~0x20000u;
        named.textureCount = 2;
        // The good name in front shows that one refused name costs only its own texture.
        named.names = {"ok.tex", name};
        Put("models/box.mesh", Build(named));
        const auto before = Snapshot();
        auto mesh = Load("models/box.mesh");
        ASSERT_NE(mesh, nullptr);
        EXPECT_NE(mesh->GetTexture(0), nullptr);
        EXPECT_EQ(mesh->GetTexture(1), nullptr);
        EXPECT_TRUE(Snapshot() == before); // a missing texture keeps the file old
    }
    // A bundle that the mesh cannot name safely leaves every texture missing.
    Bytes bundle;
    {
        std::vector<PackedBundleEntry> entries(1);
        entries[0].name = "Texture0.map";
        entries[0].data = TextureFile(0xFF00FF00);
        bundle = BuildPackedBundle(entries);
    }
    Put("evil.mob", bundle);
    Put("models/good.mob", bundle);
    // evil.mob does exist one folder up from the mesh, 64 letters fill the bundle field without a
    // terminator, and good.mob is the control that must load.
    for (const std::string& name : {std::string("../evil.mob"), std::string(64, 'b'), std::string("good.mob")}) {
        SCOPED_TRACE(name.substr(0, 12));
        MeshFile packed;
        packed.textureCount = 1;
        packed.bundle = name;
        Put("models/box.mesh", Build(packed));
        auto mesh = Load("models/box.mesh");
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetTexture(0) != nullptr, name == "good.mob");
    }
    // A bundle shorter than the mesh's texture table gives what it holds; the rest is missing.
    MeshFile more;
    more.textureCount = 2;
    more.bundle = "good.mob";
    Put("models/box.mesh", Build(more));
    auto mesh = Load("models/box.mesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(mesh->GetTexture(0), nullptr);
    EXPECT_EQ(mesh->GetTexture(1), nullptr);
    EXPECT_EQ(mesh->texturesMissing, 1u);
}

TEST_F(MeshLoadTest, ALoadRewritesOnlyInsideTheDataFolder) {
    MeshFile v51;
    v51.version = 51;
    Put("models/box.mesh", Build(v51));
    const auto before = Snapshot();
    platform::DebugCapture capture;
    // The same file as models/box.mesh, but named by an absolute path. The upgrade still happens
    // in memory, while the rewrite depends on the path and is left out.
    auto mesh = Load(dir.Path() + "/models/box.mesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->version, 52u);
    EXPECT_FALSE(capture.Contains("Updating Mesh File")) << capture.Text();
    EXPECT_TRUE(Snapshot() == before);
}

// ---------------------------------------------------------------------------------------------
// Bad input, sub-meshes, side files

TEST_F(MeshLoadTest, ADamagedFileIsNotLoadedAndNothingIsWritten) {
    MeshFile v51; // would be rewritten if it were read
    v51.version = 51;
    v51.attachmentTypes = {50000};
    const Bytes whole = Build(v51);
    // The sizes cut the file at an empty file, inside the header, one byte short of it, and
    // exactly after it with no body. The whole file is 464 bytes here, so its half, 232, also
    // falls in the header, and 463 loses the last byte of the vertex words.
    for (std::size_t size :
         {std::size_t(0), std::size_t(100), std::size_t(239), std::size_t(240), whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(size);
        Put("models/box.mesh", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        const auto before = Snapshot();
        // Both routes must refuse the same files, since the mapped one reads from a view whose end
        // is the end of the file.
        for (bool map : {false, true}) {
            platform::DebugCapture capture;
            EXPECT_EQ(Load("models/box.mesh", map), nullptr);
            EXPECT_FALSE(capture.Text().empty());
            EXPECT_TRUE(Snapshot() == before);
        }
    }
    platform::DebugCapture capture;
    EXPECT_EQ(Load("models/none.mesh"), nullptr);
    EXPECT_TRUE(capture.Contains("Error Loading File: 'models/none.mesh'")) << capture.Text();
    // Emptied so that the next check cannot be met by the first route's message; the two routes
    // word a missing file differently.
    capture.Clear();
    EXPECT_EQ(Load("models/none.mesh", true), nullptr);
    EXPECT_TRUE(capture.Contains("Error Loading File: \"models/none.mesh\" - Check path and file name!"))
        << capture.Text();
}

TEST_F(MeshLoadTest, SubMeshesLoadFromTheirOwnFilesAndShareTheTopMeshTextures) {
    MeshFile top;
    top.subMeshes = 3;
    top.textureCount = 1;
    std::vector<PackedBundleEntry> entries(1);
    entries[0].data = TextureFile(0xFF00FF00);
    Put("models/box_materials.mob", BuildPackedBundle(entries));
    Put("models/box.mesh", Build(top));
    MeshFile sub;
    sub.textureCount = 1;
    // Sub-meshes are found by a letter added to the top mesh's name: index 0 is box-a, 1 is box-b
    // and 2 is box-c.
    Put("models/box-a.mesh", Build(sub));
    Put("models/box-c.mesh", Build(sub)); // box-b.mesh is missing
    {
        platform::DebugCapture capture;
        auto mesh = Load("models/box.mesh");
        ASSERT_NE(mesh, nullptr) << capture.Text();
        ASSERT_EQ(mesh->GetSubMeshCount(), 3u);
        for (std::uint32_t i : {0u, 2u}) {
            ShadedMesh* child = mesh->GetSubMesh(i);
            ASSERT_NE(child, nullptr) << i;
            // A child does not hold textures of its own: it points back to the top mesh, and its
            // texture 0 is the very same object.
            EXPECT_EQ(child->GetTextureOwner(), mesh.get());
            EXPECT_EQ(child->GetSubMeshIndex(), static_cast<std::int32_t>(i));
            EXPECT_EQ(child->GetTexture(0), mesh->GetTexture(0));
            // The collision part the level builds terrain polygons from, with the owner's surfaces.
            ASSERT_EQ(child->collision.faces.size(), 1u);
            ASSERT_EQ(child->collision.textures.size(), 1u);
            EXPECT_EQ(child->collision.textures[0].flags, mesh->GetTexture(0)->flags);
        }
        EXPECT_EQ(mesh->collision.faces.size(), 1u);
        EXPECT_NE(mesh->GetTexture(0), nullptr);
        // The missing file leaves a null slot and the count stays 3, so the later child keeps
        // index 2. Code that walks the children has to check each one for null.
        EXPECT_EQ(mesh->GetSubMesh(1), nullptr);
        EXPECT_TRUE(capture.Contains("models/box-b.mesh")) << capture.Text();
    }
    // A sub-mesh file alone is refused before it is opened.
    platform::DebugCapture capture;
    EXPECT_EQ(Load("models/box-a.mesh"), nullptr);
    EXPECT_FALSE(capture.Contains("Error Loading File")) << capture.Text();

    // A top mesh that would be rewritten is not while one of its sub-meshes is missing.
    top.version = 51;
    Put("models/box.mesh", Build(top));
    const auto before = Snapshot();
    auto mesh = Load("models/box.mesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(Snapshot() == before);
    // Once it is there, the whole family is written in the current form.
    Put("models/box-b.mesh", Build(sub));
    {
        platform::DebugCapture rewrite;
        ASSERT_NE(Load("models/box.mesh"), nullptr);
        EXPECT_TRUE(rewrite.Contains("Updating Mesh File: models/box.mesh\n")) << rewrite.Text();
    }
    ExpectReloadsSilently("models/box.mesh");
}

TEST_F(MeshLoadTest, UnreadSideFilesAndAMissingSectionTableAreNamedAndLeftAlone) {
    Put("models/box.mesh", Build(MeshFile()));
    const struct {
        const char* file;
        const char* line;
    } cases[] = {
        {"models/box.snds", "sound events 'models/box.snds'"},
        {"models/box.vxl", "grid 'models/box.vxl'"},
        {"models/box.spr", "sprite images 'models/box.spr'"},
        {"models/highdetail/box.shad", "shadow sprite images 'models\\highdetail\\box.shad'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Sixteen zero bytes will do as content, because the file is expected to be reported and
        // left alone, not read.
        Put(c.file, Bytes(16, 0));
        const auto before = Snapshot();
        platform::DebugCapture capture;
        ASSERT_NE(Load("models/box.mesh"), nullptr);
        EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
        EXPECT_TRUE(capture.Contains("has no section table")) << capture.Text();
        EXPECT_TRUE(Snapshot() == before);
        // Removed so that the next case has just its own side file beside the mesh.
        std::filesystem::remove(c.file);
    }
}

// ---------------------------------------------------------------------------------------------
// Mapped loads, hard alpha, the registry

TEST_F(MeshLoadTest, AMappedLoadReadsLikeACopyAndSurvivesItsOwnRewrite) {
    MeshFile v51;
    v51.version = 51;
    Put("models/box.mesh", Build(v51));
    auto mapped = Load("models/box.mesh", true);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->version, 52u);
    // The file was replaced under the view; the mesh still reads its own copy of the old one.
    ASSERT_EQ(mapped->positions.size(), 3u);
    // The second vertex written by Build is (1, 0, 0), so this reads real data after the file
    // below the mapping was replaced.
    EXPECT_EQ(mapped->positions[1].x, 1.0f);
    // This load reads the rewritten file by the copying route, so equal faces and flags show that
    // the upgrade in memory matches what was written.
    auto copied = Load("models/box.mesh");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->FaceCount(), mapped->FaceCount());
    EXPECT_EQ(copied->flags, mapped->flags);
}

TEST_F(MeshLoadTest, ForceHardAlphaSwitchesBlendedTexturesToAlphaTesting) {
    MeshFile packed;
    packed.textureCount = 2;
    std::vector<PackedBundleEntry> entries(2);
    entries[0].data = TextureFile(0x80FF0000); // half transparent: blended
    entries[1].data = TextureFile(0xFF00FF00);
    Put("models/box_materials.mob", BuildPackedBundle(entries));
    Put("models/box.mesh", Build(packed));
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        CSettings settings;
        settings.display.forceHardAlpha = force ? 1 : 0;
        SetSettingsInstance(&settings);
        auto mesh = Load("models/box.mesh");
        SetSettingsInstance(nullptr);
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(mesh->GetTexture(0), nullptr);
        const std::uint32_t word = mesh->GetTexture(0)->renderWord;
        // Blending, 0x300, gives way to alpha testing, 0x100, when forced, and the low byte then
        // holds 100. The opaque second texture keeps 0 in these bits either way.
        EXPECT_EQ(word & 0x700, force ? 0x100u : 0x300u);
        if (force) {
            EXPECT_EQ(word & 0xFF, 100u);
        }
        EXPECT_EQ(mesh->GetTexture(1)->renderWord & 0x700, 0u);
        // Face 0 uses the blended texture unless it was switched.
        EXPECT_EQ((mesh->flags & ShadedMesh::kFlagAlpha) != 0, !force);
    }
}

TEST_F(MeshLoadTest, TheRegistryLoadsMeshFilesThroughTheInstalledCreator) {
    // The creator stays installed beyond this test's scope, which is why it is taken out again at
    // the end.
    InstallMeshResourceCreator();
    MeshFile body;
    // This attachment type is what brings the rigid body message checked below.
    body.attachmentTypes = {50};
    Put("models/crate.mesh", Build(body));
    Put("models/box.mesh", Build(MeshFile()));
    {
        ResourceRegistry registry;
        platform::DebugCapture capture;
        const std::int32_t crate = registry.Register("models/crate.mesh");
        auto* mesh = static_cast<CMeshResource*>(registry.Get(crate));
        ASSERT_NE(dynamic_cast<ShadedMesh*>(mesh), nullptr);
        EXPECT_EQ(registry.GetType(crate), kResourceMesh);
        EXPECT_TRUE(capture.Contains("describes a rigid body")) << capture.Text();
        EXPECT_NE(dynamic_cast<ShadedMesh*>(static_cast<CMeshResource*>(registry.RegisterAndGet("models/box.mesh"))),
                  nullptr);
        std::unique_ptr<CMeshResource> made(NewShadedMesh());
        EXPECT_NE(dynamic_cast<ShadedMesh*>(made.get()), nullptr);
    }
    InstallMeshResourceCreator(false);
    std::unique_ptr<CMeshResource> least(NewShadedMesh());
    // With the creator gone, NewShadedMesh still returns a mesh resource, but a plainer one, so
    // the cast to ShadedMesh gives null.
    EXPECT_EQ(dynamic_cast<ShadedMesh*>(least.get()), nullptr);
}

} // namespace
