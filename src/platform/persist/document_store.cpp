#include "src/platform/persist/document_store.h"

#include "src/platform/persist/file_document_store.h"
#include "src/platform/persist/memory_document_store.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace persist {

namespace {

constexpr char const* default_file_name = "document.automerge";

std::optional<std::filesystem::path> home_dir()
{
    char const* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::filesystem::path(home);
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir
        || found->pw_dir[0] == '\0')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

bool same_file_name(std::filesystem::path const& a, std::filesystem::path const& b)
{
    return a.lexically_normal() == b.lexically_normal();
}

} // namespace

std::filesystem::path default_document_path(AppKey const& app)
{
    std::optional<std::filesystem::path> data_home;
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data_home = std::filesystem::path(xdg);
    else if (auto home = home_dir())
        data_home = *home / ".local" / "share";
    if (!data_home)
        return default_file_name;
    return *data_home / app.app_id / default_file_name;
}

base::Result<std::unique_ptr<DocumentStore>, StoreError>
open_migrating(AppKey const& app, Options const& options, std::filesystem::path const& path)
{
    auto old_path = default_document_path(app);
    std::optional<std::filesystem::path> migrate_from;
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
