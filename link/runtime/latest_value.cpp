/*
 * Keys latest-value streams and drops stale messages on them. runtime_qos_latest_key joins five
 * numeric envelope fields with colons, then appends the target key. LatestValueTable::accept
 * passes a message id only if it is above the newest id stored for that key.
 */
#include "link/runtime/latest_value.hpp"

#include "link/runtime/authority_lease.hpp"

namespace corvex {

std::string runtime_qos_latest_key(const SecureEnvelope& envelope) {
    std::string key;
    for (uint64_t part :
         {static_cast<uint64_t>(envelope.family), static_cast<uint64_t>(envelope.message_type),
          envelope.session_id, static_cast<uint64_t>(envelope.source.agent_type),
          static_cast<uint64_t>(envelope.source.agent_id)}) {
        key += std::to_string(part);
        key += ':';
    }
    return key + runtime_target_key(envelope.target);
}

bool LatestValueTable::accept(const std::string& key, uint64_t message_id) {
    const uint64_t* newest = newest_.find(key);
    // Equal ids are refused too, so a repeated message is dropped. For example, after 10 is
    // accepted, both 10 and 9 fail and 11 passes.
    if (newest != nullptr && message_id <= *newest) {
        return false;
    }
    // put also makes the key the most recent entry, so a stream that keeps updating is not the one
    // forgotten when the table is full.
    newest_.put(key, message_id);
    return true;
}

}  // namespace corvex
