// Any bytes as the record file of vehicles left: read into entries or
// refused with a reason, never a crash; no more entries than asked for, each
// reason said; what is read writes back to a text that reads the same, whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/corvex_monitor/left_record/record_text.hpp"

namespace left_record = app_lib::corvex_monitor::left_record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t capacity = 4;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = left_record::parse_record(text, capacity);
    if (!parsed) {
        if (parsed.error().empty()) std::abort();
        return 0;
    }
    if (parsed.value().entries.size() > capacity) std::abort();
    for (const auto& why : parsed.value().bad) {
        if (why.empty()) std::abort();
    }
    const std::string written = left_record::record_text(parsed.value().entries);
    auto again = left_record::parse_record(written, capacity);
    if (!again || !again.value().bad.empty() || again.value().beyond != 0 ||
        left_record::record_text(again.value().entries) != written) {
        std::abort();
    }
    return 0;
}
