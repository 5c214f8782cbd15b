#pragma once
#include <cstdint>
#include <string>

#include "link/protocol/envelope.hpp"
#include "link/runtime/protocol_limits.hpp"
#include "link/runtime/recent_table.hpp"

namespace corvex {

// "<family>:<type>:<session>:<source type>:<source id>:" then the target key:
// one ordering per stream of latest-value messages.
std::string runtime_qos_latest_key(const SecureEnvelope& envelope);

// Newest message id accepted per latest-value stream. Not thread-safe: the
// runtime tests and updates under its mutex, as one step.
class LatestValueTable {
public:
    // True (and remembered) when the id is newer than any accepted before on
    // this stream.
    bool accept(const std::string& key, uint64_t message_id);
    void clear() { newest_.clear(); }
    std::size_t size() const { return newest_.size(); }

private:
    RecentTable<std::string, uint64_t> newest_{limits::max_latest_value_streams};
};

}  // namespace corvex
