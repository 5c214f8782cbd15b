/*
 * Implements the little-endian wire encoding: BufferWriter appends fixed-width values,
 * length-prefixed strings and u16 counts to its vector and marks itself failed when a count cannot
 * fit in 16 bits, while BufferReader walks a borrowed byte range. Every read goes through take(),
 * which bounds-checks before moving the position. Floats travel as their IEEE bit patterns through
 * std::bit_cast, so float and integer paths share the same byte order.
 */
#include "link/protocol/buffer.hpp"

#include <bit>
#include <cstring>

#include "link/protocol/utf8.hpp"

namespace corvex {

namespace {
template <typename T>
void append_le(std::vector<uint8_t>& out, T v) {
    // Byte i carries bits 8i to 8i+7, lowest first, so 0x1234 becomes 0x34, 0x12.
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <typename T>
T load_le(const uint8_t* p) {
    T v = 0;
    // Each byte is cast to T before shifting so the shift happens at T's width; left as a promoted
    // int, a shift by 56 for u64 would exceed int's width.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}
}  // namespace

void BufferWriter::write_u16(uint16_t v) { append_le(bytes_, v); }
void BufferWriter::write_u32(uint32_t v) { append_le(bytes_, v); }
void BufferWriter::write_u64(uint64_t v) { append_le(bytes_, v); }
void BufferWriter::write_f32(float v) { append_le(bytes_, std::bit_cast<uint32_t>(v)); }
void BufferWriter::write_f64(double v) { append_le(bytes_, std::bit_cast<uint64_t>(v)); }

void BufferWriter::write_string(const std::string& v) {
    // The clipped length never exceeds 1024, so the u16 cast cannot wrap; only those first len
    // bytes are written, so a 1500-byte string is sent as its first 1024 bytes.
    const size_t len = utf8_clip_length(v, MAX_ENCODED_STRING_BYTES);
    write_u16(static_cast<uint16_t>(len));
    write_bytes(reinterpret_cast<const uint8_t*>(v.data()), len);
}

void BufferWriter::write_count(size_t count) {
    // An oversized count fails the writer and writes nothing, so the bytes never hold a truncated
    // count.
    if (count > MAX_WIRE_COUNT) {
        ok_ = false;
        return;
    }
    write_u16(static_cast<uint16_t>(count));
}

void BufferWriter::write_string_vector(const std::vector<std::string>& v) {
    write_count(v.size());
    // After a failed count no strings are written, so the bytes are left exactly as before the
    // call.
    if (!ok_) return;
    for (const auto& s : v) write_string(s);
}

bool BufferReader::take(size_t n, const uint8_t*& out) {
    // Written as a subtraction rather than pos_ + n > len_ so that a huge n cannot overflow; since
    // pos_ never passes len_, the difference is the bytes left, and on failure neither out nor
    // pos_ changes.
    if (len_ - pos_ < n) return false;
    out = data_ + pos_;
    pos_ += n;
    return true;
}

bool BufferReader::read_u8(uint8_t& out) {
    const uint8_t* p;
    if (!take(1, p)) return false;
    out = *p;
    return true;
}

bool BufferReader::read_u16(uint16_t& out) {
    const uint8_t* p;
    if (!take(2, p)) return false;
    out = load_le<uint16_t>(p);
    return true;
}

bool BufferReader::read_u32(uint32_t& out) {
    const uint8_t* p;
    if (!take(4, p)) return false;
    out = load_le<uint32_t>(p);
    return true;
}

bool BufferReader::read_u64(uint64_t& out) {
    const uint8_t* p;
    if (!take(8, p)) return false;
    out = load_le<uint64_t>(p);
    return true;
}

bool BufferReader::read_f32(float& out) {
    uint32_t bits;
    if (!read_u32(bits)) return false;
    out = std::bit_cast<float>(bits);
    return true;
}

bool BufferReader::read_f64(double& out) {
    uint64_t bits;
    if (!read_u64(bits)) return false;
    out = std::bit_cast<double>(bits);
    return true;
}

bool BufferReader::read_string(std::string& out) {
    uint16_t len;
    if (!read_u16(len)) return false;
    const uint8_t* p;
    // A body shorter than its length fails after the two length bytes were consumed, so unlike
    // fixed-width reads the position has moved by 2, while out is unchanged.
    if (!take(len, p)) return false;
    out.assign(reinterpret_cast<const char*>(p), len);
    return true;
}

bool BufferReader::read_string_vector(std::vector<std::string>& out) {
    uint16_t count;
    if (!read_u16(count)) return false;
    // out is cleared before the elements are read, so a failure midway leaves it holding the
    // strings read so far, with the position just after them.
    out.clear();
    for (uint16_t i = 0; i < count; ++i) {
        std::string s;
        if (!read_string(s)) return false;
        out.push_back(std::move(s));
    }
    return true;
}

}  // namespace corvex
