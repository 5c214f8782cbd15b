#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "link/protocol/error_code.hpp"
#include "link/runtime/message_views.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// Records of one message family, for dispatch by message type.
template <typename... Records>
struct RecordList {};

// Calls `visit.template operator()<R>()` for the record R whose message type
// is `message_type`. False when no record of the list has that type.
template <typename... Records, typename Visit>
bool visit_record_type(RecordList<Records...>, uint16_t message_type, Visit&& visit) {
    bool matched = false;
    (
        [&] {
            if (!matched && Records::message_type == message_type) {
                matched = true;
                visit.template operator()<Records>();
            }
        }(),
        ...);
    return matched;
}

// What subscribers of a kind receive: the record with its envelope, or with
// the whole inbound event when they may answer on its route.
template <template <typename> class View, typename Record>
View<Record> make_view(const EnvelopeEvent& event, Record record) {
    if constexpr (std::is_same_v<View<Record>, TypedMessage<Record>>) {
        return View<Record>{event.envelope, std::move(record)};
    } else {
        return View<Record>{event, std::move(record)};
    }
}

// An ErrorEvent about the inbound `event`, on its transport and peer.
void runtime_publish_inbound_error(const EventBus& bus, const EnvelopeEvent& event, ErrorCode code,
                                   const std::string& text);

// The notice for a payload that does not decode; the peer is not told.
void runtime_publish_semantic_decode_error(const EventBus& bus, const EnvelopeEvent& event);

}  // namespace corvex
