#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace app_lib::corvex_monitor::model {

// Compact JSON of a record, keys in declaration order. Text that is not
// UTF-8 (it may come from the network) is replaced, never refused.
template <typename T>
std::string to_json_text(const T& record) {
    const nlohmann::ordered_json j = record;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace app_lib::corvex_monitor::model
