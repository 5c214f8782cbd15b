/*
 * Runs a test HTTP server on the loopback interface. The constructor binds a system-chosen port
 * and starts an accept thread, which spawns one thread per connection to read one request and
 * answer it from the Reply registered for its path. One mutex guards the reply map, the received
 * targets, the thread list and the released and stopping flags. A condition variable wakes replies
 * that wait for release_stalled() or destruction. SHA-256, keyed-signature and Ed25519 helpers
 * sign the manifests a test serves.
 */
#include "src/updater/testing/update_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "src/updater/crypto.hpp"

namespace app_lib::updater::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

UpdateServer::UpdateServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    // Port 0 lets the system pick a free port, and the bound port is read back so base_url can
    // name it.
    port_ = acceptor_.local_endpoint().port();
    acceptor_thread_ = std::thread([this] { accept_loop(); });
}

// Sets stopping_ and wakes the waiters first, so every stalled, silent or trickling connection
// returns. It then joins the accept thread before the connection threads, because accept_loop is
// the only code that appends to connections_.
UpdateServer::~UpdateServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_cv_.notify_all();
    // Wakes the blocking accept so that its loop sees the end.
    boost::system::error_code ec;
    tcp::socket wake(io_);
    // The error is ignored, because this connect only needs to make the blocking accept return.
    wake.connect(acceptor_.local_endpoint(), ec);
    acceptor_thread_.join();
    for (auto& t : connections_) {
        t.join();
    }
}

std::string UpdateServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void UpdateServer::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.insert_or_assign(path, std::move(reply));
}

std::vector<std::string> UpdateServer::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void UpdateServer::release_stalled() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

bool UpdateServer::released_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    auto done = [&] { return released_ || stopping_; };
    // max() is handled apart and waits with no deadline at all.
    if (wait == std::chrono::milliseconds::max()) {
        released_cv_.wait(lock, done);
        return true;
    }
    return released_cv_.wait_for(lock, wait, done);
}

void UpdateServer::accept_loop() {
    for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        // Taking the lock after accept returns makes the stopping check and the append atomic with
        // the destructor's flag, so a connection accepted after stopping, including the wake-up
        // one, gets no thread.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        if (!ec) {
            // The socket is moved into the new thread, which owns it for the rest of the exchange.
            connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }
}

void UpdateServer::serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    // Reads one request per connection; on a read error the thread ends without a reply and
    // without recording a target.
    http::read(socket, buffer, request, ec);
    if (ec) {
        return;
    }
    const std::string target(request.target());
    Reply reply(404, "not found");
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(target);
        // The lookup uses the target up to its first '?', so "/check?x=1" finds the reply set for
        // "/check", while targets_ keeps the full string.
        if (auto found = replies_.find(target.substr(0, target.find('?'))); found != replies_.end()) {
            // The reply is copied under the lock, so it can be sent without holding the mutex
            // while set() replaces entries.
            reply = found->second;
        }
    }
    if (reply.mode == Reply::Mode::silent) {
        // Sends nothing and blocks until release or shutdown, then closes both directions.
        released_within(std::chrono::milliseconds::max());
        socket.shutdown(tcp::socket::shutdown_both, ec);
        return;
    }
    std::string head = fmt::format("HTTP/1.1 {} Status\r\nConnection: close\r\n", reply.status);
    if (!reply.location.empty()) {
        head += "Location: " + reply.location + "\r\n";
    }
    std::string_view body = reply.body;
    std::string chunk;
    if (reply.mode == Reply::Mode::chunked_truncated) {
        head += "Transfer-Encoding: chunked\r\n";
        // For a 10-byte body this sends "5\r\n" plus the first 5 bytes and "\r\n", and the closing
        // zero-size chunk is never sent.
        body = body.substr(0, body.size() / 2);
        // An empty chunk would be the last one.
        if (!body.empty()) {
            chunk = fmt::format("{:x}\r\n{}\r\n", body.size(), body);
        }
        body = chunk;
    } else if (reply.mode != Reply::Mode::unsized) {
        // Content-Length always states the full body size, even in modes that send less, which is
        // what leaves truncated, reset, stalled and trickling replies incomplete.
        head += fmt::format("Content-Length: {}\r\n", reply.body.size());
    }
    head += "\r\n";
    // For a 10-byte body, truncated and reset send bytes 0 to 4; stalled and trickling send no
    // body here.
    if (reply.mode == Reply::Mode::truncated || reply.mode == Reply::Mode::reset) {
        body = body.substr(0, body.size() / 2);
    } else if (reply.mode == Reply::Mode::stalled || reply.mode == Reply::Mode::trickling) {
        body = {};
    }
    asio::write(socket, asio::buffer(head), ec);
    asio::write(socket, asio::buffer(body.data(), body.size()), ec);
    if (reply.mode == Reply::Mode::stalled) {
        released_within(std::chrono::milliseconds::max());
    }
    if (reply.mode == Reply::Mode::trickling) {
        // Each wait of trickle_interval that ends without release lets one more byte out, so a
        // 20-byte body takes about 2 seconds. The loop stops on a write error, after the last
        // byte, or on release or shutdown.
        for (std::size_t sent = 0; !ec && sent < reply.body.size() && !released_within(trickle_interval); ++sent) {
            asio::write(socket, asio::buffer(reply.body.data() + sent, 1), ec);
        }
    }
    if (reply.mode == Reply::Mode::reset) {
        // Closing with a zero linger time resets the connection.
        socket.set_option(asio::socket_base::linger(true, 0), ec);
        socket.close(ec);
        return;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

std::string sha256_hex(std::string_view bytes) {
    // EVP_MAX_MD_SIZE fits any digest; length reports the 32 bytes SHA-256 writes, which become 64
    // hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

std::string hmac_signature(std::string_view manifest_bytes, std::string_view key) {
    return "dev-hmac-sha256:" + hmac_sha256_base64url(key, manifest_bytes);
}

// Key keeps the OpenSSL type out of the header.
struct Ed25519Signer::Key {
    EVP_PKEY* pkey = nullptr;
};

Ed25519Signer::Ed25519Signer() : key_(std::make_unique<Key>()) {
    key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
}

Ed25519Signer::~Ed25519Signer() { EVP_PKEY_free(key_->pkey); }

std::string Ed25519Signer::public_key() const {
    // Ed25519 public keys are 32 bytes; length is updated to what OpenSSL wrote and the string is
    // trimmed to it.
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(raw.data()), &length);
    raw.resize(length);
    return base64url_encode(raw);
}

std::string Ed25519Signer::sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 signs the whole message in one EVP_DigestSign call with no separate digest, hence
    // the null digest here; its signatures are 64 bytes.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    signature.resize(length);
    return "ed25519:" + base64url_encode(signature);
}

}  // namespace app_lib::updater::testing
