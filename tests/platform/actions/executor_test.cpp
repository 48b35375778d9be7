/*
 * Sends encoded actions through a host into a document. The host picks a decoder by kind, the
 * decoder builds a SetKey, its apply writes to the document, and a success is committed and
 * logged. One test follows that path through to the log and the change message; the other stops it
 * at lookup, decoding and apply in turn and expects no trace. The count of applies is shared by
 * all SetKey objects, so a test that reads it resets it first.
 */
#include "src/platform/actions/action_host.h"

#include <gtest/gtest.h>

namespace actions {
namespace {

// A test action: "set:<key>=<value>" writes a root key; "fail" writes and then
// fails.
class SetKey final : public TypedAction {
public:
    SetKey(std::string key, std::string value, bool fails)
        : m_key(std::move(key))
        , m_value(std::move(value))
        , m_fails(fails)
    {
    }
    base::Result<void, ActionError> apply(crdt::Document& document) override
    {
        ++applied;
        // The write comes before the failure check on purpose: a failing action leaves a real
        // write behind, which the host has to roll back.
        auto put = document.put(crdt::ObjId::root(), m_key, crdt::ScalarValue { m_value });
        if (!put || m_fails)
            return base::unexpected(ActionError { ActionErrorCode::Apply, {}, "refused" });
        return {};
    }
    // Static because the decoder creates the action inside dispatch, so a test has no object to
    // ask. Failed applies are counted too.
    static inline int applied = 0;

private:
    std::string m_key;
    std::string m_value;
    bool m_fails;
};

ActionHost make_host()
{
    // Room for two log records, so a third successful dispatch pushes out the first.
    ActionHost host(2);
    auto registered = host.registry().register_decoder("test.set",
        [](std::string_view json) -> base::Result<std::unique_ptr<TypedAction>, ActionError> {
            // Splits at the first equals sign: "a=1" gives key a and value 1, and "fail=1" gives
            // key fail, which also sets the failure flag. Without the sign no action is built at
            // all.
            auto eq = json.find('=');
            if (eq == std::string_view::npos)
                return base::unexpected(ActionError { ActionErrorCode::Decode, "test.set", "no =" });
            return std::unique_ptr<TypedAction>(std::make_unique<SetKey>(std::string(json.substr(0, eq)),
                std::string(json.substr(eq + 1)), json.substr(0, eq) == "fail"));
        });
    EXPECT_TRUE(registered);
    return host;
}

// A key with no value and a value that is not a string both read as empty text.
std::string read_key(crdt::Document const& document, std::string_view key)
{
    auto value = document.get(crdt::ObjId::root(), key);
    if (!value)
        return {};
    auto const* text = std::get_if<std::string>(&*value);
    return text ? *text : std::string();
}

TEST(Executor, AppliesOnceAndRecordsHeadsAndActor)
{
    ActionHost host = make_host();
    crdt::Document document;
    // A write made outside dispatch gets its own change first.
    ASSERT_TRUE(document.put(crdt::ObjId::root(), "outside", crdt::ScalarValue { std::string("x") }));

    SetKey::applied = 0;
    ActionContext context;
    context.action_label = "Set a";
    auto sequence = host.dispatch_with_context(document, EncodedAction { "test.set", "a=1" }, context);
    ASSERT_TRUE(sequence) << sequence.error().display();
    EXPECT_EQ(*sequence, 1u);
    EXPECT_EQ(SetKey::applied, 1);
    EXPECT_EQ(read_key(document, "a"), "1");
    EXPECT_FALSE(document.has_pending());

    // These references are not to be used after the later dispatches, which drop this record from
    // the log.
    auto const& record = host.log().records().back();
    ASSERT_TRUE(record.context.dispatch);
    auto const& facts = *record.context.dispatch;
    EXPECT_EQ(record.context.action_label, "Set a");
    EXPECT_EQ(facts.kind, "test.set");
    EXPECT_EQ(facts.actor_id.size(), 32u);
    ASSERT_EQ(facts.heads_before.size(), 1u) << "the outside write was committed before";
    ASSERT_EQ(facts.heads_after.size(), 1u);
    EXPECT_NE(facts.heads_before, facts.heads_after);
    // The action's label ends up as the message of the change it made.
    auto info = document.change_info(document.heads().front());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->message, "Set a");

    // The log is bounded.
    ASSERT_TRUE(host.dispatch(document, EncodedAction { "test.set", "b=2" }));
    ASSERT_TRUE(host.dispatch(document, EncodedAction { "test.set", "c=3" }));
    EXPECT_EQ(host.log().size(), 2u);
    // The log now holds dispatches 2 and 3; dropping the first did not restart the numbering.
    EXPECT_EQ(host.log().records().back().context.dispatch->sequence, 3u);
}

TEST(Executor, FailuresLeaveTheDocumentAndLogUnchanged)
{
    ActionHost host = make_host();
    crdt::Document document;
    // Taken before the first attempt, so the comparison further down covers all three failures
    // together.
    auto heads = document.heads();

    auto unknown = host.dispatch(document, EncodedAction { "other.kind", "a=1" });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ActionErrorCode::UnknownKind);
    EXPECT_NE(unknown.error().display().find("other.kind"), std::string::npos);

    auto undecodable = host.dispatch(document, EncodedAction { "test.set", "garbage" });
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().display(), "cannot decode test.set: no =");

    // This one decodes and writes its key before it fails, unlike the two above, which never reach
    // apply.
    auto failed = host.dispatch(document, EncodedAction { "test.set", "fail=1" });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ActionErrorCode::Apply);
    EXPECT_EQ(read_key(document, "fail"), "") << "a failed apply is rolled back";
    EXPECT_EQ(document.heads(), heads);
    EXPECT_EQ(host.log().size(), 0u);

    // The kind is already taken by make_host. Registration is refused, so this decoder never runs
    // and its body just has to fit the type.
    auto duplicate = host.registry().register_decoder("test.set",
        [](std::string_view) -> base::Result<std::unique_ptr<TypedAction>, ActionError> {
            return base::unexpected(ActionError {});
        });
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().code, ActionErrorCode::DuplicateKind);
}

} // namespace
} // namespace actions
