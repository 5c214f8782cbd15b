#pragma once
#include <cstddef>

namespace corvex {

// Compares two byte sequences (strings or byte vectors) without stopping at
// the first difference, so the time taken does not tell how much of a secret
// or tag was right. Lengths are not secret.
template <typename A, typename B>
bool equal_in_constant_time(const A& a, const B& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    }
    return diff == 0;
}

}  // namespace corvex
