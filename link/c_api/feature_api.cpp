// Exported: feature list and feature detail requests to the peer's system service.
#include "link/c_api/c_abi.hpp"
#include "link/c_api/ffi_guard.hpp"
#include "link/c_api/runtime_handle.hpp"

using namespace corvex_c_abi;

namespace {

// Publishes an already checked request with `publish`, a member of
// corvex::SystemServicePublisher.
template <typename Request, typename Publish>
int request_feature(corvex_runtime* rt, const corvex_peer& peer, const corvex_session& session,
                    const corvex_target_selector& target, const Request& request, corvex_command_handle* out,
                    Publish publish) {
    // The whole publish runs inside guarded, so an exception becomes CORVEX_RESULT_INTERNAL
    // instead of crossing into C. The member pointer selects the list or the get publish on
    // system_service_publisher, and its ErrorCode is mapped through to_result. out is filled only
    // on OK, so a failed request leaves the caller's handle as it was.
    return guarded([&]() -> int {
        corvex::SystemServiceHandle handle;
        const int result = to_result((rt->runtime.system_service_publisher.*publish)(
            peer_id_of(peer), session.session_id, to_target_selector(target), request, &handle));
        if (result == CORVEX_RESULT_OK) fill_command_handle(handle, out);
        return result;
    });
}

}  // namespace

extern "C" {

int corvex_system_service_request_feature_list(corvex_runtime* rt, const corvex_peer* peer,
                                               const corvex_session* session, const corvex_target_selector* target,
                                               corvex_command_handle* out) {
    // Route arguments are checked before any work; a failure returns INVALID_ARGUMENT without
    // touching out.
    if (!validate_route(rt, peer, session, target)) return CORVEX_RESULT_INVALID_ARGUMENT;
    return request_feature(rt, *peer, *session, *target, corvex::FeatureListRequest{0}, out,
                           &corvex::SystemServicePublisher::publish_feature_list_request);
}

int corvex_system_service_request_feature_get(corvex_runtime* rt, const corvex_peer* peer,
                                              const corvex_session* session, const corvex_target_selector* target,
                                              const char* feature_name, corvex_command_handle* out) {
    // A null or empty feature name is refused together with the route checks.
    if (!validate_route(rt, peer, session, target) || feature_name == nullptr || feature_name[0] == '\0') {
        return CORVEX_RESULT_INVALID_ARGUMENT;
    }
    // This guard also covers building the request, where copying feature_name into the request's
    // string runs outside request_feature's own guard.
    return guarded([&]() -> int {
        corvex::FeatureGetRequest request;
        request.feature_name = feature_name;
        return request_feature(rt, *peer, *session, *target, request, out,
                               &corvex::SystemServicePublisher::publish_feature_get_request);
    });
}

}  // extern "C"
