// A replica in its own process, for the separate-process sync tests:
//   sync_peer DATA_DIR PEER_TICKETS SEND EXPECT [--until-killed]
// writes SEND into its document, syncs with the peers until some value
// equals EXPECT, keeps syncing a little longer so the peers get SEND too,
// and exits 0; exits 1 when EXPECT does not arrive within 30 seconds.
// With --until-killed it keeps syncing after EXPECT arrived, for a test that
// kills it as a crash would (it still gives up after a minute, so that a
// failed test leaves no process behind for long).

#include "src/platform/crdt/document.h"
#include "src/platform/docsync/sync_service.h"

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
    bool until_killed = argc == 6 && std::string(argv[5]) == "--until-killed";
    if (argc != 5 && !until_killed) {
        std::fprintf(stderr, "usage: sync_peer DATA_DIR PEER_TICKETS SEND EXPECT [--until-killed]\n");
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
    // Under a key of its own: a restarted process starts from an empty
    // document, and its value must not compete with the one written before.
    auto key = "m_" + (*service)->public_key().to_text() + "_" + argv[3];
    if (!document.put(crdt::ObjId::root(), key, std::string(argv[3])))
        return 2;

    auto deadline = Clock::now() + (until_killed ? 60s : 30s);
    std::optional<Clock::time_point> seen_at;
    while (Clock::now() < deadline) {
        (*service)->merge_incoming(document);
        (*service)->push_local(document);
        if (!seen_at && has_value(document, argv[4]))
            seen_at = Clock::now();
        if (seen_at && !until_killed && Clock::now() - *seen_at > 1500ms)
            return 0;
        pollfd fd { (*service)->wake_fd(), POLLIN, 0 };
        ::poll(&fd, 1, 20);
    }
    if (seen_at)
        return 0;
    std::fprintf(stderr, "sync_peer: \"%s\" never arrived\n", argv[4]);
    return 1;
}
