/*
 * Tests the right-hand panel in two layers. The first calls the functions that build the people
 * list and the thread from plain data and compares their labels, order and entries. The second
 * draws the panel offscreen through the PanelDrawing fixture, then examines the hit regions it
 * registered, the row bottoms it returned or the pixels it left. Each draw uses the fixture's
 * current data, view and window state, so a test changes those first and draws afterwards.
 */
#include "src/ui/side_panel_view.h"

#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/attachment_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace chat_ui {
namespace {

using document::PersonStatus;

document::Person person(std::string id, std::string name, PersonStatus status = PersonStatus::Online,
    bool agent = false)
{
    return { std::move(id), std::move(name), "XX", 1, status, agent };
}

// Builds a message in one fixed channel. Every message gets the same timestamp, so any order seen
// in a thread comes from the position in the list.
document::Message message(std::string id, std::string author, std::optional<std::string> parent = std::nullopt)
{
    document::Message m;
    m.id = std::move(id);
    m.channel = "c_general";
    m.author = std::move(author);
    m.ts = 1700000000;
    m.parent = std::move(parent);
    // Reads the member because the parameter has already been moved from.
    m.text = "hello from " + m.author;
    return m;
}

std::vector<std::string> labels(std::vector<PeopleEntry> const& entries)
{
    std::vector<std::string> out;
    for (auto const& e : entries)
        out.push_back(e.label);
    return out;
}

// A single agent in the list is enough to change the wording from people to collaborators, and the
// count then covers humans and agents together. An empty workspace name leaves the separator and
// its trailing space in place.
TEST(PeoplePanel, TitleAndSubtitleCountPeopleOrCollaborators)
{
    struct Case {
        std::vector<document::Person> people;
        std::string workspace;
        std::string title;
        std::string subtitle;
    };
    std::vector<Case> cases {
        { { person("u_bot", "Builder", PersonStatus::Online, true) }, "Design", "Collaborators",
            "1 collaborator · Design" },
        { { person("u_a", "A"), person("u_bot", "Bot", PersonStatus::Idle, true), person("u_c", "C") }, "Design",
            "Collaborators", "3 collaborators · Design" },
        { { person("u_a", "A") }, "Design", "People", "1 person · Design" },
        { { person("u_a", "A"), person("u_b", "B") }, "", "People", "2 people · " },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.subtitle);
        EXPECT_EQ(people_title(k.people), k.title);
        EXPECT_EQ(people_subtitle(k.people, k.workspace), k.subtitle);
    }
}

// Ada runs on two devices (u_ada, u_ada_phone); her phone identity is an
// agent, which she still is "you" on.
struct PeopleFixture {
    std::vector<std::string> aliases { "u_ada_phone" };
    std::vector<document::Workspace> workspaces { { "w_design", "Design", "DE", 0, 0 } };
    std::vector<document::Channel> channels {
        { "v_standup", "w_design", "", "standup", "", document::ChannelKind::Voice, 0, false, 0 },
        { "v_elsewhere", "w_other", "", "lounge", "", document::ChannelKind::Voice, 0, false, 0 },
    };
    std::map<std::string, std::vector<document::VoiceMember>> voice;
    std::vector<document::Person> people;
    ViewData data;

    // Uses one list both as everyone known and as the people of the workspace, so a person given
    // here is a candidate for the panel in any test.
    explicit PeopleFixture(std::vector<document::Person> list)
        : people(std::move(list))
    {
        data.workspaces = workspaces;
        data.channels = channels;
        data.people = people;
        data.workspace_people = people;
        // The view data points at this fixture's own map, so members added later through join()
        // are seen without another assignment. A copy of the fixture would still point at the
        // original's map.
        data.voice_participants = &voice;
        data.me = { "u_ada", "Ada Lovelace", "AL", 5, aliases };
    }
    void join(std::string const& channel, std::string const& user) { voice[channel].push_back({ user }); }
};

// Being "you" outranks being an agent: both of Ada's identities are flagged as agents and still
// read "(you)". A person without a name falls back to the shortened id.
TEST(PeoplePanel, LabelsSayWhoIsYouAndWhoIsAnAgent)
{
    PeopleFixture f({ person("u_ada", "Ada", PersonStatus::Online, true),
        person("u_ada_phone", "Ada's phone", PersonStatus::Online, true),
        person("u_bot", "Builder", PersonStatus::Online, true), person("u_bo", "Bo"), person("did:key:zQ3shabc", "") });
    auto entries = people_entries(f.data, "w_design");
    auto shown = labels(entries);
    // Sorted because the panel's own order is the subject of the next test, not of this one.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown,
        (std::vector<std::string> { "Ada (you)", "Ada's phone (you)", "Bo", "Builder (agent)", "Someone (zQ3s)" }));
}

// Zed is offline but leads because of the voice channel. The rest follow by presence: online,
// idle, do not disturb, offline. Names decide only within one presence, which is why "Al" comes
// after "amy".
TEST(PeoplePanel, VoiceFirstThenPresenceThenNameBytes)
{
    PeopleFixture f({ person("u_off", "Abe", PersonStatus::Offline), person("u_dnd", "Ann", PersonStatus::Dnd),
        person("u_zed", "Zed", PersonStatus::Offline), person("u_amy", "amy"), person("u_bea", "Bea"),
        person("u_idle", "Al", PersonStatus::Idle), person("u_far", "Aaron"), person("u_bea2", "Bea") });
    f.join("v_standup", "u_zed");
    // A voice channel of another workspace does not count.
    f.join("v_elsewhere", "u_far");
    auto entries = people_entries(f.data, "w_design");
    // Upper-case letters come before lower-case in byte order; the two Beas
    // keep their order.
    EXPECT_EQ(labels(entries), (std::vector<std::string> { "Zed", "Aaron", "Bea", "Bea", "amy", "Al", "Ann", "Abe" }));
    // The two labels are equal, so the id is what proves that the first Bea stayed first.
    EXPECT_EQ(entries[2].person->id, "u_bea");
    // The entry carries the channel's name, not its id "v_standup".
    EXPECT_EQ(entries[0].voice_channel, "standup");
    EXPECT_EQ(entries[1].voice_channel, std::nullopt);
}

TEST(ThreadPanel, RepliesListedInDocumentOrderEvenWithoutTheirParent)
{
    std::vector<document::Message> messages { message("m_root", "u_a"), message("m_r1", "u_b", "m_root"),
        message("m_other", "u_a"), message("m_x", "u_c", "m_other"), message("m_r2", "u_a", "m_root") };
    auto thread = thread_entries(messages, "m_root");
    ASSERT_NE(thread.parent, nullptr);
    EXPECT_EQ(thread.parent->id, "m_root");
    ASSERT_EQ(thread.replies.size(), 2u);
    EXPECT_EQ(thread.replies[0]->id, "m_r1");
    EXPECT_EQ(thread.replies[1]->id, "m_r2");

    // Erasing the first element shifts the others and invalidates pointers into the vector, so the
    // entries are gathered again instead of reused.
    messages.erase(messages.begin()); // the parent deleted
    thread = thread_entries(messages, "m_root");
    EXPECT_EQ(thread.parent, nullptr);
    ASSERT_EQ(thread.replies.size(), 2u);
    EXPECT_EQ(thread.replies[0]->id, "m_r1");
}

// The panel drawn offscreen, 360 wide at the window's right, for its hit
// regions and pixels.
class PanelDrawing : public ::testing::Test {
protected:
    static constexpr ui::Rect panel { 920, 0, 1280, 800 };

    // Loads the default people and messages into the view data. A failed assertion here makes
    // GoogleTest skip the test body, so the tests can use the renderer without checking it.
    void SetUp() override
    {
        auto created = ui::OffscreenRenderer::create(1280, 800);
        ASSERT_TRUE(created);
        renderer = std::move(*created);
        data.people = people;
        data.workspace_people = people;
        data.messages = messages;
        data.me = { "u_ada", "Ada", "AL", 5, {} };
        view.current_channel = "c_general";
    }

    // Draws one frame of the side panel and returns its hit regions in registration order. Whether
    // the people list or a thread appears depends on view.thread_parent, which the caller sets
    // beforehand. A failed render is reported but does not stop the test, and may then yield an
    // empty list.
    std::vector<HitRegion> draw(ui::Rect rect = panel)
    {
        std::vector<HitRegion> hits;
        text.begin_frame();
        auto drawn = renderer->render([&](ui::Painter& painter) {
            ui::DrawContext dc { painter, text, theme, { 0, 0, 1280, 800 }, std::chrono::steady_clock::now() };
            Frame f { dc, data, view, {}, win, {}, {} };
            draw_side_panel(f, rect, input, edit);
            // The frame is local to this callback, so its regions are moved out before it goes
            // away.
            hits = std::move(f.hits);
        });
        EXPECT_TRUE(drawn);
        return hits;
    }

    std::vector<document::Person> people { person("u_ada", "Ada"), person("u_bo", "Bo") };
    std::vector<document::Message> messages { message("m_root", "u_bo"), message("m_r1", "u_ada", "m_root") };
    ui::Theme theme = ui::Theme::dark();
    ui::TextRenderer text;
    ui::TextInput input { ui::LineMode::Multi };
    ui::TextInput edit { ui::LineMode::Multi };
    std::unique_ptr<ui::OffscreenRenderer> renderer;
    ViewData data;
    ViewState view;
    WindowState win;
};

// Finds the first region of a kind in registration order. An empty result means none was
// registered, which tests also use to show that a control is absent.
std::optional<ui::Rect> region_of(std::vector<HitRegion> const& hits, HitKind kind)
{
    for (auto const& h : hits) {
        if (h.target.kind == kind)
            return h.rect;
    }
    return std::nullopt;
}

void expect_rect(std::optional<ui::Rect> got, ui::Rect want)
{
    ASSERT_TRUE(got);
    EXPECT_DOUBLE_EQ(got->x0, want.x0);
    EXPECT_DOUBLE_EQ(got->y0, want.y0);
    EXPECT_DOUBLE_EQ(got->x1, want.x1);
    EXPECT_DOUBLE_EQ(got->y1, want.y1);
}

// In both forms of the panel the first region spans its full area and has an empty target. The
// thread's close button is a 44 square ending 12 from the right edge, the people panel's toggle a
// 28 square with the same right margin.
TEST_F(PanelDrawing, SwallowRegionComesFirstThenThePanelsOwn)
{
    for (bool thread : { false, true }) {
        SCOPED_TRACE(thread ? "thread" : "people");
        view.thread_parent = thread ? std::optional<std::string>("m_root") : std::nullopt;
        auto hits = draw();
        ASSERT_GE(hits.size(), 2u);
        EXPECT_EQ(hits[0].target, (HitTarget { HitKind::MessageMenu, {}, {}, {} }));
        expect_rect(hits[0].rect, panel);
        expect_rect(region_of(hits, thread ? HitKind::CloseThread : HitKind::ToggleRightFlap),
            thread ? ui::Rect { 1280 - 12 - 44, 8, 1280 - 12, 52 } : ui::Rect { 1240, 12, 1268, 40 });
    }
}

TEST_F(PanelDrawing, ThreadCloseButtonReadsBackOnlyInACompactWindowAtModestScale)
{
    view.thread_parent = "m_root";
    struct Case {
        bool compact;
        double scale;
        ui::Rect close;
    };
    // A compact window hands the thread the whole content area.
    ui::Rect whole { 0, 0, 1280, 800 };
    // The first two cases share one rectangle, 66 by 32 at the left, so that form does not grow
    // with the scale. The square form grows up to a factor of 1.2, while its top offset follows
    // the full scale: at 1.5 it is 52.8 wide and starts at 8 * 1.5 = 12.
    std::vector<Case> cases {
        { true, 1.0, { 12, 10, 78, 42 } },
        { true, 1.25, { 12, 10, 78, 42 } },
        { true, 1.5, { 1280 - 12 - 44 * 1.2, 12, 1280 - 12, 12 + 44 * 1.2 } },
        { false, 1.1, { 1280 - 12 - 44 * 1.1, 8.8, 1280 - 12, 8.8 + 44 * 1.1 } },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(std::to_string(k.compact) + " at " + std::to_string(k.scale));
        win.modes.compact = k.compact;
        win.scale = k.scale;
        expect_rect(region_of(draw(whole), HitKind::CloseThread), k.close);
    }
}

TEST_F(PanelDrawing, ThreadComposerOnlyWhereTheWorkspaceMayBeWritten)
{
    view.thread_parent = "m_root";
    // The composer keeps 12 from the panel's sides and bottom and is 76 tall while empty, so it
    // runs from 712 to 788. With read-only access its region is not registered at all.
    expect_rect(region_of(draw(), HitKind::FocusThread), { 932, 800 - 12 - 76, 1268, 788 });
    data.access = Access::ReadOnly;
    EXPECT_FALSE(region_of(draw(), HitKind::FocusThread));
}

// Draws the same message with and without reactions at the same position, so the difference
// between the returned bottoms is the height of the chips alone. The overlap in the picture does
// not matter, as no pixels are read.
TEST_F(PanelDrawing, ReactionChipsAddOneReadOnlyLineToTheRow)
{
    auto plain = message("m_plain", "u_bo");
    auto reacted = plain;
    reacted.reactions = { { "👍", { "u_ada", "u_bo" } }, { "🎉", { "u_bo" } } };
    for (double scale : { 1.0, 1.5 }) {
        SCOPED_TRACE(scale);
        win.scale = scale;
        double plain_bottom = 0;
        double reacted_bottom = 0;
        // Starts at 1 so that a callback that never ran could not pass for a row without regions.
        std::size_t hits = 1;
        text.begin_frame();
        auto drawn = renderer->render([&](ui::Painter& painter) {
            ui::DrawContext dc { painter, text, theme, { 0, 0, 1280, 800 }, std::chrono::steady_clock::now() };
            Frame f { dc, data, view, {}, win, {}, {} };
            plain_bottom = draw_thread_row(f, plain, 936, 978, 280, 100);
            reacted_bottom = draw_thread_row(f, reacted, 936, 978, 280, 100);
            hits = f.hits.size();
        });
        ASSERT_TRUE(drawn);
        EXPECT_GT(plain_bottom, 100 + 19 * scale);
        // Both chips share one line, which adds 28 at scale 1 and 42 at 1.5.
        EXPECT_DOUBLE_EQ(reacted_bottom - plain_bottom, 28 * scale);
        EXPECT_EQ(hits, 0u);
    }
}

TEST_F(PanelDrawing, AttachmentCardKeepsItsRoomInTheThreadRow)
{
    std::vector<document::Attachment> attachments {
        document::ImageAttachment { "shot.png", "vuma-demo://shared-shot", 620, 400 },
        document::FileAttachment { "notes.md", std::string(64, 'd'), 18944 },
    };
    for (auto const& attachment : attachments) {
        for (double scale : { 1.0, 1.5 }) {
            SCOPED_TRACE(document::attachment_name(attachment) + " at " + std::to_string(scale));
            win.scale = scale;
            auto plain = message("m_plain", "u_bo");
            auto attached = plain;
            attached.attachment = attachment;
            double plain_bottom = 0;
            double attached_bottom = 0;
            text.begin_frame();
            auto drawn = renderer->render([&](ui::Painter& painter) {
                ui::DrawContext dc { painter, text, theme, { 0, 0, 1280, 800 }, std::chrono::steady_clock::now() };
                Frame f { dc, data, view, {}, win, {}, {} };
                plain_bottom = draw_thread_row(f, plain, 936, 978, 280, 100);
                attached_bottom = draw_thread_row(f, attached, 936, 978, 280, 100);
            });
            ASSERT_TRUE(drawn);
            // The width of 280 has to match the one passed to draw_thread_row, since the room for
            // a card is worked out from width and scale.
            EXPECT_DOUBLE_EQ(attached_bottom - plain_bottom, attachment_card_room(attachment, 280, scale));
        }
    }
}

TEST_F(PanelDrawing, ThreadWithoutItsParentStillShowsTheReplies)
{
    view.thread_parent = "m_root";
    messages.erase(messages.begin());
    // The view data was filled from the longer list during set-up, so it has to be assigned again
    // after the erase.
    data.messages = messages;
    draw();
    // The reply's avatar sits 12 below the 52 high header, where the panel
    // would otherwise be bare.
    auto panel_fill = theme.colors.panel;
    // Counts how many of 11 points along a short horizontal line at y = 84 differ from the bare
    // panel. The threshold of 0.1 on the summed channels ignores small rounding differences, and
    // more than half of the points must differ.
    int found = 0;
    for (int dx = -10; dx <= 10; dx += 2) {
        auto px = renderer->pixel(static_cast<int>(panel.x0 + 32 + dx), 52 + 12 + 14 + 6);
        found += std::abs(px.r - panel_fill.r) + std::abs(px.g - panel_fill.g) + std::abs(px.b - panel_fill.b) > 0.1f;
    }
    EXPECT_GT(found, 5);
}

} // namespace
} // namespace chat_ui
