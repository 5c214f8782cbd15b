#pragma once
// The claim of one program on the folder that keeps its record: two programs
// on one folder would write over each other's record.
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::corvex_monitor::left_record {

// Held open and locked while the folder is claimed; never removed, so that
// every program locks the same file.
inline constexpr std::string_view lock_name = "left-vehicles.lock";

class FolderClaim {
public:
    enum class Outcome { Held, InUse, Unusable };

    // Makes `dir` when missing (0700) and locks it for this process. The
    // system releases the lock when the process ends, however it ends. An
    // empty `dir` (no folder known), and one that another user owns or may
    // write, is Unusable.
    static FolderClaim claim(std::filesystem::path dir);

    FolderClaim(FolderClaim&& other) noexcept;
    FolderClaim& operator=(FolderClaim&& other) noexcept;
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;
    ~FolderClaim();

    const std::filesystem::path& dir() const { return dir_; }
    Outcome outcome() const { return outcome_; }
    // Why the folder cannot be used, when Unusable.
    const std::string& why() const { return why_; }

private:
    FolderClaim(std::filesystem::path dir, Outcome outcome, std::string why, int fd)
        : dir_(std::move(dir)), outcome_(outcome), why_(std::move(why)), fd_(fd) {}

    std::filesystem::path dir_;
    Outcome outcome_;
    std::string why_;
    int fd_ = -1;
};

}  // namespace app_lib::corvex_monitor::left_record
