/*
 * Runs an encoded action against the document as a single change and logs it. The order matters:
 * decode, commit outside writes, note the heads, apply, commit, note the heads again, append to
 * the log. The sequence number is read from the log early but used up only by the append, so a
 * failed dispatch leaves no gap.
 */
#include "src/platform/actions/executor.h"

#include "src/platform/base/hex.h"

#include <chrono>

namespace actions::executor {

static std::vector<std::string> heads_of(crdt::Document const& document)
{
    std::vector<std::string> heads;
    for (auto const& head : document.heads())
        heads.push_back(base::hex_encode(head));
    return heads;
}

static std::int64_t now_seconds()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives 0, not a negative time.
    return seconds < 0 ? 0 : seconds;
}

base::Result<std::uint64_t, ActionError> dispatch_by(ActionRegistry const& registry, DispatchLog& log,
    crdt::Document& document, EncodedAction const& action)
{
    return dispatch_by_with_context(registry, log, document, action, ActionContext {});
}

base::Result<std::uint64_t, ActionError> dispatch_by_with_context(ActionRegistry const& registry, DispatchLog& log,
    crdt::Document& document, EncodedAction const& action, ActionContext const& context)
{
    // Decoding comes first, so an unknown kind or bad JSON returns before the document is touched.
    auto decoded = TRY(registry.decode(action));

    // Whatever was written outside dispatch becomes its own change first.
    document.commit();
    DispatchFacts facts;
    facts.sequence = log.next_sequence();
    facts.time = now_seconds();
    facts.kind = action.kind;
    facts.actor_id = base::hex_encode(document.actor_id());
    // Read after the commit above, so outside writes count as before the action.
    facts.heads_before = heads_of(document);

    auto applied = decoded->apply(document);
    if (!applied) {
        // Drops the action's pending ops only; the earlier commit of outside writes stands.
        document.rollback();
        ActionError error = applied.error();
        if (error.kind.empty())
            error.kind = action.kind;
        return base::unexpected(std::move(error));
    }
    std::string message = context.action_label.empty() ? action.kind : context.action_label;
    document.commit(message);
    facts.heads_after = heads_of(document);

    // Copied out because the next line moves `facts` away.
    std::uint64_t sequence = facts.sequence;
    log.append(DispatchRecord { action, context.enriched_by(std::move(facts)) });
    return sequence;
}

} // namespace actions::executor
