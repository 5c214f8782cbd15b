/*
 * Checks a gateway's web root on disk and writes GatewayConfig and GatewayStatus as ordered JSON,
 * refusing any web root whose bytes are not valid UTF-8. display_path instead renders such a path
 * lossily, for messages.
 */
#include "src/tolvane_gateway/gateway_config.hpp"

#include <system_error>

#include "src/json/utf8_valid.hpp"
#include "src/json/utf8_text.hpp"

namespace app_lib::tolvane_gateway {
namespace {

constexpr const char* kInvalidPath = "path contains invalid UTF-8 characters";

tolvane::Result<std::string, std::string> path_text(const std::filesystem::path& path) {
    // Checks the path's native bytes: JSON text must be valid UTF-8, so the path is refused rather
    // than written with replaced characters.
    if (!tolvane::text::is_valid_utf8(path.native())) return tolvane::err(std::string(kInvalidPath));
    return path.native();
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return tolvane::text::utf8_lossy(path.native()); }

std::optional<std::string> GatewayConfig::validate() const {
    // The error_code keeps filesystem errors from throwing; on error both checks return false, so
    // the error reads as a missing root or a missing index.html.
    std::error_code ec;
    if (!std::filesystem::is_directory(webRoot, ec)) {
        return "gateway web root does not exist: " + display_path(webRoot);
    }
    if (!std::filesystem::is_regular_file(webRoot / "index.html", ec)) {
        return "gateway web root has no index.html: " + display_path(webRoot);
    }
    return std::nullopt;
}

tolvane::Result<nlohmann::ordered_json, std::string> to_json(const GatewayConfig& config) {
    auto root = path_text(config.webRoot);
    if (!root) return tolvane::err(root.error());
    nlohmann::ordered_json j;
    j["allowLan"] = config.allowLan;
    j["port"] = config.port;
    j["webRoot"] = root.value();
    return j;
}

tolvane::Result<nlohmann::ordered_json, std::string> to_json(const GatewayStatus& status) {
    auto root = path_text(status.webRoot);
    if (!root) return tolvane::err(root.error());
    nlohmann::ordered_json j;
    j["running"] = status.running;
    j["allowLan"] = status.allowLan;
    j["bindAddress"] = status.bindAddress;
    j["port"] = status.port;
    j["localUrl"] = status.localUrl;
    j["lanUrls"] = status.lanUrls;
    j["webRoot"] = root.value();
    // An absent error is written as JSON null rather than left out, so the key is always present.
    j["lastError"] = status.lastError ? nlohmann::ordered_json(*status.lastError) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace app_lib::tolvane_gateway
