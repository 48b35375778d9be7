/*
 * Pins the JSON text of chat actions and operations, the errors their decoding reports, and the
 * context and publishing data derived from an action. The table from action_cases() feeds three
 * tests: the round trip, the fuzz run, which takes its texts as seeds, and the check of
 * destructive actions. A row added there therefore reaches all three, and the round trip fails for
 * a variant that has no row. Operations have a separate, shorter table inside their own test.
 */
#include "src/actions/action_clock.h"
#include "src/actions/action_context.h"
#include "src/actions/action_json.h"

#include <gtest/gtest.h>

#include <random>

namespace chat_actions {
namespace {

// Gives the nested work record a state with data, a reasoning and one trace step, so that none of
// its parts is empty or null. The matching JSON is written out in action_cases(), so a change here
// needs the same change there.
document::AgentWork sample_work()
{
    document::AgentWork work;
    work.state = document::WorkDoing { "read", "the report" };
    work.since = 1782477600;
    work.reasoning = document::AgentReasoning { document::AgentRoute::Floor, "asked directly" };
    work.trace.push_back(document::AgentStep { "s1", 1, "chat.channel:c_general", "Opened", document::StepApplied {} });
    return work;
}

// An action and the exact text it encodes to; the text must also decode to an equal action.
struct ActionCase {
    ChatAction action;
    std::string json;
};

// The wire form is an interface other software stores: every variant against
// its literal text.
std::vector<ActionCase> action_cases()
{
    // All optional fields are filled, where the first row of the table leaves them out. The
    // negative ts shows that times are signed, and the quotes and line break in the text have to
    // come out escaped.
    SendMessage full;
    full.channel = "c_general";
    full.id = "m_1";
    full.author = "u_me";
    full.ts = -5;
    full.text = "hi \"@bot\"\n";
    full.parent = "m_root";
    full.attachment = document::VideoAttachment { "clip.mp4", "ab", 640, 480, 1234 };
    // The text before the mention is h, i, a space and a quote, offsets 0 to 3, so start 4 with
    // length 4 covers exactly @bot and leaves out both quotes.
    full.mentions = { Mention { "u_bot", 4, 4, true } };
    // The span's two numbers are a start and an end, unlike the mention above, which has a start
    // and a length.
    full.reference = ResourceRef { "chat.message", "m_0", "Message", Span { 0, 3, SpanUnit::Bytes } };

    // The rows are compared as plain text, so field order counts, and so does the way nothing is
    // written: a missing parent, attachment, reference or span appears as null, missing mentions
    // as an empty array. ReorderChannel carries its direction as the boolean up, and MarkRead
    // takes a negative count.
    return {
        { SendMessage { "c_general", "m_me1", "u_me", 1782477600, "Hello", {}, {}, {}, {} },
            R"({"SendMessage":{"channel":"c_general","id":"m_me1","author":"u_me","ts":1782477600,"text":"Hello","parent":null,"attachment":null,"mentions":[],"reference":null}})" },
        { full,
            R"({"SendMessage":{"channel":"c_general","id":"m_1","author":"u_me","ts":-5,"text":"hi \"@bot\"\n","parent":"m_root","attachment":{"Video":{"name":"clip.mp4","blob":"ab","w":640,"h":480,"size":1234}},"mentions":[{"user":"u_bot","start":4,"len":4,"is_agent":true}],"reference":{"kind":"chat.message","id":"m_0","label":"Message","span":{"start":0,"end":3,"unit":"Bytes"}}}})" },
        { SendMessage { "c", "m", "u", 0, "", {}, document::ImageAttachment { "a.png", "k", 1, 2 }, {},
              ResourceRef { "k", "i", "l", {} } },
            R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":0,"text":"","parent":null,"attachment":{"Image":{"name":"a.png","blob":"k","w":1,"h":2}},"mentions":[],"reference":{"kind":"k","id":"i","label":"l","span":null}}})" },
        { SendMessage { "c", "m", "u", 0, "", {}, document::FileAttachment { "r.pdf", "k", 33554432 }, {}, {} },
            R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":0,"text":"","parent":null,"attachment":{"File":{"name":"r.pdf","blob":"k","size":33554432}},"mentions":[],"reference":null}})" },
        { EditMessage { "c_general", "m_me1", "Edited", 7 },
            R"({"EditMessage":{"channel":"c_general","id":"m_me1","text":"Edited","ts":7}})" },
        { DeleteMessage { "c_general", "m_me1" }, R"({"DeleteMessage":{"channel":"c_general","id":"m_me1"}})" },
        { AddReaction { "c", "m", "👍", "u" }, R"({"AddReaction":{"channel":"c","msg":"m","emoji":"👍","user":"u"}})" },
        { RemoveReaction { "c", "m", "🎉", "u" },
            R"({"RemoveReaction":{"channel":"c","msg":"m","emoji":"🎉","user":"u"}})" },
        { PinMessage { "c_general", "m_me1", false },
            R"({"PinMessage":{"channel":"c_general","msg":"m_me1","pinned":false}})" },
        { CreateChannel { "ws_home", "", "c_1", "new-channel", ChannelKind::Voice },
            R"({"CreateChannel":{"workspace":"ws_home","category":"","id":"c_1","name":"new-channel","kind":"Voice"}})" },
        { CreateCategory { "ws_home", "cat_1", "New Category" },
            R"({"CreateCategory":{"workspace":"ws_home","id":"cat_1","name":"New Category"}})" },
        { RenameCategory { "cat_1", "Docs" }, R"({"RenameCategory":{"id":"cat_1","name":"Docs"}})" },
        { DeleteCategory { "cat_1" }, R"({"DeleteCategory":{"id":"cat_1"}})" },
        { SetCategoryCollapsed { "cat_1", true }, R"({"SetCategoryCollapsed":{"id":"cat_1","collapsed":true}})" },
        { ReorderChannel { "c_1", false }, R"({"ReorderChannel":{"id":"c_1","up":false}})" },
        { RenameChannel { "c_1", "ops" }, R"({"RenameChannel":{"id":"c_1","name":"ops"}})" },
        { DeleteChannel { "c_1" }, R"({"DeleteChannel":{"id":"c_1"}})" },
        { ArchiveChannel { "c_1", true }, R"({"ArchiveChannel":{"id":"c_1","archived":true}})" },
        { MarkRead { "c_1", "u_me", -1 }, R"({"MarkRead":{"channel":"c_1","user":"u_me","count":-1}})" },
        { SetAgentWork { "c_1", "m_1", sample_work(), "On it" },
            R"({"SetAgentWork":{"channel":"c_1","msg":"m_1","work":{"state":{"state":"doing","did":"read","about":"the report"},"since":1782477600,"reasoning":{"route":"floor","why":"asked directly"},"trace":[{"id":"s1","sequence":1,"resource":"chat.channel:c_general","label":"Opened","outcome":{"outcome":"applied"}}]},"say":"On it"}})" },
        { JoinCall { "c_lounge", "u_me" }, R"({"JoinCall":{"channel":"c_lounge","user":"u_me"}})" },
        { LeaveCall { "c_lounge", "u_me" }, R"({"LeaveCall":{"channel":"c_lounge","user":"u_me"}})" },
        { SetCallState { "c_lounge", "u_me", true, false, true, false },
            R"({"SetCallState":{"channel":"c_lounge","user":"u_me","talking":true,"muted":false,"deafened":true,"audio_only":false}})" },
        { SetScreenShare { "c_lounge", "u_me", true },
            R"({"SetScreenShare":{"channel":"c_lounge","user":"u_me","sharing":true}})" },
        { SetCallTicket { "c_lounge", "u_me", "t1" },
            R"({"SetCallTicket":{"channel":"c_lounge","user":"u_me","ticket":"t1"}})" },
    };
}

// Runs each row in both directions and also checks that encode_action() wraps the same text under
// the kind chat.action.
TEST(ChatActionJson, EveryVariantEncodesToItsLiteralFormAndBack)
{
    // Sized by the variant and not by the table, so an alternative added to ChatAction without a
    // row stays false and fails in the last loop.
    std::vector<bool> covered(std::variant_size_v<ChatAction>);
    for (auto const& c : action_cases()) {
        covered[c.action.index()] = true;
        EXPECT_EQ(action_to_json(c.action), c.json);
        auto decoded = action_from_json(c.json);
        // Ends the test on a failed decode, because the next line reads the decoded value.
        ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, c.action) << c.json;
        EXPECT_EQ(encode_action(c.action), (actions::EncodedAction { "chat.action", c.json }));
    }
    // The names are looked up by variant index, so chat_action_names has to keep the order of the
    // alternatives in ChatAction for the failure to name the right one.
    for (std::size_t i = 0; i < covered.size(); ++i)
        EXPECT_TRUE(covered[i]) << chat_action_names[i];
}

// The same round trip for operations, but without a record of which variants were covered: a new
// operation is tested only once a row is added here by hand.
TEST(ChatOperationJson, EveryVariantEncodesToItsLiteralFormAndBack)
{
    struct Case {
        ChatOperation operation;
        std::string json;
    };
    // RevealMessage has two rows because its parent may be missing, written as null, or given as a
    // string. The path with a space shows that paths go into the JSON as they are, with no
    // URL-style escaping.
    Case const cases[] = {
        { OpenWorkspace { "ws_home" }, R"({"OpenWorkspace":{"workspace":"ws_home"}})" },
        { OpenChannel { "ws_home", "c_general" }, R"({"OpenChannel":{"workspace":"ws_home","channel":"c_general"}})" },
        { OpenCategory { "ws_home", "cat_1" }, R"({"OpenCategory":{"workspace":"ws_home","category":"cat_1"}})" },
        { RevealMessage { "w", "c", "m", {} },
            R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m","parent":null}})" },
        { RevealMessage { "w", "c", "m", "p" },
            R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m","parent":"p"}})" },
        { OpenPerson { "u_me" }, R"({"OpenPerson":{"user":"u_me"}})" },
        { ImportAttachment { "c", "/var/workspace/a b.pdf" },
            R"({"ImportAttachment":{"channel":"c","path":"/var/workspace/a b.pdf"}})" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(operation_to_json(c.operation), c.json);
        auto decoded = operation_from_json(c.json);
        ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, c.operation);
        // Only the kind is compared here; the text was checked through operation_to_json() above.
        EXPECT_EQ(encode_operation(c.operation).kind, "chat.operation");
    }
}

// The encoder writes out nulls and empty arrays, but the decoder must also take texts that leave
// those fields out, or that carry fields it does not know.
TEST(ChatActionJson, OptionalFieldsMayBeAbsentAndUnknownFieldsAreIgnored)
{
    // Four fields are absent at once. The unknown field holds an array with an object in it, so
    // ignoring it means stepping over a whole nested value and not just one token.
    auto send = action_from_json(
        R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","extra":[1,{"x":2}]}})");
    ASSERT_TRUE(send) << send.error().message;
    auto const& message = std::get<SendMessage>(*send);
    EXPECT_TRUE(message.mentions.empty());
    EXPECT_FALSE(message.parent);
    EXPECT_FALSE(message.attachment);
    EXPECT_FALSE(message.reference);

    // Here say is absent while reasoning is an explicit null; both must be accepted. The state
    // taken has no data of its own, unlike doing in sample_work().
    auto work = action_from_json(
        R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":0,"reasoning":null,"trace":[]}}})");
    ASSERT_TRUE(work) << work.error().message;
    EXPECT_FALSE(std::get<SetAgentWork>(*work).say);

    auto reveal = operation_from_json(R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m"}})");
    ASSERT_TRUE(reveal);
    EXPECT_FALSE(std::get<RevealMessage>(*reveal).parent);

    auto person = operation_from_json(R"({"OpenPerson":{"user":"u_me","note":"hi"}})");
    ASSERT_TRUE(person);
    EXPECT_EQ(std::get<OpenPerson>(*person).user, "u_me");

    // The same leniency holds one level down: the reference is present and only its span is
    // missing.
    auto unspanned = action_from_json(
        R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","reference":{"kind":"k","id":"i","label":"l"}}})");
    ASSERT_TRUE(unspanned) << unspanned.error().message;
    EXPECT_FALSE(std::get<SendMessage>(*unspanned).reference->span);
}

// A refused text must say which field, type or variant was wrong, so each row pairs a bad input
// with a part of its error message.
TEST(ChatActionJson, DecodingErrorsNameTheProblem)
{
    struct Case {
        std::string json;
        std::string expected_fragment;
    };
    // Names are case-sensitive: sendMessage and voice are refused although SendMessage and Voice
    // exist. The first unknown-variant row lists the action names in order, so adding, renaming or
    // moving an action changes that text. Numbers are held to their field's type: 1.5 is no i64
    // and -1 no u32. An action is an object with exactly one member, so two members fail, and so
    // does a bare string.
    Case const cases[] = {
        { R"({"SendMessage":{"channel":"c","id":"m","author":"u","text":"t"}})", "missing field `ts`" },
        { R"({"sendMessage":{"channel":"c"}})",
            "unknown variant `sendMessage`, expected one of `SendMessage`, `EditMessage`, `DeleteMessage`, "
            "`AddReaction`, `RemoveReaction`, `PinMessage`, `CreateChannel`, `CreateCategory`, `RenameCategory`, "
            "`DeleteCategory`, `SetCategoryCollapsed`, `ReorderChannel`, `RenameChannel`, `DeleteChannel`, "
            "`ArchiveChannel`, `MarkRead`, `SetAgentWork`, `JoinCall`, `LeaveCall`, `SetCallState`, `SetScreenShare`, "
            "`SetCallTicket`" },
        { R"({"DeleteMessage":{"channel":"c","id":"m","id":"n"}})", "duplicate field `id`" },
        { R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","reference":{"kind":"k","kind":"k","id":"i","label":"l"}}})",
            "duplicate field `kind`" },
        { R"({"DeleteMessage":{"channel":"c","id":5}})", "invalid type: integer, expected a string at field `id`" },
        { R"({"MarkRead":{"channel":"c","user":"u","count":1.5}})", "expected i64" },
        { R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","attachment":{"Image":{"name":"a","blob":"b","w":-1,"h":1}}}})",
            "expected u32" },
        { R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","attachment":{"Audio":{}}}})",
            "unknown variant `Audio`, expected one of `Image`, `Video`, `File`" },
        { R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"voice"}})",
            "unknown variant `voice`, expected one of `Text`, `Voice`" },
        { R"({"DeleteMessage":{"channel":"c","id":"m"},"DeleteChannel":{"id":"c"}})", "single variant member" },
        { R"("DeleteMessage")", "single variant member" },
        { R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":"busy"}}})",
            "agent work record at field `work`" },
        { R"({"DeleteMessage":{"channel":"c")", "parse error" },
    };
    for (auto const& c : cases) {
        auto decoded = action_from_json(c.json);
        ASSERT_FALSE(decoded) << c.json;
        // Searching for a fragment leaves the rest of the message free to change; the full message
        // is printed when the fragment is not found.
        EXPECT_NE(decoded.error().message.find(c.expected_fragment), std::string::npos)
            << c.json << "\n  got: " << decoded.error().message;
    }

    // Operations report their own list of names. The fragment stops after the first one, so later
    // operations can be added without touching this check.
    auto operation = operation_from_json(R"({"openPerson":{"user":"u"}})");
    ASSERT_FALSE(operation);
    EXPECT_NE(operation.error().message.find("unknown variant `openPerson`, expected one of `OpenWorkspace`"),
        std::string::npos);
}

// Decoding has three outcomes: an error, a success holding no operation, and a success holding
// one. The first two must not be confused, since a foreign kind is not an error.
TEST(ChatOperationJson, DecodeOperationChecksTheKindFirst)
{
    // The payload is not JSON at all, so a success here proves that the kind decides before the
    // text can matter.
    auto foreign = decode_operation({ "chat.action", "not json" });
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(*foreign);

    // With the right kind, an unreadable text is an error and has to come with a message.
    auto broken = decode_operation({ "chat.operation", "{" });
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().message.empty());

    auto ok = decode_operation(encode_operation(OpenWorkspace { "ws" }));
    // The outer test is for success, the inner one for an operation being present; the value
    // therefore needs two dereferences below.
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ(**ok, ChatOperation { OpenWorkspace { "ws" } });
}

// The byte 0xff never occurs in valid UTF-8. It comes back as U+FFFD, the replacement character,
// whose UTF-8 form is the three bytes ef bf bd, so such a text survives the trip without being
// equal to what went in.
TEST(ChatActionJson, InvalidUtf8TextStillEncodes)
{
    auto json = action_to_json(EditMessage { "c", "m", "bad \xff byte", 1 });
    auto decoded = action_from_json(json);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(std::get<EditMessage>(*decoded).text, "bad \xef\xbf\xbd byte");
}

// Seeded random mutations of valid texts: every input decodes or gives an
// error; nothing crashes or leaks (the sanitizer build checks the latter).
TEST(ChatJsonFuzz, MutatedInputsDecodeOrFail)
{
    // Starting from valid texts keeps many mutants close to real input, so they reach the field
    // decoding instead of failing at the first character.
    std::vector<std::string> seeds;
    for (auto const& c : action_cases())
        seeds.push_back(c.json);
    // The action table holds no operations, so two are added by hand. Both decoders get every
    // text, which means each one also meets variants that belong to the other.
    seeds.push_back(R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m","parent":"p"}})");
    seeds.push_back(R"({"OpenChannel":{"workspace":"w","channel":"c"}})");
    // Punctuation, digits and the letters of true, false and null, so that an inserted character
    // often leaves something that is still nearly JSON.
    std::string const alphabet = "{}[]\":,0123456789-.eE truefalsnul\\u00ffSendMessage";

    // A fixed seed makes the same build go through the same texts on every run, so a failure can
    // be repeated.
    std::mt19937_64 rng(20260626);
    std::size_t decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        // An edit can leave the text empty, for instance a cut at position 0. The loop then has to
        // stop, because the next line would take a remainder by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = rng() % text.size();
            switch (rng() % 5) {
            case 0:
                // Removes one to eight bytes; std::string clips the count at the end of the text.
                text.erase(at, 1 + rng() % 8);
                break;
            case 1:
                text.insert(at, 1, alphabet[rng() % alphabet.size()]);
                break;
            case 2:
                // Any byte value may land here, including zero and bytes that are not valid UTF-8.
                text[at] = static_cast<char>(rng() % 256);
                break;
            case 3:
                // Copies up to 15 bytes of the text to another place, which can double a field or
                // a bracket. The piece is a separate string by the time it is inserted, so source
                // and target may overlap.
                text.insert(at, text.substr(rng() % text.size(), rng() % 16));
                break;
            case 4:
                // Cuts the text off; the position is below the size, so at least one byte goes.
                text.resize(at);
                break;
            }
        }
        auto action = action_from_json(text);
        auto operation = operation_from_json(text);
        if (action) {
            ++decoded;
            // Whatever decodes re-encodes to a text that decodes to the same value.
            auto again = action_from_json(action_to_json(*action));
            ASSERT_TRUE(again) << text;
            EXPECT_EQ(*again, *action);
        } else {
            EXPECT_FALSE(action.error().message.empty());
        }
        if (!operation) {
            EXPECT_FALSE(operation.error().message.empty());
        }
    }
    // Guards the test itself: if no mutant had decoded, the re-encoding check above would never
    // have run.
    EXPECT_GT(decoded, 0u);

    // Extreme nesting must end in an ordinary error and not exhaust the stack. The brackets are
    // never closed either, so the text could not be valid at any depth.
    std::string deep(100000, '[');
    EXPECT_FALSE(action_from_json(deep));
    std::string deep_objects;
    // Objects nest through a member's value and not through an array element, so they are tried
    // separately.
    for (int i = 0; i < 10000; ++i)
        deep_objects += "{\"a\":";
    EXPECT_FALSE(action_from_json(deep_objects));
}

// Checks what a dispatch records about an action for people to read: the label, and the address
// and title of the thing acted on.
TEST(ChatActionContext, LabelsAndTargetsFollowTheAction)
{
    struct Case {
        ChatAction action;
        std::string label;
        std::string address;
        std::string title;
    };
    // A boolean field picks between opposite labels: pinned false gives Unpin message, up false
    // gives Move channel down. Messages share one fixed title, while the other rows show the bare
    // id, as the context is made from the action alone, without a document. Call actions use the
    // channel's id under chat.call, not chat.channel.
    Case const cases[] = {
        { SendMessage { "c", "m_new", "u", 0, "t", {}, {}, {}, {} }, "Send message", "chat.message:m_new", "Message" },
        { PinMessage { "c", "m", false }, "Unpin message", "chat.message:m", "Message" },
        { PinMessage { "c", "m", true }, "Pin message", "chat.message:m", "Message" },
        { ReorderChannel { "c_1", false }, "Move channel down", "chat.channel:c_1", "c_1" },
        { ReorderChannel { "c_1", true }, "Move channel up", "chat.channel:c_1", "c_1" },
        { SetCategoryCollapsed { "cat", true }, "Collapse category", "chat.category:cat", "cat" },
        { ArchiveChannel { "c_1", false }, "Unarchive channel", "chat.channel:c_1", "c_1" },
        { MarkRead { "c_2", "u", 3 }, "Mark channel read", "chat.channel:c_2", "c_2" },
        { SetScreenShare { "c_v", "u", false }, "Stop presenting", "chat.call:c_v", "c_v" },
        { SetCallTicket { "c_v", "u", "t" }, "Update call connection", "chat.call:c_v", "c_v" },
    };
    for (auto const& c : cases) {
        auto context = dispatch_context(c.action);
        EXPECT_EQ(context.app_id, "org.vuma.Chat");
        EXPECT_EQ(context.app_label, "Chat");
        EXPECT_EQ(context.action_label, c.label);
        // The target is optional, so it is checked before the two lines that reach into it.
        ASSERT_TRUE(context.target);
        EXPECT_EQ(context.target->address, c.address);
        EXPECT_EQ(context.target->title, c.title);
    }
}

TEST(ChatActionContext, OnlyTheThreeDeletesArePublishedDestructive)
{
    for (auto const& c : action_cases()) {
        auto spec = publish_action("x", "X", c.action);
        // The three types are named here independently of publish_action(), so marking another
        // action as destructive fails until this condition is extended too.
        bool is_delete = std::holds_alternative<DeleteMessage>(c.action)
            || std::holds_alternative<DeleteChannel>(c.action) || std::holds_alternative<DeleteCategory>(c.action);
        EXPECT_EQ(spec.is_destructive(), is_delete) << action_name(c.action);
        // A published action carries its complete JSON, which must be the same text that encoding
        // gives.
        ASSERT_TRUE(spec.fixed_action());
        EXPECT_EQ(spec.fixed_action()->json, c.json);
    }
    // Operations only move the view, so they are published with the type View.
    auto open = publish_operation("open", "Open", OpenWorkspace { "w" });
    EXPECT_EQ(open.request_type, actions::OperationType::View);
    EXPECT_FALSE(open.is_destructive());
}

TEST(ActionClock, ClocksBeforeTheEpochFallBackByBuilder)
{
    // The same negative clock gives two results: ResourceTree falls back to 0, Interface to a
    // fixed time. A clock of 5 is passed on unchanged.
    EXPECT_EQ(action_time(ActionBuilder::ResourceTree, -10), 0);
    EXPECT_EQ(action_time(ActionBuilder::Interface, -10), 1782477600);
    EXPECT_EQ(action_time(ActionBuilder::Interface, 5), 5);
    // This line reads the real clock, so it depends on the machine's time being set later than the
    // number given.
    EXPECT_GT(action_time_now(ActionBuilder::ResourceTree), 1700000000);
}

} // namespace
} // namespace chat_actions
