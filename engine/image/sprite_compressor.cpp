/*
 * Packs a sprite body into a bit stream and unpacks it again. Compression counts which byte
 * follows which, picks a list of likely followers for each previous byte, writes those lists at
 * the front of the stream and then codes the data against them. Decompression reads the lists back
 * and replays the same steps, so both sides must agree on field order and widths, on the escape
 * index and on the three run length forms. The stream has no end mark, so the bit count from the
 * compressor has to reach the decompressor along with the bytes.
 */
#include "engine/image/sprite_compressor.h"

#include "engine/core/debug.h"

#include <cstring>
#include <memory>

namespace {

// The longest run the widest length form can hold: 18 plus an 8-bit value of at most 255.
constexpr int kMaxRun = 273;

// Appends bit fields to a vector the caller owns. The vector must outlive the writer and start
// empty, because positions count from bit 0 of its first byte.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i, ++m_pos) {
            // A byte is added as zero when its first bit is due, so one bits need only an OR and
            // zero bits still take up their place.
            if ((m_pos >> 3) >= m_out.size())
                m_out.push_back(0);
            if (value & (1u << i))
                m_out[m_pos >> 3] |= static_cast<std::uint8_t>(1u << (m_pos & 7));
        }
    }
    std::uint64_t Position() const { return m_pos; }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint64_t m_pos = 0;
};

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size, std::uint64_t bits)
        : m_data(data), m_size(size), m_bits(bits) {}
    // Up to 8 bits, read through a two-byte window.
    bool Get(int bits, std::uint32_t& value) {
        // A context with an empty list has an index of zero bits, and reading that succeeds even
        // at the end of the stream.
        if (bits == 0) {
            value = 0;
            return true;
        }
        if (m_pos + bits > m_bits)
            return false;
        std::size_t byte = static_cast<std::size_t>(m_pos >> 3);
        // An 8-bit field that starts at bit 7 ends within the next byte, so two bytes are enough.
        // A byte beyond the input counts as zero.
        std::uint32_t window = byte < m_size ? m_data[byte] : 0;
        if (byte + 1 < m_size)
            window |= static_cast<std::uint32_t>(m_data[byte + 1]) << 8;
        value = (window >> (m_pos & 7)) & ((1u << bits) - 1);
        m_pos += bits;
        return true;
    }
    bool AtEnd() const { return m_pos >= m_bits; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::uint64_t m_bits;
    std::uint64_t m_pos = 0;
};

bool Damaged(const char* why) {
    DebugPrintf("Compressed sprite body damaged: %s\n", why);
    return false;
}

} // namespace

void BuildCompressionModel(const std::uint8_t* in, std::size_t n, CompressionModel& model) {
    // count[c][s]: how often s follows c; a repeat costs one symbol per run of c.
    auto counts = std::make_unique<std::uint32_t[]>(256 * 256);
    for (std::size_t i = 1; i < n; ++i)
        ++counts[in[i - 1] * 256 + in[i]];
    std::uint32_t runs[256] = {};
    for (std::size_t i = 1; i < n; ++i)
        if (in[i] != in[i - 1])
            ++runs[in[i]];
    // Replaces the plain pair counts of repeats, so a long run weighs no more than a short one
    // when the lists are chosen.
    for (int c = 0; c < 256; ++c)
        counts[c * 256 + c] = runs[c];

    for (int c = 0; c < 256; ++c) {
        const std::uint32_t* count = &counts[c * 256];
        std::uint64_t total = 0;
        for (int s = 0; s < 256; ++s)
            total += count[s];
        if (total == 0) {
            // An unused context: the sort leaves symbols in order, and k = 0 costs least.
            model.k[c] = 0;
            for (int j = 0; j < 15; ++j)
                model.symbols[c][j] = static_cast<std::uint8_t>(j);
            continue;
        }
        // Sorted by count, largest first; ties to the smaller symbol.
        std::uint8_t order[256];
        bool taken[256] = {};
        for (int pick = 0; pick < 256; ++pick) {
            int best = -1;
            for (int s = 0; s < 256; ++s)
                if (!taken[s] && (best < 0 || count[s] > count[best]))
                    best = s;
            taken[best] = true;
            order[pick] = static_cast<std::uint8_t>(best);
            if (pick >= 15)
                break; // only the first 15 can enter a list
        }
        int bestK = 0;
        std::uint64_t bestCost = 0;
        // Weighs shorter codes for listed followers against the space the list takes, in bits.
        // With 10 pairs that share one follower, k = 0 costs 80 + 8 = 88, k = 1 costs 10 + 16 = 26
        // and k = 2 costs 20 + 32 = 52, so k becomes 1. Equal costs keep the smaller k.
        for (int k = 0; k <= 4; ++k) {
            int listed = (1 << k) - 1;
            std::uint64_t inList = 0;
            for (int j = 0; j < listed; ++j)
                inList += count[order[j]];
            std::uint64_t cost = inList * k + (total - inList) * 8 + 8u * (1u << k);
            if (k == 0 || cost < bestCost) {
                bestCost = cost;
                bestK = k;
            }
        }
        model.k[c] = static_cast<std::uint8_t>(bestK);
        std::memcpy(model.symbols[c], order, 15);
    }
}

// An empty input still yields the 256 list sizes of 3 bits each, which makes 768 bits or 96 bytes.
// bitCount may be null.
std::vector<std::uint8_t> PaletteCompress(const std::uint8_t* in, std::size_t n, std::uint32_t* bitCount) {
    std::vector<std::uint8_t> out;
    BitWriter writer(out);
    auto model = std::make_unique<CompressionModel>();
    BuildCompressionModel(in, n, *model);
    for (int c = 0; c < 256; ++c) {
        writer.Put(model->k[c], 3);
        for (int j = 0; j < (1 << model->k[c]) - 1; ++j)
            writer.Put(model->symbols[c][j], 8);
    }
    if (n > 0) {
        // The first byte has no predecessor to serve as its context, so it is stored as it is.
        writer.Put(in[0], 8);
        std::uint8_t previous = in[0];
        for (std::size_t i = 1; i < n; ++i) {
            std::uint8_t v = in[i];
            int k = model->k[previous];
            int listed = (1 << k) - 1;
            int found = -1;
            for (int j = 0; j < listed; ++j)
                if (model->symbols[previous][j] == v) {
                    found = j;
                    break;
                }
            if (found >= 0) {
                writer.Put(static_cast<std::uint32_t>(found), k);
            } else {
                // List indexes stop at 2^k - 2, which leaves the value with all k bits set free to
                // announce a literal. For k = 0 this mark takes no bits and the literal stands
                // alone.
                writer.Put(static_cast<std::uint32_t>(listed), k);
                writer.Put(v, 8);
            }
            // The decoder expects a run length after every byte equal to its predecessor, even for
            // a single repeat, so r counts this byte too. Repeats beyond kMaxRun start a new
            // symbol in the next pass.
            if (v == previous) {
                int r = 1;
                while (i + 1 < n && in[i + 1] == previous && r < kMaxRun) {
                    ++r;
                    ++i;
                }
                // A zero in one form leads on to the next wider one: 3 is written as 3 in 2 bits,
                // 10 as 0 then 7, and 20 as 0, 0 and then 2.
                if (r < 4) {
                    writer.Put(static_cast<std::uint32_t>(r), 2);
                } else if (r <= 18) {
                    writer.Put(0, 2);
                    writer.Put(static_cast<std::uint32_t>(r - 3), 4);
                } else {
                    writer.Put(0, 2);
                    writer.Put(0, 4);
                    writer.Put(static_cast<std::uint32_t>(r - 18), 8);
                }
            }
            previous = v;
        }
    }
    if (bitCount)
        *bitCount = static_cast<std::uint32_t>(writer.Position());
    out.resize((writer.Position() + 7) / 8);
    return out;
}

bool PaletteDecompress(std::uint8_t* out, std::size_t capacity, std::size_t* produced, const std::uint8_t* in,
                       std::size_t inSize, std::uint64_t bitCount) {
    // Cleared before any check, so a failed call reports zero bytes even if out is already partly
    // written.
    if (produced)
        *produced = 0;
    if (bitCount > static_cast<std::uint64_t>(inSize) * 8)
        return Damaged("bit count beyond the data");
    BitReader reader(in, inSize, bitCount);
    std::uint8_t k[256];
    std::uint8_t list[256][16];
    for (int c = 0; c < 256; ++c) {
        std::uint32_t v;
        if (!reader.Get(3, v))
            return Damaged("model cut short");
        // Sizes 5 to 7 fit in 3 bits but would mean 31 or more symbols, past the 16 places of a
        // list row.
        if (v > 4)
            return Damaged("model list too long");
        k[c] = static_cast<std::uint8_t>(v);
        for (int j = 0; j < (1 << v) - 1; ++j) {
            std::uint32_t s;
            if (!reader.Get(8, s))
                return Damaged("model cut short");
            list[c][j] = static_cast<std::uint8_t>(s);
        }
    }
    std::size_t n = 0;
    if (reader.AtEnd())
        return true;
    std::uint32_t first;
    if (!reader.Get(8, first))
        return Damaged("first byte cut short");
    if (n >= capacity)
        return Damaged("output too long");
    out[n++] = static_cast<std::uint8_t>(first);
    std::uint8_t previous = static_cast<std::uint8_t>(first);
    // Each pass uses up at least one bit, since an index of zero bits is the escape and brings a
    // literal, so the loop comes to an end.
    while (!reader.AtEnd()) {
        int kk = k[previous];
        std::uint32_t index, v;
        if (!reader.Get(kk, index))
            return Damaged("symbol cut short");
        if (index == static_cast<std::uint32_t>((1 << kk) - 1)) {
            if (!reader.Get(8, v))
                return Damaged("literal cut short");
        } else {
            v = list[previous][index];
        }
        if (v != previous) {
            if (n >= capacity)
                return Damaged("output too long");
            out[n++] = static_cast<std::uint8_t>(v);
            previous = static_cast<std::uint8_t>(v);
            continue;
        }
        std::uint32_t r, q, s;
        if (!reader.Get(2, r))
            return Damaged("run cut short");
        if (r == 0) {
            if (!reader.Get(4, q))
                return Damaged("run cut short");
            if (q != 0) {
                r = q + 3;
            } else {
                if (!reader.Get(8, s))
                    return Damaged("run cut short");
                r = s + 18;
            }
        }
        // n never exceeds capacity, so the difference cannot wrap.
        if (r > capacity - n)
            return Damaged("output too long");
        std::memset(out + n, previous, r);
        n += r;
    }
    if (produced)
        *produced = n;
    return true;
}
