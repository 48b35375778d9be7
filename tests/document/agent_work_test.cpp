/*
 * Checks the agent work record a message can carry: its JSON text, its storage as nested maps
 * inside the message, and the reading of older stored forms. Records go in through
 * write_agent_work, which takes the message's object id, or through set_agent_work, which finds
 * the message by channel and id and reports whether it changed anything. They come back through
 * read_agent_work and are compared as whole values. Several tests also compare commit heads or
 * look at raw keys, because a needless write leaves the record reading the same and would
 * otherwise go unnoticed.
 */
#include "src/document/agent_work_store.h"

#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/readers.h"

#include "tests/document/document_test_support.h"

#include <gtest/gtest.h>

namespace document {
namespace {

using testing::commit_heads;

// The sequence number also goes into the label, so step("s1", 1) is labelled "read 1", and steps
// with different sequences differ in more than their order.
AgentStep step(std::string id, std::uint64_t sequence, AgentStepOutcome outcome = StepApplied {})
{
    return AgentStep { std::move(id), sequence, "chat.channel:c_1", "read " + std::to_string(sequence),
        std::move(outcome) };
}

// Each call builds an equal record, so a test can write one, change a field in a second copy and
// know that this field is the only difference. The steps have different outcomes, and the second
// one is what the dropped-step test removes.
AgentWork sample_work()
{
    return AgentWork { WorkDoing { "opened the channel", "summary" }, 1782471900,
        AgentReasoning { AgentRoute::Model, "needs context" }, { step("s1", 1), step("s2", 2, StepAsked {}) } };
}

TEST(AgentWorkJson, ExactForms)
{
    // Leaves the reasoning empty and gives the step a refusal, so the text below shows both the
    // null form and an outcome that carries a reason.
    AgentWork work { WorkWaiting { "files" }, 42, std::nullopt,
        { AgentStep { "a", 3, "r", "l", StepRefused { "no access" } } } };
    // Compares the text itself, so key order and spacing count as well as content. An absent
    // reasoning is written as an explicit null and not left out.
    EXPECT_EQ(agent_work_to_json(work),
        R"({"state":{"state":"waiting","app":"files"},"since":42,"reasoning":null,)"
        R"("trace":[{"id":"a","sequence":3,"resource":"r","label":"l","outcome":{"outcome":"refused","why":"no access"}}]})");
    // A transition puts the state and its time in one string, so the two are stored and merged as
    // a unit. The negative time shows that the number is written as it is, not clamped.
    EXPECT_EQ(stored_agent_transition_to_json({ WorkDone { "sent" }, -5 }),
        R"({"state":{"state":"done","did":"sent"},"since":-5})");
    EXPECT_EQ(agent_reasoning_to_json(AgentReasoning { AgentRoute::Floor, "cheap" }),
        R"({"route":"floor","why":"cheap"})");
    EXPECT_EQ(agent_step_outcome_to_json(StepNoChange {}), R"({"outcome":"no_change"})");
}

TEST(AgentWorkJson, EveryVariantRoundTrips)
{
    // Five states times four outcomes give twenty records. The lists are written by hand, so a new
    // alternative is covered only once it is added here.
    AgentWorkState const states[] = { WorkTaken {}, WorkWaiting { "a" }, WorkDoing { "d", "b" }, WorkDone { "d" },
        WorkRefused {} };
    AgentStepOutcome const outcomes[] = { StepAsked {}, StepApplied {}, StepNoChange {}, StepRefused { "w" } };
    for (auto const& state : states) {
        for (auto const& outcome : outcomes) {
            AgentWork work { state, 7, AgentReasoning { AgentRoute::Floor, "w" }, { step("x", 1, outcome) } };
            EXPECT_EQ(agent_work_from_json(agent_work_to_json(work)), work) << agent_work_to_json(work);
        }
    }
    // One unknown state word makes the parse give nothing at all, even though the other fields are
    // well formed. Text that is not JSON ends the same way.
    EXPECT_FALSE(agent_work_from_json(R"({"state":{"state":"sleeping"},"since":1,"reasoning":null,"trace":[]})"));
    EXPECT_FALSE(agent_work_from_json("not json"));
}

// Gives each test a fresh document with two messages in c_1: m_1 with an empty body and m_2 with
// text. The helpers reach below the public functions to build or inspect the stored maps by hand.
class AgentWorkStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: tests read m_1 at index 0 and m_2 at index 1. The empty body of m_1
        // is what lets the say text be filled in later.
        ASSERT_TRUE(insert_message(doc, "c_1", "m_1", NewMessage { .author = "u_a", .text = "" }).has_value());
        ASSERT_TRUE(insert_message(doc, "c_1", "m_2", NewMessage { .author = "u_a", .text = "has text" }).has_value());
        message = find_message(doc, "c_1", "m_1").value();
    }

    // Creates the map when the message has none and otherwise returns the one already there, so it
    // serves both to build a record by hand and to inspect a written one.
    crdt::ObjId work_map() { return ensure_map(doc, message, "work").value(); }

    // Makes the work and trace maps on the way if needed. The key is the one the step is stored
    // under, which need not be the id the reader reports.
    crdt::ObjId step_map(std::string_view key)
    {
        auto trace = ensure_map(doc, work_map(), "trace").value();
        return ensure_map(doc, trace, key).value();
    }

    // A failed assertion here leaves only this helper. The calling test is marked as failed but
    // carries on.
    void put(crdt::ObjId map, std::string_view key, crdt::ScalarValue value)
    {
        ASSERT_TRUE(doc.put(map, key, std::move(value)).has_value());
    }

    crdt::Document doc;
    // Object id of m_1, for the functions that work on a message directly and not by channel and
    // id.
    crdt::ObjId message;
};

// The reader orders steps by sequence and then by id, whatever order they were written in.
TEST_F(AgentWorkStore, WrittenRecordsReadBackSorted)
{
    AgentWork work = sample_work();
    // The two steps with sequence 3 are given as b, then a. Sorting by sequence alone and keeping
    // ties in place would give z, b, a, so the expected z, a, b proves that the id breaks the tie.
    work.trace = { step("b", 3), step("z", 1), step("a", 3) };
    ASSERT_TRUE(write_agent_work(doc, message, work).has_value());
    auto read = read_agent_work(doc, message);
    ASSERT_TRUE(read.has_value());
    std::vector<std::string> ids;
    for (auto const& s : read->trace)
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "z", "a", "b" }));
    EXPECT_EQ(read->state, work.state);
    EXPECT_EQ(read->since, work.since);
    EXPECT_EQ(read->reasoning, work.reasoning);
    EXPECT_EQ(read_messages(doc, "c_1").at(0).work, read) << "the message reader carries the record";
}

// The returned bool tells whether something was written, and the heads confirm it independently.
// Success with false is a normal result, not an error.
TEST_F(AgentWorkStore, IdenticalRecordWritesNothingAndReportsNoChange)
{
    auto first = set_agent_work(doc, "c_1", "m_1", sample_work(), "");
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first);
    // Heads move only when operations are committed, so the helper commits before reading them. A
    // stray write by the next call would be committed by the later commit_heads and show up as a
    // different head.
    auto heads = commit_heads(doc);
    auto again = set_agent_work(doc, "c_1", "m_1", sample_work(), "");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    EXPECT_EQ(commit_heads(doc), heads);

    // A message that does not exist is not an error: the call succeeds, reports false, and writes
    // neither the record nor the text passed with it.
    auto missing = set_agent_work(doc, "c_1", "m_gone", sample_work(), "hello");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(*missing);
    EXPECT_EQ(commit_heads(doc), heads);

    // The first replica changes the state and hands that change to the second by merge. Applying
    // the same update there must find the record already equal. TRY passes on an error and drops
    // the bool, since the helper takes a mutation that returns no value.
    testing::expect_no_change_on_replica(doc, [](crdt::Document& d) -> Result<void> {
        AgentWork work = sample_work();
        work.state = WorkDone { "summarised" };
        TRY(set_agent_work(d, "c_1", "m_1", work, ""));
        return {};
    });
}

// Two copies update different parts of one record at the same time. The merge keeps both updates
// only if each writer leaves the keys it did not change alone.
TEST_F(AgentWorkStore, UpdatesTouchOnlyWhatChangedSoPeersMergeCleanly)
{
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_1", sample_work(), "").has_value());
    // Commits the record before forking, so both copies start from the same maps. Their edits then
    // meet in shared keys instead of in two separately created records.
    commit_heads(doc);
    crdt::Document peer = doc.fork();

    // This side changes only the outcome of s1. The peer changes the outcome of s2 and the state,
    // so no key has a reason to be written by both.
    AgentWork here = sample_work();
    here.trace[0].outcome = StepNoChange {};
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_1", here, "").has_value());
    AgentWork there = sample_work();
    there.trace[1].outcome = StepRefused { "denied" };
    there.state = WorkDone { "gave up" };
    ASSERT_TRUE(set_agent_work(peer, "c_1", "m_1", there, "").has_value());
    commit_heads(doc);
    commit_heads(peer);
    ASSERT_TRUE(doc.merge(peer).has_value());

    // Had either side rewritten more than it changed, a key would hold two
    // concurrent values and one side's update would be lost.
    auto work = work_map();
    auto trace = get_map(doc, work, "trace").value();
    // get_all returns the concurrent values of a key, so a size of 1 means no conflict. Only the
    // peer changed the transition; had this side rewritten it with its old value, there would be
    // two.
    EXPECT_EQ(doc.get_all(work, "transition").size(), 1u);
    EXPECT_EQ(doc.get_all(work, "reasoning").size(), 1u);
    for (char const* id : { "s1", "s2" }) {
        auto s = get_map(doc, trace, id).value();
        for (char const* key : { "present", "outcome", "sequence", "label", "resource" })
            EXPECT_EQ(doc.get_all(s, key).size(), 1u) << id << " " << key;
    }
    // The merged record holds the s1 outcome from this copy and the s2 outcome and state from the
    // peer.
    auto merged = read_agent_work(doc, message).value();
    EXPECT_EQ(merged.state, (AgentWorkState { WorkDone { "gave up" } }));
    EXPECT_EQ(merged.trace[0].outcome, (AgentStepOutcome { StepNoChange {} }));
    EXPECT_EQ(merged.trace[1].outcome, (AgentStepOutcome { StepRefused { "denied" } }));
}

// A step missing from the new trace keeps its stored entry, with "present" set to false, and the
// reader leaves it out.
TEST_F(AgentWorkStore, DroppedStepsAreHiddenNotDeleted)
{
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_1", sample_work(), "").has_value());
    AgentWork fewer = sample_work();
    fewer.trace.pop_back();
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_1", fewer, "").has_value());
    // The reader returns just the one remaining step, so the hidden entry cannot be seen through
    // it. The raw map has to be opened to show that s2 is still there.
    EXPECT_EQ(read_agent_work(doc, message), fewer);
    auto trace = get_map(doc, work_map(), "trace").value();
    auto dropped = get_map(doc, trace, "s2");
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(doc.get(*dropped, "present"), crdt::Value { false });

    // Bringing it back revives the same entry.
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_1", sample_work(), "").has_value());
    EXPECT_EQ(read_agent_work(doc, message), sample_work());
}

// The last argument is text for the message body. It is used only while the body is empty, so it
// cannot overwrite what a message already says.
TEST_F(AgentWorkStore, SayTextFillsOnlyAnEmptyBody)
{
    auto said = set_agent_work(doc, "c_1", "m_1", sample_work(), "On it.");
    ASSERT_TRUE(said.has_value());
    EXPECT_TRUE(*said);
    EXPECT_EQ(read_messages(doc, "c_1").at(0).text, "On it.");
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_2", sample_work(), "Ignored").has_value());
    EXPECT_EQ(read_messages(doc, "c_1").at(1).text, "has text");

    auto heads = commit_heads(doc);
    // The record is equal and the body is no longer empty, so neither part has anything to write.
    // Without the empty-body check the same text could be added again.
    auto again = set_agent_work(doc, "c_1", "m_1", sample_work(), "On it.");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again) << "the body already holds text";
    EXPECT_EQ(commit_heads(doc), heads);
}

// Builds by hand a record with separate state and reasoning maps and no "transition" key, then
// checks that it reads correctly and can be written back without needless changes.
TEST_F(AgentWorkStore, OlderMapFormsRead)
{
    auto work = work_map();
    auto state = ensure_map(doc, work, "state").value();
    put(state, "kind", std::string("doing"));
    put(state, "did", std::string("looked"));
    put(state, "about", std::string("logs"));
    // In this form the time sits beside the state map on the work map itself, not together with
    // the state.
    put(work, "since", std::int64_t { 99 });
    auto reasoning = ensure_map(doc, work, "reasoning").value();
    put(reasoning, "present", true);
    put(reasoning, "route", std::string("floor"));
    put(reasoning, "why", std::string("rule"));

    // One stored step. The outcome column holds either a plain word or a JSON object, and the
    // reason has a key of its own, written only when it is not empty.
    struct StepRow {
        char const* key;
        std::int64_t sequence;
        char const* outcome;
        char const* why;
        bool present;
    };
    // Each label repeats the stored key, so a step can be traced to its row even when the reader
    // gives it another id. Only a key of exactly eight digits is renamed; the rows with seven and
    // nine digits mark both sides of that rule.
    StepRow const rows[] = {
        { "12345678", 2, "applied", "", true }, // eight digits: an older numbered step
        { "1234567", 2, "asked", "", true },    // seven digits: an ordinary id
        { "123456789", -3, "refused", "too big", true },
        { "json", 5, R"({"outcome":"no_change"})", "", true },
        { "odd", 1, "maybe", "", true }, // unknown word: left out
        { "gone", 1, "applied", "", false },
    };
    for (auto const& row : rows) {
        auto s = step_map(row.key);
        put(s, "present", row.present);
        put(s, "sequence", row.sequence);
        put(s, "resource", std::string("r"));
        put(s, "label", std::string(row.key));
        put(s, "outcome", std::string(row.outcome));
        if (*row.why)
            put(s, "why", std::string(row.why));
    }

    auto read = read_agent_work(doc, message);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->state, (AgentWorkState { WorkDoing { "looked", "logs" } }));
    EXPECT_EQ(read->since, 99);
    EXPECT_EQ(read->reasoning, (AgentReasoning { AgentRoute::Floor, "rule" }));
    // Six rows give four steps: "odd" has an unknown outcome word and "gone" is not present. The
    // sequence -3 reads as 0, which puts its step first. The two steps with sequence 2 are ordered
    // by the id as read, and "1234567" sorts before "legacy_step_12345678".
    std::vector<AgentStep> expected = {
        { "123456789", 0, "r", "123456789", StepRefused { "too big" } },
        { "1234567", 2, "r", "1234567", StepAsked {} },
        { "legacy_step_12345678", 2, "r", "12345678", StepApplied {} },
        { "json", 5, "r", "json", StepNoChange {} },
    };
    EXPECT_EQ(read->trace, expected);

    // Writing the record as read changes nothing and keeps the numbered step.
    auto heads = commit_heads(doc);
    // The numbered step now carries its longer id, yet writing it back must reach the entry stored
    // under "12345678". Storing it under the longer id would add an entry and move the heads.
    auto same = set_agent_work(doc, "c_1", "m_1", *read, "");
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(*same);
    EXPECT_EQ(commit_heads(doc), heads);
    // A real change of state goes through as well, and the trace still reads the same, with the
    // numbered step appearing once.
    AgentWork next = *read;
    next.state = WorkDone { "looked" };
    ASSERT_TRUE(set_agent_work(doc, "c_1", "m_1", next, "").has_value());
    EXPECT_EQ(read_agent_work(doc, message), next);
}

// A record counts only if its state can be read. The rows cover the stored shapes that fail this
// and two that pass, one with reasoning and one without.
TEST(AgentWorkRead, RecordsWithoutAReadableStateAreNone)
{
    // The shape function writes into the message map. The reasoning flag matters only where a
    // record is expected, so most rows leave it at its default.
    struct Row {
        char const* name;
        std::function<void(crdt::Document&, crdt::ObjId)> shape;
        bool has_record;
        bool has_reasoning = false;
    };
    Row const rows[] = {
        { "trace only",
            [](crdt::Document& d, crdt::ObjId m) {
                auto work = ensure_map(d, m, "work").value();
                auto trace = ensure_map(d, work, "trace").value();
                ASSERT_TRUE(d.put(ensure_map(d, trace, "s").value(), "present", true).has_value());
            },
            false },
        { "unparsable transition, no state map",
            [](crdt::Document& d, crdt::ObjId m) {
                // The transition cannot be parsed and there is no state map to read in its place,
                // so the record has no state.
                auto work = ensure_map(d, m, "work").value();
                ASSERT_TRUE(d.put(work, "transition", std::string("{")).has_value());
            },
            false },
        { "unknown state kind",
            [](crdt::Document& d, crdt::ObjId m) {
                auto work = ensure_map(d, m, "work").value();
                ASSERT_TRUE(d.put(ensure_map(d, work, "state").value(), "kind", std::string("napping")).has_value());
            },
            false },
        { "whole record as a JSON string",
            [](crdt::Document& d, crdt::ObjId m) {
                // Here "work" holds a string where the other rows have a map, and the whole
                // record, reasoning included, is parsed from it.
                ASSERT_TRUE(d.put(m, "work", agent_work_to_json(sample_work())).has_value());
            },
            true, true },
        { "unparsable JSON string",
            [](crdt::Document& d, crdt::ObjId m) {
                ASSERT_TRUE(d.put(m, "work", std::string("{\"state\":")).has_value());
            },
            false },
        { "transition with a reasoning map not present",
            [](crdt::Document& d, crdt::ObjId m) {
                auto work = ensure_map(d, m, "work").value();
                ASSERT_TRUE(
                    d.put(work, "transition", stored_agent_transition_to_json({ WorkTaken {}, 1 })).has_value());
                auto reasoning = ensure_map(d, work, "reasoning").value();
                // The false flag outweighs the route stored next to it, so the record reads as
                // having no reasoning.
                ASSERT_TRUE(d.put(reasoning, "present", false).has_value());
                ASSERT_TRUE(d.put(reasoning, "route", std::string("model")).has_value());
            },
            true },
    };
    // Each row gets its own document, because the shapes put different kinds of value under the
    // same "work" key.
    for (auto const& row : rows) {
        crdt::Document d;
        ASSERT_TRUE(insert_message(d, "c_1", "m_1", NewMessage {}).has_value());
        auto m = find_message(d, "c_1", "m_1").value();
        row.shape(d, m);
        auto read = read_agent_work(d, m);
        EXPECT_EQ(read.has_value(), row.has_record) << row.name;
        if (read) {
            EXPECT_EQ(read->reasoning.has_value(), row.has_reasoning) << row.name;
        }
    }
}

// The stored string and the new record have equal content, so comparing content alone would find
// nothing to do. The write must still turn the string into a map, which the get_map check proves.
TEST_F(AgentWorkStore, AnOlderJsonStringRecordIsReplacedByTheMapForm)
{
    put(message, "work", agent_work_to_json(sample_work()));
    ASSERT_TRUE(write_agent_work(doc, message, sample_work()).has_value());
    ASSERT_TRUE(get_map(doc, message, "work").has_value());
    EXPECT_EQ(read_agent_work(doc, message), sample_work());
}

} // namespace
} // namespace document
