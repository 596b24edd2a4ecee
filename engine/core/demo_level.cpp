/*
 * Builds a small playable level from constants: description text, the bytes of the triggers file
 * and meshes made in memory. BuildMesh picks a mesh by file name, and the terrain mesh takes its
 * markers from TerrainAttachments, whose payloads are packed by the helpers at the top. Once
 * InstallMeshLoader has run, LoadMesh reduces a path to its file name, builds the mesh and lets
 * AsLoadedMesh decide whether a plain mesh or a rigid-body description is handed over. DestroyMesh
 * needs the type from that step to free the right object.
 */
#include "engine/core/demo_level.h"

#include "engine/core/byte_io.h"
#include "engine/core/debug.h"
#include "engine/core/level_services.h"
#include "engine/core/path_graph.h"
#include "engine/core/resource_registry.h"
#include "engine/core/terrain_polygon.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace demo_level {

namespace {

// Attachment 50 marks a mesh that describes a rigid body.
constexpr std::uint32_t kAttachRigidBody = 50;

// Takes z from the terrain, so whatever is placed through it follows a change of the ground's
// shape.
TVector Ground(float x, float y, float above = 0.0f) {
    return TVector(x, y, demo_terrain::GroundHeight(x, y) + above);
}

MeshAttachment Marker(std::uint32_t type, const TVector& at, const std::vector<std::uint8_t>& data = {}) {
    MeshAttachment a;
    a.type = type;
    a.frame.position = at;
    a.SetData(data.empty() ? nullptr : data.data(), static_cast<std::uint32_t>(data.size()));
    return a;
}

// The closing zero is part of the payload and of its size: "glow=1" becomes 7 bytes.
std::vector<std::uint8_t> Text(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// A cross reference: record size, flags, the name's offset and, with a text, the text's.
std::vector<std::uint8_t> CrossReference(const char* name, const char* text, std::uint32_t flags) {
    ByteWriter w;
    // The fourth header word, the text's offset, exists only with a text, hence 16 or 12 bytes.
    // The name follows the header directly, so head serves as both record size and name offset.
    // For "crate.mesh" with a text, the name starts at 16, takes 11 bytes with its zero, and the
    // text starts at 27.
    const std::uint32_t head = text ? 16 : 12;
    const std::uint32_t nameLength = static_cast<std::uint32_t>(std::string(name).size()) + 1;
    w.U32(head);
    w.U32(flags);
    w.U32(head);
    if (text)
        w.U32(head + nameLength);
    w.Bytes(name, nameLength);
    if (text)
        w.Bytes(text, std::string(text).size() + 1);
    return std::move(w.Buffer());
}

std::vector<std::uint8_t> PathImage() {
    C3DPath path;
    path.ConnectPoints(TVector(0, 0, 0.6f), TVector(4, 0, 0.6f), "patrol", 0.1f);
    // Starts exactly where the first leg ends and carries the same name; the two legs meet at a
    // right angle.
    path.ConnectPoints(TVector(4, 0, 0.6f), TVector(4, 4, 0.6f), "patrol", 0.1f);
    std::vector<std::uint8_t> image;
    path.SaveToBuffer(image);
    return image;
}

std::vector<std::uint8_t> SplineRecord() {
    const TVector points[3] = {Ground(30, 24, 1), Ground(36, 28, 1), Ground(42, 24, 1)};
    ByteWriter w;
    // Field order and widths are the record format. The single byte after the first word puts the
    // later fields at odd offsets, so a reader has to take them unaligned.
    w.I32(1);
    w.U8(0);
    w.F32(20.0f);
    // Starts from the first point, so that the origin, far from these points, does not stretch the
    // box.
    TBox box(points[0], points[0]);
    for (const TVector& p : points)
        box.ExtendByPoint(p);
    for (int i = 0; i < 3; ++i)
        w.F32(box.min[i]);
    for (int i = 0; i < 3; ++i)
        w.F32(box.max[i]);
    w.U32(3);
    for (const TVector& p : points) {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                w.F32(p[i]);
        w.F32(10.0f);
    }
    return std::move(w.Buffer());
}

// Sets two different radii: radius reaches from the mesh's own origin to the farthest corner,
// boundingRadius is half the box's diagonal. For the crate, from (-0.5, -0.5, 0) to (0.5, 0.5, 1),
// they are about 1.22 and 0.87.
void SetBox(CMeshResource* mesh, const TBox& box) {
    mesh->boundingBox = box;
    float r = 0.0f;
    for (std::uint8_t c = 0; c < 8; ++c) {
        TVector corner;
        box.GetCorner(corner, c);
        r = std::max(r, std::sqrt(corner.x * corner.x + corner.y * corner.y + corner.z * corner.z));
    }
    mesh->radius = r;
    TVector size(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z);
    mesh->boundingRadius = 0.5f * std::sqrt(size.x * size.x + size.y * size.y + size.z * size.z);
}

// Fills in only a name and bounds, no vertices or faces. Null when no mesh could be made, so
// callers test the result before adding attachments.
CMeshResource* BoxMesh(const std::string& name, const TBox& box) {
    CMeshResource* mesh = NewShadedMesh();
    if (!mesh)
        return nullptr;
    mesh->name = name;
    SetBox(mesh, box);
    return mesh;
}

CMeshResource* TerrainMesh(const std::string& name) {
    CMeshResource* mesh = NewShadedMesh();
    if (!mesh)
        return nullptr;
    mesh->name = name;
    // The same fill as the navigation graph's terrain, so both stand on the same faces.
    if (!AddTerrainDescription(&mesh->collision, demo_terrain::BattleTerrain()))
        DebugPrintf("demo level: the terrain description names a vertex it does not have.\n");
    TBox box;
    // The bounds come from the collision vertices, so the terrain fill has to run first. The first
    // vertex starts the box, which keeps the default box's values out of it.
    for (std::size_t i = 0; i < mesh->collision.positions.size(); ++i) {
        const TVector& p = mesh->collision.positions[i];
        if (i == 0)
            box = TBox(p, p);
        else
            box.ExtendByPoint(p);
    }
    SetBox(mesh, box);
    // The list is a temporary that lives until the loop ends, so its entries can be moved out.
    for (MeshAttachment& a : TerrainAttachments())
        mesh->attachments.push_back(std::move(a));
    return mesh;
}

void* LoadMesh(const char* path, std::uint16_t& type) {
    // A null path becomes an empty name, which BuildMesh answers with null; AsLoadedMesh below is
    // therefore reached only with a real path.
    CMeshResource* mesh = BuildMesh(FileNameOf(path ? path : ""));
    if (!mesh) {
        DebugPrintf("ShadedMesh: no mesh file reader in this build; '%s' is not loaded.\n", path ? path : "");
        return nullptr;
    }
    return AsLoadedMesh(mesh, path, type);
}

} // namespace

std::string FileNameOf(const std::string& path) {
    // Accepts both separators, so "models\\Door.mesh" and "models/Door.mesh" both give
    // "door.mesh". A path ending in a separator gives an empty name.
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Needs a mesh and a path that are not null. The full path replaces the short name set by
// BuildMesh. For a plain mesh, type keeps the value the caller passed in.
void* AsLoadedMesh(CMeshResource* mesh, const char* path, std::uint16_t& type) {
    mesh->name = path;
    if (mesh->FindAttachment(kAttachRigidBody) >= 0) {
        auto* desc = new RigidBodyDesc;
        if (desc->BuildFromMesh(mesh)) {
            type = kResourceRigidBody;
            return desc;
        }
        // When the description cannot be built, it alone is discarded and the mesh is still handed
        // over as a plain mesh.
        delete desc;
    }
    return mesh;
}

// The pointer carries no type of its own, so type must be the value AsLoadedMesh left behind. A
// description is freed together with its mesh, the mesh first because its pointer is stored in the
// description.
void DestroyMesh(void* object, std::uint16_t type) {
    if (type == kResourceRigidBody) {
        auto* desc = static_cast<RigidBodyDesc*>(object);
        delete desc->mesh;
        delete desc;
        return;
    }
    delete static_cast<CMeshResource*>(object);
}

std::string DescriptionText() {
    std::string text;
    text += "// The demo battle level: the demo terrain with its side files beside it.\n";
    text += "AuxillaryFolder = ";
    text += kFolder;
    text += "\n";
    text += "ForceHardAlpha = false\n"
            "DisableMeshFaceAlphaSort = false\n"
            "LightMultiplier = 1.0, 0.95, 0.9\n"
            "LoadXRefs = true\n"
            "LoadTerrainXRefs = true\n"
            "EnableXRefCastShadows = true\n"
            "EnableXRefRecShadows = true\n"
            "NumTerrainMeshes = 1\n";
    // The number in this key counts from 0 and has to stay below NumTerrainMeshes above.
    text += "TerrainMesh0 = ";
    text += kTerrainPath;
    text += "\n";
    text += "UseOctreeSkeleton = true\n"
            "Characters = { scout, gunner }\n"
            "CutScenes = { intro, 1, outro, 2 }\n";
    text += "SkyMesh = ";
    text += kSkyPath;
    text += "\n";
    // The medfog and fog entries are each split over two literals with a newline only after the
    // second, so each remains a single line of text.
    text += "AddDefaultObserverCamera = true\n"
            "lowfog = { constantFog = true zeroVisibilityDistance = 250 insideFogColor = 150, 160, 170 }\n"
            "medfog = { constantFog = false fogStartElevation = 2 fogEndElevation = 12 "
            "zeroVisibilityDistance = 400 insideFogColor = 150, 160, 170 outsideFogColor = 190, 200, 210 }\n"
            "fog = { constantFog = false fogStartElevation = 1 fogEndElevation = 18 zeroVisibilityDistance = 600 "
            "offsetCoefficient = 0.5 insideFogColor = 140, 150, 165 outsideFogColor = 185, 195, 210 }\n";
    text += "LoadScreenUI = ";
    text += kLoadScreenPath;
    text += "\n";
    text += "ObjectiveController = HoldTheHill\n";
    return text;
}

// Box 1 spans 2 to 12 in x and y, so the team-1 starts at (6, 6) and (6, 12) lie within it, the
// second right on its edge; move them together.
std::vector<TriggerBox> TriggerBoxes() {
    return {
        {1, {2, 2, -1}, {12, 12, 4}},   // the team-1 starts
        {2, {36, 0, -2}, {60, 18, 2}},  // the lake
        {3, {40, 38, 4}, {60, 44, 10}}, // the plateau
    };
}

std::vector<std::uint8_t> TriggersFile() {
    const std::vector<TriggerBox> boxes = TriggerBoxes();
    ByteWriter w;
    w.U32(static_cast<std::uint32_t>(boxes.size()));
    for (const TriggerBox& b : boxes) {
        w.U32(0);
        w.I32(b.id);
        for (float v : b.min)
            w.F32(v);
        for (float v : b.max)
            w.F32(v);
        // Fills the record up to its fixed size: 4 + 4 + 12 + 12 + 32 = 64 bytes. Three boxes
        // after the 4-byte count make a file of 196 bytes.
        w.Zeros(32);
    }
    return std::move(w.Buffer());
}

std::vector<MeshAttachment> TerrainAttachments() {
    std::vector<MeshAttachment> list;
    {
        ByteWriter w;
        for (std::uint32_t word : kIdentity)
            w.U32(word);
        list.push_back(Marker(kAttachMeshIdentity, TVector(), w.Buffer()));
    }
    // Packs the team number as the single word that forms a player start's payload.
    auto team = [](std::uint32_t index) {
        ByteWriter w;
        w.U32(index);
        return std::move(w.Buffer());
    };
    list.push_back(Marker(kAttachPlayerStart, Ground(6, 6), team(1)));
    list.push_back(Marker(kAttachPlayerStart, Ground(6, 12), team(1)));
    list.push_back(Marker(kAttachPlayerStart, Ground(52, 42), team(2)));
    {
        ByteWriter w;
        w.I32(1);
        w.U32(2);
        w.I32(3);
        w.F32(0.25f);
        w.F32(30.0f);
        list.push_back(Marker(kAttachPickup, Ground(20, 12), w.Buffer()));
    }
    // A pickup without a payload: Marker passes a null pointer and size 0.
    list.push_back(Marker(kAttachPickup, Ground(24, 12)));
    list.push_back(Marker(kAttachPath, Ground(14, 24), PathImage()));
    // The record already holds terrain coordinates, so the marker stays at the origin.
    list.push_back(Marker(kAttachSpline, TVector(), SplineRecord()));
    // The 4 in the text is written out by hand and must be kept equal to kDoorNumber. The folder
    // in the name does not matter to LoadMesh, which looks only at the file name.
    list.push_back(
        Marker(kAttachCrossReference, Ground(30, 30), CrossReference("models\\door.mesh", "type = door id = 4", 0x3)));
    list.push_back(Marker(kAttachCrossReference, Ground(26, 30), CrossReference("models\\hut.mesh", nullptr, 0x1)));
    list.push_back(Marker(kAttachCrossReference, Ground(18, 8), CrossReference("crate.mesh", "type = crate", 0x2)));
    list.push_back(Marker(kAttachPropertyText, Ground(28, 30, 3), Text("light = lantern, glow=0.8")));
    list.push_back(Marker(kAttachOccluderHull, Ground(10, 17, 1.5f), std::vector<std::uint8_t>(48, 0)));
    list.push_back(Marker(kAttachTriggerProperties, Ground(8, 8), Text("trigger = 1, radius = 6")));
    list.push_back(Marker(kAttachEffects, Ground(40, 8), Text("effect = ripples")));
    return list;
}

// Compares names exactly, so they must already be in lower case, as FileNameOf returns them. The
// caller owns the new mesh. A mesh added to kReferencedMeshes needs a branch here, or LoadMesh
// reports it as not loaded.
CMeshResource* BuildMesh(const std::string& fileName) {
    if (fileName == "ground.mesh")
        return TerrainMesh(fileName);
    if (fileName == "sky.mesh")
        return BoxMesh(fileName, TBox(TVector(-400, -400, -50), TVector(400, 400, 300)));
    if (fileName == "hut.mesh") {
        CMeshResource* mesh = BoxMesh(fileName, TBox(TVector(-2, -2, 0), TVector(2, 2, 3)));
        if (mesh)
            mesh->attachments.push_back(Marker(kAttachPropertyText, TVector(0, 2, 2.5f), Text("glow=1")));
        return mesh;
    }
    if (fileName == "door.mesh")
        return BoxMesh(fileName, TBox(TVector(-0.6f, -0.1f, 0), TVector(0.6f, 0.1f, 2.2f)));
    if (fileName == "crate.mesh") {
        CMeshResource* mesh = BoxMesh(fileName, TBox(TVector(-0.5f, -0.5f, 0), TVector(0.5f, 0.5f, 1)));
        if (mesh)
            mesh->attachments.push_back(Marker(kAttachRigidBody, TVector(0, 0, 0.5f), std::vector<std::uint8_t>(4, 0)));
        return mesh;
    }
    return nullptr;
}

// Loader and destroyer are set and removed as a pair, because DestroyMesh depends on the type that
// LoadMesh reports.
void InstallMeshLoader(bool on) {
    if (on)
        SetResourceLoader(kResourceMesh, LoadMesh, DestroyMesh);
    else
        SetResourceLoader(kResourceMesh, nullptr, nullptr);
}

} // namespace demo_level
