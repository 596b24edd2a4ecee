// The demo level's meshes: the ground (the navigation terrain description, triangle for
// triangle), the sky dome, the hut with its chimney and its distant form, the door and the crate.
#include "engine/core/byte_io.h"
#include "engine/core/demo_level.h"
#include "engine/core/demo_terrain.h"
#include "engine/mesh/light.h"
#include "tools/datagen/models.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace datagen::models {

namespace {

// Ground texture slots; each texture's top flag byte is the description's surface material.
enum GroundSlot : std::int32_t { kGrassSlot, kDirtSlot, kRockSlot, kWallSlot, kWoodSlot, kWaterSlot };
constexpr std::uint32_t kTileCells = 8;       // sections cover 8 x 8 cells
constexpr std::uint32_t kPathGuidOffset = 20; // after the path image's five counts and words

TVector Ground(float x, float y, float above = 0.0f) {
    return TVector(x, y, demo_terrain::GroundHeight(x, y) + above);
}

std::uint32_t TileOf(float x, float y) {
    const std::uint32_t tilesX = (demo_terrain::kCellsX + kTileCells - 1) / kTileCells;
    const auto cell = [](float v) { return std::uint32_t(std::max(0.0f, v) / (demo_terrain::kCell * kTileCells)); };
    return cell(y) * tilesX + cell(x);
}

// The 120-byte light description of a type-10000 attachment; the attachment's own frame places it.
std::vector<std::uint8_t> LightData(std::uint32_t type, std::uint32_t flags, const TVector& colour,
                                    const COrientation& frame, float outer, const float box[6], std::uint32_t falloff,
                                    float inner, float range, float innerRange, float key) {
    ByteWriter w;
    w.U32(type);
    w.U32(flags);
    w.F32(colour.x), w.F32(colour.y), w.F32(colour.z);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            w.F32(frame.row[r][c]);
    w.F32(frame.position.x), w.F32(frame.position.y), w.F32(frame.position.z);
    w.U32(0);
    w.F32(outer);
    for (int i = 0; i < 6; ++i)
        w.F32(box[i]);
    w.U32(falloff);
    w.F32(inner);
    w.F32(range);
    w.F32(innerRange);
    w.F32(key);
    return std::move(w.Buffer());
}

ModelAttachment Light(const COrientation& frame, std::vector<std::uint8_t> data) {
    ModelAttachment a = Attach(kAttachLight, frame.position, data);
    static_cast<TMatrix&>(a.record.frame) = frame;
    return a;
}

void AddLights(Model& m) {
    const float noBox[6] = {};
    // The sun: high over the south-west corner, shining across the whole field, casting shadows.
    // It and the field's ambient light are selected for vertex-lit and light-mapped objects too.
    const COrientation sun = FrameAlong(TVector(4.0f, 2.0f, 90.0f), TVector(0.45f, 0.3f, -0.84f));
    m.attachments.push_back(
        Light(sun, LightData(CLight::kDirectional, kLightOn | kLightSelect | kLightShadows | kLightExplicitExtent,
                             TVector(1.0f, 0.95f, 0.85f), sun, 120.0f, noBox, 0, 100.0f, 200.0f, 180.0f, 0.0f)));
    // A lantern by the hut, with its own radii.
    COrientation lantern;
    lantern.position = Ground(28.0f, 31.0f, 2.5f);
    m.attachments.push_back(
        Light(lantern, LightData(CLight::kPoint, kLightOn | kLightExplicitExtent, TVector(1.0f, 0.7f, 0.4f), lantern,
                                 12.0f, noBox, 2, 4.0f, 0.0f, 0.0f, 0.0f)));
    // The field's ambient light, exclusive, over the whole field from below the lowest ground up.
    // Loading moves the box with the attachment, so it is written relative to the attachment.
    COrientation ambient;
    ambient.position = TVector(30.0f, 22.0f, 5.0f);
    const TVector low(-4.0f, -4.0f, -10.0f), high(68.0f, 68.0f, 40.0f);
    const float field[6] = {low.x - ambient.position.x,  low.y - ambient.position.y,  low.z - ambient.position.z,
                            high.x - ambient.position.x, high.y - ambient.position.y, high.z - ambient.position.z};
    m.attachments.push_back(
        Light(ambient, LightData(CLight::kAmbient, kLightOn | kLightSelect | kLightExclusive,
                                 TVector(0.32f, 0.32f, 0.36f), ambient, 0.0f, field, 0, 0.0f, 0.0f, 0.0f, 1.0f)));
}

// Spawn markers for every unit type of both sides: the North on the plateau, the South on the
// plain. The slots of a side are three musketeers, two riflemen, two cavalry, one mortar and two
// cannon.
void AddSpawnMarkers(Model& m) {
    struct Kind {
        const char* attach;
        int count;
    };
    const Kind kinds[] = {{"Musketeer", 3}, {"Riflemen", 2}, {"Cavalry", 2}, {"Mortar", 1}, {"Cannon", 2}};
    for (int side = 0; side < 2; ++side) {
        int slot = 0;
        for (const Kind& kind : kinds)
            for (int i = 1; i <= kind.count; ++i, ++slot) {
                const float x = 8.0f + 4.5f * float(slot);
                const float y = side == 0 ? 41.0f : 24.0f - 2.0f * float(slot % 2);
                const std::string text =
                    std::string("name = ") + (side == 0 ? "North" : "South") + kind.attach + std::to_string(i);
                m.attachments.push_back(Attach(kAttachPropertyText, Ground(x, y), TextData(text)));
            }
    }
}

ModelTexture WithSurface(ModelTexture t, std::uint8_t surface) {
    t.surface = surface;
    return t;
}

} // namespace

Model GroundModel() {
    Model m;
    m.name = "ground";
    m.file = "levels/testlevel/ground.mesh";
    m.textures = {
        WithSurface(PaintGrass(128), demo_terrain::kGrass), WithSurface(PaintDirt(128), demo_terrain::kGrass),
        WithSurface(PaintRock(128), demo_terrain::kRock),   WithSurface(PaintWall(128), demo_terrain::kBrick),
        WithSurface(PaintWood(64), demo_terrain::kWood),    WithSurface(PaintWater(64), demo_terrain::kWater)};

    // The description's vertices and triangles, so that a graph built from this mesh meets the
    // same faces as one built from the description. Its triangles run counter-clockwise seen from
    // above, as the builder takes them: the faces front upwards.
    const demo_terrain::Terrain terrain = demo_terrain::BattleTerrain();
    for (const demo_terrain::Vertex& v : terrain.vertices)
        m.frames[0].push_back(TVector(v.x, v.y, v.z));
    const std::uint32_t gridVertices = (demo_terrain::kCellsX + 1) * (demo_terrain::kCellsY + 1);
    // Grid vertices share one texture coordinate each, a texture every two cells.
    for (std::uint32_t i = 0; i < gridVertices; ++i) {
        m.uvs.push_back(terrain.vertices[i].x / (2.0f * demo_terrain::kCell));
        m.uvs.push_back(terrain.vertices[i].y / (2.0f * demo_terrain::kCell));
    }
    ModelBuilder b(m);
    for (std::size_t t = 0; t < terrain.triangles.size(); ++t) {
        const demo_terrain::Triangle& tri = terrain.triangles[t];
        const demo_terrain::Vertex* p[3] = {&terrain.vertices[tri.v[0]], &terrain.vertices[tri.v[1]],
                                            &terrain.vertices[tri.v[2]]};
        const float cx = (p[0]->x + p[1]->x + p[2]->x) / 3.0f, cy = (p[0]->y + p[1]->y + p[2]->y) / 3.0f;
        std::int32_t slot = kGrassSlot;
        switch (tri.surface) {
            case demo_terrain::kRock:
                slot = kRockSlot;
                break;
            case demo_terrain::kBrick:
                slot = kWallSlot;
                break;
            case demo_terrain::kWood:
                slot = kWoodSlot;
                break;
            case demo_terrain::kWater:
                slot = kWaterSlot;
                break;
            default:
                // The worn ramp up to the plateau is bare earth.
                slot = cx >= 20.0f && cy >= demo_terrain::kRampFoot && cy < demo_terrain::kPlateauEdge ? kDirtSlot
                                                                                                       : kGrassSlot;
        }
        std::uint32_t uv[3];
        const bool grid = tri.v[0] < gridVertices && tri.v[1] < gridVertices && tri.v[2] < gridVertices;
        for (int k = 0; k < 3; ++k) {
            if (grid) {
                uv[k] = tri.v[k];
                continue;
            }
            // A box face: planar coordinates across its two widest axes, a texture per metre.
            const float dx = std::fabs(p[1]->x - p[0]->x) + std::fabs(p[2]->x - p[0]->x);
            const float dy = std::fabs(p[1]->y - p[0]->y) + std::fabs(p[2]->y - p[0]->y);
            const float dz = std::fabs(p[1]->z - p[0]->z) + std::fabs(p[2]->z - p[0]->z);
            const float u = dx >= dy ? p[k]->x : p[k]->y;
            const float v = dz > 0.0f ? p[k]->z : (dx >= dy ? p[k]->y : p[k]->x);
            uv[k] = b.UV(u, v);
        }
        b.Triangle(tri.v[0], tri.v[1], tri.v[2], uv[0], uv[1], uv[2], slot, TileOf(cx, cy));
    }

    for (MeshAttachment& a : demo_level::TerrainAttachments()) {
        ModelAttachment ma;
        // A path image carries a fresh identity each time it is written; the file gets a fixed
        // one, so that every build writes the same bytes.
        if (a.type == kAttachPath && a.dataSize >= kPathGuidOffset + 16)
            for (std::uint32_t i = 0; i < 16; ++i)
                a.data[kPathGuidOffset + i] = std::uint8_t(0x47 + 13 * i);
        ma.record = std::move(a);
        m.attachments.push_back(std::move(ma));
    }
    AddSpawnMarkers(m);
    AddLights(m);
    return m;
}

Model SkyModel() {
    Model m;
    m.name = "sky";
    m.file = "levels/testlevel/sky.mesh";
    m.textures = {PaintSky(128)};
    m.crease = 3.1415927f;
    // A dome of radius 400 and height 300 over a skirt down to -50, seen from inside.
    constexpr int kSegments = 16, kRings = 6;
    std::vector<std::vector<std::uint16_t>> ring;
    std::vector<std::vector<std::uint32_t>> uv;
    ModelBuilder b(m);
    for (int k = 0; k <= kRings + 1; ++k) {
        const float theta = k == 0 ? 0.0f : 1.5707963f * float(k - 1) / float(kRings);
        const float z = k == 0 ? -50.0f : 300.0f * std::sin(theta);
        const float r = k == 0 ? 400.0f : 400.0f * std::cos(theta);
        std::vector<std::uint16_t> vertices;
        std::vector<std::uint32_t> coords;
        const bool top = k == kRings + 1;
        for (int s = 0; s <= kSegments; ++s) {
            const double a = 6.283185307179586 * double(s) / double(kSegments);
            if (s < kSegments && (!top || s == 0))
                vertices.push_back(b.Vertex(top ? TVector(0.0f, 0.0f, 300.0f)
                                                : TVector(float(r * std::cos(a)), float(r * std::sin(a)), z)));
            // The texture goes four times round, so a texel covers about as much sky as it is high.
            coords.push_back(b.UV(4.0f * float(s) / float(kSegments), float(k) / float(kRings + 1)));
        }
        ring.push_back(vertices);
        uv.push_back(coords);
    }
    for (int k = 0; k <= kRings; ++k)
        for (int s = 0; s < kSegments; ++s) {
            const int n = (s + 1) % kSegments;
            const bool top = k + 1 == kRings + 1;
            const std::uint16_t a = ring[k][s], c = ring[k][n];
            const std::uint16_t d = ring[k + 1][top ? 0 : s], e = ring[k + 1][top ? 0 : n];
            // Counter-clockwise from inside the dome; the top band meets in one vertex.
            if (!top)
                b.Triangle(a, d, e, uv[k][s], uv[k + 1][s], uv[k + 1][s + 1], 0, 0);
            b.Triangle(a, e, c, uv[k][s], uv[k + 1][s + 1], uv[k][s + 1], 0, 0);
        }
    // The clouds turn once every twenty minutes; "idle" loops it.
    KeySequence turn;
    std::snprintf(turn.name, sizeof turn.name, "%s", "sky");
    turn.timeScale = 1.0f / float(kUnitFrameRate);
    for (int i = 0; i <= 4; ++i) {
        RotationKey key;
        key.time = 300.0f * float(i);
        key.rotation.SetAxisAngle(TVector(0, 0, 1), 1.5707963f * float(i));
        turn.rotationKeys.push_back(key);
    }
    FinishTrack(turn);
    m.tracks.push_back(turn);
    m.attachments.push_back(SequenceTable(
        {Sequence("idle", AnimSequence::kTransformClip, 1, 0, 1200 * kUnitFrameRate, float(kUnitFrameRate))}));
    return m;
}

namespace {

enum HutSlot : std::int32_t { kHutWalls, kHutThatch, kHutWindow, kHutVine, kHutHearth };

Model HutChimney() {
    Model m;
    m.name = "hut chimney";
    m.flags = kFlagChildPart;
    ModelBuilder b(m);
    b.Box(TVector(-0.3f, -0.3f, 0.0f), TVector(0.3f, 0.3f, 1.2f), kHutWalls, 0);
    return m;
}

Model HutFar() {
    Model m;
    m.name = "hut far";
    m.flags = kFlagLevelOfDetail;
    ModelBuilder b(m);
    b.Box(TVector(-2.0f, -2.0f, 0.0f), TVector(2.0f, 2.0f, 2.2f), kHutWalls, 0, -1, 0.5f);
    const std::uint16_t r[6] = {b.Vertex(TVector(-2.0f, -2.0f, 2.2f)), b.Vertex(TVector(2.0f, -2.0f, 2.2f)),
                                b.Vertex(TVector(2.0f, 2.0f, 2.2f)),   b.Vertex(TVector(-2.0f, 2.0f, 2.2f)),
                                b.Vertex(TVector(-2.0f, 0.0f, 3.0f)),  b.Vertex(TVector(2.0f, 0.0f, 3.0f))};
    b.Quad(r[0], r[1], r[5], r[4], 2.0f, 1.0f, kHutThatch, 0);
    b.Quad(r[2], r[3], r[4], r[5], 2.0f, 1.0f, kHutThatch, 0);
    return m;
}

} // namespace

Model HutModel() {
    Model m;
    m.name = "hut";
    m.file = "levels/testlevel/models/hut.mesh";
    m.textures = {PaintWood(64),    PaintThatch(64),  PaintWindow(64),  PaintVine(64),
                  PaintFire(32, 0), PaintFire(32, 1), PaintFire(32, 2), PaintFire(32, 3)};
    m.slotCount = 5; // the last three hearth frames are shown only by the texture animation
    ModelBuilder b(m);
    // Plank walls, a thatched roof sloping down to both long sides, gables of plank.
    b.Box(TVector(-2.0f, -2.0f, 0.0f), TVector(2.0f, 2.0f, 2.2f), kHutWalls, 0, -1, 0.5f);
    const std::uint16_t eave[4] = {b.Vertex(TVector(-2.2f, -2.2f, 2.1f)), b.Vertex(TVector(2.2f, -2.2f, 2.1f)),
                                   b.Vertex(TVector(2.2f, 2.2f, 2.1f)), b.Vertex(TVector(-2.2f, 2.2f, 2.1f))};
    const std::uint16_t ridge[2] = {b.Vertex(TVector(-2.2f, 0.0f, 3.0f)), b.Vertex(TVector(2.2f, 0.0f, 3.0f))};
    b.Quad(eave[0], eave[1], ridge[1], ridge[0], 2.0f, 1.0f, kHutThatch, 0);
    b.Quad(eave[2], eave[3], ridge[0], ridge[1], 2.0f, 1.0f, kHutThatch, 0);
    const std::uint32_t g0 = b.UV(0.0f, 0.0f), g1 = b.UV(1.0f, 0.0f), g2 = b.UV(0.5f, 0.5f);
    b.Triangle(eave[1], eave[2], ridge[1], g0, g1, g2, kHutWalls, 0);
    b.Triangle(eave[3], eave[0], ridge[0], g0, g1, g2, kHutWalls, 0);
    // The window in the front wall, the vine beside the door, the hearth's glow through an opening.
    const auto panel = [&](const TVector& a, const TVector& c, std::int32_t slot) {
        // An upright rectangle across x at y = a.y, facing +y.
        const std::uint16_t v0 = b.Vertex(TVector(c.x, a.y, a.z)), v1 = b.Vertex(TVector(a.x, a.y, a.z));
        const std::uint16_t v2 = b.Vertex(TVector(a.x, a.y, c.z)), v3 = b.Vertex(TVector(c.x, a.y, c.z));
        b.Quad(v0, v1, v2, v3, 1.0f, 1.0f, slot, 0);
    };
    panel(TVector(-1.4f, 2.02f, 0.9f), TVector(-0.4f, 0.0f, 1.7f), kHutWindow);
    panel(TVector(0.6f, 2.04f, 0.0f), TVector(1.9f, 0.0f, 2.1f), kHutVine);
    panel(TVector(-0.3f, 2.02f, 0.2f), TVector(0.3f, 0.0f, 0.8f), kHutHearth);

    m.attachments.push_back(Attach(kAttachPropertyText, TVector(0.0f, 2.0f, 2.5f), TextData("glow=1")));
    {
        // The hearth flickers through four textures, once round per "idle".
        ByteWriter w;
        w.Zeros(64);
        w.U32(4);
        w.U32(kHutHearth);
        w.U32(0);
        for (std::uint32_t frame = 0; frame < 4; ++frame)
            w.U32(frame == 0 ? std::uint32_t(kHutHearth) : 4u + frame);
        m.attachments.push_back(Attach(kAttachTextureAnimation, TVector(0.0f, 2.02f, 0.5f), w.Buffer()));
    }
    m.attachments.push_back(SequenceTable({Sequence("idle", AnimSequence::kTransformClip, 1, 0, 4, 8.0f)}));
    // The chimney sits on the roof; the far form takes over at 48 pixels.
    AddChildPart(m, TVector(1.2f, -0.8f, 2.5f), HutChimney());
    AddFarForm(m, 48.0f, HutFar());
    return m;
}

Model DoorModel() {
    Model m;
    m.name = "door";
    m.file = "levels/testlevel/door.mesh";
    m.textures = {PaintWood(64)};
    ModelBuilder b(m);
    b.Box(TVector(-0.6f, -0.1f, 0.0f), TVector(0.6f, 0.1f, 2.2f), 0, 0);
    return m;
}

Model CrateModel() {
    Model m;
    m.name = "crate";
    m.file = "levels/testlevel/crate.mesh";
    m.textures = {PaintWood(64)};
    ModelBuilder b(m);
    b.Box(TVector(-0.5f, -0.5f, 0.0f), TVector(0.5f, 0.5f, 1.0f), 0, 0);
    // A rigid-body description: the registry loads the crate as a body.
    m.attachments.push_back(Attach(50, TVector(0.0f, 0.0f, 0.5f), std::vector<std::uint8_t>(4, 0)));
    return m;
}

} // namespace datagen::models
