// Simulated vehicle for tests, benchmarks and trying the system without a
// drone. Prints one line "sim_vehicle ready tcp=PORT udp=PORT" once it
// listens, then "sim_vehicle command KIND" for each flight command and
// "sim_vehicle authority ACTION target=ID" for each authority request that
// arrives, and stops on SIGINT or SIGTERM.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "link/protocol/error_code.hpp"
#include "tools/sim_vehicle/sim_vehicle.hpp"

namespace {

constexpr const char* SECRET_ENV = "TOLVANE_SIM_VEHICLE_SECRET";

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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // One line per flight command as it arrives, so a test can count them where they land.
    options.on_command = [](std::string_view kind) {
        std::printf("sim_vehicle command %.*s\n", static_cast<int>(kind.size()), kind.data());
        std::fflush(stdout);
    };
    // Authority requests likewise, with the vehicle id they address.
    options.on_authority = [](std::string_view action, uint32_t target_id) {
        std::printf("sim_vehicle authority %.*s target=%u\n", static_cast<int>(action.size()), action.data(),
                    static_cast<unsigned>(target_id));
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

    int received = 0;
    sigwait(&signals, &received);
    vehicle.stop();
    return 0;
}
