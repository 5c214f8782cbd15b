#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvex {

inline constexpr size_t MAX_ENCODED_STRING_BYTES = 1024;
inline constexpr size_t MAX_WIRE_COUNT = 65535;

// Append-only little-endian byte sink. A write that cannot be represented on
// the wire (a list count above 65,535) marks the writer failed instead of
// emitting a wrapped count; encoders check `ok()` before using the bytes.
class BufferWriter {
public:
    void write_u8(uint8_t v) { bytes_.push_back(v); }
    void write_u16(uint16_t v);
    void write_u32(uint32_t v);
    void write_u64(uint64_t v);
    void write_f32(float v);
    void write_f64(double v);
    // u16 length + bytes, clipped to 1024 bytes on a UTF-8 boundary.
    void write_string(const std::string& v);
    // u16 count + strings; a count above 65,535 fails the writer.
    void write_string_vector(const std::vector<std::string>& v);
    // u16 count for a list that follows; a count above 65,535 fails the writer.
    void write_count(size_t count);
    void write_bytes(const uint8_t* data, size_t len) { bytes_.insert(bytes_.end(), data, data + len); }

    void reserve(size_t n) { bytes_.reserve(n); }
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    bool ok_ = true;
};

// Little-endian cursor over bytes it does not own. A failed read of a fixed
// width leaves the output and the position untouched.
class BufferReader {
public:
    BufferReader(const uint8_t* data, size_t len) : data_(data), len_(len) {}
    explicit BufferReader(const std::vector<uint8_t>& bytes) : BufferReader(bytes.data(), bytes.size()) {}

    bool read_u8(uint8_t& out);
    bool read_u16(uint16_t& out);
    bool read_u32(uint32_t& out);
    bool read_u64(uint64_t& out);
    bool read_f32(float& out);
    bool read_f64(double& out);
    bool read_string(std::string& out);
    bool read_string_vector(std::vector<std::string>& out);

    size_t position() const { return pos_; }
    size_t remaining() const { return len_ - pos_; }
    bool at_end() const { return pos_ == len_; }

private:
    bool take(size_t n, const uint8_t*& out);

    const uint8_t* data_;
    size_t len_;
    size_t pos_ = 0;
};

}  // namespace corvex
