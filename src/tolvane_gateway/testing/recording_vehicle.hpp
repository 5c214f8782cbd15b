#pragma once
// Test-only: the simulated vehicle on loopback with its own record of the
// flight commands that reach it, in the order they arrive.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim_vehicle/sim_vehicle.hpp"

namespace app_lib::tolvane_gateway::testing {

class RecordingVehicle {
public:
    RecordingVehicle(std::uint32_t agentId, std::string secret) : sim_(options(agentId, std::move(secret))) {}

    bool start() { return sim_.start() == corvex::ErrorCode::OK; }
    std::uint16_t tcp_port() const { return sim_.tcp_port(); }
    corvex::VehicleCoreState state() const { return sim_.core_state(); }
    // The control lease it has granted, while it has not run out.
    bool lease(corvex::AuthorityLease* out) const { return sim_.lease(out); }
    // "takeoff", "land", "goto", ... as each command frame arrived.
    std::vector<std::string> arrivals() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

private:
    sim::SimVehicleOptions options(std::uint32_t agentId, std::string secret) {
        sim::SimVehicleOptions o;
        o.agent_id = agentId;
        o.tcp_port = 0;
        o.udp_port = 0;
        o.shared_secret = std::move(secret);
        o.on_arrival = [this](std::string_view kind, const corvex::SecureEnvelope&) {
            constexpr std::string_view command = "command:";
            if (kind.starts_with(command)) {
                const std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.emplace_back(kind.substr(command.size()));
            }
        };
        return o;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> arrivals_;
    sim::SimVehicle sim_;  // last: stops before the record goes
};

}  // namespace app_lib::tolvane_gateway::testing
