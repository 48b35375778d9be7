/*
 * Keeps one handler factory per protocol name in a sorted map, so names are listed in alphabetical
 * order, and runs the matching factory afresh for each handler requested. Errors go to an optional
 * sink and are dropped without one.
 */
#include "src/platform/p2p/protocol_router.h"

namespace p2p {

ProtocolRouter& ProtocolRouter::accept(std::string alpn, HandlerFactory factory)
{
    m_factories[std::move(alpn)] = std::move(factory);
    return *this;
}

ProtocolRouter& ProtocolRouter::on_handler_error(ErrorSink sink)
{
    m_error_sink = std::move(sink);
    return *this;
}

std::vector<std::string> ProtocolRouter::protocol_names() const
{
    std::vector<std::string> names;
    for (auto const& [name, factory] : m_factories)
        names.push_back(name);
    return names;
}

std::unique_ptr<ConnectionHandler> ProtocolRouter::create_handler(std::string const& alpn) const
{
    auto found = m_factories.find(alpn);
    // A name registered with an empty factory counts as unregistered; calling an empty
    // std::function would throw.
    if (found == m_factories.end() || !found->second)
        return nullptr;
    return found->second();
}

void ProtocolRouter::report_error(std::string const& alpn, PublicKey const& peer, std::string const& message) const
{
    if (m_error_sink)
        m_error_sink(alpn, peer, message);
}

} // namespace p2p
