#pragma once

// A published, addressable piece of application content with its actions and
// children, e.g. a channel with "open", "post" and its call.

#include "src/platform/actions/action_spec.h"

#include <string>
#include <string_view>
#include <vector>

namespace actions {

struct Resource {
    std::string address;
    std::string kind;
    std::string label;
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;

    // Append one action / one child, in call order.
    Resource with_action(ActionSpec action) &&;
    Resource with_child(Resource child) &&;

    // The first action named `name`, or nullptr.
    ActionSpec const* find_action(std::string_view name) const;
    // Builds the invocation of the named action; an error when there is none.
    base::Result<Invocation, ActionError> invoke(std::string_view name, ActionArgs const& args) const;
};

namespace resource {

// The same spec published as an operation of request type `type`; a
// parameterised spec's built operation carries that type too.
ActionSpec enforce_operation_type(ActionSpec spec, OperationType type);

// Marks every action named `name` in the resource and its whole subtree
// destructive.
void mark_destructive_named(Resource& root, std::string_view name);

} // namespace resource

} // namespace actions
