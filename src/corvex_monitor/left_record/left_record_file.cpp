#include "src/corvex_monitor/left_record/left_record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/json/json_writer.hpp"
#include "src/json/typed_reader.hpp"

namespace app_lib::corvex_monitor::left_record {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The causes a leaving may have.
constexpr std::array<std::string_view, 6> cause_words = {"released",      "link-lost", "stopped",
                                                         "session-ended", "exited",    "aborted"};

// What the file holds that no record has.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& member(const json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) throw Malformed(fmt::format("missing `{}`", key));
    return *found;
}

std::string text(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (!v.is_string()) throw Malformed(fmt::format("`{}` is not a string", key));
    return v.get<std::string>();
}

bool flag(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (!v.is_boolean()) throw Malformed(fmt::format("`{}` is not a boolean", key));
    return v.get<bool>();
}

template <typename U>
U whole(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
        throw Malformed(fmt::format("`{}` is not a whole number of its range", key));
    }
    return static_cast<U>(v.get<std::uint64_t>());
}

// Null stands for what was not a number when written.
std::optional<float> maybe_real(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) throw Malformed(fmt::format("`{}` is not a number", key));
    return static_cast<float>(v.get<double>());
}

float real(const json& object, std::string_view key) {
    return maybe_real(object, key).value_or(std::numeric_limits<float>::quiet_NaN());
}

const json& object_member(const json& object, std::string_view key) {
    const json& v = member(object, key);
    if (!v.is_object()) throw Malformed(fmt::format("`{}` is not an object", key));
    return v;
}

model::CorvexVehicleTelemetry telemetry_of(const json& o) {
    model::CorvexVehicleTelemetry t;
    t.sourceId = whole<std::uint32_t>(o, "sourceId");
    t.connected = flag(o, "connected");
    t.armed = flag(o, "armed");
    t.flightMode = text(o, "flightMode");
    t.systemStatus = whole<std::uint8_t>(o, "systemStatus");
    t.landedState = whole<std::uint8_t>(o, "landedState");
    t.xM = real(o, "xM");
    t.yM = real(o, "yM");
    t.zM = real(o, "zM");
    t.vxMps = real(o, "vxMps");
    t.vyMps = real(o, "vyMps");
    t.vzMps = real(o, "vzMps");
    t.yawRad = real(o, "yawRad");
    t.targetXM = real(o, "targetXM");
    t.targetYM = real(o, "targetYM");
    t.targetZM = real(o, "targetZM");
    t.targetYawRad = real(o, "targetYawRad");
    t.targetValid = flag(o, "targetValid");
    t.batteryPercent = real(o, "batteryPercent");
    t.batteryVoltageV = maybe_real(o, "batteryVoltageV");
    t.batteryCurrentA = maybe_real(o, "batteryCurrentA");
    t.receivedAtMs = whole<std::uint64_t>(o, "receivedAtMs");
    return t;
}

model::CorvexLeftVehicle entry_of(const json& o) {
    if (!o.is_object()) throw Malformed("an entry is not an object");
    model::CorvexLeftVehicle v;
    v.key = text(o, "key");
    v.remoteIp = text(o, "remoteIp");
    v.remoteTcpPort = whole<std::uint16_t>(o, "remoteTcpPort");
    v.agentId = whole<std::uint32_t>(o, "agentId");
    v.cause = text(o, "cause");
    v.inAir = flag(o, "inAir");
    v.armed = flag(o, "armed");
    v.leftAtMs = whole<std::uint64_t>(o, "leftAtMs");
    v.lastState = telemetry_of(object_member(o, "lastState"));
    if (v.key != fmt::format("{}@{}:{}", v.agentId, v.remoteIp, v.remoteTcpPort)) {
        throw Malformed(fmt::format("key `{}` does not name its vehicle", v.key));
    }
    if (std::find(cause_words.begin(), cause_words.end(), v.cause) == cause_words.end()) {
        throw Malformed(fmt::format("unknown cause `{}`", v.cause));
    }
    return v;
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::system_category().message(err), err); }

// Why a file could not be read: `passing` when the file itself may be sound
// (a permission, a failing disk), else it is no record.
struct Unread {
    std::string why;
    bool passing = false;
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

// Writes the record's text into a file made afresh beside it, flushed to
// disk; the file is left for the caller, or removed on a failure. Why, when
// it could not.
std::optional<std::string> write_temporary(const fs::path& dir, const fs::path& temporary,
                                           const std::vector<model::CorvexLeftVehicle>& entries) {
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
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, record_text(entries)) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return fmt::format("cannot write {}: {}", temporary.string(), os_error(err));
    }
    return std::nullopt;
}

}  // namespace

std::string record_text(const std::vector<model::CorvexLeftVehicle>& entries) {
    std::string out;
    tolvane::json::Writer w(out);
    w.begin_object();
    w.field("version", file_version);
    w.field("vehiclesLeft", entries);
    w.end_object();
    return out;
}

tolvane::Result<std::vector<model::CorvexLeftVehicle>, std::string> parse_record(std::string_view text) {
    auto parsed = tolvane::json::read_any_text(text);
    if (!parsed) return tolvane::err(std::move(parsed.error().message));
    const json& root = parsed.value();
    try {
        if (!root.is_object()) throw Malformed("not an object");
        if (whole<std::uint64_t>(root, "version") != file_version) throw Malformed("another version");
        const json& list = member(root, "vehiclesLeft");
        if (!list.is_array()) throw Malformed("`vehiclesLeft` is not a list");
        std::vector<model::CorvexLeftVehicle> entries;
        for (const json& e : list) {
            model::CorvexLeftVehicle entry = entry_of(e);
            // A vehicle is kept once: its later leaving stands.
            std::erase_if(entries, [&](const model::CorvexLeftVehicle& kept) { return kept.key == entry.key; });
            entries.push_back(std::move(entry));
        }
        return entries;
    } catch (const Malformed& e) {
        return tolvane::err(std::string(e.what()));
    }
}

Loaded load_record(const fs::path& dir, std::size_t capacity, std::uint64_t nowMs) {
    Loaded out;
    const fs::path file = dir / file_name;
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return out;
    auto content = read_file(file);
    if (!content && content.error().passing) {
        out.blocked =
            fmt::format("cannot read {}: {}; it is left as it is", file.string(), content.error().why);
        out.warnings.push_back(fmt::format("离开的飞行器记录 {} 无法读取（{}），保持原样：本次运行不写入记录", file.string(),
                                           content.error().why));
        return out;
    }
    auto entries = content ? parse_record(content.value())
                           : tolvane::Result<std::vector<model::CorvexLeftVehicle>, std::string>(
                                 tolvane::err(std::move(content.error().why)));
    if (!entries) {
        const fs::path aside = aside_name(file, nowMs);
        fs::rename(file, aside, ec);
        if (ec) {
            out.blocked = fmt::format("cannot set aside {}, which holds no record: {}", file.string(),
                                      os_error(ec.value()));
            out.warnings.push_back(fmt::format("离开的飞行器记录 {} 无法读取（{}），也无法改名（{}）：本次运行不写入记录",
                                               file.string(), entries.error(), os_error(ec.value())));
        } else {
            out.warnings.push_back(fmt::format("离开的飞行器记录 {} 无法读取（{}），已改名为 {}，记录从空开始",
                                               file.string(), entries.error(), aside.string()));
        }
        return out;
    }
    out.entries = std::move(entries.value());
    if (out.entries.size() > capacity) {
        const std::size_t dropped = out.entries.size() - capacity;
        out.warnings.push_back(fmt::format("离开的飞行器记录有 {} 条，超过 {} 条，移除最早的 {} 条", out.entries.size(),
                                           capacity, dropped));
        out.entries.erase(out.entries.begin(), out.entries.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    return out;
}

std::optional<std::string> save_record(const fs::path& dir, const std::vector<model::CorvexLeftVehicle>& entries) {
    const fs::path temporary = temporary_of(dir);
    if (auto failure = write_temporary(dir, temporary, entries)) return failure;
    const fs::path file = dir / file_name;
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
