/*
 * Runs a chat application object from construction through each pump to drawing. The pump takes a
 * document, seeds it, collects finished background work, rebuilds the lists the view is drawn
 * from, repairs a selection that no longer exists and ends with the call's share. Writes made on
 * the user's behalf go through dispatch to the action host, while seeding writes to the document
 * directly. The lists are rebuilt only when the document heads or the selection and identity in
 * the refresh key change, and a generation counter tells code that derives data from them when to
 * start again. Between pumps, apply changes the last pumped document and settle brings the lists
 * up to date.
 */
#include "src/core/chat_app.h"

#include "src/actions/action_json.h"
#include "src/actions/chat_action_decoder.h"
#include "src/actions/chat_search_provider.h"
#include "src/actions/resource_tree.h"
#include "src/calls/simulated_media_transport.h"
#include "src/core/data_dir.h"
#include "src/core/demo_pictures.h"
#include "src/core/view_refresh.h"
#include "src/document/access.h"
#include "src/document/demo_seed.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"
#include "src/platform/portal/portal_screen_source.h"
#include "src/platform/store/blob_requests.h"
#include "src/platform/store/global_store.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/theme.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace core {

namespace {

constexpr std::string_view blob_uri_prefix = "vuma-blob://";

// The picker's thumbnails: pictures in the attachment source directory, by
// path. Nothing outside that directory is read, whatever the path says.
base::Result<std::vector<std::uint8_t>, std::string> picker_thumbnail_bytes(std::string const& path)
{
    // The error_code overloads are used so that a missing file or directory ends in an error
    // result; the throwing forms would raise an exception on an image worker thread.
    std::error_code error;
    auto root = std::filesystem::canonical(attachment_source_directory(), error);
    if (error)
        return base::unexpected(std::string("no attachment source directory"));
    // canonical resolves symbolic links and dot-dot parts on both sides, which the comparison with
    // the root below depends on. The extension is then judged on the resolved name: a link called
    // x.png that leads to notes.txt counts as notes.txt.
    auto file = std::filesystem::canonical(path, error);
    if (error || !document::has_image_extension(file.filename().string()))
        return base::unexpected(std::string("not a picture in the attachment source directory"));
    // Paths are compared part by part, not as text. With a root of /a/pics, /a/pics/x.png uses up
    // the whole root and passes, while /a/pics2/x.png differs at the third name, although its text
    // starts the same way.
    auto [inside, rest] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    // The order matters: the root itself also uses up the whole root and is turned away by the
    // regular-file test, and the size is asked only of a regular file. The trailing error test
    // reads what file_size has just set.
    if (inside != root.end() || !std::filesystem::is_regular_file(file, error)
        || std::filesystem::file_size(file, error) > max_attachment_bytes || error)
        return base::unexpected(std::string("not a picture in the attachment source directory"));
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened yields no bytes either, so this one check covers both a failed
    // open and an empty file.
    if (bytes.empty())
        return base::unexpected(std::string("cannot read ") + path);
    return bytes;
}

// Images of attachments come from the shared-content store by key. Called on
// the image store's worker threads; the shared-content store is safe there.
base::Result<std::vector<std::uint8_t>, std::string> load_image(std::string const& uri)
{
    if (auto demo = demo_picture_png(uri))
        return std::move(*demo);
    // Demo pictures are tried first, so a URI they answer never reaches the disk or the store. Of
    // the rest, a leading slash means a picker path, and anything else must carry the blob prefix.
    if (uri.starts_with('/'))
        return picker_thumbnail_bytes(uri);
    if (!uri.starts_with(blob_uri_prefix))
        return base::unexpected(std::string("no image at ") + uri);
    auto blobs = store::installed_store();
    if (!blobs)
        return base::unexpected(std::string("the shared-content store is not available"));
    // What follows the prefix is the store key as it stands: a URI ending in //abc asks for abc.
    // An empty blob is reported like a missing one, because there is nothing to decode.
    auto bytes = blobs->get(std::string_view(uri).substr(blob_uri_prefix.size()));
    if (!bytes || bytes->empty())
        return base::unexpected(std::string("the shared-content store has no content for ") + uri);
    return std::move(*bytes);
}

// Seeding runs inside the pump, which returns nothing and so has no one to hand an error to; a
// refused write goes to base::stop with its description.
void stop_on_rejected_write(document::Result<void> const& written)
{
    if (!written)
        base::stop(document::describe(written.error()));
}

// Takes and returns the input by value so that the size can be set within the constructor's
// initializer list.
ui::TextInput text_input(ui::TextInput base, double size)
{
    base.set_text_size(size);
    return base;
}

} // namespace

// Starts with the simulated transport, so media is set from the beginning; create_live swaps in a
// real one if it is given one. The action decoder is registered on the host made here, and
// adopt_action_host registers nothing on a host it takes over.
ChatApp::ChatApp(SeedMode mode)
    : composer(text_input(ui::TextInput::local(ui::LineMode::Multi), 15))
    , thread_composer(text_input(ui::TextInput::local(ui::LineMode::Multi), 13))
    , edit_input(ui::LineMode::Multi)
    , rename_input(ui::LineMode::Single)
    , images(ui::ImageStore::create(load_image))
    , media(std::make_unique<calls::SimulatedMediaTransport>())
    , m_seed_mode(mode)
    , m_action_host(std::make_shared<actions::ActionHost>())
{
    auto registered = chat_actions::register_chat_action_decoder(m_action_host->registry());
    if (!registered)
        base::stop("register chat.action decoder");
    // If no wake signal can be made, m_wake stays null. The pump and wake_fd both allow for that;
    // wake_fd then gives -1 unless a call's media supplies a descriptor.
    if (auto wake = p2p::WakeSignal::create()) {
        m_wake = std::shared_ptr<p2p::WakeSignal>(std::move(*wake));
        // The store keeps this callback independently of the application, so it holds only a weak
        // pointer: once the signal is gone, lock fails and the call does nothing.
        store::set_blob_waker([weak = std::weak_ptr<p2p::WakeSignal>(m_wake)] {
            if (auto wake = weak.lock())
                wake->notify();
        });
    }
}

ChatApp::~ChatApp() = default;

std::unique_ptr<ChatApp> ChatApp::create(SeedMode mode)
{
    if (mode == SeedMode::Live) {
        // The sync service reports problems with the relay settings; calls
        // use the same relays quietly.
        auto dir = chat_data_dir();
        // Without a data directory the relay settings are read with an empty path.
        auto relays = p2p::relay_settings_from_environment(dir.value_or(std::filesystem::path()));
        auto app = create_live(load_local_identity(), calls::create_media_transport(std::move(relays.servers)));
        // play_cue records the cue but makes no sound while this flag is unset, so an application
        // made directly through create_live has to set it to be heard.
        app->m_tones_wanted = true;
        portal::PortalOptions options;
        options.wake = [weak = std::weak_ptr<p2p::WakeSignal>(app->m_wake)] {
            if (auto wake = weak.lock())
                wake->notify();
        };
        app->screen_source = std::make_unique<portal::PortalScreenSource>(std::move(options));
        return app;
    }
    // Home-only mode gets this selection too. Its seed writes ws_home and not ws_acme, so on a
    // fresh document refresh_and_repair moves to the first workspace and clears the channel.
    std::unique_ptr<ChatApp> app(new ChatApp(mode));
    // The selection the screenshot scenes show.
    app->view.current_workspace = "ws_acme";
    app->context_workspace = "ws_acme";
    app->view.current_channel = "c_crit";
    app->view.thread_parent = "m_concept";
    return app;
}

std::unique_ptr<ChatApp> ChatApp::create_live(LocalIdentity identity, std::unique_ptr<calls::MediaTransport> media)
{
    // The identity is put in place before the first pump, since seeding writes the user's entry
    // from it. A null transport leaves the simulated one from the constructor.
    std::unique_ptr<ChatApp> app(new ChatApp(SeedMode::Live));
    app->presence.identity = std::move(identity);
    if (media)
        app->media = std::move(media);
    return app;
}

// The seeded flag decides, not the content, so a starter channel that was later removed is not put
// back. Workspace, categories and channels refer to each other by these fixed ids, and changing
// one means changing each use of it.
void write_home_seed(crdt::Document& doc, LocalIdentity const& identity)
{
    if (document::is_seeded(doc))
        return;
    using document::ChannelKind;
    stop_on_rejected_write(document::put_if_changed(doc, crdt::ObjId::root(), document::root_key::seeded, true));
    stop_on_rejected_write(document::upsert_user(doc, identity.user_id, identity.display_name, identity.initials, 0,
        document::PersonStatus::Online));
    stop_on_rejected_write(document::upsert_workspace(doc, "ws_home", "My Workspace", "MW", 0, 0));
    stop_on_rejected_write(document::upsert_category(doc, "cat_home_text", "ws_home", "Channels", 0));
    stop_on_rejected_write(document::upsert_category(doc, "cat_home_voice", "ws_home", "Voice", 1));
    stop_on_rejected_write(
        document::upsert_channel(doc, "c_general", "ws_home", "cat_home_text", "general", "", ChannelKind::Text, 0));
    stop_on_rejected_write(
        document::upsert_channel(doc, "c_lounge", "ws_home", "cat_home_voice", "Lounge", "", ChannelKind::Voice, 0));
}

// ---- the pump

void ChatApp::pump(crdt::Document& doc)
{
    // Set before anything else, because record_automatic_share_stop dereferences it later in this
    // pump and apply and settle use it between pumps. The document must therefore outlive those
    // calls.
    m_document = &doc;
    take_handoff_leave();
    restore_continuation();
    seed(doc);
    fix_demo_attachments(doc);
    // Cleared before the polls: a notification that arrives while they run leaves the signal set
    // and brings another pump. Clearing afterwards could swallow the wake for a result the polls
    // had just missed.
    if (m_wake)
        m_wake->clear();
    poll_listing();
    poll_imports(doc);
    take_arrived_blobs();
    record_automatic_share_stop();
    poll_screen_source();
    refresh_and_repair(doc);
    advance_read_marker(doc);
    // The media step can end a share on its own. As it runs after record_automatic_share_stop, the
    // flag it raises is written to the document in the next pump.
    run_call(doc);
}

// Called in each pump, so what it does must bear repeating: the home seed returns at once when the
// flag is there, and adopting shared drafts is guarded by a member and happens once per
// application object.
void ChatApp::seed(crdt::Document& doc)
{
    switch (m_seed_mode) {
    case SeedMode::Live: {
        write_home_seed(doc, presence.identity);
        auto const& me = presence.identity;
        stop_on_rejected_write(document::refresh_user(doc, me.user_id, me.display_name, me.initials, me.color_idx,
            document::PersonStatus::Online));
        if (!m_shared_drafts_adopted) {
            stop_on_rejected_write(document::adopt_shared_drafts(doc, me.user_id));
            m_shared_drafts_adopted = true;
        }
        return;
    }
    case SeedMode::HomeOnly:
        write_home_seed(doc, presence.identity);
        return;
    case SeedMode::Demo:
        stop_on_rejected_write(document::seed_demo(doc));
        return;
    }
}

void ChatApp::fix_demo_attachments(crdt::Document& doc)
{
    if (demo_fixup_done)
        return;
    stop_on_rejected_write(document::fix_demo_attachments(doc));
    demo_fixup_done = true;
}

void ChatApp::poll_listing()
{
    auto result = listing_slot->take();
    // An answer to an earlier request is dropped and the current one stays pending, which keeps
    // is_busy true. With nothing pending the comparison is also unequal, so a late answer is
    // dropped as well.
    if (!result || pending_listing != result->request)
        return;
    pending_listing.reset();
    // The picker was closed while the listing ran; the entries are discarded and only the status
    // changes.
    if (!window.attach_picker_open) {
        attachment_status = "Attachment picker cancelled";
        return;
    }
    if (auto* failure = std::get_if<std::string>(&result->outcome)) {
        attachment_status = "Attachment picker failed: " + *failure;
        return;
    }
    picker_entries = std::get<std::vector<chat_ui::PickerEntry>>(std::move(result->outcome));
    attachment_status.reset();
}

void ChatApp::record_automatic_share_stop()
{
    if (!auto_share_stopped)
        return;
    auto_share_stopped = false;
    // After a leave there is no call entry to correct, but the surface is still marked as changed.
    if (call.in_call)
        dispatch(*m_document, chat_actions::SetScreenShare { call.channel, presence.identity.user_id, call.sharing });
    surface_changed = true;
}

// Refreshes first, because the repair needs current lists to judge the selection. If the current
// workspace is gone, the first one is taken and the lists are built a second time for it. With no
// workspaces at all the selection is left alone.
void ChatApp::refresh_and_repair(crdt::Document const& doc)
{
    refresh_view(doc);

    bool workspace_repaired = false;
    auto const& workspaces = lists.workspaces;
    bool current_exists = std::any_of(workspaces.begin(), workspaces.end(),
        [&](auto const& w) { return w.id == view.current_workspace; });
    if (!current_exists && !workspaces.empty()) {
        view.current_workspace = workspaces.front().id;
        context_workspace = workspaces.front().id;
        view.current_channel.clear();
        workspace_repaired = true;
    }

    // The lists only change when they are rebuilt: a long channel is not
    // searched for the open thread's root on every frame.
    if (view.thread_parent
        && (m_thread_checked.generation != m_lists_generation || m_thread_checked.parent != *view.thread_parent)) {
        bool parent_shown = std::any_of(lists.current_messages.begin(), lists.current_messages.end(),
            [&](auto const& m) { return m.id == *view.thread_parent; });
        if (!parent_shown) {
            view.thread_parent.reset();
            view.thread_composer_active = false;
        } else {
            // Only a root that was found is remembered. With generation 7 and the same parent,
            // later frames skip the search until a rebuild makes it 8 or another thread is opened.
            m_thread_checked = { m_lists_generation, *view.thread_parent };
        }
    }

    if (workspace_repaired)
        refresh_view(doc);
}

// Moves the marker only forward, and only while the view follows the latest message. With a marker
// of 12 and 15 top-level messages it is set to 15; at 15 or above nothing is dispatched, which
// saves a write on each frame.
void ChatApp::advance_read_marker(crdt::Document& doc)
{
    if (view.current_channel.empty() || !view.stick_to_latest)
        return;
    auto top_level = static_cast<std::int64_t>(lists.current_storage ? lists.current_storage->top_level : 0);
    auto const& me = presence.identity.user_id;
    if (top_level <= document::read_marker(doc, view.current_channel, me))
        return;
    dispatch(doc, chat_actions::MarkRead { view.current_channel, me, top_level });
    // The lists were built before this dispatch, so the count is zeroed by hand for the frame
    // about to be drawn.
    if (auto* channel = lists.find_channel(view.current_channel))
        channel->unread = 0;
}

// ---- the view refresh

ChatApp::RefreshKey ChatApp::refresh_key() const
{
    auto const& me = presence.identity;
    return RefreshKey { {}, view.current_workspace, context_workspace, view.current_channel, view.thread_parent,
        me.user_id, me.display_name, me.initials, me.color_idx, presence.alias_ids };
}

void ChatApp::refresh_view(crdt::Document const& doc)
{
    // Reads see ops not yet committed, which the heads do not describe, so
    // with pending ops the lists are always rebuilt.
    RefreshKey key = refresh_key();
    if (!doc.has_pending()) {
        key.heads = doc.heads();
        if (m_last_refresh && *m_last_refresh == key)
            return;
    }

    m_view_stale = false;
    core::refresh_view(doc, presence, Selection { view.current_workspace, context_workspace, view.current_channel },
        lists, m_view_cache);
    refresh_composers(doc);
    // The thread check and the search provider compare this number with the one they last saw, so
    // it must grow with each rebuild.
    ++m_lists_generation;

    if (doc.has_pending()) {
        // The lists now include uncommitted ops that no key describes. Keeping the older key could
        // let a later match pass them off as the state at those heads.
        m_last_refresh.reset();
        return;
    }
    // The repair may have moved the selection; what was built describes the
    // selection as it is now.
    RefreshKey after = refresh_key();
    after.heads = std::move(key.heads);
    m_last_refresh = std::move(after);
}

void ChatApp::refresh_composers(crdt::Document const& doc)
{
    auto const& channel = view.current_channel;
    auto const& me = presence.identity.user_id;
    composer.set_text(document::read_draft(doc, me, channel));
    std::string thread_key;
    // A thread's draft has its own key beside the channel's: channel c_crit with parent m_concept
    // gives c_crit::t::m_concept. With no open thread the key stays empty and the thread composer
    // is emptied without a read.
    if (view.thread_parent)
        thread_key = channel + "::t::" + *view.thread_parent;
    thread_composer.set_text(thread_key.empty() ? std::string() : document::read_draft(doc, me, thread_key));

    auto const* open = lists.find_channel(channel);
    composer.set_placeholder("Message #" + (open ? open->name : std::string()));
    thread_composer.set_placeholder("Reply…");
    composer.set_local_author(presence.identity.user_id);
    thread_composer.set_local_author(presence.identity.user_id);
    apply_queued_composer_text();
    apply_keyboard_focus();
}

// ---- actions and operations

void ChatApp::dispatch(crdt::Document& doc, chat_actions::ChatAction const& action)
{
    chat_actions::dispatch_action(*m_action_host, doc, action);
}

void ChatApp::adopt_action_host(std::shared_ptr<actions::ActionHost> host)
{
    // A null host is ignored, so dispatch can dereference m_action_host without a check.
    if (host)
        m_action_host = std::move(host);
}

// Returns false before the first pump, when there is no document to act on. It only marks the view
// stale, so several actions in a row cost one rebuild in settle.
bool ChatApp::apply(chat_actions::ChatAction const& action)
{
    if (!m_document)
        return false;
    dispatch(*m_document, action);
    m_view_stale = true;
    return true;
}

void ChatApp::settle()
{
    if (m_view_stale && m_document)
        refresh_view(*m_document);
}

bool ChatApp::writable() const
{
    return permissions.check(ui::Capability::Write);
}

std::vector<actions::Resource> ChatApp::resource_roots(crdt::Document const& doc) const
{
    return chat_actions::resource_roots(doc, { presence.identity.user_id, view.current_workspace });
}

std::optional<actions::Resource> ChatApp::resolve_resource(crdt::Document const& doc, std::string_view address) const
{
    return chat_actions::resolve_resource(doc, { presence.identity.user_id, view.current_workspace }, address);
}

std::vector<std::shared_ptr<search::SearchProvider const>> ChatApp::search_providers()
{
    // One provider serves until the lists are rebuilt. Without a document it is still made, with
    // categories, channels, workspaces and people but no messages.
    if (!m_search_provider || m_search_generation != m_lists_generation) {
        // Each channel's records are shared with the provider and read again
        // only where the channel changed; the provider indexes them on first
        // use, off this thread when other software asks.
        chat_actions::ChatSearchProvider::MessageLists messages;
        if (m_document) {
            messages.reserve(lists.channels.size());
            for (auto const& channel : lists.channels) {
                auto records = m_search_cache.messages_of(*m_document, channel.id);
                // The shared pointer points at the messages but shares ownership of the whole
                // record, which keeps the list alive for as long as the provider holds it.
                messages.emplace_back(records, &records->messages);
            }
        }
        m_search_cache.end_refresh();
        auto fresh = std::make_shared<chat_actions::ChatSearchProvider>(lists.categories, lists.channels,
            lists.workspaces, std::move(messages), lists.people);
        // The new provider is in place before the old one is handed to m_release. Callers may
        // still hold the old one through their own shared pointers.
        m_release.release(std::exchange(m_search_provider, std::move(fresh)));
        m_search_generation = m_lists_generation;
    }
    return { m_search_provider };
}

chat_actions::OperationResult ChatApp::perform_operation(crdt::Document const& doc,
    actions::EncodedAction const& encoded, actions::OperationType request_type)
{
    chat_actions::OperationLists operation_lists { lists.workspaces, lists.channels, lists.categories,
        lists.workspace_people };
    std::optional<chat_actions::Navigation> navigation;
    auto result = chat_actions::perform_operation(encoded, request_type, doc, operation_lists, navigation,
        [this](std::string const& channel, std::string const& path) { return start_import(channel, path); });
    // The operation reports where to go instead of moving the view itself. The refresh follows at
    // once so that the lists match the new selection when the caller gets the result.
    if (navigation) {
        chat_ui::apply_navigation(view, window.right, *navigation);
        refresh_view(doc);
    }
    return result;
}

std::vector<std::string> ChatApp::operation_kinds() const
{
    return chat_actions::operation_kinds();
}

std::optional<std::string> ChatApp::take_pending_text()
{
    return std::exchange(pending_text, std::nullopt);
}

bool ChatApp::take_surface_changed()
{
    // Reading clears the flag, so each change is reported to one caller once.
    return std::exchange(surface_changed, false);
}

// True means another frame is needed even without input, because work in flight or an animation is
// only picked up by drawing again.
bool ChatApp::is_busy() const
{
    // A listing or import in flight is picked up by a later frame.
    if (pending_listing || pending_import || status_fading)
        return true;
    // A call's captures are read every frame; they hold only a few packets.
    if (flaps_animating || call.in_call || pending_screen)
        return true;
    if (floating.placement.drag_active() || floating.reveal_animating
        || floating.placement.is_handoff_animating(std::chrono::steady_clock::now()))
        return true;
    if (window.tooltips.is_pending())
        return true;
    // An idle store is not enough: with 5 images finished and 4 counted at the last draw, one has
    // yet to be shown.
    return images && (!images->is_idle() || images->finished_count() != m_images_drawn);
}

// ---- drawing

void ChatApp::draw(ui::DrawContext& context)
{
    // Counted before drawing, so an image that finishes during the draw still differs from the
    // count and brings one more frame.
    if (images)
        m_images_drawn = images->finished_count();
    draw_window(context);
}

void ChatApp::draw_with_contexts(ui::DrawContext& context, ui::PermissionContext const& host_permissions,
    ui::PresenceCtx const& host_presence)
{
    // Both are stored, not just used for this draw: writable and the media step check these
    // permissions, and the next pump builds its lists from this presence.
    permissions = host_permissions;
    apply_presence(presence, host_presence);
    draw(context);
}

} // namespace core
