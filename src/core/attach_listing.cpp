/*
 * Collects the files an attachment picker can offer without blocking the caller. start_listing
 * gives a detached thread the slot, the directory and a request number; the thread runs
 * list_attachment_directory and puts the entries, or an error text, into the slot under that same
 * number. The walk reports file system errors through error codes, so an entry whose type cannot
 * be read is skipped and the others are still listed.
 */
#include "src/core/attach_listing.h"

#include "src/document/attachment.h"
#include "src/platform/ui/text_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace core {

namespace {

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values, which bytes of non-ASCII UTF-8 text can be as
    // plain char; hence the unsigned parameter.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::filesystem::path attachment_source_directory()
{
    char const* value = std::getenv("VUMA_CHAT_ATTACH_DIR");
    return value ? std::filesystem::path(value) : std::filesystem::path("/var/workspace");
}

std::variant<std::vector<chat_ui::PickerEntry>, std::string> list_attachment_directory(std::filesystem::path const& dir)
{
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error))
        return std::string("workspace is unavailable");
    std::vector<chat_ui::PickerEntry> entries;
    constexpr std::size_t looked_at_most = 200;
    auto add = [&](std::filesystem::directory_entry const& item) {
        std::error_code size_error;
        auto size = item.file_size(size_error);
        auto name = ui::valid_utf8(item.path().filename().string());
        // A file whose size cannot be read is still listed, with size 0.
        entries.push_back({ item.path().string(), name, size_error ? 0 : size, document::has_video_extension(name) });
    };
    std::filesystem::directory_iterator top(dir, error), end;
    // Only files count towards the 200, and both loops share that count. An error while advancing
    // ends the walk but keeps what was found.
    for (; !error && top != end && entries.size() < looked_at_most; top.increment(error)) {
        std::error_code type_error;
        bool is_dir = top->is_directory(type_error);
        if (type_error)
            continue;
        if (!is_dir) {
            add(*top);
            continue;
        }
        // One level down, and no further.
        std::error_code sub_error;
        std::filesystem::directory_iterator sub(top->path(), sub_error);
        for (; !sub_error && sub != end && entries.size() < looked_at_most; sub.increment(sub_error)) {
            std::error_code sub_type;
            if (sub->is_directory(sub_type) || sub_type)
                continue;
            add(*sub);
        }
    }
    // Sorting comes before the cut, so of 150 files the first 60 by name remain.
    std::stable_sort(entries.begin(), entries.end(),
        [](auto const& a, auto const& b) { return lower(a.name) < lower(b.name); });
    if (entries.size() > 60)
        entries.resize(60);
    return entries;
}

void start_listing(std::shared_ptr<ListingSlot> slot, std::filesystem::path dir, std::uint64_t request)
{
    std::thread([slot = std::move(slot), dir = std::move(dir), request] {
        slot->put({ request, list_attachment_directory(dir) });
    }).detach();
}

} // namespace core
