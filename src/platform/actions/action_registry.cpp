/*
 * Maps each action kind to one decoder and runs it on the action's JSON text. Ordinary failures
 * come back as errors, while an empty decoder or a null decoded action counts as a programming
 * mistake and goes to base::stop.
 */
#include "src/platform/actions/action_registry.h"

namespace actions {

base::Result<void, ActionError> ActionRegistry::register_decoder(std::string kind, ActionDecoder decoder)
{
    if (!decoder)
        base::stop("registering an empty action decoder");
    // Checked before anything is moved, so the first decoder stays in place.
    if (m_decoders.contains(kind))
        return base::unexpected(ActionError { ActionErrorCode::DuplicateKind, kind, {} });
    m_decoders.emplace(std::move(kind), std::move(decoder));
    return {};
}

bool ActionRegistry::has_kind(std::string_view kind) const
{
    return m_decoders.find(kind) != m_decoders.end();
}

std::vector<std::string> ActionRegistry::kinds() const
{
    // The map is ordered, so the kinds come out sorted.
    std::vector<std::string> result;
    for (auto const& [kind, decoder] : m_decoders)
        result.push_back(kind);
    return result;
}

base::Result<std::unique_ptr<TypedAction>, ActionError> ActionRegistry::decode(EncodedAction const& action) const
{
    auto it = m_decoders.find(action.kind);
    if (it == m_decoders.end())
        return base::unexpected(ActionError { ActionErrorCode::UnknownKind, action.kind, {} });
    auto decoded = it->second(action.json);
    // The decoder's own error passes through unchanged.
    if (!decoded)
        return decoded;
    if (!*decoded)
        base::stop("action decoder returned no action");
    return decoded;
}

} // namespace actions
