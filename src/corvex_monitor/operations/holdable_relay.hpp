#pragma once
// A loopback TCP relay in front of a vehicle. While held it forwards nothing
// either way but keeps both connections open: to the monitor the vehicle
// looks frozen, as a stopped process would. Held one way only, it keeps back
// what one side sends while the other side's frames go through, as a link
// whose one direction stalled.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace app_lib::corvex_monitor::test {

class HoldableRelay {
public:
    // Which way a hold stops: what the monitor sends, what the vehicle sends, or both.
    enum class Way { ToVehicle, ToMonitor, Both };

    // How much the monitor's connection holds while the relay reads nothing.
    enum class Buffers {
        System,
        // A small receive buffer, and small segments that keep the monitor's
        // send buffer small too: a hold stalls its writes after a few frames.
        Small,
    };

    explicit HoldableRelay(std::uint16_t targetPort, Buffers buffers = Buffers::System)
        : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (buffers == Buffers::Small) {
            const int receive_buffer = 2048;
            const int segment = 256;
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
            ::setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        sockaddr_in addr = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        (void)::pipe(control_.data());
        thread_ = std::thread([this, targetPort] { run(targetPort); });
    }
    ~HoldableRelay() {
        stopping_ = true;
        poke();
        thread_.join();
        for (int fd : {listener_, control_[0], control_[1]}) {
            ::close(fd);
        }
    }
    HoldableRelay(const HoldableRelay&) = delete;
    HoldableRelay& operator=(const HoldableRelay&) = delete;

    std::uint16_t port() const { return port_; }
    void hold(Way way = Way::Both) { set_held(way, true); }
    void release(Way way = Way::Both) { set_held(way, false); }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

    void poke() { (void)!::write(control_[1], "x", 1); }

    void set_held(Way way, bool held) {
        if (way != Way::ToMonitor) {
            heldToVehicle_ = held;
        }
        if (way != Way::ToVehicle) {
            heldToMonitor_ = held;
        }
        poke();
    }

    // Accepts one client, then copies bytes both ways until either side
    // closes or the relay is destroyed; the control pipe wakes it for hold,
    // release and stop.
    void run(std::uint16_t targetPort) {
        int client = -1;
        int vehicle = -1;
        std::array<char, 65536> buffer{};
        while (!stopping_) {
            std::array<pollfd, 3> fds{};
            fds[0] = {control_[0], POLLIN, 0};
            nfds_t count = 1;
            if (client < 0) {
                fds[count++] = {listener_, POLLIN, 0};
            } else {
                if (!heldToVehicle_) {
                    fds[count++] = {client, POLLIN, 0};
                }
                if (!heldToMonitor_) {
                    fds[count++] = {vehicle, POLLIN, 0};
                }
            }
            ::poll(fds.data(), count, -1);
            if (fds[0].revents != 0) {
                (void)!::read(control_[0], buffer.data(), buffer.size());
                continue;
            }
            if (client < 0) {
                client = ::accept(listener_, nullptr, nullptr);
                vehicle = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in target = loopback(targetPort);
                ::connect(vehicle, reinterpret_cast<sockaddr*>(&target), sizeof target);
                continue;
            }
            for (nfds_t i = 1; i < count; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
                if (n <= 0) {
                    stopping_ = true;
                    break;
                }
                const int to = fds[i].fd == client ? vehicle : client;
                for (ssize_t sent = 0; sent < n;) {
                    // A side that is gone fails the send instead of raising SIGPIPE.
                    const ssize_t w =
                        ::send(to, buffer.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        break;
                    }
                    sent += w;
                }
            }
        }
        for (int fd : {client, vehicle}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    int listener_;
    std::array<int, 2> control_{-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> heldToVehicle_{false};
    std::atomic<bool> heldToMonitor_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace app_lib::corvex_monitor::test
