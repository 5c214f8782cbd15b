#pragma once
// One call of the page: a command name, its argument payload, and the
// responder that settles the page's pending call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace webshell {

// The page's argument: a JSON value, or raw bytes when it sent a byte array.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// What reaches the page: on success the result as compact JSON text (the page
// gets the parsed value), on failure the plain error text.
struct Reply {
    bool ok = false;
    std::string text;
};

// Settles one call exactly once, from any thread. Copies share the call; when
// the last copy goes without an answer the call is rejected, so a dropped
// command never leaves the page waiting.
class Responder {
  public:
    using Deliver = std::function<void(Reply)>;

    explicit Responder(Deliver deliver);

    // Both return false when the call was settled before.
    bool resolve(std::string compact_json) const;
    bool reject(std::string text) const;

  private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        ~State();
        std::atomic<bool> settled{false};
        Deliver deliver;
    };
    bool settle(Reply reply) const;

    std::shared_ptr<State> state_;
};

inline constexpr const char* unanswered_call_text = "the command ended without an answer";

struct Invocation {
    std::string command;
    Payload payload;
    std::string window_label;
    Responder responder;
};

}  // namespace webshell
