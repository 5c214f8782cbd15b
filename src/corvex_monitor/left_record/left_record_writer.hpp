#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::left_record {

// Writes the record file on a thread of its own, so that a change made under
// the monitor lock costs a copy, not a write to disk: the latest record
// posted is written, those it replaced before their turn are not.
class Writer {
public:
    // `failed` is told why a write failed, when the one before it had not.
    Writer(std::filesystem::path dir, std::function<void(const std::string&)> failed);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void post(std::vector<model::CorvexLeftVehicle> entries);

    // Writes what was posted last, if it is not written yet, and ends the
    // thread; false when that took longer than `wait` (it then goes on alone).
    bool close(std::chrono::milliseconds wait);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace app_lib::corvex_monitor::left_record
