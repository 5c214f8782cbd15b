// Any bytes as the record file of vehicles left: read into entries or
// refused with a reason, never a crash; what is read writes back to a text
// that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/corvex_monitor/left_record/left_record_file.hpp"

namespace left_record = app_lib::corvex_monitor::left_record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = left_record::parse_record(text);
    if (!entries) {
        if (entries.error().empty()) std::abort();
        return 0;
    }
    const std::string written = left_record::record_text(entries.value());
    auto again = left_record::parse_record(written);
    if (!again || left_record::record_text(again.value()) != written) std::abort();
    return 0;
}
