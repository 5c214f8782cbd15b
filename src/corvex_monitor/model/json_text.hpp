#pragma once
#include <string>

#include "src/json/json_writer.hpp"

namespace app_lib::corvex_monitor::model {

// Compact JSON of a record, keys in declaration order. Text that is not
// UTF-8 (it may come from the network) is replaced, never refused.
template <typename T>
std::string to_json_text(const T& record) {
    std::string out;
    tolvane::json::Writer(out).value(record);
    return out;
}

}  // namespace app_lib::corvex_monitor::model
