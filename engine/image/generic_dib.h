#pragma once
// Generic images: true-colour or 8-bit pictures in a DIB section, read from BMP, TIFF or
// TGA data or created blank, with an optional alpha map and colour key.

#include "engine/image/qk_dib.h"
#include "platform/gdi/dib_section.h"
#include "platform/gdi/draw_context.h"

#include <memory>

class QKGenericDibImpl : public QKDibImpl {
public:
    // Reads image data (BMP, TIFF, TGA); a damaged file leaves the image without pixels.
    QKGenericDibImpl(const std::uint8_t* data, std::size_t size);
    // A blank image; Unknown gives an image without pixels.
    QKGenericDibImpl(const int size[2], platform::PixelFormat format);
    ~QKGenericDibImpl() override = default;

    QKGenericDibImpl* AsGeneric() override { return this; }

    int BltFromRle(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) override;
    int BltFromPalettized(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) override;
    int BltFromGeneric(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) override;
    int StretchFromGeneric(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) override;
    void BltRow(std::uint8_t* dst, int y, int x0, int count) override;
    bool BltToDC(platform::DrawContext& dc, int x, int y) override;
    bool StretchToDC(platform::DrawContext& dc, int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft,
                     int dstTop, int dstRight, int dstBottom) override;
    int BltTo(const QKDib& target, ImageRect src, ImageRect dst) override;
    int StretchTo(const QKDib& target, ImageRect src, ImageRect dst) override;
    int QuantizeTo(const QKDib& target, ImageRect src, ImageRect dst) override;
    void ApplyGamma(float gamma) override;
    bool SetColorKeyRGB(std::uint32_t key) override;
    int GetPixel(int x, int y) override;
    bool SetPixel(int x, int y, std::uint32_t color) override;
    void GetBounds(ImageRect* out) override;
    QKDib Clone() override;
    void FlipVertical() override;
    void MirrorHorizontal() override;
    bool SaveToFile(const char* path) override;
    bool GetDC(platform::DrawContext** out) override;
    platform::DibSection* GetBitmapHandle() override { return m_section.get(); }
    void ReleaseDC() override;

    // The BMP form of the image (what SaveToFile writes); empty without pixels.
    std::vector<std::uint8_t> SaveBmpToBuffer() const;

    // Replaces the pixels by a section (and an alpha map of width x height bytes, or none).
    void SetSection(std::unique_ptr<platform::DibSection> section, std::vector<std::uint8_t> alpha);
    const std::uint8_t* AlphaMap() const { return alphaMap.empty() ? nullptr : alphaMap.data(); }
    std::uint8_t* Row(int y) { return bits + static_cast<std::size_t>(y) * pitch; }
    const std::uint8_t* Row(int y) const { return bits + static_cast<std::size_t>(y) * pitch; }

    std::vector<std::uint8_t> alphaMap; // width x height, top-down, or empty
    std::uint32_t colorKey = 0xFF000000u;
    bool colorKeyEnabled = false;
    bool alphaHitTest = false;

private:
    bool CreateSection(int w, int h, platform::PixelFormat format);

    std::unique_ptr<platform::DibSection> m_section;
    std::unique_ptr<platform::DrawContext> m_dc;
};

// A 24-bit picture painted pixel by pixel: paint(x, y, bgr) fills a pixel's blue, green and
// red bytes and returns its alpha, which the picture keeps as its alpha map when withAlpha.
template <typename Paint>
std::unique_ptr<QKGenericDibImpl> PaintPicture(int w, int h, bool withAlpha, Paint&& paint) {
    int size[2] = {w, h};
    auto image = std::make_unique<QKGenericDibImpl>(size, platform::PixelFormat::Rgb888);
    auto section = platform::DibSection::Create(w, h, 24);
    if (!section)
        return image;
    std::vector<std::uint8_t> alpha;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t a = paint(x, y, section->Row(y) + 3 * x);
            if (withAlpha)
                alpha.push_back(a);
        }
    image->SetSection(std::move(section), std::move(alpha));
    return image;
}
