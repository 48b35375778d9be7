#pragma once

#include <string>

namespace actions {

enum class ActionErrorCode {
    UnknownKind,    // no decoder is registered for the kind
    DuplicateKind,  // a second decoder for a kind that already has one
    Decode,         // the decoder refused the JSON text
    Apply,          // the decoded action's apply step failed
    InvalidAddress, // an action address text that does not parse
    UnknownAction,  // an invocation of an action the resource does not have
};

// A failure of the action framework; `kind` is the action kind concerned.
struct ActionError {
    ActionErrorCode code = ActionErrorCode::Decode;
    std::string kind;
    std::string message;

    // One line for logs, e.g. "cannot decode chat.action: missing field `ts`".
    std::string display() const;
};

} // namespace actions
