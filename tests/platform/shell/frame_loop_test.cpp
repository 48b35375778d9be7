#include "src/platform/crdt/document.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/frame_loop.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/painter.h"

#include <cairo.h>
#include <deque>
#include <gtest/gtest.h>

namespace shell {
namespace {

using Log = std::vector<std::string>;

// A store over an in-memory document that records what the loop asks of it.
class RecordingStore final : public persist::DocumentStore {
public:
    explicit RecordingStore(Log& log)
        : m_log(log)
    {
    }
    crdt::Document& document() override { return m_document; }
    std::filesystem::path const& path() const override { return m_path; }
    base::Result<void, persist::StoreError> save_frame() override
    {
        m_log.push_back("save");
        return {};
    }
    base::Result<void, persist::StoreError> compact() override { return {}; }
    base::Result<void, persist::StoreError> close() override
    {
        m_log.push_back("close");
        return {};
    }

private:
    Log& m_log;
    crdt::Document m_document;
    std::filesystem::path m_path = "memory";
};

// A window that hands out scripted batches of events and records frames.
class ScriptedWindow final : public ui::Window {
public:
    ScriptedWindow(Log& log, std::deque<std::vector<ui::WindowEvent>> batches)
        : m_log(log)
        , m_batches(std::move(batches))
    {
    }
    ui::Size drawable_size() const override { return { 320, 200 }; }
    float scale_factor() const override { return 1.0f; }
    std::vector<ui::WindowEvent> wait_events(std::optional<ui::Duration> timeout) override
    {
        m_log.push_back(timeout ? "wait-timeout" : "wait");
        if (m_batches.empty())
            return { { ui::WindowEventKind::CloseRequested, {} } };
        auto batch = std::move(m_batches.front());
        m_batches.pop_front();
        return batch;
    }
    void present(std::function<void(ui::Painter&)> const& draw) override
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 200);
        cairo_t* cr = cairo_create(surface);
        ui::Painter painter(cr);
        draw(painter);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        m_log.push_back("present");
    }

private:
    Log& m_log;
    std::deque<std::vector<ui::WindowEvent>> m_batches;
};

class RecordingApp final : public ui::App {
public:
    explicit RecordingApp(Log& log)
        : m_log(log)
    {
    }
    void pump(crdt::Document&) override { m_log.push_back("pump"); }
    ui::widget::LayoutNode build_layout() override
    {
        m_log.push_back("layout");
        return { "root", {}, {} };
    }
    void after_layout(ui::widget::LayoutResult const& layout) override
    {
        m_log.push_back("after_layout");
        m_rect = layout.root().content_rect();
    }
    void draw(ui::DrawContext& context) override
    {
        m_log.push_back("draw");
        EXPECT_EQ(context.window, (ui::Rect { 0, 0, 320, 200 }));
    }
    bool handle_event(ui::Event const& event) override
    {
        m_log.push_back(event.kind == ui::EventKind::KeyDown ? "key" : "event");
        return event.kind == ui::EventKind::KeyDown;
    }
    bool is_busy() const override { return busy_frames > 0 && busy_frames--; }
    ui::Rect last_layout_rect() const override { return m_rect; }

    mutable int busy_frames = 0;

private:
    Log& m_log;
    ui::Rect m_rect;
};

ui::WindowEvent input(ui::EventKind kind)
{
    ui::WindowEvent e;
    e.input.kind = kind;
    return e;
}

TEST(FrameLoop, FramesRunInOrderAndOnlyWhenSomethingChanged)
{
    Log log;
    RecordingStore store(log);
    RecordingApp app(log);
    // Batch 1: an unhandled pointer move (no frame). Batch 2: a handled key
    // (a frame). Then the script ends with a close request.
    ScriptedWindow window(log, { { input(ui::EventKind::PointerMove) }, { input(ui::EventKind::KeyDown) } });
    LaunchDescription description;
    int closes_asked = 0;
    description.close_requested = [&] { return ++closes_asked > 0; };

    EXPECT_EQ(run_frames(description, window, store, app, {}), LoopEnd::Closed);
    Log expected = {
        "pump",
        "layout",
        "after_layout",
        "draw",
        "present",
        "save", // first frame
        "wait",
        "event", // nothing to redraw
        "wait",
        "key", // handled: redraw
        "pump",
        "layout",
        "after_layout",
        "draw",
        "present",
        "save",
        "wait",
        "close",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(closes_asked, 1);
    EXPECT_EQ(app.last_layout_rect(), (ui::Rect { 0, 0, 320, 200 }));
}

TEST(FrameLoop, BusyApplicationsGetFramesWithoutInputAndCloseCanBeRefused)
{
    Log log;
    RecordingStore store(log);
    RecordingApp app(log);
    app.busy_frames = 2;
    ScriptedWindow window(log, { {}, {}, { { ui::WindowEventKind::CloseRequested, {} } }, {} });
    LaunchDescription description;
    int asked = 0;
    // The first close request is refused (say, unsaved work), the second accepted.
    description.close_requested = [&] { return ++asked >= 2; };
    EXPECT_EQ(run_frames(description, window, store, app, {}), LoopEnd::Closed);
    EXPECT_EQ(std::count(log.begin(), log.end(), "present"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "wait-timeout"), 2);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(log.back(), "close");
}

} // namespace
} // namespace shell
