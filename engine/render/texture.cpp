/*
 * Loads, shares, edits and saves textures and the bitmaps behind them. A CTexture holds its own
 * header fields and a counted reference to a CTextureBitmap, which owns the pixels.
 * Current-version files find an already loaded bitmap by its stored key in a database, while older
 * files and the first load of a key create a new one. Load picks the source and hands the file
 * image to ReadFromMemory, which reads the header and then the bitmap record; writing runs the
 * same layout the other way. Bitmaps are shared, so freeing or rereading pixels through one
 * texture affects all that hold the same bitmap.
 */
#include "engine/render/texture.h"

#include "engine/core/byte_io.h"
#include "engine/core/crc32.h"
#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/render/texture_cache.h"
#include "engine/render/texture_codecs.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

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

// Does not look for an existing entry, so two bitmaps may sit under one key. The map neither owns
// the bitmap nor counts as a reference; inDatabase must stay true for exactly as long as the entry
// exists.
void AddToDatabase(CTextureBitmap* bitmap) {
    auto& db = Database();
    if (db.empty())
        DebugOutputString("CTexture: Adding First Bitmap to Bitmap Database!\n");
    db.emplace(bitmap->key, bitmap);
    bitmap->inDatabase = true;
}

// Compares pointers within the key's range, because another bitmap with the same key must keep its
// entry. Returns false when this bitmap is not filed under that key.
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
    // If the entry is not under the bitmap's present key, the whole map is searched for it. An
    // entry left behind would point at a deleted bitmap.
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
    // The old entry has to go while bitmap->key still holds the old key; after the assignment
    // below it could no longer be found directly.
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

// Takes no reference: a caller that keeps the bitmap must raise refCount itself. With several
// bitmaps under one key, any of them may be returned.
CTextureBitmap* FindDatabaseBitmap(std::uint32_t key) {
    auto it = Database().find(key);
    return it == Database().end() ? nullptr : it->second;
}

std::size_t DatabaseBitmapCount() {
    return Database().size();
}

// ---- CTextureBitmap ----

namespace {
constexpr std::size_t kRecordHeadSize = 16; // key, key high, length, header version, compression
// 16 bytes of head plus 13 words of 4 bytes: 16 + 52 = 68.
constexpr std::size_t kRecordSize = 68;     // with the 13 header words
} // namespace

// Even a bitmap deleted without ReleaseBitmap leaves the database this way, so no lookup can
// return a dead pointer.
CTextureBitmap::~CTextureBitmap() {
    RemoveFromDatabase(this);
}

// Sets the no-pixels flag in propertyFlags, so code that fills those flags from a file has to call
// this afterwards or the flag is lost. The size fields stay, and the bitmap can still describe
// itself.
void CTextureBitmap::FreeData() {
    propertyFlags |= bmpflag::kNoPixels;
    data.reset();
    mipOffsets.clear();
    mipOffsets.shrink_to_fit();
}

// Fills in the description only; AllocateData makes the buffer from it. For 64 x 64 pixels of 4
// bytes, level0Size is 16384 and both logarithms are 6. The fields come first because the loop
// over LevelSize works from them.
void CTextureBitmap::SetLayout(std::uint32_t w, std::uint32_t h, std::uint32_t bpp, std::uint32_t red,
                               std::uint32_t green, std::uint32_t blue, std::uint32_t alpha, std::uint32_t mips) {
    width = w;
    height = h;
    bytesPerPixel = bpp;
    redMask = red;
    greenMask = green;
    blueMask = blue;
    alphaMask = alpha;
    log2Width = Log2Floor(w);
    log2Height = Log2Floor(h);
    mipCount = mips;
    level0Size = w * h * bpp;
    dataSize = 0;
    for (std::uint32_t level = 0; level < mips; ++level)
        dataSize += LevelSize(level);
}

// Places the levels one after another: level sizes of 64, 16 and 4 give offsets 0, 64 and 80.
void CTextureBitmap::SetRunningOffsets() {
    mipOffsets.assign(mipCount, 0);
    std::uint32_t at = 0;
    for (std::uint32_t level = 0; level < mipCount; ++level) {
        mipOffsets[level] = at;
        at += LevelSize(level);
    }
}

// Allocates dataSize plus three zeroed slack bytes; the sum is done in size_t so it cannot wrap at
// 32 bits on a 64-bit build. Running out of memory gives false, with neither pixels nor offsets
// left. On success all offsets are 0 and still have to be filled, for instance by
// SetRunningOffsets.
bool CTextureBitmap::AllocateData() {
    // Every decoder fills the levels whole or fails; only the slack bytes need a value.
    data.reset(new (std::nothrow) std::uint8_t[std::size_t(dataSize) + 3]);
    if (data)
        std::memset(data.get() + dataSize, 0, 3);
    if (!data) {
        mipOffsets.clear();
        return false;
    }
    mipOffsets.assign(mipCount, 0);
    return true;
}

// The key is a CRC over the 13 header words, the mip offsets and then the pixels, so it changes
// when any of them does, even if the picture looks the same. Without pixels the key is 0.
// SetBitmapKey stores it, so a database entry moves along.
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
    // The second call continues from the first result, making one checksum over header and pixels.
    std::uint32_t crc = UpdateCrc32Bytes(0, header.Buffer().data(), header.Size());
    crc = UpdateCrc32Bytes(crc, data.get(), dataSize);
    SetBitmapKey(this, crc);
}

// Reads the record at recordOffset in steps: head, size words, header check, then pixels if asked
// for. Every failure after the fixed head leaves the bitmap without pixels, but with the key and
// any fields already read.
bool CTextureBitmap::Read(const PackedFileSource* source, const std::uint8_t* image, std::size_t imageSize,
                          std::size_t recordOffset, bool reduce, bool decodePixels) {
    ByteReader r(image, imageSize);
    if (!r.Seek(recordOffset) || !r.Has(kRecordHeadSize)) {
        DebugPrintf("CTexture: Bitmap record is short!\n");
        FreeData();
        return false;
    }
    std::uint32_t storedKey = r.U32();
    keyHigh = r.U32();
    r.U32(); // the record length; the fields themselves say where everything is
    headerVersion = r.U16();
    compression = r.U16();
    levelsDropped = 0;
    SetBitmapKey(this, storedKey);
    // Only header version 1 carries the 13 words, 52 bytes after the head. For other versions the
    // fields keep their earlier values and CheckBitmapHeader judges those.
    if (headerVersion == 1) {
        if (!r.Has(kRecordSize - kRecordHeadSize)) {
            DebugPrintf("CTexture: Bitmap record is short!\n");
            FreeData();
            return false;
        }
        for (std::uint32_t* word : {&width, &height, &bytesPerPixel, &redMask, &greenMask, &blueMask, &alphaMask,
                                    &propertyFlags, &log2Width, &log2Height, &mipCount, &level0Size, &dataSize})
            *word = r.U32();
    }
    // After the words, not before: propertyFlags has just come from the file, and the no-pixels
    // flag must be set on top of it until pixels are decoded.
    FreeData();
    if (!texcodecs::CheckBitmapHeader(*this)) {
        DebugPrintf("CTexture: Bitmap header does not fit its sizes!\n");
        return false;
    }
    // A header-only read counts as success; sizes and key are known while the pixels stay
    // unloaded.
    if (!decodePixels)
        return true;
    return DecodeData(source, image, imageSize, r.Position(), reduce);
}

// Encodes into a writer of its own and appends to out only at the end, so a failed encode leaves
// out unchanged.
bool CTextureBitmap::Write(std::vector<std::uint8_t>& out, TextureWriteMode mode) {
    // Without pixels there is nothing to write, and the key must not change.
    if (!data) {
        DebugOutputString("CTexture: No pixel data to write!\n");
        return false;
    }
    std::uint16_t previousCompression = compression, previousVersion = headerVersion;
    // JPEG and palette coding are chosen only for 4-byte pixels. A 2-byte bitmap written in Jpeg
    // mode, for example, is stored raw.
    switch (mode) {
        case TextureWriteMode::Jpeg:
            compression = bytesPerPixel == 4 ? texcodec::kJpegAlpha : texcodec::kRaw;
            break;
        case TextureWriteMode::Palette:
            compression = bytesPerPixel == 4 ? texcodec::kPalette : texcodec::kRaw;
            break;
        case TextureWriteMode::Lzo:
            compression = texcodec::kLzo;
            break;
        default:
            compression = texcodec::kRaw;
            break;
    }
    headerVersion = 1;
    // Before the key goes into the record, as pixels or header fields may have changed since the
    // last one was computed.
    ComputeKey();
    ByteWriter w;
    w.U32(key);
    w.U32(keyHigh);
    // Placeholder for the record length at offset 8, patched once the encoded size is known.
    w.U32(0);
    w.U16(headerVersion);
    w.U16(compression);
    for (std::uint32_t word : {width, height, bytesPerPixel, redMask, greenMask, blueMask, alphaMask, propertyFlags,
                               log2Width, log2Height, mipCount, level0Size, dataSize})
        w.U32(word);
    // A failed encode restores the old compression and version. The recomputed key stays, since it
    // describes the pixels and not the way they are stored.
    if (!EncodeData(w.Buffer())) {
        compression = previousCompression;
        headerVersion = previousVersion;
        return false;
    }
    // The length counts what follows the length field, hence minus 12 for key, high key and
    // length. A 68-byte record head with 1000 bytes of pixel data gives 1068 - 12 = 1056. Offset 8
    // is right because w holds nothing but this record.
    w.Patch<std::uint32_t>(8, static_cast<std::uint32_t>(w.Size() - 12));
    out.insert(out.end(), w.Buffer().begin(), w.Buffer().end());
    return true;
}

// ---- CTexture ----

namespace {

// The file image after the texture let go of its pixels and track.
bool ReadVersioned(CTexture& texture, const PackedFileSource* from, const std::uint8_t* image, std::size_t size,
                   bool reduce, bool decodePixels) {
    // A reference to the texture's own pointer, so assigning bitmap below attaches it to the
    // texture.
    CTextureBitmap*& bitmap = texture.bitmap;
    if (!image || size < 2) {
        DebugPrintf("CTexture: Texture image is short!\n");
        return false;
    }
    // Little-endian whatever the host: bytes 0x01 0x10 give 0x1001, which is 4097, one of the
    // versions ReadOldVersion accepts.
    std::uint16_t fileVersion = std::uint16_t(image[0] | image[1] << 8);
    if (fileVersion > kTextureVersion) {
        platform::ShowMessageBox("Texture Version is too new for this build!", "Version Waring");
        return false;
    }
    if (fileVersion < kTextureVersion)
        return texture.ReadOldVersion(from, image, size, reduce, decodePixels);

    std::size_t recordOffset = texture.ReadHeader(image, size);
    // ReadHeader returns 0 on failure, which is never a valid record position. Four bytes must
    // remain so the stored key can be looked at before the record is read.
    if (recordOffset == 0 || size - recordOffset < 4) {
        DebugPrintf("CTexture: Texture header is short!\n");
        return false;
    }
    if (bitmap) {
        // A reload: the bitmap is read again in place, shared or not.
        return bitmap->Read(from, image, size, recordOffset, reduce, decodePixels);
    }
    ByteReader r(image, size);
    r.Seek(recordOffset);
    std::uint32_t storedKey = r.U32();
    // An equal stored key is enough to share the bitmap; its pixels are not compared. The
    // reference is counted before any reread, so ReleaseBitmap gives it back even if the read
    // fails.
    if (CTextureBitmap* shared = FindDatabaseBitmap(storedKey)) {
        bitmap = shared;
        ++shared->refCount;
        // Pixels another texture dropped come back from this image.
        if (decodePixels && !shared->HasPixels())
            return shared->Read(from, image, size, recordOffset, reduce, decodePixels);
        return true;
    }
    // Attached to the texture before it is read, so on failure the texture still owns it and a
    // later load rereads it in place. It enters the database only after a successful read, which
    // keeps other textures from sharing a damaged one.
    bitmap = new CTextureBitmap();
    bitmap->refCount = 1;
    if (!bitmap->Read(from, image, size, recordOffset, reduce, decodePixels))
        return false;
    AddToDatabase(bitmap);
    return true;
}

} // namespace

CTexture::CTexture() = default;

// The order matters: DropDeviceCopy reaches the copy through bitmap, so it must run before
// ReleaseBitmap clears that pointer.
CTexture::~CTexture() {
    DropDeviceCopy();
    animation.reset();
    UnloadPixels();
    ReleaseBitmap();
}

// The flag is set on this texture alone, but the pixels go for every texture sharing the bitmap.
void CTexture::UnloadPixels() {
    flags |= texflag::kPixelsUnloaded;
    if (bitmap)
        bitmap->FreeData();
}

// The rasterizer gets the first chance to release the copy. The pointer is read again afterwards:
// if that call cleared it, the delete does nothing.
void CTexture::DropDeviceCopy() {
    if (!bitmap || !bitmap->deviceCopy)
        return;
    if (CRasterizerInterface* rasterizer = CurrentRasterizer())
        rasterizer->ReleaseTexture(this, false);
    // Without a rasterizer (or when it kept the copy) the copy goes here; it leaves its cache.
    delete bitmap->deviceCopy;
    bitmap->deviceCopy = nullptr;
}

// Gives up this texture's reference and destroys the bitmap with the last one. With refCount 2 and
// a copy serving the other texture, the copy stays and the count drops to 1.
void CTexture::ReleaseBitmap() {
    if (!bitmap)
        return;
    // A copy that serves this texture, or a bitmap about to go, takes its device copy along:
    // nothing may point at either afterwards.
    if (bitmap->deviceCopy && (bitmap->refCount <= 1 || bitmap->deviceCopy->texture == this))
        DropDeviceCopy();
    CTextureBitmap* released = bitmap;
    bitmap = nullptr;
    // The test keeps an unsigned count of 0 from wrapping to a huge value, which would keep the
    // bitmap alive for good.
    if (released->refCount > 0)
        --released->refCount;
    if (released->refCount > 0)
        return;
    RemoveFromDatabase(released);
    released->FreeData();
    delete released;
}

// The low 8 bits of renderWord hold the alpha reference and the 0x700 bits the blend mode; the
// rest is kept. Mode 0x100 with reference 30 gives 0x11E. Without alpha only mode 0x200 is taken,
// otherwise the mode bits end up 0. blendMode is not masked, so it must carry no other bits.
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

bool CTexture::Load(const PackedFileSource* from, bool decodePixels) {
    const CSettings* settings = GetSettings();
    const bool reduce = TextureDetailReduces();
    // Textures that came from a Targa or BMP file go back through their own loader, without the
    // unloaded flag among the flags handed on.
    if (flags & texflag::kFromTarga)
        return LoadTarga(from, flags & ~texflag::kPixelsUnloaded);
    if (flags & texflag::kFromBmp)
        return LoadBMP(from, flags & ~texflag::kPixelsUnloaded);
    UnloadPixels();
    // A source passed in wins over the remembered one. Texture mode 1 suppresses decoding only for
    // a passed source; a later load from the remembered source, as GetTexelColor does, still
    // decodes when asked.
    PackedFileSource chosen;
    if (from && from->set) {
        chosen = *from;
        if (settings && settings->display.textureMode == 1)
            decodePixels = false;
    } else if (source.set) {
        chosen = source;
    } else {
        return false;
    }
    FileBuffer buffer = chosen.ReadPackedEntry();
    if (!buffer)
        return false;
    bool ok = ReadFromMemory(&chosen, buffer.data(), buffer.size(), reduce, decodePixels);
    buffer.Release();
    // Remembered even when reading failed, so a later Load(nullptr, ...) tries the same entry
    // again.
    source.Set(chosen.path.c_str(), chosen.entryIndex);
    flags &= ~(texflag::kFromTarga | texflag::kFromBmp);
    return ok;
}

// Old pixels and track are dropped before reading, so a failed read leaves neither behind.
bool CTexture::ReadFromMemory(const PackedFileSource* from, const std::uint8_t* image, std::size_t size, bool reduce,
                              bool decodePixels) {
    UnloadPixels();
    animation.reset();
    bool ok = ReadVersioned(*this, from, image, size, reduce, decodePixels);
    // Set after an old-format file too: the fields in memory now have the current form, and that
    // is how they are written.
    version = kTextureVersion;
    // Needed again although UnloadPixels set it above, because reading a header replaces flags as
    // a whole.
    if (!ok)
        flags |= texflag::kPixelsUnloaded;
    return ok;
}

namespace {
constexpr std::size_t kHeaderSize = 98; // version, name, six words, animation flag
} // namespace

// Builds header, track and bitmap record in a local writer and appends them to out only when all
// succeeded, so a failure adds nothing.
bool CTexture::WriteToBuffer(std::vector<std::uint8_t>& out, TextureWriteMode mode) {
    version = kTextureVersion;
    if (!bitmap) {
        DebugPrintf("CTexture: No bitmap to write!\n");
        return false;
    }
    ByteWriter w;
    // The header before any track (reserved first, which also keeps GCC's bounds analysis of the
    // vector's growth quiet).
    w.Buffer().reserve(kHeaderSize);
    w.U16(version);
    w.Bytes(name, sizeof(name));
    w.U32(flags);
    w.U32(renderWord);
    w.F32(mipLodBias);
    w.U32(renderExtra);
    w.U32(userWord3);
    w.U32(userWord4);
    w.U32(animation ? 1 : 0);
    if (animation) {
        // Kept as an index because Zeros may move the buffer; the address is taken only after it
        // has grown.
        std::size_t at = w.Size();
        w.Zeros(animation->GetSerializedSize());
        animation->Write(w.Buffer().data() + at);
    }
    if (!bitmap->Write(w.Buffer(), mode))
        return false;
    out.insert(out.end(), w.Buffer().begin(), w.Buffer().end());
    return true;
}

// The image is built completely in memory before the file is touched, so a texture that cannot be
// encoded leaves an existing file alone.
bool CTexture::SaveToFile(const char* path, TextureWriteMode mode) {
    if (!path)
        return false;
    std::vector<std::uint8_t> image;
    if (!WriteToBuffer(image, mode) || image.empty())
        return false;
    if (!platform::WriteFileAtomic(path, image.data(), image.size())) {
        ReportFileCreateError(path);
        return false;
    }
    return true;
}

// Overwrites the top level and derives the smaller ones from it. pixels must be in the bitmap's
// own format and cover level 0; bytes beyond level0Size are ignored, and a buffer that is too
// small changes nothing.
void CTexture::ReplacePixels(const std::uint8_t* pixels, std::size_t size) {
    if (!bitmap || !bitmap->HasPixels() || !pixels || bitmap->mipOffsets.empty() || size < bitmap->level0Size)
        return;
    CTextureBitmap& b = *bitmap;
    std::memcpy(b.Level(0), pixels, b.level0Size);
    if (b.bytesPerPixel == 4) {
        // Each level is made from the one above it, so the loop has to run from large to small.
        // DownsampleMip32 works on 32-bit pixels, hence the test for 4 bytes.
        for (std::uint32_t level = 1; level < b.mipCount; ++level) {
            // Levels of 32-bit pixels start on 4-byte offsets of an aligned buffer.
            std::vector<std::uint32_t> src(b.LevelSize(level - 1) / 4), dst(b.LevelSize(level) / 4);
            std::memcpy(src.data(), b.Level(level - 1), b.LevelSize(level - 1));
            DownsampleMip32(src.data(), dst.data(), texcodecs::LevelWidthOf(b, level - 1),
                            texcodecs::LevelHeightOf(b, level - 1));
            std::memcpy(b.Level(level), dst.data(), b.LevelSize(level));
        }
    }
    // The device copy still shows the old pixels, so the rasterizer is asked to let go of it.
    if (b.deviceCopy) {
        if (CRasterizerInterface* rasterizer = CurrentRasterizer())
            rasterizer->ReleaseTexture(this, false);
    }
}

// Loads from the remembered source on demand, when there are neither pixels nor a device copy to
// sample. If the texture still has no bitmap, the result is a default colour.
void CTexture::GetTexelColor(TColor* out, const float uv[2], std::uint32_t level) {
    if (!bitmap || (!bitmap->HasPixels() && !bitmap->deviceCopy))
        Load(nullptr, true);
    if (bitmap)
        bitmap->GetTexelColor(out, uv, level);
    else
        *out = TColor();
}

namespace {

// The fields a file header sets, taken together once the whole header has read.
void TakeHeader(CTexture& t, const char* readName, std::uint32_t readFlags, std::uint32_t render, float bias,
                std::uint32_t extra, std::uint32_t word3, std::uint32_t word4, std::unique_ptr<KeySequence> track) {
    std::memcpy(t.name, readName, sizeof(t.name));
    // The name in the file may fill the whole array, so the last character is always replaced by
    // the terminator.
    t.name[sizeof(t.name) - 1] = '\0';
    t.flags = readFlags;
    t.renderWord = render;
    t.mipLodBias = bias;
    t.renderExtra = extra;
    t.userWord3 = word3;
    t.userWord4 = word4;
    // Also taken when null: a file without a track removes the previous one.
    t.animation = std::move(track);
}

} // namespace

// Returns the offset where the bitmap record starts, or 0 on failure. Values are collected in
// locals and stored by TakeHeader at the end, so a short or damaged header leaves the texture's
// fields unchanged.
std::size_t CTexture::ReadHeader(const std::uint8_t* image, std::size_t size) {
    ByteReader r(image, size);
    r.Seek(2);
    char readName[sizeof(name)];
    r.Bytes(readName, sizeof(readName));
    std::uint32_t readFlags = r.U32(), readRender = r.U32();
    float readBias = r.F32();
    std::uint32_t readExtra = r.U32(), readWord3 = r.U32(), readWord4 = r.U32();
    std::uint32_t animated = r.U32();
    if (!r.Ok())
        return 0;
    std::unique_ptr<KeySequence> track;
    if (animated) {
        track = std::make_unique<KeySequence>();
        // The track's length is not stored ahead of it; Read reports how many bytes it used, and 0
        // means damaged.
        std::size_t used = track->Read(r.Current(), r.Remaining());
        if (used == 0) {
            DebugPrintf("CTexture: Animation track is damaged!\n");
            return 0;
        }
        r.Skip(used);
    }
    TakeHeader(*this, readName, readFlags, readRender, readBias, readExtra, readWord3, readWord4, std::move(track));
    return r.Position();
}

// Each older version adds fields: 4098 two user words and a note, 4100 the render fields, 4101 an
// animation flag. A 4099 file thus has user words and note but no track or render fields, while
// 4097 goes straight to the name. Nothing in the texture changes until all of these have been
// read.
bool CTexture::ReadOldVersion(const PackedFileSource* from, const std::uint8_t* image, std::size_t size, bool reduce,
                              bool decodePixels) {
    ByteReader r(image, size);
    std::uint16_t fileVersion = r.U16();
    std::uint16_t storedCompression = r.U16();
    if (!r.Ok())
        return false;
    if (fileVersion != 0 && (fileVersion < 4097 || fileVersion > 4101)) {
        DebugOutputString("CTexture: Unknown Texture Data Format!\n");
        return false;
    }
    std::unique_ptr<KeySequence> track;
    // Start from the texture's present values, which stay for fields the file's version does not
    // have.
    std::uint32_t readRender = renderWord, readExtra = renderExtra;
    float readBias = mipLodBias;
    std::uint32_t readWord3 = userWord3, readWord4 = userWord4;
    // The flag word is read only for 4101, as the second test is skipped otherwise; reading it for
    // other versions would shift everything after it.
    if (fileVersion == 4101 && r.U32() != 0) {
        track = std::make_unique<KeySequence>();
        std::size_t used = track->Read(r.Current(), r.Remaining());
        if (used == 0) {
            DebugPrintf("CTexture: Animation track is damaged!\n");
            return false;
        }
        r.Skip(used);
    }
    if (fileVersion >= 4100) {
        readRender = r.U32();
        readBias = r.F32();
        readExtra = r.U32();
    }
    if (fileVersion >= 4098) {
        readWord3 = r.U32();
        readWord4 = r.U32();
        // A note the exporter left; not used.
        while (r.Ok() && r.U8() != 0) {
        }
    }
    char readName[sizeof(name)];
    r.Bytes(readName, sizeof(readName));
    // Sizes, masks, flags and mip data in fixed places. Words 3, 9 and 10 are read to keep the
    // position but not used.
    std::uint32_t common[16];
    for (std::uint32_t& word : common)
        word = r.U32();
    if (!r.Ok()) {
        DebugPrintf("CTexture: Texture header is short!\n");
        return false;
    }

    // A bitmap made here is not entered in the database, so no other texture comes to share it by
    // key.
    if (!bitmap) {
        bitmap = new CTextureBitmap();
        bitmap->refCount = 1;
    } else {
        bitmap->FreeData();
        // The bitmap now holds pixels its key does not describe.
        RemoveFromDatabase(bitmap);
    }
    CTextureBitmap& b = *bitmap;
    // Before 4099 the stored compression value is ignored and the old JPEG coding assumed.
    b.compression = fileVersion < 4099 ? texcodec::kJpegOld : storedCompression;
    b.headerVersion = 1;
    b.levelsDropped = 0;
    b.width = common[0];
    b.height = common[1];
    b.bytesPerPixel = common[2];
    b.redMask = common[4];
    b.greenMask = common[5];
    b.blueMask = common[6];
    b.alphaMask = common[7];
    b.log2Width = common[11];
    b.log2Height = common[12];
    b.mipCount = common[13];
    b.level0Size = common[14];
    b.dataSize = common[15];

    TakeHeader(*this, readName, common[8], readRender, readBias, readExtra, readWord3, readWord4, std::move(track));
    // After TakeHeader, which has just stored the file's flags; the bitmap keeps only the property
    // bits of them.
    b.propertyFlags = flags & texflag::kPropertyBits;
    // No mode bits means the file set no render mode. It then gets mode 0x100 with alpha reference
    // 30, giving 0x11E in the low bits, and becomes two-sided if it has alpha.
    if ((renderWord & 0x700) == 0) {
        renderWord = (renderWord & ~0x7FFu) | 0x100 | 30;
        if (HasAlpha())
            flags |= texflag::kTwoSided;
    }
    // Needed a second time, because assigning propertyFlags above wiped the no-pixels flag.
    b.FreeData();
    if (!texcodecs::CheckBitmapHeader(b)) {
        DebugPrintf("CTexture: Bitmap header does not fit its sizes!\n");
        return false;
    }
    if (!decodePixels)
        return true;
    // The common block's last 8 bytes are not read.
    return b.DecodeData(from, image, size, r.Position() + 8, reduce);
}
