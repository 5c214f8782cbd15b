#pragma once
// Shared steps of the runtime's operation methods.
#include <cstdint>

#include "binding/result.hpp"
#include "binding/src/error.hpp"
#include "corvex_ffi.h"

namespace corvex::runtime::detail {

inline corvex_session session_record(uint64_t session_id) { return corvex_session{session_id}; }

// Runs a C call that fills a command handle.
template <typename Call>
tolvane::Result<corvex_command_handle, error::CorvexError> call_with_handle(Call&& call) {
    corvex_command_handle out{};
    auto status = error::ensure(call(&out));
    if (!status) return tolvane::err(status.error());
    return out;
}

}  // namespace corvex::runtime::detail
