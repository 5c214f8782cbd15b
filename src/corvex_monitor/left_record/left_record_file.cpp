#include "src/corvex_monitor/left_record/left_record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "binding/result.hpp"
#include "src/corvex_monitor/left_record/owners_alone.hpp"
#include "src/corvex_monitor/left_record/record_text.hpp"

namespace app_lib::corvex_monitor::left_record {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::system_category().message(err), err); }

// Why a file could not be read: `passing` when the file itself may be sound
// (a permission, a failing disk), `refused` when it is not this user's alone,
// else it is no record.
struct Unread {
    std::string why;
    bool passing = false;
    bool refused = false;
};

// The whole file, or why it cannot be read.
tolvane::Result<std::string, Unread> read_file(const fs::path& file) {
    const auto no_record = [](std::string why) { return tolvane::err(Unread{std::move(why), false}); };
    const auto passing = [](int err) { return tolvane::err(Unread{os_error(err), true}); };
    struct stat seen {};
    if (::stat(file.c_str(), &seen) != 0) {
        // A link to nothing.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return no_record("not a regular file");
        return passing(errno);
    }
    if (!S_ISREG(seen.st_mode)) return no_record("not a regular file");
    if (static_cast<std::uintmax_t>(seen.st_size) > max_file_bytes) {
        return no_record(fmt::format("larger than {} bytes", max_file_bytes));
    }
    // Not blocking: what is opened may have been swapped for a pipe meanwhile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return passing(errno);
    std::string content;
    int failure = 0;
    if (::fstat(fd, &seen) != 0) {
        failure = errno;
    } else if (!S_ISREG(seen.st_mode) || static_cast<std::uintmax_t>(seen.st_size) > max_file_bytes) {
        ::close(fd);
        return no_record("not a regular file of a record's size");
    } else if (auto foreign = not_owners_alone(seen)) {
        ::close(fd);
        return tolvane::err(Unread{std::move(*foreign), false, true});
    }
    std::array<char, 64 * 1024> buffer;
    while (failure == 0 && content.size() <= max_file_bytes) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failure != 0) return passing(failure);
    if (content.size() > max_file_bytes)
        return no_record(fmt::format("larger than {} bytes", max_file_bytes));
    return content;
}

// A name beside the record that no file has yet.
fs::path aside_name(const fs::path& file, std::uint64_t nowMs) {
    fs::path aside = file;
    aside += fmt::format(".bad-{}", nowMs);
    std::error_code ec;
    for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n) {
        aside = file;
        aside += fmt::format(".bad-{}-{}", nowMs, n);
    }
    return aside;
}

// Keeps `file` as it is under a name beside it that no file has yet: as a
// second name of it when `linked` (the record stays in place until it is
// written anew), else, or where the file system has no second names, by
// renaming it. Where it is kept, or why it could not be.
tolvane::Result<fs::path, std::string> keep_aside(const fs::path& file, std::uint64_t nowMs, bool linked) {
    const fs::path aside = aside_name(file, nowMs);
    if (linked && ::link(file.c_str(), aside.c_str()) == 0) return aside;
    if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
    return tolvane::err(os_error(errno));
}

// The first few reasons of `bad`, for a line that must stay short.
std::string reasons(const std::vector<std::string>& bad) {
    constexpr std::size_t shown = 3;
    const auto end = bad.begin() + static_cast<std::ptrdiff_t>(std::min(bad.size(), shown));
    std::string out = fmt::format("{}", fmt::join(bad.begin(), end, "; "));
    if (bad.size() > shown) out += fmt::format("; {} more", bad.size() - shown);
    return out;
}

// Writes all of `bytes` to `fd`.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::string_view temporary_mark = ".tmp-";

// The temporary file of this process: "left-vehicles.json.tmp-" and its id.
fs::path temporary_of(const fs::path& dir) {
    return dir / fmt::format("{}{}{}", file_name, temporary_mark, ::getpid());
}

FileId id_of(const struct stat& seen) {
    return FileId{static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)};
}

// Writes the record's text into a file made afresh beside it, flushed to
// disk; the file is left for the caller (`written` names it), or removed on a
// failure. Why, when it could not.
std::optional<std::string> write_temporary(const fs::path& dir, const fs::path& temporary,
                                           const std::vector<model::CorvexLeftVehicle>& entries,
                                           FileId* written = nullptr) {
    if (auto failure = make_folder(dir)) return failure;
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // One of this process's that a failed write left; no other writes here.
        ::unlink(temporary.c_str());
        fd = ::open(temporary.c_str(), flags, 0600);
    }
    if (fd < 0) return fmt::format("cannot write {}: {}", temporary.string(), os_error(errno));
    // 0600 also under a mask that would leave it unreadable to its owner.
    struct stat seen {};
    const bool done = ::fchmod(fd, 0600) == 0 && write_all(fd, record_text(entries)) && ::fsync(fd) == 0 &&
                      ::fstat(fd, &seen) == 0;
    const int err = errno;
    ::close(fd);
    if (!done) {
        ::unlink(temporary.c_str());
        return fmt::format("cannot write {}: {}", temporary.string(), os_error(err));
    }
    if (written) *written = id_of(seen);
    return std::nullopt;
}

}  // namespace

Loaded load_record(const fs::path& dir, std::size_t capacity, std::uint64_t nowMs) {
    Loaded out;
    const fs::path file = dir / file_name;
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return out;
    auto content = read_file(file);
    if (!content && content.error().refused) {
        out.blocked = fmt::format("{} is {}; it is left as it is, unread", file.string(), content.error().why);
        out.warnings.push_back(fmt::format("离开的飞行器记录 {} 不只属于本用户（{}），保持原样、不读取：本次运行不写入记录",
                                           file.string(), content.error().why));
        return out;
    }
    if (!content && content.error().passing) {
        out.blocked =
            fmt::format("cannot read {}: {}; it is left as it is", file.string(), content.error().why);
        out.warnings.push_back(fmt::format("离开的飞行器记录 {} 无法读取（{}），保持原样：本次运行不写入记录", file.string(),
                                           content.error().why));
        return out;
    }
    auto parsed = content ? parse_record(content.value(), capacity)
                          : tolvane::Result<Parsed, std::string>(tolvane::err(std::move(content.error().why)));
    if (!parsed) {
        auto aside = keep_aside(file, nowMs, false);
        if (!aside) {
            out.blocked = fmt::format("cannot set aside {}, which holds no record: {}", file.string(), aside.error());
            out.warnings.push_back(fmt::format("离开的飞行器记录 {} 无法读取（{}），也无法改名（{}）：本次运行不写入记录",
                                               file.string(), parsed.error(), aside.error()));
            return out;
        }
        out.setAside = fmt::format("{} holds no record ({}); it is kept aside as {}, and the record starts empty",
                                   file.string(), parsed.error(), aside.value().string());
        out.warnings.push_back(fmt::format("离开的飞行器记录 {} 无法读取（{}），已改名为 {}，记录从空开始",
                                           file.string(), parsed.error(), aside.value().string()));
        return out;
    }
    out.entries = std::move(parsed.value().entries);
    const std::vector<std::string>& bad = parsed.value().bad;
    const std::size_t beyond = parsed.value().beyond;
    if (bad.empty() && beyond == 0) return out;
    std::vector<std::string> dropped;
    if (!bad.empty()) {
        dropped.push_back(fmt::format("{} that could not be read ({})", bad.size(), reasons(bad)));
        out.warnings.push_back(fmt::format("离开的飞行器记录 {} 有 {} 条无法读取（{}）", file.string(), bad.size(),
                                           reasons(bad)));
    }
    if (beyond > 0) {
        dropped.push_back(fmt::format("{} older than the newest {}", beyond, capacity));
        out.warnings.push_back(fmt::format("离开的飞行器记录有 {} 条，超过 {} 条，移除最早的 {} 条", out.entries.size() + beyond,
                                           capacity, beyond));
    }
    auto aside = keep_aside(file, nowMs, true);
    if (!aside) {
        out.blocked = fmt::format("cannot keep {} aside before dropping entries of it: {}; it is left as it is",
                                  file.string(), aside.error());
        out.warnings.push_back(fmt::format("离开的飞行器记录 {} 无法另存（{}），保持原样：本次运行不写入记录", file.string(),
                                           aside.error()));
        return out;
    }
    const std::size_t count = bad.size() + beyond;
    out.setAside = fmt::format("{}: {} {} dropped ({}); the file as it was is kept aside as {}", file.string(), count,
                               count == 1 ? "entry" : "entries", fmt::join(dropped, "; "), aside.value().string());
    out.warnings.push_back(fmt::format("离开的飞行器记录 {} 原样另存为 {}", file.string(), aside.value().string()));
    out.rewrite = true;
    return out;
}

std::optional<FileId> file_id(const fs::path& path) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) return std::nullopt;
    return id_of(seen);
}

std::optional<std::string> save_record(const fs::path& dir, const std::vector<model::CorvexLeftVehicle>& entries,
                                       Replaced* replaced) {
    const fs::path temporary = temporary_of(dir);
    FileId written;
    if (auto failure = write_temporary(dir, temporary, entries, &written)) return failure;
    const fs::path file = dir / file_name;
    // Looked at last, so that what the rename replaces is what was there.
    const std::optional<FileId> before = replaced ? file_id(file) : std::nullopt;
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int renameErr = errno;
        ::unlink(temporary.c_str());
        return fmt::format("cannot replace {}: {}", file.string(), os_error(renameErr));
    }
    // The rename itself lasts once the folder is on disk.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    if (replaced) *replaced = Replaced{before, written};
    return std::nullopt;
}

std::optional<std::string> try_writing(const fs::path& dir,
                                       const std::vector<model::CorvexLeftVehicle>& entries) {
    const fs::path temporary = temporary_of(dir);
    if (auto failure = write_temporary(dir, temporary, entries)) return failure;
    ::unlink(temporary.c_str());
    return std::nullopt;
}

std::optional<std::string> make_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return std::nullopt;
    fs::path made;
    for (const auto& part : dir) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) {
            // Exactly 0700, whatever the mask took away.
            if (::chmod(made.c_str(), 0700) != 0)
                return fmt::format("cannot make {}: {}", made.string(), os_error(errno));
        } else if (errno != EEXIST) {
            return fmt::format("cannot make {}: {}", made.string(), os_error(errno));
        }
    }
    if (!fs::is_directory(dir, ec)) return fmt::format("cannot make {}: {}", dir.string(), os_error(ENOTDIR));
    return std::nullopt;
}

void remove_leftover_temporaries(const fs::path& dir) {
    const std::string prefix = fmt::format("{}{}", file_name, temporary_mark);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        ::unlink(it->path().c_str());
    }
}

}  // namespace app_lib::corvex_monitor::left_record
