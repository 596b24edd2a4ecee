/*
 * Turns one face corner of a render mesh into the bytes of a vertex, in the layout of each buffer
 * kind. The writers fetch the corner through ReadCorner, which supplies defaults for whatever is
 * absent, and then store fields at fixed offsets. The source kinds write plain floats, adding
 * colours or light-map coordinates from the instance. The dynamic kind packs the same corner into
 * 32 bytes of scaled integers and adds skinning and wave words. The caller provides room for a
 * full vertex at out.
 */
#include "engine/render/buffer_kinds.h"

#include "engine/core/unit_vector_table.h"
#include "engine/render/render_mesh.h"

#include <cmath>
#include <cstring>

namespace {

// Copied bytewise, so out needs no alignment.
void PutF32(std::uint8_t* out, float v) {
    std::memcpy(out, &v, 4);
}

// Stores the lowest byte first whatever the host's byte order; the shifts in QuantiseSkinWeights
// count on that.
void PutU32(std::uint8_t* out, std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    std::memcpy(out, b, 4);
}

void PutU16(std::uint8_t* out, std::uint16_t v) {
    out[0] = std::uint8_t(v);
    out[1] = std::uint8_t(v >> 8);
}

// What a writer reads of one face corner, with every table index checked.
struct CornerData {
    // May lie outside the position table; hasPosition must be tested before it is used as an
    // index.
    std::uint32_t position = 0;
    bool hasPosition = false;
    TVector point;
    TVector normal;
    float u = 0.0f, v = 0.0f;
};

CornerData ReadCorner(const CRenderMesh* mesh, std::uint32_t face, std::uint32_t corner) {
    CornerData d;
    if (!mesh || corner > 2 || face >= mesh->faces.size())
        return d;
    // Corner tables are flat, three entries per face: face 2, corner 1 is entry 7.
    const std::size_t at = static_cast<std::size_t>(face) * 3 + corner;
    if (at < mesh->cornerPositions.size()) {
        d.position = mesh->cornerPositions[at];
        if (d.position < mesh->positions.size()) {
            d.hasPosition = true;
            d.point = mesh->positions[d.position];
        }
    }
    const MeshFace::Corner& c = mesh->faces[face].corner[corner];
    // A mesh normal is itself an index into the shared unit vector table, so two lookups are
    // checked.
    if (c.normalIndex < mesh->normals.size() && mesh->normals[c.normalIndex] < kUnitVectorCount)
        d.normal = UnitVectorTable[mesh->normals[c.normalIndex]];
    // Coordinates are stored as flat pairs: 8 floats allow indices 0 to 3, and index 3 reads
    // floats 6 and 7.
    if (c.uvIndex < mesh->uvs.size() / 2) {
        d.u = mesh->uvs[static_cast<std::size_t>(c.uvIndex) * 2];
        d.v = mesh->uvs[static_cast<std::size_t>(c.uvIndex) * 2 + 1];
    }
    return d;
}

void PutVector(std::uint8_t* out, const TVector& v) {
    PutF32(out, v.x);
    PutF32(out + 4, v.y);
    PutF32(out + 8, v.z);
}

// Position at 0, normal at 12: the head every source kind shares.
void PutSourceHead(std::uint8_t* out, const CornerData& d) {
    PutVector(out, d.point);
    PutVector(out + 12, d.normal);
}

// trunc(x + 0.5) into 0..top; NaN gives 0.
std::uint32_t Quantise(float x, float top) {
    const float r = x + 0.5f;
    // Written as a negation so that NaN, which fails every comparison, also ends here. Both limits
    // are applied before the cast, which is undefined for values out of range.
    if (!(r > 0.0f))
        return 0;
    if (r >= top)
        return static_cast<std::uint32_t>(top);
    return static_cast<std::uint32_t>(r);
}

// Maps -extent..extent to 0..65535, given that inverse is 1 / extent. With extent 2 and inverse
// 0.5, -2 gives 0, 0 gives 32768 and 2 gives 65535.
std::uint16_t QuantiseCoordinate(float c, float extent, float inverse) {
    return static_cast<std::uint16_t>(Quantise((c + extent) * (inverse * 32767.5f), 65535.0f));
}

// Maps -1..1 to 0..255: -1 gives 0, 0 gives 128 and 1 gives 255.
std::uint8_t QuantiseUnit(float c) {
    return static_cast<std::uint8_t>(Quantise((c + 1.0f) * 127.5f, 255.0f));
}

} // namespace

// A null instance still yields a complete vertex, made of ReadCorner's defaults.
void CBasicSourceBuffer::WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                                         std::uint8_t* out) const {
    const CornerData d = ReadCorner(instance ? instance->mesh : nullptr, face, corner);
    PutSourceHead(out, d);
    PutF32(out + 24, d.u);
    PutF32(out + 28, d.v);
}

void CSourceVCBuffer::WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                                      std::uint8_t* out) const {
    const CornerData d = ReadCorner(instance ? instance->mesh : nullptr, face, corner);
    PutSourceHead(out, d);
    const std::size_t at = static_cast<std::size_t>(face) * 3 + corner;
    // The corner test is needed besides the size test: corner 3 of face 0 would otherwise pick up
    // the first colour of face 1.
    PutU32(out + 24,
           instance && corner < 3 && at < instance->cornerColours.size() ? instance->cornerColours[at] : 0xFFFFFFFFu);
    PutF32(out + 28, d.u);
    PutF32(out + 32, d.v);
}

void CSourceVCBufferT2::WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                                        std::uint8_t* out) const {
    const CornerData d = ReadCorner(instance ? instance->mesh : nullptr, face, corner);
    PutSourceHead(out, d);
    PutF32(out + 24, d.u);
    PutF32(out + 28, d.v);
    float lu = 0.0f, lv = 0.0f;
    // Light-map coordinates belong to the instance, so two instances of one mesh can differ here.
    if (instance && corner < 3 && face < instance->lightMapFaces.size()) {
        lu = instance->lightMapFaces[face].uv[corner][0];
        lv = instance->lightMapFaces[face].uv[corner][1];
    }
    PutF32(out + 32, lu);
    PutF32(out + 36, lv);
}

void QuantiseSkinWeights(const SkinData* skin, std::uint32_t palette, std::uint32_t position, std::uint32_t* weights,
                         std::uint32_t* offsets) {
    *weights = 0xFF000000u;
    *offsets = 0;
    if (!skin)
        return;
    std::uint32_t k = skin->GetVertexWeightCount(position);
    if (k > 4)
        k = 4;
    if (k == 0)
        return;
    float w[4] = {};
    std::uint32_t offset[4] = {};
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < k; ++i) {
        const SkinWeight* record = skin->GetVertexWeight(position, i);
        w[i] = record->weight;
        sum += w[i];
        // Offsets count in steps of three per palette slot, so slot 5 gives 15. Only the low byte
        // is stored, which makes slot 85, with offset 255, the last that fits.
        const std::int32_t slot = skin->FindBoneInPalette(record->bone, palette);
        offset[i] = slot >= 0 ? 3u * static_cast<std::uint32_t>(slot) : 0u;
    }
    std::int32_t q[4] = {};
    std::int32_t total = 0;
    for (std::uint32_t i = 0; i < k; ++i) {
        // A zero sum skips the division; if the weights are all zero, the last influence then
        // receives the full 255 below.
        const float scaled = (sum != 0.0f ? w[i] / sum : w[i]) * 255.0f;
        // Negative and NaN weights become 0. The cast truncates, so the total usually falls a
        // little short of 255.
        q[i] = !(scaled > 0.0f) ? 0 : scaled >= 255.0f ? 255 : static_cast<std::int32_t>(scaled);
        total += q[i];
    }
    if (total < 255) {
        // The last influence takes up the shortfall: weights 0.5 and 0.5 give 127 and 127,
        // corrected to 127 and 128.
        q[k - 1] += 255 - total;
    } else {
        // The first influence gives up the excess; what it cannot give comes from the next ones.
        std::int32_t excess = total - 255;
        // Too large a total can come from negative weights: 2, 2, -3 quantises to 255, 255, 0, and
        // the first influence gives up all its 255.
        for (std::uint32_t i = 0; i < k && excess > 0; ++i) {
            const std::int32_t take = q[i] < excess ? q[i] : excess;
            q[i] -= take;
            excess -= take;
        }
    }
    // Puts influence 0 where a colour fetch returns its first component. Weights 127 and 128 form
    // the word 0x007F8000.
    static constexpr int kByte[4] = {2, 1, 0, 3};
    std::uint32_t wordW = 0, wordO = 0;
    for (std::uint32_t i = 0; i < k; ++i) {
        wordW |= static_cast<std::uint32_t>(q[i]) << (8 * kByte[i]);
        wordO |= (offset[i] & 0xFFu) << (8 * kByte[i]);
    }
    *weights = wordW;
    *offsets = wordO;
}

void CDynamicBuffer32::WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                                       std::uint8_t* out) const {
    const CRenderMesh* mesh = instance ? instance->mesh : nullptr;
    const CornerData d = ReadCorner(mesh, face, corner);
    // Without a mesh, the extents of 1 keep the scaling defined, and zero coordinates land on the
    // middle value.
    const float r = mesh ? mesh->radius : 1.0f, ir = mesh ? mesh->invRadius : 1.0f;
    const float e = mesh ? mesh->uvExtent : 1.0f, ie = mesh ? mesh->invUvExtent : 1.0f;
    PutU16(out, QuantiseCoordinate(d.point.x, r, ir));
    PutU16(out + 2, QuantiseCoordinate(d.point.y, r, ir));
    PutU16(out + 4, QuantiseCoordinate(d.point.z, r, ir));
    out[6] = out[7] = 0;
    PutU16(out + 8, QuantiseCoordinate(d.u, e, ie));
    PutU16(out + 10, QuantiseCoordinate(d.v, e, ie));

    const TVector& n = d.normal;
    TVector a;
    // Chooses a vector perpendicular to the normal by leaving out a component below 0.5 in size,
    // or y when x and z are both at least 0.5. For a unit normal the remaining two are then never
    // both near zero, so normalising is stable.
    if (std::fabs(n.z) < 0.5f)
        a = TVector(n.y, -n.x, 0.0f);
    else if (std::fabs(n.x) < 0.5f)
        a = TVector(0.0f, n.z, -n.y);
    else
        a = TVector(-n.z, 0.0f, n.x);
    TVector t = Cross(n, a);
    const float length = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
    // A zero normal gives a zero cross product; the guard avoids dividing by it, and the basis
    // bytes become 128.
    if (length != 0.0f)
        t = TVector(t.x / length, t.y / length, t.z / length);
    // Needs no normalising, as a unit normal and t are perpendicular. Normal (0, 0, 1) gives t =
    // (-1, 0, 0) and b = (0, -1, 0).
    const TVector b = Cross(n, t);
    const TVector* basis[2] = {&t, &b};
    for (int i = 0; i < 2; ++i) {
        std::uint8_t* at = out + 12 + 4 * i;
        at[0] = QuantiseUnit(basis[i]->x);
        at[1] = QuantiseUnit(basis[i]->y);
        at[2] = QuantiseUnit(basis[i]->z);
        // The encoding of zero, as in QuantiseUnit.
        at[3] = 128;
    }

    // An unskinned vertex carries its whole weight in byte 3 with offset 0.
    std::uint32_t weights = 0xFF000000u, offsets = 0;
    if (mesh && mesh->skin && d.hasPosition) {
        const SkinData* skin = mesh->skin.get();
        const std::int32_t section = mesh->FindSectionOfFace(face);
        // A section without a palette finds no bone: its influences keep offset 0.
        const std::uint32_t palette = section >= 0 && static_cast<std::size_t>(section) < skin->sectionPalette.size()
                                          ? skin->sectionPalette[static_cast<std::size_t>(section)]
                                          : 0xFFFFFFFFu;
        QuantiseSkinWeights(skin, palette, d.position, &weights, &offsets);
    }
    PutU32(out + 20, weights);
    PutU32(out + 24, offsets);
    std::uint32_t wave = 0;
    if (mesh && mesh->waveWarp && d.hasPosition && d.position < mesh->waveWarp->words.size())
        wave = mesh->waveWarp->words[d.position];
    PutU32(out + 28, wave);

    // A colour fetch returns bytes 2, 1, 0, 3: the exchange makes it read x, y, z, w in memory order.
    for (int word = 0; word < 5; ++word) {
        // Only the first five words (position, texture coordinates and basis) are exchanged. The
        // weight and offset words were already built in fetch order, and the wave word is stored
        // as it comes.
        std::uint8_t* at = out + 4 * word;
        const std::uint8_t swap = at[0];
        at[0] = at[2];
        at[2] = swap;
    }
}
