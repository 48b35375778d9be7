#pragma once

// The tree of addressable resources the application publishes to other
// software: workspaces with their channels and categories, calls, messages
// with their attachment and reactions, and people. Every request rebuilds
// from the current document; nothing is cached.
//
// Addresses are a kind, ':' and ids: "chat.workspace:ws_home",
// "chat.reaction:m_1:👍", and the single "chat.people".

#include "src/document/records.h"
#include "src/platform/actions/resource.h"
#include "src/platform/crdt/document.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat_actions {

// What a request needs besides the document.
struct TreeRequest {
    std::string me;                // the local user id
    std::string current_workspace; // listed first
};

// Listing bounds, so a request never grows with the whole document.
inline constexpr std::size_t max_listed_workspaces = 8;
inline constexpr std::size_t max_listed_children = 72;
inline constexpr std::size_t max_listed_people = 23;

std::vector<actions::Resource> resource_roots(crdt::Document const& document, TreeRequest const& request);

// The resource at `address` with its actions and direct children, or nothing
// when the address is unknown or names something that no longer exists.
std::optional<actions::Resource> resolve_resource(crdt::Document const& document, TreeRequest const& request,
    std::string_view address);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t tree_now();

// The same listing and resolution, for a caller that asks repeatedly: it
// keeps an index of where each message lives and how many top-level messages
// each channel holds, valid for exactly one committed state of the document
// (its heads) and rebuilt on the first request after any change. While the
// document has uncommitted writes the index is not used. The results are
// always those of the functions above.
class ResourceTree {
public:
    ResourceTree();
    ~ResourceTree();
    ResourceTree(ResourceTree&&) noexcept;
    ResourceTree& operator=(ResourceTree&&) noexcept;

    std::vector<actions::Resource> roots(crdt::Document const& document, TreeRequest const& request);
    std::optional<actions::Resource> resolve(crdt::Document const& document, TreeRequest const& request,
        std::string_view address);

    struct MessageIndex;

private:
    MessageIndex const* index_for(crdt::Document const& document, std::vector<document::Channel> const& channels);

    std::unique_ptr<MessageIndex> m_index;
};

} // namespace chat_actions
