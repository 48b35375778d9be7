/*
 * Gives shared access to the name and content reference of the attachment kinds, tells image and
 * video names apart by extension, and turns a content reference into a display address.
 */
#include "src/document/attachment.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace document {

std::string const& attachment_name(Attachment const& attachment)
{
    // The return type is spelled out because a lambda would otherwise return a copy, leaving the
    // function with a reference to a dead temporary.
    return std::visit([](auto const& variant) -> std::string const& { return variant.name; }, attachment);
}

std::string const& attachment_blob(Attachment const& attachment)
{
    return std::visit([](auto const& variant) -> std::string const& { return variant.blob; }, attachment);
}

std::string file_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // "a.tar.GZ" gives "gz", and a name ending in "." gives an empty string.
    std::string ext(name.substr(dot + 1));
    // Folds ASCII letters only, independent of the locale.
    std::transform(ext.begin(), ext.end(), ext.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return ext;
}

bool has_image_extension(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> image { "png", "jpg", "jpeg", "webp", "gif", "bmp" };
    auto ext = file_extension(name);
    return std::find(image.begin(), image.end(), ext) != image.end();
}

bool has_video_extension(std::string_view name)
{
    static constexpr std::array<std::string_view, 7> video { "mp4", "webm", "mov", "mkv", "m4v", "avi", "ogv" };
    auto ext = file_extension(name);
    return std::find(video.begin(), video.end(), ext) != video.end();
}

std::string display_uri(std::string_view blob)
{
    if (blob.starts_with("vuma-demo://"))
        return std::string(blob);
    // Keys may arrive in either case; the store names content in lower
    // case, and one picture must have one address.
    std::string key(blob);
    // Only a reference of exactly 64 hex digits is lower-cased; other text keeps its case behind
    // the prefix.
    bool content_key = key.size() == 64
        && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (content_key)
        std::transform(key.begin(), key.end(), key.begin(),
            [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
    return "vuma-blob://" + key;
}

} // namespace document
