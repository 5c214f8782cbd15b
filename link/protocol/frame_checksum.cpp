/*
 * Sums bytes eight at a time by spreading the even-position and odd-position bytes of each word
 * into separate accumulators of four 16-bit lanes.
 */
#include "link/protocol/frame_checksum.hpp"

#include <algorithm>
#include <cstring>

namespace corvex {

namespace {
// Keeps bytes 0, 2, 4 and 6, placing each one in the low half of a 16-bit lane.
constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
// 16-bit lanes gain at most 2 x 255 per word; flush before they can carry.
constexpr size_t kWordsPerFlush = 128;

uint32_t fold_lanes(uint64_t lanes) {
    return static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
}
}  // namespace

uint32_t byte_sum(const uint8_t* data, size_t len) {
    uint32_t sum = 0;
    size_t i = 0;
    // Each pass takes at most kWordsPerFlush whole words and then folds its lanes into sum; the
    // bytes left over are added one by one below.
    while (len - i >= 8) {
        const size_t words = std::min((len - i) / 8, kWordsPerFlush);
        uint64_t lanes_a = 0;
        uint64_t lanes_b = 0;
        for (size_t w = 0; w < words; ++w, i += 8) {
            uint64_t v;
            std::memcpy(&v, data + i, 8);
            lanes_a += v & kEvenBytes;
            lanes_b += (v >> 8) & kEvenBytes;
        }
        sum += fold_lanes(lanes_a) + fold_lanes(lanes_b);
    }
    for (; i < len; ++i) sum += data[i];
    return sum;
}

}  // namespace corvex
