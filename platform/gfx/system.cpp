// The adapter: display modes, format checks, caps, device creation.

#include "platform/gfx/device_impl.h"
#include "platform/gfx/pixel_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform::gfx {

const char* ResultText(Result r) {
    switch (r) {
        case Result::Ok:
            return "ok";
        case Result::InvalidCall:
            return "invalid call";
        case Result::NotAvailable:
            return "not available";
        case Result::OutOfVideoMemory:
            return "out of video memory";
        case Result::DeviceLost:
            return "device lost";
        case Result::DeviceNotReset:
            return "device not reset";
        case Result::WasStillDrawing:
            return "was still drawing";
    }
    return "unknown";
}

std::uint32_t FloatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float BitsFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = s;
        }
    }
    return r;
}

CapsProfile CapsProfileFromName(std::string_view name) {
    std::string n(name);
    for (char& c : n) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return n == "basic" ? CapsProfile::Basic : CapsProfile::Full;
}

Ref<System> System::Create(const SystemConfig& config) {
    return Ref<System>::Adopt(new System(config));
}

System::System(const SystemConfig& config) : m_config(config) {
    static const std::uint32_t sizes[][2] = {{640, 480},  {800, 600},   {1024, 768},  {1152, 864},
                                             {1280, 720}, {1280, 1024}, {1600, 1200}, {1920, 1080}};
    for (Format f : {Format::R5G6B5, Format::X1R5G5B5, Format::R8G8B8, Format::X8R8G8B8}) {
        for (const auto& s : sizes) {
            m_modes.push_back({s[0], s[1], 60, f});
        }
    }
}

std::uint32_t System::ModeCount(std::uint32_t adapter) const {
    return adapter == 0 ? std::uint32_t(m_modes.size()) : 0;
}

Result System::EnumMode(std::uint32_t adapter, std::uint32_t index, DisplayMode& mode) const {
    if (adapter != 0 || index >= m_modes.size()) {
        return Result::InvalidCall;
    }
    mode = m_modes[index];
    return Result::Ok;
}

Result System::GetDisplayMode(std::uint32_t adapter, DisplayMode& mode) const {
    if (adapter != 0) {
        return Result::InvalidCall;
    }
    mode = {1920, 1080, 60, Format::X8R8G8B8};
    return Result::Ok;
}

namespace {

bool IsSupportedDepth(Format f) {
    return f == Format::D16 || f == Format::D16Lockable || f == Format::D24S8 || f == Format::D24X8 || f == Format::D32;
}

} // namespace

Result System::CheckDeviceFormat(std::uint32_t adapter, Format adapterFormat, std::uint32_t use, ResourceType type,
                                 Format check) const {
    if (adapter != 0 || !IsDisplayFormat(adapterFormat)) {
        return Result::InvalidCall;
    }
    if (std::find(m_config.disabledFormats.begin(), m_config.disabledFormats.end(), check) !=
        m_config.disabledFormats.end()) {
        return Result::NotAvailable;
    }
    if (use & usage::DepthStencil) {
        return IsSupportedDepth(check) && type == ResourceType::Surface ? Result::Ok : Result::NotAvailable;
    }
    GlFormat gl;
    if (!LookupGlFormat(check, gl) || IsDepthFormat(check)) {
        return Result::NotAvailable;
    }
    if (use & usage::RenderTarget) {
        return gl.renderable ? Result::Ok : Result::NotAvailable;
    }
    if (type != ResourceType::Texture && type != ResourceType::CubeTexture && type != ResourceType::Surface) {
        return Result::InvalidCall;
    }
    return Result::Ok;
}

Result System::CheckDepthStencilMatch(std::uint32_t adapter, Format adapterFormat, Format rtFormat,
                                      Format depthFormat) const {
    if (adapter != 0 || !IsDisplayFormat(adapterFormat)) {
        return Result::InvalidCall;
    }
    GlFormat gl;
    if (!IsSupportedDepth(depthFormat) || !LookupGlFormat(rtFormat, gl) || !gl.renderable) {
        return Result::NotAvailable;
    }
    return Result::Ok;
}

Result System::GetCaps(std::uint32_t adapter, Caps& c) const {
    if (adapter != 0) {
        return Result::InvalidCall;
    }
    c = {};
    const bool full = m_config.profile == CapsProfile::Full;
    c.devCaps = full ? caps::DevHwTransformAndLight : 0;
    c.textureCaps = caps::TextureCubeMap | caps::TextureMipMap | caps::TextureCubeMipMap;
    c.textureFilterCaps = caps::FilterBit0 | caps::MinPoint | caps::MinLinear | caps::MinAnisotropic | caps::MipPoint |
                          caps::MipLinear | caps::MagPoint | caps::MagLinear | caps::MagAnisotropic;
    c.cubeTextureFilterCaps = c.textureFilterCaps;
    for (std::uint32_t op = top::Disable; op <= top::Lerp; ++op) {
        // Not offered: bump mapping, premodulation, and the three-argument operations.
        if (op != top::BumpEnvMap && op != top::BumpEnvMapLuminance && op != top::PreModulate &&
            op != top::MultiplyAdd && op != top::Lerp) {
            c.textureOpCaps |= caps::TextureOp(op);
        }
    }
    c.maxTextureWidth = c.maxTextureHeight = 4096;
    c.maxAnisotropy = 8;
    c.maxTextureBlendStages = 8;
    c.maxSimultaneousTextures = 8;
    c.maxActiveLights = 8;
    c.maxStreams = 8;
    c.vertexShaderVersion = full ? vsp::Version11 : 0;
    c.maxVertexShaderConst = full ? 96 : 0;
    c.pixelShaderVersion = 0;
    c.maxPrimitiveCount = 0xFFFFF;
    c.maxVertexIndex = 0xFFFFFF;
    c.supportsDxt = true;
    return Result::Ok;
}

} // namespace platform::gfx
