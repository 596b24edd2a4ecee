// The device's vertex input: vertex formats and shaders, shader constants, streams and indices.

#include "platform/gfx/device_impl.h"

#include <cstring>

namespace platform::gfx {

namespace {

// A vertex format with parts the caps do not offer would be drawn without them.
bool FvfOffered(const Caps& deviceCaps, std::uint32_t fvf) {
    const std::uint32_t pos = fvf & fvf::PositionMask;
    const std::uint32_t weights = pos >= fvf::XYZB1 ? (pos - fvf::XYZ) / 2 : 0;
    // The tests form one chain, so the debug line names only the first part found missing.
    const char* missing = nullptr;
    if (weights > 0 && weights + 1 > deviceCaps.maxVertexBlendMatrices) {
        missing = "blend weights";
    } else if ((fvf & fvf::LastBetaUByte4) && weights == 0) {
        missing = "blend indices without weights";
    } else if ((fvf & fvf::PSize) && !(deviceCaps.fvfCaps & caps::FvfPointSize)) {
        missing = "a point size";
    } else if (((fvf & fvf::TexCountMask) >> fvf::TexCountShift) > (deviceCaps.fvfCaps & caps::FvfTexCoordCountMask)) {
        missing = "that many texture coordinate sets";
    } else if (fvf & 0xE000) {
        missing = "unknown parts";
    }
    if (missing) {
        GfxDebug("SetVertexShader: vertex format 0x%x has %s, which this device does not offer", fvf, missing);
        return false;
    }
    return true;
}

} // namespace

// Selects a created shader when bit 0 of the handle is set, otherwise a vertex format. A refused
// handle returns before the device's state is touched, so the previous selection stays in force.
Result Device::SetVertexShader(std::uint32_t handle) {
    DeviceImpl& d = *m_impl;
    if (handle & 1) {
        auto it = d.shaders.find(handle);
        if (it == d.shaders.end()) {
            GfxDebug("SetVertexShader: no shader 0x%x", handle);
            return Result::InvalidCall;
        }
        // Constants embedded in the declaration are loaded each time the shader is set, even if it
        // is already current, and overwrite values the application put in those registers. Each
        // one is four floats, 16 bytes.
        for (const auto& [reg, v] : it->second->decl.constants) {
            std::memcpy(d.constants[reg], v.data(), 16);
        }
        if (!it->second->decl.constants.empty()) {
            d.Bump(kGroupConstants);
        }
    } else if (handle != d.vertexShader) {
        // The layout is built in a local and moved over only on success, so a format that fails
        // cannot damage the one in use.
        VertexLayout layout;
        if (!FvfOffered(d.caps, handle)) {
            return Result::InvalidCall;
        }
        if (!LayoutFromFvf(handle, layout)) {
            GfxDebug("SetVertexShader: vertex format 0x%x is not supported", handle);
            return Result::InvalidCall;
        }
        d.fvfLayout = std::move(layout);
    }
    // Setting the same handle again costs no new key and no new attribute setup.
    if (handle != d.vertexShader) {
        d.vertexShader = handle;
        d.keyDirty = true;
        // Vertex formats share the one fvfLayout object, so its address alone could not reveal
        // that the format changed.
        d.attribs.valid = false;
    }
    return Result::Ok;
}

std::uint32_t Device::GetVertexShader() const {
    return m_impl->vertexShader;
}

// Accepts only 0, which stands for no pixel shader, and has nothing to record.
Result Device::SetPixelShader(std::uint32_t handle) {
    if (handle != 0) {
        GfxDebug("SetPixelShader: pixel shaders are not supported");
        return Result::InvalidCall;
    }
    return Result::Ok;
}

namespace {

// Length of a stream given without one: up to its end token (bounded). Programs are scanned
// token by token, so a comment that claims more tokens than there are is caught by the parser
// instead of being walked over; a declaration's constant blocks are stepped over, as their
// floats may hold the end value.
std::size_t TokenCount(const std::uint32_t* tokens, std::uint32_t end, bool isDecl) {
    constexpr std::size_t kMax = 1u << 16;
    for (std::size_t i = 0; i < kMax; ++i) {
        if (tokens[i] == end) {
            // The end token is part of the length.
            return i + 1;
        }
        // Type 4 in the top three bits marks a constant block, with its register count in bits 25
        // to 28 and four tokens per register. 0x84000000 holds 2 registers, so i moves on by 8 and
        // the loop's own step lands on the token after the block.
        if (isDecl && (tokens[i] >> 29) == 4) {
            i += ((tokens[i] >> 25) & 0xF) * 4;
        }
    }
    return kMax;
}

// Fixed-function inputs named in a declaration: position 0, weights 1, indices 2, normal 3,
// point size 4, diffuse 5, specular 6, texture coordinates 7..14. False for inputs the caps do
// not offer (vertex blending, a point size), which would be drawn without them.
bool DeclarationToFixedFunction(const Caps& deviceCaps, const DeclarationInfo& decl, VertexLayout& layout) {
    // Rebuilds the layout from the declaration's elements, changing only the location of each one
    // from a register number to a fixed-function attribute.
    layout.elements.clear();
    for (const VertexElement& e : decl.layout.elements) {
        VertexElement f = e;
        if ((e.location == 1 || e.location == 2) && deviceCaps.maxVertexBlendMatrices == 0) {
            GfxDebug("CreateVertexShader: this device does not blend vertices (register %u)", e.location);
            return false;
        }
        if (e.location == 4 && !(deviceCaps.fvfCaps & caps::FvfPointSize)) {
            GfxDebug("CreateVertexShader: this device has no point size per vertex (register 4)");
            return false;
        }
        if (e.location == 0) {
            f.location = kAttrPosition;
        } else if (e.location == 3) {
            f.location = kAttrNormal;
        } else if (e.location == 5) {
            f.location = kAttrDiffuse;
        } else if (e.location == 6) {
            f.location = kAttrSpecular;
        } else if (e.location >= 7 && e.location <= 14) {
            // Register 9, for example, becomes the third coordinate set, kAttrTex0 + 2.
            f.location = kAttrTex0 + (e.location - 7);
        } else if (e.location > 14) {
            GfxDebug("CreateVertexShader: register %u is no fixed-function input", e.location);
            return false;
        } else {
            continue;
        }
        layout.elements.push_back(f);
    }
    return true;
}

} // namespace

// Measures the token streams and passes them to the overload with lengths. The declaration is
// checked first because measuring reads it; a null function stays null with length 0 and asks for
// fixed-function processing.
Result Device::CreateVertexShader(const std::uint32_t* declaration, const std::uint32_t* function,
                                  std::uint32_t* handle, std::uint32_t use) {
    if (!declaration || !handle) {
        return Result::InvalidCall;
    }
    return CreateVertexShader(declaration, TokenCount(declaration, vsd::End, true), function,
                              function ? TokenCount(function, vsp::End, false) : 0, handle, use);
}

// Parses the declaration and, if there is one, the program, then stores the object under a new
// handle without selecting it. After the argument check a failure leaves *handle at 0, and the
// unfinished object is freed by its unique_ptr.
Result Device::CreateVertexShader(const std::uint32_t* declaration, std::size_t declarationTokens,
                                  const std::uint32_t* function, std::size_t functionTokens, std::uint32_t* handle,
                                  std::uint32_t use) {
    DeviceImpl& d = *m_impl;
    if (!declaration || !handle) {
        return Result::InvalidCall;
    }
    *handle = 0;
    auto obj = std::make_unique<VertexShaderObject>();
    std::string error;
    if (!ParseDeclaration(declaration, declarationTokens, obj->decl, error)) {
        GfxDebug("CreateVertexShader: declaration does not parse: %s", error.c_str());
        return Result::InvalidCall;
    }
    if (function) {
        if (!TranslateVertexShader(function, functionTokens, obj->shader, error)) {
            GfxDebug("CreateVertexShader: program does not parse: %s", error.c_str());
            return Result::InvalidCall;
        }
    } else {
        // Without a program, the layout's register numbers must become fixed-function attributes,
        // since BuildKey reads them as such. With a program they stay as parsed.
        VertexLayout ff;
        if (!DeclarationToFixedFunction(d.caps, obj->decl, ff)) {
            return Result::InvalidCall;
        }
        obj->decl.layout = ff;
        obj->shader.body.clear();
        obj->shader.outputMask = 0; // fixed function with a declaration
    }
    obj->usage = use;
    // Ids count upward and are not given back on deletion, so a cached program keyed by a deleted
    // shader's id is not picked up by a newer shader.
    obj->id = d.nextShaderId++;
    // The low bit keeps handles apart from vertex formats: id 1 becomes handle 3 and id 2 becomes
    // 5.
    obj->handle = (obj->id << 1) | 1;
    *handle = obj->handle;
    d.shaders[obj->handle] = std::move(obj);
    return Result::Ok;
}

// Removes the shader and frees its object. Programs already built from it remain in the cache.
Result Device::DeleteVertexShader(std::uint32_t handle) {
    DeviceImpl& d = *m_impl;
    auto it = d.shaders.find(handle);
    if (it == d.shaders.end()) {
        return Result::InvalidCall;
    }
    // A deleted shader that was selected leaves handle 0, for which CurrentLayout returns null
    // until another shader or format is set.
    if (d.vertexShader == handle) {
        d.vertexShader = 0;
        d.keyDirty = true;
    }
    d.shaders.erase(it);
    return Result::Ok;
}

Result Device::SetVertexShaderConstant(std::uint32_t reg, const void* data, std::uint32_t count) {
    DeviceImpl& d = *m_impl;
    // Testing reg first keeps 96 - reg from wrapping, and the subtraction avoids an overflowing
    // reg + count. From register 90, a count of 6 fits and 7 is refused; a count of 0 succeeds.
    if (!data || reg >= 96 || count > 96 - reg) {
        return Result::InvalidCall;
    }
    std::memcpy(d.constants[reg], data, std::size_t(count) * 16);
    d.Bump(kGroupConstants);
    return Result::Ok;
}

// Reads the CPU copy, which also holds constants loaded by SetVertexShader, so GL is not asked.
Result Device::GetVertexShaderConstant(std::uint32_t reg, void* data, std::uint32_t count) const {
    if (!data || reg >= 96 || count > 96 - reg) {
        return Result::InvalidCall;
    }
    std::memcpy(data, m_impl->constants[reg], std::size_t(count) * 16);
    return Result::Ok;
}

Result Device::SetStreamSource(std::uint32_t stream, VertexBuffer* buffer, std::uint32_t stride) {
    DeviceImpl& d = *m_impl;
    // A null buffer may come with stride 0, which clears the stream; a real buffer needs a stride
    // from 1 to 512.
    if (stream >= d.streams.size() || (buffer && stride == 0) || stride > 512) {
        return Result::InvalidCall;
    }
    auto& s = d.streams[stream];
    s.buffer = buffer;
    s.stride = stride;
    // The attribute setup of the last draw recorded buffers and strides, so it no longer describes
    // the streams.
    d.attribs.valid = false;
    return Result::Ok;
}

// Only records the index buffer and the base vertex for later draws; a null buffer clears the
// binding. The attribute setup is not invalidated here.
Result Device::SetIndices(IndexBuffer* buffer, std::uint32_t baseVertexIndex) {
    DeviceImpl& d = *m_impl;
    d.indices = buffer;
    d.baseVertex = baseVertexIndex;
    return Result::Ok;
}

// The pointer leads into the shader object or to fvfLayout, so it must not be kept across a shader
// deletion, and the contents of fvfLayout change with the next format. Null means that no shader
// or format is selected, or that the handle is unknown.
const VertexLayout* DeviceImpl::CurrentLayout() const {
    if (vertexShader & 1) {
        auto it = shaders.find(vertexShader);
        return it == shaders.end() ? nullptr : &it->second->decl.layout;
    }
    return vertexShader ? &fvfLayout : nullptr;
}

} // namespace platform::gfx
