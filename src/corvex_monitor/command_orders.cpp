#include "src/corvex_monitor/command_orders.hpp"

#include <algorithm>

namespace app_lib::corvex_monitor {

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
                                                        const std::function<void()>& number) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = ++admissions_;
    auto page = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == order.page; });
    if (page != pages_.end()) {
        page->used = now;
        if (page->seq > order.seq) {
            return page->kind;
        }
    }
    if (kind != Kind::Other) {
        if (page == pages_.end()) {
            if (pages_.size() >= command_order_page_capacity) {
                pages_.erase(std::min_element(pages_.begin(), pages_.end(),
                                              [](const Page& a, const Page& b) { return a.used < b.used; }));
            }
            page = pages_.insert(pages_.end(), Page{order.page, 0, kind, now});
        }
        page->seq = order.seq;
        page->kind = kind;
    }
    number();
    return std::nullopt;
}

std::size_t CommandOrders::pages() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
}

}  // namespace app_lib::corvex_monitor
