#pragma once

// The one application object: everything the chat window shows and does
// flows through it. It owns the local identity, the view state and the lists
// the views draw from, the text inputs, the image store, the media transport,
// the slots where background work leaves its results and the two status
// texts. It never owns the document: the framework passes it into `pump`
// every frame and persists it.
//
// Threads: every member is used on the framework's user-interface thread only.

#include "src/actions/chat_action.h"
#include "src/actions/perform_operation.h"
#include "src/calls/call_continuation.h"
#include "src/calls/call_state.h"
#include "src/calls/media_pipelines.h"
#include "src/calls/media_transport.h"
#include "src/core/attach_listing.h"
#include "src/core/attachment_import.h"
#include "src/core/call_media.h"
#include "src/core/local_identity.h"
#include "src/core/screen_launch.h"
#include "src/core/view_cache.h"
#include "src/core/view_lists.h"
#include "src/platform/actions/action_host.h"
#include "src/platform/actions/resource.h"
#include "src/platform/base/background_release.h"
#include "src/platform/crdt/types.h"
#include "src/platform/p2p/wake_signal.h"
#include "src/platform/portal/screen_source.h"
#include "src/platform/search/search_provider.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/context_menu.h"
#include "src/platform/ui/floating_placement.h"
#include "src/platform/ui/floating_surface_host.h"
#include "src/platform/ui/image_store.h"
#include "src/platform/ui/permission_context.h"
#include "src/platform/ui/realtime_continuity.h"
#include "src/platform/ui/text_input.h"
#include "src/ui/accessibility.h"
#include "src/ui/context_menus.h"
#include "src/ui/hit_target.h"
#include "src/ui/message_layout_cache.h"
#include "src/ui/message_list_model.h"
#include "src/ui/view_frame.h"
#include "src/ui/view_state.h"
#include "src/ui/window_state.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core {

// How an application object starts, and which content its pump writes into
// a document that lacks it.
enum class SeedMode : std::uint8_t {
    Live,     // the normal start: the home workspace, and the local user's record every frame
    HomeOnly, // a screenshot scene of the first run: the home workspace only
    Demo,     // a screenshot scene: the demo workspaces
};

// The short tones of joining and leaving a call.
enum class CallCue : std::uint8_t {
    None,
    Join,
    Leave,
};

class ChatApp final : public ui::App,
                      public ui::FloatingSurfaceHost,
                      public ui::realtime_continuity::ContinuityHandler {
public:
    // The normal start: the local identity loaded, the real media transport
    // when a desktop session is present, no selection (the first pump opens
    // the first workspace). Scenes (Demo, HomeOnly) keep the placeholder
    // identity, the simulated transport and the selection they show.
    static std::unique_ptr<ChatApp> create(SeedMode mode);
    // A live start with a given identity and transport, for tests and
    // benchmarks that must not read this machine's identity or open sockets.
    static std::unique_ptr<ChatApp> create_live(LocalIdentity identity, std::unique_ptr<calls::MediaTransport> media);
    ~ChatApp() override;

    // ---- the framework's application interface

    std::string_view type_name() const override { return "chat::app::ChatApp"; }
    std::string_view short_type_name() const override { return "ChatApp"; }
    void pump(crdt::Document& doc) override;
    void draw(ui::DrawContext& context) override;
    // Adopts the host's permissions and presence, then draws as `draw`.
    void draw_with_contexts(ui::DrawContext& context, ui::PermissionContext const& permissions,
        ui::PresenceCtx const& presence) override;
    bool is_busy() const override;
    // The media transport's descriptor while in a call.
    int wake_fd() const override;
    bool context_menu_open() const override { return context_menu.has_value(); }
    std::optional<ui::Rect> context_menu_rect() const override;
    std::optional<std::string> take_pending_text() override;
    bool take_surface_changed() override;
    std::vector<std::string> operation_kinds() const override;
    ui::FloatingSurfaceHost* as_floating_surface_host() override { return this; }
    ui::realtime_continuity::ContinuityHandler* as_continuity_handler() override { return this; }
    // Dispatches from now on through the framework's action host, whose
    // registry the launch filled with the "chat.action" decoder.
    void adopt_action_host(std::shared_ptr<actions::ActionHost> host) override;

    // The window: layout and drawing (chat_app_draw.cpp), pointer and
    // keyboard (chat_app_input.cpp).
    ui::widget::LayoutNode build_layout() override;
    void after_layout(ui::widget::LayoutResult const& layout) override;
    bool handle_event(ui::Event const& event) override;
    ui::Rect last_layout_rect() const override { return window.content; }
    // What assistive technology sees of the last frame, and its requests
    // (accessibility_effects.cpp).
    ui::AccessNode accessibility_tree() const override;
    bool semantic_action(std::string_view node_id, ui::SemanticAction const& action) override;
    // The elements keyboard focus and screen readers reach, in the last
    // frame's order.
    std::vector<chat_ui::Focusable> focusables() const;
    std::optional<ui::Rect> focusable_bounds(std::span<std::size_t const> path) const override;
    bool focus_focusable(std::span<std::size_t const> path) override;

    // ---- the floating call window in a desktop surface of its own
    // (floating_call.cpp)
    std::optional<ui::floating_surface::DetachRequest> take_detach_request() override;
    std::optional<std::string> floating_surface_id() const override;
    std::optional<ui::Rect> floating_surface_rect() const override;
    void draw_floating_surface(ui::DrawContext& context) override;
    bool handle_floating_surface_input(ui::Event const& event) override;
    void handle_floating_surface_event(ui::floating_surface::SurfaceEvent const& event) override;
    bool floating_drag_active() const override;
    std::optional<ui::Rect> floating_attached_rect() const override;

    // ---- carrying the call to another surface (continuity.cpp)
    std::optional<ui::realtime_continuity::ContinuityMessage> poll_continuity() override;
    void handle_continuity_event(ui::realtime_continuity::ContinuityEvent const& event) override;

    // ---- operations other software reaches through the framework

    std::vector<actions::Resource> resource_roots(crdt::Document const& doc) const override;
    std::optional<actions::Resource> resolve_resource(crdt::Document const& doc,
        std::string_view address) const override;
    // The "Chat" provider over the lists of the last refresh. Rebuilt only
    // after the lists changed, so repeated searches share one catalog.
    std::vector<std::shared_ptr<search::SearchProvider const>> search_providers() override;
    // A navigation moves the view (and refreshes it). Never changes the
    // document.
    chat_actions::OperationResult perform_operation(crdt::Document const& doc, actions::EncodedAction const& encoded,
        actions::OperationType request_type) override;

    // ---- where input becomes a change

    // The effect of a click on `target` (also Enter or Space on the focused
    // element): the click table names each kind's effect, which runs at once;
    // then the view settles and the composers show the drafts.
    void click(chat_ui::HitTarget const& target);
    // Sends the active composer's draft.
    void send_from_composer();
    // Dispatches one action under "chat.action" into `doc`; a failure is
    // logged as a warning and otherwise dropped.
    void dispatch(crdt::Document& doc, chat_actions::ChatAction const& action);
    // Rebuilds the cached lists (skipped when neither the document nor the
    // selection and identity changed since the last rebuild) and repairs the
    // selection.
    void refresh_view(crdt::Document const& doc);

    // ---- for the effects of input (the *_effects.cpp files)

    // The document of the last pump; input between frames changes it. Null
    // before the first pump.
    crdt::Document* document() const { return m_document; }
    bool writable() const;
    // Dispatches into the current document and leaves the lists to be rebuilt
    // when input handling settles; false when there is no document to change.
    bool apply(chat_actions::ChatAction const& action);
    // The selection or the document changed: rebuild the lists when input
    // handling settles.
    void mark_view_stale() { m_view_stale = true; }
    // Rebuilds the lists now if they are stale. Input handling ends here;
    // an effect calls it itself only to read what it just changed.
    void settle();
    // The composer that typing goes to, and the draft key of a composer.
    ui::TextInput& active_composer();
    std::string composer_key(chat_ui::HitKind composer) const;
    void apply_keyboard_focus();
    // Marks the current channel read up to its newest message when the user
    // sees the newest message.
    void advance_read_marker(crdt::Document& doc);
    // Shows each composer's stored draft and placeholder; runs after every
    // applied action and navigation.
    void refresh_composers(crdt::Document const& doc);
    SeedMode seed_mode() const { return m_seed_mode; }
    // Borrowed views of the lists, for drawing and labelling; valid until
    // the lists change.
    chat_ui::ViewData view_data() const;

    // ---- state that views and effects read and write

    LocalPresence presence; // identity, alias_ids, peer_names, peer_colors
    chat_ui::ViewState view;
    std::string context_workspace;
    ViewLists lists;

    ui::TextInput composer;        // the main composer
    ui::TextInput thread_composer; // the thread panel's composer
    ui::TextInput edit_input;      // editing a message in place
    ui::TextInput rename_input;    // renaming a channel or category

    // The open context menu, the object it was opened on and its items'
    // codes (parallel to the menu's items). Input goes to it first.
    struct OpenMenu {
        ui::ContextMenu menu;
        chat_ui::MenuTarget target;
        std::vector<chat_ui::MenuItemCode> items;
    };
    std::optional<OpenMenu> context_menu;
    // Text queued for the main composer (by an operation or a scene); it
    // replaces the composer's text at the next composer refresh.
    std::optional<std::string> queued_composer_text;

    // ---- the call (call_effects.cpp, call_media.cpp)
    calls::CallState call;
    // The call channel's participants as the document listed them at the
    // last pump, in the order it keeps them.
    std::vector<document::VoiceMember> call_members;
    CallMedia call_media;
    CallCue last_cue = CallCue::None;

    // The floating call window: where it is, and whether it lives in a
    // desktop surface. Joining and leaving reset it.
    struct FloatingCall {
        ui::FloatingPlacement placement;
        // A surface the window asked for when a drag carried it out, until
        // the framework takes it.
        std::optional<ui::floating_surface::DetachRequest> request;
        // The participant list opening and closing over the buttons.
        ui::Transition reveal { 0.22 };
        bool reveal_fixed = false; // a staged picture holds it still
        // The controls coming up while the pointer is over the panel.
        ui::Transition controls { 0.15 };
        bool reveal_animating = false;                 // as of the last draw
        std::optional<chat_ui::HitKind> shown_hovered; // a staged picture's hovered control
        // The detached surface's click regions, from its last drawing, in
        // the application window's coordinates.
        std::vector<chat_ui::HitRegion> surface_hits;
    };
    FloatingCall floating;
    // Lays the floating window out over the conversation area, or over the
    // window's content less a header and a composer when none is given.
    void place_floating_call(std::optional<ui::Rect> conversation = std::nullopt);
    // A press on the attached panel's grip, and the drag that follows: true
    // when the event belonged to it.
    bool route_floating_drag(ui::Event const& event);
    void drag_floating_to(ui::Point point);

    // Carrying the call across surfaces (continuity.cpp).
    struct Continuity {
        bool offered = false;
        // The hand-off in progress, by the framework's key, and the call it
        // carries.
        std::optional<std::string> handoff_key;
        std::optional<calls::ChatCallContinuation> handoff_recorded;
        // A call that came in, with its key, and whether it may be restored.
        std::optional<std::pair<std::string, calls::ChatCallContinuation>> pending;
        bool restore_ready = false;
        // The call is restored but waits for the desktop's screen.
        std::optional<std::string> restoring_key;
        // Another surface took the call over: leave it at the next pump.
        bool leave_requested = false;
        std::deque<ui::realtime_continuity::ContinuityMessage> outbox;
        std::uint64_t next_number = 1;
    };
    Continuity continuity;
    // The pump's first two phases.
    void take_handoff_leave();
    void restore_continuation();
    // A restore that waited for the screen share ends one way or the other.
    void complete_restore();
    void abandon_restore();
    void play_cue(CallCue cue);

    // Screen sharing (screen_share.cpp). The desktop's consent comes from
    // the screen source (none: this replica cannot share); asking may take
    // as long as the user looks at the desktop's picker, so the request runs
    // elsewhere and the pump takes its answer.
    std::unique_ptr<portal::ScreenSource> screen_source;
    struct PendingScreen {
        std::uint64_t request = 0;
        bool restoring = false; // asked for by a call continuation being restored
        // Once the desktop granted a screen: its capture, starting.
        std::unique_ptr<ScreenLaunch> launch;
    };
    std::optional<PendingScreen> pending_screen;
    // Launches given up on (the share withdrawn, the call left) whose start
    // has not returned yet; let go of by the pump once it has.
    std::vector<std::unique_ptr<ScreenLaunch>> dropped_screen_launches;
    // The capture pipeline for a granted screen; tests put a pattern in
    // place of the PipeWire node.
    std::function<std::string(portal::ScreenGrant const&)> screen_pipeline = [](portal::ScreenGrant const& grant) {
        return calls::screen_pipeline_description(grant.node, grant.width, grant.height);
    };
    // What starts that pipeline, on the launch's thread; tests hold it back.
    std::function<std::optional<calls::VideoCapture>(std::string const&, std::uint32_t, std::uint32_t)>
        launch_screen_pipeline = calls::launch_video_pipeline;
    // Takes the desktop's answer, if one waits (every pump), and starts the
    // capture; takes the started capture and presents with it.
    void poll_screen_source();
    // Gives up on the screen asked for or starting, if any.
    void drop_pending_screen();
    // Starts the sender for a started capture of the granted screen; false,
    // with the reason in the call status line, when either did not start.
    bool start_screen_capture(portal::ScreenGrant const& grant, std::optional<calls::VideoCapture> capture);
    // Drops the capture and the sender, stops publishing the screen and ends
    // the desktop's share.
    void stop_screen_capture();

    std::unique_ptr<ui::ImageStore> images;
    ui::PermissionContext permissions = ui::PermissionContext::permissive();
    std::unique_ptr<calls::MediaTransport> media;

    // The attach picker: what its last listing found, and the listing in
    // flight (its request id and where its worker leaves the result).
    std::vector<chat_ui::PickerEntry> picker_entries;
    std::uint64_t picker_requests = 0;
    std::optional<std::uint64_t> pending_listing;
    std::shared_ptr<ListingSlot> listing_slot = std::make_shared<ListingSlot>();
    std::string attach_directory = attachment_source_directory().string();
    // Takes a finished listing, if one waits (every pump).
    void poll_listing();
    std::optional<std::string> attachment_status;
    // The status as last drawn beside the composer and since when: it shows
    // there for a few seconds after it changes (the picker shows it always).
    std::optional<std::string> status_drawn;
    ui::Instant status_since {};
    bool status_fading = false;

    // Sharing a file (import_effects.cpp). One import at a time; its request
    // id tells its result from a late one of an earlier import.
    struct PendingImport {
        std::uint64_t request = 0;
        std::string channel;
        std::string author; // the local user when it started
        std::string path;
    };
    std::uint64_t import_requests = 0;
    std::optional<PendingImport> pending_import;
    std::shared_ptr<ImportQueue> import_queue = std::make_shared<ImportQueue>();
    // Files dropped or pasted together wait here for the import before them.
    std::deque<std::pair<std::string, std::string>> queued_imports; // channel, path
    // Pictures pasted from the clipboard are shared from files of their own
    // in folders of their own, removed once their import ends.
    std::vector<std::string> pasted_files;
    // Starts sharing the file at `path` into `channel` on a worker thread.
    chat_actions::ImportStart start_import(std::string const& channel, std::string const& path);
    // Takes one finished import, if one waits (every pump), and posts it.
    void poll_imports(crdt::Document& doc);
    // Shared content that arrived from peers is decoded again (every pump).
    void take_arrived_blobs();
    std::optional<std::string> call_status;
    std::optional<std::string> pending_text; // nothing fills it; the host may still ask

    bool demo_fixup_done = false;
    bool auto_share_stopped = false; // screen sharing ended without the user asking
    bool surface_changed = false;
    bool flaps_animating = false;

    chat_ui::WindowState window;
    chat_ui::MessageLayoutCache message_layouts;
    chat_ui::MessageListModel message_list;

private:
    explicit ChatApp(SeedMode mode);

    // The pump's phases, in the order it runs them.
    void seed(crdt::Document& doc);
    void fix_demo_attachments(crdt::Document& doc);
    void record_automatic_share_stop();
    void refresh_and_repair(crdt::Document const& doc);
    // Out of a call: drops every media resource. In a call: reaches the
    // peers, then runs the media step.
    void run_call(crdt::Document& doc);
    void run_media_step(ui::Instant now);
    // Puts this replica back into the call's participants when it is in the
    // call but the document does not list it.
    void announce_missing_membership(crdt::Document& doc);
    // Screen sharing ended without the user asking (the sender failed, the
    // transport refused its frames): the next pump announces it.
    void stop_sharing_automatically();

    void apply_queued_composer_text();

    // The window's pieces (chat_app_draw.cpp, chat_app_input.cpp).
    void draw_window(ui::DrawContext& context);
    void update_modes(ui::Instant now);
    bool route_event(ui::Event const& event);
    // The open menu's share of an event: true when the menu took it.
    bool route_to_context_menu(ui::Event const& event);
    bool handle_key(ui::Event const& event);
    bool scroll_by_key(ui::Event const& event);
    void update_tooltip(ui::Instant now);

    SeedMode m_seed_mode;
    // Until the framework hands over its own, a host of the object's own
    // with the same decoder (screenshot scenes, tests).
    std::shared_ptr<actions::ActionHost> m_action_host;
    // The join and leave tones, made at the first cue; only the normal start
    // plays them (scenes and tests do not).
    bool m_tones_wanted = false;
    std::unique_ptr<calls::SoundCues> m_sound_cues;
    crdt::Document* m_document = nullptr;
    // Readable when a worker or the sync layer finished something for the
    // interface (an import, shared content from a peer).
    std::shared_ptr<p2p::WakeSignal> m_wake;
    bool m_view_stale = false;
    // The image loads finished when the last frame was drawn: a load that
    // ends after the drawing still gets a frame that shows it.
    std::size_t m_images_drawn = 0;

    // What the last rebuild of the lists depended on; equal inputs and heads
    // give equal lists, so the rebuild can be skipped.
    struct RefreshKey {
        std::vector<crdt::ChangeHash> heads;
        std::string current_workspace;
        std::string context_workspace;
        std::string current_channel;
        std::optional<std::string> thread_parent;
        std::string user_id;
        std::string display_name;
        std::string initials;
        std::uint8_t color_idx = 0;
        std::vector<std::string> alias_ids;
        bool operator==(RefreshKey const&) const = default;
    };
    RefreshKey refresh_key() const;
    std::optional<RefreshKey> m_last_refresh;
    ViewCache m_view_cache; // what a rebuild after a small change need not read again
    std::uint64_t m_lists_generation = 0;
    // The open thread's root was last found among the lists of this
    // generation.
    struct ThreadCheck {
        std::uint64_t generation = ~std::uint64_t(0);
        std::string parent;
    };
    ThreadCheck m_thread_checked;
    // Every channel's records for the search provider, kept between
    // providers so that a change reads only the channel it touched.
    ViewCache m_search_cache;
    // The catalog a change replaced is freed here, not on the window's thread.
    base::BackgroundRelease m_release;
    std::uint64_t m_search_generation = 0;
    std::shared_ptr<search::SearchProvider const> m_search_provider;
    // Drafts from when they were shared by everyone become the local user's
    // once per start.
    bool m_shared_drafts_adopted = false;
};

// The home seed: the local user, "My Workspace" with its "general" text
// channel and "Lounge" voice channel, and the "seeded" flag. Writes nothing
// when the document is already seeded. Writes directly, not through actions:
// it is first-run content, not a user's change.
void write_home_seed(crdt::Document& doc, LocalIdentity const& identity);

} // namespace core
