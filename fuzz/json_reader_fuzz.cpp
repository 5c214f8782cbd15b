// Any bytes through the typed reader: it must answer (record or message)
// without crashing, and an accepted configuration must read back the same
// from its own JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/model/config.hpp"
#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/model/records.hpp"
#include "src/json/typed_reader.hpp"

namespace model = app_lib::corvex_monitor::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = tolvane::json::read_text<model::CorvexMonitorConfig>(text);
    if (config.ok()) {
        auto again = tolvane::json::read_text<model::CorvexMonitorConfig>(model::to_json_text(*config));
        config->sharedSecret.clear();
        if (!again.ok() || !(*again == *config)) {
            std::abort();
        }
    } else if (config.error().message.empty()) {
        std::abort();
    }
    auto command = tolvane::json::read_text<model::CorvexMonitorCommand>(text);
    if (!command.ok() && command.error().message.empty()) {
        std::abort();
    }
    return 0;
}
