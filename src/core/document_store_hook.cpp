/*
 * Picks how the workspace store is opened: with a data directory it goes through open_migrating,
 * otherwise through a plain open.
 */
#include "src/core/document_store_hook.h"

#include "src/core/data_dir.h"

namespace core {

base::Result<std::unique_ptr<persist::DocumentStore>, persist::StoreError> open_document_store(
    persist::AppKey const& app, persist::Options const& options)
{
    if (auto dir = chat_data_dir())
        return persist::open_migrating(app, options, *dir / document_file_name);
    return persist::open(app, options);
}

} // namespace core
