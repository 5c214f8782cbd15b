#pragma once
#include <cstdint>

namespace corvex {

// A number from the C interface with its name. `Name` lists the known codes
// in order from `FirstCode`, ending in `Fallback`, which stands for every
// other code; the raw number is kept in every case.
template <typename Name, Name Fallback, unsigned FirstCode, typename Raw = uint8_t>
struct CodedValue {
    Name name = Fallback;
    Raw raw = 0;

    static constexpr CodedValue from_c(Raw code) {
        constexpr auto known = static_cast<unsigned>(Fallback);
        if (code >= FirstCode && static_cast<unsigned>(code) - FirstCode < known)
            return {static_cast<Name>(static_cast<unsigned>(code) - FirstCode), code};
        return {Fallback, code};
    }

    friend constexpr bool operator==(const CodedValue& a, Name b) { return a.name == b; }
    friend constexpr bool operator==(const CodedValue&, const CodedValue&) = default;
};

}  // namespace corvex
