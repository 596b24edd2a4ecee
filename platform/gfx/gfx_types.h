#pragma once
// Values and records of the graphics device. Numbers that texture files and display settings
// store (formats) keep their documented values; the state numbers keep theirs as well, so that
// state tables written against them read the same.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace platform::gfx {

enum class Result : std::int32_t {
    Ok = 0,
    InvalidCall,      // bad arguments or a call that is not allowed in this state
    NotAvailable,     // the format or feature is not offered
    OutOfVideoMemory, // a resource could not be created
    DeviceLost,       // the device is lost and cannot be reset yet
    DeviceNotReset,   // the device is lost and can be reset now
    WasStillDrawing,
};

inline bool Succeeded(Result r) {
    return r == Result::Ok;
}
inline bool Failed(Result r) {
    return r != Result::Ok;
}
const char* ResultText(Result r);

constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
           (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}

enum class Format : std::uint32_t {
    Unknown = 0,
    R8G8B8 = 20,
    A8R8G8B8 = 21,
    X8R8G8B8 = 22,
    R5G6B5 = 23,
    X1R5G5B5 = 24,
    A1R5G5B5 = 25,
    A4R4G4B4 = 26,
    R3G3B2 = 27,
    A8 = 28,
    A8R3G3B2 = 29,
    X4R4G4B4 = 30,
    D16Lockable = 70,
    D32 = 71,
    D15S1 = 73,
    D24S8 = 75,
    D16 = 80,
    D24X8 = 77,
    D24X4S4 = 79,
    Index16 = 101,
    Index32 = 102,
    DXT1 = MakeFourCC('D', 'X', 'T', '1'),
    DXT2 = MakeFourCC('D', 'X', 'T', '2'),
    DXT3 = MakeFourCC('D', 'X', 'T', '3'),
    DXT4 = MakeFourCC('D', 'X', 'T', '4'),
    DXT5 = MakeFourCC('D', 'X', 'T', '5'),
};

enum class Pool : std::uint32_t { Default = 0, Managed = 1, SystemMem = 2 };

// Usage bits.
namespace usage {
constexpr std::uint32_t RenderTarget = 0x1;
constexpr std::uint32_t DepthStencil = 0x2;
constexpr std::uint32_t WriteOnly = 0x8;
constexpr std::uint32_t SoftwareProcessing = 0x10;
constexpr std::uint32_t Dynamic = 0x200;
} // namespace usage

// Lock flags.
namespace lock {
constexpr std::uint32_t ReadOnly = 0x10;
constexpr std::uint32_t NoSysLock = 0x800;
constexpr std::uint32_t NoOverwrite = 0x1000;
constexpr std::uint32_t Discard = 0x2000;
} // namespace lock

enum class ResourceType : std::uint32_t {
    Surface = 1,
    Texture = 3,
    CubeTexture = 5,
    VertexBuffer = 6,
    IndexBuffer = 7
};

enum class CubeFace : std::uint32_t { PositiveX = 0, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

enum class PrimitiveType : std::uint32_t {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
    TriangleFan = 6
};

enum class TransformType : std::uint32_t {
    View = 2,
    Projection = 3,
    Texture0 = 16,
    Texture1 = 17,
    Texture2 = 18,
    Texture3 = 19,
    Texture4 = 20,
    Texture5 = 21,
    Texture6 = 22,
    Texture7 = 23,
    World = 256,
};

// Render states (the subset the game uses, with their documented numbers).
enum class RenderState : std::uint32_t {
    ZEnable = 7,
    FillMode = 8,
    ShadeMode = 9,
    LinePattern = 10,
    ZWriteEnable = 14,
    AlphaTestEnable = 15,
    LastPixel = 16,
    SrcBlend = 19,
    DestBlend = 20,
    CullMode = 22,
    ZFunc = 23,
    AlphaRef = 24,
    AlphaFunc = 25,
    DitherEnable = 26,
    AlphaBlendEnable = 27,
    FogEnable = 28,
    SpecularEnable = 29,
    FogColor = 34,
    FogTableMode = 35,
    FogStart = 36, // float bits
    FogEnd = 37,   // float bits
    FogDensity = 38,
    EdgeAntialias = 40,
    ZBias = 47,
    RangeFogEnable = 48,
    TextureFactor = 60,
    Clipping = 136,
    Lighting = 137,
    Ambient = 139,
    FogVertexMode = 140,
    ColorVertex = 141,
    LocalViewer = 142,
    NormalizeNormals = 143,
    DiffuseMaterialSource = 145,
    SpecularMaterialSource = 146,
    AmbientMaterialSource = 147,
    EmissiveMaterialSource = 148,
    ClipPlaneEnable = 152,
    SoftwareVertexProcessing = 153,
    ColorWriteEnable = 168,
    BlendOp = 171,
};
constexpr std::uint32_t kRenderStateCount = 256;

enum class TextureStageState : std::uint32_t {
    ColorOp = 1,
    ColorArg1 = 2,
    ColorArg2 = 3,
    AlphaOp = 4,
    AlphaArg1 = 5,
    AlphaArg2 = 6,
    TexCoordIndex = 11,
    AddressU = 13,
    AddressV = 14,
    BorderColor = 15,
    MagFilter = 16,
    MinFilter = 17,
    MipFilter = 18,
    MipMapLodBias = 19, // float bits
    MaxMipLevel = 20,
    MaxAnisotropy = 21,
    TextureTransformFlags = 24,
    AddressW = 25,
    ColorArg0 = 26,
    AlphaArg0 = 27,
    ResultArg = 28,
};
constexpr std::uint32_t kStageStateCount = 32;
constexpr std::uint32_t kMaxStages = 8;

// Values of the states above.
namespace blend {
constexpr std::uint32_t Zero = 1, One = 2, SrcColor = 3, InvSrcColor = 4, SrcAlpha = 5, InvSrcAlpha = 6, DestAlpha = 7,
                        InvDestAlpha = 8, DestColor = 9, InvDestColor = 10, SrcAlphaSat = 11, BothSrcAlpha = 12,
                        BothInvSrcAlpha = 13;
}
namespace blendop {
constexpr std::uint32_t Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5;
}
namespace cmp {
constexpr std::uint32_t Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5, NotEqual = 6, GreaterEqual = 7,
                        Always = 8;
}
namespace cull {
constexpr std::uint32_t None = 1, CW = 2, CCW = 3;
}
namespace fill {
constexpr std::uint32_t Point = 1, Wireframe = 2, Solid = 3;
}
namespace shade {
constexpr std::uint32_t Flat = 1, Gouraud = 2;
}
namespace fogmode {
constexpr std::uint32_t None = 0, Exp = 1, Exp2 = 2, Linear = 3;
}
namespace mcs { // material colour source
constexpr std::uint32_t Material = 0, Color1 = 1, Color2 = 2;
}
namespace top { // texture stage operations
constexpr std::uint32_t Disable = 1, SelectArg1 = 2, SelectArg2 = 3, Modulate = 4, Modulate2X = 5, Modulate4X = 6,
                        Add = 7, AddSigned = 8, AddSigned2X = 9, Subtract = 10, AddSmooth = 11, BlendDiffuseAlpha = 12,
                        BlendTextureAlpha = 13, BlendFactorAlpha = 14, BlendTextureAlphaPM = 15, BlendCurrentAlpha = 16,
                        PreModulate = 17, ModulateAlphaAddColor = 18, ModulateColorAddAlpha = 19,
                        ModulateInvAlphaAddColor = 20, ModulateInvColorAddAlpha = 21, BumpEnvMap = 22,
                        BumpEnvMapLuminance = 23, DotProduct3 = 24, MultiplyAdd = 25, Lerp = 26;
}
namespace ta { // texture stage arguments
constexpr std::uint32_t SelectMask = 0xF, Diffuse = 0, Current = 1, Texture = 2, TFactor = 3, Specular = 4, Temp = 5,
                        Complement = 0x10, AlphaReplicate = 0x20;
}
namespace taddress {
constexpr std::uint32_t Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5;
}
namespace tfilter {
constexpr std::uint32_t None = 0, Point = 1, Linear = 2, Anisotropic = 3;
}
namespace tci { // texture coordinate index flags
constexpr std::uint32_t PassThru = 0, CameraSpaceNormal = 0x10000, CameraSpacePosition = 0x20000,
                        CameraSpaceReflectionVector = 0x30000;
}
namespace ttff { // texture transform flags
constexpr std::uint32_t Disable = 0, Count1 = 1, Count2 = 2, Count3 = 3, Count4 = 4, Projected = 256;
}

// Flexible vertex format bits.
namespace fvf {
constexpr std::uint32_t PositionMask = 0x00E, XYZ = 0x002, XYZRHW = 0x004, XYZB1 = 0x006, XYZB2 = 0x008, XYZB3 = 0x00A,
                        XYZB4 = 0x00C, XYZB5 = 0x00E, Normal = 0x010, PSize = 0x020, Diffuse = 0x040, Specular = 0x080,
                        TexCountMask = 0xF00, TexCountShift = 8, Tex1 = 0x100, Tex2 = 0x200, LastBetaUByte4 = 0x1000;
// Size of texture coordinate set i: 2 floats unless the size bits say otherwise.
constexpr std::uint32_t TexCoordSize3(int i) {
    return 1u << (i * 2 + 16);
}
constexpr std::uint32_t TexCoordSize4(int i) {
    return 2u << (i * 2 + 16);
}
constexpr std::uint32_t TexCoordSize1(int i) {
    return 3u << (i * 2 + 16);
}
} // namespace fvf

// Vertex declaration tokens.
namespace vsd {
constexpr std::uint32_t End = 0xFFFFFFFF;
constexpr std::uint32_t Stream(std::uint32_t s) {
    return 0x20000000u | s;
}
constexpr std::uint32_t Reg(std::uint32_t reg, std::uint32_t type) {
    return 0x40000000u | (type << 16) | reg;
}
constexpr std::uint32_t Skip(std::uint32_t dwords) {
    return 0x50000000u | (dwords << 16);
}
constexpr std::uint32_t Const(std::uint32_t address, std::uint32_t count) {
    return 0x80000000u | (count << 25) | address;
}
constexpr std::uint32_t Float1 = 0, Float2 = 1, Float3 = 2, Float4 = 3, Color = 4, UByte4 = 5, Short2 = 6, Short4 = 7;
} // namespace vsd

// Vertex program tokens (vs.1.x): a version token opens a program and the end token closes
// it; a comment token carries the number of tokens it covers in bits 16..30.
namespace vsp {
constexpr std::uint32_t Version(std::uint32_t major, std::uint32_t minor) {
    return 0xFFFE0000u | (major << 8) | minor;
}
constexpr std::uint32_t Version10 = Version(1, 0), Version11 = Version(1, 1);
constexpr std::uint32_t End = 0x0000FFFF;
constexpr std::uint32_t OpcodeMask = 0xFFFF;
constexpr std::uint32_t CommentOpcode = 0xFFFE;
constexpr std::uint32_t Comment(std::uint32_t tokens) {
    return (tokens << 16) | CommentOpcode;
}
constexpr std::uint32_t CommentLength(std::uint32_t token) {
    return (token >> 16) & 0x7FFF;
}
// Instruction opcodes.
enum Opcode : std::uint32_t {
    Nop = 0,
    Mov = 1,
    Add = 2,
    Sub = 3,
    Mad = 4,
    Mul = 5,
    Rcp = 6,
    Rsq = 7,
    Dp3 = 8,
    Dp4 = 9,
    Min = 10,
    Max = 11,
    Slt = 12,
    Sge = 13,
    Exp = 14,
    Log = 15,
    Lit = 16,
    Dst = 17,
    Frc = 19,
    M4x4 = 20,
    M4x3 = 21,
    M3x4 = 22,
    M3x3 = 23,
    M3x2 = 24,
    Expp = 78,
    Logp = 79,
};
// Register types of parameter tokens.
enum RegisterType : std::uint32_t { Temp = 0, Input = 1, Const = 2, Addr = 3, RastOut = 4, AttrOut = 5, TexOut = 6 };
constexpr std::uint32_t kAllComponents = 0xF; // write mask x, y, z, w
constexpr std::uint32_t kNoSwizzle = 0xE4;    // two bits per component: x, y, z, w
// A destination parameter token.
constexpr std::uint32_t DstParam(std::uint32_t type, std::uint32_t number, std::uint32_t mask = kAllComponents) {
    return 0x80000000u | (type << 28) | (mask << 16) | number;
}
// A source parameter token; relative adds a0.x to the register number.
constexpr std::uint32_t SrcParam(std::uint32_t type, std::uint32_t number, std::uint32_t swizzle = kNoSwizzle,
                                 bool negate = false, bool relative = false) {
    return 0x80000000u | (type << 28) | (swizzle << 16) | (negate ? 1u << 24 : 0u) | (relative ? 1u << 13 : 0u) |
           number;
}
} // namespace vsp

enum class LightType : std::uint32_t { Point = 1, Spot = 2, Directional = 3 };

struct ColorValue {
    float r = 0, g = 0, b = 0, a = 0;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
};

// Row-vector layout: a point p transforms as p * M, translation in m[3][0..2].
struct Matrix {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static Matrix Identity() { return {}; }
};
Matrix Multiply(const Matrix& a, const Matrix& b); // a then b: p * a * b

struct Light {
    LightType type = LightType::Directional;
    ColorValue diffuse{1, 1, 1, 0}, specular, ambient;
    Vector3 position, direction{0, 0, 1};
    float range = 0, falloff = 0, attenuation0 = 0, attenuation1 = 0, attenuation2 = 0, theta = 0, phi = 0;
};

struct Material {
    ColorValue diffuse, ambient, specular, emissive;
    float power = 0;
};

struct Viewport {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0, maxZ = 1;
};

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Point {
    std::int32_t x = 0, y = 0;
};

// What a lock hands out: the first byte of the locked rectangle and the distance between rows.
struct LockedRect {
    std::int32_t pitch = 0;
    void* bits = nullptr;
};

// What a surface or texture level is: its format, kind, pool, size in bytes and pixels.
struct SurfaceInfo {
    Format format = Format::Unknown;
    ResourceType type = ResourceType::Surface;
    std::uint32_t usage = 0;
    Pool pool = Pool::Default;
    std::uint32_t size = 0;
    std::uint32_t multiSampleType = 0;
    std::uint32_t width = 0, height = 0;
};

struct BufferDesc {
    Format format = Format::Unknown; // Index16/Index32 for index buffers
    ResourceType type = ResourceType::VertexBuffer;
    std::uint32_t usage = 0;
    Pool pool = Pool::Default;
    std::uint32_t size = 0;
    std::uint32_t fvf = 0;
};

struct DisplayMode {
    std::uint32_t width = 0, height = 0, refreshRate = 0;
    Format format = Format::Unknown;
};

struct GammaRamp {
    std::uint16_t red[256], green[256], blue[256];
};

namespace clearflags {
constexpr std::uint32_t Target = 1, ZBuffer = 2, Stencil = 4;
}

// Packs an ARGB colour the way vertex colours and clear colours are given.
constexpr std::uint32_t ColorArgb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
std::uint32_t FloatBits(float f);
float BitsFloat(std::uint32_t bits);

// Intrusive reference count: every device object starts at 1; Release returns what is left
// and deletes the object at 0.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    virtual std::uint32_t AddRef() { return ++m_refs; }
    virtual std::uint32_t Release() {
        const std::uint32_t left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    std::uint32_t RefCount() const { return m_refs; }

protected:
    virtual ~RefCounted() = default;
    std::uint32_t m_refs = 1;
};

// Owning handle over a reference-counted object.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    static Ref Adopt(T* p) {
        Ref r;
        r.m_p = p;
        return r;
    }
    static Ref Share(T* p) {
        if (p) {
            p->AddRef();
        }
        return Adopt(p);
    }
    Ref(const Ref& o) : m_p(o.m_p) {
        if (m_p) {
            m_p->AddRef();
        }
    }
    Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset() {
        if (m_p) {
            std::exchange(m_p, nullptr)->Release();
        }
    }
    // For creation calls that hand over a new reference.
    T** Out() {
        Reset();
        return &m_p;
    }
    T* Detach() { return std::exchange(m_p, nullptr); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

} // namespace platform::gfx
