#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"
#include "link/protocol/payloads.hpp"
#include "link/runtime/authority_lease.hpp"
#include "tools/sim_vehicle/announcer.hpp"
#include "tools/sim_vehicle/kinematics.hpp"

namespace sim {

// The model's flight mode and arming after a change, and where it was then.
struct FlightChange {
    FlightMode mode = FlightMode::Landed;
    bool armed = false;
    Vec3 position;
};

struct SimVehicleOptions {
    uint32_t agent_id = 1;
    uint16_t tcp_port = 9696;   // 0: ephemeral
    uint16_t udp_port = 9696;   // 0: ephemeral
    std::string shared_secret;  // empty: the library's default
    double rate_hz = 10;        // state publications per second; 0: none, the vehicle stays silent
    // Discovery announcements; silent unless a target port is given.
    AnnounceOptions announce{.target_port = 0};
    // Told of every flight command the vehicle accepts and flies ("takeoff",
    // "land", "return", "goto", "velocity"), with the frame it came in (its
    // session, message id, creation time and the agent ids it was addressed
    // to), on the thread that received it.
    std::function<void(std::string_view kind, const corvex::SecureEnvelope& frame)> on_command;
    // Told of every frame as it arrives, by message family and type, before
    // the runtime checks it; on the thread that received it.
    std::function<void(uint8_t family, uint16_t type)> on_frame;
    // Told of every session hello, authority request and command frame as it
    // arrives, before any check: the kind ("hello"; "claim", "renew", "release",
    // "claim-preempt"; or "command:" and the command's name: "command:land")
    // and the frame itself.
    std::function<void(std::string_view kind, const corvex::SecureEnvelope& frame)> on_arrival;
    // Told of every connection a station opens to the vehicle (up) and of its
    // end (down), on the thread that saw it.
    std::function<void(const std::string& peer_id, bool up)> on_station_link;
    // Told of every change of the model's flight mode or arming, in the order
    // of the changes, whether a command or the flight itself made it (called
    // with the model locked: keep it short).
    std::function<void(const FlightChange&)> on_flight;
};

// The vehicle side of the link, built on the library's own runtime: answers
// sessions and authority requests, flies the accepted flight commands on a
// simple kinematic model, publishes its core and PX4 state to the operator
// whose session holds its lease (else to the ACTIVE session that said hello
// last), and answers feature requests.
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

    // The control lease this vehicle has granted and that has not run out, if any.
    bool lease(corvex::AuthorityLease* out) const;

    // While stalled, the state publisher sends nothing; the link, the model
    // and the answers go on, as when the state's path is blocked.
    void stall_state(bool stalled);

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
