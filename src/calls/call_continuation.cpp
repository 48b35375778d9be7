/*
 * Builds, serialises and reads back the snapshot of a running call that another surface picks up.
 * continuation_of takes it from the local call state, to_json writes it out, and
 * continuation_from_json accepts only the exact shape. Reading does not judge the content, so
 * is_valid has to be called separately on the result.
 */
#include "src/calls/call_continuation.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace calls {

namespace {

using Json = nlohmann::ordered_json;

bool valid_id(std::string const& id)
{
    // The size is in bytes, and each byte must be in the ASCII list below, so a space, a slash or
    // an accented letter fails.
    if (id.empty() || id.size() > 256)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == ':' || c == '_';
    });
}

// The object's keys must be exactly `names`, each a boolean.
bool read_flags(Json const& object, std::initializer_list<std::pair<char const*, bool*>> names)
{
    // With equal sizes and each listed name found, no extra key can be present. Flags are written
    // as they are found, so a false return may leave some already set; the caller then drops the
    // whole object.
    if (!object.is_object() || object.size() != names.size())
        return false;
    for (auto const& [name, out] : names) {
        auto it = object.find(name);
        if (it == object.end() || !it->is_boolean())
            return false;
        *out = it->get<bool>();
    }
    return true;
}

} // namespace

bool is_valid(ChatCallContinuation const& c)
{
    return valid_id(c.workspace_id) && valid_id(c.channel_id) && c.media.microphone && !c.media.share_audio;
}

ChatCallContinuation continuation_of(CallState const& state, std::string workspace_id)
{
    ChatCallContinuation c;
    c.workspace_id = std::move(workspace_id);
    c.channel_id = state.channel;
    // Muting is a control, not a missing medium: a muted call still has microphone true, which
    // is_valid requires. With audio_only set, camera is false here and camera_muted is true below.
    c.media = { true, !state.audio_only, state.sharing, false };
    c.controls = { state.muted, state.audio_only, false, true };
    return c;
}

std::string to_json(ChatCallContinuation const& c)
{
    Json json;
    json["workspace_id"] = c.workspace_id;
    json["channel_id"] = c.channel_id;
    json["media"] = { { "microphone", c.media.microphone }, { "camera", c.media.camera },
        { "screen_share", c.media.screen_share }, { "share_audio", c.media.share_audio } };
    json["controls"] = { { "microphone_muted", c.controls.microphone_muted },
        { "camera_muted", c.controls.camera_muted }, { "screen_share_paused", c.controls.screen_share_paused },
        { "share_audio_muted", c.controls.share_audio_muted } };
    // dump() throws on text that is not UTF-8; ids that pass is_valid are plain ASCII and cannot
    // cause that.
    return json.dump();
}

std::optional<ChatCallContinuation> continuation_from_json(std::string_view text)
{
    // The last argument turns parse exceptions off: bad text gives a discarded value, tested next.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.size() != 4)
        return std::nullopt;
    auto workspace = json.find("workspace_id");
    auto channel = json.find("channel_id");
    auto media = json.find("media");
    auto controls = json.find("controls");
    if (workspace == json.end() || !workspace->is_string() || channel == json.end() || !channel->is_string()
        || media == json.end() || controls == json.end())
        return std::nullopt;
    ChatCallContinuation c;
    c.workspace_id = workspace->get<std::string>();
    c.channel_id = channel->get<std::string>();
    auto& m = c.media;
    auto& k = c.controls;
    if (!read_flags(*media,
            { { "microphone", &m.microphone }, { "camera", &m.camera }, { "screen_share", &m.screen_share },
                { "share_audio", &m.share_audio } }))
        return std::nullopt;
    if (!read_flags(*controls,
            { { "microphone_muted", &k.microphone_muted }, { "camera_muted", &k.camera_muted },
                { "screen_share_paused", &k.screen_share_paused }, { "share_audio_muted", &k.share_audio_muted } }))
        return std::nullopt;
    return c;
}

} // namespace calls
