// Clicks and keys through the whole window: a frame is drawn offscreen, a
// press lands on the centre of a registered region, and the effect is read
// back from the document.

#include "tests/core/window_fixture.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>

namespace core {
namespace {

using namespace core::testing;
using chat_ui::HitKind;

// Users come back in their stored order, so the tests can compare whole vectors. An unknown
// message and a message without this emoji both give an empty list.
std::vector<std::string> reacting(crdt::Document const& doc, std::string const& msg, std::string const& emoji)
{
    for (auto const& m : document::read_messages(doc, "c_general")) {
        if (m.id != msg)
            continue;
        for (auto const& group : m.reactions) {
            if (group.emoji == emoji)
                return group.users;
        }
    }
    return {};
}

// The same click adds and then removes: the local user u_ada is appended after u_bob, and the
// second click takes out only u_ada, leaving the group with u_bob's reaction.
TEST_F(Window, ReactionChipTogglesTheLocalUsersReaction)
{
    click(HitKind::Reaction, "m_bob", "👍");
    EXPECT_EQ(reacting(doc, "m_bob", "👍"), (std::vector<std::string> { "u_bob", "u_ada" }));
    click(HitKind::Reaction, "m_bob", "👍");
    EXPECT_EQ(reacting(doc, "m_bob", "👍"), (std::vector<std::string> { "u_bob" }));
}

// The picker is opened from a message here, so the chosen emoji has to go to that message's
// reactions. Both the composer text and the stored draft are checked, because an emoji inserted as
// text would show up in them.
TEST_F(Window, EmojiFromTheReactionButtonReactsAndNeverReachesTheComposer)
{
    click(HitKind::AddReaction, "m_bob");
    ASSERT_TRUE(app->window.emoji_picker_open);
    click(HitKind::EmojiChoice, "🚀");
    EXPECT_FALSE(app->window.emoji_picker_open);
    EXPECT_EQ(reacting(doc, "m_bob", "🚀"), (std::vector<std::string> { "u_ada" }));
    EXPECT_EQ(app->composer.text(), "");
    EXPECT_EQ(document::read_draft(doc, "u_ada", "c_general"), "");
}

// An unknown id gives a visible marker instead of an empty string, so a failed comparison tells a
// lost channel from one with a blank name.
std::string name_of_channel(crdt::Document const& doc, std::string const& id)
{
    for (auto const& c : document::read_channels(doc)) {
        if (c.id == id)
            return c.name;
    }
    return "(missing)";
}

// Follows one new channel from the click to the finished rename: the document gets the channel at
// once under a default name, and the rename editor then works on that existing entry.
TEST_F(Window, PlusBesideACategoryCreatesAChannelAndOpensItsRenameEditor)
{
    auto before = document::read_channels(doc).size();
    click(HitKind::AddChannel, "ws_home", "cat_home_text");
    auto channels = document::read_channels(doc);
    ASSERT_EQ(channels.size(), before + 1);
    // The id is made during the click and can't be known beforehand, so the new channel is looked
    // up by its default name.
    auto created = std::find_if(channels.begin(), channels.end(),
        [](auto const& c) { return c.name == "new-channel"; });
    ASSERT_NE(created, channels.end());
    EXPECT_EQ(created->category, "cat_home_text");
    EXPECT_EQ(created->workspace, "ws_home");
    EXPECT_EQ(created->kind, document::ChannelKind::Text);
    std::string id = created->id;

    // The editor replaces the new row's name and takes the keys.
    ASSERT_EQ(app->window.renaming, (chat_ui::RenameTarget { chat_ui::RenameKind::Channel, id }));
    // While the editor is open the row registers FocusRename in place of its Channel region, so
    // the row can't be clicked as a channel until the rename ends.
    EXPECT_TRUE(find(HitKind::FocusRename));
    EXPECT_FALSE(find(HitKind::Channel, id));
    // The editor starts with the current name and the caret at its end, so typing "-2" turns
    // "new-channel" into "new-channel-2".
    type("-2");
    EXPECT_EQ(app->composer.text(), "");
    key(ui::Key::Enter);
    EXPECT_FALSE(app->window.renaming);
    EXPECT_EQ(name_of_channel(doc, id), "new-channel-2");
    EXPECT_TRUE(find(HitKind::Channel, id));
    EXPECT_EQ(message_texts().size(), 3u); // the Enter sent nothing
}

// The editor row has to appear even though its category is collapsed, or the keys would go to
// something the user can't see. Once the rename ends, the row is hidden like the others in the
// category.
TEST_F(Window, ChannelAddedToACollapsedCategoryShowsItsEditorUntilRenamed)
{
    click(HitKind::CategoryToggle, "cat_home_voice");
    ASSERT_FALSE(find(HitKind::VoiceChannel, "c_lounge")); // collapsed
    click(HitKind::AddChannel, "ws_home", "cat_home_voice");
    ASSERT_TRUE(app->window.renaming);
    std::string id = app->window.renaming->id;
    EXPECT_TRUE(find(HitKind::FocusRename));
    // Only the new row is shown: the category itself stays collapsed, so its existing channel has
    // no region.
    EXPECT_FALSE(find(HitKind::VoiceChannel, "c_lounge"));
    // Enter with nothing typed accepts the default name and still closes the editor.
    key(ui::Key::Enter);
    EXPECT_FALSE(find(HitKind::FocusRename));
    EXPECT_FALSE(find(HitKind::Channel, id));
    EXPECT_EQ(name_of_channel(doc, id), "new-channel");
}

// Escape drops only the typed text. The category was already in the document before the editor
// opened, so it stays, under its default name.
TEST_F(Window, CategoryChipCreatesACategoryAndEscKeepsItsName)
{
    auto before = document::read_categories(doc).size();
    click(HitKind::AddCategory, "ws_home");
    auto categories = document::read_categories(doc);
    ASSERT_EQ(categories.size(), before + 1);
    auto created = std::find_if(categories.begin(), categories.end(),
        [](auto const& c) { return c.name == "New Category"; });
    ASSERT_NE(created, categories.end());
    EXPECT_EQ(created->workspace, "ws_home");
    ASSERT_EQ(app->window.renaming, (chat_ui::RenameTarget { chat_ui::RenameKind::Category, created->id }));
    // As with channels, the header's normal region is gone while its name is being edited, and it
    // returns after Escape.
    EXPECT_FALSE(find(HitKind::CategoryToggle, created->id));

    type(" two");
    key(ui::Key::Escape);
    EXPECT_FALSE(app->window.renaming);
    EXPECT_TRUE(find(HitKind::CategoryToggle, created->id));
    for (auto const& c : document::read_categories(doc)) {
        if (c.id == created->id) {
            EXPECT_EQ(c.name, "New Category");
        }
    }
}

TEST_F(Window, ChannelRowOpensTheChannelOnRelease)
{
    add_channel(doc, "c_random", "ws_home", 1);
    add_message(doc, "c_random", "m_r1", "u_bob");
    // Regions come from the last drawn frame, so the added channel can't be found until one is
    // drawn.
    frame();
    auto at = find(HitKind::Channel, "c_random");
    ASSERT_TRUE(at);
    // Press and release are sent separately here, so that the state between them can be checked.
    app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, *at, ui::PointerButton::Primary));
    EXPECT_EQ(app->view.current_channel, "c_general"); // not yet: a press may become a swipe
    app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, *at, ui::PointerButton::Primary));
    EXPECT_EQ(app->view.current_channel, "c_random");
    // Opening the channel also moves the local user's read marker: with one message in the channel
    // it ends at 1.
    EXPECT_EQ(document::read_marker(doc, "c_random", "u_ada"), 1);

    // Released over another row: nothing opens.
    frame();
    // The row is looked up again in a fresh frame, as opening the other channel may have changed
    // the layout.
    auto general = find(HitKind::Channel, "c_general");
    ASSERT_TRUE(general);
    app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, *general, ui::PointerButton::Primary));
    // The press was on c_general while c_random is open, so a row that opened on the press alone
    // would show here as a switch to c_general.
    app->handle_event(
        ui::Event::pointer(ui::EventKind::PointerUp, *find(HitKind::Channel, "c_random"), ui::PointerButton::Primary));
    EXPECT_EQ(app->view.current_channel, "c_random");
}

TEST_F(Window, SendButtonAndEnterSendTheComposerText)
{
    type("via the button");
    EXPECT_EQ(document::read_draft(doc, "u_ada", "c_general"), "via the button"); // the draft is stored as it is typed
    click(HitKind::Send);
    type("via enter");
    key(ui::Key::Enter);
    auto texts = message_texts();
    // Guards the index below: with fewer than two texts, size() - 2 would wrap round to a huge
    // unsigned value.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "via the button");
    EXPECT_EQ(texts.back(), "via enter");
    // Sending has to clear the stored draft as well as the composer, or the sent text would still
    // be in the document as a draft.
    EXPECT_EQ(document::read_draft(doc, "u_ada", "c_general"), "");
    EXPECT_EQ(app->composer.text(), "");
    EXPECT_EQ(document::read_messages(doc, "c_general").back().author, "u_ada");

    // Blank text sends nothing and keeps the draft.
    type("  ");
    key(ui::Key::Enter);
    EXPECT_EQ(message_texts().size(), texts.size());
}

// Shift turns Enter into a line break, which goes into both the composer and the draft. The
// channel keeps the fixture's three messages, so nothing was sent.
TEST_F(Window, ShiftEnterAddsALineInsteadOfSending)
{
    type("one");
    key(ui::Key::Enter, { .shift = true });
    type("two");
    EXPECT_EQ(app->composer.text(), "one\ntwo");
    EXPECT_EQ(document::read_draft(doc, "u_ada", "c_general"), "one\ntwo");
    EXPECT_EQ(message_texts().size(), 3u);
}

// Up has two meanings, chosen by whether the composer is empty: it opens the newest own message
// for editing, or it acts as a caret key.
TEST_F(Window, UpInAnEmptyComposerEditsTheNewestOwnMessage)
{
    key(ui::Key::Up);
    ASSERT_EQ(app->window.editing_message, "m_ada2");
    EXPECT_EQ(app->edit_input.text(), "second thought");
    EXPECT_TRUE(find(HitKind::FocusEdit));
    // The edit field is filled with the old text and has its caret at the end, so the typed words
    // are appended to "second thought".
    type(", revised");
    key(ui::Key::Enter);
    EXPECT_FALSE(app->window.editing_message);
    // The edit changes the message in place: it is still the last one in the channel and is now
    // flagged as edited.
    auto messages = document::read_messages(doc, "c_general");
    EXPECT_EQ(messages.back().text, "second thought, revised");
    EXPECT_TRUE(messages.back().edited);

    // Esc leaves the message as it was.
    key(ui::Key::Up);
    type(" and again");
    key(ui::Key::Escape);
    EXPECT_FALSE(app->window.editing_message);
    EXPECT_EQ(document::read_messages(doc, "c_general").back().text, "second thought, revised");

    // In a composer holding text, Up moves the caret instead.
    type("draft");
    key(ui::Key::Up);
    EXPECT_FALSE(app->window.editing_message);
    EXPECT_EQ(app->composer.text(), "draft");
}

// A long channel is only shaped where it is seen: scrolling through it by
// wheel and keyboard shows every row where it belongs, and what the reader
// sees never jumps when rows around it are shaped or a message arrives.
TEST_F(Window, LongChannelScrollsByWheelAndKeysWithoutJumps)
{
    // Bodies whose shaped height an estimate from their length gets wrong:
    // wide and narrow letters, emoji, line breaks.
    char const* pieces[] = { "MMMM WWWW MMMM WWWW ", "il li il li ", "🎉🚀 ", "a normal sentence, ", "\n" };
    // Message i gets (i * 7) % 40 pieces, so lengths run from 0 to 39 in a mixed order. For i = 3
    // that is 21 pieces, starting with indexes 3, 4 and 2: a sentence, a line break, then emoji.
    // The result is the same on each run.
    for (int i = 0; i < 1500; ++i) {
        std::string body = "message " + std::to_string(i) + " ";
        for (int k = 0; k < (i * 7) % 40; ++k)
            body += pieces[(i + k * k) % 5];
        // Times rise by 400 per message, so the last one is at 1700600600, well before the peer
        // message posted later at 1800000000.
        post("m_" + std::to_string(i), "u_ada", 1700001000 + 400 * i, body);
    }
    frame();
    EXPECT_TRUE(find(HitKind::MessageMenu, "m_1499"));
    auto list = app->window.list_rect;

    // Collects the rows that overlap the list vertically, keyed by message id. Rows cut off at the
    // top or bottom edge count too.
    auto visible_rows = [&] {
        std::map<std::string, ui::Rect> rows;
        for (auto const& region : app->window.hit_regions) {
            if (region.target.kind == HitKind::MessageMenu && !region.target.id.empty() && region.rect.y1 > list.y0
                && region.rect.y0 < list.y1)
                rows[region.target.id] = region.rect;
        }
        return rows;
    };
    // Compares two snapshots row by row, allowing half a unit for rounding. A positive shift means
    // that the content moved down. Rows that have left the view are skipped, so the final count
    // makes sure that at least one row was really compared.
    auto expect_same_places = [&](std::map<std::string, ui::Rect> const& before, double shift, char const* what) {
        auto now = visible_rows();
        std::size_t compared = 0;
        for (auto const& [id, rect] : before) {
            auto found = now.find(id);
            if (found == now.end())
                continue;
            ++compared;
            EXPECT_NEAR(found->second.y0, rect.y0 + shift, 0.5) << what << " " << id;
        }
        EXPECT_GT(compared, 0u) << what;
    };

    ui::Event wheel;
    wheel.kind = ui::EventKind::Wheel;
    wheel.position = { 600, 400 };
    // This wheel step moves away from the newest message, which has to switch off stick_to_latest.
    // If it stayed on, the message posted below would pull the view down.
    wheel.wheel_dy = 40;
    app->handle_event(wheel);
    frame();
    EXPECT_FALSE(app->view.stick_to_latest);
    auto seen = visible_rows();
    // Drawing again without input may shape more rows around the view, and the corrected heights
    // mustn't move what is already on screen.
    frame();
    expect_same_places(seen, 0, "a frame later");
    post("m_peer", "u_bob", 1800000000, "a new message below");
    frame();
    expect_same_places(seen, 0, "after a new message");

    seen = visible_rows();
    key(ui::Key::PageUp);
    // A page is the list height less 44, so some content stays in view. In a list 600 high, rows
    // would move by 556: down for PageUp, up for PageDown.
    expect_same_places(seen, list.height() - 44, "a page up");
    seen = visible_rows();
    key(ui::Key::PageDown);
    expect_same_places(seen, -(list.height() - 44), "a page down");

    key(ui::Key::Home, { .ctrl = true });
    auto oldest = find(HitKind::MessageMenu, "m_ada1"); // the fixture's, before the long run
    ASSERT_TRUE(oldest);
    EXPECT_LT(oldest->y, list.y0 + 200);
    seen = visible_rows();
    frame();
    expect_same_places(seen, 0, "at the oldest message");
    // Pressing Ctrl+Home when already at the top must leave the rows where they are.
    key(ui::Key::Home, { .ctrl = true });
    expect_same_places(seen, 0, "at the oldest message again");
    // Paging down into rows never shaped: what stays in view moves by the page.
    for (int page = 0; page < 3; ++page) {
        // The snapshot is renewed for each page, so an error in one step isn't carried into the
        // next.
        seen = visible_rows();
        key(ui::Key::PageDown);
        expect_same_places(seen, -(list.height() - 44), "a page down from the top");
    }

    // Ctrl+End both scrolls to the newest message and turns following back on.
    key(ui::Key::End, { .ctrl = true });
    EXPECT_TRUE(app->view.stick_to_latest);
    EXPECT_TRUE(find(HitKind::MessageMenu, "m_1499"));
}

} // namespace
} // namespace core
