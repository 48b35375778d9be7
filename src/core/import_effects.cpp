// Sharing files: starting an import, posting its result, and redrawing
// shared content that peers delivered.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/core/clock.h"
#include "src/core/view_refresh.h"
#include "src/document/ids.h"
#include "src/platform/base/hex.h"
#include "src/platform/store/blob_requests.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace core {

namespace {

// The keys of every attachment the document's messages carry: what a full
// store must keep.
std::vector<std::string> referenced_keys(crdt::Document const& doc, ViewLists const& lists)
{
    std::vector<std::string> keys;
    for (auto const& message : all_messages(doc, lists)) {
        if (message.attachment)
            keys.push_back(document::attachment_blob(*message.attachment));
    }
    return keys;
}

document::Attachment attachment_for(ImportedFile const& file)
{
    if (file.video)
        return document::VideoAttachment { file.name, file.key, 0, 0, file.size };
    // A picture larger than any message may describe is still shared, as a
    // file: posted as an image it would be refused after "Attachment shared".
    constexpr std::uint32_t max_side = 16384;
    if (file.width != 0 && file.height != 0 && file.width <= max_side && file.height <= max_side)
        return document::ImageAttachment { file.name, file.key, file.width, file.height };
    return document::FileAttachment { file.name, file.key, file.size };
}

// More than this many files waiting is more likely a slip than a wish.
constexpr std::size_t max_queued_imports = 32;

void start_next_queued_import(ChatApp& app)
{
    while (!app.pending_import && !app.queued_imports.empty()) {
        auto [channel, path] = std::move(app.queued_imports.front());
        app.queued_imports.pop_front();
        if (app.start_import(channel, path) != chat_actions::ImportStart::Started)
            app.queued_imports.clear(); // the rest would be refused alike
    }
}

void remove_pasted_file(ChatApp& app, std::string const& path)
{
    auto it = std::find(app.pasted_files.begin(), app.pasted_files.end(), path);
    if (it == app.pasted_files.end())
        return;
    app.pasted_files.erase(it);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
}

} // namespace

std::optional<std::vector<std::string>> file_uris(std::string_view text)
{
    std::vector<std::string> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (!line.starts_with("file://"))
            return std::nullopt;
        line.remove_prefix(7);
        if (line.starts_with("localhost/"))
            line.remove_prefix(9);
        if (!line.starts_with('/'))
            return std::nullopt; // another machine's file
        std::string path;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '%') {
                path += line[i];
                continue;
            }
            std::uint8_t decoded = 0;
            if (i + 2 >= line.size() || !base::hex_decode(line.substr(i + 1, 2), { &decoded, 1 }) || decoded == 0)
                return std::nullopt;
            path += static_cast<char>(decoded);
            i += 2;
        }
        paths.push_back(std::move(path));
    }
    if (paths.empty())
        return std::nullopt;
    return paths;
}

bool share_files(ChatApp& app, std::vector<std::string> const& paths)
{
    if (!app.writable() || app.view.current_channel.empty() || paths.empty())
        return false;
    for (auto const& path : paths) {
        if (app.queued_imports.size() >= max_queued_imports)
            break;
        app.queued_imports.emplace_back(app.view.current_channel, path);
    }
    start_next_queued_import(app);
    return true;
}

bool share_pasted_image(ChatApp& app, std::vector<std::uint8_t> const& png)
{
    if (!app.writable() || app.view.current_channel.empty())
        return false;
    auto pattern = (std::filesystem::temp_directory_path() / "vuma-paste-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        app.attachment_status = "Attachment import failed: could not read file";
        return true;
    }
    auto file = std::filesystem::path(pattern) / "Pasted image.png";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
            app.attachment_status = "Attachment import failed: could not read file";
            return true;
        }
    }
    app.pasted_files.push_back(file.string());
    return share_files(app, { file.string() });
}

chat_actions::ImportStart ChatApp::start_import(std::string const& channel, std::string const& path)
{
    if (!writable() || pending_import)
        return chat_actions::ImportStart::Refused;
    if (import_requests == std::numeric_limits<std::uint64_t>::max()) {
        attachment_status = "Attachment import unavailable: request counter exhausted\n";
        return chat_actions::ImportStart::Refused;
    }
    auto request = import_requests++;
    pending_import = PendingImport { request, channel, presence.identity.user_id, path };
    attachment_status = "Preparing attachment…";
    start_import_worker(import_queue, path, request, std::nullopt,
        [weak = std::weak_ptr<p2p::WakeSignal>(m_wake)] {
            if (auto wake = weak.lock())
                wake->notify();
        });
    return chat_actions::ImportStart::Started;
}

void ChatApp::poll_imports(crdt::Document& doc)
{
    auto result = import_queue->take();
    if (!result)
        return;
    if (!pending_import || pending_import->request != result->request) {
        attachment_status = "Attachment import discarded: stale result";
        return;
    }
    if (auto* full = std::get_if<StoreFull>(&result->outcome)) {
        // Once more, now allowed to evict what no message uses; the import
        // stays pending under the same request.
        start_import_worker(import_queue, full->path, result->request, referenced_keys(doc, lists),
            [weak = std::weak_ptr<p2p::WakeSignal>(m_wake)] {
                if (auto wake = weak.lock())
                    wake->notify();
            });
        return;
    }
    auto pending = std::move(*pending_import);
    pending_import.reset();
    remove_pasted_file(*this, pending.path);
    start_next_queued_import(*this);
    if (auto* failure = std::get_if<std::string>(&result->outcome)) {
        attachment_status = "Attachment import failed: " + *failure;
        return;
    }
    if (!writable()) {
        attachment_status = "Attachment import cancelled: permission changed";
        return;
    }
    auto const& file = std::get<ImportedFile>(result->outcome);
    chat_actions::SendMessage message;
    message.channel = pending.channel;
    message.id = document::new_id("m_");
    message.author = pending.author;
    message.ts = now_seconds();
    message.attachment = attachment_for(file);
    apply(message);
    view.scroll_from_bottom = 0;
    attachment_status = "Attachment shared";
}

void ChatApp::take_arrived_blobs()
{
    // Cards ask for a picture only once its bytes are held, so most arrivals
    // find nothing to redo. One that does: bytes the store evicted when it
    // was full, after a card had asked for them, failed to load; a peer sent
    // them again, and the card must not stay broken. Taking the list also
    // keeps it from growing.
    for (auto const& key : store::take_arrived_blobs()) {
        if (images)
            images->retry(document::display_uri(key));
    }
}

void pick_attachment(ChatApp& app, chat_ui::HitTarget const& target)
{
    (void)app.start_import(app.view.current_channel, target.id);
}

} // namespace core
