/*
 * Routes each clipboard call to one process-wide backend: the installed one, or the in-memory one
 * when none is installed. The choice is made afresh on each call, so install takes effect at once,
 * and nothing is copied between the two.
 */
#include "src/platform/ui/clipboard.h"

namespace ui::clipboard {

namespace {

class MemoryBackend final : public Backend {
public:
    std::string text() override { return m_text; }
    void set_text(std::string const& text) override
    {
        m_text = text;
        m_image.reset();
    }
    std::optional<std::vector<std::uint8_t>> image_png() override { return m_image; }
    void set_image_png(std::vector<std::uint8_t> png) override
    {
        // Text and picture replace each other, so a paste never finds both.
        m_text.clear();
        m_image = std::move(png);
    }

private:
    std::string m_text;
    std::optional<std::vector<std::uint8_t>> m_image;
};

MemoryBackend& memory()
{
    static MemoryBackend backend;
    return backend;
}

// Hands out the slot itself, so install can assign through it.
Backend*& installed()
{
    static Backend* backend = nullptr;
    return backend;
}

Backend& current()
{
    Backend* b = installed();
    return b ? *b : memory();
}

} // namespace

std::string text()
{
    return current().text();
}
void set_text(std::string const& text)
{
    current().set_text(text);
}
std::optional<std::vector<std::uint8_t>> image_png()
{
    return current().image_png();
}
void set_image_png(std::vector<std::uint8_t> png)
{
    current().set_image_png(std::move(png));
}
void install(Backend* backend)
{
    installed() = backend;
}

} // namespace ui::clipboard
