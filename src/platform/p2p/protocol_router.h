#pragma once

#include "src/platform/p2p/connection_handler.h"
#include "src/platform/p2p/public_key.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace p2p {

// Maps ALPN protocol names to the handlers of accepted connections. A
// connection offering none of the registered names fails its handshake.
class ProtocolRouter {
public:
    using HandlerFactory = std::function<std::unique_ptr<ConnectionHandler>()>;
    // Told when a handler ends its connection with an error message. Runs on
    // the endpoint's event loop thread.
    using ErrorSink = std::function<void(std::string const& alpn, PublicKey const& peer, std::string const& message)>;

    // Registers (or replaces) the handler factory of one protocol name.
    ProtocolRouter& accept(std::string alpn, HandlerFactory factory);
    ProtocolRouter& on_handler_error(ErrorSink sink);

    std::vector<std::string> protocol_names() const;
    // A new handler for the protocol, or null when it is not registered.
    std::unique_ptr<ConnectionHandler> create_handler(std::string const& alpn) const;
    void report_error(std::string const& alpn, PublicKey const& peer, std::string const& message) const;

private:
    std::map<std::string, HandlerFactory> m_factories;
    ErrorSink m_error_sink;
};

} // namespace p2p
