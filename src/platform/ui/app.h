#pragma once

// The application interface: what the framework calls on the one application
// object every frame, in this order: pump (with the document), build_layout,
// after_layout, draw (draw_with_contexts), then handle_event for each input.
// Every operation has a default, so an application overrides only what it
// uses; operations are added at the end as the framework grows.
//
// Threads: all operations run on the user-interface thread.

#include "src/platform/actions/encoded_action.h"
#include "src/platform/actions/operation_result.h"
#include "src/platform/actions/operation_type.h"
#include "src/platform/actions/resource.h"
#include "src/platform/search/search_provider.h"
#include "src/platform/ui/access_node.h"
#include "src/platform/ui/event.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/instant.h"
#include "src/platform/ui/widget_layout.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace actions {
class ActionHost;
}

namespace crdt {
class Document;
}

namespace ui {

namespace realtime_continuity {
class ContinuityHandler;
}
class FloatingSurfaceHost;
class Painter;
class PermissionContext;
class PresenceCtx;
class TextRenderer;
class Theme;

// Everything a draw pass gets. All references live for the call only.
struct DrawContext {
    Painter& painter;
    TextRenderer& text;
    Theme const& theme;
    Rect window; // the whole drawing area, in drawing pixels
    Instant now;
};

class App {
public:
    virtual ~App() = default;

    virtual std::string_view type_name() const { return "ui::App"; }
    virtual std::string_view short_type_name() const { return "App"; }

    // The per-frame update with the document the framework owns.
    virtual void pump(crdt::Document&) { }

    // The widget tree for this frame; the default is one node filling the window.
    virtual widget::LayoutNode build_layout() { return { "root", {}, {} }; }
    // Called with the computed layout before drawing.
    virtual void after_layout(widget::LayoutResult const&) { }

    virtual void draw(DrawContext&) { }
    // Draw with the host's permissions and presence; the default ignores
    // both and draws.
    virtual void draw_with_contexts(DrawContext& context, PermissionContext const&, PresenceCtx const&)
    {
        draw(context);
    }

    // Returns whether the event was handled (a new frame is then drawn).
    virtual bool handle_event(Event const&) { return false; }

    // The rectangle kept from the last layout.
    virtual Rect last_layout_rect() const { return {}; }
    virtual bool context_menu_open() const { return false; }
    virtual std::optional<Rect> context_menu_rect() const { return std::nullopt; }

    virtual AccessNode accessibility_tree() const
    {
        return AccessNode::with_children("root", std::string(short_type_name()), role::Window, {});
    }
    // Bounds of the focusable element at `path` (indices into the focusable list).
    virtual std::optional<Rect> focusable_bounds(std::span<std::size_t const>) const { return std::nullopt; }
    virtual bool focus_focusable(std::span<std::size_t const>) { return false; }
    virtual bool semantic_action(std::string_view /*node_id*/, SemanticAction const&) { return false; }

    // True while the application needs more frames without input
    // (animations, loading images, pending tooltips).
    virtual bool is_busy() const { return false; }
    // A descriptor that is readable while the application has input waiting
    // that arrived from another thread (received call media); the loop
    // sleeps on it beside its other sources and runs a frame when it is
    // readable. -1: none.
    virtual int wake_fd() const { return -1; }

    // ---- what other software reaches through the framework (the session
    // bus, the desktop's search). The framework owns the document, so it
    // passes it in; these run on the user-interface thread like the rest.

    // The published resource tree: its roots, and the resource at one
    // address (nothing when the address names nothing that exists).
    virtual std::vector<actions::Resource> resource_roots(crdt::Document const&) const { return {}; }
    virtual std::optional<actions::Resource> resolve_resource(crdt::Document const&, std::string_view /*address*/) const
    {
        return std::nullopt;
    }
    // The application's search providers. A provider answers from what it
    // holds and may be queried on any thread.
    virtual std::vector<std::shared_ptr<search::SearchProvider const>> search_providers() { return {}; }

    // Text the application wants the host to show or speak, taken once.
    virtual std::optional<std::string> take_pending_text() { return std::nullopt; }

    // Performs an operation of one of `operation_kinds`, asked for with
    // `request_type`.
    virtual actions::OperationResult perform_operation(crdt::Document const&, actions::EncodedAction const&,
        actions::OperationType /*request_type*/)
    {
        return actions::OperationResult::not_handled();
    }

    // True once after the application's surfaces changed (a window to open
    // or close); the host then re-reads them.
    virtual bool take_surface_changed() { return false; }

    // Kinds of operations other software may ask this application for.
    virtual std::vector<std::string> operation_kinds() const { return {}; }
    virtual std::set<std::string> operation_kind_set() const
    {
        auto kinds = operation_kinds();
        return { kinds.begin(), kinds.end() };
    }

    // The framework's action host (the decoders registered for this
    // application and the dispatch log), handed over once by what runs the
    // application, right after making it and before its first pump. The
    // default ignores it.
    virtual void adopt_action_host(std::shared_ptr<actions::ActionHost>) { }

    // The application's floating window that can live in a desktop surface
    // of its own (floating_surface_host.h); none for an application without
    // one.
    virtual FloatingSurfaceHost* as_floating_surface_host() { return nullptr; }
    // The application's side of carrying a realtime session (a call) to
    // another surface (realtime_continuity.h); none when it has no such
    // session.
    virtual realtime_continuity::ContinuityHandler* as_continuity_handler() { return nullptr; }
};

} // namespace ui
