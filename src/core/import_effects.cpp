// Sharing files: starting an import, posting its result, and redrawing
// shared content that peers delivered.

#include "src/core/area_effects.h"
#include "src/core/chat_app.h"
#include "src/core/clock.h"
#include "src/core/view_refresh.h"
#include "src/document/ids.h"
#include "src/platform/store/blob_requests.h"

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
    if (file.width != 0 && file.height != 0)
        return document::ImageAttachment { file.name, file.key, file.width, file.height };
    return document::FileAttachment { file.name, file.key, file.size };
}

} // namespace

chat_actions::ImportStart ChatApp::start_import(std::string const& channel, std::string const& path)
{
    if (!writable() || pending_import)
        return chat_actions::ImportStart::Refused;
    if (import_requests == std::numeric_limits<std::uint64_t>::max()) {
        attachment_status = "Attachment import unavailable: request counter exhausted\n";
        return chat_actions::ImportStart::Refused;
    }
    auto request = import_requests++;
    pending_import = PendingImport { request, channel, presence.identity.user_id };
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
