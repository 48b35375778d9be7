#pragma once

// Images by URI, loaded and decoded on background threads, each once, then
// kept. `get` never blocks the user-interface thread: it answers with the
// image when it is ready and starts the work otherwise.
//
// Threads: `get`, `is_idle`, `block_until_idle` from any thread; the loader
// runs on the store's worker threads and must be safe to call there.

#include "src/platform/base/result.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/image.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ui {

class Painter;

// Fetches the encoded bytes of a URI; an error text when it cannot.
using ImageLoader = std::function<base::Result<std::vector<std::uint8_t>, std::string>(std::string const& uri)>;

enum class ImageState {
    Loading,
    Ready,
    Failed,
};

class ImageStore {
public:
    static std::unique_ptr<ImageStore> create(ImageLoader loader, unsigned worker_count = 2);
    ~ImageStore();
    ImageStore(ImageStore const&) = delete;
    ImageStore& operator=(ImageStore const&) = delete;

    // The decoded image, or null while it loads or after it failed. The first
    // call for a URI queues its load.
    std::shared_ptr<Image const> get(std::string const& uri);
    ImageState state(std::string const& uri);
    // The loader's or decoder's error text for a failed URI.
    std::string error(std::string const& uri);
    // Forgets a failed URI so that the next `get` loads it again (its bytes
    // may have arrived since). A loaded or loading URI is left alone.
    void retry(std::string const& uri);

    // No load is queued or running.
    bool is_idle() const;
    void block_until_idle();
    // How many decodes ran (each URI decodes at most once).
    std::size_t decode_count() const;
    // How many loads ended, ready or failed. A caller that drew with an
    // earlier count has a newer picture (or failure) to show.
    std::size_t finished_count() const;

private:
    explicit ImageStore(ImageLoader loader);
    void run_worker();

    struct Slot {
        ImageState state = ImageState::Loading;
        std::shared_ptr<Image const> image;
        std::string error;
    };

    ImageLoader m_loader;
    mutable std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_idle;
    std::unordered_map<std::string, Slot> m_slots;
    std::deque<std::string> m_queue;
    std::size_t m_running = 0;
    std::size_t m_decodes = 0;
    std::size_t m_finished = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

namespace image_store {

// Paints `image` to fill `rect` with rounded corners, scaled to cover it and
// cropped around the centre, so its aspect ratio never changes.
void paint_image_cover(Painter& painter, Image const& image, Rect rect, double radius);

} // namespace image_store

} // namespace ui
