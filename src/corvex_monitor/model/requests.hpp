#pragma once
// What the page sends to stop the monitor and to acknowledge a vehicle left
// without this station.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "src/json/record.hpp"

namespace app_lib::corvex_monitor::model {

// Why the page stops the monitor: its operator's Stop, the end of its
// operating session, or a switch to another vehicle.
enum class StopReason { Operator, SessionEnd, Switch };

struct CorvexMonitorStopRequest {
    StopReason reason = StopReason::Operator;
};

// `leftAtMs` names the leaving the page was shown: a newer leaving of the
// same vehicle is not ended by it.
struct CorvexLeftAcknowledgeRequest {
    std::string key;
    std::optional<std::uint64_t> leftAtMs;
};

}  // namespace app_lib::corvex_monitor::model

template <>
struct tolvane::json::Words<app_lib::corvex_monitor::model::StopReason> {
    static constexpr std::array<std::string_view, 3> words = {"operator", "session-end", "switch"};
};

template <>
struct tolvane::json::Record<app_lib::corvex_monitor::model::CorvexMonitorStopRequest> {
    using T = app_lib::corvex_monitor::model::CorvexMonitorStopRequest;
    static constexpr std::string_view name = "CorvexMonitorStopRequest";
    // An empty object stops for the operator, as no body does.
    static constexpr auto fields = std::tuple{defaulted_field("reason", &T::reason)};
};

template <>
struct tolvane::json::Record<app_lib::corvex_monitor::model::CorvexLeftAcknowledgeRequest> {
    using T = app_lib::corvex_monitor::model::CorvexLeftAcknowledgeRequest;
    static constexpr std::string_view name = "CorvexLeftAcknowledgeRequest";
    static constexpr auto fields = std::tuple{field("key", &T::key), field("leftAtMs", &T::leftAtMs)};
};
