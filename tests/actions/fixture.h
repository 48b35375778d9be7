#pragma once

// A small workspace document shared by the tests of this folder:
//   ws_home "My Workspace": cat_text (c_general "general", c_random "random"),
//                           cat_voice collapsed (c_lounge voice "Lounge")
//   ws_beta "Beta":         c_beta "beta" outside any category
//   people: u_ana "Ana", u_bot "Helper Bot" (agent), u_me "Me"
//   c_general: m_1 by Ana "Hello @Me", m_2 reply to m_1 by me,
//              m_3 by Ana with an image and no text, reactions 👍 (Ana, me), 🎉 (Ana)

#include "src/actions/apply_action.h"
#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/structure_mutations.h"

#include <gtest/gtest.h>

namespace chat_actions::testing {

inline std::string const blob_key(64, 'a');

inline void must(document::Result<void> result)
{
    if (!result)
        base::stop("fixture write failed");
}

inline void send(crdt::Document& doc, std::string channel, std::string id, std::string author, std::string text,
    std::optional<std::string> parent = {}, std::optional<document::Attachment> attachment = {})
{
    SendMessage message { std::move(channel), std::move(id), std::move(author), 1782477600, std::move(text),
        std::move(parent), std::move(attachment), {}, {} };
    must(apply_action(doc, message));
}

inline crdt::Document make_fixture()
{
    crdt::Document doc;
    must(document::upsert_workspace(doc, "ws_home", "My Workspace", "MW", 0, 0));
    must(document::upsert_workspace(doc, "ws_beta", "Beta", "B", 1, 1));
    must(document::upsert_category(doc, "cat_text", "ws_home", "Text Channels", 0));
    must(document::upsert_category(doc, "cat_voice", "ws_home", "Voice Channels", 1));
    must(document::set_category_collapsed(doc, "cat_voice", true));
    must(document::upsert_channel(doc, "c_general", "ws_home", "cat_text", "general", "General chat",
        document::ChannelKind::Text, 0));
    must(document::upsert_channel(doc, "c_random", "ws_home", "cat_text", "random", "   ", document::ChannelKind::Text,
        1));
    must(document::upsert_channel(doc, "c_lounge", "ws_home", "cat_voice", "Lounge", "", document::ChannelKind::Voice,
        0));
    must(document::upsert_channel(doc, "c_beta", "ws_beta", "", "beta", "", document::ChannelKind::Text, 0));
    must(document::upsert_user(doc, "u_ana", "Ana", "A", 1, document::PersonStatus::Online));
    must(document::upsert_user(doc, "u_bot", "Helper Bot", "HB", 2, document::PersonStatus::Online));
    must(document::upsert_user(doc, "u_me", "Me", "M", 3, document::PersonStatus::Online));
    // Agents are marked by their own peers; no mutation writes the flag.
    auto users = document::get_map(doc, crdt::ObjId::root(), "users");
    auto bot = users ? document::get_map(doc, *users, "u_bot") : std::nullopt;
    if (!bot || !doc.put(*bot, "agent", crdt::ScalarValue { true }))
        base::stop("fixture agent flag");
    send(doc, "c_general", "m_1", "u_ana", "Hello @Me");
    send(doc, "c_general", "m_2", "u_me", "reply", "m_1");
    send(doc, "c_general", "m_3", "u_ana", "  ", {}, document::ImageAttachment { "photo.png", blob_key, 10, 20 });
    must(document::add_reaction(doc, "c_general", "m_3", "👍", "u_ana"));
    must(document::add_reaction(doc, "c_general", "m_3", "👍", "u_me"));
    must(document::add_reaction(doc, "c_general", "m_3", "🎉", "u_ana"));
    doc.commit();
    return doc;
}

} // namespace chat_actions::testing
