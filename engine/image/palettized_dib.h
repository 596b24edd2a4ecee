#pragma once
// "QK" palettized sprites: 8-bit indices into a palette of 16-bit colours, as plain rows or
// as run-length coded rows with transparent, blended and shadow runs, and optionally a
// compressed body. Rows are decoded straight into the destination.

#include "engine/core/byte_io.h"
#include "engine/image/qk_dib.h"

#include <array>
#include <memory>

constexpr std::size_t kQKHeaderSize = 33;
constexpr std::uint8_t kQKVersion = 3;

// The front of a "QK" block, before the palette (little-endian, unaligned, so it has no
// mirror struct). Every byte is kept, so that rewriting a header changes only the fields set.
struct QKHeader {
    std::uint32_t totalSize = 0; // of the uncompressed block: header, palette and body
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::uint8_t rowCoding = 0; // 0 plain rows, 1 run-length rows
    std::int16_t paletteCount = 0;
    std::uint8_t paletteFormat = 15; // 15 or 16; 0 is read as 15
    std::uint8_t compressed = 0;     // 1: a bit count and a coded body follow the palette
    std::uint8_t reserved = 0;
    std::uint8_t version = kQKVersion; // ignored when read
    ImageRect bounds{};                // drawn pixels, inclusive; set by every save

    // False when the data is cut short or lacks the "QK" magic.
    bool Read(ByteReader& r);
    void Write(ByteWriter& w) const;
    // Writes the header over the first kQKHeaderSize bytes of a block.
    void Store(std::uint8_t* block) const;
    // Bytes of header and palette.
    std::size_t FrontSize() const {
        return kQKHeaderSize + 2u * static_cast<std::size_t>(std::max<int>(paletteCount, 0));
    }
};

// Run codes of the run-length rows.
enum : std::uint8_t {
    kQKEnd = 0,
    kQKTransparent = 1,
    kQKBlend = 2,
    kQKOpaque = 3,
    kQKShadowLevels = 4,
    kQKShadowRun = 5,
    kQKSolidShort = 0x80,
    kQKLiteralShort = 0xC0,
};

class QKPalettizedDibImpl : public QKDibImpl {
public:
    QKPalettizedDibImpl();
    QKPalettizedDibImpl(std::uint8_t* data, std::size_t size);
    ~QKPalettizedDibImpl() override = default;

    // Checks the block before use: a damaged block gives false and a debug line, and the
    // image is left without data. A compressed block is decoded into a copy of its own.
    bool AttachData(std::uint8_t* data, std::size_t size) override;

    int BltFromGeneric(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) override;
    int QuantizeFromGenericDithered(QKDibImpl* src, const ImageRect* srcRect, const ImageRect* dstRect) override;
    void BltRow(std::uint8_t* dst, int y, int x0, int count) override;
    void BltRowDoubled(std::uint8_t* dst, int y, int x0, int count, int pitch) override;
    int BltTo(const QKDib& target, ImageRect src, ImageRect dst) override;

    bool SetPixelFormat(int format) override;
    void ApplyGamma(float gamma) override;
    void SetColorKey(int index) override { colorKey = index; }
    const std::uint16_t* GetPalette(int* count) override;
    int GetPixel(int x, int y) override;
    void GetBounds(ImageRect* out) override;
    int FindColumnTop(int x) override;
    void BuildPairTable() override;
    QKDib Clone() override;
    bool SaveToFile(const char* path) override;
    int SaveToMemory(std::uint8_t* out, std::size_t capacity) override;

    bool ExportTiles(const char* path);
    bool ExportRows(const char* path);
    int ReplaceColorIndex(std::uint32_t rgb, std::uint8_t newIndex);
    bool SavePaletteFile(const char* path);
    bool ExportPaletteRGB(std::uint8_t* out);
    std::uint16_t GetPaletteColor(int index) const { return index >= 0 && index < 256 ? m_palette[index] : 0; }
    // Start of row y's runs, or null (plain rows, or y outside the image).
    const std::uint8_t* GetRowData(int y) const;

    // The block in its saved form (what SaveToMemory writes).
    std::vector<std::uint8_t> SaveToBuffer();
    ImageRect ComputeBounds() const;

    bool IsRunLengthCoded() const { return header && m_head.rowCoding == 1; }
    const QKHeader& Header() const { return m_head; }
    int PaletteCount() const { return m_paletteCount; }
    const std::uint32_t* PairTable() const { return m_pairTable.get(); }
    std::size_t BlockSize() const { return m_blockSize; }

    // Attaches a block that the image keeps (used by the quantizer and by Clone).
    bool AttachOwned(std::vector<std::uint8_t>&& block);

    std::uint8_t* header = nullptr; // the block in use
    int colorKey = -1;

protected:
    void OnDataMoved() override;

private:
    void Detach();
    void LoadPalette();
    // The palette made ready for drawing into one kind of target, built on the first draw after
    // the palette changed: spread for blends into 5-5-5 or 5-6-5 words (span16::Spread), or
    // widened to 0x00RRGGBB for 24 and 32-bit targets.
    enum { kSpread555, kSpread565, kWidened };
    const std::uint32_t* TargetPalette(int kind);
    void StorePalette();
    // The header changed in memory: the block in use gets the same bytes.
    void StoreHeader() { m_head.Store(header); }
    // The encoded body rebuilt with rows back to back (the form every save writes).
    std::vector<std::uint8_t> BuildBody() const;

    QKHeader m_head;                            // the header of the block in use
    std::array<std::uint16_t, 256> m_palette{}; // aligned copy of the block's palette
    std::array<std::uint32_t, 256> m_targetPalette{};
    int m_targetPaletteKind = -1;  // what m_targetPalette holds; -1 nothing yet
    std::uint64_t m_widestRow = 0; // the largest sum of run lengths of any row
    int m_paletteCount = 0;
    std::size_t m_blockSize = 0;         // total size of the block in use
    std::vector<std::uint8_t> m_decoded; // the decompressed copy of a compressed block
    std::unique_ptr<std::uint32_t[]> m_pairTable;
};
