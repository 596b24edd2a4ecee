// Loading and saving a mesh resource: the file and its sub-mesh files, the texture bundle beside
// it, and the load-time rewrite that brings an old or incomplete file into the current form.
//
// A rewrite only ever replaces whole files (a temporary file and a rename), and only when the
// mesh it writes keeps everything the old files held: every texture the file names loaded, every
// sub-mesh loaded, and the bundle is written before the mesh that names it. Otherwise the old
// files stay as they are and the upgrade lives in memory only.

#include "engine/mesh/shaded_mesh.h"

#include "engine/core/debug.h"
#include "engine/core/file_buffer.h"
#include "engine/core/packed_file.h"
#include "engine/core/settings.h"
#include "engine/render/texture.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t kBlendBits = 0x700;
constexpr std::uint32_t kAlphaBlend = 0x300;
constexpr std::size_t kMobHeadSize = 8;
constexpr std::size_t kMobEntrySize = 76;

std::string FileNameWithoutFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bare name in a fixed field, or empty when it is not one.
std::string BareName(const char* field, std::size_t size) {
    if (!IsBareMeshFileName(field, size))
        return {};
    return std::string(field, strnlen(field, size));
}

constexpr std::uint32_t kNotInBundle = 0xFFFFFFFFu;

// The sizes of the first count directory entries of a bundle (kNotInBundle for an entry past its
// directory); empty when the bundle cannot be read.
std::vector<std::uint32_t> ReadBundleEntrySizes(const std::string& path, std::uint32_t count) {
    ReadableFile file;
    if (!file.Open(path.c_str()) || file.Length() < kMobHeadSize)
        return {};
    std::uint8_t head[kMobHeadSize];
    if (!file.ReadAt(0, head, sizeof head))
        return {};
    // The directory holds as many entries as its head says and the file has room for.
    std::uint64_t held = ByteReader(head + 4, 4).U32();
    held = std::min<std::uint64_t>({held, (file.Length() - kMobHeadSize) / kMobEntrySize, count});
    std::vector<std::uint8_t> raw(kMobHeadSize + kMobEntrySize * static_cast<std::size_t>(held));
    if (!file.ReadAt(0, raw.data(), raw.size()))
        return {};
    std::vector<std::uint32_t> sizes(count, kNotInBundle);
    ByteReader reader(raw.data(), raw.size());
    for (std::uint32_t i = 0; i < held; ++i) {
        reader.Seek(kMobHeadSize + kMobEntrySize * i + 72);
        sizes[i] = reader.U32();
    }
    return reader.Ok() ? sizes : std::vector<std::uint32_t>{};
}

// The texture's file read afresh at full quality and appended in the bundle's form. The bitmap
// database is bypassed: a bitmap shared under the file's key may hold pixels reduced for display.
bool AppendFileImage(const PackedFileSource& source, std::vector<std::uint8_t>& out) {
    FileBuffer image = source.ReadPackedEntry();
    if (!image || image.size() < 2)
        return false;
    const auto fileVersion = static_cast<std::uint16_t>(image.data()[0] | image.data()[1] << 8);
    CTexture fresh;
    bool read = false;
    if (fileVersion == kTextureVersion) {
        const std::size_t record = fresh.ReadHeader(image.data(), image.size());
        if (record == 0 || record >= image.size())
            return false;
        fresh.bitmap = new CTextureBitmap();
        fresh.bitmap->refCount = 1;
        read = fresh.bitmap->Read(&source, image.data(), image.size(), record, false, true);
    } else {
        // Older versions are never shared.
        read = fresh.ReadFromMemory(&source, image.data(), image.size(), false, true);
    }
    return read && fresh.HasPixels() && fresh.WriteToBuffer(out, TextureWriteMode::Lzo);
}

// The bundle image of one texture. A texture whose pixels or settings in memory may differ from
// its file (reduced by the texture detail, switched to hard alpha, or without pixels) is written
// from its file, so that the bundle keeps the picture as it was made.
bool AppendTextureImage(CTexture& texture, std::vector<std::uint8_t>& out) {
    const CSettings* settings = GetSettings();
    const bool altered = TextureDetailReduces() || (settings && settings->display.forceHardAlpha);
    if (texture.source.set && (altered || !texture.HasPixels())) {
        std::vector<std::uint8_t> image;
        if (AppendFileImage(texture.source, image)) {
            out.insert(out.end(), image.begin(), image.end());
            return true;
        }
    }
    if (!texture.HasPixels() && !texture.Load(nullptr, true))
        return false;
    return texture.WriteToBuffer(out, TextureWriteMode::Lzo);
}

// Whether every sub-mesh below the mesh loaded (a failed one is null).
bool SubMeshesLoaded(const ShadedMesh& mesh) {
    for (const MeshSubObject& sub : mesh.subObjects) {
        const auto* child = dynamic_cast<const ShadedMesh*>(sub.mesh.get());
        if (!child || !SubMeshesLoaded(*child))
            return false;
    }
    return true;
}

// Side files that later steps read; until then a present one is named and left alone.
void ReportUnreadSideFiles(const std::string& fileName) {
    auto report = [&](const std::string& path, const char* what) {
        if (platform::FileExists(path))
            DebugPrintf("ShadedMesh: %s '%s' is not read yet; the mesh loads without them.\n", what, path.c_str());
    };
    if (fileName.size() >= 4) {
        const std::string stem = fileName.substr(0, fileName.size() - 4);
        report(stem + "snds", "sound events");
        report(stem + "vxl", "grid");
    }
    const char* at = FindSubstringNoCase(fileName.c_str(), ".mesh");
    if (!at)
        return;
    const std::string base = fileName.substr(0, static_cast<std::size_t>(at - fileName.c_str()));
    for (const char* extension : {".spr", ".shad"}) {
        std::string path = base + extension;
        if (!platform::FileExists(path)) {
            const std::size_t slash =
                path.find_last_of('\\') != std::string::npos ? path.find_last_of('\\') : path.find_last_of('/');
            if (slash == std::string::npos)
                continue;
            path = path.substr(0, slash) + "\\highdetail\\" + path.substr(slash + 1);
        }
        report(path, extension[2] == 'p' ? "sprite images" : "shadow sprite images");
    }
}

} // namespace

std::string MakeSubMeshFileName(const std::string& parentFileName, std::uint32_t index) {
    const std::size_t dot = parentFileName.find_last_of('.');
    const std::size_t slash = parentFileName.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return parentFileName + MakeSubMeshSuffix(index);
    return parentFileName.substr(0, dot) + MakeSubMeshSuffix(index) + parentFileName.substr(dot);
}

bool IsSubMeshFileName(const std::string& fileName) {
    const std::size_t n = fileName.size();
    if (n < 7)
        return false;
    const char letter = fileName[n - 6];
    return fileName[n - 7] == '-' && letter >= 'a' && letter <= 'z';
}

std::string MeshFolderPrefix(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

bool IsBareMeshFileName(const char* field, std::size_t fieldSize) {
    if (!field || fieldSize == 0)
        return false;
    const std::size_t length = strnlen(field, fieldSize);
    if (length == 0 || length == fieldSize)
        return false;
    const std::string_view name(field, length);
    if (name == "." || name.find("..") != std::string_view::npos)
        return false;
    return name.find_first_of("/\\") == std::string_view::npos;
}

std::string ShadedMesh::MakeMobFileName(std::string_view meshFileName) {
    const std::size_t dot = meshFileName.find_last_of('.');
    const std::string_view base = dot == std::string_view::npos ? meshFileName : meshFileName.substr(0, dot);
    return std::string(base) + "_materials.mob";
}

bool ShadedMesh::Load(const char* name, CMeshResource* parentResource, float detail, bool mapFile, bool loadTextures,
                      bool withoutPixels) {
    if (!name)
        return false;
    auto* parentMesh = dynamic_cast<ShadedMesh*>(parentResource);
    if (!parentMesh && IsSubMeshFileName(name)) {
        DebugPrintf("ShadedMesh: '%s' is a sub-mesh file; it loads only with its parent.\n", name);
        return false;
    }
    detailWord = detail > 0.0f ? static_cast<std::uint32_t>(detail) : 0;
    fileName = name;
    parent = parentMesh;
    textureOwner = parentMesh ? parentMesh->TextureOwner() : this;

    bool parsed = false;
    if (!mapFile) {
        FileBuffer buffer = ReadFileToScratch(name);
        if (!buffer)
            return false;
        parsed = Parse(static_cast<const std::uint8_t*>(buffer.data()), buffer.size());
        ReleaseFileBuffer(buffer);
    } else {
        platform::FileFailure failure;
        if (!mapping.Map(name, &failure)) {
            if (failure.step == platform::FileStep::Open || failure.step == platform::FileStep::None)
                DebugPrintf("Error Loading File: \"%s\" - Check path and file name!\n\t\t\t\tCurrent Working "
                            "Directory: %s\n",
                            name, platform::WorkingDirectory().c_str());
            else
                DebugPrintf("ShadedMesh: '%s' could not be mapped; it is not loaded.\n", name);
            return false;
        }
        parsed = Parse(mapping.Data(), true, mapping.Size());
    }
    if (!parsed) {
        DebugPrintf("ShadedMesh: '%s' is damaged; it is not loaded.\n", name);
        Unload();
        Init();
        return false;
    }

    const bool top = parent == nullptr;
    if (top && loadTextures)
        LoadTextures(!withoutPixels);

    for (std::uint32_t i = 0; i < subObjects.size(); ++i) {
        auto child = std::make_unique<ShadedMesh>();
        const std::string childName = MakeSubMeshFileName(fileName, i);
        subObjects[i].name = childName;
        // A sub-mesh that does not load stays empty (null); the parent is loaded all the same.
        if (child->Load(childName.c_str(), this, detail, mapFile, loadTextures, withoutPixels))
            subObjects[i].mesh = std::move(child);
    }

    if (top && !(flags & kFlagSectionTable))
        DebugPrintf("ShadedMesh: '%s' has no section table; it loads without one.\n", name);

    if (top && (flags & kFlagDirty) && !IsSubMeshFileName(fileName)) {
        flags &= ~kFlagDirty;
        if (texturesMissing)
            DebugPrintf("ShadedMesh: %u texture(s) of '%s' did not load; the file keeps its old form.\n",
                        texturesMissing, name);
        else if (!textureNames.empty() && !texturesLoaded)
            DebugPrintf("ShadedMesh: the named textures of '%s' were not loaded; the file keeps its old form.\n", name);
        else if (!SubMeshesLoaded(*this))
            DebugPrintf("ShadedMesh: a sub-mesh of '%s' did not load; the file keeps its old form.\n", name);
        else if (!platform::IsContainedPath(fileName))
            DebugPrintf("ShadedMesh: '%s' lies outside the data folder; the update is kept in memory.\n", name);
        else {
            DebugPrintf("Updating Mesh File: %s\n", name);
            const std::string path = fileName;
            if (!Save(path.c_str(), nullptr))
                DebugPrintf("ShadedMesh: '%s' could not be rewritten; the update is kept in memory.\n", name);
        }
    }

    ReportUnreadSideFiles(fileName);
    if (top)
        UpdateAlphaFlag();
    ComputeQuantizationScales();
    invRadius = radius != 0.0f ? 1.0f / radius : 0.0f;
    // The level builds its terrain polygons over the collision part, with the surface textures
    // (loaded above for the top mesh, before its sub-meshes).
    FillCollision();
    return true;
}

void ShadedMesh::LoadTextures(bool readPixels) {
    ShadedMesh* owner = GetTextureOwner();
    if (owner != this) {
        owner->LoadTextures(readPixels);
        return;
    }
    if (texturesLoaded || textureObjects.empty())
        return;
    texturesLoaded = true;
    texturesMissing = 0;
    const std::string prefix = MeshFolderPrefix(fileName);
    const auto count = static_cast<std::uint32_t>(textureObjects.size());
    const bool named = !textureNames.empty();

    std::string bundlePath;
    std::vector<std::uint32_t> entrySizes;
    if (!named && (flags & kFlagBundle)) {
        const std::string bundle = BareName(bundleName, sizeof bundleName);
        if (bundle.empty()) {
            DebugPrintf("ShadedMesh: '%s' names no usable texture bundle; its textures are missing.\n",
                        fileName.c_str());
        } else {
            bundlePath = prefix + bundle;
            entrySizes = ReadBundleEntrySizes(bundlePath, count);
            if (entrySizes.empty())
                DebugPrintf("ShadedMesh: the texture bundle '%s' cannot be read; the textures of '%s' are missing.\n",
                            bundlePath.c_str(), fileName.c_str());
        }
    }

    for (std::uint32_t i = 0; i < count; ++i) {
        if (textureObjects[i]) // given before the load (a mesh built in memory)
            continue;
        PackedFileSource source;
        if (named && i < textureNames.size()) {
            const auto& field = textureNames[i];
            if (field[0] == '\0')
                continue;
            DebugPrintf("Updating Mesh: Putting Textures into Mobfiles...\n");
            flags |= kFlagDirty;
            const std::string texture = BareName(field.data(), field.size());
            if (texture.empty()) {
                DebugPrintf("ShadedMesh: texture name %u of '%s' is not a bare file name; the texture is missing.\n", i,
                            fileName.c_str());
                ++texturesMissing;
                continue;
            }
            source.Set((prefix + texture).c_str(), PackedFileSource::kWholeFile);
        } else if (!named && (flags & kFlagBundle)) {
            if (entrySizes.empty()) {
                ++texturesMissing;
                continue;
            }
            if (entrySizes[i] == 0) // an empty slot of the bundle
                continue;
            if (entrySizes[i] == kNotInBundle) {
                DebugPrintf("ShadedMesh: the texture bundle '%s' holds no entry %u; the texture is missing.\n",
                            bundlePath.c_str(), i);
                ++texturesMissing;
                continue;
            }
            source.Set(bundlePath.c_str(), i);
        } else {
            continue;
        }
        auto texture = std::make_unique<CTexture>();
        if (!texture->Load(&source, readPixels)) {
            DebugPrintf("ShadedMesh: texture %u of '%s' did not load.\n", i, fileName.c_str());
            ++texturesMissing;
            continue;
        }
        textureObjects[i] = std::move(texture);
    }

    const CSettings* settings = GetSettings();
    if (settings && settings->display.forceHardAlpha)
        for (auto& texture : textureObjects)
            if (texture && (texture->renderWord & kBlendBits) == kAlphaBlend)
                texture->SetRenderMode(0x100, 100, 0, true);
    CopyTexturesToSlots();
}

void ShadedMesh::CopyTexturesToSlots() {
    for (std::size_t i = 0; i < textures.size(); ++i)
        textures[i] = i < textureObjects.size() ? textureObjects[i].get() : nullptr;
}

void ShadedMesh::UpdateAlphaFlag() {
    ShadedMesh* owner = GetTextureOwner();
    const std::vector<CTexture*>& slots = owner->textures;
    bool alpha = false;
    for (const MeshFace& face : faces) {
        const std::int32_t slot = face.textureIndex;
        if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size() || !slots[slot])
            continue;
        // The blend mode is part of the texture's header; its pixels are not needed for it.
        if ((slots[slot]->renderWord & kBlendBits) == kAlphaBlend) {
            alpha = true;
            break;
        }
    }
    flags = alpha ? flags | kFlagAlpha : flags & ~kFlagAlpha;
    bool below = alpha;
    for (MeshSubObject& sub : subObjects)
        if (auto* child = dynamic_cast<ShadedMesh*>(sub.mesh.get())) {
            child->UpdateAlphaFlag();
            below = below || (child->flags & kFlagAlpha);
        }
    flags = below ? flags | kFlagAlphaBelow : flags & ~kFlagAlphaBelow;
}

bool ShadedMesh::WriteMobFile(bool top) {
    std::string bundle = FileNameWithoutFolder(MakeMobFileName(fileName));
    if (bundle.size() > kBundleNameSize - 1)
        bundle.resize(kBundleNameSize - 1);

    ShadedMesh* owner = GetTextureOwner();
    std::vector<std::uint8_t> image;
    if (top && !owner->textureObjects.empty()) {
        DebugPrintf("ShadedMesh: Writing Textures To File...\n");
        std::vector<PackedBundleEntry> entries(owner->textureObjects.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            char entryName[32];
            std::snprintf(entryName, sizeof entryName, "Texture%u.map", static_cast<unsigned>(i));
            entries[i].name = entryName;
            entries[i].index = static_cast<std::uint32_t>(i);
            CTexture* texture = owner->textureObjects[i].get();
            if (texture && !AppendTextureImage(*texture, entries[i].data)) {
                DebugPrintf("ShadedMesh: texture %u of '%s' cannot be written; the bundle is not written.\n",
                            static_cast<unsigned>(i), fileName.c_str());
                return false;
            }
        }
        image = BuildPackedBundle(entries);
        if (image.empty())
            return false;
        const std::string path = MeshFolderPrefix(fileName) + bundle;
        if (!platform::WriteFileAtomic(path, image.data(), image.size())) {
            ReportFileCreateError(path.c_str());
            return false;
        }
    }
    // Only now that the bundle is on disk may the mesh name it in place of its old texture names.
    flags |= kFlagBundle;
    std::memset(bundleName, 0, sizeof bundleName);
    std::memcpy(bundleName, bundle.data(), bundle.size());
    textureNames.clear();
    return true;
}

bool ShadedMesh::Save(const char* name, ShadedMesh* parentMesh) {
    if (!name)
        return false;
    if (version != kVersion) {
        version = kVersion;
        DebugPrintf("Updating Mesh To Current Version!\n");
    }
    const bool top = parentMesh == nullptr;
    if (top) {
        // The bundle is written from the textures in memory: a mesh read from a file without its
        // textures loads them first.
        const bool noneGiven = std::all_of(textureObjects.begin(), textureObjects.end(),
                                           [](const std::unique_ptr<CTexture>& t) { return !t; });
        if (!texturesLoaded && !fileName.empty() && noneGiven)
            LoadTextures(true);
        if (texturesMissing) {
            DebugPrintf("ShadedMesh: %u texture(s) of '%s' did not load; nothing is saved, so that the files keep "
                        "them.\n",
                        texturesMissing, name);
            return false;
        }
        UpdateAlphaFlag();
    }

    const std::string previousName = fileName;
    fileName = name;
    if (!WriteMobFile(top)) {
        // The mesh would name a bundle that is not there: the old files stay as they are.
        fileName = previousName;
        return false;
    }

    bool written = false;
    const std::vector<std::uint8_t> image = Serialize();
    if (image.empty() || image.size() != GetSerializedSize())
        DebugPrintf("ShadedMesh: '%s' cannot be serialised; it is not written.\n", name);
    else if (!platform::WriteFileAtomic(fileName, image.data(), image.size()))
        ReportFileCreateError(name);
    else
        written = true;

    bool subMeshesWritten = true;
    for (std::uint32_t i = 0; i < subObjects.size(); ++i) {
        auto* child = dynamic_cast<ShadedMesh*>(subObjects[i].mesh.get());
        if (!child)
            continue;
        const std::string childName = MakeSubMeshFileName(fileName, i);
        subMeshesWritten = child->Save(childName.c_str(), this) && subMeshesWritten;
    }
    return written && subMeshesWritten;
}
