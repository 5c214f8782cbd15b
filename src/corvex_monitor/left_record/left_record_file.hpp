#pragma once
// The file that keeps the record of vehicles left without this station
// across the program's runs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/result.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::left_record {

inline constexpr std::string_view file_name = "left-vehicles.json";
// 32 entries take about 32 KiB: a larger file is none this program wrote.
inline constexpr std::uintmax_t max_file_bytes = 1 << 20;
// Of the file's layout; a file of another is set aside.
inline constexpr std::uint64_t file_version = 1;

// {"version":1,"vehiclesLeft":[…]}, each entry as the snapshot writes it.
std::string record_text(const std::vector<model::CorvexLeftVehicle>& entries);

// The entries of a record file's text, oldest left first, or why it is none.
tolvane::Result<std::vector<model::CorvexLeftVehicle>, std::string> parse_record(std::string_view text);

struct Loaded {
    std::vector<model::CorvexLeftVehicle> entries;  // the newest `capacity`
    std::vector<std::string> warnings;
    // False while a bad file could not be set aside: writing would lose it.
    bool writable = true;
};

// Reads the record in `dir`; no file is an empty record. A file that cannot
// be read or holds no record is renamed aside as "left-vehicles.json.bad-"
// and `nowMs`, with a warning, and the record starts empty.
Loaded load_record(const std::filesystem::path& dir, std::size_t capacity, std::uint64_t nowMs);

// Writes the whole record into `dir` (made when missing): a file of its own,
// flushed to disk, then renamed over the record. Why, when it could not.
std::optional<std::string> save_record(const std::filesystem::path& dir,
                                       const std::vector<model::CorvexLeftVehicle>& entries);

}  // namespace app_lib::corvex_monitor::left_record
