// Context menus, the swipe on channel rows, the edit-history popover and the
// inbox, driven through the window the way a user drives them: secondary
// clicks on registered regions, menu items pressed, keys, drags.

#include "src/core/area_effects.h"
#include "src/document/readers.h"
#include "src/ui/edit_history_popover.h"
#include "src/platform/store/fs_blob_store.h"
#include "src/platform/store/global_store.h"
#include "tests/core/window_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace core {
namespace {

using namespace core::testing;

// Sends pointer and key events to the app held by the window fixture, then compares what the
// window shows with what the document holds. The lookup helpers read the document afresh on every
// call, so an empty result stands for a deleted or unknown id, and the tests use that as proof of
// a deletion. Click points come from the regions the window has registered, so they are looked up
// again after a step that moves or hides rows. Work that finishes in the background, such as a
// directory listing or a file import, is awaited by drawing frames until its pending flag clears.
std::optional<document::Channel> channel_named(crdt::Document const& doc, std::string_view id)
{
    for (auto const& c : document::read_channels(doc)) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

std::optional<document::Category> category_named(crdt::Document const& doc, std::string_view id)
{
    for (auto const& c : document::read_categories(doc)) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

// Searches "c_general" alone, so a message in another channel comes back empty even though the
// document holds it.
std::optional<document::Message> message_named(crdt::Document const& doc, std::string_view id)
{
    for (auto const& m : document::read_messages(doc, "c_general")) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

using Labels = std::vector<std::string>;

// These lists are compared whole with what menu_labels() returns, so the order of the items counts
// as much as their wording. The labels with a slash name both directions, which lets one list
// serve for either state of the row.
Labels const channel_menu { "Delete", "Archive / unarchive", "Rename", "Move up", "Move down" };
Labels const category_menu { "New text channel", "New voice channel", "Rename", "Collapse / expand", "Delete" };
Labels const message_menu { "Edit message", "Pin / unpin", "Delete message" };
Labels const workspace_menu { "New category" };

// Adds two sibling channels with orders 1 and 2 to the base fixture, so that moving one past the
// other has a visible effect on their order.
class Menus : public Window {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines after it need its document and app. The
        // closing frame registers regions for the new rows, without which find() would have
        // nothing to return for them.
        Window::SetUp();
        add_channel(doc, "c_random", "ws_home", 1);
        add_channel(doc, "c_notes", "ws_home", 2);
        frame();
    }

    // A point inside Bob's message body, where no region lies.
    ui::Point on_bobs_message() const
    {
        // Takes Ada's first message as the landmark and goes 40 pixels up from it, which relies on
        // Bob's message being drawn just above. A region at y 300 gives a point at y 260.
        auto own = find(HitKind::MessageMenu, "m_ada1");
        // A fatal assertion cannot be used in a function that returns a value, so a missing region
        // is recorded as a failure and the fixed fallback point keeps the empty optional from
        // being dereferenced.
        EXPECT_TRUE(own);
        return { own ? own->x : 700, (own ? own->y : 300) - 40 };
    }
};

TEST_F(Menus, EachSecondaryClickOpensItsTargetsMenu)
{
    struct Case {
        std::string what;
        // A function rather than a point, so that the region is looked up when its case runs,
        // after the previous menu has closed.
        std::function<std::optional<ui::Point>()> where;
        Labels labels;
    };
    // Targets without a menu of their own, such as another user's message or the send button, fall
    // back to the workspace menu. The blank part of the rail is the one case that expects no menu,
    // written as an empty list.
    std::vector<Case> cases {
        { "text channel", [&] { return find(HitKind::Channel, "c_random"); }, channel_menu },
        { "voice channel", [&] { return find(HitKind::VoiceChannel, "c_lounge"); }, channel_menu },
        { "category", [&] { return find(HitKind::CategoryToggle, "cat_home_text"); }, category_menu },
        { "category's +", [&] { return find(HitKind::AddChannel, "ws_home", "cat_home_voice"); }, category_menu },
        { "own message", [&] { return find(HitKind::MessageMenu, "m_ada2"); }, message_menu },
        { "someone else's message", [&] { return std::optional(on_bobs_message()); }, workspace_menu },
        { "send button", [&] { return find(HitKind::Send); }, workspace_menu },
        { "the rail's blank below its buttons",
            [&] {
                return std::optional(ui::Point { 34, 700 });
            },
            Labels {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto at = c.where();
        ASSERT_TRUE(at);
        secondary_click(*at);
        EXPECT_EQ(menu_labels(), c.labels);
        // Skipped for the rail's blank, where no menu opens. The check after this block then holds
        // for both outcomes: never opened, or closed by Escape.
        if (app->context_menu) {
            // Drawn inside the window, with the destructive items marked.
            auto rect = app->context_menu->menu.rect();
            EXPECT_TRUE(app->window.content.contains({ rect.x0, rect.y0 }));
            // Tested one pixel in from the far corner, so a menu lying flush against the window's
            // edge still passes.
            EXPECT_TRUE(app->window.content.contains({ rect.x1 - 1, rect.y1 - 1 }));
            // The comparison works in both directions: a delete item without the destructive style
            // fails, and so does any other item that has it.
            for (auto const& item : app->context_menu->menu.items())
                EXPECT_EQ(item.style == ui::MenuItemStyle::Destructive,
                    item.label == "Delete" || item.label == "Delete message")
                    << item.label;
            key(ui::Key::Escape);
        }
        EXPECT_FALSE(app->context_menu);
    }
}

TEST_F(Menus, ChannelItemsChangeTheDocument)
{
    // Move down, then up again.
    secondary_click(*find(HitKind::Channel, "c_random"));
    choose("Move down");
    // Only the relation between the two orders is checked, not their values, so the test does not
    // depend on how a move renumbers the rows. It starts from 1 for "c_random" and 2 for
    // "c_notes".
    EXPECT_GT(channel_named(doc, "c_random")->order, channel_named(doc, "c_notes")->order);
    // The row has moved, so the old point could now hit its neighbour.
    secondary_click(*find(HitKind::Channel, "c_random"));
    choose("Move up");
    EXPECT_LT(channel_named(doc, "c_random")->order, channel_named(doc, "c_notes")->order);

    // Rename opens the inline editor on the row; Enter saves the trimmed name.
    secondary_click(*find(HitKind::Channel, "c_random"));
    choose("Rename");
    ASSERT_EQ(app->window.renaming, (chat_ui::RenameTarget { chat_ui::RenameKind::Channel, "c_random" }));
    EXPECT_EQ(app->rename_input.text(), "c_random");
    EXPECT_TRUE(find(HitKind::FocusRename));
    // The caret starts behind the existing name: Backspace turns "c_random" into "c_rando", typing
    // makes it "c_rando-ish  ", and saving drops the two trailing spaces.
    key(ui::Key::Backspace);
    type("-ish  ");
    key(ui::Key::Enter);
    EXPECT_EQ(channel_named(doc, "c_random")->name, "c_rando-ish");
    // An empty composer shows that the typed keys and the Enter went to the inline editor alone.
    EXPECT_EQ(app->composer.text(), "");

    // Archiving hides the row; deleting the open channel leaves it for the
    // first one left.
    secondary_click(*find(HitKind::Channel, "c_notes"));
    choose("Archive / unarchive");
    EXPECT_TRUE(channel_named(doc, "c_notes")->archived);
    EXPECT_FALSE(find(HitKind::Channel, "c_notes"));

    // The channel has to be the open one before it is deleted, or the switch to another channel
    // would not be exercised.
    click(HitKind::Channel, "c_random");
    ASSERT_EQ(app->view.current_channel, "c_random");
    secondary_click(*find(HitKind::Channel, "c_random"));
    choose("Delete");
    EXPECT_FALSE(channel_named(doc, "c_random"));
    EXPECT_EQ(app->view.current_channel, "c_general");
}

TEST_F(Menus, CategoryAndWorkspaceItemsChangeTheDocument)
{
    // Counted before either channel is created, as the base for the total checked after both.
    auto channels_before = document::read_channels(doc).size();
    secondary_click(*find(HitKind::CategoryToggle, "cat_home_voice"));
    choose("New voice channel");
    ASSERT_TRUE(app->window.renaming);
    // The new channel's id is generated, so the rename target is where the test learns it.
    auto voice = channel_named(doc, app->window.renaming->id);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->name, "New Voice");
    EXPECT_EQ(voice->kind, document::ChannelKind::Voice);
    EXPECT_EQ(voice->category, "cat_home_voice");
    // Escape gives up the rename but not the channel, which keeps its default name and is included
    // in the count below.
    key(ui::Key::Escape);

    secondary_click(*find(HitKind::CategoryToggle, "cat_home_voice"));
    choose("New text channel");
    ASSERT_TRUE(app->window.renaming);
    EXPECT_EQ(channel_named(doc, app->window.renaming->id)->name, "new-channel");
    key(ui::Key::Enter);
    // Two more than before: the voice channel whose rename was cancelled and the text channel
    // whose default name was accepted with Enter.
    EXPECT_EQ(document::read_channels(doc).size(), channels_before + 2);

    secondary_click(*find(HitKind::CategoryToggle, "cat_home_voice"));
    choose("Collapse / expand");
    EXPECT_TRUE(category_named(doc, "cat_home_voice")->collapsed);
    // Collapsing takes the category's channel rows off the screen, while its own toggle stays and
    // can be clicked again in the next step.
    EXPECT_FALSE(find(HitKind::VoiceChannel, "c_lounge"));

    secondary_click(*find(HitKind::CategoryToggle, "cat_home_voice"));
    choose("Rename");
    ASSERT_EQ(app->window.renaming, (chat_ui::RenameTarget { chat_ui::RenameKind::Category, "cat_home_voice" }));
    // The text is added to the existing name, "Voice", and the space inside the result survives
    // the trimming.
    type(" rooms");
    key(ui::Key::Enter);
    EXPECT_EQ(category_named(doc, "cat_home_voice")->name, "Voice rooms");

    secondary_click(*find(HitKind::CategoryToggle, "cat_home_voice"));
    choose("Delete");
    EXPECT_FALSE(category_named(doc, "cat_home_voice"));

    // Anywhere else: the workspace's menu makes a category and names it.
    secondary_click(on_bobs_message());
    choose("New category");
    ASSERT_TRUE(app->window.renaming);
    // As with the channels, the category is already in the document under its default name while
    // the rename is still open.
    auto created = category_named(doc, app->window.renaming->id);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, "New Category");
    EXPECT_EQ(created->workspace, "ws_home");
}

TEST_F(Menus, MessageItemsEditPinAndDeleteOwnMessages)
{
    secondary_click(*find(HitKind::MessageMenu, "m_ada1"));
    choose("Edit message");
    ASSERT_EQ(app->window.editing_message, "m_ada1");
    EXPECT_EQ(app->edit_input.text(), "first draft");
    // Typing continues after the old text, so "first draft" becomes "first draft, revised".
    type(", revised");
    key(ui::Key::Enter);
    EXPECT_EQ(message_named(doc, "m_ada1")->text, "first draft, revised");

    secondary_click(*find(HitKind::MessageMenu, "m_ada1"));
    choose("Pin / unpin");
    EXPECT_TRUE(message_named(doc, "m_ada1")->pinned);
    // The same item is chosen twice because it toggles: the first choice pins the message and the
    // second unpins it.
    secondary_click(*find(HitKind::MessageMenu, "m_ada1"));
    choose("Pin / unpin");
    EXPECT_FALSE(message_named(doc, "m_ada1")->pinned);

    secondary_click(*find(HitKind::MessageMenu, "m_ada1"));
    choose("Delete message");
    EXPECT_FALSE(message_named(doc, "m_ada1"));
    // Bob's message must survive, which shows that the deletion was limited to the message under
    // the pointer.
    EXPECT_TRUE(message_named(doc, "m_bob"));
}

TEST_F(Menus, AReadOnlyWorkspaceOpensMenusWhoseItemsChangeNothing)
{
    app->permissions = ui::PermissionContext::permissive().revoking(ui::Capability::Write);
    frame();
    // Heads identify the state of the document, so equal heads at the end rule out a committed
    // change from any of the three items. They are taken after the frame, so that nothing done
    // while drawing it is held against the menu.
    auto heads = commit_heads(doc);
    // All three points are computed before the loop starts. They stay valid because none of the
    // items may change the layout.
    for (auto const& [where, label] : std::vector<std::pair<std::optional<ui::Point>, std::string>> {
             { find(HitKind::Channel, "c_random"), "Delete" },
             { find(HitKind::CategoryToggle, "cat_home_text"), "Rename" },
             { find(HitKind::MessageMenu, "m_ada1"), "Delete message" },
         }) {
        ASSERT_TRUE(where);
        secondary_click(*where);
        choose(label);
        EXPECT_FALSE(app->context_menu);
        // Rename writes nothing until it is saved, so the heads alone would not reveal an editor
        // that had opened.
        EXPECT_FALSE(app->window.renaming);
    }
    EXPECT_EQ(commit_heads(doc), heads);
}

TEST_F(Menus, KeyboardOpensTheFocusedRowsMenuAndPicksWithArrowsAndEnter)
{
    // Tab to the "c_notes" row.
    for (int i = 0; i < 40; ++i) {
        // The loop gives up after 40 steps, so a row that cannot be reached by Tab ends in a
        // failed check instead of an endless loop.
        key(ui::Key::Tab);
        auto focusable = app->window.focusable_regions();
        // The keyboard focus is an index into the focusable regions, so the list is fetched again
        // after each Tab, before the index is used.
        auto const& target = focusable[*app->window.keyboard_focus]->target;
        if (target.kind == HitKind::Channel && target.id == "c_notes")
            break;
    }
    key(ui::Key::F10, { .shift = true });
    ASSERT_EQ(menu_labels(), channel_menu);
    // Opened from the keyboard, the menu starts with its first item highlighted, so Enter has a
    // target without any arrow key.
    EXPECT_EQ(app->context_menu->menu.highlighted(), 0u);
    key(ui::Key::Escape);
    EXPECT_FALSE(app->context_menu);

    key(ui::Key::Menu);
    ASSERT_EQ(menu_labels(), channel_menu);
    // One step from index 0, "Delete", to index 1.
    key(ui::Key::Down); // Archive / unarchive
    type("x");          // swallowed by the menu
    key(ui::Key::Enter);
    EXPECT_FALSE(app->context_menu);
    EXPECT_TRUE(channel_named(doc, "c_notes")->archived);
    EXPECT_EQ(app->composer.text(), "");
}

TEST_F(Menus, SwipeDeletesFromEightyEightPixelsAndClicksUnderSix)
{
    struct Case {
        // Distance travelled to the left, so a negative value is a drag to the right.
        double dx;
        bool deleted;
        bool opened;
    };
    // Only leftward travel counts: a drag to the right is a click that drifted.
    for (auto c :
        { Case { 87, false, false }, Case { 88, true, false }, Case { 3, false, true }, Case { -60, false, true } }) {
        SCOPED_TRACE(c.dx);
        // A swipe of 88 deletes the channel, so the cases after it need it back.
        add_channel(doc, "c_swiped", "ws_home", 3);
        // Starting from another open channel makes sure that "c_swiped" can only be the current
        // one if this gesture opened it.
        click(HitKind::Channel, "c_general");
        auto at = find(HitKind::Channel, "c_swiped");
        ASSERT_TRUE(at);
        ui::Point to { at->x - c.dx, at->y };
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, *at, ui::PointerButton::Primary));
        // A stop halfway, so that the row is dragged in more than one step, as a real pointer
        // would do it.
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, { at->x - c.dx / 2, at->y }));
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, to));
        // Travel to the right is clamped to zero: for the case of -60 the swipe reports 0, which
        // is why its release counts as a click.
        EXPECT_EQ(app->window.swipe.dx(), std::max(c.dx, 0.0));
        frame(); // the row follows the pointer while dragged
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, to, ui::PointerButton::Primary));
        frame();
        EXPECT_FALSE(app->window.swipe.active);
        // At 87 the row is neither deleted nor opened: the drag is too short to delete and too
        // long to be a click.
        EXPECT_EQ(!channel_named(doc, "c_swiped"), c.deleted);
        EXPECT_EQ(app->view.current_channel == "c_swiped", c.opened);
    }
}

TEST_F(Menus, EveryPopoverIsDrawnDismissibleAndGivesTypingBackToTheComposer)
{
    // An edited message with two earlier texts, which gives the edit-history cases a region to
    // click.
    document::NewMessage edited;
    edited.author = "u_bob";
    edited.ts = 1700000300;
    edited.text = "third take";
    edited.edited = true;
    edited.history = { { 1700000250, "first take" }, { 1700000280, "second take" } };
    expect_ok(document::insert_message(doc, "c_general", "m_edited", edited));
    frame();

    struct Case {
        std::string what;
        std::function<void()> open;
        std::function<bool()> is_open;
        std::function<void()> close;
    };
    auto outside = [&] {
        // Five pixels in from the top right corner, inside the window but away from where these
        // popovers open.
        auto at = ui::Point { app->window.content.x1 - 5, app->window.content.y0 + 5 };
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, at, ui::PointerButton::Primary));
        app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, at, ui::PointerButton::Primary));
        frame();
    };
    auto esc = [&] { key(ui::Key::Escape); };
    auto history_open = [&] { return app->window.edit_history_target.has_value(); };
    auto menu_open = [&] { return app->context_menu.has_value(); };
    auto emoji_open = [&] { return app->window.emoji_picker_open; };
    std::vector<Case> cases {
        { "edit history, click outside", [&] { click(HitKind::EditHistory, "m_edited"); }, history_open, outside },
        { "edit history, Esc", [&] { click(HitKind::EditHistory, "m_edited"); }, history_open, esc },
        { "emoji, click outside", [&] { click(HitKind::ComposerEmoji); }, emoji_open, outside },
        { "context menu, Esc", [&] { secondary_click(*find(HitKind::MessageMenu, "m_ada2")); }, menu_open, esc },
        { "context menu, click outside", [&] { secondary_click(*find(HitKind::MessageMenu, "m_ada2")); }, menu_open,
            outside },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        ASSERT_TRUE(c.is_open());
        // A popover drawn over the window catches a click anywhere outside it.
        if (!menu_open()) {
            // The context menu is exempt from this check, though clicking outside must close it
            // too, as the last case shows.
            EXPECT_TRUE(find(HitKind::Dismiss));
        }
        c.close();
        EXPECT_FALSE(c.is_open());
        // A region left behind would catch the next click meant for the window.
        EXPECT_FALSE(find(HitKind::Dismiss));
        // The previous case left its text here, and without clearing it the typing below would be
        // appended to it.
        app->composer.set_text("");
        // No click on the composer comes first, so the text arrives only if closing the popover
        // gave the keyboard back.
        type("still typing");
        EXPECT_EQ(app->composer.text(), "still typing");
    }
}

TEST_F(Menus, UpInTheThreadComposerEditsTheNewestReplyInThePanel)
{
    // The last argument makes this a reply to Bob's message. Ada also has messages in the channel
    // itself, so the id checked below tells the two apart.
    add_message(doc, "c_general", "m_reply", "u_ada", "m_bob");
    frame();
    click(HitKind::OpenThread, "m_bob");
    ASSERT_EQ(app->view.thread_parent, "m_bob");
    key(ui::Key::Up);
    ASSERT_EQ(app->window.editing_message, "m_reply");
    // The editor is drawn where the reply is, in the panel.
    auto box = find(HitKind::FocusEdit);
    ASSERT_TRUE(box);
    // With the content ending at x 1200, for example, the editor has to lie to the right of 840.
    EXPECT_GT(box->x, app->window.content.x1 - 360);
    type(" (edited)");
    key(ui::Key::Enter);
    EXPECT_FALSE(app->window.editing_message);
    EXPECT_EQ(message_named(doc, "m_reply")->text, "hello from u_ada (edited)");
}

TEST_F(Menus, TheAttachPickerListsTheSourceDirectoryAndClosesLikeAnyPopover)
{
    test_support::TempDir dir;
    // Three levels: a file at the top, one in a subdirectory, and one a level deeper that the
    // listing has to leave out.
    std::filesystem::create_directories(dir.path() / "shots" / "deeper");
    test_support::write_file(dir.path() / "b-notes.txt", "notes");
    test_support::write_file(dir.path() / "shots" / "A-grid.png", "png");
    test_support::write_file(dir.path() / "shots" / "deeper" / "hidden.png", "too deep");
    app->attach_directory = dir.path().string();

    click(HitKind::Attach);
    ASSERT_TRUE(app->window.attach_picker_open);
    EXPECT_TRUE(find(HitKind::Dismiss));
    // The listing arrives in the background and is taken over while frames are drawn. 500 rounds
    // of 2 ms give it at least a second before the assertion below reports it as still pending.
    for (int i = 0; i < 500 && app->pending_listing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame();
    }
    ASSERT_FALSE(app->pending_listing);
    EXPECT_FALSE(app->attachment_status);
    ASSERT_EQ(app->picker_entries.size(), 2u); // one level down only, sorted by lower-cased name
    // Sorted by path, "b-notes.txt" would come before "shots/A-grid.png", so this order shows that
    // the file name alone decides.
    EXPECT_EQ(app->picker_entries[0].name, "A-grid.png");
    EXPECT_EQ(app->picker_entries[1].name, "b-notes.txt");
    EXPECT_EQ(app->picker_entries[1].size, 5u);

    key(ui::Key::Escape);
    EXPECT_FALSE(app->window.attach_picker_open);
    type("typing again");
    EXPECT_EQ(app->composer.text(), "typing again");

    // A directory that cannot be read says so in the picker.
    app->attach_directory = (dir.path() / "missing").string();
    click(HitKind::Attach);
    for (int i = 0; i < 500 && app->pending_listing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame();
    }
    EXPECT_EQ(app->attachment_status, "Attachment picker failed: workspace is unavailable");
}

TEST_F(Menus, PickingAPickerRowSharesThatFile)
{
    test_support::TempDir dir;
    auto created = store::FsBlobStore::create(dir.path() / "store", {});
    ASSERT_TRUE(created);
    // Importing a file stores its contents in the process-wide store, so one has to be in place
    // before a row is picked.
    store::set_store(*created);
    std::filesystem::create_directories(dir.path() / "files");
    // Files "a.txt" to "g.txt", each holding its own letter three times, so that both name and
    // contents tell which one was shared.
    for (char c = 'a'; c < 'h'; ++c) // seven entries
        test_support::write_file(dir.path() / "files" / (std::string(1, c) + ".txt"), std::string(3, c));
    app->attach_directory = (dir.path() / "files").string();

    // A second "+" before the listing is back starts nothing more.
    core::open_attach_picker(*app, { HitKind::Attach });
    core::open_attach_picker(*app, { HitKind::Attach });
    EXPECT_EQ(app->picker_requests, 1u);
    frame();
    for (int i = 0; i < 500 && app->pending_listing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame();
    }
    auto rows = std::count_if(app->window.hit_regions.begin(), app->window.hit_regions.end(),
        [](auto const& region) { return region.target.kind == HitKind::AttachPick; });
    EXPECT_EQ(rows, 6); // and "+1 more in the workspace"

    // A row's target id is the full path of its file.
    click(HitKind::AttachPick, (dir.path() / "files" / "b.txt").string());
    EXPECT_TRUE(app->window.attach_picker_open); // the picker shows the progress
    EXPECT_FALSE(find(HitKind::AttachPick)); // no second pick while one runs
    for (int i = 0; i < 500 && app->pending_import; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame();
    }
    EXPECT_EQ(app->attachment_status, "Attachment shared");
    auto messages = document::read_messages(doc, "c_general");
    ASSERT_TRUE(messages.back().attachment);
    // The attachment is expected to carry the file's name, the key derived from its bytes and its
    // size, here three bytes of 'b'.
    EXPECT_EQ(*messages.back().attachment,
        (document::Attachment { document::FileAttachment { "b.txt", store::key_for(std::vector<std::uint8_t>(3, 'b')),
            3 } }));

    // The arrows and Enter do the same from the keyboard.
    key(ui::Key::Up); // from nowhere to the last row shown
    // Of the six rows Up picks the last, index 5, and Down wraps to index 0, "a.txt". The keys
    // reach the picker because it is still open after the first share.
    key(ui::Key::Down); // and round to the first
    key(ui::Key::Enter);
    for (int i = 0; i < 500 && app->pending_import; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame();
    }
    messages = document::read_messages(doc, "c_general");
    EXPECT_EQ(document::attachment_name(*messages.back().attachment), "a.txt");
    EXPECT_EQ(app->composer.text(), ""); // Enter went to the picker, not the composer
    // The store outlives this function unless it is cleared, while its directory is a temporary
    // one belonging to this test.
    store::set_store(nullptr);
}

TEST(EditHistory, ListsTheCurrentTextThenEarlierVersionsNewestFirst)
{
    document::Message edited;
    edited.ts = 1700000300;
    edited.text = "third take";
    edited.edited = true;
    // The history is stored oldest first, so the function has to reverse it and put the current
    // text in front.
    edited.history = { { 1700000250, "first take" }, { 1700000280, "second take" } };
    auto versions = chat_ui::history_versions(edited);
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].label, "Now · 22:18");
    EXPECT_EQ(versions[0].text, "third take");
    // Each label takes the time of its own version: 1700000300 is 22:18:20 UTC and 1700000280 is
    // 22:18:00, so both read 22:18.
    EXPECT_EQ(versions[1].label, "Edited · 22:18");
    EXPECT_EQ(versions[1].text, "second take");
    EXPECT_EQ(versions[2].text, "first take");
}

TEST_F(Menus, InboxOpensAnotherWorkspacesChannelAndStaysOpen)
{
    add_workspace(doc, "ws_other", 1);
    add_channel(doc, "c_elsewhere", "ws_other", 0);
    add_message(doc, "c_elsewhere", "m_e1", "u_bob");
    frame();
    click(HitKind::Inbox);
    ASSERT_TRUE(app->view.inbox_open);
    // The channel belongs to another workspace than the one shown, so its row comes from the
    // inbox.
    click(HitKind::Channel, "c_elsewhere");
    EXPECT_TRUE(app->view.inbox_open);
    EXPECT_EQ(app->view.current_channel, "c_elsewhere");
    EXPECT_EQ(app->view.current_workspace, "ws_other");
    // Opening the channel also reads it: with one message there, Ada's marker moves to 1.
    EXPECT_EQ(document::read_marker(doc, "c_elsewhere", "u_ada"), 1);

    // The rail's workspace button returns to where the user came from.
    click(HitKind::CurrentContext);
    EXPECT_FALSE(app->view.inbox_open);
    EXPECT_EQ(app->view.current_workspace, "ws_home");
    EXPECT_EQ(app->view.current_channel, "c_general");
}

TEST_F(Menus, IconTooltipsSayTheAccessibleLabel)
{
    // Posted by Bob in a channel that is not open, so it stays unread and is counted in the inbox
    // label.
    add_message(doc, "c_random", "m_unread", "u_bob");
    frame();
    auto at = find(HitKind::Inbox);
    ASSERT_TRUE(at);
    app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, *at));
    ASSERT_TRUE(app->window.tooltips.request());
    EXPECT_EQ(app->window.tooltips.request()->text, "Inbox, 1 unread");
    // Moving straight to another button replaces the requested tooltip, with no click or pause in
    // between.
    app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, *find(HitKind::CurrentContext)));
    EXPECT_EQ(app->window.tooltips.request()->text, "My Workspace channels, current workspace");
}

} // namespace
} // namespace core
