/*
 * Builds action specs and turns them into invocations. The factories start each spec as safe, and
 * destructive() changes that afterwards; invoke() either copies the ready action or runs the rule
 * on the argument text.
 */
#include "src/platform/actions/action_spec.h"

namespace actions {

ActionSpec ActionSpec::fixed(std::string name, std::string label, EncodedAction action)
{
    return ActionSpec { std::move(name), std::move(label), std::move(action), ActionDanger::Safe, std::nullopt };
}

ActionSpec ActionSpec::operation(std::string name, std::string label, OperationType type, EncodedAction action)
{
    return ActionSpec { std::move(name), std::move(label), std::move(action), ActionDanger::Safe, type };
}

ActionSpec ActionSpec::with_text(std::string name, std::string label, TextParameter parameter, TextRule rule)
{
    // Calling an empty std::function throws, so a missing rule is caught here and not later in
    // invoke().
    if (!rule)
        base::stop("parameterised action without a rule");
    return ActionSpec { std::move(name), std::move(label),
        ParameterisedAction { std::move(parameter), std::move(rule) }, ActionDanger::Safe, std::nullopt };
}

ActionSpec ActionSpec::destructive() &&
{
    danger = ActionDanger::Destructive;
    // `*this` is an lvalue even in an rvalue-qualified method, so without the move the spec would
    // be copied.
    return std::move(*this);
}

Invocation ActionSpec::invoke(ActionArgs const& args) const
{
    if (auto const* action = fixed_action())
        return Invocation { *action, request_type };
    auto const& param = std::get<ParameterisedAction>(payload);
    return Invocation { param.rule(args.text("value").value_or(std::string())), request_type };
}

} // namespace actions
