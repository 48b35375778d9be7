/*
 * Turns text requests into calls on the application, the action host or the search providers, and
 * writes what they return as JSON text. The `*_json` helpers build the values, `dump` writes them
 * out and failures go through `fail`. `invoke` and `activate_result` both look up a resource's
 * action and meet in `run_invocation`, which hands an operation to `performed` and an action to
 * `dispatched`; `perform` and `dispatch` enter those two directly with an already encoded value.
 * No request state is kept between calls: the place in a search travels to the caller and back as
 * the cursor text.
 */
#include "src/platform/shell/app_requests.h"

#include "src/platform/crdt/document.h"
#include "src/platform/ui/app.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace shell::requests {

namespace {

using json = nlohmann::ordered_json;

// Texts from the document or the caller may hold bytes that are not UTF-8;
// the answer must be, so such bytes are replaced.
std::string dump(json const& value)
{
    // -1 writes compact text without line breaks. The default error handler would throw on bytes
    // that are not UTF-8; `replace` puts U+FFFD in their place, so an odd title cannot make the
    // whole answer fail.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string valid_utf8(std::string_view text)
{
    // GLib returns a newly allocated string, so it is copied into `out` and released with
    // `g_free`, not `delete` or `free`.
    char* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = made;
    g_free(made);
    return out;
}

// Messages often quote the caller's own text or an error from elsewhere and do not pass through
// `dump`, so they are made valid UTF-8 here. `name` is one of the `request_error` constants.
base::Unexpected<RequestError> fail(char const* name, std::string_view message)
{
    return base::unexpected(RequestError { name, valid_utf8(message) });
}

// An encoded value's JSON text as a JSON value; the text itself when it does
// not parse (it always does for what a decoder accepted).
json embedded(std::string const& text)
{
    // With exceptions turned off, a failed parse comes back as a discarded value. Embedding the
    // parsed value keeps {"id":1} an object in the answer instead of a quoted string the caller
    // would have to parse again.
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json(text) : value;
}

char const* request_type_name(actions::OperationType type)
{
    switch (type) {
    case actions::OperationType::View:
        return "View";
    case actions::OperationType::Effect:
        return "Effect";
    case actions::OperationType::Other:
        break;
    }
    return "Other";
}

// Accepts any letter case, so "VIEW" and "view" both give View. Any other text, the empty one
// included, gives nothing, and `perform` turns that into InvalidArgs.
std::optional<actions::OperationType> parse_request_type(std::string_view text)
{
    std::string lower;
    // `std::tolower` is undefined for negative values, which a plain `char` can hold for non-ASCII
    // bytes, hence the cast to `unsigned char` first.
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "view")
        return actions::OperationType::View;
    if (lower == "effect")
        return actions::OperationType::Effect;
    if (lower == "other")
        return actions::OperationType::Other;
    return std::nullopt;
}

json encoded_json(actions::EncodedAction const& encoded)
{
    return json { { "kind", encoded.kind }, { "value", embedded(encoded.json) } };
}

// Exactly one of "parameter" and "encoded" is filled and the other is null: an action that needs a
// text cannot be encoded before the text is known. A null "request_type" marks an action that is
// not published as an operation.
json action_spec_json(actions::ActionSpec const& spec)
{
    json out { { "name", spec.name }, { "label", spec.label }, { "destructive", spec.is_destructive() } };
    out["request_type"] = spec.request_type ? json(request_type_name(*spec.request_type)) : json(nullptr);
    if (auto const* parameterised = spec.parameterised()) {
        // "key" is the argument name the caller has to use when invoking, as in {"value":"hi"}.
        out["parameter"] = json { { "key", "value" }, { "label", parameterised->parameter.label },
            { "placeholder", parameterised->parameter.placeholder } };
        out["encoded"] = nullptr;
    } else {
        out["parameter"] = nullptr;
        // Dereferenced without a check: this relies on a spec that is not parameterised having a
        // fixed action.
        out["encoded"] = encoded_json(*spec.fixed_action());
    }
    return out;
}

// Recurses through the children, so one resource is answered with its whole subtree.
json resource_json(actions::Resource const& resource)
{
    json actions = json::array();
    for (auto const& spec : resource.actions)
        actions.push_back(action_spec_json(spec));
    json children = json::array();
    for (auto const& child : resource.children)
        children.push_back(resource_json(child));
    return json { { "address", resource.address }, { "kind", resource.kind }, { "label", resource.label },
        { "actions", std::move(actions) }, { "children", std::move(children) } };
}

json strings_json(std::vector<std::string> const& texts)
{
    json out = json::array();
    for (auto const& text : texts)
        out.push_back(text);
    return out;
}

// A missing target is written as null, but the dispatch facts (sequence, time, actor and heads)
// are left out altogether when the record has none, so a reader must test for those keys.
json record_json(actions::DispatchRecord const& record)
{
    auto const& context = record.context;
    json out { { "action", encoded_json(record.action) }, { "app_id", context.app_id },
        { "app_label", context.app_label }, { "action_label", context.action_label } };
    if (context.target) {
        out["target"] = json { { "kind", context.target->kind }, { "id", context.target->id },
            { "address", context.target->address }, { "title", context.target->title } };
    } else {
        out["target"] = nullptr;
    }
    if (context.dispatch) {
        auto const& facts = *context.dispatch;
        out["sequence"] = facts.sequence;
        out["time"] = facts.time;
        out["actor_id"] = facts.actor_id;
        out["heads_before"] = strings_json(facts.heads_before);
        out["heads_after"] = strings_json(facts.heads_after);
    }
    return out;
}

// These four names and types are what `search_page` checks when the cursor comes back; change both
// together. Both numbers must stay unsigned, or the returned cursor is refused.
json cursor_json(std::string const& provider, search::SearchCursor const& cursor)
{
    return json { { "provider", provider }, { "generation", cursor.generation }, { "query", cursor.query },
        { "offset", cursor.offset } };
}

json result_json(search::SearchResult const& result)
{
    json out { { "group", result.group }, { "title", result.title },
        { "subtitle", result.subtitle ? json(*result.subtitle) : json(nullptr) }, { "identifier", result.identifier },
        { "hint", result.hint } };
    // "resource" and "action" are either both set or both null, depending on whether the
    // identifier yields an address.
    if (auto address = result.action_address()) {
        out["resource"] = address->resource;
        out["action"] = address->action;
    } else {
        out["resource"] = nullptr;
        out["action"] = nullptr;
    }
    return out;
}

json access_node_json(ui::AccessNode const& node)
{
    json children = json::array();
    for (auto const& child : node.children)
        children.push_back(access_node_json(child));
    json out { { "id", node.id }, { "label", node.label }, { "description", node.description }, { "role", node.role },
        { "state", node.state } };
    // The order is x0, y0, x1, y1: two corners, not a corner and a size.
    if (node.bounds)
        out["bounds"] = json::array({ node.bounds->x0, node.bounds->y0, node.bounds->x1, node.bounds->y1 });
    else
        out["bounds"] = nullptr;
    out["children"] = std::move(children);
    return out;
}

// A JSON object of text arguments; "" is no arguments.
base::Result<actions::ActionArgs, RequestError> parse_args(std::string_view text)
{
    actions::ActionArgs args;
    if (text.empty())
        return args;
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return fail(request_error::invalid_args, "arguments must be a JSON object of texts, e.g. {\"value\":\"hi\"}");
    for (auto const& [key, item] : value.items()) {
        // Other types are refused, not converted: {"value":5} fails with InvalidArgs while
        // {"value":"5"} is taken.
        if (!item.is_string())
            return fail(request_error::invalid_args, "argument \"" + key + "\" must be a text");
        args.set(key, item.get<std::string>());
    }
    return args;
}

// The resource's id: the address without its "kind:" prefix.
std::string target_id(actions::Resource const& resource)
{
    // For kind "note", "note:42" gives "42". The colon belongs to the prefix so that "notes:42"
    // does not match; an address without the prefix is returned whole.
    std::string prefix = resource.kind + ":";
    if (resource.address.starts_with(prefix))
        return resource.address.substr(prefix.size());
    return resource.address;
}

// Shared last step for actions. An unknown kind and a decoder's refusal get error names of their
// own; every other error code becomes ActionFailed. On success the answer carries the sequence
// number the host returned.
RequestReply dispatched(actions::ActionHost& host, crdt::Document& document, actions::EncodedAction const& encoded,
    actions::ActionContext const& context)
{
    auto sequence = host.dispatch_with_context(document, encoded, context);
    if (!sequence) {
        auto const& error = sequence.error();
        char const* name = request_error::action_failed;
        if (error.code == actions::ActionErrorCode::UnknownKind)
            name = request_error::unknown_kind;
        else if (error.code == actions::ActionErrorCode::Decode)
            name = request_error::invalid_action;
        return fail(name, error.display());
    }
    return dump(json { { "kind", encoded.kind }, { "sequence", *sequence } });
}

RequestReply performed(RequestTarget const& target, actions::EncodedAction const& encoded, actions::OperationType type)
{
    // The kind is checked before the application is asked, so that a kind it never performs
    // (UnknownKind) can be told from a known kind it declined this time (NotHandled).
    auto kinds = target.app.operation_kind_set();
    if (!kinds.contains(encoded.kind))
        return fail(request_error::unknown_kind,
            "the application performs no operations of kind \"" + encoded.kind + "\"");
    auto result = target.app.perform_operation(target.document, encoded, type);
    switch (result.outcome) {
    case actions::OperationOutcome::Handled:
        return dump(json { { "kind", encoded.kind }, { "outcome", "Handled" } });
    case actions::OperationOutcome::Failed:
        return fail(request_error::operation_failed, result.message);
    case actions::OperationOutcome::NotHandled:
        break;
    }
    return fail(request_error::not_handled,
        "the application does not handle " + encoded.kind + " operations of request type " + request_type_name(type));
}

// The request type decides the path. An operation goes to the application and `caller` is not
// used; an action goes to the host with a context naming the caller, the action's label and the
// resource as target, which is what the dispatch record shows later.
RequestReply run_invocation(RequestTarget const& target, Caller const& caller, actions::Resource const& resource,
    actions::ActionSpec const& spec, actions::ActionArgs const& args)
{
    auto invocation = spec.invoke(args);
    if (invocation.request_type)
        return performed(target, invocation.action, *invocation.request_type);
    actions::ActionContext context;
    context.app_id = caller.id;
    context.app_label = caller.label;
    context.action_label = spec.label;
    context.target = actions::ResourceTarget { resource.kind, target_id(resource), resource.address, resource.label };
    return dispatched(target.host, target.document, invocation.action, context);
}

std::optional<ui::SemanticActionKind> semantic_kind(std::string_view name)
{
    using K = ui::SemanticActionKind;
    // Names match exactly, unlike request types: "Press" is known, "press" is not. A new kind has
    // to be added to this table before callers can name it.
    static constexpr std::pair<std::string_view, K> kinds[] = { { "Press", K::Press }, { "Focus", K::Focus },
        { "SetText", K::SetText }, { "InsertText", K::InsertText }, { "SetSelection", K::SetSelection },
        { "SelectAll", K::SelectAll }, { "DeleteBackward", K::DeleteBackward }, { "Cut", K::Cut }, { "Copy", K::Copy },
        { "Paste", K::Paste } };
    for (auto const& [text, kind] : kinds) {
        if (text == name)
            return kind;
    }
    return std::nullopt;
}

} // namespace

std::string list_roots(ui::App const& app, crdt::Document const& document)
{
    json out = json::array();
    for (auto const& resource : app.resource_roots(document))
        out.push_back(resource_json(resource));
    return dump(out);
}

RequestReply resolve(ui::App const& app, crdt::Document const& document, std::string_view address)
{
    auto resource = app.resolve_resource(document, address);
    if (!resource)
        return fail(request_error::unknown_resource, "no resource at \"" + std::string(address) + "\"");
    return dump(resource_json(*resource));
}

// Checks run in the order arguments, resource, action, and the first failure is the one answered:
// bad arguments for an unknown address give InvalidArgs. Nothing is invoked until all three pass.
RequestReply invoke(RequestTarget const& target, Caller const& caller, std::string_view address,
    std::string_view action, std::string_view args_text)
{
    auto args = parse_args(args_text);
    if (!args)
        return base::unexpected(args.error());
    // `resource` has to outlive the use of `spec`, since `find_action` hands back a pointer and
    // not a copy.
    auto resource = target.app.resolve_resource(target.document, address);
    if (!resource)
        return fail(request_error::unknown_resource, "no resource at \"" + std::string(address) + "\"");
    auto const* spec = resource->find_action(action);
    if (!spec) {
        return fail(request_error::unknown_action,
            actions::ActionError { actions::ActionErrorCode::UnknownAction, resource->kind,
                resource->address + " has no action " + std::string(action) }
                .display());
    }
    return run_invocation(target, caller, *resource, *spec, *args);
}

RequestReply perform(RequestTarget const& target, std::string_view kind, std::string_view json_text,
    std::string_view request_type)
{
    auto type = parse_request_type(request_type);
    if (!type) {
        return fail(request_error::invalid_args,
            "request type must be View, Effect or Other, not \"" + std::string(request_type) + "\"");
    }
    return performed(target, actions::EncodedAction { std::string(kind), std::string(json_text) }, *type);
}

// No resource is involved here, so the context has no target, and the label is made from the kind
// because there is no published action to take one from.
RequestReply dispatch(RequestTarget const& target, Caller const& caller, std::string_view kind,
    std::string_view json_text)
{
    actions::ActionContext context;
    context.app_id = caller.id;
    context.app_label = caller.label;
    context.action_label = actions::context::humanize_identifier(kind);
    return dispatched(target.host, target.document,
        actions::EncodedAction { std::string(kind), std::string(json_text) }, context);
}

std::string records(actions::DispatchLog const& log, std::uint64_t after, std::uint32_t limit)
{
    auto const& all = log.records();
    // Newest last: walk back to the first record to answer.
    std::size_t first = all.size();
    // Relies on sequences rising towards the end of the log. With sequences 1 to 6, `after` 3 and
    // `limit` 2, the walk takes 6 and 5, then stops at 4 because two are held; 5 and 6 are
    // answered. With `limit` 0 it stops at 3 and answers 4, 5 and 6.
    while (first > 0) {
        auto const& context = all[first - 1].context;
        // A record without dispatch facts counts as sequence 0, which is never above `after`, so
        // the walk ends there.
        std::uint64_t sequence = context.dispatch ? context.dispatch->sequence : 0;
        if (sequence <= after || (limit != 0 && all.size() - first >= limit))
            break;
        --first;
    }
    json out = json::array();
    for (std::size_t i = first; i < all.size(); ++i)
        out.push_back(record_json(all[i]));
    return dump(out);
}

RequestReply search_page(std::vector<std::shared_ptr<search::SearchProvider const>> const& providers,
    std::string_view query, std::string_view cursor_text, std::uint32_t page_size, std::uint32_t limit)
{
    // Both numbers treat 0 as the maximum and cut anything larger down to it, so a request for
    // 1000 results a page is served as one for 256.
    std::size_t size = page_size == 0 ? search::max_results_per_search
                                      : std::min<std::size_t>(page_size, search::max_results_per_search);
    std::size_t cap = limit == 0 ? search::max_results_per_search
                                 : std::min<std::size_t>(limit, search::max_results_per_search);

    std::optional<std::string> only;
    std::optional<search::SearchCursor> cursor;
    if (!cursor_text.empty()) {
        json value = json::parse(cursor_text, nullptr, false);
        // The order of these tests matters: `[]` throws on a value that is neither object nor
        // null, and on an object it would insert a missing key, so `is_object` and `contains` come
        // first. A text that did not parse fails at `is_object`.
        bool valid = value.is_object() && value.contains("provider") && value["provider"].is_string()
            && value.contains("generation") && value["generation"].is_number_unsigned() && value.contains("query")
            && value["query"].is_string() && value.contains("offset") && value["offset"].is_number_unsigned();
        if (!valid)
            return fail(request_error::invalid_args, "the cursor must be the \"next\" of an earlier page");
        only = value["provider"].get<std::string>();
        cursor = search::SearchCursor { value["generation"].get<std::uint64_t>(), value["query"].get<std::string>(),
            value["offset"].get<std::size_t>() };
    }

    json pages = json::array();
    for (auto const& provider : providers) {
        std::string name = provider->name();
        // A cursor continues one provider, so the others are skipped. If none has the cursor's
        // provider name, the answer is an empty "providers" array and not an error.
        if (only && *only != name)
            continue;
        auto page = provider->query_page(query, cursor, size, cap);
        json results = json::array();
        for (auto const& result : page.results)
            results.push_back(result_json(result));
        pages.push_back(json { { "name", name }, { "results", std::move(results) }, { "total", page.total },
            { "next", page.next ? cursor_json(name, *page.next) : json(nullptr) } });
    }
    return dump(json { { "providers", std::move(pages) } });
}

std::string accessibility_tree(ui::App const& app)
{
    return dump(access_node_json(app.accessibility_tree()));
}

RequestReply semantic_action(ui::App& app, std::string_view node_id, std::string_view action_text)
{
    json value = json::parse(action_text, nullptr, false);
    // `contains` is tested before `[]`, and the type before `get`, which would throw on a "kind"
    // that is not a string.
    if (value.is_discarded() || !value.is_object() || !value.contains("kind") || !value["kind"].is_string())
        return fail(request_error::invalid_args, "a semantic action is an object like {\"kind\":\"Press\"}");
    auto kind = semantic_kind(value["kind"].get<std::string>());
    if (!kind)
        return fail(request_error::invalid_args,
            "unknown semantic action \"" + value["kind"].get<std::string>() + "\"");
    ui::SemanticAction action;
    action.kind = *kind;
    // "text", "start" and "end" are optional for every kind here; an absent one leaves the field
    // of `action` as it was initialised.
    if (value.contains("text")) {
        if (!value["text"].is_string())
            return fail(request_error::invalid_args, "\"text\" must be a text");
        action.text = value["text"].get<std::string>();
    }
    // Pairs each key with the field it fills, so both offsets share one check. Only whole numbers
    // from 0 up pass: -1, 1.5 and "3" are refused.
    for (auto [key, field] : { std::pair { "start", &action.start }, std::pair { "end", &action.end } }) {
        if (!value.contains(key))
            continue;
        if (!value[key].is_number_unsigned())
            return fail(request_error::invalid_args, std::string("\"") + key + "\" must be a byte offset");
        *field = value[key].get<std::size_t>();
    }
    // One failure covers both a node that does not exist and a node that did not take the action.
    if (!app.semantic_action(node_id, action))
        return fail(request_error::not_handled, "no element \"" + std::string(node_id) + "\" took the action");
    return dump(json { { "handled", true } });
}

std::optional<actions::Resource> resolve_result(ui::App const& app, crdt::Document const& document,
    std::vector<std::shared_ptr<search::SearchProvider const>> const& providers, std::string_view identifier)
{
    // The temporary result exists only so that `action_address` can decode the identifier into a
    // resource address and an action name.
    auto address = search::SearchResult { {}, {}, {}, std::string(identifier), 255 }.action_address();
    if (!address)
        return std::nullopt;
    // Providers are asked in order and the first answer wins, before the resource tree is tried.
    // Whether a provider's resource really has the action is not tested here; `activate_result`
    // does that.
    for (auto const& provider : providers) {
        if (auto resource = provider->resolve(*address))
            return resource;
    }
    // A resource from the tree counts only if it has the named action; otherwise the identifier
    // resolves to nothing.
    auto resource = app.resolve_resource(document, address->resource);
    if (!resource || !resource->find_action(address->action))
        return std::nullopt;
    return resource;
}

RequestReply activate_result(RequestTarget const& target, Caller const& caller,
    std::vector<std::shared_ptr<search::SearchProvider const>> const& providers, std::string_view identifier)
{
    auto resource = resolve_result(target.app, target.document, providers, identifier);
    // Decoded a second time because `resolve_result` returns the resource alone, and the action's
    // name is still needed to find its spec.
    auto address = search::SearchResult { {}, {}, {}, std::string(identifier), 255 }.action_address();
    // A null `spec` stands for three cases: an identifier that does not decode, a resource that is
    // not found, or one without the action. All are answered as UnknownResult.
    auto const* spec = resource && address ? resource->find_action(address->action) : nullptr;
    if (!spec)
        return fail(request_error::unknown_result, "no search result \"" + std::string(identifier) + "\" to open");
    // A search result carries no arguments, so the action is invoked with an empty set.
    return run_invocation(target, caller, *resource, *spec, {});
}

} // namespace shell::requests
