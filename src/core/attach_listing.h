#pragma once

// Lists the attachment source directory for the picker on a thread of its
// own: a slow or remote directory never holds up a frame.

#include "src/ui/attach_picker.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace core {

// VUMA_CHAT_ATTACH_DIR, else "/var/workspace".
std::filesystem::path attachment_source_directory();

// The picker's entries of `dir`: its files and those of its direct
// subdirectories, at most 200 looked at, sorted by lower-cased name, the
// first 60 kept. An error text when the directory cannot be read.
std::variant<std::vector<chat_ui::PickerEntry>, std::string> list_attachment_directory(
    std::filesystem::path const& dir);

// One listing in flight: the worker fills it, the pump takes it.
struct ListingResult {
    std::uint64_t request = 0;
    std::variant<std::vector<chat_ui::PickerEntry>, std::string> outcome;
};

class ListingSlot {
public:
    void put(ListingResult result)
    {
        std::lock_guard lock(m_mutex);
        m_result = std::move(result);
    }
    std::optional<ListingResult> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_result, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<ListingResult> m_result;
};

// Starts listing `dir` on a detached thread that leaves its result in `slot`.
void start_listing(std::shared_ptr<ListingSlot> slot, std::filesystem::path dir, std::uint64_t request);

} // namespace core
