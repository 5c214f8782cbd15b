#pragma once
#include "corvex_ffi.h"

namespace corvex_c_abi {

// Runs the body of an exported function. An exception must not unwind into
// C callers; the only ones the library raises are allocation and thread
// failures, reported as an internal failure.
template <typename Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return CORVEX_RESULT_INTERNAL;
    }
}

}  // namespace corvex_c_abi
