/*
 * Tests the parts of the action framework on their own, with no document or host: the text form of
 * addresses, the wording of identifiers, resource trees and the bounded dispatch log. A resource
 * is built by chained calls, and invoking an action by name turns its arguments into an encoded
 * action. The log case stamps each record with the next sequence number before appending it.
 */
#include "src/platform/actions/action_address.h"
#include "src/platform/actions/action_context.h"
#include "src/platform/actions/dispatch_log.h"
#include "src/platform/actions/resource.h"

#include <gtest/gtest.h>

namespace actions {
namespace {

TEST(ActionAddress, EncodesAndDecodesAtTheLastHash)
{
    // The keycap emoji begins with a plain hash character, so the address part contains one
    // itself. Splitting at the first hash would cut the address short.
    ActionAddress address { "chat.reaction:m_1:#️⃣", "remove" };
    EXPECT_EQ(address.encode(), "chat.reaction:m_1:#️⃣#remove");
    auto decoded = ActionAddress::decode(address.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, address);

    // Empty text, no hash, nothing before the hash and nothing after it.
    for (std::string_view bad : { "", "no-hash", "#open", "chat.channel:c#" }) {
        auto failed = ActionAddress::decode(bad);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error().code, ActionErrorCode::InvalidAddress);
    }
}

TEST(HumanizeIdentifier, MakesSentenceCaseWords)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // A separator or a step from lower to upper case ends a word, outer separators vanish, and
    // just the first word gets a capital: "audioOnly" becomes "Audio only".
    Case const cases[] = {
        { "mark-read", "Mark read" },
        { "chat.channel", "Chat channel" },
        { "audio_only", "Audio only" },
        { "audioOnly", "Audio only" },
        { "open", "Open" },
        { "--x--", "X" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(context::humanize_identifier(c.in), c.out) << c.in;
}

TEST(Resource, KeepsActionsAndChildrenInCallOrderAndInvokesParameters)
{
    // The rename callback holds this by reference, so it has to outlive root.
    std::string seen;
    Resource root = Resource { "r:1", "r", "Root" }
                        .with_action(ActionSpec::fixed("open", "Open", { "k", "{}" }))
                        .with_action(ActionSpec::with_text("rename", "Rename", { "Name", "name…" },
                            [&](std::string const& text) {
                                seen = text;
                                return EncodedAction { "k", "\"" + text + "\"" };
                            }))
                        .with_child(Resource { "c:1", "c", "Child" }.with_action(
                            ActionSpec::fixed("delete", "Delete", { "k", "1" })))
                        .with_child(Resource { "c:2", "c", "Second" });
    ASSERT_EQ(root.actions.size(), 2u);
    EXPECT_EQ(root.actions[0].name, "open");
    EXPECT_EQ(root.children[1].address, "c:2");

    auto missing_value = root.invoke("rename", ActionArgs {});
    ASSERT_TRUE(missing_value);
    EXPECT_EQ(seen, "") << "a missing value counts as empty text";
    ActionArgs args;
    args.set("value", "ops");
    EXPECT_EQ(root.invoke("rename", args)->action.json, "\"ops\"");
    EXPECT_FALSE(root.invoke("nope", args));

    // Marking goes by action name and reaches into children: "delete" belongs to c:1, not to root.
    resource::mark_destructive_named(root, "delete");
    EXPECT_TRUE(root.children[0].actions[0].is_destructive());
    EXPECT_FALSE(root.actions[0].is_destructive());

    auto effect = resource::enforce_operation_type(ActionSpec::fixed("attach", "Attach", { "op", "{}" }),
        OperationType::Effect);
    EXPECT_EQ(effect.invoke(ActionArgs {}).request_type, OperationType::Effect);
}

TEST(DispatchLog, KeepsOnlyTheNewestRecords)
{
    DispatchLog log(3);
    for (std::uint64_t i = 1; i <= 5; ++i) {
        ActionContext context;
        context.dispatch = DispatchFacts { log.next_sequence(), 0, "k", "a", {}, {} };
        log.append(DispatchRecord { EncodedAction { "k", std::to_string(i) }, context });
    }
    // Five appends into room for three drop records 1 and 2, leaving 3 to 5. Numbering carries on
    // regardless, so the next is 6, and since(4) excludes 4 itself, leaving record 5.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.records().front().action.json, "3");
    EXPECT_EQ(log.records().back().action.json, "5");
    EXPECT_EQ(log.next_sequence(), 6u);
    EXPECT_EQ(log.since(4).size(), 1u);
    EXPECT_EQ(DispatchLog().capacity(), 1000u);
}

} // namespace
} // namespace actions
