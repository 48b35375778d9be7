/*
 * Gathers the sync options from the store's location and the environment, then tries to create the
 * service. Bad relay entries and rejected tickets are only reported, while a failed creation gives
 * null.
 */
#include "src/platform/shell/document_sync.h"

#include "src/platform/docsync/peer_tickets.h"
#include "src/platform/p2p/relay_settings.h"

#include <cstdio>

namespace shell {

std::unique_ptr<docsync::SyncService> start_document_sync(persist::DocumentStore const& store)
{
    if (store.path().empty())
        return nullptr;
    docsync::SyncOptions options;
    // A bare file name has an empty parent, so "notes.db" uses the current directory, while
    // "data/notes.db" uses "data".
    options.data_dir = store.path().parent_path().empty() ? "." : store.path().parent_path();
    options.peer_list = docsync::peer_list_from_environment();
    auto relays = p2p::relay_settings_from_environment(options.data_dir);
    for (auto const& problem : relays.problems)
        std::fprintf(stderr, "vuma: relay: %s\n", problem.c_str());
    options.relays = std::move(relays.servers);
    auto service = docsync::SyncService::create(options);
    if (!service) {
        std::fprintf(stderr, "vuma: sync off: %s\n", docsync::describe(service.error(), options.data_dir).c_str());
        return nullptr;
    }
    // Peers are read from the created service, so a bad ticket costs that peer and not the sync.
    for (auto const& rejected : (*service)->rejected_tickets())
        std::fprintf(stderr, "vuma: %s: not a ticket: %s\n", docsync::peers_variable, rejected.c_str());
    return std::move(service).value();
}

} // namespace shell
