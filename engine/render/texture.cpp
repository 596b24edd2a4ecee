#include "engine/render/texture.h"

#include "engine/core/byte_io.h"
#include "engine/core/crc32.h"
#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"

#include <cstring>
#include <unordered_map>

// ---- bitmap database ----

namespace {

// Bitmaps read from current-version files, by the key stored in the file. Entries are found
// by key and removed by identity, and follow a bitmap whose key changes.
std::unordered_multimap<std::uint32_t, CTextureBitmap*>& Database() {
    static std::unordered_multimap<std::uint32_t, CTextureBitmap*> database;
    return database;
}

[[maybe_unused]] void AddToDatabase(CTextureBitmap* bitmap) {
    auto& db = Database();
    if (db.empty())
        DebugOutputString("CTexture: Adding First Bitmap to Bitmap Database!\n");
    db.emplace(bitmap->key, bitmap);
    bitmap->inDatabase = true;
}

bool EraseEntry(CTextureBitmap* bitmap, std::uint32_t key) {
    auto& db = Database();
    auto range = db.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == bitmap) {
            db.erase(it);
            return true;
        }
    return false;
}

void RemoveFromDatabase(CTextureBitmap* bitmap) {
    if (!bitmap->inDatabase)
        return;
    auto& db = Database();
    if (!EraseEntry(bitmap, bitmap->key)) {
        for (auto it = db.begin(); it != db.end(); ++it)
            if (it->second == bitmap) {
                db.erase(it);
                break;
            }
    }
    bitmap->inDatabase = false;
    if (db.empty())
        DebugOutputString("CTexture: Last Bitmap Removed from the Bitmap Database!\n");
}

// Gives a bitmap a new key; an entered bitmap's entry moves with it.
void SetBitmapKey(CTextureBitmap* bitmap, std::uint32_t key) {
    if (bitmap->key == key)
        return;
    if (bitmap->inDatabase) {
        EraseEntry(bitmap, bitmap->key);
        Database().emplace(key, bitmap);
    }
    bitmap->key = key;
}

CRasterizerInterface* CurrentRasterizer() {
    CGameWorld* world = CGameWorld::GetInstance();
    return world ? world->GetRasterizer() : nullptr;
}

} // namespace

CTextureBitmap* FindDatabaseBitmap(std::uint32_t key) {
    auto it = Database().find(key);
    return it == Database().end() ? nullptr : it->second;
}

std::size_t DatabaseBitmapCount() {
    return Database().size();
}

// ---- CTextureBitmap ----

CTextureBitmap::~CTextureBitmap() {
    RemoveFromDatabase(this);
}

void CTextureBitmap::FreeData() {
    propertyFlags |= bmpflag::kNoPixels;
    data.reset();
    mipOffsets.clear();
    mipOffsets.shrink_to_fit();
}

bool CTextureBitmap::AllocateData() {
    data.reset(new (std::nothrow) std::uint8_t[std::size_t(dataSize) + 3]());
    if (!data) {
        mipOffsets.clear();
        return false;
    }
    mipOffsets.assign(mipCount, 0);
    return true;
}

void CTextureBitmap::ComputeKey() {
    keyHigh = 0;
    if (!data) {
        SetBitmapKey(this, 0);
        return;
    }
    ByteWriter header;
    for (std::uint32_t word : {width, height, bytesPerPixel, redMask, greenMask, blueMask, alphaMask, propertyFlags,
                               log2Width, log2Height, mipCount, level0Size, dataSize})
        header.U32(word);
    for (std::uint32_t offset : mipOffsets)
        header.U32(offset);
    std::uint32_t crc = UpdateCrc32Bytes(0, header.Buffer().data(), header.Size());
    crc = UpdateCrc32Bytes(crc, data.get(), dataSize);
    SetBitmapKey(this, crc);
}

bool CTextureBitmap::Read(const PackedFileSource*, const std::uint8_t*, std::size_t, std::size_t, bool, bool) {
    return false;
}

bool CTextureBitmap::Write(std::vector<std::uint8_t>&, TextureWriteMode) {
    return false;
}

// ---- CTexture ----

CTexture::CTexture() = default;

CTexture::~CTexture() {
    if (bitmap && bitmap->deviceCopy) {
        if (CRasterizerInterface* rasterizer = CurrentRasterizer())
            rasterizer->ReleaseTexture(this, false);
    }
    animation.reset();
    UnloadPixels();
    ReleaseBitmap();
}

void CTexture::UnloadPixels() {
    flags |= texflag::kPixelsUnloaded;
    if (bitmap)
        bitmap->FreeData();
}

void CTexture::ReleaseBitmap() {
    if (!bitmap)
        return;
    CTextureBitmap* released = bitmap;
    bitmap = nullptr;
    if (released->refCount > 0)
        --released->refCount;
    if (released->refCount > 0)
        return;
    RemoveFromDatabase(released);
    released->FreeData();
    delete released;
}

void CTexture::SetRenderMode(std::uint32_t blendMode, std::uint32_t alphaReference, std::uint32_t extra,
                             bool twoSided) {
    renderExtra = extra & 0xFF;
    renderWord = (renderWord & ~0x7FFu) | (alphaReference & 0xFF);
    if (HasAlpha() || blendMode == 0x200)
        renderWord |= blendMode;
    if (twoSided)
        flags |= texflag::kTwoSided;
    else
        flags &= ~texflag::kTwoSided;
}

bool CTexture::Load(const PackedFileSource*, bool) {
    return false;
}

bool CTexture::ReadFromMemory(const PackedFileSource*, const std::uint8_t*, std::size_t, bool, bool) {
    return false;
}

bool CTexture::WriteToBuffer(std::vector<std::uint8_t>&, TextureWriteMode) {
    return false;
}

bool CTexture::SaveToFile(const char*, TextureWriteMode) {
    return false;
}

void CTexture::ReplacePixels(const std::uint8_t*) {}

void CTexture::GetTexelColor(TColor* out, const float uv[2], std::uint32_t level) {
    if (bitmap)
        bitmap->GetTexelColor(out, uv, level);
}

std::size_t CTexture::ReadHeader(const std::uint8_t*, std::size_t) {
    return 0;
}

bool CTexture::ReadOldVersion(const PackedFileSource*, const std::uint8_t*, std::size_t, bool, bool) {
    return false;
}
