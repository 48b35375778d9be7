#pragma once

// One action that a published resource offers: either a ready encoded action,
// or one text parameter and a rule that builds the encoded action once the
// parameter arrives.

#include "src/platform/actions/action_args.h"
#include "src/platform/actions/action_error.h"
#include "src/platform/actions/encoded_action.h"
#include "src/platform/actions/operation_type.h"
#include "src/platform/base/result.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace actions {

struct TextParameter {
    std::string label;
    std::string placeholder;
};

// Turns the parameter text (already defaulted to empty) into the encoded action.
// A rule never fails: whether the result changes anything is decided when it is
// applied.
using TextRule = std::function<EncodedAction(std::string const& text)>;

struct ParameterisedAction {
    TextParameter parameter;
    TextRule rule;
};

enum class ActionDanger : std::uint8_t {
    Safe,
    Destructive, // asks for confirmation before the framework runs it
};

// An invocation ready to run: the encoded action and, for operations, the
// request type the framework passes along.
struct Invocation {
    EncodedAction action;
    std::optional<OperationType> request_type;
};

struct ActionSpec {
    std::string name;
    std::string label;
    std::variant<EncodedAction, ParameterisedAction> payload;
    ActionDanger danger = ActionDanger::Safe;
    // Set for published operations; nothing for plain actions.
    std::optional<OperationType> request_type;

    static ActionSpec fixed(std::string name, std::string label, EncodedAction action);
    static ActionSpec operation(std::string name, std::string label, OperationType type, EncodedAction action);
    static ActionSpec with_text(std::string name, std::string label, TextParameter parameter, TextRule rule);

    // The same spec marked destructive.
    ActionSpec destructive() &&;

    bool is_destructive() const { return danger == ActionDanger::Destructive; }
    // The fixed encoded action; nullptr for a parameterised one.
    EncodedAction const* fixed_action() const { return std::get_if<EncodedAction>(&payload); }
    ParameterisedAction const* parameterised() const { return std::get_if<ParameterisedAction>(&payload); }

    // Builds the invocation from the arguments: the parameter is read from the
    // argument "value" (missing counts as empty text).
    Invocation invoke(ActionArgs const& args) const;
};

} // namespace actions
