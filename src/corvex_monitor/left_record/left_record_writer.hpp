#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::left_record {

// Writes the record file on a thread of its own, so that a change made under
// the monitor lock costs a copy, not a write to disk: the latest record
// posted is written, those it replaced before their turn are not.
class Writer {
public:
    // Why the record on disk is not the latest, or nothing when it is.
    using Told = std::function<void(const std::optional<std::string>&)>;

    // `told` hears each change of whether the writes succeed: why the first
    // of a run of failures failed, and nothing at the first success after
    // them. `failing`: why the folder could not be written just before.
    Writer(std::filesystem::path dir, Told told, std::optional<std::string> failing = std::nullopt);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void post(std::vector<model::CorvexLeftVehicle> entries);

    // Waits until what was posted before this call has been written, or its
    // write failed, or `wait` has passed; false then.
    bool settle(std::chrono::milliseconds wait);

    // Writes what was posted last if it is not on disk yet (once more, when
    // its write failed), and ends the thread. Why the record on disk is not
    // the last posted, or nothing when it is; a close that took longer than
    // `wait` leaves the thread to go on alone and says so.
    std::optional<std::string> close(std::chrono::milliseconds wait);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace app_lib::corvex_monitor::left_record
