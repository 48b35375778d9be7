#include "src/platform/docsync/change_index.h"

#include <gtest/gtest.h>

#include <set>

namespace docsync {
namespace {

void add_entries(crdt::Document& document, std::string const& prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(document.put(crdt::ObjId::root(), prefix + std::to_string(i), std::int64_t(i)));
        document.commit();
    }
}

// The changes `to` lacks according to its clock, as computed by `from`.
std::vector<std::vector<std::uint8_t>> missing_for(crdt::Document& from, crdt::Document& to)
{
    ChangeIndex from_index;
    ChangeIndex to_index;
    from_index.update(from);
    to_index.update(to);
    return from.changes_since(from_index.heads_covered_by(to_index.clock()));
}

// Both replicas edited while apart, so neither knows the other's heads:
// the clock still names exactly the changes each one lacks.
TEST(ChangeIndex, DivergedReplicasGetExactlyWhatTheyLack)
{
    crdt::Document a;
    add_entries(a, "shared", 50);
    crdt::Document b = a.fork();
    add_entries(a, "a", 7);
    add_entries(b, "b", 3);
    crdt::Document c = b.fork(); // a third actor that B already holds
    add_entries(c, "c", 2);
    ASSERT_TRUE(b.merge(c));

    auto for_b = missing_for(a, b);
    auto for_a = missing_for(b, a);
    EXPECT_EQ(for_b.size(), 7u);
    EXPECT_EQ(for_a.size(), 5u);

    ASSERT_TRUE(b.apply_changes(for_b));
    ASSERT_TRUE(a.apply_changes(for_a));
    EXPECT_EQ(a.heads(), b.heads());
    EXPECT_EQ(a.queued_changes(), 0u);
    EXPECT_TRUE(missing_for(a, b).empty());
}

TEST(ChangeIndex, EmptyPeerGetsEverythingAndIndexGrowsIncrementally)
{
    crdt::Document a;
    ChangeIndex index;
    index.update(a);
    EXPECT_EQ(index.size(), 0u);
    add_entries(a, "x", 4);
    index.update(a);
    EXPECT_EQ(index.size(), 4u);
    EXPECT_EQ(a.changes_since(index.heads_covered_by({})).size(), 4u);
    EXPECT_TRUE(a.changes_since(index.heads_covered_by(index.clock())).empty());
    add_entries(a, "y", 2);
    index.update(a);
    EXPECT_EQ(index.size(), 6u);

    ChangeIndex empty;
    EXPECT_TRUE(empty.is_behind(index.clock()));
    EXPECT_FALSE(index.is_behind(index.clock()));
}

} // namespace
} // namespace docsync
