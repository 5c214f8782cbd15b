#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "link/protocol/endpoint_discovery.hpp"
#include "link/protocol/error_code.hpp"

namespace sim {

// Where and how often the vehicle announces itself.
struct AnnounceOptions {
    std::string target_ip = "127.0.0.1";  // numeric
    uint16_t target_port = 9966;          // 0: no announcements
    uint32_t period_ms = 1000;
};

// A random endpoint id: five characters of 0-9 and a-z.
std::string random_endpoint_id();

// Sends the advertisement at once and then every period with a rising
// sequence, from a thread of its own, until stopped.
class Announcer {
public:
    Announcer();
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    corvex::ErrorCode start(const AnnounceOptions& options, corvex::EndpointAdvertisement advertisement);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
