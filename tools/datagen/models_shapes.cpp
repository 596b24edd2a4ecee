// The shape builders and attachment helpers of the demo models.
#include "engine/core/byte_io.h"
#include "tools/datagen/models.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace datagen::models {

namespace {

constexpr float kTwoPi = 6.2831853f;

TVector Add(const TVector& a, const TVector& b) {
    return TVector(a.x + b.x, a.y + b.y, a.z + b.z);
}
TVector Scale(const TVector& a, float s) {
    return TVector(a.x * s, a.y * s, a.z * s);
}

} // namespace

// Adds the position to every frame, so that the frames keep equal vertex counts, and returns its
// index. The index is narrowed to 16 bits, so a model must stay within 65536 vertices.
std::uint16_t ModelBuilder::Vertex(const TVector& p, std::int32_t bone) {
    const std::uint32_t index = m_model.VertexCount();
    for (std::vector<TVector>& frame : m_model.frames)
        frame.push_back(p);
    // Weights stay empty until the first vertex with a bone. If vertices 0 and 1 have none and
    // vertex 2 names bone 5, the resize gives 0 and 1 default entries and 2 the full weight.
    if (bone >= 0) {
        m_model.weights.resize(index + 1);
        m_model.weights[index] = {{static_cast<std::uint16_t>(bone), 1.0f}};
    } else if (!m_model.weights.empty()) {
        // Once weights exist, a vertex without a bone needs an entry too, to keep the list in step
        // with the vertices.
        m_model.weights.resize(index + 1);
    }
    return static_cast<std::uint16_t>(index);
}

// Coordinates lie in pairs, so the index counts pairs: the first call returns 2 / 2 - 1 = 0. They
// are numbered apart from the vertices, which lets one vertex carry different coordinates in
// different faces.
std::uint32_t ModelBuilder::UV(float u, float v) {
    m_model.uvs.push_back(u);
    m_model.uvs.push_back(v);
    return static_cast<std::uint32_t>(m_model.uvs.size() / 2 - 1);
}

// Callers give the corners counter-clockwise seen from the front; the face is stored the other way
// round, so 0, 1, 2 becomes 0, 2, 1. The texture indices must swap along with the corners, or the
// image would be twisted across the face.
void ModelBuilder::Triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint32_t ua, std::uint32_t ub,
                            std::uint32_t uc, std::int32_t material, std::uint32_t group) {
    ModelFace f;
    f.v[0] = a, f.v[1] = c, f.v[2] = b;
    f.uv[0] = ua, f.uv[1] = uc, f.uv[2] = ub;
    f.material = material;
    f.group = group;
    m_model.faces.push_back(f);
}

// Corners go counter-clockwise from the front. The texture's u runs from a to b and its v from a
// to d, and both triangles share the diagonal a to c.
void ModelBuilder::Quad(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, float uScale, float vScale,
                        std::int32_t material, std::uint32_t group) {
    const std::uint32_t t0 = UV(0.0f, 0.0f), t1 = UV(uScale, 0.0f), t2 = UV(uScale, vScale), t3 = UV(0.0f, vScale);
    Triangle(a, b, c, t0, t1, t2, material, group);
    Triangle(a, c, d, t0, t2, t3, material, group);
}

// Builds six quads over eight shared corners. min must lie below max on each axis, since reversing
// a single axis would turn the faces inwards.
void ModelBuilder::Box(const TVector& min, const TVector& max, std::int32_t material, std::uint32_t group,
                       std::int32_t bone, float tile) {
    std::uint16_t corner[8];
    for (int i = 0; i < 8; ++i)
        corner[i] = Vertex(TVector(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z), bone);
    // Corners by bits x, y, z; each quad counter-clockwise from outside, with its two extents.
    const TVector size(max.x - min.x, max.y - min.y, max.z - min.z);
    // u is the extent along the quad's first edge and v along its second. Corners 0 and 4 differ
    // in z and 4 and 6 in y, hence size.z, size.y on the first side; a changed corner order needs
    // its extents changed to match.
    struct Side {
        int q[4];
        float u, v;
    };
    const Side sides[6] = {{{0, 4, 6, 2}, size.z, size.y}, {{1, 3, 7, 5}, size.y, size.z},
                           {{0, 1, 5, 4}, size.x, size.z}, {{2, 6, 7, 3}, size.z, size.x},
                           {{0, 2, 3, 1}, size.y, size.x}, {{4, 5, 7, 6}, size.x, size.y}};
    // tile is the number of texture repeats per unit of length: a wall 4 long at 0.5 shows the
    // texture twice.
    for (const Side& s : sides)
        Quad(corner[s.q[0]], corner[s.q[1]], corner[s.q[2]], corner[s.q[3]], s.u * tile, s.v * tile, material, group);
}

// Runs from the frame's position along its first row, with the rings spanned by the other two
// rows, and closes both ends. The frame must be right-handed, as FrameAlong makes it, for the
// faces to front outwards. Eight segments give 18 vertices and 32 faces.
void ModelBuilder::Tube(const COrientation& frame, float length, float r0, float r1, int segments,
                        std::int32_t material, std::uint32_t group, std::int32_t bone) {
    std::vector<std::uint16_t> ring[2];
    std::vector<std::uint32_t> ringUV[2];
    for (int end = 0; end < 2; ++end) {
        const float r = end ? r1 : r0;
        for (int s = 0; s <= segments; ++s) {
            const float a = kTwoPi * float(s) / float(segments);
            // Each ring has one more texture coordinate than vertices: the last step returns to
            // vertex 0 but needs u = 1 rather than 0.
            if (s < segments) {
                const TVector radial = Add(Scale(frame.row[1], std::cos(a) * r), Scale(frame.row[2], std::sin(a) * r));
                ring[end].push_back(
                    Vertex(Add(frame.position, Add(Scale(frame.row[0], end ? length : 0.0f), radial)), bone));
            }
            ringUV[end].push_back(UV(float(s) / float(segments), end ? 1.0f : 0.0f));
        }
    }
    const std::uint16_t centre0 = Vertex(frame.position, bone);
    const std::uint16_t centre1 = Vertex(Add(frame.position, Scale(frame.row[0], length)), bone);
    const std::uint32_t centreUV = UV(0.5f, 0.5f);
    // The caps map a circle out of the texture, which closes on itself, so they need no extra
    // coordinate and can use n directly.
    std::vector<std::uint32_t> capUV;
    for (int s = 0; s < segments; ++s) {
        const float a = kTwoPi * float(s) / float(segments);
        capUV.push_back(UV(0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)));
    }
    for (int s = 0; s < segments; ++s) {
        const int n = (s + 1) % segments;
        // Vertices wrap through n while texture indices go on to s + 1. Using n for both would run
        // the last strip's u backwards from near 1 to 0.
        Triangle(ring[0][s], ring[0][n], ring[1][n], ringUV[0][s], ringUV[0][s + 1], ringUV[1][s + 1], material, group);
        Triangle(ring[0][s], ring[1][n], ring[1][s], ringUV[0][s], ringUV[1][s + 1], ringUV[1][s], material, group);
        // The two caps wind in opposite directions, because they face opposite ways along the
        // axis.
        Triangle(centre0, ring[0][n], ring[0][s], centreUV, capUV[n], capUV[s], material, group);
        Triangle(centre1, ring[1][s], ring[1][n], centreUV, capUV[s], capUV[n], material, group);
    }
}

// At least two rings are needed, as a single one yields no faces. With 4 rings and 8 segments
// there are 3 * 8 + 2 = 26 vertices and 48 faces.
void ModelBuilder::Ellipsoid(const TVector& centre, const TVector& radii, int rings, int segments,
                             std::int32_t material, std::uint32_t group, std::int32_t bone) {
    // Rings from the bottom pole (k = 0) to the top (k = rings); the poles are single vertices.
    std::vector<std::vector<std::uint16_t>> vertex(rings + 1);
    std::vector<std::vector<std::uint32_t>> uv(rings + 1);
    for (int k = 0; k <= rings; ++k) {
        const float theta = -1.5707963f + 3.1415927f * float(k) / float(rings);
        const int count = (k == 0 || k == rings) ? 1 : segments;
        for (int s = 0; s < count; ++s) {
            const float phi = kTwoPi * float(s) / float(segments);
            // The poles take exact values instead of the sine and cosine of a rounded angle, so
            // they sit precisely on the axis.
            const float c = (k == 0 || k == rings) ? 0.0f : std::cos(theta);
            const float z = k == 0 ? -1.0f : (k == rings ? 1.0f : std::sin(theta));
            vertex[k].push_back(Vertex(TVector(centre.x + radii.x * c * std::cos(phi),
                                               centre.y + radii.y * c * std::sin(phi), centre.z + radii.z * z),
                                       bone));
        }
        // The poles get a full row of coordinates too, so that each triangle meeting there has a u
        // of its own.
        for (int s = 0; s <= segments; ++s)
            uv[k].push_back(UV(float(s) / float(segments), float(k) / float(rings)));
    }
    for (int k = 0; k < rings; ++k)
        for (int s = 0; s < segments; ++s) {
            const int n = (s + 1) % segments;
            const std::uint16_t a = vertex[k][k == 0 ? 0 : s], b = vertex[k][k == 0 ? 0 : n];
            const std::uint16_t c = vertex[k + 1][k + 1 == rings ? 0 : n], d = vertex[k + 1][k + 1 == rings ? 0 : s];
            // In the bottom band a and b are the same pole, and in the top band c and d are, so
            // the triangle that would have no area is left out.
            if (k > 0)
                Triangle(a, b, c, uv[k][s], uv[k][s + 1], uv[k + 1][s + 1], material, group);
            if (k + 1 < rings)
                Triangle(a, c, d, uv[k][s], uv[k + 1][s + 1], uv[k + 1][s], material, group);
        }
}

// The first row points along dir, which need not be of unit length but must not be zero, since it
// is divided by its length. A dir of (1, 0, 0) gives the unit axes in order.
COrientation FrameAlong(const TVector& p, const TVector& dir) {
    COrientation f;
    const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    const TVector x = Scale(dir, 1.0f / len);
    // Any axis not along x for the second row, then the third completes a right-handed frame.
    const TVector helper = std::fabs(x.z) < 0.9f ? TVector(0, 0, 1) : TVector(0, 1, 0);
    // This is helper cross x. Its length is the sine of the angle between them, so it has to be
    // normalised; the choice of helper keeps that length well above zero.
    TVector y(helper.y * x.z - helper.z * x.y, helper.z * x.x - helper.x * x.z, helper.x * x.y - helper.y * x.x);
    const float ylen = std::sqrt(y.x * y.x + y.y * y.y + y.z * y.z);
    y = Scale(y, 1.0f / ylen);
    // x cross y is already of unit length, as both are unit vectors at right angles.
    const TVector z(x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x);
    f.row[0] = x;
    f.row[1] = y;
    f.row[2] = z;
    f.position = p;
    return f;
}

// Sets only the position of the frame; a caller that needs a rotation fills it in afterwards.
// Empty data is passed as a null pointer with size 0.
ModelAttachment Attach(std::uint32_t type, const TVector& at, const std::vector<std::uint8_t>& data) {
    ModelAttachment a;
    a.record.type = type;
    a.record.frame.position = at;
    a.record.SetData(data.empty() ? nullptr : data.data(), static_cast<std::uint32_t>(data.size()));
    return a;
}

// The closing zero byte counts towards the size, so "glow=1" takes 7 bytes.
std::vector<std::uint8_t> TextData(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::vector<std::uint8_t> FloatData(std::initializer_list<float> values) {
    ByteWriter w;
    for (float v : values)
        w.F32(v);
    return std::move(w.Buffer());
}

namespace {

// Keeps subMeshes and subMeshAttachment parallel. The attachment goes in first, so that its index
// is the last one; in the hut, after three other attachments, the chimney gets 3 and the far form
// 4. Inserting or removing earlier attachments afterwards would invalidate these indices.
void AddSubMesh(Model& m, ModelAttachment at, Model part) {
    m.attachments.push_back(std::move(at));
    m.subMeshes.push_back(std::move(part));
    m.subMeshAttachment.push_back(static_cast<std::uint32_t>(m.attachments.size() - 1));
}

} // namespace

// Does not touch the part's flags, so the caller sets kFlagChildPart on it beforehand.
void AddChildPart(Model& m, const TVector& at, Model part) {
    AddSubMesh(m, Attach(kAttachPoint, at), std::move(part));
}

// The threshold is the attachment's whole data. The far model must arrive with kFlagLevelOfDetail
// already set.
void AddFarForm(Model& m, float threshold, Model far) {
    AddSubMesh(m, Attach(kAttachLodThreshold, TVector(), FloatData({threshold})), std::move(far));
}

ModelAttachment SequenceTable(const std::vector<AnimSequence>& records) {
    AnimSequenceTable table;
    table.records = records;
    // The records must be in place before this line, because the buffer is sized from them and
    // Write then fills it.
    std::vector<std::uint8_t> bytes(table.GetSerializedSize());
    table.Write(bytes.data());
    return Attach(kAttachSequences, TVector(), bytes);
}

AnimSequence Sequence(const char* name, std::uint32_t kind, std::uint32_t mode, std::uint32_t startFrame,
                      std::uint32_t frameCount, float frameRate) {
    AnimSequence s;
    std::snprintf(s.name, sizeof s.name, "%s", name);
    s.kind = kind;
    s.mode = mode;
    s.startFrame = startFrame;
    s.frameCount = frameCount;
    s.frameRate = frameRate;
    // 4 frames at 8 per second last 0.5 seconds and repeat at 2 per second. A rate or length of
    // zero gives 0 instead of a division by zero.
    s.length = frameRate > 0.0f ? float(frameCount) / frameRate : 0.0f;
    s.repeatFrequency = s.length > 0.0f ? 1.0f / s.length : 0.0f;
    return s;
}

namespace {

// Stores one over the time to the next key. Keys must be in ascending time; the last key, and one
// at the same time as its successor, get 0. Keys 300 apart get 1/300.
template <typename Key>
void FillIntervals(std::vector<Key>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const float span = i + 1 < keys.size() ? keys[i + 1].time - keys[i].time : 0.0f;
        keys[i].inverseInterval = span > 0.0f ? 1.0f / span : 0.0f;
    }
}

} // namespace

// Call this once all keys are in and before the track is copied into a model: keys added or moved
// later would leave the intervals and the length out of date.
void FinishTrack(KeySequence& track) {
    FillIntervals(track.positionKeys);
    FillIntervals(track.rotationKeys);
    FillIntervals(track.matrixKeys);
    FillIntervals(track.scalarKeys);
    track.ComputeLength();
}

} // namespace datagen::models
