/*
 * Builds applications and documents for tests, with fixed values for what a test rarely cares
 * about and ids, order and kind left to the caller. The add helpers hand the result of their
 * mutation to expect_ok, so a refused edit shows up as a test failure where it happens.
 */
#pragma once

// Small builders for application tests: a live application with a fixed
// identity, and documents with workspaces, channels and messages.

#include "src/calls/simulated_media_transport.h"
#include "src/core/chat_app.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace core::testing {

inline LocalIdentity ada()
{
    return LocalIdentity { "u_ada", "Ada Lovelace", "AL", 5 };
}

// What the factory makes, without reading this machine's identity or
// starting a network endpoint.
inline std::unique_ptr<ChatApp> live_app(LocalIdentity identity = ada())
{
    return ChatApp::create_live(std::move(identity), std::make_unique<calls::SimulatedMediaTransport>());
}

// ASSERT_TRUE returns from this function only, so the caller goes on after a failure.
inline void expect_ok(document::Result<void> const& result)
{
    ASSERT_TRUE(result.has_value()) << document::describe(result.error());
}

inline void add_workspace(crdt::Document& doc, std::string const& id, std::int64_t order)
{
    expect_ok(document::upsert_workspace(doc, id, id, "WS", 0, order));
}

// The id serves as the name too: c_design is shown as "# c_design".
inline void add_channel(crdt::Document& doc, std::string const& id, std::string const& workspace, std::int64_t order,
    document::ChannelKind kind = document::ChannelKind::Text)
{
    expect_ok(document::upsert_channel(doc, id, workspace, "", id, "", kind, order));
}

inline void add_person(crdt::Document& doc, std::string const& id, std::string const& name)
{
    expect_ok(document::upsert_user(doc, id, name, "XX", 1, document::PersonStatus::Idle));
}

inline void add_message(crdt::Document& doc, std::string const& channel, std::string const& id,
    std::string const& author, std::optional<std::string> parent = std::nullopt)
{
    document::NewMessage message;
    message.author = author;
    // The same for every message made here, so ts can't tell which came first.
    message.ts = 1700000000;
    message.text = "hello from " + author;
    message.parent = std::move(parent);
    expect_ok(document::insert_message(doc, channel, id, message));
}

inline std::vector<crdt::ChangeHash> commit_heads(crdt::Document& doc)
{
    // Commits first, so that the heads take in edits still pending.
    doc.commit();
    return doc.heads();
}

} // namespace core::testing
