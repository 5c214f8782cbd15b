#pragma once
// The text of the record of vehicles left: written whole, read entry by entry
// so that an entry that is no vehicle's costs only itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/result.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::left_record {

// Of the file's layout; a file of another is no record.
inline constexpr std::uint64_t file_version = 1;

// {"version":1,"vehiclesLeft":[…]}, each entry as the snapshot writes it.
std::string record_text(const std::vector<model::CorvexLeftVehicle>& entries);

// What a record's text holds.
struct Parsed {
    // The newest `capacity` entries, oldest left first; a vehicle named twice
    // keeps its later leaving.
    std::vector<model::CorvexLeftVehicle> entries;
    // Vehicles beyond the newest `capacity`.
    std::size_t beyond = 0;
    // Why each entry that names no vehicle was passed over ("entry 3: …").
    std::vector<std::string> bad;
};

// The entries of a record's text, or why it is none. A byte that is not
// UTF-8, or a field of the wrong kind, costs the entry that holds it; text
// that is no JSON past some entries costs those after it.
tolvane::Result<Parsed, std::string> parse_record(std::string_view text, std::size_t capacity);

}  // namespace app_lib::corvex_monitor::left_record
