// Arbitrary bytes into every payload decoder; the first byte picks the record.
// A record that decodes must encode again, to exactly its computed size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/protocol/payloads.hpp"

namespace {

using namespace corvex;

// An empty tag type whose only job is to carry the list of record types into dispatch.
template <typename... Records>
struct RecordList {};

using AllRecords =
    RecordList<SessionHello, SessionAuthenticate, SessionCapabilities, SessionReady, AuthorityRequest, AuthorityStatus,
               TakeoffCommand, LandCommand, ReturnCommand, GotoCommand, VelocitySetpointCommand,
               TrajectoryChunkCommand, FormationTaskCommand, CommandResult, FeatureListRequest, FeatureListResponse,
               FeatureGetRequest, FeatureGetResponse, FeatureStartRequest, FeatureStartResponse, FeatureStopRequest,
               FeatureStopResponse, VehicleCoreState, Px4StateSnapshot, OdomStatusSnapshot,
               UavControlFsmStateSnapshot, UavControllerStateSnapshot, GimbalParamsSnapshot, LocalOdomSnapshot,
               UavControlCmdSnapshot, UavControlStateSnapshot, OdomStateSnapshot, TolvaneRuntimeDiagnosticSnapshot,
               CommandExecutionStatusSnapshot, VehicleEvent, BulkChannelDescriptor>;

// Decodes into a value-initialized record and skips input the decoder refuses. A record it accepts
// must re-encode successfully to exactly encoded_size bytes.
template <typename T>
void exercise(const std::vector<uint8_t>& bytes) {
    T out{};
    if (!decode_payload(bytes, &out)) return;
    const auto again = encode_payload(out);
    if (!again.ok() || again.size() != encoded_size(out)) std::abort();
}

// The selector is taken modulo the 36 listed records. The fold increments index once per type and
// runs only the type whose position equals chosen. For example, selector 40 gives 40 % 36 = 4,
// which is AuthorityRequest.
template <typename... Records>
void dispatch(RecordList<Records...>, uint8_t selector, const std::vector<uint8_t>& bytes) {
    const size_t chosen = selector % sizeof...(Records);
    size_t index = 0;
    ((index++ == chosen ? exercise<Records>(bytes) : void()), ...);
}

}  // namespace

// Empty input is ignored; the first byte selects the record and the remaining bytes are the
// payload, so a one-byte input decodes an empty payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> payload(data + 1, data + size);
    dispatch(AllRecords{}, data[0], payload);
    return 0;
}
