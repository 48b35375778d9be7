/*
 * Converts chat actions and operations to JSON text and back. Each record type has one field list,
 * visit_fields, which the encoder walks with a const record and the decoder with a mutable one, so
 * key names cannot drift apart between the two directions. A variant becomes an object with a
 * single member whose key is the alternative's name. Decoding first parses the text strictly, then
 * fills a fresh value; problems travel as exceptions up to decode(), which turns them into a
 * JsonError. Encoding has no error result and stops the program instead.
 */
#include "src/actions/action_json.h"

#include "src/document/agent_work.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <type_traits>
#include <utility>

namespace chat_actions {

namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// ---- field lists, shared by the encoder and the decoder

// clang-format off
#define VUMA_FIELDS(Type, ...)                                                   \
    template <typename Self, typename F>                                         \
        requires std::is_same_v<std::remove_const_t<Self>, Type>                 \
    void visit_fields(Self& v, F&& f)                                            \
    {                                                                            \
        __VA_ARGS__                                                              \
    }
// clang-format on

VUMA_FIELDS(SendMessage, f("channel", v.channel); f("id", v.id); f("author", v.author); f("ts", v.ts);
            f("text", v.text); f("parent", v.parent); f("attachment", v.attachment); f("mentions", v.mentions);
            f("reference", v.reference);)
VUMA_FIELDS(EditMessage, f("channel", v.channel); f("id", v.id); f("text", v.text); f("ts", v.ts);)
VUMA_FIELDS(DeleteMessage, f("channel", v.channel); f("id", v.id);)
VUMA_FIELDS(AddReaction, f("channel", v.channel); f("msg", v.msg); f("emoji", v.emoji); f("user", v.user);)
VUMA_FIELDS(RemoveReaction, f("channel", v.channel); f("msg", v.msg); f("emoji", v.emoji); f("user", v.user);)
VUMA_FIELDS(PinMessage, f("channel", v.channel); f("msg", v.msg); f("pinned", v.pinned);)
VUMA_FIELDS(CreateChannel, f("workspace", v.workspace); f("category", v.category); f("id", v.id); f("name", v.name);
            f("kind", v.kind);)
VUMA_FIELDS(CreateCategory, f("workspace", v.workspace); f("id", v.id); f("name", v.name);)
VUMA_FIELDS(RenameCategory, f("id", v.id); f("name", v.name);)
VUMA_FIELDS(DeleteCategory, f("id", v.id);)
VUMA_FIELDS(SetCategoryCollapsed, f("id", v.id); f("collapsed", v.collapsed);)
VUMA_FIELDS(ReorderChannel, f("id", v.id); f("up", v.up);)
VUMA_FIELDS(RenameChannel, f("id", v.id); f("name", v.name);)
VUMA_FIELDS(DeleteChannel, f("id", v.id);)
VUMA_FIELDS(ArchiveChannel, f("id", v.id); f("archived", v.archived);)
VUMA_FIELDS(MarkRead, f("channel", v.channel); f("user", v.user); f("count", v.count);)
VUMA_FIELDS(SetAgentWork, f("channel", v.channel); f("msg", v.msg); f("work", v.work); f("say", v.say);)
VUMA_FIELDS(JoinCall, f("channel", v.channel); f("user", v.user);)
VUMA_FIELDS(LeaveCall, f("channel", v.channel); f("user", v.user);)
VUMA_FIELDS(SetCallState, f("channel", v.channel); f("user", v.user); f("talking", v.talking); f("muted", v.muted);
            f("deafened", v.deafened); f("audio_only", v.audio_only);)
VUMA_FIELDS(SetScreenShare, f("channel", v.channel); f("user", v.user); f("sharing", v.sharing);)
VUMA_FIELDS(SetCallTicket, f("channel", v.channel); f("user", v.user); f("ticket", v.ticket);)

VUMA_FIELDS(OpenWorkspace, f("workspace", v.workspace);)
VUMA_FIELDS(OpenChannel, f("workspace", v.workspace); f("channel", v.channel);)
VUMA_FIELDS(OpenCategory, f("workspace", v.workspace); f("category", v.category);)
VUMA_FIELDS(RevealMessage, f("workspace", v.workspace); f("channel", v.channel); f("message", v.message);
            f("parent", v.parent);)
VUMA_FIELDS(OpenPerson, f("user", v.user);)
VUMA_FIELDS(ImportAttachment, f("channel", v.channel); f("path", v.path);)

VUMA_FIELDS(document::ImageAttachment, f("name", v.name); f("blob", v.blob); f("w", v.w); f("h", v.h);)
VUMA_FIELDS(document::VideoAttachment, f("name", v.name); f("blob", v.blob); f("w", v.w); f("h", v.h);
            f("size", v.size);)
VUMA_FIELDS(document::FileAttachment, f("name", v.name); f("blob", v.blob); f("size", v.size);)
VUMA_FIELDS(Mention, f("user", v.user); f("start", v.start); f("len", v.len); f("is_agent", v.is_agent);)
VUMA_FIELDS(ResourceRef, f("kind", v.kind); f("id", v.id); f("label", v.label); f("span", v.span);)
VUMA_FIELDS(Span, f("start", v.start); f("end", v.end); f("unit", v.unit);)

#undef VUMA_FIELDS

constexpr char const* attachment_names[] = { "Image", "Video", "File" };

// Lets the if constexpr chains below recognise any std::optional, whatever it holds.
template <typename T>
struct IsOptional : std::false_type {
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
};

template <typename T>
struct IsVariant : std::false_type {
};
template <typename... T>
struct IsVariant<std::variant<T...>> : std::true_type {
};

// True when a field list exists for T. It is only a compile-time probe: the empty lambda is never
// run.
template <typename T>
// clang-format off
constexpr bool has_fields = requires(T& v) { visit_fields(v, [](char const*, auto&) { }); };
// clang-format on

char const* variant_name_of(ChatAction const& v)
{
    // The name tables are indexed by the variant's position, so their order must match the order
    // of the alternatives. Reordering one without the other would write a record under the wrong
    // name.
    return chat_action_names[v.index()];
}
char const* variant_name_of(ChatOperation const& v)
{
    return chat_operation_names[v.index()];
}
char const* variant_name_of(Attachment const& v)
{
    return attachment_names[v.index()];
}

// The decoder's counterpart of variant_name_of. Any variant other than the two named here falls
// through to the attachment names, so a new variant type needs a branch here as well as an
// overload above.
template <typename V>
std::span<char const* const> names_of()
{
    if constexpr (std::is_same_v<V, ChatAction>)
        return chat_action_names;
    else if constexpr (std::is_same_v<V, ChatOperation>)
        return chat_operation_names;
    else
        return attachment_names;
}

// ---- encoding

template <typename T>
OrderedJson to_json(T const& value);

// Members appear in the text in the order of the field list, because the ordered JSON type keeps
// insertion order.
template <typename T>
OrderedJson record_to_json(T const& record)
{
    OrderedJson object = OrderedJson::object();
    visit_fields(record, [&](char const* name, auto const& member) { object[name] = to_json(member); });
    return object;
}

// Picks the JSON form at compile time by exact type. Containers and records call back into this
// function for their parts, which is why it is declared before record_to_json.
template <typename T>
OrderedJson to_json(T const& value)
{
    // clang-format off
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>
        || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
        // clang-format on
        return OrderedJson(value);
    } else if constexpr (std::is_same_v<T, ChannelKind>) {
        return value == ChannelKind::Voice ? "Voice" : "Text";
    } else if constexpr (std::is_same_v<T, SpanUnit>) {
        return value == SpanUnit::Bytes ? "Bytes" : "Chars";
    } else if constexpr (std::is_same_v<T, AgentWork>) {
        // The agent work codec produces text, so it is parsed again to embed it as a nested value
        // rather than as one escaped string.
        return OrderedJson::parse(document::agent_work_to_json(value));
    } else if constexpr (IsOptional<T>::value) {
        // An empty optional is written as an explicit null, not left out; the decoder accepts
        // both.
        return value ? to_json(*value) : OrderedJson(nullptr);
    } else if constexpr (std::is_same_v<T, std::vector<Mention>>) {
        OrderedJson array = OrderedJson::array();
        for (auto const& item : value)
            array.push_back(to_json(item));
        return array;
    } else if constexpr (IsVariant<T>::value) {
        OrderedJson object = OrderedJson::object();
        // An image attachment becomes {"Image":{"name":…,"blob":…,"w":…,"h":…}}. The key comes
        // from the variant's index and the body from the alternative's field list.
        std::visit([&](auto const& alternative) { object[variant_name_of(value)] = record_to_json(alternative); },
            value);
        return object;
    } else {
        // Turns an unsupported member type, such as a plain int, into a readable compile error.
        static_assert(has_fields<T const>, "no JSON form for this type");
        return record_to_json(value);
    }
}

std::string dump(OrderedJson const& json)
{
    // Replacing bad UTF-8 keeps encoding infallible for any text a user typed.
    return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// ---- decoding

struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message)
{
    throw Failure { std::move(message) };
}

// Names the JSON type for error messages. Signed and unsigned integers share one name, since that
// split is a storage detail of the parser.
std::string type_name(Json const& json)
{
    switch (json.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer";
    case Json::value_t::number_float:
        return "floating point";
    case Json::value_t::string:
        return "string";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

[[noreturn]] void fail_type(Json const& json, char const* expected, std::string_view field)
{
    fail("invalid type: " + type_name(json) + ", expected " + expected + " at field `" + std::string(field) + "`");
}

// For an attachment called "Audio" this gives: unknown variant `Audio`, expected one of `Image`,
// `Video`, `File`.
std::string unknown_variant(std::string_view name, std::span<char const* const> names)
{
    std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            message += ", ";
        message += "`" + std::string(names[i]) + "`";
    }
    return message;
}

template <typename T>
void from_json(Json const& json, T& out, std::string_view field);

// Looks up each listed field by name, so key order in the input does not matter and keys outside
// the list are ignored. A skipped optional member keeps the value `out` already had, so callers
// pass a fresh record.
template <typename T>
void record_from_json(Json const& json, T& out, std::string_view field)
{
    if (!json.is_object())
        fail_type(json, "a map", field);
    visit_fields(out, [&](char const* name, auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        auto it = json.find(name);
        if (it == json.end()) {
            // Optional values and the mention list may be left out.
            if constexpr (IsOptional<Member>::value || std::is_same_v<Member, std::vector<Mention>>)
                return;
            fail("missing field `" + std::string(name) + "`");
        }
        from_json(*it, member, name);
    });
}

// Tries the alternatives by index until the name matches. The index has to be a compile-time
// constant to name the alternative's type, hence the expanded sequence instead of a loop.
template <typename V, std::size_t... I>
void variant_from_json(Json const& json, V& out, std::string_view field, std::index_sequence<I...>)
{
    // Exactly one member is required, since two would leave the choice open. An empty object is
    // reported as "map of 0 members".
    if (!json.is_object() || json.size() != 1)
        fail("invalid type: " + type_name(json)
            + (json.is_object() ? " of " + std::to_string(json.size()) + " members" : "")
            + ", expected a map with a single variant member at `" + std::string(field) + "`");
    auto member = json.begin();
    std::string const& name = member.key();
    Json const& body = member.value();
    auto names = names_of<V>();
    bool matched = false;
    (
        [&] {
            // The fold runs this lambda for every index; those that do not match, or come after
            // the match, return at once.
            if (matched || name != names[I])
                return;
            matched = true;
            std::variant_alternative_t<I, V> alternative {};
            record_from_json(body, alternative, name);
            // The alternative is decoded on the side first, so `out` changes only once the whole
            // record has been read.
            out = std::move(alternative);
        }(),
        ...);
    if (!matched)
        fail(unknown_variant(name, names));
}

// Reads an integer without silent wrapping. The parser stores non-negative numbers as unsigned and
// negative ones as signed, hence two branches. For u32, 4294967295 passes and 4294967296 is
// refused. A number with a fraction or too large for 64 bits arrives as floating point and ends in
// the type error.
template <typename T>
void integer_from_json(Json const& json, T& out, std::string_view field, char const* expected)
{
    if (json.is_number_unsigned()) {
        auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            fail("invalid value: integer `" + std::to_string(value) + "`, expected " + expected + " at field `"
                + std::string(field) + "`");
        out = static_cast<T>(value);
        return;
    }
    // This test also holds for unsigned numbers, so the unsigned branch must come first. From
    // parsed text only negative values get here, and those suit a signed target alone; -1 for a
    // u64 is refused.
    if (json.is_number_integer()) {
        auto value = json.get<std::int64_t>();
        if (value < 0 && std::is_unsigned_v<T>)
            fail("invalid value: integer `" + std::to_string(value) + "`, expected " + expected + " at field `"
                + std::string(field) + "`");
        out = static_cast<T>(value);
        return;
    }
    fail_type(json, expected, field);
}

template <typename T>
void from_json(Json const& json, T& out, std::string_view field)
{
    if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string())
            fail_type(json, "a string", field);
        out = json.get_ref<std::string const&>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean())
            fail_type(json, "a boolean", field);
        out = json.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        integer_from_json(json, out, field, "i64");
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        integer_from_json(json, out, field, "u64");
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        integer_from_json(json, out, field, "u32");
    } else if constexpr (std::is_same_v<T, ChannelKind> || std::is_same_v<T, SpanUnit>) {
        constexpr bool is_kind = std::is_same_v<T, ChannelKind>;
        // Position matters: the first name becomes T(0) and the second T(1), so this order has to
        // follow the enumerators' numeric values.
        constexpr char const* names[] = { is_kind ? "Text" : "Chars", is_kind ? "Voice" : "Bytes" };
        if (!json.is_string())
            fail_type(json, "a unit variant name", field);
        auto const& name = json.get_ref<std::string const&>();
        if (name == names[0])
            out = T(0);
        else if (name == names[1])
            out = T(1);
        else
            fail(unknown_variant(name, names));
    } else if constexpr (std::is_same_v<T, AgentWork>) {
        // Hands the subtree to the agent work decoder as text. Its keys are sorted by then,
        // because this JSON type does not keep input order.
        auto parsed = document::agent_work_from_json(json.dump());
        if (!parsed)
            fail("invalid value: expected an agent work record at field `" + std::string(field) + "`");
        out = std::move(*parsed);
    } else if constexpr (IsOptional<T>::value) {
        if (json.is_null()) {
            out.reset();
            return;
        }
        // Decoded into a temporary, so the optional is filled only after its content has proved
        // valid.
        typename T::value_type value {};
        from_json(json, value, field);
        out = std::move(value);
    } else if constexpr (std::is_same_v<T, std::vector<Mention>>) {
        out.clear();
        // A null list counts as empty, the same result as leaving the key out.
        if (json.is_null())
            return;
        if (!json.is_array())
            fail_type(json, "a sequence", field);
        for (auto const& item : json) {
            Mention mention;
            record_from_json(item, mention, field);
            out.push_back(std::move(mention));
        }
    } else if constexpr (IsVariant<T>::value) {
        variant_from_json(json, out, field, std::make_index_sequence<std::variant_size_v<T>> {});
    } else {
        record_from_json(json, out, field);
    }
}

// Parses the text, refusing a key that occurs twice in one object and
// nesting deeper than anything our types need.
Json parse_strict(std::string_view text)
{
    // Depth counts from 0 at the root, and the check runs during parsing, before a deeply nested
    // tree is built.
    constexpr int max_depth = 64;
    // One set of seen keys per object still open, innermost last. {"id":1,"id":2} is refused,
    // while {"a":{"id":1},"id":2} passes, because the inner set is dropped when its object closes.
    // This has to happen while parsing: the finished tree holds each key once and no longer shows
    // a repetition.
    std::vector<std::set<std::string>> open_objects;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth > max_depth)
            fail("recursion limit exceeded");
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::key: {
            auto const& key = parsed.get_ref<std::string const&>();
            if (open_objects.empty() || !open_objects.back().insert(key).second)
                fail("duplicate field `" + key + "`");
            break;
        }
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        default:
            break;
        }
        // Returning false would make the parser discard the element.
        return true;
    };
    return Json::parse(text.begin(), text.end(), callback);
}

// The single place where decoding exceptions become results. Failure covers shape and value
// errors, Json::exception covers malformed text, and a half-filled value is never returned.
template <typename V>
base::Result<V, JsonError> decode(std::string_view text)
{
    try {
        Json json = parse_strict(text);
        V value {};
        from_json(json, value, "");
        return value;
    } catch (Failure& failure) {
        return base::unexpected(JsonError { std::move(failure.message) });
    } catch (Json::exception const& error) {
        return base::unexpected(JsonError { error.what() });
    } catch (std::bad_alloc const&) {
        return base::unexpected(JsonError { "out of memory while decoding" });
    }
}

// Any exception, including a failed allocation, ends in base::stop with the given message, so
// callers have no error to handle.
template <typename V>
std::string encode(V const& value, char const* stop_message)
{
    try {
        return dump(to_json(value));
    } catch (...) {
        base::stop(stop_message);
    }
}

} // namespace

std::string action_to_json(ChatAction const& action)
{
    return encode(action, "ChatAction is always serializable");
}

std::string operation_to_json(ChatOperation const& operation)
{
    return encode(operation, "ChatOperation is always serializable");
}

actions::EncodedAction encode_action(ChatAction const& action)
{
    return actions::EncodedAction { chat_action_kind, action_to_json(action) };
}

actions::EncodedAction encode_operation(ChatOperation const& operation)
{
    return actions::EncodedAction { chat_operation_kind, operation_to_json(operation) };
}

base::Result<ChatAction, JsonError> action_from_json(std::string_view json)
{
    return decode<ChatAction>(json);
}

base::Result<ChatOperation, JsonError> operation_from_json(std::string_view json)
{
    return decode<ChatOperation>(json);
}

// Separates "not ours" from "broken": another kind yields success with an empty optional and its
// JSON is not looked at, while bad JSON under the operation kind yields an error.
base::Result<std::optional<ChatOperation>, JsonError> decode_operation(actions::EncodedAction const& encoded)
{
    if (encoded.kind != chat_operation_kind)
        return std::optional<ChatOperation> {};
    // TRY passes a decoding error straight back to the caller.
    auto operation = TRY(operation_from_json(encoded.json));
    return std::optional<ChatOperation> { std::move(operation) };
}

// Returns the same name that serves as the JSON key for this action.
char const* action_name(ChatAction const& action)
{
    return chat_action_names[action.index()];
}

char const* operation_name(ChatOperation const& operation)
{
    return chat_operation_names[operation.index()];
}

} // namespace chat_actions
