#include "src/corvex_monitor/operations/left_record_keeping.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "src/corvex_monitor/left_record/left_record_file.hpp"
#include "src/corvex_monitor/left_record/left_record_writer.hpp"
#include "src/corvex_monitor/left_vehicles.hpp"

namespace app_lib::corvex_monitor {

void corvex_monitor_keep_left_record(const SharedMonitorState& state, const std::filesystem::path& dir) {
    if (dir.empty()) {
        state->locked([](CorvexMonitorInner& inner) {
            push_log(inner, "warn", "connection", "没有状态目录：离开的飞行器记录只保存在内存中");
        });
        return;
    }
    const std::uint64_t now = state->locked([](CorvexMonitorInner& inner) { return inner.now_ms(); });
    left_record::Loaded loaded = left_record::load_record(dir, left_vehicle_capacity, now);
    std::shared_ptr<left_record::Writer> writer;
    if (loaded.writable) {
        // The thread may outlive the monitor after an exit that gave up waiting.
        std::weak_ptr<MonitorState> weak = state;
        writer = std::make_shared<left_record::Writer>(dir, [weak, dir](const std::string& why) {
            if (const auto monitor = weak.lock()) {
                monitor->locked([&](CorvexMonitorInner& inner) {
                    push_log(inner, "warn", "connection", fmt::format("离开的飞行器记录无法写入 {}：{}", dir.string(), why));
                });
            }
        });
    }
    state->locked([&](CorvexMonitorInner& inner) {
        for (const auto& warning : loaded.warnings) push_log(inner, "warn", "connection", warning);
        inner.vehiclesLeft.assign(loaded.entries.begin(), loaded.entries.end());
        // One kept before goes after the lock: it writes what it was given as it goes.
        writer = std::exchange(inner.leftRecordWriter, std::move(writer));
    });
}

bool corvex_monitor_exit_inner(const SharedMonitorState& state, std::chrono::milliseconds wait) {
    auto writer = state->locked([](CorvexMonitorInner& inner) {
        leave_session_vehicle(inner, LeavingCause::Exited);
        return std::exchange(inner.leftRecordWriter, nullptr);
    });
    return !writer || writer->close(wait);
}

}  // namespace app_lib::corvex_monitor
