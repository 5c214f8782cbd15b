/*
 * Checks command orders for shape and keeps, for each page, the seq and kind of its latest
 * accepted Land or Return, so that a command the page issued earlier is refused. One mutex guards
 * two maps: pages_ keyed by page id, and expiries_ keyed by end time. Each page holds an iterator
 * to its own expiry node, so an entry can be reached from either side. Every admit first drops the
 * entries whose end has passed, so pages are removed only by age.
 */
#include "src/corvex_monitor/command_orders.hpp"

#include <algorithm>

namespace app_lib::corvex_monitor {

namespace {

// The end of an accepted Land's or Return's entry: past its answer window,
// whichever way either clock was stepped.
std::uint64_t entry_end(const model::CorvexCommandOrder& order, std::uint64_t nowMs) {
    // The window is capped at 15 minutes past arrival, e.g. an answerBy far in the future counts
    // as nowMs + 900000.
    const std::uint64_t farthest = nowMs + command_order_max_window_ms;
    // A missing window counts as the farthest, and one already past is raised to nowMs, so with
    // the margin an entry lasts from 10 s to 15 min 10 s.
    const std::uint64_t window = std::clamp(order.answerByMs.value_or(farthest), nowMs, farthest);
    return window + command_order_keep_margin_ms;
}

}  // namespace

std::optional<std::string> malformed_command_order(const model::CorvexCommandOrder& order) {
    if (order.page.empty() || order.page.size() > command_order_page_max_bytes) {
        return std::string("command order page must be 1 to 64 bytes");
    }
    if (order.seq == 0) {
        return std::string("command order seq must be at least 1");
    }
    return std::nullopt;
}

std::optional<CommandOrders::Kind> CommandOrders::admit(const model::CorvexCommandOrder& order, Kind kind,
                                                        std::uint64_t nowMs, const std::function<void()>& number) {
    std::lock_guard lock(mutex_);
    forget_expired(nowMs);
    auto page = pages_.find(order.page);
    // The test is strictly greater, so a command carrying the page's own latest seq is still
    // admitted.
    if (page != pages_.end() && page->second.seq > order.seq) {
        return page->second.kind;
    }
    // Other commands are numbered but never recorded, so they never hold anything back.
    if (kind != Kind::Other) {
        if (page == pages_.end()) {
            const auto expiry = expiries_.emplace(entry_end(order, nowMs), order.page);
            pages_.emplace(order.page, Page{order.seq, kind, expiry});
        } else {
            // What the page issued before the earlier one may still be inside its window.
            const std::uint64_t end = std::max(entry_end(order, nowMs), page->second.expiry->first);
            // The old expiry node is erased before the new one is inserted, which keeps exactly
            // one node per page.
            expiries_.erase(page->second.expiry);
            page->second = Page{order.seq, kind, expiries_.emplace(end, order.page)};
        }
    }
    // number runs under the lock, so ids follow the order of admission across all pages.
    number();
    return std::nullopt;
}

void CommandOrders::forget_expired(std::uint64_t nowMs) {
    // The test is strict, so an entry ending exactly at nowMs is still kept.
    while (!expiries_.empty() && expiries_.begin()->first < nowMs) {
        pages_.erase(expiries_.begin()->second);
        expiries_.erase(expiries_.begin());
    }
}

std::size_t CommandOrders::pages() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
}

}  // namespace app_lib::corvex_monitor
