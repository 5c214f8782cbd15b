#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/corvex_monitor/model/command_order.hpp"

namespace app_lib::corvex_monitor {

// Pages whose last Land or Return is remembered: a page lives as long as one
// load of it, and a few are open at a time; a client that makes up page ids
// pushes out only the ones least recently used.
inline constexpr std::size_t command_order_page_capacity = 64;
// A page id is a short random token of the page.
inline constexpr std::size_t command_order_page_max_bytes = 64;

// "command order page must be 1 to 64 bytes" or "command order seq must be at
// least 1" for an order that names no page or no place; nothing when sound.
std::optional<std::string> malformed_command_order(const model::CorvexCommandOrder& order);

// The Land or Return each page had accepted last, so that nothing a page
// issued before it (a lower seq) is sent after it, however late its request
// arrives. A lock of its own, never held with the monitor lock.
class CommandOrders {
public:
    // The kind of flight command being admitted.
    enum class Kind { Other, Land, Return };

    // Refuses a command whose page had a Land or Return with a higher seq
    // accepted: the kind of that one. Otherwise admits it, a Land or Return
    // becoming its page's latest, and runs `number` before any later command
    // of any page is admitted: what `number` gives the command (its message
    // id) then comes before what a later Land or Return of the page gets.
    std::optional<Kind> admit(const model::CorvexCommandOrder& order, Kind kind, const std::function<void()>& number);

    // Pages remembered, for tests of the bound.
    std::size_t pages() const;

private:
    struct Page {
        std::string id;
        std::uint64_t seq = 0;  // of its latest Land or Return
        Kind kind = Kind::Land;
        std::uint64_t used = 0;  // when last met, in admissions
    };

    mutable std::mutex mutex_;
    std::vector<Page> pages_;
    std::uint64_t admissions_ = 0;
};

}  // namespace app_lib::corvex_monitor
