#pragma once

// An application that publishes a small resource tree, for the tests of what
// other software asks of a running application: one note, "note:1", whose
// actions are an operation ("open", View), a parameterised action ("rename")
// and a destructive one ("delete"). Its actions are "test.note" texts that
// the host's decoder applies as "field=value" writes to the document's root;
// its operations are "test.open" texts: "fail" fails with "note no longer
// exists", anything else is handled and remembered. It records the thread
// every call arrives on.

#include "src/platform/actions/action_host.h"
#include "src/platform/crdt/document.h"
#include "src/platform/search/search_catalog.h"
#include "src/platform/ui/app.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace shell::testing {

// A missing key and a value that is not text both read as an empty string, so a caller cannot tell
// either from a key that holds empty text.
inline std::string read_root(crdt::Document const& document, std::string_view key)
{
    auto value = document.get(crdt::ObjId::root(), key);
    if (!value)
        return {};
    auto const* text = std::get_if<std::string>(&*value);
    return text ? *text : std::string();
}

// One decoded write, waiting to be applied. It owns its key and value because the decoder receives
// only a string_view, which need not outlive the decoding call.
class NoteWrite final : public actions::TypedAction {
public:
    NoteWrite(std::string key, std::string value)
        : m_key(std::move(key))
        , m_value(std::move(value))
    {
    }
    base::Result<void, actions::ActionError> apply(crdt::Document& document) override
    {
        // A refused put is returned as an Apply error, which keeps it apart from the Decode error
        // that malformed text gives.
        if (!document.put(crdt::ObjId::root(), m_key, crdt::ScalarValue { m_value }))
            return base::unexpected(actions::ActionError { actions::ActionErrorCode::Apply, {}, "write refused" });
        return {};
    }

private:
    std::string m_key;
    std::string m_value;
};

inline std::shared_ptr<actions::ActionHost> note_host()
{
    auto host = std::make_shared<actions::ActionHost>();
    auto registered = host->registry().register_decoder("test.note",
        [](std::string_view json) -> base::Result<std::unique_ptr<actions::TypedAction>, actions::ActionError> {
            // Splits at the first '=' only: "title=a=b" writes "a=b" to "title", and "title="
            // writes empty text. "title" has no separator and "=x" has no field name, so both are
            // decode errors.
            auto eq = json.find('=');
            if (eq == std::string_view::npos || eq == 0)
                return base::unexpected(
                    actions::ActionError { actions::ActionErrorCode::Decode, "test.note", "expected field=value" });
            return std::unique_ptr<actions::TypedAction>(
                std::make_unique<NoteWrite>(std::string(json.substr(0, eq)), std::string(json.substr(eq + 1))));
        });
    // Stops at once, since a host without this decoder would make later tests fail far from the
    // cause.
    if (!registered)
        base::stop("test decoder");
    return host;
}

// A provider over a catalog of `count` notes titled "note N" under
// "note:N", each opening with "open".
class NoteProvider final : public search::SearchProvider {
public:
    explicit NoteProvider(std::size_t count)
        : m_catalog("Notes")
    {
        // Numbering starts at 1 so that the first entry, "note:1", has the same address as the
        // note the application publishes. A count of 0 leaves the catalog empty.
        for (std::size_t i = 1; i <= count; ++i) {
            std::string key = "note:" + std::to_string(i);
            search::SearchResult result { "Notes", "note " + std::to_string(i), "a test note",
                search::SearchResult::identifier_for({ key, "open" }), 255 };
            (void)m_catalog.insert(key, "note " + std::to_string(i), result);
        }
    }
    std::optional<std::string> icon_name() const override { return std::nullopt; }
    std::string name() const override { return "Notes"; }
    std::optional<std::size_t> indexed_count() const override { return m_catalog.stats().entries; }
    bool cursor_is_current(search::SearchCursor const& cursor) const override
    {
        return m_catalog.cursor_is_current(cursor);
    }
    std::vector<search::SearchResult> search(std::string_view query) const override
    {
        return search(query, search::max_results_per_search);
    }
    std::vector<search::SearchResult> search(std::string_view query, std::size_t limit) const override
    {
        // Goes through query_page so that plain searches have their thread recorded too. A limit
        // above max_results_per_search is cut down to it, while a smaller one is passed on as it
        // is.
        return query_page(query, std::nullopt, search::max_results_per_search,
            std::min(limit, search::max_results_per_search))
            .results;
    }
    search::SearchPage query_page(std::string_view query, std::optional<search::SearchCursor> const& cursor,
        std::size_t page_size, std::size_t limit) const override
    {
        {
            // The inner scope releases the lock before the catalog is searched: the mutex guards
            // the set of threads, not the catalog.
            std::lock_guard lock(m_mutex);
            m_query_threads.insert(std::this_thread::get_id());
        }
        return m_catalog.query_page(query, cursor, page_size, limit);
    }
    bool queried() const
    {
        std::lock_guard lock(m_mutex);
        return !m_query_threads.empty();
    }
    bool queried_on(std::thread::id thread) const
    {
        std::lock_guard lock(m_mutex);
        return m_query_threads.contains(thread);
    }
    std::optional<actions::Resource> resolve(actions::ActionAddress const& address) const override
    {
        // Goes by the form of the address alone and does not look in the catalog, so "note:99"
        // with "open" resolves even when only 40 notes are indexed. Another action or prefix gives
        // nothing.
        if (address.action != "open" || !address.resource.starts_with("note:"))
            return std::nullopt;
        return actions::Resource { address.resource, "note", "a note", {}, {} }.with_action(
            actions::ActionSpec::operation("open", "Open note", actions::OperationType::View,
                { "test.open", address.resource }));
    }

private:
    search::SearchCatalog m_catalog;
    mutable std::mutex m_mutex;
    mutable std::set<std::thread::id> m_query_threads;
};

// The recording helpers note_call and touched each take m_mutex themselves, so a method has to
// call them before it takes the lock, never while holding it: std::mutex cannot be locked twice by
// one thread.
class FakePublishedApp final : public ui::App {
public:
    // Pumps go into the ordered call list but not into the thread set, so threads() speaks for the
    // publishing calls and not for the frame loop's pumps.
    void pump(crdt::Document&) override { note_call("pump"); }
    std::vector<actions::Resource> resource_roots(crdt::Document const& document) const override
    {
        touched();
        return { note(document) };
    }
    std::optional<actions::Resource> resolve_resource(crdt::Document const& document,
        std::string_view address) const override
    {
        touched();
        // Recorded before the address is checked, so a resolution that finds nothing still appears
        // in calls().
        note_call("resolve " + std::string(address));
        if (address == "note:1")
            return note(document);
        return std::nullopt;
    }
    std::vector<std::shared_ptr<search::SearchProvider const>> search_providers() override
    {
        touched();
        return { provider };
    }
    std::vector<std::string> operation_kinds() const override { return { "test.open" }; }
    actions::OperationResult perform_operation(crdt::Document const&, actions::EncodedAction const& encoded,
        actions::OperationType type) override
    {
        touched();
        // The type is tested before the text, so "fail" with a type other than View is not handled
        // rather than failed. Neither outcome is added to the opened notes.
        if (type != actions::OperationType::View)
            return actions::OperationResult::not_handled();
        if (encoded.json == "fail")
            return actions::OperationResult::failed("note no longer exists");
        std::lock_guard lock(m_mutex);
        opened.push_back(encoded.json);
        return actions::OperationResult::handled();
    }
    bool semantic_action(std::string_view node_id, ui::SemanticAction const& action) override
    {
        touched();
        // Actions on other nodes are declined and left out of the record.
        if (node_id != "note-title")
            return false;
        std::lock_guard lock(m_mutex);
        semantic.push_back(action);
        return true;
    }

    // This and the accessors below return copies made under the lock, so a test can examine the
    // result while calls go on arriving.
    std::vector<std::string> opened_notes() const
    {
        std::lock_guard lock(m_mutex);
        return opened;
    }
    std::vector<ui::SemanticAction> semantic_actions() const
    {
        std::lock_guard lock(m_mutex);
        return semantic;
    }
    std::set<std::thread::id> threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    // Pumps and resolutions, in order.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Public so that a test can put another provider in its place. Its 40 notes exist for
    // searching only; the application itself resolves just "note:1".
    std::shared_ptr<search::SearchProvider const> provider = std::make_shared<NoteProvider>(40);

private:
    // Reads the title anew on each call, so the label follows a rename as soon as the write is in
    // the document. An absent or empty title shows as "Untitled".
    static actions::Resource note(crdt::Document const& document)
    {
        std::string title = read_root(document, "title");
        return actions::Resource { "note:1", "note", title.empty() ? "Untitled" : title, {}, {} }
            .with_action(actions::ActionSpec::operation("open", "Open note", actions::OperationType::View,
                { "test.open", "note:1" }))
            .with_action(actions::ActionSpec::with_text("rename", "Rename note", { "Title", "title…" },
                [](std::string const& text) {
                    // Text "Seen" becomes "title=Seen", which the host's decoder splits into the
                    // key read above and its new value.
                    return actions::EncodedAction { "test.note", "title=" + text };
                }))
            .with_action(
                actions::ActionSpec::fixed("delete", "Delete note", { "test.note", "deleted=yes" }).destructive());
    }
    void note_call(std::string what) const
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(what));
    }
    void touched() const
    {
        std::lock_guard lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
    }

    // Mutable, like the two records below, because const queries such as resolve_resource also
    // have to lock and record.
    mutable std::mutex m_mutex;
    mutable std::set<std::thread::id> m_threads;
    mutable std::vector<std::string> m_calls;
    std::vector<std::string> opened;
    std::vector<ui::SemanticAction> semantic;
};

} // namespace shell::testing
