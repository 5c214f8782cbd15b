// Simulated vehicle for tests, benchmarks and trying the system without a
// drone. Prints one line "sim_vehicle ready tcp=PORT udp=PORT" once it
// listens, then "sim_vehicle command KIND session=S target=IDS id=M sent=MS
// at=MS" for each flight command it accepts and flies, "sim_vehicle frame
// FAMILY TYPE" for each frame that arrives, "sim_vehicle session hello ...",
// "sim_vehicle authority ACTION ..." and "sim_vehicle command-frame ..." (with
// the same fields) for each session hello, authority request and command frame
// as it arrives (before any check). id: the frame's message id; sent: its
// creation time on the sender's clock; at: this vehicle's clock when it came
// or was flown (both wall-clock milliseconds since the epoch).
// SIGUSR1 stalls its state publisher and SIGUSR2 resumes it ("sim_vehicle
// state stalled" / "resumed" once in effect); it stops on SIGINT or SIGTERM.
// "sim_vehicle lease session=S expires=MS" or "sim_vehicle lease none" tells,
// within a lease check period, whenever the control lease it has granted
// changes holder or expiry (MS: wall-clock milliseconds since the epoch).
// "sim_vehicle flight MODE armed=0|1 x=X y=Y z=Z" tells of every change of
// its flight mode ("landed", "taking-off", "hovering", "going-to", "velocity",
// "landing", "returning") or arming, with where it was then (metres, z up).
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/protocol/error_code.hpp"
#include "link/protocol/wall_clock.hpp"
#include "tools/sim_vehicle/sim_vehicle.hpp"

namespace {

constexpr const char* SECRET_ENV = "TOLVANE_SIM_VEHICLE_SECRET";
// How often the lease is looked at between signals: short against the 3 s
// lease an operator asks for, so a test sees a grant or a lapse promptly.
constexpr long LEASE_CHECK_NS = 50'000'000;

// The secret comes from a file or the environment, never from the command
// line, where other users of the machine could read it.
bool load_secret(const std::string& path, std::string* secret) {
    if (!path.empty()) {
        std::ifstream in(path);
        if (!in || !std::getline(in, *secret) || secret->empty()) {
            return false;
        }
        return true;
    }
    if (const char* value = std::getenv(SECRET_ENV)) {
        *secret = value;
    }
    return true;
}

std::string joined(const std::vector<uint32_t>& ids) {
    std::string text;
    for (const uint32_t id : ids) {
        text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    return text;
}

// Stamped and printed under one lock, so that the stamps of frames that come
// on several threads at once run in the order of their lines.
void print_frame_line(const std::string& words, const corvex::SecureEnvelope& frame) {
    static std::mutex printing;
    std::lock_guard<std::mutex> lock(printing);
    std::printf("sim_vehicle %s session=%llu target=%s id=%llu sent=%llu at=%llu\n", words.c_str(),
                static_cast<unsigned long long>(frame.session_id), joined(frame.target.target_ids).c_str(),
                static_cast<unsigned long long>(frame.message_id),
                static_cast<unsigned long long>(frame.created_at_ms),
                static_cast<unsigned long long>(corvex::wall_clock_ms()));
    std::fflush(stdout);
}

// "session hello", "authority claim", "command-frame land".
std::string arrival_words(std::string_view kind) {
    constexpr std::string_view command = "command:";
    if (kind.substr(0, command.size()) == command) {
        return "command-frame " + std::string(kind.substr(command.size()));
    }
    return std::string(kind == "hello" ? "session " : "authority ") + std::string(kind);
}

// The lease line, when the lease changed since `last` was printed.
void report_lease_change(const sim::SimVehicle& vehicle, std::string* last) {
    corvex::AuthorityLease lease;
    const std::string line = vehicle.lease(&lease)
                                 ? "session=" + std::to_string(lease.session_id) +
                                       " expires=" + std::to_string(lease.expires_at_ms)
                                 : "none";
    if (line != *last) {
        *last = line;
        std::printf("sim_vehicle lease %s\n", line.c_str());
        std::fflush(stdout);
    }
}

const char* flight_mode_word(sim::FlightMode mode) {
    switch (mode) {
        case sim::FlightMode::Landed:
            return "landed";
        case sim::FlightMode::TakingOff:
            return "taking-off";
        case sim::FlightMode::Hovering:
            return "hovering";
        case sim::FlightMode::GoingTo:
            return "going-to";
        case sim::FlightMode::Velocity:
            return "velocity";
        case sim::FlightMode::Landing:
            return "landing";
        case sim::FlightMode::Returning:
            return "returning";
    }
    return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimVehicleOptions options;
    std::string secret_file;
    CLI::App app{"Simulated Corvex vehicle"};
    app.add_option("--agent-id", options.agent_id, "Agent id of the vehicle")->capture_default_str();
    app.add_option("--tcp-port", options.tcp_port, "TCP listen port (0: any free port)")
        ->capture_default_str();
    app.add_option("--udp-port", options.udp_port, "UDP bind port (0: any free port)")->capture_default_str();
    app.add_option("--rate", options.rate_hz, "State publications per second (0: none)")
        ->check(CLI::Range(0.0, 1000.0))
        ->capture_default_str();
    options.announce.target_port = 9966;
    app.add_option("--announce-ip", options.announce.target_ip, "Address the discovery announcements go to")
        ->check(CLI::ValidIPV4)
        ->capture_default_str();
    app.add_option("--announce-port", options.announce.target_port,
                   "Port the discovery announcements go to (0: no announcements)")
        ->capture_default_str();
    app.add_option("--announce-period", options.announce.period_ms, "Milliseconds between announcements")
        ->check(CLI::Range(1u, 3600000u))
        ->capture_default_str();
    app.add_option("--secret-file", secret_file,
                   std::string("File whose first line is the shared secret (else $") + SECRET_ENV +
                       ", else the library default)");
    CLI11_PARSE(app, argc, argv);

    if (!load_secret(secret_file, &options.shared_secret)) {
        std::fprintf(stderr, "sim_vehicle: cannot read a secret from %s\n", secret_file.c_str());
        return 2;
    }

    // Every thread started below inherits the blocked signals; only sigwait
    // receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // One line per flight command flown, so a test can count them where they land.
    options.on_command = [](std::string_view kind, const corvex::SecureEnvelope& frame) {
        print_frame_line("command " + std::string(kind), frame);
    };
    // One line per frame as it arrives, for what the library answers on its own (authority).
    options.on_frame = [](uint8_t family, uint16_t type) {
        std::printf("sim_vehicle frame %u %u\n", static_cast<unsigned>(family), static_cast<unsigned>(type));
        std::fflush(stdout);
    };
    // Session hellos, authority requests and command frames with their
    // address and ids, so a test can tell what reached which vehicle, and when.
    options.on_arrival = [](std::string_view kind, const corvex::SecureEnvelope& frame) {
        print_frame_line(arrival_words(kind), frame);
    };
    options.on_flight = [](const sim::FlightChange& change) {
        std::printf("sim_vehicle flight %s armed=%d x=%.2f y=%.2f z=%.2f\n", flight_mode_word(change.mode),
                    change.armed ? 1 : 0, static_cast<double>(change.position.x),
                    static_cast<double>(change.position.y), static_cast<double>(change.position.z));
        std::fflush(stdout);
    };
    sim::SimVehicle vehicle(options);
    const corvex::ErrorCode code = vehicle.start();
    if (code != corvex::ErrorCode::OK) {
        std::fprintf(stderr, "sim_vehicle: start failed: %s\n",
                     std::string(corvex::error_code_name(code)).c_str());
        return 1;
    }
    std::printf("sim_vehicle ready tcp=%u udp=%u\n", static_cast<unsigned>(vehicle.tcp_port()),
                static_cast<unsigned>(vehicle.udp_port()));
    std::fflush(stdout);

    std::string lease = "none";
    const timespec lease_check{0, LEASE_CHECK_NS};
    for (;;) {
        const int received = sigtimedwait(&signals, nullptr, &lease_check);
        if (received < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                report_lease_change(vehicle, &lease);
                continue;
            }
            break;
        }
        if (received != SIGUSR1 && received != SIGUSR2) {
            break;
        }
        vehicle.stall_state(received == SIGUSR1);
        std::printf("sim_vehicle state %s\n", received == SIGUSR1 ? "stalled" : "resumed");
        std::fflush(stdout);
    }
    vehicle.stop();
    return 0;
}
