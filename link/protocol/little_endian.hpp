#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

// Reads an unsigned little-endian value of T's width at `p` (any alignment).
template <typename T>
T load_le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | static_cast<T>(static_cast<T>(p[i]) << (8 * i)));
    return v;
}

}  // namespace corvex
