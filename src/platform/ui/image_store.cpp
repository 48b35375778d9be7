/*
 * Loads pictures on a small pool of worker threads and paints them scaled to cover a rectangle.
 * get creates a slot for an unseen URI and queues it; a worker takes it, runs the loader and
 * Image::decode without the lock, then stores the outcome in the slot. One mutex guards the slots,
 * the queue and the counters, and two condition variables signal new work and idleness. A slot
 * stays until retry removes a failed one, which lets the next get start over.
 */
#include "src/platform/ui/image_store.h"

#include "src/platform/ui/painter.h"

#include <algorithm>
#include <cairo.h>

namespace ui {

std::unique_ptr<ImageStore> ImageStore::create(ImageLoader loader, unsigned worker_count)
{
    std::unique_ptr<ImageStore> store(new ImageStore(std::move(loader)));
    // Zero would leave the queue with nobody to serve it, so at least one worker runs.
    worker_count = std::clamp(worker_count, 1u, 8u);
    for (unsigned i = 0; i < worker_count; ++i)
        store->m_workers.emplace_back([s = store.get()] { s->run_worker(); });
    return store;
}

ImageStore::ImageStore(ImageLoader loader)
    : m_loader(std::move(loader))
{
}

ImageStore::~ImageStore()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so a worker cannot miss it between testing the condition and going to
        // sleep. Queued loads are dropped, but a running one is completed, so destruction can wait
        // on the loader.
        m_stopping = true;
        m_queue.clear();
    }
    m_work_ready.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ImageStore::run_worker()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work_ready.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        std::string uri = std::move(m_queue.front());
        m_queue.pop_front();
        // Counted before the lock is released; otherwise the store would look idle with this load
        // taken from the queue but unfinished.
        ++m_running;
        // Loading and decoding can be slow, so they run unlocked and get is not held up by them.
        lock.unlock();

        Slot result;
        auto bytes = m_loader
            ? m_loader(uri)
            : base::Result<std::vector<std::uint8_t>, std::string>(base::unexpected(std::string("no image loader")));
        bool decoded = false;
        if (!bytes) {
            result.state = ImageState::Failed;
            result.error = bytes.error();
        } else {
            // Failed decodes count too; loader failures do not.
            decoded = true;
            auto image = Image::decode(*bytes);
            if (image) {
                result.state = ImageState::Ready;
                result.image = std::move(*image);
            } else {
                result.state = ImageState::Failed;
                result.error = image.error() == ImageError::TooLarge ? "image too large" : "not a readable image";
            }
        }

        lock.lock();
        m_slots[uri] = std::move(result);
        m_decodes += decoded ? 1 : 0;
        ++m_finished;
        --m_running;
        // Only the last running worker that finds the queue empty wakes the waiters.
        if (m_running == 0 && m_queue.empty())
            m_idle.notify_all();
    }
}

std::shared_ptr<Image const> ImageStore::get(std::string const& uri)
{
    std::lock_guard lock(m_mutex);
    // The slot itself marks the URI as requested, so repeated calls while it loads do not queue it
    // again.
    auto [it, inserted] = m_slots.try_emplace(uri);
    if (inserted) {
        m_queue.push_back(uri);
        m_work_ready.notify_one();
        return nullptr;
    }
    return it->second.image;
}

ImageState ImageStore::state(std::string const& uri)
{
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(uri);
    // A URI never requested also reports Loading, although asking for its state starts nothing.
    return it == m_slots.end() ? ImageState::Loading : it->second.state;
}

std::string ImageStore::error(std::string const& uri)
{
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(uri);
    return it == m_slots.end() ? std::string() : it->second.error;
}

void ImageStore::retry(std::string const& uri)
{
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(uri);
    if (it != m_slots.end() && it->second.state == ImageState::Failed)
        m_slots.erase(it);
}

bool ImageStore::is_idle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && m_running == 0;
}

void ImageStore::block_until_idle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_queue.empty() && m_running == 0; });
}

std::size_t ImageStore::finished_count() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

std::size_t ImageStore::decode_count() const
{
    std::lock_guard lock(m_mutex);
    return m_decodes;
}

namespace image_store {

void paint_image_cover(Painter& painter, Image const& image, Rect rect, double radius)
{
    if (rect.is_empty() || image.width() <= 0 || image.height() <= 0)
        return;
    // The larger ratio covers both sides. A 200 x 100 image in a 100 x 100 rectangle gets scale 1
    // and x = rect.x0 - 50, cropping 50 units left and right.
    double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
    double w = image.width() * scale;
    double h = image.height() * scale;
    double x = rect.x0 + (rect.width() - w) / 2;
    double y = rect.y0 + (rect.height() - h) / 2;
    // The image is the source of one rounded fill: no clip mask to build.
    cairo_t* cr = painter.native();
    cairo_save(cr);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.surface());
    cairo_matrix_t m;
    // A pattern matrix maps drawing coordinates to image pixels, so it is the inverse of the
    // placement: move by -x, -y first, then divide by scale.
    cairo_matrix_init_scale(&m, 1 / scale, 1 / scale);
    cairo_matrix_translate(&m, -x, -y);
    cairo_pattern_set_matrix(pattern, &m);
    // Downscaling by a lot needs a real filter or photos shimmer.
    cairo_pattern_set_filter(pattern, scale < 0.5 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
    // Samples just past the border repeat the edge pixels instead of blending with transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    // Drops any path left from earlier drawing, which would be filled as well.
    cairo_new_path(cr);
    painter.path_rounded(rect, radius);
    cairo_fill(cr);
    // The context keeps its own reference to the pattern, so this releases only ours.
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
}

} // namespace image_store

} // namespace ui
