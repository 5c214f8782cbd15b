/*
 * Turns one discovery datagram into a discovered device record. The datagram must be valid UTF-8
 * with an exact first line followed by key=value lines. Optional keys get defaults when they are
 * missing. Helpers trim Unicode whitespace by whole code points and read bounded plain decimals.
 * Other helpers take the discovery port from the environment and build the device key from the
 * endpoint id, source address and TCP port.
 */
#include "src/corvex_monitor/discovery/announcement.hpp"

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "binding/src/ffi_util.hpp"
#include "src/json/utf8_valid.hpp"

namespace app_lib::corvex_monitor::discovery {

namespace {

constexpr std::string_view magic_line = "CORVEX_ENDPOINT_DISCOVERY_V1";

// This is the Unicode White_Space set: tab through carriage return, space, NEL, no-break space and
// the listed wide spaces and separators.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code point of the (valid UTF-8) character starting at `s[i]`.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone, e.g. 0xE3 gives 3. The text must already have
    // passed UTF-8 validation, since continuation bytes are read without checks.
    len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // The mask keeps only the lead byte's payload bits, e.g. for len 3, 0x7F >> 3 is 0x0F.
    char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return cp;
}

std::string_view trim(std::string_view s) {
    std::size_t len = 0;
    // Leading spaces are removed one whole character at a time.
    while (!s.empty() && is_unicode_space(code_point_at(s, 0, len))) {
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        // Steps back over continuation bytes (10xxxxxx) to the start of the last character, so a
        // multi-byte space is removed whole.
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!is_unicode_space(code_point_at(s, start, len))) {
            break;
        }
        s.remove_suffix(s.size() - start);
    }
    return s;
}

}  // namespace

std::optional<std::uint64_t> parse_plain_decimal(std::string_view text, std::uint64_t max) {
    // A single leading plus is accepted. A minus sign, a space or nothing after the plus gives
    // nothing.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The overflow is checked before multiplying: value*10+digit <= max exactly when value <=
        // (max-digit)/10. E.g. with max 65535, value 6553 and digit 6, the bound is 6552, so 65536
        // is refused.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::uint16_t corvex_discovery_port() {
    const char* text = std::getenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT");
    if (text == nullptr) {
        return default_discovery_port;
    }
    const auto port = parse_plain_decimal(text, UINT16_MAX);
    // Zero and any text that fails to parse, including text with spaces around it, fall back to
    // 9966.
    return port && *port != 0 ? static_cast<std::uint16_t>(*port) : default_discovery_port;
}

std::string make_discovery_key(std::string_view sourceIp, std::string_view endpointId, std::uint16_t tcpListenPort) {
    return fmt::format("{}|{}|{}", endpointId, sourceIp, tcpListenPort);
}

std::optional<model::CorvexDiscoveryDevice> parse_discovery_payload(std::string_view text, std::string_view sourceIp,
                                                                     std::uint16_t sourcePort, std::uint64_t nowMs) {
    // The whole datagram is validated up front so that trim can decode characters without bounds
    // checks.
    if (!tolvane::text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    std::map<std::string_view, std::string_view> values;
    bool first = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline the remainder is the last line, so an unterminated final line is still
        // read.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // A CR is stripped only before a newline, so CRLF lines parse the same as LF lines.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            // The magic line must match exactly, with no trimming or case folding.
            if (line != magic_line) {
                return std::nullopt;
            }
            first = false;
            continue;
        }
        const auto eq = line.find('=');
        // Lines without '=' are skipped. The split is at the first '=', so a value may contain
        // '='. A later duplicate key replaces an earlier one.
        if (eq != std::string_view::npos) {
            values.insert_or_assign(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
        }
    }
    // first is still set only when the text was empty.
    if (first) {
        return std::nullopt;
    }
    auto get = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
    auto number = [&](std::string_view key, std::uint64_t max) -> std::optional<std::uint64_t> {
        const auto value = get(key);
        return value ? parse_plain_decimal(*value, max) : std::nullopt;
    };
    const auto endpointId = get("endpoint_id");
    const auto agentId = number("agent_id", UINT32_MAX);
    const auto tcpPort = number("tcp_listen_port", UINT16_MAX);
    const auto udpPort = number("udp_bind_port", UINT16_MAX);
    // endpoint_id only has to be present and may be empty; the numbers must parse within their
    // bounds.
    if (!endpointId || !agentId || !tcpPort || !udpPort) {
        return std::nullopt;
    }

    model::CorvexDiscoveryDevice device;
    device.endpointId = *endpointId;
    device.agentId = static_cast<std::uint32_t>(*agentId);
    device.tcpListenPort = static_cast<std::uint16_t>(*tcpPort);
    device.udpBindPort = static_cast<std::uint16_t>(*udpPort);
    // The generated name is prefix, agent id, "_" and endpoint id, e.g. ostrale_uav7_a1b2c. An
    // empty prefix gives 7_a1b2c.
    const std::string_view prefix = get("display_name_prefix").value_or("ostrale_uav");
    // A display_name key wins over the generated name even when it is empty.
    device.displayName = get("display_name") ? std::string(*get("display_name"))
                                             : fmt::format("{}{}_{}", prefix, device.agentId, device.endpointId);
    const auto capabilities = get("capabilities");
    if (capabilities) {
        device.capabilities = corvex::ffi_util::split_list(*capabilities);
    }
    device.id = make_discovery_key(sourceIp, device.endpointId, device.tcpListenPort);
    device.agentType = get("agent_type").value_or("uav");
    device.role = get("role").value_or("vehicle");
    device.nodeName = get("node_name").value_or("");
    device.protocolVersion = get("protocol_version").value_or("0.1.0");
    device.sourceIp = sourceIp;
    device.sourcePort = sourcePort;
    device.lastSeenMs = nowMs;
    // Optional numbers that are missing or fail to parse become 0, and the period becomes 1000. An
    // explicit period of 0 is kept.
    device.startedAtMs = number("started_at_ms", UINT64_MAX).value_or(0);
    device.sequence = number("sequence", UINT64_MAX).value_or(0);
    device.discoveryPeriodMs = static_cast<std::uint32_t>(number("discovery_period_ms", UINT32_MAX).value_or(1000));
    return device;
}

}  // namespace app_lib::corvex_monitor::discovery
