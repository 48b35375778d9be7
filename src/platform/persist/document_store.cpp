/*
 * Picks the file and the kind of store behind a workspace document. Both file openers go through
 * FileDocumentStore::create() and pass its error on; the migrating one also names the default
 * location as a source to copy from.
 */
#include "src/platform/persist/document_store.h"

#include "src/platform/base/home_dir.h"
#include "src/platform/persist/file_document_store.h"
#include "src/platform/persist/memory_document_store.h"

namespace persist {

namespace {

constexpr char const* default_file_name = "document.automerge";

// Compares the text of the paths without touching the disk, so "a/./b" equals "a/b", missing files
// are fine and symbolic links are not followed.
bool same_file_name(std::filesystem::path const& a, std::filesystem::path const& b)
{
    return a.lexically_normal() == b.lexically_normal();
}

} // namespace

std::filesystem::path default_document_path(AppKey const& app)
{
    auto data_home = base::xdg_data_home();
    if (!data_home)
        return default_file_name;
    return *data_home / app.app_id / default_file_name;
}

base::Result<std::unique_ptr<DocumentStore>, StoreError> open_migrating(AppKey const& app, Options const& options,
    std::filesystem::path const& path)
{
    auto old_path = default_document_path(app);
    std::optional<std::filesystem::path> migrate_from;
    // When the caller asks for the default location itself, there is nothing to migrate from.
    if (!same_file_name(old_path, path))
        migrate_from = old_path;
    auto store = TRY(FileDocumentStore::create(path, options, migrate_from));
    return std::unique_ptr<DocumentStore>(std::move(store));
}

base::Result<std::unique_ptr<DocumentStore>, StoreError> open(AppKey const& app, Options const& options)
{
    auto store = TRY(FileDocumentStore::create(default_document_path(app), options));
    return std::unique_ptr<DocumentStore>(std::move(store));
}

std::unique_ptr<DocumentStore> in_memory()
{
    return std::make_unique<MemoryDocumentStore>();
}

} // namespace persist
