/*
 * Builds trees of resources by chained calls on temporaries, finds and invokes their actions by
 * name, and adjusts specs before they are published.
 */
#include "src/platform/actions/resource.h"

namespace actions {

Resource Resource::with_action(ActionSpec action) &&
{
    actions.push_back(std::move(action));
    return std::move(*this);
}

Resource Resource::with_child(Resource child) &&
{
    children.push_back(std::move(child));
    return std::move(*this);
}

// The pointer refers into `actions`, so adding an action or destroying the resource can leave it
// dangling.
ActionSpec const* Resource::find_action(std::string_view name) const
{
    for (auto const& action : actions) {
        if (action.name == name)
            return &action;
    }
    return nullptr;
}

base::Result<Invocation, ActionError> Resource::invoke(std::string_view name, ActionArgs const& args) const
{
    auto const* action = find_action(name);
    // Only this resource's own actions are searched, not its children's.
    if (!action)
        return base::unexpected(
            ActionError { ActionErrorCode::UnknownAction, kind, address + " has no action " + std::string(name) });
    return action->invoke(args);
}

namespace resource {

ActionSpec enforce_operation_type(ActionSpec spec, OperationType type)
{
    // invoke() copies this field into the invocation, so setting it on the spec is enough for
    // fixed and parameterised actions alike.
    spec.request_type = type;
    return spec;
}

void mark_destructive_named(Resource& root, std::string_view name)
{
    // Goes on after a match: duplicates of the name are marked too, though find_action() returns
    // only the first.
    for (auto& action : root.actions) {
        if (action.name == name)
            action.danger = ActionDanger::Destructive;
    }
    for (auto& child : root.children)
        mark_destructive_named(child, name);
}

} // namespace resource

} // namespace actions
