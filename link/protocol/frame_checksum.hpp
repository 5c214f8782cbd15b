#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

// Sum of `len` bytes modulo 2^32, eight bytes per step.
uint32_t byte_sum(const uint8_t* data, size_t len);

}  // namespace corvex
