#pragma once

// A screen source whose answers the test decides: each request is answered
// with the grant (or refusal) the test set, once the test lets it answer.

#include "src/platform/portal/screen_source.h"

#include <cstdint>
#include <optional>

namespace test_support {

class ScriptedScreenSource final : public portal::ScreenSource {
public:
    // What the next requests are answered with; nothing: the user declined.
    std::optional<portal::ScreenGrant> grant = portal::ScreenGrant { 7, 1280, 960 };
    // Answer at once, or only after answer_now().
    bool answer_immediately = true;
    int starts = 0;
    int cancels = 0;

    std::uint64_t start() override
    {
        if (m_running)
            return 0;
        ++starts;
        m_running = ++m_last;
        m_answerable = answer_immediately;
        return m_running;
    }
    std::optional<portal::ScreenAnswer> poll() override
    {
        if (!m_running || !m_answerable)
            return std::nullopt;
        auto request = m_running;
        m_running = 0;
        return portal::ScreenAnswer { request, grant };
    }
    void cancel() override
    {
        ++cancels;
        m_running = 0;
    }
    void answer_now() { m_answerable = true; }
    bool running() const { return m_running != 0; }

private:
    std::uint64_t m_last = 0;
    std::uint64_t m_running = 0;
    bool m_answerable = false;
};

} // namespace test_support
