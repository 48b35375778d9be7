/*
 * Keeps plain lists free of duplicates by searching before each insertion, so entries stay in the
 * order they were first added.
 */
#pragma once

#include "src/calls/media_kind.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace calls {

// The published-kind set and known-peer list both transports keep.
struct MediaBookkeeping {
    std::vector<MediaKind> published;
    std::vector<std::pair<std::string, uint8_t>> peers;

    void start_publishing(MediaKind kind)
    {
        if (std::find(published.begin(), published.end(), kind) == published.end())
            published.push_back(kind);
    }
    void stop_publishing(MediaKind kind) { std::erase(published, kind); }
    void note_peer(std::string const& user_id, uint8_t flags)
    {
        // The pair is compared as a whole: the same user with different flags is added as a
        // further entry.
        std::pair<std::string, uint8_t> entry(user_id, flags);
        if (std::find(peers.begin(), peers.end(), entry) == peers.end())
            peers.push_back(std::move(entry));
    }
};

} // namespace calls
