/*
 * Keeps a list of peer addresses, one per key, and converts it to and from a JSON file. Loading
 * keeps whatever entries it can parse and flags the file as damaged if something did not; the flag
 * is acted on only in save(). remember() changes memory alone, so its caller has to save
 * afterwards.
 */
#include "src/platform/docsync/peer_book.h"

#include "src/platform/base/atomic_file.h"
#include "src/platform/docsync/small_file.h"

#include <nlohmann/json.hpp>
#include <system_error>

namespace docsync {

PeerBook PeerBook::load(std::filesystem::path const& data_dir)
{
    PeerBook book;
    book.m_path = data_dir / peers_file;
    std::error_code error;
    if (!std::filesystem::exists(book.m_path, error))
        return book;
    auto text = read_small_file(book.m_path);
    // With exceptions turned off, a syntax error gives a discarded value, which the next test
    // catches along with a wrong shape.
    nlohmann::json document = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!text || document.is_discarded() || !document.is_object() || !document.contains("peers")
        || !document["peers"].is_array()) {
        book.m_damaged_file = true;
        return book;
    }
    for (auto const& entry : document["peers"]) {
        auto addr = p2p::EndpointAddr::from_json(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (addr)
            book.remember(*addr);
        else
            book.m_damaged_file = true;
    }
    return book;
}

RememberOutcome PeerBook::remember(p2p::EndpointAddr const& peer)
{
    for (auto& known : m_peers) {
        if (known.id != peer.id)
            continue;
        if (known == peer)
            return RememberOutcome::Unchanged;
        known = peer;
        return RememberOutcome::Updated;
    }
    m_peers.push_back(peer);
    return RememberOutcome::Updated;
}

bool PeerBook::save()
{
    if (m_damaged_file) {
        std::filesystem::path aside = m_path;
        aside += ".bad";
        std::error_code error;
        std::filesystem::rename(m_path, aside, error);
        m_damaged_file = false;
    }
    nlohmann::json peers = nlohmann::json::array();
    for (auto const& peer : m_peers) {
        // An address whose text does not parse as JSON is left out, and the rest are still
        // written.
        auto value = nlohmann::json::parse(peer.to_json(), nullptr, false);
        if (!value.is_discarded())
            peers.push_back(std::move(value));
    }
    nlohmann::json document = { { "peers", std::move(peers) } };
    auto text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    auto written = base::write_file_atomically(m_path, text, { .mode = 0600 });
    // An error that reports the file as replaced still counts as saved, since the new contents are
    // in place.
    return written || written.error().replaced();
}

} // namespace docsync
