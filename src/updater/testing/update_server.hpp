#pragma once
// Test-only: a local update server on 127.0.0.1 with a system-chosen port,
// and the signing keys a test signs its manifests with.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace app_lib::updater::testing {

struct Reply {
    enum class Mode {
        // The body with its Content-Length.
        whole,
        // The whole body's Content-Length, half of the body, then the end.
        truncated,
        // The whole body's Content-Length, then no body at all until
        // release_stalled() or the server's end.
        stalled,
        // No Content-Length: the body, then the end of the connection.
        unsized,
        // The whole body's Content-Length, half of the body, then a reset
        // of the connection.
        reset,
        // Chunked: half of the body as one chunk, then the end of the
        // connection without the last chunk.
        chunked_truncated,
        // Takes the request and answers nothing until release_stalled() or
        // the server's end.
        silent,
        // The whole body's Content-Length, then one byte of the body every
        // trickle_interval until release_stalled() or the server's end.
        trickling,
    };
    Reply(unsigned status_code, std::string content, Mode how = Mode::whole, std::string redirect = {})
        : status(status_code), body(std::move(content)), mode(how), location(std::move(redirect)) {}

    unsigned status;
    std::string body;
    Mode mode;
    // Sent as the Location header when not empty.
    std::string location;
};

class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // The reply for a path (the request target without its query); every
    // other path gets 404.
    void set(const std::string& path, Reply reply);
    // Request targets received so far, queries included.
    std::vector<std::string> targets() const;
    // Ends every stalled, silent and trickling reply.
    void release_stalled();

    // Ten bytes a second: the transfer never stops, but moves far too slowly
    // to be of use.
    static constexpr std::chrono::milliseconds trickle_interval{100};

private:
    void accept_loop();
    void serve(boost::asio::ip::tcp::socket socket);
    // Waits up to `wait` for the release; true once released or ending.
    bool released_within(std::chrono::milliseconds wait);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    bool stopping_ = false;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> targets_;
    std::vector<std::thread> connections_;
    std::thread acceptor_thread_;
};

// SHA-256 as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// "dev-hmac-sha256:" and the keyed signature of `manifest_bytes`.
std::string hmac_signature(std::string_view manifest_bytes, std::string_view key);

// A fresh Ed25519 key pair.
class Ed25519Signer {
public:
    Ed25519Signer();
    ~Ed25519Signer();
    Ed25519Signer(const Ed25519Signer&) = delete;
    Ed25519Signer& operator=(const Ed25519Signer&) = delete;

    // The raw public key in base64url.
    std::string public_key() const;
    // "ed25519:" and the signature of `message` in base64url.
    std::string sign(std::string_view message) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

}  // namespace app_lib::updater::testing
