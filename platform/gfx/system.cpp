// The adapter: display modes, format checks, caps, device creation.

#include "platform/gfx/device_impl.h"
#include "platform/gfx/pixel_format.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

namespace platform::gfx {

// Returns string literals, so the caller never frees them. The switch has no default: a value
// outside the listed ones falls through to "unknown".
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

// Copies the bits instead of converting the value: 1.0f gives 0x3F800000. Going through memcpy
// avoids the undefined behaviour of reading a float through an integer pointer.
std::uint32_t FloatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The reverse of FloatBits: 0x3F800000 gives 1.0f.
float BitsFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Each element is a row of a times a column of b, so with row vectors the product applies a first
// and b second. The sum goes into a separate matrix, which lets a caller assign the result to one
// of the operands.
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

// Case does not matter, and every name other than "basic" and "fixed", the empty one included,
// gives Full. The cast to unsigned char is needed because tolower is undefined for negative
// values.
CapsProfile CapsProfileFromName(std::string_view name) {
    std::string n(name);
    for (char& c : n) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return n == "basic" ? CapsProfile::Basic : n == "fixed" ? CapsProfile::FixedFunction : CapsProfile::Full;
}

Ref<System> System::Create(const SystemConfig& config) {
    return Ref<System>::Adopt(new System(config));
}

// Asks neither SDL nor the driver; that waits until modes or formats are first queried.
System::System(const SystemConfig& config) : m_config(config) {}

namespace {

// Depth formats in the order a device creation tries them.
constexpr Format kDepthOrder[] = {Format::D32,   Format::D24X8,   Format::D16,  Format::D16Lockable,
                                  Format::D24S8, Format::D24X4S4, Format::D15S1};

// Colour formats the device's own table marks renderable; the driver is asked about each.
constexpr Format kColorCandidates[] = {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5,  Format::X1R5G5B5,
                                       Format::A1R5G5B5, Format::A4R4G4B4, Format::X4R4G4B4};
// A format's position here and in kColorCandidates is its index in the DriverFormats arrays. A
// depth format missing from this list counts as not available, as D24X4S4 and D15S1 from
// kDepthOrder do.
constexpr Format kDepthCandidates[] = {Format::D16, Format::D16Lockable, Format::D24S8, Format::D24X8, Format::D32};
constexpr std::size_t kColors = std::size(kColorCandidates), kDepths = std::size(kDepthCandidates);

// Gives -1 for a format not in the list, so the result must be checked before it is used as a
// subscript.
int IndexOf(const Format* list, std::size_t n, Format f) {
    for (std::size_t i = 0; i < n; ++i) {
        if (list[i] == f) {
            return int(i);
        }
    }
    return -1;
}

// What the driver answered, once for the process: the driver does not change under it.
struct DriverFormats {
    bool asked = false; // false: no context could be made; the device's own table answers
    // Everything starts as false, so a format the probe skips after a GL error stays refused. In
    // match the colour index comes first and the depth index second.
    bool color[kColors] = {};
    bool depth[kDepths] = {};
    bool match[kColors][kDepths] = {};
};

// Judges whatever framebuffer is bound at the moment, so the attachments must be in place before
// the call.
bool Complete() {
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Runs on a thread of its own, so that its context is never current where another is.
void AskDriver(DriverFormats& out) {
    // Without a context the function leaves early and asked stays false, which the callers take as
    // leave to trust the format table.
    std::unique_ptr<GlContext> ctx = GlContext::Create(nullptr);
    if (!ctx) {
        return;
    }
    // glGetError clears one recorded error per call. Draining them first makes sure that the
    // checks below see only errors raised by the probe itself.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    GLuint textures[kColors] = {};
    GLuint renderbuffers[kDepths] = {};
    glGenTextures(GLsizei(kColors), textures);
    glGenRenderbuffers(GLsizei(kDepths), renderbuffers);
    // First pass: each colour format alone, on a tiny texture. The textures are kept until the end
    // because the second pass pairs them with the depth formats.
    for (std::size_t c = 0; c < kColors; ++c) {
        GlFormat gl;
        LookupGlFormat(kColorCandidates[c], gl);
        glBindTexture(GL_TEXTURE_2D, textures[c]);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(gl.internal), 4, 4, 0, gl.format, gl.type, nullptr);
        // Only level 0 exists. Without this limit the default minification filter would expect a
        // full mip chain and the texture would count as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Covers the allocation and the parameter call above; on an error the format keeps its
        // false.
        if (glGetError() != GL_NO_ERROR) {
            continue;
        }
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[c], 0);
        out.color[c] = Complete();
    }
    // Takes the last colour texture off, so that the depth formats are first tested with no colour
    // attached.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    for (std::size_t d = 0; d < kDepths; ++d) {
        GLenum internal = 0, attachment = 0;
        // Besides the storage format this yields the attachment point, and the renderbuffer must
        // be attached to and detached from that same point.
        DepthGlFormat(kDepthCandidates[d], internal, attachment);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[d]);
        glRenderbufferStorage(GL_RENDERBUFFER, internal, 4, 4);
        if (glGetError() != GL_NO_ERROR) {
            continue;
        }
        // Depth alone first (no colour to draw into), then with each colour format.
        glDrawBuffer(GL_NONE);
        // A draw or read buffer that names an empty attachment point can make the framebuffer
        // incomplete. Both are therefore off while depth is tested alone and return to colour
        // attachment 0 before the pairs are tried.
        glReadBuffer(GL_NONE);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffers[d]);
        out.depth[d] = Complete();
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        for (std::size_t c = 0; c < kColors; ++c) {
            // Pairs are tried only when both halves passed on their own, so a true entry in match
            // implies true entries in color and depth.
            if (out.depth[d] && out.color[c]) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[c], 0);
                out.match[c][d] = Complete();
            }
        }
        // Both attachments come off, so nothing of this depth format is left at its attachment
        // point when the next one is tested.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(GLsizei(kColors), textures);
    glDeleteRenderbuffers(GLsizei(kDepths), renderbuffers);
    glFinish();
    // Set last, after all the results are in place.
    out.asked = true;
}

// The first call runs the probe and blocks until it ends, and calls from other threads meanwhile
// wait in call_once. The join makes the results visible to the calling thread, and since nothing
// writes to formats afterwards, the reference can be read without a lock.
const DriverFormats& Driver() {
    static DriverFormats formats;
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread asker(AskDriver, std::ref(formats));
        asker.join();
        if (!formats.asked) {
            GfxDebug("no context to ask the driver about formats; the device's own table answers");
        }
    });
    return formats;
}

// The candidate list and the format table are consulted first, so a format they rule out is
// refused without starting the probe. If the driver could not be asked, passing those two is
// enough.
bool DriverRendersColor(Format f) {
    GlFormat gl;
    const int c = IndexOf(kColorCandidates, kColors, f);
    if (c < 0 || !LookupGlFormat(f, gl) || !gl.renderable) {
        return false;
    }
    const DriverFormats& d = Driver();
    return !d.asked || d.color[c];
}

// Works like DriverRendersColor, but with the candidate list as the only condition besides the
// driver's answer.
bool DriverHasDepth(Format f) {
    const int i = IndexOf(kDepthCandidates, kDepths, f);
    if (i < 0) {
        return false;
    }
    const DriverFormats& d = Driver();
    return !d.asked || d.depth[i];
}

// The two checks up front also guarantee that both IndexOf calls below find their format, so
// neither subscript can be -1.
bool DriverMatches(Format color, Format depth) {
    if (!DriverRendersColor(color) || !DriverHasDepth(depth)) {
        return false;
    }
    const DriverFormats& d = Driver();
    return !d.asked || d.match[IndexOf(kColorCandidates, kColors, color)][IndexOf(kDepthCandidates, kDepths, depth)];
}

// SDL counts RGB555 as 15 bits but ARGB1555 as 16, hence the two tests for the 1555 layout. A
// 16-bit format of another layout falls through to X8R8G8B8.
Format DisplayFormatOfSdl(Uint32 f) {
    if (SDL_BITSPERPIXEL(f) == 16 && SDL_PIXELLAYOUT(f) == SDL_PACKEDLAYOUT_565) {
        return Format::R5G6B5;
    }
    if (SDL_BITSPERPIXEL(f) == 15 || (SDL_BITSPERPIXEL(f) == 16 && SDL_PIXELLAYOUT(f) == SDL_PACKEDLAYOUT_1555)) {
        return Format::X1R5G5B5;
    }
    // 24- and 32-bit displays alike show frames of 32 bits.
    return Format::X8R8G8B8;
}

// Only looks whether SDL's video part is running and does not start it. The display queries in
// this file are made only when it is.
bool SdlVideo() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

// Sizes and rates of the display (each once, ascending), or the offscreen sizes.
std::vector<DisplayMode> DisplaySizes() {
    std::vector<DisplayMode> sizes;
    if (SdlVideo()) {
        // SDL returns a negative number on failure; the loop then does not run and the offscreen
        // list takes over.
        const int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w > 0 && m.h > 0) {
                // SDL reports a refresh rate of 0 when it does not know it, and that 0 is kept.
                // The format is not set here, as Modes fills it in for each copy.
                sizes.push_back({std::uint32_t(m.w), std::uint32_t(m.h), std::uint32_t(std::max(0, m.refresh_rate))});
            }
        }
        if (sizes.empty()) {
            GfxDebug("the display reports no modes (%s); offering the offscreen list", SDL_GetError());
        }
    }
    static const std::uint32_t standard[][2] = {{640, 480},  {800, 600},   {1024, 768},  {1152, 864},
                                                {1280, 720}, {1280, 1024}, {1600, 1200}, {1920, 1080}};
    if (sizes.empty()) {
        for (const auto& s : standard) {
            sizes.push_back({s[0], s[1], 60});
        }
    } else {
        // The standard sizes the display lacks but can hold are offered too: full screen shows
        // them stretched over the desktop (see ApplyPresentation).
        std::uint32_t maxW = 0, maxH = 0;
        // The largest width and height are taken separately. On a display whose largest mode is
        // 1366x768, 1280x720 is added if missing, while 1280x1024 is not because 1024 exceeds 768.
        for (const DisplayMode& m : sizes) {
            maxW = std::max(maxW, m.width);
            maxH = std::max(maxH, m.height);
        }
        for (const auto& s : standard) {
            // Compares sizes only: a size the display offers at some other rate is not added again
            // at 60.
            const bool present = std::any_of(sizes.begin(), sizes.end(),
                                             [&](const DisplayMode& m) { return m.width == s[0] && m.height == s[1]; });
            if (!present && s[0] <= maxW && s[1] <= maxH) {
                sizes.push_back({s[0], s[1], 60});
            }
        }
    }
    // Sorts by width, then height, then rate.
    auto key = [](const DisplayMode& m) { return std::tuple(m.width, m.height, m.refreshRate); };
    std::sort(sizes.begin(), sizes.end(), [&](const DisplayMode& a, const DisplayMode& b) { return key(a) < key(b); });
    // SDL can list one size several times with different pixel formats. Such entries have equal
    // keys and collapse into one, which works only because the sort has put them side by side.
    sizes.erase(std::unique(sizes.begin(), sizes.end(),
                            [&](const DisplayMode& a, const DisplayMode& b) { return key(a) == key(b); }),
                sizes.end());
    return sizes;
}

} // namespace

bool IsFormatDisabled(const SystemConfig& config, Format format) {
    return std::find(config.disabledFormats.begin(), config.disabledFormats.end(), format) !=
           config.disabledFormats.end();
}

bool System::IsDisabled(Format format) const {
    return IsFormatDisabled(m_config, format);
}

// Builds the list on the first call and returns the same vector from then on, so an index checked
// against ModeCount stays good for EnumMode.
const std::vector<DisplayMode>& System::Modes() const {
    if (m_modesRead) {
        return m_modes;
    }
    // Set before the work starts, so even an empty result counts as read and the display is not
    // asked again.
    m_modesRead = true;
    // Configured modes replace the display's list altogether and keep their own order and formats,
    // but they still have to pass the usable test below.
    std::vector<DisplayMode> all = m_config.displayModes;
    if (all.empty()) {
        const std::vector<DisplayMode> sizes = DisplaySizes();
        // The whole list of sizes is repeated for each format, 16-bit entries first: 8 sizes give
        // 16 modes.
        for (Format f : {Format::R5G6B5, Format::X8R8G8B8}) {
            for (DisplayMode m : sizes) {
                m.format = f;
                all.push_back(m);
            }
        }
    }
    // A mode is offered only when a device can be made in it: the format renders and some
    // depth format goes with it.
    auto usable = [&](Format f) {
        // The mode's format serves as adapter format and render target format at once. Formats
        // disabled in the configuration drop out here too, through CheckDeviceFormat.
        if (!IsDisplayFormat(f) || Failed(CheckDeviceFormat(0, f, usage::RenderTarget, ResourceType::Surface, f))) {
            return false;
        }
        for (Format depth : kDepthOrder) {
            // One depth format that passes both checks is enough: it must exist as a depth surface
            // and also work together with this colour format.
            if (Succeeded(CheckDeviceFormat(0, f, usage::DepthStencil, ResourceType::Surface, depth)) &&
                Succeeded(CheckDepthStencilMatch(0, f, f, depth))) {
                return true;
            }
        }
        return false;
    };
    // Remembers which formats were already reported, so the log gets one line per format and not
    // one per mode.
    std::vector<Format> refused;
    for (const DisplayMode& m : all) {
        if (usable(m.format)) {
            m_modes.push_back(m);
        } else if (std::find(refused.begin(), refused.end(), m.format) == refused.end()) {
            refused.push_back(m.format);
            GfxDebug("display modes of format %u are not offered: the device cannot draw into them",
                     unsigned(m.format));
        }
    }
    return m_modes;
}

// Adapter 0 is the only one; any other number has no modes.
std::uint32_t System::ModeCount(std::uint32_t adapter) const {
    return adapter == 0 ? std::uint32_t(Modes().size()) : 0;
}

// On failure mode is left untouched.
Result System::EnumMode(std::uint32_t adapter, std::uint32_t index, DisplayMode& mode) const {
    if (adapter != 0 || index >= Modes().size()) {
        return Result::InvalidCall;
    }
    mode = Modes()[index];
    return Result::Ok;
}

// The sources are tried in order: the configured desktop mode, the desktop as SDL reports it, then
// a fixed 1920x1080. For adapter 0 the call therefore always succeeds, even with no display.
Result System::GetDisplayMode(std::uint32_t adapter, DisplayMode& mode) const {
    if (adapter != 0) {
        return Result::InvalidCall;
    }
    if (m_config.desktopMode.format != Format::Unknown) {
        mode = m_config.desktopMode;
        return Result::Ok;
    }
    SDL_DisplayMode m;
    if (SdlVideo() && SDL_GetDesktopDisplayMode(0, &m) == 0 && m.w > 0 && m.h > 0) {
        mode = {std::uint32_t(m.w), std::uint32_t(m.h), std::uint32_t(std::max(0, m.refresh_rate)),
                DisplayFormatOfSdl(m.format)};
        return Result::Ok;
    }
    mode = {1920, 1080, 60, Format::X8R8G8B8};
    return Result::Ok;
}

// InvalidCall stands for a bad adapter, adapter format or resource type, and NotAvailable for a
// checked format that cannot serve the use.
Result System::CheckDeviceFormat(std::uint32_t adapter, Format adapterFormat, std::uint32_t use, ResourceType type,
                                 Format check) const {
    if (adapter != 0 || !IsDisplayFormat(adapterFormat)) {
        return Result::InvalidCall;
    }
    // Comes before any question to the driver, so the configuration can take away a format the
    // driver supports.
    if (IsDisabled(check)) {
        return Result::NotAvailable;
    }
    // Depth use is decided completely here, so if the render target bit is set as well, it is not
    // looked at.
    if (use & usage::DepthStencil) {
        return type == ResourceType::Surface && DriverHasDepth(check) ? Result::Ok : Result::NotAvailable;
    }
    GlFormat gl;
    // Depth formats pass only through the branch above; for any other use they are refused.
    if (!LookupGlFormat(check, gl) || IsDepthFormat(check)) {
        return Result::NotAvailable;
    }
    if (use & usage::RenderTarget) {
        return DriverRendersColor(check) ? Result::Ok : Result::NotAvailable;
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
    // Disabled formats are refused first, without starting the driver probe. Two formats that work
    // separately can still fail here, since the answer is for the pair.
    if (IsDisabled(rtFormat) || IsDisabled(depthFormat) || !DriverMatches(rtFormat, depthFormat)) {
        return Result::NotAvailable;
    }
    return Result::Ok;
}

Result System::GetCaps(std::uint32_t adapter, Caps& c) const {
    if (adapter != 0) {
        return Result::InvalidCall;
    }
    // Clears the structure first, so a field not filled in below reads as zero.
    c = {};
    // The profiles build on each other: Basic has neither hardware transform nor vertex shaders,
    // FixedFunction adds the transform, and Full adds vertex shaders.
    const bool full = m_config.profile == CapsProfile::Full;
    const bool tnl = m_config.profile != CapsProfile::Basic;
    c.devCaps = tnl ? caps::DevHwTransformAndLight : 0;
    c.textureCaps = caps::TextureCubeMap | caps::TextureMipMap | caps::TextureCubeMipMap;
    c.textureFilterCaps = caps::FilterBit0 | caps::MinPoint | caps::MinLinear | caps::MinAnisotropic | caps::MipPoint |
                          caps::MipLinear | caps::MagPoint | caps::MagLinear | caps::MagAnisotropic;
    c.cubeTextureFilterCaps = c.textureFilterCaps;
    // Walks the operations by number, so Disable to Lerp must stay a gapless range; a new
    // operation inside it is offered unless it is excluded below.
    for (std::uint32_t op = top::Disable; op <= top::Lerp; ++op) {
        // Not offered: bump mapping, premodulation, and the three-argument operations.
        if (op != top::BumpEnvMap && op != top::BumpEnvMapLuminance && op != top::PreModulate &&
            op != top::MultiplyAdd && op != top::Lerp) {
            c.textureOpCaps |= caps::TextureOp(op);
        }
    }
    // Every mode but mirror-once, which OpenGL 3.3 does not have.
    c.textureAddressCaps =
        caps::AddressWrap | caps::AddressMirror | caps::AddressClamp | caps::AddressBorder | caps::AddressIndependentUV;
    // Eight coordinate sets, no point size per vertex, no vertex blending.
    c.fvfCaps = 8;
    c.maxVertexBlendMatrices = 0;
    // These limits are constants, not driver queries, so the caps depend only on the configured
    // profile.
    c.maxTextureWidth = c.maxTextureHeight = 4096;
    c.maxAnisotropy = 8;
    c.maxTextureBlendStages = 8;
    c.maxSimultaneousTextures = 8;
    c.maxActiveLights = 8;
    c.maxStreams = 8;
    // Version and constant count change together: without vertex shaders both are 0.
    c.vertexShaderVersion = full ? vsp::Version11 : 0;
    c.maxVertexShaderConst = full ? 96 : 0;
    // Zero in every profile, Full included: no pixel shaders are reported.
    c.pixelShaderVersion = 0;
    c.maxPrimitiveCount = 0xFFFFF;
    c.maxVertexIndex = 0xFFFFFF;
    c.supportsDxt = true;
    return Result::Ok;
}

} // namespace platform::gfx
