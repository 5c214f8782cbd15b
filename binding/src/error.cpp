/*
 * Maps non-zero result codes of the C interface to named ResultCode values and gives every
 * CorvexError alternative its display text. ensure turns 0 into success and passes any other code
 * through ResultCode::from_c. to_string then looks the name up in RESULT_NAMES by the enum's
 * position, so the table order must follow ResultCode::Name exactly.
 */
#include "binding/src/error.hpp"

#include <array>
#include <string_view>

namespace corvex::error {

namespace {

// Codes 1 to 18 map to Name by subtracting one, so 5 becomes index 4, ConnectError; this depends
// on the first eighteen enumerators following the C numbering.
constexpr int32_t LAST_NUMBERED_CODE = 18;  // codes 1 to this are named in order
constexpr int32_t NOT_FOUND_CODE = 100;

// Nineteen texts indexed by Name: the eighteen numbered codes, then NotFound. Unknown has no
// entry, so to_string must handle it before indexing.
constexpr std::array<std::string_view, 19> RESULT_NAMES = {
    "CORVEX_RESULT_INVALID_ARGUMENT", "CORVEX_RESULT_SOCKET_ERROR",      "CORVEX_RESULT_BIND_ERROR",
    "CORVEX_RESULT_LISTEN_ERROR",     "CORVEX_RESULT_CONNECT_ERROR",     "CORVEX_RESULT_TIMEOUT",
    "CORVEX_RESULT_ENCODE_ERROR",     "CORVEX_RESULT_DECODE_ERROR",      "CORVEX_RESULT_CHECKSUM_MISMATCH",
    "CORVEX_RESULT_INVALID_HEADER",   "CORVEX_RESULT_RUNTIME_STOPPED",   "CORVEX_RESULT_PROTOCOL_MISMATCH",
    "CORVEX_RESULT_UNAUTHORIZED",     "CORVEX_RESULT_REJECTED",          "CORVEX_RESULT_INTERNAL",
    "CORVEX_RESULT_SUPERSEDED_BY_LAND", "CORVEX_RESULT_SUPERSEDED_BY_RETURN", "CORVEX_RESULT_LINK_BUSY",
    "CORVEX_RESULT_NOT_FOUND",
};

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

ResultCode ResultCode::from_c(int32_t code) {
    if (code >= 1 && code <= LAST_NUMBERED_CODE) return {static_cast<Name>(code - 1), code};
    // Code 100 lies outside the numbered run but still has a name. Every other code, including
    // negatives and 19 to 99, stays Unknown and keeps its raw number for the text.
    if (code == NOT_FOUND_CODE) return {Name::NotFound, code};
    return {Name::Unknown, code};
}

std::string CorvexError::to_string() const {
    return std::visit(Overloaded{
                          [](const ResultCode& r) {
                              // Unknown would index past the end of RESULT_NAMES, so it is printed
                              // with its raw code instead; -3 gives CORVEX_RESULT_UNKNOWN(-3).
                              if (r.name == ResultCode::Name::Unknown)
                                  return "CORVEX_RESULT_UNKNOWN(" + std::to_string(r.code) + ")";
                              return std::string(RESULT_NAMES[static_cast<size_t>(r.name)]);
                          },
                          [](const NulByte& n) {
                              return "nul byte found in provided data at position: " + std::to_string(n.position);
                          },
                          [](const EventChannelClosed&) { return std::string("event channel closed"); },
                          [](const ThreadSpawnFailed&) { return std::string("failed to spawn thread"); },
                      },
                      value_);
}

Status ensure(int32_t code) {
    if (code == 0) return tolvane::Unit{};
    return tolvane::err(CorvexError(ResultCode::from_c(code)));
}

}  // namespace corvex::error
