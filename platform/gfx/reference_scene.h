#pragma once
// The benchmark's yardstick: a lit, textured, fogged mesh drawn many times with OpenGL calls
// written by hand (no device state, no generated programs), on its own offscreen context.
// It lives here because only the platform layer may call OpenGL.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::gfx {

class ReferenceScene {
public:
    // A grid mesh of `triangles` triangles (rounded to whole rows), a 640x480 offscreen target.
    static std::unique_ptr<ReferenceScene> Create(std::uint32_t width, std::uint32_t height, std::uint32_t triangles);
    virtual ~ReferenceScene() = default;
    // Clears, draws the mesh `draws` times at different places, waits for the GPU.
    virtual void DrawFrame(std::uint32_t draws) = 0;
    // Clears, draws the mesh once where its coordinates put it in camera space (x right, y up,
    // z ahead; near 0.5, far 500), waits for the GPU.
    virtual void DrawMeshOnce() = 0;
    // Colour of one pixel of the last frame (0xAARRGGBB), to check the scene drew something.
    virtual std::uint32_t PixelAt(int x, int y) = 0;

    // The scene's grid: 8 floats a vertex (position, normal, one 2D coordinate), 16-bit
    // triangle-list indices. The device benchmark draws the same mesh and texture.
    struct Mesh {
        std::vector<float> vertices;
        std::vector<std::uint16_t> indices;
    };
    static Mesh GridMesh(std::uint32_t triangles);
    // How the texture is sampled. Create's scene samples bilinear from the one level; a scene
    // measured beside another drawing samples as that drawing does, since filtering is most of a
    // software GL's work per pixel.
    struct Sampling {
        bool mipmaps = false;    // the checker's whole chain, the nearest level
        bool linearMips = false; // with mipmaps: a blend of the two nearest levels
        float anisotropy = 1.0f; // above 1: anisotropic filtering up to this (and the GL's) limit
    };
    // The scene over a mesh of one's own (for instance another scene's triangles in camera
    // space), with the same texture, light and fog.
    static std::unique_ptr<ReferenceScene> CreateForMesh(std::uint32_t width, std::uint32_t height, const Mesh& mesh,
                                                         const Sampling& sampling);
    // The 64x64 checker texture, 0xAARRGGBB texels row by row.
    static std::vector<std::uint32_t> CheckerTexels();
};

} // namespace platform::gfx
