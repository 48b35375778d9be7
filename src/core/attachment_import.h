#pragma once

// Sharing a local file: a worker thread reads it, checks it, stores its
// bytes in the shared-content store and reads them back before the
// application posts the message. The worker touches no application state;
// it reports through a queue that only the application thread drains.

#include "src/platform/store/blob_store.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace core {

// Files larger than this are never shared.
inline constexpr std::uint64_t max_attachment_bytes = 33554432;

struct ImportedFile {
    std::string name; // the path's last component, valid UTF-8
    std::string key;  // the shared-content key
    std::uint64_t size = 0;
    std::uint32_t width = 0; // 0 and 0 unless sniffing found an image
    std::uint32_t height = 0;
    bool video = false; // by the name's extension
    bool operator==(ImportedFile const&) const = default;
};

// The store had no room. Which objects may go is known only to the
// application thread (the keys its messages use), so it answers with them
// and the import runs once more.
struct StoreFull {
    std::filesystem::path path;
    bool operator==(StoreFull const&) const = default;
};

using ImportOutcome = std::variant<ImportedFile, std::string, StoreFull>; // std::string: the failure text

struct ImportResult {
    std::uint64_t request = 0;
    ImportOutcome outcome;
};

// The worker's whole job, run on the calling thread. Without `referenced` a
// full store answers StoreFull; with it, the objects outside `referenced`
// are evicted and the put is tried again. Null `blobs` refuses.
ImportOutcome import_file(std::filesystem::path const& path, std::shared_ptr<store::BlobStore> const& blobs,
    std::optional<std::vector<std::string>> const& referenced);

class ImportQueue {
public:
    void put(ImportResult result)
    {
        std::lock_guard lock(m_mutex);
        m_results.push_back(std::move(result));
    }
    std::optional<ImportResult> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_results.empty())
            return std::nullopt;
        auto result = std::move(m_results.front());
        m_results.pop_front();
        return result;
    }

private:
    std::mutex m_mutex;
    std::deque<ImportResult> m_results;
};

// Runs import_file on a detached thread and leaves the result in `queue`;
// `done` (may be empty) is called after, from that thread, to wake the loop.
void start_import_worker(std::shared_ptr<ImportQueue> queue, std::filesystem::path path, std::uint64_t request,
    std::optional<std::vector<std::string>> referenced, std::function<void()> done);

} // namespace core
