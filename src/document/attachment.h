#pragma once

// The one attachment a message may carry. The same record travels in actions
// and is stored in the message's "attachment" map.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace document {

// "blob" is the content reference: a 64-hex-digit shared-content key, or a
// built-in demo reference ("vuma-demo://…", "demo:…") for demo content.
struct ImageAttachment {
    std::string name;
    std::string blob;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(ImageAttachment const&) const = default;
};

struct VideoAttachment {
    std::string name;
    std::string blob;
    std::uint32_t w = 0; // 0 when unknown
    std::uint32_t h = 0;
    std::uint64_t size = 0; // bytes
    bool operator==(VideoAttachment const&) const = default;
};

struct FileAttachment {
    std::string name;
    std::string blob;
    std::uint64_t size = 0; // bytes
    bool operator==(FileAttachment const&) const = default;
};

using Attachment = std::variant<ImageAttachment, VideoAttachment, FileAttachment>;

// Accessors shared by the three variants.
std::string const& attachment_name(Attachment const& attachment);
std::string const& attachment_blob(Attachment const& attachment);

// The text after the last "." of a file name, lower-cased; empty when the
// name has no ".".
std::string file_extension(std::string_view name);
// png, jpg, jpeg, webp, gif, bmp (any case).
bool has_image_extension(std::string_view name);
// mp4, webm, mov, mkv, m4v, avi, ogv (any case).
bool has_video_extension(std::string_view name);
// Where the image store finds an attachment's content: demo references as
// they are, shared-content keys under "vuma-blob://".
std::string display_uri(std::string_view blob);

} // namespace document
