/*
 * Answers lookups into a mesh's section, skin and texture tables and checks that those tables
 * agree with each other. A section is a run of faces plus a run of device vertices, each bounded
 * by its own start entry and the following one. For a skinned mesh, the bones weighted by each
 * section's corners are gathered into shared palettes, which the palette lookups then read.
 * Lookups answer an index out of range with -1, 0 or null, while the consistency check stops at
 * the first contradiction and can describe it in text. The level services are a single pointer
 * shared by all callers, with a built-in fallback object.
 */
#include "engine/render/render_mesh.h"

#include "engine/render/texture.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// Used while no services are set, so that the pointer below is never null and can be dereferenced
// unchecked.
CRenderLevelServices g_noLevelServices;
CRenderLevelServices* g_levelServices = &g_noLevelServices;

// Returns false so that a check can fail and report in one statement. Both numbers are widened to
// unsigned long long, so a text may hold at most two conversions, each %llu; text beyond 159
// characters is cut off.
bool Fail(std::string* why, const char* text, std::uint64_t a = 0, std::uint64_t b = 0) {
    if (why) {
        char line[160];
        std::snprintf(line, sizeof line, text, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
        *why = line;
    }
    return false;
}

} // namespace

CRenderLevelServices& GetRenderLevelServices() {
    return *g_levelServices;
}

// Null brings back the fallback. The pointer is kept without ownership, so the object has to stay
// alive until another one, or null, is set.
void SetRenderLevelServices(CRenderLevelServices* services) {
    g_levelServices = services ? services : &g_noLevelServices;
}

// The result is a slot within the palette, not an offset into the flat table. Negative entries are
// padding and are skipped before the cast, which would otherwise turn them into huge bone numbers.
std::int32_t SkinData::FindBoneInPalette(std::uint32_t bone, std::uint32_t palette) const {
    if (paletteSize == 0 || palette >= PaletteCount())
        return -1;
    const std::int32_t* p = palettes.data() + static_cast<std::size_t>(palette) * paletteSize;
    for (std::uint32_t i = 0; i < paletteSize; ++i)
        if (p[i] >= 0 && static_cast<std::uint32_t>(p[i]) == bone)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Counts up to the first negative entry, which relies on the padding standing behind the bones. A
// null palette counts as empty.
std::uint32_t SkinData::GetPaletteSize(std::uint32_t palette) const {
    const std::int32_t* p = GetPalette(palette);
    std::uint32_t n = 0;
    while (p && n < paletteSize && p[n] >= 0)
        ++n;
    return n;
}

std::uint32_t SkinData::GetVertexWeightCount(std::uint32_t position) const {
    // In size_t: the last u32 index must not wrap to vertex 0's end.
    if (static_cast<std::size_t>(position) + 1 >= weightStart.size())
        return 0;
    // Clamping the end keeps a start table that promises too much from reaching past the weights:
    // with starts 0, 2, 5 and only 4 weights, position 1 gets 2 weights instead of 3.
    const std::uint32_t end =
        std::min<std::uint32_t>(weightStart[position + 1], static_cast<std::uint32_t>(weights.size()));
    return end > weightStart[position] ? end - weightStart[position] : 0;
}

const SkinWeight* SkinData::GetVertexWeight(std::uint32_t position, std::uint32_t i) const {
    return i < GetVertexWeightCount(position) ? &weights[weightStart[position] + i] : nullptr;
}

CRenderMesh::~CRenderMesh() = default;

CTexture* CRenderMesh::GetTexture(std::uint32_t index) {
    CRenderMesh* owner = TextureOwner();
    if (index >= owner->textures.size())
        return nullptr;
    CTexture* texture = owner->textures[index];
    // Loading is put off until the texture is first asked for, and is skipped when it already has
    // pixels or its bitmap has a device copy.
    if (texture && !texture->HasPixels() && !(texture->bitmap && texture->bitmap->deviceCopy))
        texture->Load(nullptr, true);
    return texture;
}

std::int32_t CRenderMesh::FindSectionOfFace(std::uint32_t face) const {
    const std::vector<std::uint32_t>& start = sections.faceStart;
    if (start.size() < 2 || face < start.front() || face >= start.back())
        return -1;
    // The last entry not above the face; empty sections share their start with the next one.
    const auto it = std::upper_bound(start.begin(), start.end() - 1, face);
    // With starts 0, 4, 4, 9, face 4 finds no larger start among the first three, so the iterator
    // stands at index 3 and the result is section 2, not the empty section 1.
    return static_cast<std::int32_t>(it - start.begin()) - 1;
}

// Example with maxBones 4: sections using bones {1,2,3}, {3,4} and {5,6} give palettes {1,2,3,4}
// and {5,6}, section palettes 0, 0, 1, a paletteSize of 4 and the flat table 1, 2, 3, 4, 5, 6, -1,
// -1.
void CRenderMesh::BuildSectionBonePalettes(std::uint32_t maxBones) {
    SkinData* s = skin.get();
    if (!s)
        return;
    // The bones of each section's faces; sections go into the first palette their bones fit in
    // beside the palette's own (at most maxBones), else into a new palette of their own, which
    // may then be larger than maxBones.
    const std::uint32_t count = sections.SectionCount();
    std::vector<std::set<std::int32_t>> palettes;
    s->sectionPalette.assign(count, 0);
    for (std::uint32_t sec = 0; sec < count; ++sec) {
        std::set<std::int32_t> bones;
        for (std::uint32_t f = sections.faceStart[sec]; f < sections.faceStart[sec + 1]; ++f)
            for (std::uint32_t c = 0; c < 3; ++c) {
                const std::size_t corner = static_cast<std::size_t>(f) * 3 + c;
                if (corner >= cornerPositions.size())
                    continue;
                const std::uint32_t p = cornerPositions[corner];
                for (std::uint32_t w = 0; w < s->GetVertexWeightCount(p); ++w)
                    bones.insert(s->GetVertexWeight(p, w)->bone);
            }
        // An index equal to the palette count means that none has been found; the search ends at
        // the first fit, and the same value is the right index once a new palette is appended.
        std::size_t chosen = palettes.size();
        for (std::size_t k = 0; k < palettes.size() && chosen == palettes.size(); ++k) {
            std::set<std::int32_t> joined = palettes[k];
            joined.insert(bones.begin(), bones.end());
            if (joined.size() <= maxBones) {
                palettes[k] = std::move(joined);
                chosen = k;
            }
        }
        if (chosen == palettes.size())
            palettes.push_back(std::move(bones));
        s->sectionPalette[sec] = static_cast<std::uint32_t>(chosen);
    }
    // The flat table is written only after every section is placed, because a later section can
    // still add bones to an earlier palette and, as sets are sorted, shift the slots of those
    // already there.
    std::size_t widest = 0;
    for (const auto& p : palettes)
        widest = std::max(widest, p.size());
    s->paletteSize = static_cast<std::uint32_t>(widest);
    s->palettes.assign(widest * palettes.size(), -1);
    for (std::size_t k = 0; k < palettes.size(); ++k)
        std::copy(palettes[k].begin(), palettes[k].end(),
                  s->palettes.begin() + static_cast<std::ptrdiff_t>(k * widest));
}

// Only the section's first face is consulted, so the answer speaks for the whole section only if
// its faces share one texture.
std::int32_t CRenderMesh::SectionTextureIndex(std::uint32_t section) const {
    if (section >= sections.SectionCount())
        return -1;
    const std::uint32_t face = sections.faceStart[section];
    return face < faces.size() ? faces[face].textureIndex : -1;
}

// The order of the checks matters: the table sizes come first, then the ascending starts, then the
// totals against the arrays, so that the loops further down can index without bounds checks of
// their own.
bool CRenderMesh::IsConsistent(std::string* why) const {
    const MeshSectionTable& t = sections;
    if (t.faceStart.size() < 2 || t.vertexStart.size() != t.faceStart.size())
        return Fail(why, "the section table has %llu face starts and %llu vertex starts", t.faceStart.size(),
                    t.vertexStart.size());
    if (t.faceStart.front() != 0 || t.vertexStart.front() != 0)
        return Fail(why, "the section table does not start at face 0 and vertex 0");
    for (std::size_t s = 1; s < t.faceStart.size(); ++s)
        if (t.faceStart[s] < t.faceStart[s - 1] || t.vertexStart[s] < t.vertexStart[s - 1])
            return Fail(why, "section %llu starts before the one before it", s - 1);
    // Held in 64 bits so that three times the face count cannot wrap.
    const std::uint64_t faceCount = t.faceStart.back(), vertexCount = t.vertexStart.back();
    if (faceCount > faces.size() || faceCount * 3 > cornerPositions.size() || faceCount * 3 > t.faceVertices.size())
        return Fail(why, "the sections hold %llu faces, more than the mesh has (%llu)", faceCount, faces.size());
    if (vertexCount > t.sourceCorner.size())
        return Fail(why, "the sections hold %llu device vertices, more than the table has (%llu)", vertexCount,
                    t.sourceCorner.size());
    for (std::size_t s = 0; s + 1 < t.faceStart.size(); ++s) {
        // Sections reach the device with 16-bit indices and 16-bit first vertices.
        if (t.vertexStart[s + 1] - t.vertexStart[s] > 0xFFFF || t.faceStart[s + 1] - t.faceStart[s] > 0x5555)
            return Fail(why, "section %llu is beyond the 16-bit limits", s);
        for (std::uint32_t f = t.faceStart[s]; f < t.faceStart[s + 1]; ++f)
            for (std::uint32_t c = 0; c < 3; ++c) {
                const std::uint32_t v = t.faceVertices[static_cast<std::size_t>(f) * 3 + c];
                if (v < t.vertexStart[s] || v >= t.vertexStart[s + 1])
                    return Fail(why, "face %llu uses device vertex %llu outside its section", f, v);
            }
    }
    for (std::uint64_t v = 0; v < vertexCount; ++v)
        if (t.sourceCorner[v] >= faceCount * 3)
            return Fail(why, "device vertex %llu comes from corner %llu, past the faces", v, t.sourceCorner[v]);
    // Coordinates lie in one flat array, two values each.
    const std::size_t uvCount = uvs.size() / 2;
    for (std::uint64_t f = 0; f < faceCount; ++f)
        for (std::uint32_t c = 0; c < 3; ++c) {
            const MeshFace::Corner& k = faces[f].corner[c];
            if (cornerPositions[f * 3 + c] >= positions.size())
                return Fail(why, "face %llu uses position %llu, past the frame", f, cornerPositions[f * 3 + c]);
            if (k.uvIndex >= uvCount)
                return Fail(why, "face %llu uses texture coordinate %llu, past the table", f, k.uvIndex);
            if (k.normalIndex >= normals.size())
                return Fail(why, "face %llu uses normal %llu, past the frame", f, k.normalIndex);
            if (normals[k.normalIndex] >= 5120)
                return Fail(why, "face %llu has normal index %llu, past the unit vectors", f, normals[k.normalIndex]);
        }
    return true;
}

CRenderInstance::~CRenderInstance() = default;
