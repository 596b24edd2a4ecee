/*
 * Turns billboards, world quads and streaks into projected screen vertices, holds them in a store,
 * and later draws them back to front. The Add functions for quads write four vertices and then a
 * record with the first vertex's index, a sort depth and a texture; FlushQueue sorts the records,
 * draws them and empties the queue. Screen polygons and lines bypass the queue and go out at once
 * through the shared batch arrays. Queued vertices are already in screen space, so they fit only
 * the camera that was set when they were added, and the flush belongs before the camera changes.
 */
#include "engine/scene/scene_renderer.h"

#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

namespace {

// A queued quad's two triangles over its store vertices 0 to 3, and a queued triangle's one.
std::uint16_t g_quadIndices[6] = {0, 2, 1, 1, 2, 3};
// FlushQueue hands both tables to the batch as its index pointer, so the numbers count from the
// vertex the batch points at, not from the start of the store.
std::uint16_t g_triangleIndices[3] = {0, 1, 2};

// Applied as a colour enters a vertex, so for queued quads the transform in force at queueing time
// counts, not the one at flush time.
std::uint32_t Transformed(std::uint32_t colour) {
    return lightingParameters.colorTransform(colour);
}

// Larger for farther depths; every NaN above every number.
std::uint32_t DepthOrderKey(float depth) {
    // Tested first because the sign bit would otherwise decide: a NaN with its sign set would be
    // inverted to a key below that of minus infinity.
    if (std::isnan(depth))
        return 0xFFFFFFFFu;
    // Negative zero becomes positive zero, since the two compare equal as floats but differ in
    // their bits.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(depth == 0.0f ? 0.0f : depth);
    // Positive floats already order like integers, so the top bit only lifts them above the
    // negatives; negatives order backwards, so their bits are inverted. 1.0 (0x3F800000) gives
    // 0xBF800000, 2.0 gives 0xC0000000, and -1.0 (0xBF800000) gives 0x407FFFFF.
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

} // namespace

// Strict order for back-to-front drawing: equal depths, and two NaNs, come out as not farther
// either way round.
bool QueueRecordFartherThan(const QueueRecord& a, const QueueRecord& b) {
    // NaN ranks above every number, so a damaged depth is drawn first and the order stays total.
    const bool aNaN = std::isnan(a.depth), bNaN = std::isnan(b.depth);
    // A plain comparison with a NaN is false in both directions, which would make it tie with
    // every number and break the ordering a sort depends on.
    if (aNaN || bNaN)
        return aNaN && !bNaN;
    return a.depth > b.depth;
}

// Hands out the next record. The index is the current length of sortList, so records fill densely
// from 0 and the list starts as 0, 1, 2 and so on. The slot still holds whatever an earlier use
// left there, so the caller resets it before filling it in.
std::uint32_t CSceneRenderer::NewQueueEntry() {
    const auto index = static_cast<std::uint32_t>(sortList.size());
    // Needing index 10 grows the store to 21 records. Growing may move the records, so a reference
    // taken before this call must not be used after it.
    if (index >= queueRecords.size())
        queueRecords.resize(2 * std::size_t(index) + 1);
    sortList.push_back(index);
    return index;
}

// Returns an index, which stays good when the store grows; a reference to a vertex may not survive
// the next call.
std::uint32_t CSceneRenderer::NewVertex() {
    const std::uint32_t index = queueVertexCount++;
    if (index >= queueVertices.size())
        queueVertices.resize(2 * std::size_t(index) + 1);
    // Slots are reused after a reset. Clearing them leaves the second texture coordinates at 0 for
    // QueueVertex, which sets only the first pair.
    queueVertices[index] = TLVertex{};
    return index;
}

// Only the counts go back to zero. The stores keep their size, so later frames can fill them
// without allocating, but indices handed out before the reset no longer mean anything.
void CSceneRenderer::ResetQueues() {
    sortList.clear();
    queueVertexCount = 0;
}

// Consecutive calls fill consecutive slots, which QueueQuad depends on: it records only the first
// of four.
inline void CSceneRenderer::QueueVertex(float x, float y, float z, float rhw, std::uint32_t diffuse,
                                        std::uint32_t specular, float u, float v) {
    TLVertex& out = queueVertices[NewVertex()];
    out.x = x;
    out.y = y;
    out.z = z;
    out.rhw = rhw;
    out.diffuse = diffuse;
    out.specular = specular;
    out.u0 = u;
    out.v0 = v;
}

// Call it after the four vertices are written; the other three must directly follow first.
// g_quadIndices splits them into 0-2-1 and 1-2-3, so corners 1 and 2 have to be the ends of a
// diagonal.
inline void CSceneRenderer::QueueQuad(std::uint32_t first, float depth, CTexture* texture) {
    QueueRecord& record = queueRecords[NewQueueEntry()];
    record = QueueRecord{};
    record.kind = QueueRecord::kQuad;
    record.depth = depth;
    record.index[0] = first;
    record.texture = texture;
}

// Queues an upright square facing the screen, with size as half its side in world units. Only the
// centre is projected and the corners are pixel offsets from it, so the four share one depth, rhw
// and fog value.
void CSceneRenderer::AddBillboard(const TVector& point, float size, CTexture* texture, std::uint32_t colour) {
    CameraVertex c;
    m_camera.orientation.InverseTransformPoint(point, c.position);
    // The negated comparison also rejects a NaN distance. Project uses the same test, so c holds a
    // real screen position from here on.
    if (!(c.position.x > mapping.nearDistance))
        return;
    Project(c);
    const std::uint32_t fog = FogSpecular(FogFactor(point));
    const float s = size * PixelsPerUnit(c.rhw);
    // s is half the side in pixels and the request is for the whole side: size 0.5 at 100 pixels
    // per unit gives s = 50 and a request of 100.
    RequestTexture(texture, 2.0f * s);
    const std::uint32_t diffuse = Transformed(colour);
    const std::uint32_t first = queueVertexCount;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Bit 0 of i picks right over left and bit 1 bottom over top. Coordinates of 0.02 and 0.98
        // keep sampling slightly inside the texture's border.
        QueueVertex((i & 1) ? c.sx + s : c.sx - s, (i & 2) ? c.sy + s : c.sy - s, c.depth, c.rhw, diffuse, fog,
                    (i & 1) ? 0.98f : 0.02f, (i & 2) ? 0.98f : 0.02f);
    }
    // The sort key is the distance along the view direction in world units, not the device depth
    // stored in the vertices.
    QueueQuad(first, c.position.x, texture);
}

// The axes are half extents in world units laid out on the screen. With axisA (1, 0) and axisB (0,
// 1), corner 0 is offset by (1, 1) and corner 3 by (-1, -1), both then scaled by k to pixels.
void CSceneRenderer::AddRotatedBillboard(const TVector& point, const float axisA[2], const float axisB[2],
                                         CTexture* texture, std::uint32_t colour) {
    CameraVertex c;
    m_camera.orientation.InverseTransformPoint(point, c.position);
    // A point exactly at the near distance gets past this test, unlike in AddBillboard, which is
    // why onScreen is checked before the projected values are used.
    if (c.position.x < mapping.nearDistance)
        return;
    // A point on the near plane gives four unprojected corners: the quad is queued but lands
    // nowhere on screen.
    Project(c);
    const bool onScreen = !c.Unprojected();
    const float k = onScreen ? PixelsPerUnit(c.rhw) : 0.0f;
    if (onScreen)
        RequestTexture(texture, 2.0f * k);
    const std::uint32_t fog = FogSpecular(FogFactor(point));
    const std::uint32_t diffuse = Transformed(colour);
    const std::uint32_t first = queueVertexCount;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const float ox = ((i & 1) ? -axisA[0] : axisA[0]) + ((i & 2) ? -axisB[0] : axisB[0]);
        const float oy = ((i & 1) ? -axisA[1] : axisA[1]) + ((i & 2) ? -axisB[1] : axisB[1]);
        QueueVertex(onScreen ? c.sx + ox * k : 0.0f, onScreen ? c.sy + oy * k : 0.0f, c.depth, c.rhw, diffuse, fog,
                    (i & 1) ? 0.98f : 0.02f, (i & 2) ? 0.98f : 0.02f);
    }
    QueueQuad(first, c.position.x, texture);
}

void CSceneRenderer::AddWorldQuad(const TVector& centre, const TVector& halfA, const TVector& halfB, CTexture* texture,
                                  std::uint32_t colour) {
    AddWorldQuadUV(centre, halfA, halfB, texture, 0.02f, 0.02f, 0.98f, 0.98f, colour);
}

// The centre is in world space, but the half axes are added to its camera-space position, so they
// must already be in camera space. AddCameraQuadUV is the entry for half axes in world space.
void CSceneRenderer::AddWorldQuadUV(const TVector& centre, const TVector& halfA, const TVector& halfB,
                                    CTexture* texture, float uA, float vA, float uB, float vB, std::uint32_t colour) {
    TVector c;
    m_camera.orientation.InverseTransformPoint(centre, c);
    const float nearDistance = mapping.nearDistance;
    if (nearDistance > c.x)
        return;
    const FogSettings* fog = fogSettings;
    const bool fogOn = fog && fog->enabled;
    // The height part of the fog is taken once, from the centre's world height; the distance part
    // is worked out per corner below.
    const float h = fogOn ? fog->HeightFactor(centre.z) : 1.0f;
    const TVector sum = halfA + halfB;
    // A rough on-screen size for the texture request: half axes (0, 1, 0) and (0, 0, 1) give 2,
    // the full side of that square.
    const float extent = std::fabs(sum.x) + std::fabs(sum.y) + std::fabs(sum.z);
    const std::uint32_t diffuse = Transformed(colour);
    const std::uint32_t first = queueVertexCount;
    for (std::uint32_t i = 0; i < 4; ++i) {
        CameraVertex p;
        p.position = c + ((i & 1) ? -halfA : halfA) + ((i & 2) ? -halfB : halfB);
        // Quads are not clipped: one corner nearer than the plane drops the whole quad and no
        // record is made. AddStreak detects this from the unchanged length of sortList.
        if (nearDistance > p.position.x)
            return; // the corners stay in the store unreferenced until the queue is reset
        float factor = 1.0f;
        if (fogOn) {
            // The position is relative to the eye, so its length is the viewing distance.
            // cameraOffset is the least amount of fog: with an offset of 0.25, a computed 0.1 is
            // raised to 0.25 and the factor becomes 0.75.
            const float f = std::max(h * p.position.ApproxLength() * fog->invZeroVisibility, fog->cameraOffset);
            factor = 1.0f - std::clamp(f, 0.0f, 1.0f);
        }
        Project(p);
        // A corner exactly on the near plane passes the test above yet stays unprojected; its
        // marker rhw is kept out of the size request.
        if (!p.Unprojected())
            RequestTexture(texture, extent * PixelsPerUnit(p.rhw));
        // Corner 0 is centre + halfA + halfB and takes (uA, vB); corner 3, opposite, takes (uB,
        // vA).
        QueueVertex(p.sx, p.sy, p.depth, p.rhw, diffuse, FogSpecular(factor), (i & 1) ? uB : uA, (i & 2) ? vA : vB);
    }
    QueueQuad(first, c.x, texture);
}

// Rotates the world-space half axes into camera space, without the translation that only points
// need, to meet what AddWorldQuadUV expects.
void CSceneRenderer::AddCameraQuadUV(const TVector& centre, const TVector& halfA, const TVector& halfB,
                                     CTexture* texture, std::uint32_t colour, float uA, float vA, float uB, float vB) {
    TVector a, b;
    m_camera.orientation.InverseRotateVector(halfA, a);
    m_camera.orientation.InverseRotateVector(halfB, b);
    AddWorldQuadUV(centre, a, b, texture, uA, vA, uB, vB, colour);
}

// Only c1 decides whether the quad is dropped, and its fog value serves the four corners.
void CSceneRenderer::AddWorldQuadCorners(const TVector& c1, const TVector& c2, const TVector& c3, const TVector& c4,
                                         std::uint32_t colour, std::uint32_t, CTexture* texture) {
    CameraVertex corner[4];
    m_camera.orientation.InverseTransformPoint(c1, corner[0].position);
    if (!(corner[0].position.x > mapping.nearDistance))
        return;
    m_camera.orientation.InverseTransformPoint(c2, corner[1].position);
    // The corners arrive in order around the quad, while g_quadIndices needs 1 and 2 on a
    // diagonal, so c4 and c3 change places. Texture coordinates follow: c1 (0, 0), c2 (1, 0), c4
    // (0, 1), c3 (1, 1).
    m_camera.orientation.InverseTransformPoint(c4, corner[2].position);
    m_camera.orientation.InverseTransformPoint(c3, corner[3].position);
    const std::uint32_t fog = FogSpecular(FogFactor(c1));
    // No projected size is measured here; a bitmap 256 texels wide asks for 512 pixels whatever
    // the distance.
    if (texture && texture->bitmap)
        RequestTexture(texture, 2.0f * static_cast<float>(texture->bitmap->width));
    const std::uint32_t diffuse = Transformed(colour);
    const std::uint32_t first = queueVertexCount;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // A corner not beyond the near plane is stored unprojected; the others still draw.
        Project(corner[i]);
        QueueVertex(corner[i].sx, corner[i].sy, corner[i].depth, corner[i].rhw, diffuse, fog, (i & 1) ? 1.0f : 0.0f,
                    (i & 2) ? 1.0f : 0.0f);
    }
    QueueQuad(first, corner[3].position.x, texture);
}

// Draws a ribbon from p to q turned towards the eye. The ends are taken by value because clipping
// moves them.
void CSceneRenderer::AddStreak(TVector p, TVector q, float halfWidth, CTexture* texture, std::uint32_t colourP,
                               std::uint32_t colourQ, float uA, float vA, float uB, float vB) {
    const COrientation& eye = m_camera.orientation;
    const float nearDistance = mapping.nearDistance;
    // Taking halfWidth off the distance leaves room for the ribbon's width, since AddWorldQuadUV
    // drops a quad with any corner nearer than the plane.
    const float eP = eye.row[0].Dot(p - eye.position) - halfWidth;
    const float eQ = eye.row[0].Dot(q - eye.position) - halfWidth;
    // Past this point at most one end is short of the plane, so the divisors below are not zero.
    // With the plane at 1, eP = -1 and eQ = 3, p moves by 2 / 4, halfway towards q.
    if (eP < nearDistance && eQ < nearDistance)
        return;
    // A crossing end is pulled along the segment onto the plane; its colour and coordinates stay.
    if (eP < nearDistance)
        p = p + (q - p) * ((nearDistance - eP) / (eQ - eP));
    else if (eQ < nearDistance)
        q = q + (p - q) * ((nearDistance - eQ) / (eP - eQ));
    const TVector half = (q - p) * 0.5f;
    const TVector centre = p + half;
    // Perpendicular to both the segment and the line from the eye to its centre, so the ribbon
    // shows its full width to the viewer.
    TVector across = Cross(centre - eye.position, half);
    across.ApproxNormalize();
    across *= halfWidth;
    // AddCameraQuadUV returns nothing, so a longer sort list is the only sign that the quad was
    // queued and that its vertices may be recoloured.
    const std::size_t before = sortList.size();
    AddCameraQuadUV(centre, across, half, texture, colourP, uA, vA, uB, vB);
    if (sortList.size() == before)
        return;
    const QueueRecord& record = queueRecords[sortList.back()];
    const std::uint32_t atQ = Transformed(colourQ);
    // Corners 0 and 1 lie at centre + half, the q end, so they take q's colour while 2 and 3 keep
    // the colour of p.
    queueVertices[record.index[0]].diffuse = atQ;
    queueVertices[record.index[0] + 1].diffuse = atQ;
}

// Takes vertices already in pixels and submits them at once, unsorted. A null pointer counts as no
// vertices.
void CSceneRenderer::AddScreenPolygon(const ScreenVertex* vertices, CTexture* texture, std::uint32_t count) {
    ++vertexStamp;
    if (!vertices)
        count = 0;
    const std::uint32_t base = batchVertexCount;
    float ratio = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ScreenVertex& s = vertices[i];
        TLVertex& v = batchVertices[NewBatchVertex()];
        v = TLVertex{};
        v.x = s.x;
        v.y = s.y;
        v.z = mapping.nearDistance;
        v.rhw = 1.0f;
        v.diffuse = Transformed(s.colour);
        // Full alpha means no fog, the same value FogSpecular gives for a factor of 1.
        v.specular = 0xFF000000u;
        v.u0 = s.u;
        v.v0 = s.v;
        if (i > 0) {
            const ScreenVertex& prev = vertices[i - 1];
            // Measures pixels per unit of texture coordinate along the edges and keeps the
            // largest: 100 pixels across half the texture asks for 200. An edge without any change
            // in coordinates is skipped to avoid dividing by zero.
            const float duv = std::fabs(s.u - prev.u) + std::fabs(s.v - prev.v);
            if (duv > 0.0f)
                ratio = std::max(ratio, (std::fabs(s.x - prev.x) + std::fabs(s.y - prev.y)) / duv);
        }
    }
    RequestTexture(texture, ratio);
    if (count >= 3) {
        const std::uint32_t last = base + count - 1;
        // A fan around the last vertex, walked backwards: four vertices from base 0 give (3, 1, 2)
        // and (3, 0, 1). Indices are stored in 16 bits, so the batch has to stay within 65536
        // vertices.
        for (std::uint32_t k = 2; k < count; ++k) {
            const std::uint32_t t = NewTriangle();
            batchIndices[3 * std::size_t(t)] = static_cast<std::uint16_t>(last);
            batchIndices[3 * std::size_t(t) + 1] = static_cast<std::uint16_t>(last - k);
            batchIndices[3 * std::size_t(t) + 2] = static_cast<std::uint16_t>(last - k + 1);
        }
    }
    SubmitBatch(texture, nullptr);
}

// Takes ends in camera space. An end not beyond the near plane is replaced by the point where the
// line crosses it; with both ends there, nothing is drawn.
void CSceneRenderer::AddClippedLine(TVector a, TVector b, std::uint32_t colour) {
    const std::uint32_t base = batchVertexCount;
    const std::uint32_t cameraBase = cameraVertexCount;
    const std::uint32_t diffuse = Transformed(colour);
    std::uint32_t camera[2], batch[2];
    const TVector ends[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        camera[i] = NewCameraVertex();
        CameraVertex& c = cameraVertices[camera[i]];
        c.position = ends[i];
        c.specular = 0xFF000000u;
        c.batchIndex = -1;
        Project(c);
        batch[i] = NewBatchVertex();
        CopyProjectedVertex(batch[i], camera[i]);
        TLVertex& v = batchVertices[batch[i]];
        v.diffuse = diffuse;
        v.u0 = v.v0 = v.u1 = v.v1 = 0.0f;
    }
    const bool unprojected[2] = {cameraVertices[camera[0]].Unprojected(), cameraVertices[camera[1]].Unprojected()};
    if (!(unprojected[0] && unprojected[1])) {
        if (unprojected[0] || unprojected[1]) {
            const int behind = unprojected[0] ? 0 : 1, front = 1 - behind;
            const float xb = cameraVertices[camera[behind]].position.x;
            const float xf = cameraVertices[camera[front]].position.x;
            const std::uint32_t made = NewBatchVertex();
            // The fraction runs from the end behind to the one in front: plane at 1, xb = -1 and
            // xf = 3 give 0.5.
            InterpolateNearVertex(made, camera[behind], camera[front], (mapping.nearDistance - xb) / (xf - xb));
            // The crossing point overwrites the end behind, so the line still occupies its first
            // two slots and can be drawn with a vertex count of 2.
            batchVertices[batch[behind]] = batchVertices[made];
        }
        if (rasterizer) {
            std::uint16_t pair[2] = {static_cast<std::uint16_t>(batch[0] - base),
                                     static_cast<std::uint16_t>(batch[1] - base)};
            rasterizer->DrawLines(&batchVertices[base], 2, pair, 1);
        }
    }
    // This empties the whole batch, not just the line's part, so earlier batch contents must be
    // submitted before a line is drawn.
    batchVertexCount = 0;
    triangleCount = 0;
    // Nothing refers to the line's camera vertices once it is drawn.
    cameraVertexCount = cameraBase;
}

void CSceneRenderer::DrawLine(const TVector& a, const TVector& b, TColor colour) {
    TVector ca, cb;
    m_camera.orientation.InverseTransformPoint(a, ca);
    m_camera.orientation.InverseTransformPoint(b, cb);
    AddClippedLine(ca, cb, colour.Packed());
}

// Draws farthest first, so translucent surfaces blend over what lies behind them. The batch
// pointers are aimed at queue data along the way and restored at the end.
void CSceneRenderer::FlushQueue(std::uint32_t) {
    if (sortList.empty())
        return;
    // One 64-bit key per record, its depth made an ordered integer above its index: sorting the
    // keys sorts the records in the order QueueRecordFartherThan gives, without touching them.
    m_sortKeys.clear();
    // The index in the low half makes the keys distinct, so the order of equal depths is fixed: in
    // a descending sort the later record is drawn first.
    for (const std::uint32_t index : sortList)
        m_sortKeys.push_back(std::uint64_t(DepthOrderKey(queueRecords[index].depth)) << 32 | index);
    std::sort(m_sortKeys.begin(), m_sortKeys.end(), std::greater<std::uint64_t>());
    // The cast keeps the low 32 bits of the key, which are the record index.
    for (std::size_t i = 0; i < m_sortKeys.size(); ++i)
        sortList[i] = static_cast<std::uint32_t>(m_sortKeys[i]);
    for (const std::uint32_t index : sortList) {
        const QueueRecord& record = queueRecords[index];
        switch (record.kind) {
            case QueueRecord::kQuad:
                if (std::size_t(record.index[0]) + 4 > queueVertexCount)
                    break;
                // The quad is drawn straight from the store, so nothing may add a vertex between
                // here and the submit: growth could move the store.
                batchVertexPointer = &queueVertices[record.index[0]];
                batchIndexPointer = g_quadIndices;
                batchVertexCount = 4;
                triangleCount = 2;
                SubmitBatch(record.texture, nullptr);
                statistics[kStatQueuedQuadTriangles] += 2;
                break;
            case QueueRecord::kTriangle:
                if (batchVertices.size() < 3) {
                    DebugPrintf("Vertex Buffer not ready yet.\n");
                    break;
                }
                if (record.index[0] >= queueVertexCount || record.index[1] >= queueVertexCount ||
                    record.index[2] >= queueVertexCount)
                    break;
                // A triangle's vertices can lie apart in the store, so they are gathered into the
                // first three batch slots.
                for (int i = 0; i < 3; ++i)
                    batchVertices[std::size_t(i)] = queueVertices[record.index[i]];
                batchVertexPointer = batchVertices.data();
                batchIndexPointer = g_triangleIndices;
                batchVertexCount = 3;
                triangleCount = 1;
                SubmitBatch(record.texture, record.texture2);
                break;
            case QueueRecord::kInstance: {
                CShadedMeshInstance* instance = record.instance;
                if (!instance || !instance->shadedMesh)
                    break;
                // The instance's own textures reach the device through its GetTexture.
                instance->shadedMesh->SetFrame(instance->frameIndex);
                if (rasterizer)
                    rasterizer->DrawMeshInstance(instance, 3);
                // An earlier quad or triangle may have left these pointers on queue data, and the
                // layers need the regular batch arrays.
                batchVertexPointer = batchVertices.data();
                batchIndexPointer = batchIndices.data();
                for (CMeshLayer* layer : instance->layers)
                    DrawMeshLayer(layer);
                break;
            }
            case QueueRecord::kSectionFace:
                if (rasterizer && record.section)
                    rasterizer->DrawMeshRange(record.section, record.index[0]);
                break;
            default:
                break;
        }
    }
    // The restore covers queues that end on a quad, whose pointer would otherwise still refer to
    // the store. ResetQueues comes last because the loop reads both the list and the vertices.
    batchVertexPointer = batchVertices.data();
    batchIndexPointer = batchIndices.data();
    batchVertexCount = 0;
    triangleCount = 0;
    ++vertexStamp;
    ResetQueues();
}
