#pragma once
// The demo meshes as plain data: positions per frame, faces with their corners, painted textures,
// attachments, sub-meshes, bones and key tracks. The shape builders fill these; the models step
// turns each into a mesh resource, runs the mesh's own processing and saves it.

#include "engine/core/key_sequence.h"
#include "engine/core/level_services.h"
#include "engine/core/orientation.h"
#include "engine/core/vector.h"
#include "engine/mesh/animation_table.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class ShadedMesh;

namespace datagen::models {

// Attachment types the models use beyond the level's.
constexpr std::uint32_t kAttachPoint = 4;      // a bare transform: where a child part sits
constexpr std::uint32_t kAttachSequences = 63; // the animation sequence table
constexpr std::uint32_t kAttachTextureAnimation = 50001;
// The switch size of a level of detail placed at it: one f32. No mesh attachment reader takes
// this type for anything else.
constexpr std::uint32_t kAttachLodThreshold = 70;

// Mesh flags of a sub-mesh.
constexpr std::uint32_t kFlagLevelOfDetail = 0x1;
constexpr std::uint32_t kFlagChildPart = 0x2;

// A painted texture: 32-bit B, G, R, A pixels, and what its flag word and render word carry.
struct ModelTexture {
    std::string name;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    std::uint8_t surface = 0; // the flag word's top byte: the surface material
    bool twoSided = false;
    bool alphaBlend = false;
};

struct ModelFace {
    std::uint16_t v[3] = {};
    std::uint32_t uv[3] = {};
    std::int32_t material = -1;
    // Faces of one group and one material form one section; groups are drawn in ascending order.
    std::uint32_t group = 0;
};

struct ModelAttachment {
    MeshAttachment record;
    std::vector<COrientation> frames; // one per mesh frame when animated, else empty
    std::int32_t owner = -1;          // the bone that carries it
};

// A bone with its bind frame relative to its parent (which comes first).
struct ModelBone {
    std::string name;
    std::int32_t parent = -1;
    TVector offset; // the bind frame's position; the rotation is the identity
};

struct BoneWeight {
    std::uint16_t bone = 0;
    float weight = 1.0f;
};

struct Model {
    std::string name; // the mesh's own name (under 32 characters)
    std::string file; // the file name, relative to the data folder
    std::uint32_t flags = 0;
    std::vector<std::vector<TVector>> frames = std::vector<std::vector<TVector>>(1);
    std::vector<float> uvs; // u, v pairs
    std::vector<ModelFace> faces;
    std::vector<ModelAttachment> attachments;
    std::vector<Model> subMeshes;
    std::vector<std::uint32_t> subMeshAttachment; // per sub-mesh: the attachment it sits at
    std::vector<ModelTexture> textures;           // the top mesh's; sub-meshes use them
    std::uint32_t slotCount = 0;                  // texture slots, the first textures; 0 for one per texture
    std::vector<ModelBone> bones;                 // a skinned mesh's skeleton
    std::vector<std::vector<BoneWeight>> weights; // per vertex, with bones
    std::vector<KeySequence> tracks;
    float crease = 1.0471976f;

    std::uint32_t VertexCount() const { return static_cast<std::uint32_t>(frames.front().size()); }
};

// Adds shapes to a model: positions are added to every frame alike (callers may move them per
// frame afterwards), each vertex may carry one bone.
class ModelBuilder {
public:
    explicit ModelBuilder(Model& model) : m_model(model) {}

    std::uint16_t Vertex(const TVector& p, std::int32_t bone = -1);
    std::uint32_t UV(float u, float v);
    // Corners a, b, c counter-clockwise seen from the front (the right-hand rule). A mesh face's
    // front is the side its corners run clockwise from, so the face is stored as a, c, b.
    void Triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint32_t ua, std::uint32_t ub,
                  std::uint32_t uc, std::int32_t material, std::uint32_t group);
    // A quad a, b, c, d counter-clockwise seen from the front, textured over the whole of u and v scale.
    void Quad(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, float uScale, float vScale,
              std::int32_t material, std::uint32_t group);
    // An axis-aligned box, one texture tile per metre times tile.
    void Box(const TVector& min, const TVector& max, std::int32_t material, std::uint32_t group, std::int32_t bone = -1,
             float tile = 1.0f);
    // A closed tube along frame's x axis from 0 to length, radii at both ends, in segments.
    void Tube(const COrientation& frame, float length, float r0, float r1, int segments, std::int32_t material,
              std::uint32_t group, std::int32_t bone = -1);
    // An ellipsoid about centre with the three semi-axes.
    void Ellipsoid(const TVector& centre, const TVector& radii, int rings, int segments, std::int32_t material,
                   std::uint32_t group, std::int32_t bone = -1);

private:
    Model& m_model;
};

// A frame at position p whose x axis points along dir (any length) and whose z axis leans up.
COrientation FrameAlong(const TVector& p, const TVector& dir);

// Attachments.
ModelAttachment Attach(std::uint32_t type, const TVector& at, const std::vector<std::uint8_t>& data = {});
std::vector<std::uint8_t> TextData(const std::string& text);
std::vector<std::uint8_t> FloatData(std::initializer_list<float> values);
// A child part sitting at its own point attachment.
void AddChildPart(Model& m, const TVector& at, Model part);
// A far form that takes over once the model's bounding sphere spans `threshold` pixels or fewer
// on screen (the renderer's size metric).
void AddFarForm(Model& m, float threshold, Model far);
// A type-63 attachment holding the table.
ModelAttachment SequenceTable(const std::vector<AnimSequence>& records);
AnimSequence Sequence(const char* name, std::uint32_t kind, std::uint32_t mode, std::uint32_t startFrame,
                      std::uint32_t frameCount, float frameRate);

// Keys with the inverse intervals filled in and the length computed.
void FinishTrack(KeySequence& track);

// Textures (models_paint.cpp). Each size is a power of two.
ModelTexture PaintGrass(std::uint32_t size);
ModelTexture PaintDirt(std::uint32_t size);
ModelTexture PaintRock(std::uint32_t size);
ModelTexture PaintWall(std::uint32_t size);
ModelTexture PaintWood(std::uint32_t size);
ModelTexture PaintWater(std::uint32_t size);
ModelTexture PaintSky(std::uint32_t size);
ModelTexture PaintThatch(std::uint32_t size);
ModelTexture PaintWindow(std::uint32_t size);          // alpha-blended panes
ModelTexture PaintVine(std::uint32_t size);            // two-sided cut-out leaves
ModelTexture PaintFire(std::uint32_t size, int frame); // a hearth glow, four frames
ModelTexture PaintCloth(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b, bool stripes);
ModelTexture PaintSkin(std::uint32_t size);
ModelTexture PaintMetal(std::uint32_t size, bool brass);
ModelTexture PaintHide(std::uint32_t size);

// The models (models_scenery.cpp, models_units.cpp).
enum class Uniform { Union, Confederate };
Model GroundModel();
Model SkyModel();
Model HutModel();
Model DoorModel();
Model CrateModel();
Model SoldierModel(Uniform uniform, int variant); // variants 1 to 3
Model CavalryModel(Uniform uniform);
Model CannonModel(Uniform uniform);
Model MortarModel(Uniform uniform);

// The unit sequences every unit table carries, in table order ("Fire" is a group of a clip and
// an event window).
std::vector<AnimSequence> UnitSequences();
constexpr std::uint32_t kUnitFrameRate = 30;

// Every model the generator writes, with its file name set.
std::vector<Model> AllModels();

// Fills an empty mesh with the model and runs the processing the saved file carries: normals,
// light normals, face groups, a section table per group and material (with bone palettes),
// bounds and, over the whole tree, texture coverage. False, with a line on stderr, when a step
// fails.
bool BuildMesh(const Model& model, ShadedMesh& mesh);

} // namespace datagen::models

namespace datagen {
// The models step: the test level's ground, sky, hut, door and crate and the battle units in
// both uniforms, each with its texture bundle (data/levels/testlevel, data/models/units).
bool WriteModels(const std::filesystem::path& dataFolder);
} // namespace datagen
