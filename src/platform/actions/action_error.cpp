/*
 * Builds the one-line text of an action error from a phrase for its code, the kind and the
 * optional message.
 */
#include "src/platform/actions/action_error.h"

namespace actions {

std::string ActionError::display() const
{
    std::string what;
    // With no default case, compilers can warn when a new code lacks a phrase.
    switch (code) {
    case ActionErrorCode::UnknownKind:
        what = "no decoder for action kind";
        break;
    case ActionErrorCode::DuplicateKind:
        what = "decoder already registered for";
        break;
    case ActionErrorCode::Decode:
        what = "cannot decode";
        break;
    case ActionErrorCode::Apply:
        what = "cannot apply";
        break;
    case ActionErrorCode::InvalidAddress:
        what = "invalid action address for";
        break;
    case ActionErrorCode::UnknownAction:
        what = "unknown action of";
        break;
    }
    // An empty kind reads as "action": Apply with message "x" gives "cannot apply action: x".
    std::string text = what + " " + (kind.empty() ? std::string("action") : kind);
    if (!message.empty())
        text += ": " + message;
    return text;
}

} // namespace actions
