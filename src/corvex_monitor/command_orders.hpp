#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/corvex_monitor/model/command_order.hpp"

namespace app_lib::corvex_monitor {

// How long past the later of its answer window and its arrival a page's
// last Land or Return is kept (this gateway's wall clock): room for the
// page's estimate of this clock to be off, so that a command the page issued
// before it and still inside its own window is refused by the page's order.
inline constexpr std::uint64_t command_order_keep_margin_ms = 10'000;
// Farthest ahead of its arrival that a Land's or Return's answer window keeps
// it: a page estimates this clock, so a window far beyond is made up or
// measured across a step of this clock; a page's windows are a few seconds.
inline constexpr std::uint64_t command_order_max_window_ms = 15 * 60'000;
// A page id is a short random token of the page.
inline constexpr std::size_t command_order_page_max_bytes = 64;

// "command order page must be 1 to 64 bytes" or "command order seq must be at
// least 1" for an order that names no page or no place; nothing when sound.
std::optional<std::string> malformed_command_order(const model::CorvexCommandOrder& order);

// The Land or Return each page had accepted last, so that nothing a page
// issued before it (a lower seq) is sent after it, however late its request
// arrives within its answer window. A page is forgotten only once its
// entry's time is up, never to make room: what is held grows only with the
// rate at which Lands and Returns are taken. A lock of its own, never held
// with the monitor lock.
class CommandOrders {
public:
    // The kind of flight command being admitted.
    enum class Kind { Other, Land, Return };

    // Refuses a command whose page had a Land or Return with a higher seq
    // accepted: the kind of that one. Otherwise admits it, a Land or Return
    // becoming its page's latest, and runs `number` before any later command
    // of any page is admitted: what `number` gives the command (its message
    // id) then comes before what a later Land or Return of the page gets.
    // `nowMs` is this gateway's wall clock, the clock of answer windows.
    std::optional<Kind> admit(const model::CorvexCommandOrder& order, Kind kind, std::uint64_t nowMs,
                              const std::function<void()>& number);

    // Pages remembered, for tests of the bound.
    std::size_t pages() const;

private:
    struct Page {
        std::uint64_t seq = 0;  // of its latest Land or Return
        Kind kind = Kind::Land;
        std::multimap<std::uint64_t, std::string>::iterator expiry;
    };

    void forget_expired(std::uint64_t nowMs);

    mutable std::mutex mutex_;
    std::map<std::string, Page, std::less<>> pages_;
    std::multimap<std::uint64_t, std::string> expiries_;  // when each page's entry ends
};

}  // namespace app_lib::corvex_monitor
