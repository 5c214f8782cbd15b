#pragma once
#include <string>

namespace tolvane::json {

// Syntax: the text is not well-formed JSON (or ends early, or nests too
// deeply). Data: well-formed JSON that does not fit the record.
enum class ErrorKind { syntax, data };

struct ReadError {
    std::string message;
    ErrorKind kind;
};

}  // namespace tolvane::json
