/*
 * Runs a simulated vehicle on a corvex Runtime. The constructor subscribes handlers for hellos,
 * links, frames, flight commands and feature requests; start then brings up the runtime, a ticker
 * thread that steps the Kinematics model and publishes state, and the Announcer, and stop takes
 * them down in reverse. Commands and feature requests change the model and the FeatureCatalogue
 * under one mutex that is never held while sending. State goes to the session holding the control
 * lease, else the most recent hello, else any ACTIVE session, and feature answers can be held back
 * and released later.
 */
#include "tools/sim_vehicle/sim_vehicle.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/runtime/runtime.hpp"
#include "tools/sim_vehicle/feature_catalogue.hpp"
#include "tools/sim_vehicle/kinematics.hpp"

namespace sim {

namespace {

// Agent type written into the runtime identity this vehicle starts with.
constexpr uint8_t VEHICLE_AGENT_TYPE = 2;
// Sessions remembered by their hello, newest last; older ones are found by
// the library's own lookup.
constexpr size_t REMEMBERED_HELLOS = 16;
// Time to live in milliseconds given to every feature response.
constexpr uint32_t RESPONSE_TTL_MS = 3000;
// A vehicle that publishes no state still flies: its model steps at this rate.
constexpr double SILENT_MODEL_STEP_HZ = 10;

// Flight mode strings for the PX4 snapshot; GoingTo and Velocity both report as OFFBOARD.
const char* flight_mode_name(FlightMode mode) {
    switch (mode) {
        case FlightMode::Landed:
            return "AUTO.IDLE";
        case FlightMode::TakingOff:
            return "AUTO.TAKEOFF";
        case FlightMode::Hovering:
            return "AUTO.LOITER";
        case FlightMode::GoingTo:
        case FlightMode::Velocity:
            return "OFFBOARD";
        case FlightMode::Landing:
            return "AUTO.LAND";
        case FlightMode::Returning:
            return "AUTO.RTL";
    }
    return "UNKNOWN";
}

const char* authority_action_name(corvex::AuthorityAction action) {
    switch (action) {
        case corvex::AuthorityAction::Claim:
            return "claim";
        case corvex::AuthorityAction::Renew:
            return "renew";
        case corvex::AuthorityAction::Release:
            return "release";
        case corvex::AuthorityAction::ClaimPreempt:
            return "claim-preempt";
    }
    return "unknown";
}

// "command:" and the command's name by its message type.
std::string_view command_frame_kind(uint16_t type) {
    static constexpr std::string_view kinds[] = {"command:takeoff",  "command:land",       "command:return",
                                                 "command:goto",     "command:velocity",   "command:trajectory",
                                                 "command:formation"};
    // Message types 1 to 7 map onto the table in order, e.g. 1 gives "command:takeoff" and 7
    // "command:formation"; 0 and anything above 7 give "command:other".
    return type >= 1 && type <= std::size(kinds) ? kinds[type - 1] : "command:other";
}

}  // namespace

struct SimVehicle::Impl {
    explicit Impl(SimVehicleOptions o) : options(std::move(o)) {}

    // Where state goes: the session that holds control, else the ACTIVE one
    // that said hello last (a station that opens a new session on the same
    // connection wants its state there), else any ACTIVE one.
    bool recipient(corvex::SessionDescriptor* session) {
        // The lease holder's session only counts while the runtime reports it ACTIVE; otherwise
        // the search falls through to the hello list.
        corvex::AuthorityLease lease;
        if (runtime.current_authority(&lease) &&
            runtime.describe_session_internal(lease.holder.peer_id, lease.session_id, session) &&
            session->state == corvex::SessionState::Active) {
            return true;
        }
        // Copied under the lock so the runtime lookups below run without holding hellos_mutex.
        std::deque<std::pair<std::string, uint64_t>> latest;
        {
            std::lock_guard<std::mutex> lock(hellos_mutex);
            latest = hellos;
        }
        // Newest first, so the last hello whose session is still ACTIVE wins.
        for (auto it = latest.rbegin(); it != latest.rend(); ++it) {
            if (runtime.describe_session_internal(it->first, it->second, session) &&
                session->state == corvex::SessionState::Active) {
                return true;
            }
        }
        // Last resort; false leaves this tick's state unsent.
        return runtime.find_active_session_internal(session);
    }

    void remember_hello(const corvex::EnvelopeEvent& event) {
        // Only session hellos are remembered; every other envelope passes through.
        if (event.envelope.family != corvex::MessageFamily::Session ||
            event.envelope.message_type != corvex::SessionHello::message_type) {
            return;
        }
        std::pair<std::string, uint64_t> key{event.peer.peer_id, event.envelope.session_id};
        std::lock_guard<std::mutex> lock(hellos_mutex);
        // A repeated hello moves its pair to the newest end instead of duplicating it; past 16
        // entries the oldest is dropped.
        std::erase(hellos, key);
        hellos.push_back(std::move(key));
        if (hellos.size() > REMEMBERED_HELLOS) {
            hellos.pop_front();
        }
    }

    // True only when the runtime knows the envelope's session for this peer and reports it ACTIVE.
    bool session_active(const corvex::EnvelopeEvent& event) {
        corvex::SessionDescriptor session;
        return runtime.describe_session_internal(event.peer.peer_id, event.envelope.session_id, &session) &&
               session.state == corvex::SessionState::Active;
    }

    // Caller holds mutex; nav_mode carries the numeric FlightMode.
    corvex::VehicleCoreState core_locked() const {
        corvex::VehicleCoreState core;
        const Vec3 p = model.position();
        const Vec3 v = model.velocity();
        core.armed = model.armed();
        core.nav_mode = static_cast<uint8_t>(model.mode());
        core.position_x = p.x;
        core.position_y = p.y;
        core.position_z = p.z;
        core.velocity_x = v.x;
        core.velocity_y = v.y;
        core.velocity_z = v.z;
        core.battery_percent = model.battery_percent();
        return core;
    }

    corvex::Px4StateSnapshot px4_locked(uint64_t stamp_ms) const {
        corvex::Px4StateSnapshot px4;
        const Vec3 p = model.position();
        const Vec3 v = model.velocity();
        px4.header.frame_id = "map";
        px4.header.stamp = stamp_ms;
        px4.connected = true;
        px4.armed = model.armed();
        px4.flight_mode = flight_mode_name(model.mode());
        // 4 while armed and 3 otherwise, as the comment names them.
        px4.system_status = model.armed() ? 4 : 3;  // active / standby
        // 1 only in Landed, 2 in every other mode.
        px4.landed_state = model.mode() == FlightMode::Landed ? 1 : 2;
        // Voltage follows the battery percent linearly from 12.58 V at 0% to 14.8 V at 100%, e.g.
        // 50% gives about 13.69 V.
        px4.battery_voltage = 14.8f * (0.85f + 0.15f * model.battery_percent() / 100.0f);
        px4.battery_current = model.armed() ? 12.0f : 0.5f;
        px4.battery_remaining = model.battery_percent() / 100.0f;
        px4.pose.position = {p.x, p.y, p.z};
        // Yaw-only rotation about the up axis as a quaternion with the scalar part last.
        px4.pose.orientation = {0, 0, std::sin(model.yaw() / 2), std::cos(model.yaw() / 2)};
        px4.twist.linear = {v.x, v.y, v.z};
        // The goal is flagged valid only in the four goal-flying modes; in other modes the last
        // goal still fills the target fields.
        px4.target_valid = model.has_goal() ? 1 : 0;
        const Vec3 goal = model.goal();
        px4.target_position = {goal.x, goal.y, goal.z};
        px4.target_yaw = model.goal_yaw();
        return px4;
    }

    // Runs f and then reports any flight change under the same lock, so on_flight runs with mutex
    // held and must not call SimVehicle methods that take it.
    template <typename F>
    void with_model(F&& f) {
        std::lock_guard<std::mutex> lock(mutex);
        f(model);
        tell_flight_locked();
    }

    // Tells of the model's mode and arming when they changed since last told.
    void tell_flight_locked() {
        // Only a change of mode or arming is reported; the position stored is where the vehicle
        // was when the change was seen.
        if (!options.on_flight || (model.mode() == told.mode && model.armed() == told.armed)) {
            return;
        }
        told = {model.mode(), model.armed(), model.position()};
        options.on_flight(told);
    }
    template <typename F>
    auto with_features(F&& f) {
        std::lock_guard<std::mutex> lock(mutex);
        return f(features);
    }

    // Reports a flight command that reached its handler, through on_command when set.
    void arrived(std::string_view kind, const corvex::EnvelopeEvent& event) const {
        if (options.on_command) {
            options.on_command(kind, event.envelope);
        }
    }

    // Session hellos and authority requests, as they land, before the gate.
    void arrival(const corvex::EnvelopeEvent& event) const {
        // Only hellos, command frames and decodable authority requests are named; every other
        // envelope is ignored here.
        const corvex::SecureEnvelope& envelope = event.envelope;
        std::string_view kind;
        if (envelope.family == corvex::MessageFamily::Session &&
            envelope.message_type == corvex::SessionHello::message_type) {
            kind = "hello";
        } else if (envelope.family == corvex::MessageFamily::Command) {
            kind = command_frame_kind(envelope.message_type);
        } else if (envelope.family == corvex::MessageFamily::Authority &&
                   envelope.message_type == corvex::AuthorityRequest::message_type) {
            corvex::AuthorityRequest request;
            // An authority request whose payload fails to decode is not reported.
            if (!corvex::decode_payload(envelope.payload, &request)) {
                return;
            }
            kind = authority_action_name(request.action);
        } else {
            return;
        }
        // arrival is only subscribed when on_arrival is set, so the callback is present here.
        options.on_arrival(kind, envelope);
    }

    // Called once from the constructor, before the runtime starts, so every handler is in place
    // when the first frame arrives.
    void subscribe() {
        // Hello tracking is always subscribed, since recipient() relies on it whatever callbacks
        // are set.
        runtime.event_bus.subscribe_envelope([this](const corvex::EnvelopeEvent& e) { remember_hello(e); });
        if (options.on_station_link) {
            runtime.event_bus.subscribe_link([this](const corvex::LinkEvent& e) {
                // Only links on the TCP server, that is stations connecting in, are reported.
                if (e.transport == corvex::TransportType::TcpServer) {
                    options.on_station_link(e.peer.peer_id, e.up);
                }
            });
        }
        if (options.on_frame) {
            runtime.event_bus.subscribe_envelope([this](const corvex::EnvelopeEvent& event) {
                options.on_frame(static_cast<uint8_t>(event.envelope.family), event.envelope.message_type);
            });
        }
        if (options.on_arrival) {
            runtime.event_bus.subscribe_envelope([this](const corvex::EnvelopeEvent& e) { arrival(e); });
        }
        corvex::CommandSubscriber& commands = runtime.command_subscriber;
        commands.subscribe_takeoff([this](const auto& view) {
            // Each command is reported before the model changes, so its command report comes
            // before any flight report it causes.
            arrived("takeoff", view.event);
            with_model([](Kinematics& m) { m.takeoff(); });
        });
        commands.subscribe_land([this](const auto& view) {
            arrived("land", view.event);
            with_model([](Kinematics& m) { m.land(); });
        });
        commands.subscribe_return([this](const auto& view) {
            arrived("return", view.event);
            with_model([](Kinematics& m) { m.return_home(); });
        });
        commands.subscribe_goto([this](const corvex::InboundCommandView<corvex::GotoCommand>& view) {
            arrived("goto", view.event);
            const corvex::GotoCommand& c = view.command;
            // c is captured by reference; that holds because with_model runs the lambda before
            // returning.
            with_model([&](Kinematics& m) { m.go_to({c.x, c.y, c.z}, c.yaw); });
        });
        commands.subscribe_velocity_setpoint(
            [this](const corvex::InboundCommandView<corvex::VelocitySetpointCommand>& view) {
                arrived("velocity", view.event);
                const corvex::VelocitySetpointCommand& c = view.command;
                with_model([&](Kinematics& m) {
                    m.set_velocity({c.vx, c.vy, c.vz}, c.yaw_rate, c.body_frame);
                });
            });

        corvex::SystemServiceSubscriber& requests = runtime.system_service_subscriber;
        corvex::SystemServicePublisher& answers = runtime.system_service_publisher;
        requests.subscribe_feature_list_requests([this, &answers](const auto& view) {
            // The list is taken under mutex when the request arrives and captured by value, so a
            // held answer reports the catalogue as it was then.
            answer([&answers, event = view.event,
                    list = with_features([](FeatureCatalogue& f) { return f.list(); })] {
                answers.publish_feature_list_response(event, list, RESPONSE_TTL_MS);
            });
        });
        requests.subscribe_feature_get_requests([this, &answers](const auto& view) {
            answer([&answers, event = view.event,
                    detail = with_features([&](FeatureCatalogue& f) { return f.get(view.request.feature_name); })] {
                answers.publish_feature_get_response(event, detail, RESPONSE_TTL_MS);
            });
        });
        // Starting and stopping change the vehicle: only for an ACTIVE session.
        requests.subscribe_feature_start_requests([this, &answers](const auto& view) {
            corvex::FeatureStartResponse response;
            if (session_active(view.event)) {
                response =
                    with_features([&](FeatureCatalogue& f) { return f.start(view.request.feature_name); });
            } else {
                // Refused without touching the catalogue; the answer is still sent, or held, like
                // a permitted one.
                response = {false, view.request.feature_name, "no active session"};
            }
            // The response is copied into the closure because a held answer runs later, after this
            // handler has returned.
            answer([&answers, event = view.event, response] {
                answers.publish_feature_start_response(event, response, RESPONSE_TTL_MS);
            });
        });
        requests.subscribe_feature_stop_requests([this, &answers](const auto& view) {
            corvex::FeatureStopResponse response;
            if (session_active(view.event)) {
                response =
                    with_features([&](FeatureCatalogue& f) { return f.stop(view.request.feature_name); });
            } else {
                response = {false, view.request.feature_name, "no active session"};
            }
            answer([&answers, event = view.event, response] {
                answers.publish_feature_stop_response(event, response, RESPONSE_TTL_MS);
            });
        });
    }

    // Sends a feature answer now, or keeps it while answers are held.
    void answer(std::function<void()> send) {
        {
            // Only the holding check and the queueing happen under held_mutex; sending happens
            // outside it.
            std::lock_guard<std::mutex> lock(held_mutex);
            if (holding) {
                held.push_back(std::move(send));
                return;
            }
        }
        send();
    }

    // Runs on the ticker thread from start until stop clears running, holding mutex except while
    // waiting and while publishing.
    void tick_loop() {
        using clock = std::chrono::steady_clock;
        const bool silent = options.rate_hz == 0;
        // Rate 0 still steps the model at 10 Hz but publishes nothing; e.g. rate 20 gives a 50 ms
        // period.
        const double step_hz = silent ? SILENT_MODEL_STEP_HZ : options.rate_hz;
        const auto period =
            std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / step_hz));
        auto last = clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        while (running) {
            // The predicate lets stop's notify end the wait at once; since running changes under
            // the same mutex, the wake-up cannot slip in between the check and the wait.
            wake.wait_for(lock, period, [this] { return !running; });
            if (!running) {
                return;
            }
            const auto now = clock::now();
            // dt is the measured time since the last step, not the nominal period, so a late
            // wake-up moves the model by the time actually passed.
            model.step(std::chrono::duration<float>(now - last).count());
            tell_flight_locked();
            last = now;
            // A stalled vehicle keeps flying and reporting flight changes; only its state
            // publication pauses.
            if (silent || stalled) {
                continue;
            }
            // Wall-clock milliseconds since the epoch, used as the PX4 header stamp.
            const uint64_t stamp =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
            const corvex::VehicleCoreState core = core_locked();
            const corvex::Px4StateSnapshot px4 = px4_locked(stamp);
            // Snapshots are taken under the lock and published without it, since mutex is never
            // held while sending; commands may change the model meanwhile.
            lock.unlock();
            publish(core, px4);
            lock.lock();
        }
    }

    void publish(const corvex::VehicleCoreState& core, const corvex::Px4StateSnapshot& px4) {
        corvex::SessionDescriptor session;
        // With no ACTIVE session found, this tick's state is dropped.
        if (!recipient(&session)) {
            return;
        }
        corvex::TargetSelector target;
        // Addresses the chosen session's peer as a single entity by its own agent type and id.
        target.scope = static_cast<uint8_t>(corvex::TargetScope::Entity);
        target.agent_type = session.peer_identity.agent_type;
        target.target_ids = {session.peer_identity.agent_id};
        runtime.publish_vehicle_core_state(session.peer.peer_id, target, core, session.session_id);
        runtime.publish_px4_state(session.peer.peer_id, target, px4, session.session_id);
    }

    SimVehicleOptions options;
    corvex::Runtime runtime;
    mutable std::mutex mutex;  // model and features; never held while sending
    std::condition_variable wake;
    Kinematics model;
    FlightChange told;  // under mutex: the mode and arming last told of
    FeatureCatalogue features;
    // Readable without mutex; written under it so the condition-variable wait sees each change.
    std::atomic<bool> running{false};  // changed under mutex, for the wake-up
    bool stalled = false;              // under mutex
    std::thread ticker;
    Announcer announcer;
    std::mutex hellos_mutex;  // hellos; never held while sending
    std::deque<std::pair<std::string, uint64_t>> hellos;  // (peer id, session id), newest last
    std::mutex held_mutex;  // holding and held; never held while sending
    // While true, answer() queues feature answers in held instead of sending them.
    bool holding = false;
    std::vector<std::function<void()>> held;
};

// Subscribing here means every handler exists before start; they use the runtime and fields of
// this Impl.
SimVehicle::SimVehicle(SimVehicleOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->subscribe();
}

SimVehicle::~SimVehicle() { stop(); }

corvex::ErrorCode SimVehicle::start() {
    // A second start while the ticker runs does nothing and returns OK.
    if (impl_->ticker.joinable()) {
        return corvex::ErrorCode::OK;
    }
    // Rejects negative, NaN (which fails >= 0) and infinite rates before anything starts.
    if (!(impl_->options.rate_hz >= 0) || !std::isfinite(impl_->options.rate_hz)) {
        return corvex::ErrorCode::INVALID_ARGUMENT;
    }
    corvex::RuntimeConfig config;
    config.identity.agent_type = VEHICLE_AGENT_TYPE;
    config.identity.agent_id = impl_->options.agent_id;
    config.udp_bind_port = impl_->options.udp_port;
    config.tcp_listen_port = impl_->options.tcp_port;
    // An empty secret leaves the runtime config's own default.
    if (!impl_->options.shared_secret.empty()) {
        config.shared_secret = impl_->options.shared_secret;
    }
    const corvex::ErrorCode code = impl_->runtime.start(config);
    if (code != corvex::ErrorCode::OK) {
        return code;
    }
    {
        // Set before the thread starts so tick_loop's first check sees true.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->running = true;
    }
    impl_->ticker = std::thread([this] { impl_->tick_loop(); });
    // Built after the runtime started, so the advertisement carries the bound ports even when 0
    // was asked; if announcing fails, everything started so far is stopped and that code returned.
    const corvex::ErrorCode announced = impl_->announcer.start(impl_->options.announce, advertisement());
    if (announced != corvex::ErrorCode::OK) {
        stop();
    }
    return announced;
}

corvex::EndpointAdvertisement SimVehicle::advertisement() const {
    corvex::EndpointAdvertisement ad;
    // Each call draws a new random id; start calls this once, so one run keeps one id across its
    // announcements.
    ad.endpoint_id = random_endpoint_id();
    ad.agent_id = impl_->options.agent_id;
    ad.node_name = "sim_vehicle";
    ad.tcp_listen_port = tcp_port();
    ad.udp_bind_port = udp_port();
    // Combines the prefix the advertisement carries by default with the agent id and endpoint id.
    ad.display_name = corvex::make_endpoint_display_name(ad.display_name_prefix, ad.agent_id, ad.endpoint_id);
    ad.started_at_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    return ad;
}

void SimVehicle::stop() {
    // Announcements stop first, then the ticker is woken and joined so no state is published into
    // a stopping runtime, then the runtime stops.
    impl_->announcer.stop();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->running = false;
    }
    impl_->wake.notify_all();
    if (impl_->ticker.joinable()) {
        impl_->ticker.join();
    }
    impl_->runtime.stop();
    // Held feature answers are dropped unsent; holding stays as it was.
    std::lock_guard<std::mutex> lock(impl_->held_mutex);
    impl_->held.clear();
}

void SimVehicle::stall_state(bool stalled) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stalled = stalled;
}

void SimVehicle::hold_feature_answers() {
    std::lock_guard<std::mutex> lock(impl_->held_mutex);
    impl_->holding = true;
}

void SimVehicle::release_feature_answers() {
    // Clears holding and takes the queue under the lock, then sends each answer in the order held,
    // outside the lock.
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(impl_->held_mutex);
        impl_->holding = false;
        due.swap(impl_->held);
    }
    for (auto& send : due) send();
}

// The runtime's bound port; after start with port 0 this is the port it chose.
uint16_t SimVehicle::tcp_port() const { return impl_->runtime.tcp_server.local_port(); }

uint16_t SimVehicle::udp_port() const { return impl_->runtime.udp_transport.local_port(); }

// True, with out filled, when the runtime reports a current authority lease.
bool SimVehicle::lease(corvex::AuthorityLease* out) const { return impl_->runtime.current_authority(out); }

corvex::VehicleCoreState SimVehicle::core_state() const {
    // Taken under mutex so the snapshot never mixes two of the ticker's steps.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->core_locked();
}

}  // namespace sim
