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

#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::left_record {

inline constexpr std::string_view file_name = "left-vehicles.json";
// A record of the newest 32 takes about 20 KiB, one of 10,000 (an older
// program's, or one written by hand) about 6 MB: its newest 32 are read. A
// larger file is no record; it is set aside whole.
inline constexpr std::uintmax_t max_file_bytes = 16 << 20;

struct Loaded {
    std::vector<model::CorvexLeftVehicle> entries;  // the newest `capacity`
    std::vector<std::string> warnings;
    // Why the record may not be written this run, when so: a file that could
    // not be read now (it may hold a record: writing over it would lose it),
    // or one that could not be set aside.
    std::optional<std::string> blocked;
    // What of the file did not come into the record, naming where the file
    // as it was is kept; the operator is to hear of it.
    std::optional<std::string> setAside;
    // The file still holds what did not come into the record: `entries` are
    // to be written over it now.
    bool rewrite = false;
};

// Reads the record in `dir`; no file is an empty record. Entries that name no
// vehicle, and vehicles beyond the newest `capacity`, are dropped: the file is
// kept beside the record as "left-vehicles.json.bad-" and `nowMs` (a second
// name for it, until the record is written anew), with a warning and
// `setAside`. A file read whole that holds no record, or that is no regular
// file or too large to be one, is renamed so, and the record starts empty.
// One that cannot be read (no permission, a failing disk) is left as it is:
// the record starts empty and is `blocked`.
Loaded load_record(const std::filesystem::path& dir, std::size_t capacity, std::uint64_t nowMs);

// Which file a path names: its device and inode.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file `path` names (not following a link), or nothing when there is none.
std::optional<FileId> file_id(const std::filesystem::path& path);

// The record files a save replaced and wrote.
struct Replaced {
    std::optional<FileId> before;  // just before it was replaced; nothing when there was none
    FileId written;
};

// Writes the whole record into `dir` (made when missing, 0700): a file of its
// own, made afresh (0600) and flushed to disk, then renamed over the record,
// which `replaced` (when given) then tells of. Why, when it could not.
std::optional<std::string> save_record(const std::filesystem::path& dir,
                                       const std::vector<model::CorvexLeftVehicle>& entries,
                                       Replaced* replaced = nullptr);

// Whether the record could be written into `dir`: its text is written and
// flushed as save_record does, then removed, so that the record stays as it
// is. Why, when it could not.
std::optional<std::string> try_writing(const std::filesystem::path& dir,
                                       const std::vector<model::CorvexLeftVehicle>& entries);

// Makes `dir` and the folders above it that are missing, each 0700 whatever
// the file-creation mask; folders that exist are left as they are. Why, when
// it could not.
std::optional<std::string> make_folder(const std::filesystem::path& dir);

// Removes the temporary files of save_record that a program ended before it
// renamed them left in `dir`. Only while no other program writes there.
void remove_leftover_temporaries(const std::filesystem::path& dir);

}  // namespace app_lib::corvex_monitor::left_record
