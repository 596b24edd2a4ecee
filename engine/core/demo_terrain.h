#pragma once
// The demo battle terrain, described once as plain data: a height field of grass with a hill, a
// cliff too steep to walk up beside a gentle ramp to the plateau above it, a lake with two small
// islands, a wall and a hurdle. The data generator builds the test level's navigation graph from
// it (and its mesh writer will draw the same ground); tests and benchmarks build it as well.
// Nothing here depends on the engine.

#include <cmath>
#include <cstdint>
#include <vector>

namespace demo_terrain {

// Surface material indices of the table.
constexpr std::uint8_t kGrass = 3;
constexpr std::uint8_t kRock = 7;
constexpr std::uint8_t kWood = 10;
constexpr std::uint8_t kWater = 16;
constexpr std::uint8_t kBrick = 18;

struct Vertex {
    float x, y, z;
};

// Counter-clockwise seen from outside (from above for the ground).
struct Triangle {
    std::uint16_t v[3];
    std::uint8_t surface;
};

struct Rect {
    float minX, minY, maxX, maxY;
    bool Contains(float x, float y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
};

struct Box {
    float min[3], max[3];
};

struct Terrain {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;
};

// Layout, in metres. The ground is a grid of 1 m cells, each split along its rising diagonal.
constexpr int kCellsX = 64;
constexpr int kCellsY = 64;
constexpr float kCell = 1.0f;
constexpr float kPlateauHeight = 6.0f;
// Below x = 20 the ground climbs the plateau over 2 m (y 36 to 38): a cliff whose faces have a
// normal z of about 0.32. From x = 24 on it climbs over 12 m (normal z about 0.89).
constexpr float kCliffFoot = 36.0f;
constexpr float kRampFoot = 26.0f;
constexpr float kPlateauEdge = 38.0f;
constexpr Rect kLake = {36.0f, 0.0f, 64.0f, 18.0f};
constexpr float kLakeBed = -0.4f;
constexpr Rect kIslands[2] = {{40.0f, 6.0f, 44.0f, 10.0f}, {52.0f, 8.0f, 56.0f, 12.0f}};
constexpr float kIslandHeight = 0.3f;
// A wall 3 m high across the middle of the plain, open at both ends.
constexpr Box kWall = {{9.8f, 4.0f, -1.0f}, {10.2f, 30.0f, 3.0f}};
// A hurdle 1.6 m high on flat ground: a body standing at the path's height (0.6 above the
// ground) meets it at 0.75 above that and clears it at 1.25.
constexpr Box kHurdle = {{14.0f, 18.8f, -0.5f}, {26.0f, 19.2f, 1.6f}};

inline float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The ground's height at a grid vertex.
inline float GroundHeight(float x, float y) {
    for (const Rect& island : kIslands)
        if (island.Contains(x, y))
            return kIslandHeight;
    if (x > kLake.minX && y < kLake.maxY)
        return kLakeBed;
    float hill = 0.8f * std::exp(-((x - 30.0f) * (x - 30.0f) + (y - 8.0f) * (y - 8.0f)) / 40.0f);
    float foot = x <= 20.0f ? kCliffFoot
                            : (x >= 24.0f ? kRampFoot : kCliffFoot + (x - 20.0f) * 0.25f * (kRampFoot - kCliffFoot));
    float plateau = kPlateauHeight * Clamp01((y - foot) / (kPlateauEdge - foot));
    return hill + plateau;
}

// The surface of the ground cell whose lower corner is (x, y).
inline std::uint8_t CellSurface(float x, float y) {
    const float cx = x + kCell * 0.5f, cy = y + kCell * 0.5f;
    for (const Rect& island : kIslands)
        if (island.Contains(cx, cy))
            return kGrass;
    if (kLake.Contains(cx, cy))
        return kWater;
    if (x <= 20.0f && y >= kCliffFoot && y < kPlateauEdge)
        return kRock;
    return kGrass;
}

inline void AddBox(Terrain& t, const Box& b, std::uint8_t surface) {
    const std::uint16_t base = static_cast<std::uint16_t>(t.vertices.size());
    for (int corner = 0; corner < 8; ++corner)
        t.vertices.push_back(
            {corner & 1 ? b.max[0] : b.min[0], corner & 2 ? b.max[1] : b.min[1], corner & 4 ? b.max[2] : b.min[2]});
    // Corners by bits x, y, z; each quad counter-clockwise from outside.
    static const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& q : quads) {
        t.triangles.push_back(
            {{std::uint16_t(base + q[0]), std::uint16_t(base + q[1]), std::uint16_t(base + q[2])}, surface});
        t.triangles.push_back(
            {{std::uint16_t(base + q[0]), std::uint16_t(base + q[2]), std::uint16_t(base + q[3])}, surface});
    }
}

inline Terrain BattleTerrain() {
    Terrain t;
    const int nx = kCellsX + 1, ny = kCellsY + 1;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            float x = static_cast<float>(i) * kCell, y = static_cast<float>(j) * kCell;
            t.vertices.push_back({x, y, GroundHeight(x, y)});
        }
    for (int j = 0; j < kCellsY; ++j)
        for (int i = 0; i < kCellsX; ++i) {
            const std::uint16_t v00 = static_cast<std::uint16_t>(j * nx + i), v10 = v00 + 1;
            const std::uint16_t v01 = static_cast<std::uint16_t>(v00 + nx), v11 = v01 + 1;
            const std::uint8_t s = CellSurface(static_cast<float>(i) * kCell, static_cast<float>(j) * kCell);
            t.triangles.push_back({{v00, v10, v11}, s});
            t.triangles.push_back({{v00, v11, v01}, s});
        }
    AddBox(t, kWall, kBrick);
    AddBox(t, kHurdle, kWood);
    return t;
}

} // namespace demo_terrain
