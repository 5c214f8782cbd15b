#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/corvex_monitor/left_record/folder_claim.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::left_record {

// How often the writer looks whether its record and lock file are still in
// the folder: one removed meanwhile is made again within a second.
inline constexpr std::chrono::milliseconds watch_interval{500};

// Writes the record file on a thread of its own, so that a change made under
// the monitor lock costs a copy, not a write to disk: the latest record
// posted is written, those it replaced before their turn are not. Between
// writes it keeps the folder of its claim (see FolderClaim::keep), writes
// the record again when its file was removed or replaced, and tries a write
// that failed again.
class Writer {
public:
    // Why the record on disk is not the latest, or nothing when it is.
    using Told = std::function<void(const std::optional<std::string>&)>;
    // What was found gone and is made again, as a whole sentence.
    using Noticed = std::function<void(const std::string&)>;

    // `kept`: the record as it stands, on disk already when `onDisk`.
    // `told` hears each change of whether the record on disk is the latest:
    // why the first of a run of failures failed, and nothing at the first
    // success after them. `failing`: why the folder could not be written
    // just before.
    Writer(std::shared_ptr<FolderClaim> claim, std::vector<model::CorvexLeftVehicle> kept, bool onDisk, Told told,
           Noticed noticed = {}, std::optional<std::string> failing = std::nullopt);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void post(std::vector<model::CorvexLeftVehicle> entries);

    // Waits until what was posted before this call has been written, or its
    // write failed, or `wait` has passed; false then, and `told` hears that
    // the record on disk is not the latest until the write ends.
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
