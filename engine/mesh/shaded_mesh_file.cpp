// The .mesh image: reading (by copy or in place) and writing.

#include "engine/core/debug.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/section_table.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxTableCount = 0xFFFF;
constexpr float kCreaseOneFrame = 1.0471976f;
constexpr float kCreaseAnimated = 3.1415927f;

// The reader's position and the block it is in, for the damage line.
struct ImageCursor {
    ByteReader in;
    const char* file;
    const char* block = "header";
    std::size_t blockStart = 0;
    // Room for the arrays a copying parse reads (each at a 16-byte step), or none.
    std::uint8_t* store = nullptr;
    std::size_t storeLeft = 0;

    void Begin(const char* name) {
        block = name;
        blockStart = in.Position();
    }
    // Whether count records of size bytes are left (in 64 bits: counts come from the file).
    bool Fits(std::uint64_t count, std::uint64_t size) const { return size == 0 || count <= in.Remaining() / size; }
    bool Fail(const char* why) const {
        DebugPrintf("%s: damaged mesh file: %s block at offset %zu (%s)\n", file, block, blockStart, why);
        return false;
    }
};

// Arrays of plain little-endian numbers: copied with one memcpy, or (in place, on a
// little-endian host, when the image position suits T's alignment) pointed at. Records whose
// memory form differs from the stored one are read field by field elsewhere.
template <class T>
bool CanPoint(const std::uint8_t* at) {
    return std::endian::native == std::endian::little && reinterpret_cast<std::uintptr_t>(at) % alignof(T) == 0;
}

template <class T>
bool ReadArray(ImageCursor& c, std::uint8_t* image, bool inPlace, MeshBlock<T>& block, std::uint64_t count,
               std::uint32_t& views) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!c.Fits(count, sizeof(T)))
        return c.Fail("count past the end of the image");
    const std::size_t n = static_cast<std::size_t>(count);
    std::uint8_t* at = image + c.in.Position();
    if (inPlace && n && CanPoint<T>(at)) {
        // The mapped image is the array's storage for the mesh's lifetime.
        block.Point(reinterpret_cast<T*>(at), n);
        ++views;
        c.in.Skip(n * sizeof(T));
        return true;
    }
    const std::size_t bytes = n * sizeof(T), room = (bytes + 15) & ~std::size_t{15};
    if (n && room <= c.storeLeft) {
        // Into the mesh's store, which outlives the block like the mapping does.
        c.in.Bytes(c.store, bytes);
        block.Point(reinterpret_cast<T*>(c.store), n);
        c.store += room;
        c.storeLeft -= room;
        return true;
    }
    std::vector<T> values(n);
    if (n)
        c.in.Bytes(values.data(), bytes);
    block.Assign(std::move(values));
    return true;
}

// The room the copied arrays of these counts take at 16-byte steps.
std::uint64_t StoreRoom(std::initializer_list<std::uint64_t> bytes) {
    std::uint64_t room = 0;
    for (std::uint64_t b : bytes)
        room += (b + 15) & ~std::uint64_t{15};
    return room;
}

// The face records as the mesh holds them, each taken field by field from its 40 stored bytes
// (material slot, then UV, light normal and colour per corner); a UV index not below the limit
// reads as 0.
constexpr std::size_t kFaceRecordSize = 40;

void ReadFaceRecord(const std::uint8_t* record, std::uint32_t uvLimit, MeshFace& face) {
    std::uint32_t w[10];
    std::memcpy(w, record, kFaceRecordSize);
    face.textureIndex = static_cast<std::int32_t>(w[0]);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t uv = w[1 + 3 * k];
        face.corner[k].uvIndex = uv < uvLimit ? uv : 0;
        face.corner[k].normalIndex = w[2 + 3 * k];
        face.corner[k].word = w[3 + 3 * k];
    }
}

#if defined(__SSE2__)
// The same conversion, a record in three loads and three stores: the stored corners (UV, normal,
// colour) become the held ones (colour, UV, normal) by shuffles.
struct FaceRecordShuffle {
    static_assert(offsetof(MeshFace::Corner, word) == 0 && offsetof(MeshFace::Corner, uvIndex) == 4 &&
                  offsetof(MeshFace::Corner, normalIndex) == 8 && offsetof(MeshFace, corner) == 4);
    __m128i bias, limit;

    explicit FaceRecordShuffle(std::uint32_t uvLimit)
        : bias(_mm_set1_epi32(static_cast<int>(0x80000000u))),
          limit(_mm_set1_epi32(static_cast<int>(uvLimit ^ 0x80000000u))) {}

    // The lanes of v, with those of lanes that are UV indices not below the limit zeroed.
    __m128i Clamp(__m128i v, __m128i uvLanes) const {
        const __m128i outside = _mm_andnot_si128(_mm_cmpgt_epi32(limit, _mm_xor_si128(v, bias)), uvLanes);
        return _mm_andnot_si128(outside, v);
    }

    void operator()(const std::uint8_t* in, MeshFace& face) const {
        // a: slot uv0 n0 w0; b: uv1 n1 w1 uv2; c: w1 uv2 n2 w2 (bytes 24 to 39).
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 24));
        // slot w0 uv0 n0
        const __m128i first = Clamp(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 1, 3, 0)), _mm_set_epi32(0, -1, 0, 0));
        // w1 uv1 n1 w2: the first three from b, the last from c.
        const __m128i lanes012 = _mm_set_epi32(0, -1, -1, -1);
        const __m128i mid = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 0, 2)), lanes012),
                                         _mm_andnot_si128(lanes012, c));
        const __m128i second = Clamp(mid, _mm_set_epi32(0, 0, -1, 0));
        // uv2 n2
        const __m128i third = Clamp(_mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 2, 1)), _mm_set_epi32(0, 0, 0, -1));
        auto* to = reinterpret_cast<std::uint8_t*>(&face);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), second);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 32), third);
    }
};
#endif

// Yields the held face of each stored record, so the face array is built in one pass without
// being set to its defaults first.
struct FaceRecordIterator {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MeshFace;
    using difference_type = std::ptrdiff_t;
    using pointer = const MeshFace*;
    using reference = MeshFace;
    const std::uint8_t* at;
    std::uint32_t uvLimit;

    MeshFace operator*() const {
        MeshFace face;
#if defined(__SSE2__)
        if constexpr (std::endian::native == std::endian::little) {
            const FaceRecordShuffle shuffle(uvLimit);
            shuffle(at, face);
            return face;
        }
#endif
        ReadFaceRecord(at, uvLimit, face);
        return face;
    }
    FaceRecordIterator& operator++() {
        at += kFaceRecordSize;
        return *this;
    }
    FaceRecordIterator operator++(int) {
        FaceRecordIterator was = *this;
        at += kFaceRecordSize;
        return was;
    }
    FaceRecordIterator& operator--() {
        at -= kFaceRecordSize;
        return *this;
    }
    FaceRecordIterator& operator+=(difference_type n) {
        at += n * static_cast<difference_type>(kFaceRecordSize);
        return *this;
    }
    difference_type operator-(const FaceRecordIterator& o) const {
        return (at - o.at) / static_cast<difference_type>(kFaceRecordSize);
    }
    bool operator==(const FaceRecordIterator& o) const {
        return at == o.at;
    }
};

// Packed unit-vector indices; stored ones of 5120 or more read as the fixed valid index. A view
// is kept only when every index is valid already (the image is left as it is).
bool ReadNormalIndices(ImageCursor& c, std::uint8_t* image, bool inPlace, MeshBlock<std::uint16_t>& block,
                       std::uint64_t count, std::uint32_t& views) {
    if (!c.Fits(count, 2))
        return c.Fail("count past the end of the image");
    const std::size_t n = static_cast<std::size_t>(count);
    const std::uint8_t* at = image + c.in.Position();
    // One pass without an early exit, so that it vectorises.
    std::uint16_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, at + 2 * i, 2);
        largest = v > largest ? v : largest;
    }
    if (largest < kUnitVectorCount)
        return ReadArray(c, image, inPlace, block, count, views);
    std::vector<std::uint16_t> values(n);
    for (std::uint16_t& v : values)
        v = ValidUnitVectorIndex(c.in.U16());
    block.Assign(std::move(values));
    return true;
}

void WriteOrientation(ByteWriter& out, const COrientation& o) {
    for (int r = 0; r < 3; ++r) {
        out.F32(o.row[r].x);
        out.F32(o.row[r].y);
        out.F32(o.row[r].z);
    }
    out.F32(o.position.x);
    out.F32(o.position.y);
    out.F32(o.position.z);
}

COrientation ReadOrientation(ByteReader& in) {
    COrientation o;
    for (int r = 0; r < 3; ++r) {
        o.row[r].x = in.F32();
        o.row[r].y = in.F32();
        o.row[r].z = in.F32();
    }
    o.position.x = in.F32();
    o.position.y = in.F32();
    o.position.z = in.F32();
    return o;
}

template <class T>
void WriteArray(ByteWriter& out, std::span<const T> values) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (std::endian::native == std::endian::little) {
        out.Bytes(values.data(), values.size_bytes());
        return;
    }
    for (const T& v : values)
        out.Write(v);
}

} // namespace

bool ShadedMesh::Parse(const std::uint8_t* image, std::size_t size) {
    // Copying never writes into the image.
    return Parse(const_cast<std::uint8_t*>(image), false, size);
}

std::uint32_t ShadedMesh::ViewBlockCount() const {
    return m_viewBlocks;
}

bool ShadedMesh::Parse(std::uint8_t* image, bool inPlace, std::size_t size) {
    // Whatever an earlier parse left goes; the mesh's place among its parent and owner stays, and
    // so does the image it may be parsing.
    const auto clear = [this] {
        ShadedMesh* keepParent = parent;
        CRenderMesh* keepOwner = textureOwner;
        std::string keepFile = fileName;
        const std::uint32_t keepDetail = detailWord;
        platform::FileMapping keepMapping = std::move(mapping);
        Unload();
        Init();
        parent = keepParent;
        textureOwner = keepOwner;
        fileName = std::move(keepFile);
        detailWord = keepDetail;
        mapping = std::move(keepMapping);
    };
    clear();
    ImageCursor c{ByteReader(image, image ? size : 0), fileName.empty() ? "mesh" : fileName.c_str()};
    const auto fail = [&clear](bool) {
        clear();
        return false;
    };

    // ---- header ----
    ByteReader& in = c.in;
    if (!in.Has(kHeaderSize))
        return fail(c.Fail("shorter than the header"));
    const std::uint32_t fileVersion = in.U32();
    const std::uint32_t F = in.U32();
    const std::uint32_t V = in.U32();
    in.Skip(20);
    sphereCentre.x = in.F32();
    sphereCentre.y = in.F32();
    sphereCentre.z = in.F32();
    for (int i = 0; i < 3; ++i)
        boundingBox.min[i] = in.F32();
    for (int i = 0; i < 3; ++i)
        boundingBox.max[i] = in.F32();
    radius = in.F32();
    boundingRadius = in.F32();
    flags = in.U32();
    in.Bytes(meshName, kNameSize);
    in.Skip(4);
    const std::uint32_t U = in.U32();
    in.Skip(4);
    std::uint32_t L = in.U32();
    in.Skip(12);
    const bool hasFaceGroups = in.U32() != 0;
    hasSmoothingMasks = in.U32() != 0;
    const std::uint32_t A = in.U32();
    in.Skip(24);
    const std::uint32_t S = in.U32();
    in.Skip(16);
    const std::uint32_t N = in.U32();
    in.Skip(8); // current frame (run-time), positions slot
    const bool hasFaceNormals = in.U32() != 0;
    in.Skip(4);
    reserved = in.U32();
    const std::uint32_t T = in.U32();
    in.Skip(8);
    const std::uint32_t M = in.U32();
    in.Skip(4);
    if (N == 0)
        return fail(c.Fail("no frames"));
    // Counts that no block of their own backs (frames of a mesh without vertices, textures of the
    // bundle form) are held to what 16-bit slot and frame numbers can name, so that a damaged
    // header cannot make the tables huge.
    if (N > kMaxTableCount || T > kMaxTableCount || M > kMaxTableCount)
        return fail(c.Fail("frame, texture or slot count past 65535"));
    if (fileVersion != kVersion) {
        DebugPrintf("Updating Mesh Version from %d to %d\n", static_cast<int>(fileVersion), static_cast<int>(kVersion));
        flags |= kFlagDirty;
    }
    version = kVersion;
    vertexCount = V;
    frameCount = N;
    currentFrame = 0;

    // One allocation for the arrays a copy reads into blocks, when the counts could fit the image
    // at all (each block is still checked on its own as it comes).
    if (!inPlace) {
        const bool packed = L != 0 && (flags & kFlagPackedLightNormals);
        const std::uint64_t F64 = F, V64 = V, N64 = N, L64 = packed ? L : 0;
        const std::uint64_t room = StoreRoom({12 * V64 * N64, hasFaceNormals ? 12 * F64 * N64 : 0, 12 * L64,
                                              packed ? 12 * F64 : 0, 2 * L64 * N64, hasSmoothingMasks ? 4 * F64 : 0,
                                              (flags & kFlagVertexNormals) ? 2 * V64 * N64 : 0});
        if (room != 0 && room <= in.Remaining() + 16 * 7) {
            m_blockStore = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(room));
            c.store = m_blockStore.get();
            c.storeLeft = static_cast<std::size_t>(room);
        }
    }

    // ---- faces ----
    c.Begin("faces");
    if (!c.Fits(F, 6))
        return fail(c.Fail("count past the end of the image"));
    in.ArrayInto(cornerPositions, static_cast<std::size_t>(F) * 3);
    std::uint16_t largestVertex = 0;
    for (std::uint16_t v : cornerPositions)
        largestVertex = v > largestVertex ? v : largestVertex;
    if (F && largestVertex >= V)
        return fail(c.Fail("a face names a vertex past the vertex count"));

    // ---- positions of all frames ----
    c.Begin("positions");
    if (!ReadArray(c, image, inPlace, allPositions, std::uint64_t{V} * N, m_viewBlocks))
        return fail(false);

    // ---- face records ----
    c.Begin("face records");
    if (!c.Fits(F, 40))
        return fail(c.Fail("count past the end of the image"));
    // A corner whose UV index is not below U reads as UV 0 (without UVs there is a single one).
    const std::uint32_t uvLimit = U == 0 && F != 0 ? 1 : U;
    // The whole block was checked above.
    faces.assign(FaceRecordIterator{in.Current(), uvLimit},
                 FaceRecordIterator{in.Current() + std::size_t{F} * kFaceRecordSize, uvLimit});
    in.Skip(std::size_t{F} * kFaceRecordSize);

    // ---- UVs ----
    c.Begin("texture coordinates");
    if (!c.Fits(U, 8))
        return fail(c.Fail("count past the end of the image"));
    in.ArrayInto(uvs, static_cast<std::size_t>(U) * 2);
    if (U == 0 && F != 0)
        uvs.assign(2, 0.0f);

    // ---- face normals ----
    if (hasFaceNormals) {
        c.Begin("face normals");
        if (!ReadArray(c, image, inPlace, allFaceNormals, std::uint64_t{F} * N, m_viewBlocks))
            return fail(false);
    }

    // ---- light normals ----
    if (L != 0 && !(flags & kFlagPackedLightNormals)) {
        c.Begin("old light normals");
        const std::uint64_t bytes = ((std::uint64_t{N} + 1) * L + F) * 12;
        if (bytes > in.Remaining())
            return fail(c.Fail("size past the end of the image"));
        in.Skip(static_cast<std::size_t>(bytes));
        L = 0;
        lightNormalsDropped = true;
    } else if (L != 0) {
        c.Begin("light normals");
        if (!ReadArray(c, image, inPlace, lightNormals, L, m_viewBlocks))
            return fail(false);
        c.Begin("corner table");
        const bool oldEncoding = !(flags & kFlagCornerTableBy4);
        // The old encoding is converted, so it is never a view.
        if (!ReadArray(c, image, inPlace && !oldEncoding, cornerTable, std::uint64_t{F} * 3, m_viewBlocks))
            return fail(false);
        if (oldEncoding) {
            // Checked before converting: a huge entry would wrap onto a real corner.
            std::uint32_t largest = 0;
            for (std::size_t i = 0; i < cornerTable.size(); ++i)
                largest = std::max(largest, cornerTable[i]);
            if (!cornerTable.empty() && largest >= std::uint64_t{F} * 3)
                return fail(c.Fail("an entry names a corner past the faces"));
            for (std::size_t i = 0; i < cornerTable.size(); ++i)
                cornerTable[i] = (cornerTable[i] / 3) * 4 + cornerTable[i] % 3;
            flags |= kFlagCornerTableBy4;
        }
        // Branch-free, so that it vectorises: face past F, or corner number 3.
        const std::uint32_t* entry = cornerTable.data();
        std::uint32_t badEntry = 0;
        const std::uint64_t end = std::uint64_t{F} * 4;
        if (end != 0 && end <= 0x80000000u) {
            // With the end below 2^31, an entry at or past it has the top bit set in itself (when
            // 2^31 or more) or in end - 1 - entry; both corners 3 have the two low bits set.
            const std::uint32_t last = static_cast<std::uint32_t>(end - 1);
            std::uint32_t past = 0, three = 0;
            for (std::size_t i = 0; i < cornerTable.size(); ++i) {
                past |= entry[i] | (last - entry[i]);
                three |= entry[i] & (entry[i] >> 1);
            }
            badEntry = (past >> 31) | (three & 1);
        } else {
            for (std::size_t i = 0; i < cornerTable.size(); ++i)
                badEntry |=
                    static_cast<std::uint32_t>((entry[i] >> 2) >= F) | static_cast<std::uint32_t>((entry[i] & 3) == 3);
        }
        if (badEntry)
            return fail(c.Fail("an entry names a corner past the faces"));
        // Also one pass without an early exit.
        const std::uint64_t corners = cornerTable.size();
        std::uint32_t badRange = 0;
        if (V != 0 && V <= 0x80000000u && corners < 0x80000000u) {
            // The same top-bit test: every word and every difference that must not be negative.
            const std::uint32_t lastVertex = V - 1, cornerEnd = static_cast<std::uint32_t>(corners);
            std::uint32_t past = 0;
            for (std::size_t i = 0; i < lightNormals.size(); ++i) {
                const LightNormalRecord& r = lightNormals[i];
                past |= r.vertex | (lastVertex - r.vertex) | r.first | r.end | (r.end - r.first) | (cornerEnd - r.end);
            }
            badRange = past >> 31;
        } else {
            for (std::size_t i = 0; i < lightNormals.size(); ++i) {
                const LightNormalRecord& r = lightNormals[i];
                badRange |= static_cast<std::uint32_t>(r.vertex >= V) | static_cast<std::uint32_t>(r.first > r.end) |
                            static_cast<std::uint32_t>(r.end > corners);
            }
        }
        if (badRange)
            return fail(c.Fail("a light normal's range lies outside the corner table"));
        c.Begin("packed light normals");
        if (!ReadNormalIndices(c, image, inPlace, allLightNormals, std::uint64_t{L} * N, m_viewBlocks))
            return fail(false);
    }

    // ---- face groups ----
    if (hasFaceGroups) {
        c.Begin("face groups");
        auto table = std::make_unique<MeshFaceGroupTable>();
        if (!table->Read(in, c.file))
            return fail(false);
        if (table->elementCount != F)
            return fail(c.Fail("the table does not cover the faces"));
        faceGroups = std::move(table);
    }

    // ---- smoothing masks ----
    if (hasSmoothingMasks) {
        c.Begin("smoothing masks");
        if (!ReadArray(c, image, inPlace, smoothingMasks, F, m_viewBlocks))
            return fail(false);
    }

    // ---- attachments ----
    c.Begin("attachments");
    if (!c.Fits(A, kAttachmentHeadSize))
        return fail(c.Fail("count past the end of the image"));
    attachments.resize(A);
    for (MeshAttachment& a : attachments) {
        c.Begin("attachments");
        a.frame = ReadOrientation(in);
        a.type = in.U32();
        const std::uint32_t dataSize = in.U32();
        if (!in.Ok() || dataSize > in.Remaining())
            return fail(c.Fail("data past the end of the image"));
        a.SetData(in.Current(), dataSize);
        in.Skip(dataSize);
        // Kept as stored (the rewrite keeps it too); its readers treat it as absent.
        if (const char* why = DescribeMalformedAttachment(a))
            DebugPrintf("%s: attachment %zu (type %u) at offset %zu is malformed: %s\n", c.file,
                        static_cast<std::size_t>(&a - attachments.data()), a.type, c.blockStart, why);
    }

    // ---- animated attachment transforms ----
    c.Begin("animated attachment transforms");
    if (!c.Fits(A, 4))
        return fail(c.Fail("count past the end of the image"));
    // The words were checked to fit; each is taken from the image as its turn comes.
    const std::uint8_t* animated = in.Current();
    in.Skip(std::size_t{A} * 4);
    animatedTransforms.resize(A);
    for (std::uint32_t i = 0; i < A; ++i) {
        if (!ByteReader(animated + 4 * std::size_t{i}, 4).U32())
            continue;
        if (!c.Fits(N, 48))
            return fail(c.Fail("frames past the end of the image"));
        animatedTransforms[i].resize(N);
        for (COrientation& o : animatedTransforms[i])
            o = ReadOrientation(in);
    }

    // ---- sub-mesh attachment table ----
    c.Begin("sub-mesh table");
    if (!c.Fits(S, 4))
        return fail(c.Fail("count past the end of the image"));
    subObjects.clear();
    subObjects.resize(S);
    for (MeshSubObject& sub : subObjects) {
        const std::uint32_t at = in.U32();
        sub.placementAttachment = at < A ? static_cast<std::int32_t>(at) : -1;
        if (at < A)
            sub.placement = attachments[at].frame;
        else if (at != kNoIndex)
            DebugPrintf("%s: a sub-mesh names attachment %u of %u; it is placed at the origin\n", c.file, at, A);
    }

    // ---- textures ----
    const bool top = parent == nullptr;
    if (flags & kFlagBundle) {
        c.Begin("texture bundle name");
        if (!in.Has(kBundleNameSize))
            return fail(c.Fail("shorter than the name"));
        if (top)
            in.Bytes(bundleName, kBundleNameSize);
        else
            in.Skip(kBundleNameSize);
    } else {
        c.Begin("texture names");
        // A sub-mesh file carries its owner's names, by the owner's count.
        const std::uint64_t count = top ? T : GetTextureOwner()->TextureObjectCount();
        if (!c.Fits(count, kTextureNameSize))
            return fail(c.Fail("count past the end of the image"));
        if (top) {
            textureNames.resize(T);
            for (auto& n : textureNames)
                in.Bytes(n.data(), n.size());
        } else {
            in.Skip(static_cast<std::size_t>(count) * kTextureNameSize);
        }
    }
    if (top) {
        if (M > T)
            return fail(c.Fail("more texture slots than textures"));
        textureObjects.clear();
        textureObjects.resize(T);
        textures.assign(M, nullptr);
    }

    // ---- packed vertex normals ----
    if (flags & kFlagVertexNormals) {
        c.Begin("vertex normals");
        if (!ReadNormalIndices(c, image, inPlace, allVertexNormals, std::uint64_t{V} * N, m_viewBlocks))
            return fail(false);
    }

    // ---- texture coverage ----
    if (flags & kFlagCoverage) {
        c.Begin("texture coverage");
        if (!c.Fits(M, 4))
            return fail(c.Fail("count past the end of the image"));
        coverage.resize(M);
        for (float& f : coverage)
            f = in.F32();
    }

    // ---- patch set ----
    if (flags & kFlagPatchSet) {
        c.Begin("patch set");
        auto patches = std::make_unique<CPatchMesh>();
        if (!patches->Read(in, c.file, F))
            return fail(false);
        patchSet = std::move(patches);
    }

    // ---- key sequences ----
    opacityStepMode = 0;
    if (flags & kFlagKeySequences) {
        c.Begin("key sequences");
        auto set = std::make_unique<KeySequenceSet>();
        const std::size_t used = set->Read(in.Current(), in.Remaining());
        if (used == 0 || used > in.Remaining())
            return fail(c.Fail("tracks past the end of the image"));
        in.Skip(used);
        opacityStepMode = set->HasFractionalScalarTrack() ? 0 : 3;
        keySequences = std::move(set);
    }

    // ---- skin ----
    if (flags & kFlagSkin) {
        c.Begin("skin");
        auto data = std::make_unique<SkinData>();
        if (!ReadSkinData(*data, in.Current(), in.Remaining(), c.file, in.Position()))
            return fail(false);
        const std::size_t used = GetSkinSerializedSize(*data);
        if (used > in.Remaining())
            return fail(c.Fail("size past the end of the image"));
        in.Skip(used);
        if (data->version != SkinData::kVersion) {
            // Held in memory the same way; the rewrite stores the current layout.
            data->version = SkinData::kVersion;
            flags |= kFlagDirty;
        }
        skin = std::move(data);
    }

    // ---- section table ----
    if (flags & kFlagSectionTable) {
        c.Begin("section table");
        if (!ReadSectionTable(sections, in, c.file, F))
            return fail(false);
    }

    // ---- attachment owner words ----
    if (flags & kFlagOwnerWords) {
        c.Begin("attachment owners");
        if (!c.Fits(A, 4))
            return fail(c.Fail("count past the end of the image"));
        attachmentOwners.resize(A);
        for (std::uint32_t& w : attachmentOwners)
            w = in.U32();
    } else {
        attachmentOwners.assign(A, kNoIndex);
    }
    if (!in.Ok())
        return fail(c.Fail("read past the end of the image"));

    PointCurrentFrame();

    // ---- what the file lacks ----
    if (!(flags & kFlagCoverage) && F != 0) {
        ComputeTextureCoverage();
        DebugPrintf("Updating Mesh: Computing Texture Coverage...\n");
        flags |= kFlagDirty;
    }
    if (!(flags & kFlagVertexNormals) && V != 0) {
        ComputeVertexNormals();
        // Vertices without faces get no normals: nothing to rewrite, or every load would.
        if (flags & kFlagVertexNormals) {
            DebugPrintf("Updating Mesh: Computing Vertex Normals...\n");
            flags |= kFlagDirty;
        }
    }
    if (lightNormalsDropped) {
        ComputeLightNormals(N == 1 ? kCreaseOneFrame : kCreaseAnimated);
        DebugPrintf("Updating Mesh: Computing Light Normals...\n");
        flags |= kFlagDirty;
    }
    PointCurrentFrame();
    return true;
}

// ---- writing ----

namespace {

// The flags as written: the texture block is always the bundle name, and every optional block's
// bit follows whether the mesh has it.
std::uint32_t WrittenFlags(const ShadedMesh& m) {
    std::uint32_t f = m.flags | ShadedMesh::kFlagBundle;
    const auto set = [&f](std::uint32_t bit, bool on) { f = on ? (f | bit) : (f & ~bit); };
    set(ShadedMesh::kFlagPatchSet, m.patchSet != nullptr);
    set(ShadedMesh::kFlagKeySequences, m.keySequences != nullptr);
    set(ShadedMesh::kFlagSkin, m.skin != nullptr);
    set(ShadedMesh::kFlagSectionTable, !m.sections.faceStart.empty());
    if (m.LightNormalCount() != 0)
        f |= ShadedMesh::kFlagPackedLightNormals | ShadedMesh::kFlagCornerTableBy4;
    return f;
}

} // namespace

// Whether every array holds what the counts say, so that the image describes itself.
static bool Writable(ShadedMesh& m, const char** why) {
    const std::uint64_t F = m.FaceCount(), V = m.VertexCount(), N = m.frameCount, L = m.LightNormalCount();
    const std::uint64_t A = m.attachments.size();
    ShadedMesh* owner = m.GetTextureOwner();
    const std::uint32_t flags = WrittenFlags(m);
    const auto no = [why](const char* text) {
        *why = text;
        return false;
    };
    if (N == 0)
        return no("no frames");
    if (m.cornerPositions.size() != F * 3 || m.allPositions.size() != V * N)
        return no("faces or positions do not match the counts");
    if (!m.allFaceNormals.empty() && m.allFaceNormals.size() != F * N)
        return no("face normals do not match the counts");
    if (L && (m.cornerTable.size() != F * 3 || m.allLightNormals.size() != L * N))
        return no("light normals do not match the counts");
    if (m.hasSmoothingMasks && m.smoothingMasks.size() != F)
        return no("smoothing masks do not match the faces");
    if (m.faceGroups && m.faceGroups->elementCount != F)
        return no("the face groups do not match the faces");
    if (m.animatedTransforms.size() > A)
        return no("more animated transforms than attachments");
    for (std::size_t i = 0; i < A; ++i) {
        if (m.attachments[i].data.size() != m.attachments[i].dataSize)
            return no("an attachment's data does not match its size");
        if (i < m.animatedTransforms.size() && !m.animatedTransforms[i].empty() && m.animatedTransforms[i].size() != N)
            return no("an animated attachment does not have a transform per frame");
    }
    if ((flags & ShadedMesh::kFlagOwnerWords) && m.attachmentOwners.size() != A)
        return no("the owner words do not match the attachments");
    if ((flags & ShadedMesh::kFlagVertexNormals) && m.allVertexNormals.size() != V * N)
        return no("vertex normals do not match the counts");
    if ((flags & ShadedMesh::kFlagCoverage) && owner->coverage.size() != owner->SlotCount())
        return no("the coverage does not match the texture slots");
    return true;
}

std::uint32_t ShadedMesh::GetSerializedSize() const {
    const std::uint64_t F = FaceCount(), V = VertexCount(), N = frameCount, L = LightNormalCount();
    const std::uint64_t U = UvCount(), A = attachments.size(), S = subObjects.size();
    const std::uint32_t f = WrittenFlags(*this);
    std::uint64_t size = kHeaderSize + 6 * F + 12 * V * N + 40 * F + 8 * U;
    if (!allFaceNormals.empty())
        size += 12 * F * N;
    if (L)
        size += 12 * L + 12 * F + 2 * L * N;
    if (faceGroups)
        size += faceGroups->GetSerializedSize();
    if (hasSmoothingMasks)
        size += 4 * F;
    size += 4 * A;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        size += kAttachmentHeadSize + attachments[i].dataSize;
        if (i < animatedTransforms.size() && !animatedTransforms[i].empty())
            size += 48 * N;
    }
    size += 4 * S + kBundleNameSize;
    if (f & kFlagVertexNormals)
        size += 2 * V * N;
    if (f & kFlagCoverage)
        size += 4 * const_cast<ShadedMesh*>(this)->GetTextureOwner()->coverage.size();
    if (patchSet)
        size += patchSet->GetSerializedSize();
    if (keySequences)
        size += keySequences->GetSerializedSize();
    if (skin)
        size += GetSkinSerializedSize(*skin);
    if (f & kFlagSectionTable)
        size += GetSectionTableSerializedSize(sections);
    if (f & kFlagOwnerWords)
        size += 4 * A;
    return size > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(size);
}

std::vector<std::uint8_t> ShadedMesh::Serialize() {
    std::vector<std::uint8_t> image(GetSerializedSize());
    if (image.empty() || !Serialize(image))
        image.clear();
    return image;
}

bool ShadedMesh::Serialize(std::span<std::uint8_t> out) {
    if (version != kVersion) {
        version = kVersion;
        DebugPrintf("Updating Mesh To Current Version!\n");
    }
    const char* why = nullptr;
    const std::uint32_t expected = GetSerializedSize();
    if (!Writable(*this, &why) || expected == 0 || out.size() != expected) {
        DebugPrintf("%s: mesh not written: %s\n", fileName.empty() ? "mesh" : fileName.c_str(),
                    why ? why : "the buffer does not have the image's size");
        return false;
    }
    const std::uint32_t F = FaceCount(), V = VertexCount(), N = frameCount, L = LightNormalCount();
    const std::uint32_t A = GetAttachmentCount();
    ShadedMesh* owner = GetTextureOwner();
    const std::uint32_t f = WrittenFlags(*this);
    ByteWriter w;
    w.Buffer().reserve(expected);

    // Header: run-time slots 0, presence slots 1.
    w.U32(version);
    w.U32(F);
    w.U32(V);
    w.Zeros(20);
    w.F32(sphereCentre.x);
    w.F32(sphereCentre.y);
    w.F32(sphereCentre.z);
    for (int i = 0; i < 3; ++i)
        w.F32(boundingBox.min[i]);
    for (int i = 0; i < 3; ++i)
        w.F32(boundingBox.max[i]);
    w.F32(radius);
    w.F32(boundingRadius);
    w.U32(f);
    w.Bytes(meshName, kNameSize);
    w.U32(0);
    w.U32(UvCount());
    w.U32(0);
    w.U32(L);
    w.Zeros(12);
    w.U32(faceGroups ? 1 : 0);
    w.U32(hasSmoothingMasks ? 1 : 0);
    w.U32(A);
    w.Zeros(24);
    w.U32(GetSubMeshCount());
    w.Zeros(16);
    w.U32(N);
    w.U32(0); // current frame
    w.U32(0);
    w.U32(allFaceNormals.empty() ? 0 : 1);
    w.U32(0);
    w.U32(reserved);
    w.U32(owner->TextureObjectCount());
    w.Zeros(8);
    w.U32(owner->SlotCount());
    w.U32(0);

    // Body.
    WriteArray<std::uint16_t>(w, cornerPositions);
    WriteArray<TVector>(w, allPositions.Span());
    for (const MeshFace& face : faces) {
        w.I32(face.textureIndex);
        for (const MeshFace::Corner& k : face.corner) {
            w.U32(k.uvIndex);
            w.U32(k.normalIndex);
            w.U32(k.word);
        }
    }
    WriteArray<float>(w, uvs);
    WriteArray<TVector>(w, allFaceNormals.Span());
    if (L) {
        WriteArray<LightNormalRecord>(w, lightNormals.Span());
        WriteArray<std::uint32_t>(w, cornerTable.Span());
        WriteArray<std::uint16_t>(w, allLightNormals.Span());
    }
    if (faceGroups)
        faceGroups->Write(w);
    if (hasSmoothingMasks)
        WriteArray<std::uint32_t>(w, smoothingMasks.Span());
    for (const MeshAttachment& a : attachments) {
        WriteOrientation(w, a.frame);
        w.U32(a.type);
        w.U32(a.dataSize);
        w.Bytes(a.data.data(), a.data.size());
    }
    const auto isAnimated = [this](std::size_t i) {
        return i < animatedTransforms.size() && !animatedTransforms[i].empty();
    };
    for (std::uint32_t i = 0; i < A; ++i)
        w.U32(isAnimated(i) ? 1 : 0);
    for (std::uint32_t i = 0; i < A; ++i)
        if (isAnimated(i))
            for (const COrientation& o : animatedTransforms[i])
                WriteOrientation(w, o);
    for (const MeshSubObject& sub : subObjects)
        w.U32(static_cast<std::uint32_t>(sub.placementAttachment));
    w.Bytes(owner->bundleName, kBundleNameSize);
    if (f & kFlagVertexNormals)
        WriteArray<std::uint16_t>(w, allVertexNormals.Span());
    if (f & kFlagCoverage)
        WriteArray<float>(w, owner->coverage);
    if (patchSet && !patchSet->Write(w, F)) {
        DebugPrintf("%s: mesh not written: the patch set does not fit the faces\n", fileName.c_str());
        return false;
    }
    if (keySequences) {
        const std::size_t at = w.Size();
        w.Zeros(keySequences->GetSerializedSize());
        keySequences->Write(w.Buffer().data() + at);
    }
    if (skin && !WriteSkinData(*skin, w)) {
        DebugPrintf("%s: mesh not written: the skin cannot be stored\n", fileName.c_str());
        return false;
    }
    if ((f & kFlagSectionTable) && !WriteSectionTable(sections, w, F)) {
        DebugPrintf("%s: mesh not written: the section table does not fit the faces\n", fileName.c_str());
        return false;
    }
    if (f & kFlagOwnerWords)
        WriteArray<std::uint32_t>(w, attachmentOwners);
    if (w.Size() != expected) {
        DebugPrintf("%s: mesh not written: %zu bytes made for an image of %u\n", fileName.c_str(), w.Size(), expected);
        return false;
    }
    std::memcpy(out.data(), w.Buffer().data(), expected);
    return true;
}
