#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/protocol/error_code.hpp"
#include "link/protocol/payloads.hpp"
#include "tools/sim_vehicle/announcer.hpp"

namespace sim {

struct SimVehicleOptions {
    uint32_t agent_id = 1;
    uint16_t tcp_port = 9696;   // 0: ephemeral
    uint16_t udp_port = 9696;   // 0: ephemeral
    std::string shared_secret;  // empty: the library's default
    double rate_hz = 10;        // state publications per second; 0: none, the vehicle stays silent
    // Discovery announcements; silent unless a target port is given.
    AnnounceOptions announce{.target_port = 0};
    // Told of every flight command as it arrives ("takeoff", "land", "return",
    // "goto", "velocity"), on the thread that received it.
    std::function<void(std::string_view kind)> on_command;
    // Told of every authority request as it arrives ("claim", "renew",
    // "release", "preempt") with the first agent id it addresses (0: none),
    // before the vehicle decides on it; on the thread that received it.
    std::function<void(std::string_view action, uint32_t target_id)> on_authority;
};

// The vehicle side of the link, built on the library's own runtime: answers
// sessions and authority requests, flies the accepted flight commands on a
// simple kinematic model, publishes its core and PX4 state to the operator
// that holds its session, and answers feature requests.
class SimVehicle {
public:
    explicit SimVehicle(SimVehicleOptions options);
    ~SimVehicle();
    SimVehicle(const SimVehicle&) = delete;
    SimVehicle& operator=(const SimVehicle&) = delete;

    corvex::ErrorCode start();
    void stop();

    // Bound ports, valid while started.
    uint16_t tcp_port() const;
    uint16_t udp_port() const;

    corvex::VehicleCoreState core_state() const;

    // While held, answers to feature requests wait and go out on release;
    // tests use it to look at the operator's side while a request is open.
    void hold_feature_answers();
    void release_feature_answers();

private:
    corvex::EndpointAdvertisement advertisement() const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
