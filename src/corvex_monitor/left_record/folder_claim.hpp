#pragma once
// The claim of one program on the folder that keeps its record: two programs
// on one folder would write over each other's record.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::corvex_monitor::left_record {

// Held open and locked while the folder is claimed, so that every program
// locks the same file; made again when it is removed meanwhile.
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
    // How the claim went at the start.
    Outcome outcome() const { return outcome_; }
    // Why the folder cannot be used, when Unusable.
    const std::string& why() const { return why_; }

    struct Kept {
        // Why the folder is not held now (another program holds it, it cannot
        // be used), or nothing while it is.
        std::optional<std::string> notHeld;
        // The lock file held was gone or replaced; a new one is locked.
        bool relocked = false;
    };
    // Sees that the folder is still this program's: there (made again when
    // it is gone), this user's alone, and its lock file the one locked (one
    // gone or replaced is made and locked again, unless another program
    // locked it first). For one caller at a time.
    Kept keep();

private:
    FolderClaim(std::filesystem::path dir, Outcome outcome, std::string why, int fd)
        : dir_(std::move(dir)), outcome_(outcome), why_(std::move(why)), fd_(fd) {}

    std::filesystem::path dir_;
    Outcome outcome_;
    std::string why_;
    int fd_ = -1;
};

// "{dir} is in use by another program".
std::string in_use_text(const std::filesystem::path& dir);

}  // namespace app_lib::corvex_monitor::left_record
