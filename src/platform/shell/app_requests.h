#pragma once

// What other software may ask of a running application, independent of how
// the request arrived (the session bus, see app_bus.h): list and resolve the
// published resources, invoke a resource's action, perform an operation,
// dispatch an encoded action, read the newest dispatch records, search, and
// read or act on the accessibility tree.
//
// Arguments and answers are JSON texts: resources, records, search pages and
// accessibility nodes are written as objects (the field names are those of
// the records they come from), encoded actions and operations as the
// application's own JSON. A request that fails answers a RequestError whose
// name says which failure it is and whose message is the failure's own text
// (an operation's message, a decoder's error).
//
// Threads: everything that takes the application runs on its user-interface
// thread; `search_page` touches only providers and may run on any thread.

#include "src/platform/actions/action_host.h"
#include "src/platform/base/result.h"
#include "src/platform/search/search_provider.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crdt {
class Document;
}

namespace ui {
class App;
}

namespace shell {

// The failures a request answers, by name; the bus error names are these
// under the interface's error prefix.
namespace request_error {
inline constexpr char const* invalid_args = "InvalidArgs";         // an argument the request cannot take
inline constexpr char const* unknown_resource = "UnknownResource"; // the address names nothing that exists
inline constexpr char const* unknown_action = "UnknownAction";     // the resource has no such action
inline constexpr char const* unknown_kind = "UnknownKind";         // no decoder or operation for the kind
inline constexpr char const* invalid_action = "InvalidAction";     // the decoder refused the text
inline constexpr char const* action_failed = "ActionFailed";       // applying the decoded action failed
inline constexpr char const* operation_failed = "OperationFailed"; // the operation failed with its message
inline constexpr char const* not_handled = "NotHandled";           // the application did not take it
inline constexpr char const* unknown_result = "UnknownResult";     // a search result that resolves to nothing
} // namespace request_error

struct RequestError {
    std::string name;
    std::string message;
    bool operator==(RequestError const&) const = default;
};

// A JSON text, or why not.
using RequestReply = base::Result<std::string, RequestError>;

// Who asked, as the dispatch records keep it (the record's application id
// and label): e.g. the caller's unique bus name and "Session bus".
struct Caller {
    std::string id;
    std::string label;
};

// What a request runs against: the application, the document the
// framework owns, and the framework's action host (decoders and log).
struct RequestTarget {
    ui::App& app;
    crdt::Document& document;
    actions::ActionHost& host;
};

namespace requests {

// The root resources, as a JSON array of resources.
std::string list_roots(ui::App const& app, crdt::Document const& document);
// The resource at `address` with its actions and children.
RequestReply resolve(ui::App const& app, crdt::Document const& document, std::string_view address);

// Invokes the action `action` of the resource at `address`. `args` is a JSON
// object of text arguments ("" counts as {}); a parameterised action reads
// "value". An operation is performed with the request type it was published
// with; an action is dispatched and recorded with the resource as its
// target. Answers {"kind":…,"sequence":N} for a dispatched action,
// {"kind":…,"outcome":"Handled"} for a performed operation.
RequestReply invoke(RequestTarget const& target, Caller const& caller, std::string_view address,
    std::string_view action, std::string_view args);

// Performs an encoded operation. `request_type` is "View", "Effect" or
// "Other" (any case). Answers {"kind":…,"outcome":"Handled"}.
RequestReply perform(RequestTarget const& target, std::string_view kind, std::string_view json,
    std::string_view request_type);

// Dispatches an encoded action through the action host. Answers
// {"kind":…,"sequence":N}.
RequestReply dispatch(RequestTarget const& target, Caller const& caller, std::string_view kind, std::string_view json);

// The records with a sequence above `after`, oldest first; only the newest
// `limit` of them when `limit` is not 0. A JSON array.
std::string records(actions::DispatchLog const& log, std::uint64_t after, std::uint32_t limit);

// One page of every provider's results for `query`, or, with `cursor` (the
// "next" of an earlier page, as JSON; "" for none), the next page of the
// provider that cursor belongs to. `page_size` and `limit` of 0 mean the
// providers' cap of 256. Answers {"providers":[{"name":…,"results":[…],
// "total":N,"next":cursor or null}]}.
RequestReply search_page(std::vector<std::shared_ptr<search::SearchProvider const>> const& providers,
    std::string_view query, std::string_view cursor, std::uint32_t page_size, std::uint32_t limit);

// The accessibility tree as one JSON node.
std::string accessibility_tree(ui::App const& app);
// Performs a semantic action, given as {"kind":"Press"} (or "Focus",
// "SetText" with "text", "InsertText", "SetSelection" with "start" and
// "end", "SelectAll", "DeleteBackward", "Cut", "Copy", "Paste"), on the
// node with `node_id`. Answers {"handled":true}.
RequestReply semantic_action(ui::App& app, std::string_view node_id, std::string_view action);

// The resource that carries the action a search result names (by its
// identifier): the first provider that resolves it, else the resource tree.
std::optional<actions::Resource> resolve_result(ui::App const& app, crdt::Document const& document,
    std::vector<std::shared_ptr<search::SearchProvider const>> const& providers, std::string_view identifier);
// Performs the action a search result names, as invoking it would.
RequestReply activate_result(RequestTarget const& target, Caller const& caller,
    std::vector<std::shared_ptr<search::SearchProvider const>> const& providers, std::string_view identifier);

} // namespace requests

} // namespace shell
