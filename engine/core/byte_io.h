#pragma once
// Little-endian readers and writers for file and wire records. Records are often unaligned,
// so every field goes through memcpy; a reader never reads past its data and remembers
// when a read failed, so a parser can read a whole record and check once.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}
    explicit ByteReader(std::span<const std::uint8_t> data) : ByteReader(data.data(), data.size()) {}

    std::size_t Size() const { return m_size; }
    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_pos <= m_size ? m_size - m_pos : 0; }
    // False once any read or seek went past the end; reads after that return zeros.
    bool Ok() const { return m_ok; }
    const std::uint8_t* Data() const { return m_data; }
    const std::uint8_t* Current() const { return m_data + m_pos; }

    bool Seek(std::size_t pos) {
        if (pos > m_size)
            return Fail();
        m_pos = pos;
        return true;
    }
    bool Skip(std::size_t n) { return n <= Remaining() ? (m_pos += n, true) : Fail(); }
    bool Has(std::size_t n) const { return m_ok && n <= Remaining(); }

    template <typename T>
    T Read() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (!Has(sizeof(T))) {
            Fail();
            return value;
        }
        std::memcpy(&value, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }
    std::uint8_t U8() { return Read<std::uint8_t>(); }
    std::int8_t I8() { return Read<std::int8_t>(); }
    std::uint16_t U16() { return Read<std::uint16_t>(); }
    std::int16_t I16() { return Read<std::int16_t>(); }
    std::uint32_t U32() { return Read<std::uint32_t>(); }
    std::int32_t I32() { return Read<std::int32_t>(); }
    std::uint64_t U64() { return Read<std::uint64_t>(); }
    float F32() { return Read<float>(); }
    double F64() { return Read<double>(); }

    bool Bytes(void* out, std::size_t n) {
        if (!Has(n)) {
            if (n)
                std::memset(out, 0, n);
            return Fail();
        }
        std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    // out.size() numbers of one type, as that many Read<T>() calls would give them (all zeros and
    // a failed reader when they do not all fit). One copy on a little-endian host.
    template <typename T>
    bool Array(std::span<T> out) {
        static_assert(std::is_arithmetic_v<T>);
        if (!Has(out.size_bytes())) {
            std::fill(out.begin(), out.end(), T{});
            return Fail();
        }
        if constexpr (std::endian::native == std::endian::little) {
            if (!out.empty())
                std::memcpy(out.data(), m_data + m_pos, out.size_bytes());
            m_pos += out.size_bytes();
        } else {
            for (T& v : out)
                v = Read<T>();
        }
        return true;
    }
    bool U16s(std::span<std::uint16_t> out) { return Array(out); }
    bool U32s(std::span<std::uint32_t> out) { return Array(out); }
    bool F32s(std::span<float> out) { return Array(out); }
    // Replaces out by n numbers read as Array does (empty when they do not fit).
    template <typename T>
    bool ArrayInto(std::vector<T>& out, std::size_t n) {
        static_assert(std::is_arithmetic_v<T>);
        if (!m_ok || n > Remaining() / sizeof(T)) {
            out.clear();
            return Fail();
        }
        out.resize(n);
        return Array(std::span<T>(out));
    }
    // A fixed-size text field: the characters up to the first NUL, at most n.
    std::string FixedString(std::size_t n) {
        if (!Has(n)) {
            Fail();
            return {};
        }
        const char* p = reinterpret_cast<const char*>(m_data + m_pos);
        std::size_t len = 0;
        while (len < n && p[len])
            ++len;
        m_pos += n;
        return std::string(p, len);
    }

private:
    bool Fail() {
        m_ok = false;
        return false;
    }

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

class ByteWriter {
public:
    std::vector<std::uint8_t>& Buffer() { return m_buffer; }
    const std::vector<std::uint8_t>& Buffer() const { return m_buffer; }
    std::size_t Size() const { return m_buffer.size(); }

    template <typename T>
    void Write(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::size_t at = m_buffer.size();
        m_buffer.resize(at + sizeof(T));
        std::memcpy(m_buffer.data() + at, &value, sizeof(T));
    }
    void U8(std::uint8_t v) { Write(v); }
    void I8(std::int8_t v) { Write(v); }
    void U16(std::uint16_t v) { Write(v); }
    void I16(std::int16_t v) { Write(v); }
    void U32(std::uint32_t v) { Write(v); }
    void I32(std::int32_t v) { Write(v); }
    void U64(std::uint64_t v) { Write(v); }
    void F32(float v) { Write(v); }
    void F64(double v) { Write(v); }
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_buffer.insert(m_buffer.end(), p, p + n);
    }
    void Zeros(std::size_t n) { m_buffer.resize(m_buffer.size() + n, 0); }
    // A fixed-size text field, cut to n - 1 characters and padded with NULs.
    void FixedString(std::string_view s, std::size_t n) {
        if (n == 0)
            return;
        std::size_t len = s.size() < n - 1 ? s.size() : n - 1;
        Bytes(s.data(), len);
        Zeros(n - len);
    }
    // Overwrites a value written earlier (sizes and offsets known only later).
    template <typename T>
    void Patch(std::size_t at, T value) {
        if (at + sizeof(T) <= m_buffer.size())
            std::memcpy(m_buffer.data() + at, &value, sizeof(T));
    }

private:
    std::vector<std::uint8_t> m_buffer;
};
