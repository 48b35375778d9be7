/*
 * Drives the shell's `requests` functions against a fake published app and checks both what they
 * answer and what they leave behind. Answers are JSON text, parsed before comparison so that key
 * order and spacing don't matter, or an error made of a name and a message. Side effects show up
 * in three places: the document's root fields, the action host's log and the app's list of opened
 * notes. Actions go through `dispatch` and are logged, operations go through `perform` and are
 * not, and `invoke` picks between the two by the named action.
 */
#include "src/platform/shell/app_requests.h"

#include "tests/platform/shell/fake_published_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace shell {
namespace {

using nlohmann::json;
using testing::FakePublishedApp;
using testing::read_root;

// GoogleTest builds a new fixture for each test, so the log starts empty, sequence numbers start
// at 1 and no note has been opened. The exact counts in the tests depend on that.
class AppRequests : public ::testing::Test {
protected:
    FakePublishedApp app;
    crdt::Document document;
    std::shared_ptr<actions::ActionHost> host = testing::note_host();
    // Members are initialised in declaration order, so the app, document and host must stay above
    // this one: the target is built from them, and `*host` needs a pointer that is already set.
    RequestTarget target { app, document, *host };
    Caller caller { ":1.7", "Session bus" };

    // The check is an EXPECT because ASSERT macros only work in functions returning void. A failed
    // reply is therefore reported with its error text and then becomes null JSON, so the caller's
    // comparisons fail instead of dereferencing a reply without a value.
    static json parsed(RequestReply const& reply)
    {
        EXPECT_TRUE(reply) << reply.error().name << ": " << reply.error().message;
        return reply ? json::parse(*reply) : json();
    }
};

TEST_F(AppRequests, AParameterisedActionIsDispatchedWithItsValueAndRecordedAgainstItsResource)
{
    auto answer = parsed(requests::invoke(target, caller, "note:1", "rename", R"({"value":"Plans"})"));
    EXPECT_EQ(answer, json::parse(R"({"kind":"test.note","sequence":1})"));
    EXPECT_EQ(read_root(document, "title"), "Plans");

    auto records = json::parse(requests::records(host->log(), 0, 0));
    // Stops the test on a wrong count, because the checks below read element 0.
    ASSERT_EQ(records.size(), 1u);
    auto const& record = records[0];
    EXPECT_EQ(record["app_id"], ":1.7");
    EXPECT_EQ(record["app_label"], "Session bus");
    EXPECT_EQ(record["action_label"], "Rename note");
    EXPECT_EQ(record["action"]["kind"], "test.note");
    // The title is still "Untitled" although the document already says "Plans": the record
    // describes the resource as it was before the rename.
    EXPECT_EQ(record["target"], json::parse(R"({"kind":"note","id":"1","address":"note:1","title":"Untitled"})"));
    // Different heads before and after show that the record brackets a real change to the
    // document.
    EXPECT_NE(record["heads_before"], record["heads_after"]);

    // Leaving the value out renames to the empty text, as a missing value
    // counts as empty.
    ASSERT_TRUE(requests::invoke(target, caller, "note:1", "rename", ""));
    EXPECT_EQ(read_root(document, "title"), "");
}

TEST_F(AppRequests, APublishedOperationIsPerformedWithItsRequestTypeAndNeverDispatched)
{
    // This uses the same entry point as the rename above, but "open" is a published operation. Its
    // answer carries an outcome where a dispatched action has a sequence, and the log stays empty.
    auto answer = parsed(requests::invoke(target, caller, "note:1", "open", "{}"));
    EXPECT_EQ(answer, json::parse(R"({"kind":"test.open","outcome":"Handled"})"));
    EXPECT_EQ(app.opened_notes(), std::vector<std::string> { "note:1" });
    EXPECT_EQ(host->log().size(), 0u);
}

TEST_F(AppRequests, ResourcesCarryTheirDestructiveMarkParametersAndEncodedActions)
{
    auto roots = json::parse(requests::list_roots(app, document));
    ASSERT_EQ(roots.size(), 1u);
    auto resolved = parsed(requests::resolve(app, document, "note:1"));
    // A resource has the same JSON form whether it is listed as a root or resolved by address.
    EXPECT_EQ(roots[0], resolved);

    // Keyed by name so that the checks don't depend on the order in which actions are published.
    std::map<std::string, json> by_name;
    for (auto const& action : resolved["actions"])
        by_name[action["name"]] = action;
    EXPECT_EQ(by_name["delete"]["destructive"], true);
    EXPECT_EQ(by_name["rename"]["destructive"], false);
    EXPECT_EQ(by_name["open"]["destructive"], false);
    EXPECT_EQ(by_name["open"]["request_type"], "View");
    // Comparing with nullptr accepts an explicit null as well as a missing key, since `operator[]`
    // on a mutable JSON object yields null for a key it lacks.
    EXPECT_EQ(by_name["rename"]["request_type"], nullptr);
    EXPECT_EQ(by_name["rename"]["parameter"], json::parse(R"({"key":"value","label":"Title","placeholder":"title…"})"));
    EXPECT_EQ(by_name["rename"]["encoded"], nullptr);
    // "delete" carries a ready encoded action, while "rename", which needs a parameter from the
    // caller, has none.
    EXPECT_EQ(by_name["delete"]["encoded"]["kind"], "test.note");
}

TEST_F(AppRequests, FailuresAnswerTheirNameAndOwnTextAndChangeNothing)
{
    // One successful rename first, so that "unchanged" below means a title other than the initial
    // one and a log that isn't empty.
    ASSERT_TRUE(requests::invoke(target, caller, "note:1", "rename", R"({"value":"Kept"})"));
    auto heads = document.heads();
    auto recorded = host->log().size();

    struct Case {
        char const* what;
        // Held as a function so that each request runs inside the loop, after the heads and log
        // size were taken, and not while the table is being built.
        std::function<RequestReply()> request;
        RequestError expected;
    };
    // `perform` fails in distinct ways: "test.open" with type Effect is NotHandled, a kind the app
    // has no operation for is UnknownKind, and a type outside the three accepted names is
    // InvalidArgs. "test.note" is a valid kind for `dispatch` yet unknown to `perform`, so the two
    // sets of kinds are separate.
    Case const cases[] = {
        { "unknown address", [&] { return requests::resolve(app, document, "note:9"); },
            { "UnknownResource", "no resource at \"note:9\"" } },
        { "invoke at an unknown address", [&] { return requests::invoke(target, caller, "note:9", "open", ""); },
            { "UnknownResource", "no resource at \"note:9\"" } },
        { "unknown action", [&] { return requests::invoke(target, caller, "note:1", "archive", ""); },
            { "UnknownAction", "unknown action of note: note:1 has no action archive" } },
        { "arguments that are not JSON", [&] { return requests::invoke(target, caller, "note:1", "rename", "{value"); },
            { "InvalidArgs", "arguments must be a JSON object of texts, e.g. {\"value\":\"hi\"}" } },
        { "an argument that is not a text",
            [&] { return requests::invoke(target, caller, "note:1", "rename", R"({"value":7})"); },
            { "InvalidArgs", "argument \"value\" must be a text" } },
        { "a text the decoder refuses", [&] { return requests::dispatch(target, caller, "test.note", "title"); },
            { "InvalidAction", "cannot decode test.note: expected field=value" } },
        { "a kind without decoder", [&] { return requests::dispatch(target, caller, "test.other", "a=b"); },
            { "UnknownKind", "no decoder for action kind test.other" } },
        { "an operation that fails", [&] { return requests::perform(target, "test.open", "fail", "View"); },
            { "OperationFailed", "note no longer exists" } },
        { "an operation of another type", [&] { return requests::perform(target, "test.open", "note:1", "Effect"); },
            { "NotHandled", "the application does not handle test.open operations of request type Effect" } },
        { "an operation kind the app does not have",
            [&] { return requests::perform(target, "test.note", "title=x", "View"); },
            { "UnknownKind", "the application performs no operations of kind \"test.note\"" } },
        { "an unknown request type", [&] { return requests::perform(target, "test.open", "note:1", "look"); },
            { "InvalidArgs", "request type must be View, Effect or Other, not \"look\"" } },
    };
    for (auto const& c : cases) {
        auto reply = c.request();
        ASSERT_FALSE(reply) << c.what;
        // Compares the message as well as the name, so rewording an error text means updating the
        // table.
        EXPECT_EQ(reply.error(), c.expected) << c.what;
    }
    EXPECT_EQ(document.heads(), heads);
    EXPECT_EQ(host->log().size(), recorded);
    EXPECT_EQ(read_root(document, "title"), "Kept");
    EXPECT_TRUE(app.opened_notes().empty());
}

TEST_F(AppRequests, RequestTypesAreReadWithoutRegardToCase)
{
    for (char const* type : { "View", "view", "VIEW" })
        EXPECT_TRUE(requests::perform(target, "test.open", "note:1", type)) << type;
    // Three calls on the same note give three entries, so each spelling reached the app and
    // repeats are not merged.
    EXPECT_EQ(app.opened_notes().size(), 3u);
}

TEST_F(AppRequests, RecordsAnswerTheNewestAfterASequenceUpToALimit)
{
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(requests::dispatch(target, caller, "test.note", "n=" + std::to_string(i)));
    struct Case {
        std::uint64_t after;
        std::uint32_t limit;
        std::vector<std::uint64_t> sequences;
    };
    // Only sequences strictly greater than `after` are returned, and a limit of 0 means no limit.
    // A limit keeps the newest but leaves them in ascending order: after 0 with limit 2 gives 4
    // and 5, not 1 and 2. An `after` beyond the last record gives an empty list, not an error.
    Case const cases[] = {
        { 0, 0, { 1, 2, 3, 4, 5 } },
        { 3, 0, { 4, 5 } },
        { 0, 2, { 4, 5 } },
        { 1, 10, { 2, 3, 4, 5 } },
        { 5, 0, {} },
        { 99, 3, {} },
    };
    for (auto const& c : cases) {
        std::vector<std::uint64_t> got;
        for (auto const& record : json::parse(requests::records(host->log(), c.after, c.limit)))
            got.push_back(record["sequence"]);
        EXPECT_EQ(got, c.sequences) << "after " << c.after << " limit " << c.limit;
    }
}

TEST_F(AppRequests, SearchPagesWalkEveryResultOnceThroughTheirCursor)
{
    std::vector<std::shared_ptr<search::SearchProvider const>> providers { app.provider };
    std::set<std::string> seen;
    std::string cursor;
    int pages = 0;
    for (;;) {
        // Asks for 7 results a page and 30 in total, which is fewer than the 40 notes that match,
        // so the walk must end at the total and not at the last match.
        auto page = parsed(requests::search_page(providers, "note", cursor, 7, 30));
        ASSERT_EQ(page["providers"].size(), 1u);
        auto const& notes = page["providers"][0];
        EXPECT_EQ(notes["name"], "Notes");
        EXPECT_EQ(notes["total"], 30);
        for (auto const& result : notes["results"]) {
            EXPECT_EQ(result["action"], "open");
            // `insert` reports false for an address already in the set, so a result repeated on a
            // later page fails here.
            EXPECT_TRUE(seen.insert(result["resource"].get<std::string>()).second) << result;
        }
        ++pages;
        if (notes["next"].is_null())
            break;
        // The cursor is an object in the answer but is passed back as text, hence the dump.
        cursor = notes["next"].dump();
        // Bounds the loop: a cursor that failed to advance would otherwise keep it running
        // forever.
        ASSERT_LT(pages, 10);
    }
    EXPECT_EQ(pages, 5); // 7 + 7 + 7 + 7 + 2
    EXPECT_EQ(seen.size(), 30u);

    // A limit above the cap is cut to 256; nothing here comes near it.
    auto all = parsed(requests::search_page(providers, "note", "", 0, 1000));
    // With a page size of 0, all 40 matches arrive in a single page.
    EXPECT_EQ(all["providers"][0]["results"].size(), 40u);

    // Text that isn't JSON, JSON that isn't an object, and an object whose generation is a text
    // are all refused as InvalidArgs.
    for (char const* bad : { "{", "[]", R"({"provider":"Notes","generation":"x","query":"note","offset":0})" }) {
        auto reply = requests::search_page(providers, "note", bad, 0, 0);
        ASSERT_FALSE(reply) << bad;
        EXPECT_EQ(reply.error().name, "InvalidArgs") << bad;
    }
}

TEST_F(AppRequests, SemanticActionsAreReadFromTheirJsonForm)
{
    using K = ui::SemanticActionKind;
    ASSERT_TRUE(requests::semantic_action(app, "note-title", R"({"kind":"Press"})"));
    ASSERT_TRUE(requests::semantic_action(app, "note-title", R"({"kind":"SetText","text":"Plans ✓"})"));
    ASSERT_TRUE(requests::semantic_action(app, "note-title", R"({"kind":"SetSelection","start":1,"end":4})"));
    // Accepted actions reach the app in the order sent, so they can be checked by index.
    auto got = app.semantic_actions();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, K::Press);
    EXPECT_EQ(got[1].kind, K::SetText);
    EXPECT_EQ(got[1].text, "Plans ✓");
    EXPECT_EQ(got[2].kind, K::SetSelection);
    EXPECT_EQ(got[2].start, 1u);
    EXPECT_EQ(got[2].end, 4u);

    struct Case {
        char const* node;
        char const* action;
        char const* error;
    };
    // The first four are refused for their form: bare text, an unknown kind, a number as text, and
    // a selection starting at -1. The last is well formed but names a node the app doesn't act on,
    // which is NotHandled.
    Case const cases[] = {
        { "note-title", "press", "InvalidArgs" },
        { "note-title", R"({"kind":"Wave"})", "InvalidArgs" },
        { "note-title", R"({"kind":"SetText","text":3})", "InvalidArgs" },
        { "note-title", R"({"kind":"SetSelection","start":-1})", "InvalidArgs" },
        { "elsewhere", R"({"kind":"Press"})", "NotHandled" },
    };
    for (auto const& c : cases) {
        auto reply = requests::semantic_action(app, c.node, c.action);
        ASSERT_FALSE(reply) << c.action;
        EXPECT_EQ(reply.error().name, c.error) << c.action;
    }
    // Still the three accepted above, so no refused action was recorded by the app.
    EXPECT_EQ(app.semantic_actions().size(), 3u);
}

TEST_F(AppRequests, ASearchResultOpensThroughItsProviderOrElseTheResourceTree)
{
    std::vector<std::shared_ptr<search::SearchProvider const>> providers { app.provider };
    auto result = app.provider->search("note 12", 1);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_TRUE(requests::activate_result(target, caller, providers, result[0].identifier));
    // Not found by any provider, but published: the tree opens it.
    auto published = search::SearchResult::identifier_for({ "note:1", "open" });
    ASSERT_TRUE(requests::activate_result(target, caller, {}, published));
    // The extra parentheses keep the comma inside the braces from being read as a macro argument
    // separator.
    EXPECT_EQ(app.opened_notes(), (std::vector<std::string> { "note:12", "note:1" }));

    // A handwritten identifier, a known note with an action it lacks, and an unknown note with a
    // real action name all give the same error.
    for (std::string bad : { std::string("note:1#open"), search::SearchResult::identifier_for({ "note:1", "shred" }),
             search::SearchResult::identifier_for({ "note:77", "delete" }) }) {
        auto reply = requests::activate_result(target, caller, providers, bad);
        ASSERT_FALSE(reply) << bad;
        EXPECT_EQ(reply.error().name, "UnknownResult") << bad;
    }
    EXPECT_EQ(app.opened_notes().size(), 2u);
}

// Whatever a caller sends is answered, never thrown or crashed on: mutated
// forms of valid arguments, cursors and semantic actions.
TEST_F(AppRequests, MangledArgumentsAreAnsweredNeverThrown)
{
    std::vector<std::shared_ptr<search::SearchProvider const>> providers { app.provider };
    auto page = parsed(requests::search_page(providers, "note", "", 3, 0));
    // Includes a real cursor from a first page of 3, so that edits start from text close to what
    // the cursor parser accepts.
    std::string const seeds[] = { R"({"value":"Plans ✓"})", R"({"kind":"SetSelection","start":1,"end":4})",
        R"({"kind":"SetText","text":"x"})", page["providers"][0]["next"].dump(), "{}", "[]", "\"\\u00e9\"" };
    // The fixed seed, with plain remainders in place of library distributions, gives the same
    // texts on every run, so a failing one can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[random() % std::size(seeds)];
        int edits = 1 + static_cast<int>(random() % 4);
        // Erasing can use up a short seed: "{}" loses both bytes when 2 are erased at 0. The
        // emptiness check then prevents a remainder by zero on the next line.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                // May produce bytes that aren't valid UTF-8, on which nlohmann's default `dump`
                // throws, so an answer quoting the text unaltered would be caught.
                text[at] = static_cast<char>(random() % 256);
                break;
            case 1:
                // `erase` clips its count to the end of the string, so a position near the end is
                // fine.
                text.erase(at, 1 + random() % 3);
                break;
            default:
                // The literal holds 12 characters, so the remainder must stay 12 to reach each of
                // them and not the terminator.
                text.insert(at, 1, "{}[]\",:0-e\\\xff"[random() % 12]);
            }
        }
        // Results are discarded because an edited text may still be valid; success and error are
        // both acceptable, an exception is not. Renames that do succeed add to the document and
        // log read at the end.
        EXPECT_NO_THROW({
            (void)requests::invoke(target, caller, "note:1", "rename", text);
            (void)requests::search_page(providers, "note", text, 3, 0);
            (void)requests::semantic_action(app, "note-title", text);
            (void)requests::perform(target, "test.open", text, text);
            (void)requests::dispatch(target, caller, "test.other", text);
        }) << text;
    }
    // Every answer stayed valid JSON: a last read of everything parses.
    EXPECT_TRUE(json::accept(requests::records(host->log(), 0, 0)));
    EXPECT_TRUE(json::accept(requests::list_roots(app, document)));
}

} // namespace
} // namespace shell
