/*
 * Declares four Session-family payload records, message types 1 to 4. Each is a flat run of a
 * string and integers in fields() order, and two of them let their trailing udp_port be absent.
 */
#pragma once
#include <cstdint>
#include <string>
#include <tuple>

#include "link/protocol/payloads/wire_codec.hpp"

namespace corvex {

struct SessionHello {
    static constexpr MessageFamily family = MessageFamily::Session;
    static constexpr uint16_t message_type = 1;
    static constexpr size_t optional_tail = 1;  // older peers omit the port

    std::string node_name;
    uint32_t capabilities = 0;
    // When the port is missing, decoding stops after capabilities and sets udp_port to 0. An
    // empty-name hello is 8 bytes, or 6 without the port; a port cut to one byte fails.
    uint16_t udp_port = 0;

    static constexpr auto fields() {
        return std::tuple{&SessionHello::node_name, &SessionHello::capabilities, &SessionHello::udp_port};
    }
};

// The secret travels as plain text: peers expect it in this form.
struct SessionAuthenticate {
    static constexpr MessageFamily family = MessageFamily::Session;
    static constexpr uint16_t message_type = 2;

    std::string shared_secret;

    static constexpr auto fields() { return std::tuple{&SessionAuthenticate::shared_secret}; }
};

struct SessionCapabilities {
    static constexpr MessageFamily family = MessageFamily::Session;
    static constexpr uint16_t message_type = 3;
    // Same tail rule as the hello. A 4-byte payload decodes with udp_port 0, while 5 bytes fail
    // because the 16-bit read runs short.
    static constexpr size_t optional_tail = 1;

    uint32_t capabilities = 0;
    uint16_t udp_port = 0;

    static constexpr auto fields() {
        return std::tuple{&SessionCapabilities::capabilities, &SessionCapabilities::udp_port};
    }
};

struct SessionReady {
    static constexpr MessageFamily family = MessageFamily::Session;
    static constexpr uint16_t message_type = 4;

    // Defaults to 1, so a default-built record encodes as the single byte 1.
    uint8_t protocol_version = 1;

    static constexpr auto fields() { return std::tuple{&SessionReady::protocol_version}; }
};

}  // namespace corvex
