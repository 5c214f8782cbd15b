/*
 * Settles a page call once through a shared state. Its atomic flag picks the single winner among
 * resolve, reject and the destruction of the last copy.
 */
#include "webshell/core/invocation.hpp"

namespace webshell {

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

Responder::State::~State() {
    // Destroying the last copy rejects a call that nobody settled.
    if (!settled.exchange(true)) deliver(Reply{false, unanswered_call_text});
}

bool Responder::settle(Reply reply) const {
    if (state_->settled.exchange(true)) return false;
    state_->deliver(std::move(reply));
    return true;
}

bool Responder::resolve(std::string compact_json) const {
    return settle(Reply{true, std::move(compact_json)});
}

bool Responder::reject(std::string text) const { return settle(Reply{false, std::move(text)}); }

}  // namespace webshell
