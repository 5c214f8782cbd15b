#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/result.hpp"

namespace app_lib::tolvane_gateway {

// Where and what the HTTP listener serves.
struct GatewayConfig {
    bool allowLan = false;
    std::uint16_t port = 5175;
    std::filesystem::path webRoot = "dist";

    // Checks the web root only; the port is tried by the bind.
    std::optional<std::string> validate() const;
};

struct GatewayStatus {
    bool running = false;
    bool allowLan = false;
    std::string bindAddress;
    std::uint16_t port = 0;
    std::string localUrl;
    std::vector<std::string> lanUrls;
    std::filesystem::path webRoot;
    std::optional<std::string> lastError;
};

// JSON forms (keys in declaration order). A path that is not UTF-8 cannot be written.
tolvane::Result<nlohmann::ordered_json, std::string> to_json(const GatewayConfig& config);
tolvane::Result<nlohmann::ordered_json, std::string> to_json(const GatewayStatus& status);

// A path as text for messages: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace app_lib::tolvane_gateway
