#pragma once

// The peers this replica has synced with, remembered in the data directory
// ("sync-peers.json") so that they are reconnected, and allowed in, on the
// next start even when VUMA_CHAT_PEERS no longer lists them.

#include "src/platform/p2p/endpoint_addr.h"

#include <filesystem>
#include <vector>

namespace docsync {

constexpr char peers_file[] = "sync-peers.json";

enum class RememberOutcome {
    Unchanged,
    Updated,
};

class PeerBook {
public:
    // Reads the file. A missing file is an empty book; an unreadable or
    // malformed one is moved aside (".bad") when the book is next saved, so
    // nothing the user might want back is overwritten.
    static PeerBook load(std::filesystem::path const& data_dir);

    std::vector<p2p::EndpointAddr> const& peers() const { return m_peers; }
    // Adds the peer, or replaces the stored ticket of the same key.
    RememberOutcome remember(p2p::EndpointAddr const& peer);
    // Writes the file atomically; false when it could not be written.
    bool save();

private:
    std::filesystem::path m_path;
    std::vector<p2p::EndpointAddr> m_peers;
    bool m_damaged_file = false;
};

} // namespace docsync
