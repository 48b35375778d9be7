#include "src/platform/ui/clipboard.h"

namespace ui::clipboard {

namespace {

class MemoryBackend final : public Backend {
public:
    std::string text() override { return m_text; }
    void set_text(std::string const& text) override { m_text = text; }

private:
    std::string m_text;
};

MemoryBackend& memory()
{
    static MemoryBackend backend;
    return backend;
}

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
void install(Backend* backend)
{
    installed() = backend;
}

} // namespace ui::clipboard
