#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "binding/result.hpp"

namespace corvex::error {

// A non-zero result code of the C interface.
struct ResultCode {
    enum class Name {
        InvalidArgument,
        SocketError,
        BindError,
        ListenError,
        ConnectError,
        Timeout,
        EncodeError,
        DecodeError,
        ChecksumMismatch,
        InvalidHeader,
        RuntimeStopped,
        ProtocolMismatch,
        Unauthorized,
        Rejected,
        Internal,
        SupersededByLand,
        SupersededByReturn,
        LinkBusy,
        NotFound,
        Unknown,
    };
    Name name = Name::Unknown;
    int32_t code = 0;

    // Never called with 0, which is success.
    static ResultCode from_c(int32_t code);
};

// A text handed to the C interface held a NUL byte.
struct NulByte {
    size_t position = 0;
};

struct EventChannelClosed {};

// The event poll thread could not be created.
struct ThreadSpawnFailed {};

// The error of every binding call; its display text reaches the operator.
class CorvexError {
public:
    using Value = std::variant<ResultCode, NulByte, EventChannelClosed, ThreadSpawnFailed>;

    CorvexError(Value value) : value_(value) {}

    const Value& value() const { return value_; }
    std::string to_string() const;

private:
    Value value_;
};

using Status = tolvane::Status<CorvexError>;

// 0 is success; anything else becomes the matching result error.
Status ensure(int32_t code);

}  // namespace corvex::error
