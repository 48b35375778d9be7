/*
 * Brackets each pump of the application with merging, saving and pushing, and skips the sync steps
 * when there is no service.
 */
#include "src/platform/shell/document_session.h"

#include <cstdio>

namespace shell {

void DocumentSession::before_pump()
{
    if (m_sync)
        m_sync->merge_incoming(m_store.document());
}

void DocumentSession::after_pump()
{
    auto saved = m_store.save_frame();
    if (!saved && !m_save_reported)
        std::fprintf(stderr, "vuma: %s\n", saved.error().message.c_str());
    // Follows the latest result, so a success re-enables the report for the next failure.
    m_save_reported = !saved;
    if (m_sync)
        m_sync->push_local(m_store.document());
}

bool DocumentSession::close()
{
    auto closed = m_store.close();
    if (!closed) {
        std::fprintf(stderr, "vuma: %s\n", closed.error().message.c_str());
        return false;
    }
    return true;
}

} // namespace shell
