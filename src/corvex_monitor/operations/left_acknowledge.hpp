#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/operations/operation_result.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Ends the entry of a vehicle left without this station, for every page;
// with `leftAtMs`, only the leaving of that time. A key that names no entry,
// or a newer leaving, changes nothing: another page may have acknowledged it
// first, or the vehicle was linked and left again since. Fails with "left
// vehicle key is empty".
OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_acknowledge_left_inner(
    const SharedMonitorState& state, const std::string& key, std::optional<std::uint64_t> leftAtMs = std::nullopt);

}  // namespace app_lib::corvex_monitor
