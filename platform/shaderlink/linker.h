#pragma once
// Run-time vertex-shader linker. Vertex programs for skinned, wave-warped and refracting
// meshes are put together from small vs.1.1 fragments compiled into the program, so that each
// combination of features costs one link instead of one hand-written shader.
//
// A fragment is a few vs.1.1 instructions over symbolic temporaries (t_name is shared with the
// fragments after it, _name is private to one use of the fragment), named constants with an
// element index ([@] stands for "the how-manieth use of this fragment in the list", which is how
// the per-light fragments find their light), input registers v0..v15, outputs oPos, oFog, oD0,
// oD1, oT0..oT7, the address register a0 and c[a0.x+k] for the bone registers.
//
// Use:
//   Linker linker;                          // lives as long as any linked shader needs it
//   linker.AddFragments("basis"); ...       // the seven sets: basis, miscvertex, lighting,
//                                           // objspace, eyespace, skinning, spacewarps
//   linker.FragmentId("f_set_ambient", &id); linker.ConstantId("c_ambient_light", &id);
//   linker.ReserveConstants(0, 67);         // bone matrices live there; nothing else goes there
//   linker.CreateShader(device, decl, ids /* ending with 0 */, &handle, usage); // 0 = linked
//   linker.ConstantSlot(constantId, element);  // register in the last linked program, or -1
//   linker.DeleteShader(device, handle);
// Releasing the linker is destroying it. Failures are results with a debug line.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::gfx {
class Device;
}

namespace platform::shaderlink {

// vs.1.1 limits a linked program must keep.
constexpr std::uint32_t kMaxInstructionSlots = 128;
constexpr std::uint32_t kMaxTemporaries = 12;
constexpr std::uint32_t kConstantRegisters = 96;

struct LinkedProgram {
    std::vector<std::uint32_t> tokens;  // version token to end token
    std::uint32_t instructionSlots = 0; // macros (m4x4, frc, ...) count their expansion
    std::uint32_t temporaries = 0;      // registers r0.. used
    std::uint32_t constants = 0;        // constant registers placed (the reserved range not counted)
};

// CreateShader results.
constexpr int kLinked = 0;
constexpr int kLinkRefused = -1;   // the fragments do not make a program (debug line says why)
constexpr int kDeviceRefused = -2; // the device did not create the program

class Linker {
public:
    Linker();
    ~Linker();
    Linker(const Linker&) = delete;
    Linker& operator=(const Linker&) = delete;

    // Makes the fragments of one set known. False (with a debug line) for an unknown set; adding a
    // set again changes nothing.
    bool AddFragments(std::string_view set);

    // A fragment of the caller's own, in the form above (tools and tests). False (with a debug
    // line) when the name is taken or the code does not parse.
    bool AddFragment(std::string_view name, const char* code);

    // Ids of names of the added sets (fragments) or of the constant table (constants); ids are
    // never 0. False (and *id = 0) for a name not known.
    bool FragmentId(std::string_view name, std::uint32_t* id) const;
    bool ConstantId(std::string_view name, std::uint32_t* id) const;

    // Constants of later links are placed outside first..last. False for a range that is empty or
    // leaves the constant file.
    bool ReserveConstants(std::uint32_t first, std::uint32_t last);

    // Links the fragments (ids ending with 0) without a device: the program and its sizes. The
    // constant slots then answer for this program. False (with a debug line) when refused.
    bool Link(const std::uint32_t* fragmentIds, LinkedProgram& out);

    // Links and creates the program with the declaration on the device with the usage given.
    int CreateShader(gfx::Device* device, const std::uint32_t* declaration, const std::uint32_t* fragmentIds,
                     std::uint32_t* handle, std::uint32_t usage);
    bool DeleteShader(gfx::Device* device, std::uint32_t handle);

    // The register of element `index` of a constant in the last linked program, -1 when it does
    // not use it (or nothing is linked).
    std::int32_t ConstantSlot(std::uint32_t constantId, std::uint32_t index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::shaderlink
