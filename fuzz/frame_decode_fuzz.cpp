// Decodes arbitrary bytes as a frame; a frame that decodes must re-encode to
// exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/protocol/protocol_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const corvex::ProtocolCodec codec;
    const uint64_t now_ms = size > 0 ? uint64_t{data[0]} * 1000 : 0;
    const corvex::DecodeResult result = codec.decode(data, size, now_ms);
    if (result.consumed > size) __builtin_trap();
    if (result.code != corvex::ErrorCode::OK) return 0;
    const auto again = codec.encode(result.envelope, false);
    if (again.size() != result.consumed || std::memcmp(again.data(), data, again.size()) != 0) __builtin_trap();
    return 0;
}
