#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/desktop/page_commands/page_command_table.hpp"

namespace app_lib::desktop {

template <typename T>
Answer record_answer(const T& record) {
    return corvex_monitor::model::to_json_text(record);
}

// Answers already held as JSON values (shell and gateway records); text that
// is not UTF-8 is replaced, as for the monitor's records.
inline Answer record_answer(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <typename T>
Answer operation_answer(const corvex_monitor::OperationResult<T>& result) {
    if (!result) return tolvane::err(result.error());
    return record_answer(result.value());
}

}  // namespace app_lib::desktop
