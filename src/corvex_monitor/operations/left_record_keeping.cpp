/*
 * Sets up where the record of vehicles left is kept. It checks the folder claim, cleans and reads
 * the folder, writes the record back when needed, and builds a Writer for later changes. It then
 * moves the loaded entries and the writer into the monitor in one locked step. The Writer's
 * callbacks reach the monitor through a weak pointer and also report through told and noticed.
 * Settle and exit use that same writer through inner.leftRecordWriter; exit removes it, so later
 * changes are not written.
 */
#include "src/corvex_monitor/operations/left_record_keeping.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/corvex_monitor/left_record/left_record_file.hpp"
#include "src/corvex_monitor/left_record/left_record_writer.hpp"
#include "src/corvex_monitor/left_vehicles.hpp"

namespace app_lib::corvex_monitor {

namespace {

using left_record::FolderClaim;

// Why the record cannot be kept in the claimed folder from the start, or nothing.
std::optional<std::string> unusable(const FolderClaim& claim) {
    // Held means usable. InUse turns into in_use_text for the folder, and Unusable falls through
    // to the claim's own reason.
    switch (claim.outcome()) {
        case FolderClaim::Outcome::Held:
            return std::nullopt;
        case FolderClaim::Outcome::InUse:
            return left_record::in_use_text(claim.dir());
        case FolderClaim::Outcome::Unusable:
            break;
    }
    return claim.why();
}

void log_not_kept(CorvexMonitorInner& inner, const std::filesystem::path& dir, const std::string& why) {
    if (dir.empty()) {
        push_log(inner, "warn", "connection", "没有状态目录：离开的飞行器记录只保存在内存中");
    } else {
        push_log(inner, "warn", "connection",
                 fmt::format("离开的飞行器记录无法保存在 {}：{}；重启后不会记得留在空中的飞行器", dir.string(), why));
    }
}

}  // namespace

void corvex_monitor_keep_left_record(const SharedMonitorState& state, std::shared_ptr<FolderClaim> claim,
                                     LeftRecordTold told, LeftRecordNoticed noticed) {
    // Copied now, because the claim is moved into the Writer below.
    const std::filesystem::path dir = claim->dir();
    std::optional<std::string> notKept = unusable(*claim);
    left_record::Loaded loaded;
    std::shared_ptr<left_record::Writer> writer;
    // Only a usable folder is cleaned and read; otherwise loaded stays default, with no entries.
    if (!notKept) {
        left_record::remove_leftover_temporaries(dir);
        // The monitor's clock is read under the lock, so the load judges entries by the monitor's
        // time.
        const std::uint64_t now = state->locked([](CorvexMonitorInner& inner) { return inner.now_ms(); });
        loaded = left_record::load_record(dir, left_vehicle_capacity, now);
        // A load blocked by a file that cannot be read now makes the record not kept.
        notKept = loaded.blocked;
    }
    // A writer is made for any held folder whose load was not blocked, even if the write below
    // fails; it then starts with that reason as its last argument.
    if (claim->outcome() == FolderClaim::Outcome::Held && !loaded.blocked) {
        // What was dropped of the file must not stay in it, nor the file be lost before the rest is written.
        if (!notKept && loaded.rewrite) notKept = left_record::save_record(dir, loaded.entries);
        if (!notKept && !loaded.rewrite) notKept = left_record::try_writing(dir, loaded.entries);
        // An empty record counts as not on disk, even when the write succeeded.
        const bool onDisk = !notKept && !loaded.entries.empty();
        // The thread may outlive the monitor after an exit that gave up waiting.
        std::weak_ptr<MonitorState> weak = state;
        writer = std::make_shared<left_record::Writer>(
            std::move(claim), loaded.entries, onDisk,
            [weak, dir, told](const std::optional<std::string>& why) {
                // If the monitor is gone, nothing is logged, but told still hears the change.
                if (const auto monitor = weak.lock()) {
                    monitor->locked([&](CorvexMonitorInner& inner) {
                        inner.leftRecordNotKept = why;
                        if (why) {
                            push_log(inner, "warn", "connection",
                                     fmt::format("离开的飞行器记录无法写入 {}：{}", dir.string(), *why));
                        } else {
                            push_log(inner, "info", "connection",
                                     fmt::format("离开的飞行器记录已重新写入 {}", dir.string()));
                        }
                    });
                }
                if (told) told(why);
            },
            [weak, noticed](const std::string& what) {
                if (const auto monitor = weak.lock()) {
                    monitor->locked([&](CorvexMonitorInner& inner) { push_log(inner, "warn", "connection", what); });
                }
                if (noticed) noticed(what);
            },
            notKept);
    }
    // All of this happens in one locked step: warnings are logged, the loaded entries replace
    // vehiclesLeft, the live entry is cleared and the writers are swapped.
    state->locked([&](CorvexMonitorInner& inner) {
        for (const auto& warning : loaded.warnings) push_log(inner, "warn", "connection", warning);
        if (notKept) log_not_kept(inner, dir, *notKept);
        inner.leftRecordNotKept = notKept;
        inner.leftRecordSetAside = loaded.setAside;
        inner.leftRecordLive.reset();
        inner.vehiclesLeft.assign(loaded.entries.begin(), loaded.entries.end());
        // One kept before goes after the lock: it writes what it was given as it goes.
        writer = std::exchange(inner.leftRecordWriter, std::move(writer));
    });
    // noticed and told run after the lock is released.
    if (loaded.setAside && noticed) {
        noticed(fmt::format("vehicles left in the air may be missing from the record: {}", *loaded.setAside));
    }
    if (notKept && told) told(notKept);
}

void corvex_monitor_settle_left_record(const SharedMonitorState& state, std::chrono::milliseconds wait) {
    // The writer is copied under the lock; settle waits outside it, so other callers are not
    // blocked during the wait.
    const auto writer = state->locked([](CorvexMonitorInner& inner) { return inner.leftRecordWriter; });
    if (writer) writer->settle(wait);
}

std::optional<std::string> corvex_monitor_exit_inner(const SharedMonitorState& state,
                                                     std::chrono::milliseconds wait) {
    struct AtExit {
        std::shared_ptr<left_record::Writer> writer;
        std::size_t left = 0;
        std::optional<std::string> notKept;
    };
    auto at = state->locked([](CorvexMonitorInner& inner) {
        // The vehicle leaves before the writer is taken out, so its "exited" entry is among what
        // close writes.
        leave_session_vehicle(inner, LeavingCause::Exited);
        return AtExit{std::exchange(inner.leftRecordWriter, nullptr), inner.vehiclesLeft.size(),
                      inner.leftRecordNotKept};
    });
    // close waits at most `wait`, and its reason, if any, is the answer.
    if (at.writer) return at.writer->close(wait);
    // Never kept on disk: only vehicles left are lost.
    if (at.left == 0) return std::nullopt;
    // For example, two vehicles left with no recorded reason give "2 vehicle(s) left in the air
    // are not on disk: not kept".
    return fmt::format("{} vehicle(s) left in the air are not on disk: {}", at.left,
                       at.notKept.value_or("not kept"));
}

}  // namespace app_lib::corvex_monitor
