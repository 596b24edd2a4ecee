#pragma once
// "C2" sprites: 16-bit pixels (5-5-5 or 5-6-5) as plain rows or as run-length rows of
// transparent, opaque and blended runs with a 5-bit alpha per pixel.

#include "engine/image/qk_dib.h"

constexpr std::size_t kC2HeaderSize = 55;
constexpr std::uint32_t kC2Version = 100;

enum : std::uint8_t {
    kC2End = 0,
    kC2Transparent = 1,
    kC2Blend = 2,
    kC2Opaque = 3,
};

class QKRleDibImpl : public QKDibImpl {
public:
    QKRleDibImpl() = default;
    QKRleDibImpl(std::uint8_t* data, std::size_t size);
    ~QKRleDibImpl() override = default;

    // Checks the block before use; false (and no pixels) for a damaged one.
    bool Attach(std::uint8_t* data, std::size_t size);

    const std::uint8_t* GetRow(int y) const;
    void BltRow(std::uint8_t* dst, int y, int x0, int count) override;
    int BltFromGeneric(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) override;
    int BltTo(const QKDib& target, ImageRect src, ImageRect dst) override;
    int GetPixel(int x, int y) override;
    void GetBounds(ImageRect* out) override;
    bool SetPixelFormat(int format) override;
    void ApplyGamma(float gamma) override;
    QKDib Clone() override;
    bool SaveToFile(const char* path) override;

    std::vector<std::uint8_t> SaveToBuffer();
    ImageRect ComputeBounds() const;
    bool IsRunLengthCoded() const { return header && header[22] == 1; }
    std::size_t BlockSize() const { return m_blockSize; }

    std::uint8_t* header = nullptr;

protected:
    void OnDataMoved() override;

private:
    template <typename F>
    void ForEachColour(F&& f);
    std::vector<std::uint8_t> BuildBody() const;
    std::size_t m_blockSize = 0;
};
