/*
 * Loads, sanitizes and saves the shell settings file, and applies saved gateway settings to the
 * running listener. Loading reads the whole file, checks that it is UTF-8, parses it as
 * RawAppShellSettings, where any key may be missing or null, and passes each value through
 * sanitize_settings. A save turns the record into its raw form so it goes through the same
 * sanitizing. It then takes a process-wide lock, reads the previous file, writes a temporary file,
 * syncs it and renames it over the target. save_app_settings weighs the previous and saved records
 * against the gateway's status to decide whether to restart the listener.
 */
#include "src/app_shell/app_shell_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "src/app_shell/app_dirs.hpp"
#include "src/app_shell/os_error.hpp"
#include "src/json/typed_reader.hpp"
#include "src/json/utf8_valid.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::app_shell {
namespace {

namespace fs = std::filesystem;
using Fields = tolvane::json::Record<AppShellSettings>;
using RawFields = tolvane::json::Record<RawAppShellSettings>;

constexpr std::array<std::string_view, 2> kLocales{"en-US", "uk-UA"};
constexpr std::array<std::string_view, 2> kThemes{"auto", "light"};
constexpr std::array<std::string_view, 6> kSections{"Workspace",     "Appearance",     "Simulation",
                                                    "Notifications", "Console & Logs", "Language & Region"};
// Bit (v - 80) set for the accepted scales 80, 85, ..., 125.
constexpr std::uint64_t kScaleMask = 0x210842108421;

// The match is exact and case-sensitive. A missing value or any other string gives fallback, which
// need not be in accepted itself.
template <std::size_t N>
std::string one_of(const std::optional<std::string>& raw, const std::array<std::string_view, N>& accepted,
                   const std::string& fallback) {
    if (raw && std::find(accepted.begin(), accepted.end(), *raw) != accepted.end()) return *raw;
    return fallback;
}

// Values below 80 return before the subtraction, and the bound of 45 keeps the shift below 64. For
// example, 105 tests bit 25 and is accepted, while 103 tests bit 23 and is not.
bool accepted_scale(std::uint16_t v) {
    return v >= 80 && v - 80 <= 45 && ((kScaleMask >> (v - 80)) & 1) != 0;
}

// Every field present, from a settings record.
RawAppShellSettings raw_of(const AppShellSettings& settings) {
    RawAppShellSettings raw;
    // Pairs the I-th member of each Record. This holds only because both Records come from
    // settings_fields and so list the same seven members in the same order.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((raw.*(std::get<I>(RawFields::fields).member) = settings.*(std::get<I>(Fields::fields).member)),
         ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(Fields::fields)>>());
    return raw;
}

// The file's text; nothing when it does not exist.
std::optional<tolvane::Result<std::string, std::string>> read_text_file(const fs::path& file) {
    // Any open failure other than ENOENT is an error. A missing parent directory also gives
    // ENOENT, so it reads as no file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return tolvane::err(os_error_text(errno));
    }
    std::string text;
    char buffer[4096];
    while (true) {
        // Reads to end of file and retries reads interrupted by a signal. A directory opens, but
        // reading it fails, e.g. with EISDIR.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(fd);
            return tolvane::err(os_error_text(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The whole text is checked at once, so a multibyte sequence split across 4096-byte chunks is
    // not misjudged.
    if (!tolvane::text::is_valid_utf8(text))
        return tolvane::err(std::string("stream did not contain valid UTF-8"));
    return tolvane::Result<std::string, std::string>(std::move(text));
}

// Writes `bytes` to a new file beside `file` and renames it over `file`.
tolvane::Status<std::string> replace_file(const fs::path& file, const std::string& bytes) {
    // The process id plus a per-process counter gives each attempt its own temporary name, and
    // O_EXCL refuses a name that already exists.
    static std::atomic<unsigned> counter{0};
    fs::path temporary = file;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return tolvane::err(os_error_text(errno));
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted writes are retried, and a short write continues from where it stopped.
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // On disk before it replaces the old file, so a crash leaves one or the other.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // A close error is kept only when nothing failed earlier, so the first error is the one
    // reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    // On any failure, including a refused rename, the temporary is removed so none is left beside
    // the file.
    if (error != 0) {
        ::unlink(temporary.c_str());
        return tolvane::err(os_error_text(error));
    }
    return tolvane::Unit{};
}

// What a save wrote, and what the file held just before it: nothing when
// that could not be read.
struct Replaced {
    AppShellSettings saved;
    std::optional<AppShellSettings> previous;
};

tolvane::Result<Replaced, std::string> replace_settings(const fs::path& file,
                                                        const AppShellSettings& settings) {
    // Sanitizing needs only the argument, so it is done before taking the lock.
    const AppShellSettings sanitized = sanitize_settings(raw_of(settings));
    // One save at a time, so overlapping saves land whole, one after the other,
    // and each sees what the one before it wrote.
    static std::mutex save_lock;
    std::lock_guard lock(save_lock);
    if (file.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) return tolvane::err(os_error_text(ec.value()));
    }
    // Read under the lock, so it is what the previous save wrote. A missing file gives the
    // defaults here; only an unreadable or malformed file leaves previous empty.
    auto previous = load_settings_from_path(file);
    auto written = replace_file(file, to_json(sanitized).dump(2));
    if (!written) return tolvane::err(written.error());
    return Replaced{sanitized, previous ? std::optional(*previous) : std::nullopt};
}

}  // namespace

AppShellSettings sanitize_settings(const RawAppShellSettings& raw) {
    const AppShellSettings defaults;
    AppShellSettings out;
    out.locale = one_of(raw.locale, kLocales, defaults.locale);
    out.themeMode = one_of(raw.themeMode, kThemes, defaults.themeMode);
    // A scale that is absent or not an accepted step falls back, e.g. 103 gives 100.
    out.uiScalePercent = raw.uiScalePercent && accepted_scale(*raw.uiScalePercent) ? *raw.uiScalePercent
                                                                                   : defaults.uiScalePercent;
    out.consoleExpanded = raw.consoleExpanded.value_or(defaults.consoleExpanded);
    out.lastSettingsSection = one_of(raw.lastSettingsSection, kSections, defaults.lastSettingsSection);
    out.gatewayAllowLan = raw.gatewayAllowLan.value_or(defaults.gatewayAllowLan);
    // Port 0 is treated as unset; any other u16 is kept.
    out.gatewayPort = raw.gatewayPort && *raw.gatewayPort != 0 ? *raw.gatewayPort : defaults.gatewayPort;
    return out;
}

nlohmann::ordered_json to_json(const AppShellSettings& settings) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Fills the keys in Fields order, and ordered_json keeps that insertion order when dumped.
    std::apply([&](const auto&... f) { ((j[std::string(f.name)] = settings.*(f.member)), ...); },
               Fields::fields);
    return j;
}

tolvane::Result<AppShellSettings, std::string> load_settings_from_path(const fs::path& file) {
    auto text = read_text_file(file);
    // No file gives the defaults, and nothing is created.
    if (!text) return AppShellSettings{};
    if (!*text) return tolvane::err(text->error());
    auto raw = tolvane::json::read_text<RawAppShellSettings>(text->value(),
                                                             tolvane::json::TextRules{.member_paths = false});
    if (!raw) return tolvane::err(raw.error().message);
    return sanitize_settings(*raw);
}

tolvane::Result<AppShellSettings, std::string> save_settings_to_path(const fs::path& file,
                                                                     const AppShellSettings& settings) {
    // The previous record is dropped here; only save_app_settings uses it.
    auto replaced = replace_settings(file, settings);
    if (!replaced) return tolvane::err(replaced.error());
    return replaced->saved;
}

tolvane::Result<AppShellSettings, std::string> load_settings_for_app() {
    auto dir = app_config_dir();
    if (!dir) return tolvane::err(dir.error());
    return load_settings_from_path(*dir / kSettingsFileName);
}

tolvane::Result<AppShellSettings, std::string> load_app_settings() { return load_settings_for_app(); }

boost::asio::awaitable<tolvane::Result<AppShellSettings, std::string>> save_app_settings(
    std::shared_ptr<tolvane_gateway::TolvaneGateway> gateway, AppShellSettings settings) {
    // The directory is not created here; replace_settings creates it.
    auto dir = app_config_dir();
    if (!dir) co_return tolvane::err(dir.error());
    auto replaced = replace_settings(*dir / kSettingsFileName, settings);
    if (!replaced) co_return tolvane::err(replaced.error());
    const AppShellSettings& saved = replaced->saved;

    // The page saves the whole record for any change, so the port and LAN flag
    // in it may be stale: another client may have reconfigured the running
    // listener since. Only the operator's own change of them (a change from
    // what the file held) moves a running listener.
    const auto& previous = replaced->previous;
    // Example: the file holds port 5175 and another client has moved the listener to 6000. A page
    // save that still carries 5175 leaves operator_changed false, so the listener stays at 6000. A
    // save carrying 6001 makes both flags true, and the listener restarts on 6001.
    const bool operator_changed = !previous || previous->gatewayAllowLan != saved.gatewayAllowLan ||
                                  previous->gatewayPort != saved.gatewayPort;
    const auto status = gateway->status();
    const bool differs = status.allowLan != saved.gatewayAllowLan || status.port != saved.gatewayPort;
    // A listener that is not running is always started with the saved values, whatever changed.
    if (!status.running || (operator_changed && differs)) {
        tolvane_gateway::GatewayConfig config;
        config.allowLan = saved.gatewayAllowLan;
        config.port = saved.gatewayPort;
        // The listener's current web root is kept; only the LAN flag and port come from the
        // settings.
        config.webRoot = status.webRoot;
        auto restarted = co_await gateway->start_http(std::move(config));
        // The save lock was released before the restart, and the file already holds the new record
        // when the restart fails.
        if (!restarted) co_return tolvane::err(restarted.error());
    }
    co_return saved;
}

}  // namespace app_lib::app_shell
