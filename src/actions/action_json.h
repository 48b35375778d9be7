#pragma once

// The JSON form of ChatAction and ChatOperation: an object with exactly one
// member, named after the variant, whose value holds the variant's fields in
// declaration order. Absent optionals are written as null, never left out;
// output is compact.
//
// Decoding: the variant name must match exactly; a field given twice is an
// error, a missing required field is an error naming it, unknown fields are
// ignored. Optional fields ("parent", "attachment", "mentions", "reference" of
// SendMessage, "say" of SetAgentWork, "parent" of RevealMessage, "span" of a
// reference) may be absent. Nothing of a partly decoded value is returned.

#include "src/actions/chat_action.h"
#include "src/actions/chat_operation.h"
#include "src/platform/actions/encoded_action.h"
#include "src/platform/base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace chat_actions {

// The decoder's message, e.g. "missing field `ts`".
struct JsonError {
    std::string message;
};

// Encoding cannot fail: text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes.
std::string action_to_json(ChatAction const& action);
std::string operation_to_json(ChatOperation const& operation);

// Kind "chat.action" / "chat.operation" plus the JSON text.
actions::EncodedAction encode_action(ChatAction const& action);
actions::EncodedAction encode_operation(ChatOperation const& operation);

base::Result<ChatAction, JsonError> action_from_json(std::string_view json);
base::Result<ChatOperation, JsonError> operation_from_json(std::string_view json);

// Nothing when the kind is not "chat.operation" (not ours to handle); an error
// when it is but the text does not decode.
base::Result<std::optional<ChatOperation>, JsonError> decode_operation(actions::EncodedAction const& encoded);

char const* action_name(ChatAction const& action);
char const* operation_name(ChatOperation const& operation);

} // namespace chat_actions
