#pragma once
// "C2" sprites: 16-bit pixels (5-5-5 or 5-6-5) as plain rows or as run-length rows of
// transparent, opaque and blended runs with a 5-bit alpha per pixel.

#include "engine/core/byte_io.h"
#include "engine/image/qk_dib.h"

#include <array>

constexpr std::size_t kC2HeaderSize = 55;
constexpr std::uint32_t kC2Version = 100;

// The front of a "C2" block, before the body (little-endian, unaligned, so it has no mirror
// struct). Every byte is kept, so that rewriting a header changes only the fields set.
struct C2Header {
    std::uint32_t version = kC2Version; // ignored when read
    std::uint32_t totalSize = 0;        // of the whole block, header included
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelFormat = 16; // 15 or 16
    std::uint8_t rowCoding = 0;     // 0 plain rows, 1 run-length rows
    ImageRect bounds{};             // drawn pixels, inclusive; set by every save
    std::array<std::uint8_t, 16> reserved{};

    // False when the data is cut short or lacks the "C2" magic.
    bool Read(ByteReader& r);
    void Write(ByteWriter& w) const;
    // Writes the header over the first kC2HeaderSize bytes of a block.
    void Store(std::uint8_t* block) const;
};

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
    bool SetPixelFormat(int code) override;
    void ApplyGamma(float gamma) override;
    QKDib Clone() override;
    bool SaveToFile(const char* path) override;

    std::vector<std::uint8_t> SaveToBuffer();
    ImageRect ComputeBounds() const;
    bool IsRunLengthCoded() const { return header && m_head.rowCoding == 1; }
    const C2Header& Header() const { return m_head; }
    std::size_t BlockSize() const { return m_blockSize; }

    std::uint8_t* header = nullptr;

protected:
    void OnDataMoved() override;

private:
    template <typename F>
    void ForEachColour(F&& f);
    std::vector<std::uint8_t> BuildBody() const;
    // The header changed in memory: the block in use gets the same bytes.
    void StoreHeader() { m_head.Store(header); }

    C2Header m_head;
    std::size_t m_blockSize = 0;
};
