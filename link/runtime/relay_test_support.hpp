#pragma once
// A loopback TCP relay in front of a vehicle's server, for one station's
// connection. Once severed it forwards nothing either way but keeps both
// sockets open: to the vehicle the station has vanished without a close, as
// behind a network that went away.
#include <poll.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

namespace corvex::test {

class SeverableRelay {
public:
    explicit SeverableRelay(uint16_t vehicle_port)
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
          station_(io_),
          vehicle_(io_) {
        // Connected up front, so that the vehicle's view of this station is
        // known before the station connects.
        vehicle_.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), vehicle_port));
        thread_ = std::thread([this] { run(); });
    }
    ~SeverableRelay() {
        sever();
        std::error_code ignored;
        station_.close(ignored);
        vehicle_.close(ignored);
    }
    SeverableRelay(const SeverableRelay&) = delete;
    SeverableRelay& operator=(const SeverableRelay&) = delete;

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The peer id under which the vehicle knows this station's connection.
    std::string link_at_vehicle() const { return "127.0.0.1:" + std::to_string(vehicle_.local_endpoint().port()); }

    // Stops forwarding; returns once nothing more passes.
    void sever() {
        severed_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    // Waits up to a short pause for input; the relay looks at `severed_` in between.
    static bool readable(std::array<pollfd, 2>& fds, nfds_t count) {
        return ::poll(fds.data(), count, 5) > 0;
    }

    void run() {
        std::array<pollfd, 2> fds{};
        fds[0] = {acceptor_.native_handle(), POLLIN, 0};
        while (!severed_ && !readable(fds, 1)) {
        }
        if (severed_) {
            return;
        }
        std::error_code ec;
        acceptor_.accept(station_, ec);
        acceptor_.close(ec);
        std::array<uint8_t, 65536> buffer{};
        while (!severed_) {
            fds[0] = {station_.native_handle(), POLLIN, 0};
            fds[1] = {vehicle_.native_handle(), POLLIN, 0};
            if (!readable(fds, 2)) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                asio::ip::tcp::socket& from = i == 0 ? station_ : vehicle_;
                asio::ip::tcp::socket& to = i == 0 ? vehicle_ : station_;
                const std::size_t n = from.read_some(asio::buffer(buffer), ec);
                if (ec) {
                    to.shutdown(asio::socket_base::shutdown_send, ec);  // pass the close on
                    return;
                }
                asio::write(to, asio::buffer(buffer.data(), n), ec);
            }
        }
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket station_;
    asio::ip::tcp::socket vehicle_;
    std::atomic<bool> severed_{false};
    std::thread thread_;
};

}  // namespace corvex::test
