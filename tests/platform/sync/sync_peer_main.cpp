// A replica in its own process, for the separate-process sync test:
//   sync_peer DATA_DIR PEER_TICKETS SEND EXPECT
// writes SEND into its document, syncs with the peers until some value
// equals EXPECT, keeps syncing a little longer so the peers get SEND too,
// and exits 0; exits 1 when EXPECT does not arrive within 30 seconds.

#include "src/platform/crdt/document.h"
#include "src/platform/sync/sync_service.h"

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool has_value(crdt::Document const& document, std::string const& expected)
{
    for (auto const& [key, value] : document.map_entries(crdt::ObjId::root())) {
        if (auto const* text = std::get_if<std::string>(&value); text && *text == expected)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: sync_peer DATA_DIR PEER_TICKETS SEND EXPECT\n");
        return 2;
    }
    docsync::SyncOptions options;
    options.data_dir = argv[1];
    options.peer_list = argv[2];
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto service = docsync::SyncService::create(options);
    if (!service) {
        std::fprintf(stderr, "sync_peer: %s\n", std::string(docsync::to_text(service.error())).c_str());
        return 2;
    }
    crdt::Document document;
    if (!document.put(crdt::ObjId::root(), "m_" + (*service)->public_key().to_text(), std::string(argv[3])))
        return 2;

    auto deadline = Clock::now() + 30s;
    std::optional<Clock::time_point> seen_at;
    while (Clock::now() < deadline) {
        (*service)->merge_incoming(document);
        (*service)->push_local(document);
        if (!seen_at && has_value(document, argv[4]))
            seen_at = Clock::now();
        if (seen_at && Clock::now() - *seen_at > 1500ms)
            return 0;
        pollfd fd { (*service)->wake_fd(), POLLIN, 0 };
        ::poll(&fd, 1, 20);
    }
    std::fprintf(stderr, "sync_peer: \"%s\" never arrived\n", argv[4]);
    return 1;
}
