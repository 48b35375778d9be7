#pragma once

// Helpers for document tests: committing and comparing heads, so a test can
// assert that a mutation made no change at all.

#include "src/document/error.h"
#include "src/platform/crdt/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace document::testing {

using Heads = std::vector<crdt::ChangeHash>;

// Commits pending ops and returns the heads afterwards.
inline Heads commit_heads(crdt::Document& doc)
{
    doc.commit();
    return doc.heads();
}

using Mutation = std::function<Result<void>(crdt::Document&)>;

// Applies `mutation` once (expecting a change) and again (expecting none).
inline void expect_changes_once(crdt::Document& doc, Mutation const& mutation)
{
    Heads before = commit_heads(doc);
    ASSERT_TRUE(mutation(doc).has_value());
    Heads after_first = commit_heads(doc);
    EXPECT_NE(before, after_first) << "the first application changed nothing";
    ASSERT_TRUE(mutation(doc).has_value());
    EXPECT_EQ(after_first, commit_heads(doc)) << "the second application wrote again";
}

// Applies `mutation` on one replica, merges it into a second replica, then
// applies it there too: the second replica must make no new change.
inline void expect_no_change_on_replica(crdt::Document& doc, Mutation const& mutation)
{
    commit_heads(doc);
    crdt::Document replica = doc.fork();
    ASSERT_TRUE(mutation(doc).has_value());
    Heads applied = commit_heads(doc);
    ASSERT_TRUE(replica.merge(doc).has_value());
    ASSERT_EQ(applied, commit_heads(replica));
    ASSERT_TRUE(mutation(replica).has_value());
    EXPECT_EQ(applied, commit_heads(replica)) << "the replica that had the change wrote again";
}

} // namespace document::testing
