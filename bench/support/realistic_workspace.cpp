/*
 * Builds a made-up team chat history of a given number of messages and keeps it as a document file
 * that benchmarks open again. Generator writes the workspaces, then the people, then the messages
 * with their replies, reactions, edits and read markers, each commit under its person's actor id
 * and a simulated time that never goes back. ChatText supplies wording and ids, and its one random
 * generator feeds every draw. The finished document is saved under a name holding the size and the
 * generator version; the loading functions reuse that file if it passes their checks and build it
 * again otherwise.
 */
#include "bench/support/realistic_workspace.h"

#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/structure_mutations.h"
#include "src/platform/base/atomic_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <unistd.h>

#ifndef VUMA_BENCH_DATA_DIR
// Used when the environment variable of the same name is unset or empty. The path is relative, so
// the files land under the directory the program is started from unless the build defines another.
#define VUMA_BENCH_DATA_DIR "bench-data"
#endif

namespace bench_support {

namespace {

using document::ChannelKind;
using document::PersonStatus;

// ---- who

struct PersonSeed {
    char const* id;
    char const* name;
    char const* initials;
};

// A person's position here is their identity in the rest of the generator: founder, local_person,
// the workspace creators, member_of and the author weights all go by index. Reordering or
// inserting entries therefore changes who writes what, and needs a new
// realistic_generator_version, as files already cached under the old one would still be accepted.
constexpr PersonSeed person_seeds[] = {
    { "u_amara", "Amara Okafor", "AO" },
    { "u_jonas", "Jonas Weber", "JW" },
    { "u_priya", "Priya Raman", "PR" },
    { "u_mateo", "Mateo García", "MG" },
    { "u_hannah", "Hannah Kim", "HK" },
    { "u_lukas", "Lukáš Novák", "LN" },
    { "u_sofia", "Sofia Rossi", "SR" },
    { "u_daniel", "Daniel Mensah", "DM" },
    { "u_yuki", "Yuki Tanaka", "YT" },
    { "u_olivia", "Olivia Brown", "OB" },
    { "u_ahmed", "Ahmed Hassan", "AH" },
    { "u_chloe", "Chloé Martin", "CM" },
    { "u_ben", "Ben Carter", "BC" },
    { "u_ingrid", "Ingrid Larsen", "IL" },
    { "u_ravi", "Ravi Patel", "RP" },
    { "u_emma", "Emma Schulz", "ES" },
    { "u_kwame", "Kwame Asante", "KA" },
    { "u_lucia", "Lucía Fernández", "LF" },
    { "u_tom", "Tom O'Brien", "TO" },
    { "u_mei", "Mei Chen", "MC" },
    { "u_noah", "Noah Fischer", "NF" },
    { "u_aisha", "Aisha Bello", "AB" },
    { "u_erik", "Erik Johansson", "EJ" },
    { "u_zoe", "Zoë Dubois", "ZD" },
    { "u_carlos", "Carlos Silva", "CS" },
    { "u_nadia", "Nadia Petrova", "NP" },
    { "u_sam", "Sam Taylor", "ST" },
    { "u_fatima", "Fatima Zahra", "FZ" },
    { "u_oliver", "Oliver Wright", "OW" },
    { "u_leila", "Leila Haddad", "LH" },
    { "u_marek", "Marek Kowalski", "MK" },
    { "u_grace", "Grace Wanjiru", "GW" },
    { "u_felix", "Felix Braun", "FB" },
    { "u_anya", "Anya Ivanova", "AI" },
    { "u_diego", "Diego Morales", "DM" },
    { "u_hana", "Hana Yamamoto", "HY" },
    { "u_liam", "Liam Murphy", "LM" },
    { "u_sara", "Sara Lindqvist", "SL" },
    { "u_tariq", "Tariq Aziz", "TA" },
    { "u_thao", "Nguyễn Thảo", "NT" },
};
constexpr std::size_t person_count = std::size(person_seeds);
static_assert(person_count == 40);

// Both are indexes into person_seeds.
constexpr std::size_t founder = 0;
constexpr std::size_t local_person = 2;

// The SplitMix64 step: an addition, then xor-shifts and multiplications by odd constants, all
// wrapping modulo 2^64. Each of these can be undone, so different inputs give different outputs,
// and make_people relies on that to give each person an actor id of their own.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::vector<RealisticPerson> make_people()
{
    std::vector<RealisticPerson> people;
    for (std::size_t p = 0; p < person_count; ++p) {
        RealisticPerson person;
        person.id = person_seeds[p].id;
        person.name = person_seeds[p].name;
        person.initials = person_seeds[p].initials;
        // The founder's record is the one the home seed wrote: colour 0.
        person.color_idx = p == founder ? 0 : static_cast<std::int64_t>(p % 8);
        // Most people are around; some away, a few busy or gone for the day.
        // The local user is online, as their own app last wrote it.
        static constexpr PersonStatus statuses[] = { PersonStatus::Online, PersonStatus::Online, PersonStatus::Idle,
            PersonStatus::Online, PersonStatus::Offline, PersonStatus::Online, PersonStatus::Dnd,
            PersonStatus::Online };
        // 5 and 8 share no factor, so eight people in a row pass through all eight entries in a
        // scattered order: person 1 takes entry 5 (online), person 4 entry 20 % 8 = 4 (offline),
        // person 6 entry 30 % 8 = 6 (do not disturb).
        person.status = p == local_person || p == founder ? PersonStatus::Online : statuses[(p * 5) % 8];
        auto a = mix(0x7675'6d61'0000'0000ULL + p), b = mix(a);
        // The bytes are taken by shifting, lowest first, rather than copied from memory, so the
        // 16-byte id is the same on machines of either byte order. The first half comes from a,
        // the second from b.
        for (std::size_t i = 0; i < 8; ++i) {
            person.actor[i] = static_cast<std::uint8_t>(a >> (8 * i));
            person.actor[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
        }
        people.push_back(std::move(person));
    }
    return people;
}

// ---- where

struct WorkspaceSeed {
    char const* id;
    char const* name;
    char const* glyph;
    std::int64_t color_idx;
    std::int64_t order;
    // Index into person_seeds. It should be someone member_of accepts for this workspace, as 1 and
    // 6 are for theirs.
    std::size_t creator;
};

// The home workspace's id, glyph and colour are the home seed's; its
// founder named it later.
constexpr WorkspaceSeed workspace_seeds[] = {
    { "ws_home", "Northwind", "NW", 0, 0, founder },
    { "ws_platform", "Platform", "PL", 3, 1, 1 },
    { "ws_community", "Community", "CO", 5, 2, 6 },
};

struct CategorySeed {
    char const* id;
    char const* workspace;
    char const* name;
    std::int64_t order;
};

// The entries whose id starts with cat_home must match the two categories write_structure puts in
// its first commit: its loop skips that prefix, so a new home category named that way would not be
// written.
constexpr CategorySeed category_seeds[] = {
    { "cat_home_text", "ws_home", "Channels", 0 }, // home seed
    { "cat_home_voice", "ws_home", "Voice", 1 },   // home seed
    { "cat_plat_eng", "ws_platform", "Engineering", 0 },
    { "cat_plat_ops", "ws_platform", "Operations", 1 },
    { "cat_plat_voice", "ws_platform", "Voice", 2 },
    { "cat_comm_main", "ws_community", "Community", 0 },
    { "cat_comm_voice", "ws_community", "Voice", 1 },
};

struct ChannelSeed {
    char const* id;
    char const* workspace;
    char const* category;
    char const* name;
    char const* topic;
    ChannelKind kind;
    std::int64_t order;
    // Relative weight for WeightedPick, which divides by nothing but its own total; the present
    // values add up to 1, but they need not. A share of 0 keeps messages out of the voice
    // channels.
    double share; // of all messages
};

// Text channels of one workspace have distinct orders, so "general" (0) is
// the one the app opens first.
constexpr ChannelSeed channel_seeds[] = {
    { "c_general", "ws_home", "cat_home_text", "general", "", ChannelKind::Text, 0, 0.28 },
    { "c_lounge", "ws_home", "cat_home_voice", "Lounge", "", ChannelKind::Voice, 0, 0 },
    { "c_engineering", "ws_home", "cat_home_text", "engineering", "Architecture, reviews and the build",
        ChannelKind::Text, 1, 0.09 },
    { "c_random", "ws_home", "cat_home_text", "random", "Watercooler and off-topic", ChannelKind::Text, 2, 0.07 },
    { "c_announcements", "ws_home", "cat_home_text", "announcements", "Company news; discuss in threads",
        ChannelKind::Text, 3, 0.01 },
    { "c_design", "ws_home", "cat_home_text", "design", "Mockups, critique and the style guide", ChannelKind::Text, 4,
        0.05 },
    { "c_product", "ws_home", "cat_home_text", "product", "Roadmap, plans and what customers tell us",
        ChannelKind::Text, 5, 0.05 },
    { "c_standup", "ws_home", "cat_home_voice", "Standup", "", ChannelKind::Voice, 1, 0 },
    { "c_backend", "ws_platform", "cat_plat_eng", "backend", "Services, storage and the sync relay", ChannelKind::Text,
        0, 0.06 },
    { "c_frontend", "ws_platform", "cat_plat_eng", "frontend", "The desktop client and its toolkit", ChannelKind::Text,
        1, 0.05 },
    { "c_infra", "ws_platform", "cat_plat_ops", "infra", "Clusters, CI runners, costs", ChannelKind::Text, 2, 0.06 },
    { "c_deploys", "ws_platform", "cat_plat_ops", "deploys", "Every release, announced before it ships",
        ChannelKind::Text, 3, 0.05 },
    { "c_incidents", "ws_platform", "cat_plat_ops", "incidents", "Open an incident thread per page", ChannelKind::Text,
        4, 0.02 },
    { "c_war_room", "ws_platform", "cat_plat_voice", "War Room", "", ChannelKind::Voice, 0, 0 },
    { "c_help", "ws_community", "cat_comm_main", "help", "Ask anything; search first", ChannelKind::Text, 0, 0.09 },
    { "c_showcase", "ws_community", "cat_comm_main", "showcase", "Things you built", ChannelKind::Text, 1, 0.02 },
    { "c_offtopic", "ws_community", "cat_comm_main", "off-topic", "", ChannelKind::Text, 2, 0.06 },
    { "c_events", "ws_community", "cat_comm_main", "events", "Meetups, talks, conferences", ChannelKind::Text, 3,
        0.01 },
    { "c_feedback", "ws_community", "cat_comm_main", "feedback", "Tell us what hurts", ChannelKind::Text, 4, 0.03 },
    { "c_hangout", "ws_community", "cat_comm_voice", "Hangout", "", ChannelKind::Voice, 0, 0 },
};

// Decides who can write, react or be mentioned in a workspace's channels. The local person belongs
// to all of them, so their app has every channel to show. By index, the platform workspace takes
// the first 26 people.
bool member_of(std::size_t person, std::string_view workspace)
{
    if (person == local_person || workspace == "ws_home")
        return true;
    if (workspace == "ws_platform")
        return person < 26;
    // Leaves out 1, 5, 9 and so on up to 37, which makes 30 members of 40.
    return person % 4 != 1; // ws_community
}

// ---- what

constexpr char const* short_lines[] = { "ok", "thanks!", "lgtm", "on it", "👍", "sounds good", "haha", "nice 🎉", "brb",
    "can do", "merged", "+1", "yes", "no worries", "will check after lunch", "done ✅", "same here", "good catch",
    "ship it 🚀", "agreed", "looking now", "ty", "ah, got it", "yep, that's the one", "not yet", "fixed in main",
    "I'll take it", "ping me when it's up", "back", "ooh", "🙏", "noted", "makes sense", "one sec", "wfh today",
    "running 5 min late", "☕ first", "lol", "interesting…", "+1 to that" };

constexpr char const* sentences[] = { "The deploy went out at noon and the error rate is back to normal.",
    "Can someone review my pull request before the end of the day?",
    "I think the flaky test is the one that waits on the relay timeout.",
    "We moved the design review to Thursday because half the team is out tomorrow.",
    "Staging is green again after we rolled back the config change.",
    "Does anyone know why the build cache misses on every second run?",
    "The new onboarding flow tested well with the five people we showed it to.",
    "Heads up: the database migration takes about twenty minutes on the big tenants.",
    "I left some comments on the doc, mostly about naming.",
    "Customers keep asking for a way to export a whole channel.",
    "The dashboard shows p99 latency doubling every night around 02:00 UTC.",
    "Let's keep the scope small and ship the first version next week.",
    "I'm pairing with Ben on the sync bug this afternoon if anyone wants to join.",
    "The font rendering looks blurry on fractional scaling; screenshots in the thread.",
    "We should write down why we picked this approach before we forget.",
    "Release notes are in the usual place, please add anything I missed.",
    "Lunch at the café on the corner? They finally have the crêpes back.",
    "The retro board is open, add your items before Friday.",
    "I reproduced it on a fresh install, so it's not just my machine.",
    "Memory use grows by about forty megabytes per hour with the call window open.",
    "That's a good question, I don't think we ever decided.",
    "The conference talk got accepted, so I'll be in Lisbon the week of the 14th.",
    "Please don't merge to main while the release branch is being cut.",
    "Our CI bill went up a lot last month, mostly from the nightly matrix.",
    "I updated the style guide with the new spacing tokens.",
    "Is the incident still ongoing or can we close the thread?",
    "Tried it on the old laptop and scrolling is noticeably smoother now.",
    "The search index rebuild finished overnight without errors.",
    "Could we get a quick sync on the roadmap before planning?",
    "Welcome to the team! Shout if you need access to anything.",
    "The support queue is down to twelve open tickets, best it's been all quarter.",
    "I'd rather fix the root cause than add another retry.", "There's cake in the kitchen for Sofia's birthday 🎂",
    "Reminder that Monday is a public holiday here, so expect slower replies.",
    "The crash only happens when the window is resized during a call.",
    "I'm not sure the numbers are comparable; the old benchmark used a warm cache.",
    "Thanks everyone who helped with the launch, it went really smoothly.",
    "Does the relay keep messages for offline peers, or only forward them?",
    "We need a decision on the pricing page copy by Wednesday.",
    "The translation files for Portuguese and Japanese just landed.",
    "If you see the login loop again, grab the logs before restarting.",
    "Naïve question, but why do we store drafts in the shared document?",
    "I'll be offline tomorrow morning for a dentist appointment.",
    "The mockups for the settings page are ready for feedback.",
    "Profiling shows most of the time goes into text layout, not the document.",
    "Who owns the on-call rotation for next week?", "The security review flagged two dependencies that need updates.",
    "Great demo today, the thread view feels much faster.", "We hit the rate limit on the package mirror again.",
    "Let's timebox this to thirty minutes and decide." };

constexpr char const* bullet_lines[] = { "- fix the reconnect loop", "- update the changelog", "- bump the version",
    "- rerun the nightly benchmarks", "- ask legal about the licence", "- check the crash reports from Friday",
    "- write the migration notes", "- review the accessibility audit", "- close stale tickets",
    "- schedule the user interviews", "1. stop the old workers", "2. run the migration", "3. start the new workers",
    "4. watch the dashboards for an hour", "TODO: confirm with the customer", "`make test` passes locally",
    "see the trace in the incident doc", "Agenda:", "Notes from the call:", "Open questions:" };

// Repeats act as weights, since the draw is even over the entries: the thumb fills 3 of 12 places
// and so comes up a quarter of the time.
constexpr char const* reaction_emoji[] = { "👍", "👍", "👍", "❤️", "😂", "🎉", "👀", "🙏", "✅", "🔥", "💯", "😮" };
constexpr char const* body_emoji[] = { "🙂", "😅", "🎉", "🚀", "🤔", "👀", "🔥", "😂", "🙏", "☕", "🐛", "✨" };

constexpr char const* edit_tails[] = { " (edit: fixed the link)", " — actually, make that Thursday", " (typo)",
    " edit: it's the staging one, not prod", " (updated numbers)" };

// Index in [0, count). The count must not be 0, as the remainder would be undefined. The engine's
// output is fixed by the C++ standard while std::uniform_int_distribution's is not, so the plain
// remainder gives the same choice everywhere; its bias is negligible for lists this short.
std::size_t pick(std::mt19937_64& random, std::size_t count)
{
    return static_cast<std::size_t>(random() % count);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). The
// result never reaches 1, so the callers' std::log(1.0 - uniform(...)) never sees 0 and stays
// finite.
double uniform(std::mt19937_64& random)
{
    return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

// A draw by weight. Written out rather than std::discrete_distribution, whose
// results differ between standard libraries: the documents stay the same
// wherever they are built.
class WeightedPick {
public:
    // Stores running sums: weights 0.28, 0, 0.09 become 0.28, 0.28, 0.37. There must be at least
    // one weight, because drawing reads the last sum.
    explicit WeightedPick(std::vector<double> const& weights)
    {
        double sum = 0;
        for (double weight : weights)
            m_cumulative.push_back(sum += weight);
    }
    std::size_t operator()(std::mt19937_64& random) const
    {
        double at = uniform(random) * m_cumulative.back();
        // Finds the first sum strictly above the point. With sums 0.28, 0.28, 0.37 a point of 0.1
        // gives index 0 and a point of 0.28 gives index 2, so an entry of weight 0 is passed over.
        // The clamp below keeps the index in range should the point equal the total.
        auto it = std::upper_bound(m_cumulative.begin(), m_cumulative.end(), at);
        return std::min<std::size_t>(static_cast<std::size_t>(it - m_cumulative.begin()), m_cumulative.size() - 1);
    }

private:
    std::vector<double> m_cumulative;
};

// ---- the history

struct Pending {
    // A reaction or edit that has been decided on but lies in the simulated future. It waits in
    // m_pending until flush_until reaches its time.
    enum class Kind { Reaction, Edit } kind;
    std::int64_t ts;
    std::uint64_t order; // ties in time keep the order they were made in
    std::size_t person;
    std::size_t channel;
    std::string id;
    std::string payload; // the emoji, or the edited text
    // Together with std::greater this turns the priority queue, which normally has its largest
    // element on top, into one with the earliest event on top.
    bool operator>(Pending const& other) const { return ts != other.ts ? ts > other.ts : order > other.order; }
};

// Monday 4 March 2024, 08:30 UTC: the first message.
constexpr std::int64_t first_message_ts = 1709541000;
// Seconds. Unix time has no leap seconds, so ts - ts % day is midnight UTC.
constexpr std::int64_t day = 86400;
constexpr std::int64_t work_start = 8 * 3600 + 1800; // 08:30
constexpr std::int64_t work_end = 18 * 3600 + 1800;  // 18:30
// About 400 messages a working day over all channels.
constexpr double mean_gap_seconds = 90;

// Writes one history and is then spent, because run moves the document out. The clock only moves
// forward: everything pending up to a moment is committed before the message or read marker of
// that moment.
class Generator {
public:
    // The message count is part of the random seed, so a small workspace is a history of its own
    // and not the beginning of a larger one.
    explicit Generator(int messages)
        : m_messages(messages)
        , m_people(make_people())
        , m_doc(m_people[founder].actor)
        , m_text(0x5eed'0000ULL + static_cast<std::uint64_t>(messages))
    {
        // Voice channels get a state too, although no message goes to them, so that an index means
        // the same channel in channel_seeds, m_channels and m_channel_pick.
        for (auto const& channel : channel_seeds) {
            std::vector<std::size_t> members;
            std::vector<double> weights;
            for (std::size_t p = 0; p < person_count; ++p) {
                if (!member_of(p, channel.workspace))
                    continue;
                members.push_back(p);
                // A few people write most of the messages.
                double rank = static_cast<double>((p * 17) % person_count);
                // 17 and 40 share no factor, so each person has a rank of their own from 0 to 39,
                // spread over the list. Person 0 has rank 0 and weight 1, person 33 has 561 % 40 =
                // 1 and about 0.57, person 1 has rank 17 and about 0.10. The weights follow
                // members' order, as author_pick returns a position in that list.
                weights.push_back(1.0 / std::pow(1.0 + rank, 0.8));
            }
            m_channels.push_back(ChannelState { &channel, std::move(members), WeightedPick(weights) });
        }
        std::vector<double> shares;
        for (auto const& channel : channel_seeds)
            shares.push_back(channel.share);
        m_channel_pick = WeightedPick(shares);
    }

    // To be called once. The order of the steps is also the order of their times: the structure
    // starts 14 days before the first message, the people 10 days before it.
    crdt::Document run()
    {
        write_structure();
        write_people();
        write_messages();
        return std::move(m_doc);
    }

private:
    struct ChannelState {
        ChannelSeed const* seed;
        std::vector<std::size_t> members;
        // Yields a position in members, not a person's index.
        WeightedPick author_pick;
        std::vector<std::string> recent_top_level; // newest last, the last few only
        // Messages without a parent so far. This is the number a read marker stores, so thread
        // replies do not count towards it.
        std::int64_t top_level = 0;
        // Empty until the channel has its first message, which therefore draws its author by
        // weight.
        std::optional<std::size_t> last_author;
    };

    // A refused write ends the program. Nothing reaches the cache before run has returned, so a
    // half-written history is never saved.
    static void check(document::Result<void> const& result)
    {
        if (!result) {
            std::fprintf(stderr, "realistic workspace: %s\n", document::describe(result.error()));
            std::abort();
        }
    }

    // Does one person's work as one commit: their actor id first, then the write, then the commit
    // stamped with the simulated time. All changes go through here, so no write is left open when
    // the next call switches to another actor. The write must return a document::Result<void>.
    template <typename Write>
    void as(std::size_t person, std::int64_t ts, Write&& write)
    {
        m_doc.set_actor_id(m_people[person].actor);
        check(write());
        m_doc.commit({}, ts);
    }

    RealisticPerson const& person(std::size_t p) const { return m_people[p]; }

    // The founder's first run wrote the home seed; everything else came after.
    void write_structure()
    {
        std::int64_t ts = first_message_ts - 14 * day;
        auto const& me = person(founder);
        as(founder, ts, [&]() -> document::Result<void> {
            TRY(document::put_if_changed(m_doc, crdt::ObjId::root(), document::root_key::seeded, true));
            TRY(document::upsert_user(m_doc, me.id, me.name, me.initials, 0, PersonStatus::Online));
            TRY(document::upsert_workspace(m_doc, "ws_home", "My Workspace", "MW", 0, 0));
            TRY(document::upsert_category(m_doc, "cat_home_text", "ws_home", "Channels", 0));
            TRY(document::upsert_category(m_doc, "cat_home_voice", "ws_home", "Voice", 1));
            TRY(document::upsert_channel(m_doc, "c_general", "ws_home", "cat_home_text", "general", "",
                ChannelKind::Text, 0));
            return document::upsert_channel(m_doc, "c_lounge", "ws_home", "cat_home_voice", "Lounge", "",
                ChannelKind::Voice, 0);
        });
        // The home workspace is among these too: its upsert uses the id from the first commit and,
        // ten minutes later, replaces the starting name and glyph with the ones in the table. All
        // steps of the loop take 3 180 simulated seconds, so they end well before write_people
        // starts.
        for (auto const& w : workspace_seeds) {
            ts += 600;
            as(w.creator, ts,
                [&] { return document::upsert_workspace(m_doc, w.id, w.name, w.glyph, w.color_idx, w.order); });
            for (auto const& c : category_seeds) {
                // The fields are C strings, so one side is wrapped in a string_view; comparing
                // them directly would compare addresses, not text.
                if (std::string_view(c.workspace) != w.id || std::string_view(c.id).starts_with("cat_home"))
                    continue;
                ts += 60;
                as(w.creator, ts, [&] { return document::upsert_category(m_doc, c.id, c.workspace, c.name, c.order); });
            }
            for (auto const& c : channel_seeds) {
                if (std::string_view(c.workspace) != w.id || c.id == std::string_view("c_general")
                    || c.id == std::string_view("c_lounge"))
                    continue;
                ts += 60;
                as(w.creator, ts, [&] {
                    return document::upsert_channel(m_doc, c.id, c.workspace, c.category, c.name, c.topic, c.kind,
                        c.order);
                });
            }
        }
    }

    // Each person's app writes their record when they first join.
    void write_people()
    {
        std::int64_t ts = first_message_ts - 10 * day;
        for (std::size_t p = 0; p < person_count; ++p) {
            // The founder's record went in with the first commit.
            if (p == founder)
                continue;
            // Half an hour to two and a half hours between people. Even if all 39 steps were the
            // longest, 8 999 seconds, they would take just over 4 days, so everyone has joined
            // before the first message, 10 days after the start.
            ts += 1800 + static_cast<std::int64_t>(pick(m_text.random(), 7200));
            auto const& who = person(p);
            as(p, ts, [&] {
                return document::upsert_user(m_doc, who.id, who.name, who.initials, who.color_idx, who.status);
            });
        }
        // The founder's status as their app keeps it.
        as(founder, ts + 60, [&] {
            auto const& me = person(founder);
            return document::refresh_user(m_doc, me.id, me.name, me.initials, me.color_idx, me.status);
        });
    }

    // The next message time: gaps of about a minute and a half in working
    // hours; evenings and weekends are quiet.
    std::int64_t next_time(std::int64_t ts)
    {
        // An exponentially distributed gap, found by inverting its distribution: a draw of 0.5
        // gives 0.693 × 90, about 62 seconds. The largest possible draw gives about 3 306 seconds,
        // so from before 18:30 a gap cannot run past midnight and the check for the evening below
        // is enough.
        double gap = -std::log(1.0 - uniform(m_text.random())) * mean_gap_seconds;
        // The extra second makes each message later than the one before, even when the gap rounds
        // down to 0.
        ts += 1 + static_cast<std::int64_t>(gap);
        std::int64_t midnight = ts - ts % day;
        if (ts - midnight >= work_end) {
            midnight += day;
            ts = midnight + work_start + static_cast<std::int64_t>(pick(m_text.random(), 900));
        }
        // 1970-01-01 was a Thursday: day 2 of the week is Saturday.
        auto weekday = [](std::int64_t t) { return ((t / day) + 3) % 7; };
        // The first message's day is number 19 786, and (19 786 + 3) % 7 = 0 is Monday, so 5 and 6
        // are the weekend. Whole days are added, which keeps the time of day: a Friday evening
        // moved to Saturday 08:35 ends up on Monday 08:35.
        while (weekday(ts) >= 5)
            ts += day;
        return ts;
    }

    // Commits the pending events due at or before ts, earliest first, each with its own time and
    // person and not with ts.
    void flush_until(std::int64_t ts)
    {
        while (!m_pending.empty() && m_pending.top().ts <= ts) {
            // A copy, because pop destroys the element that top refers to.
            Pending event = m_pending.top();
            m_pending.pop();
            auto const* channel = m_channels[event.channel].seed->id;
            auto const& who = person(event.person);
            if (event.kind == Pending::Kind::Reaction)
                as(event.person, event.ts,
                    [&] { return document::add_reaction(m_doc, channel, event.id, event.payload, who.id); });
            else
                as(event.person, event.ts,
                    [&] { return document::edit_message(m_doc, channel, event.id, event.payload, event.ts); });
        }
    }

    // At the end of a day everyone who wrote in a channel has read it.
    void write_read_markers(std::int64_t ts)
    {
        // The marker is the channel's count at this moment, so it also covers what others wrote
        // after the person's own last message. The set goes by person, then channel, which fixes
        // the order of the commits.
        for (auto const& [p, c] : m_active) {
            auto const& state = m_channels[c];
            as(p, ts, [&] { return document::mark_read(m_doc, state.seed->id, person(p).id, state.top_level); });
        }
        m_active.clear();
    }

    void schedule(Pending::Kind kind, std::int64_t ts, std::size_t p, std::size_t c, std::string const& id,
        std::string payload)
    {
        m_pending.push(Pending { kind, ts, m_order++, p, c, id, std::move(payload) });
    }

    void write_messages()
    {
        // The same generator that ChatText draws from. Adding, removing or moving a single draw
        // changes everything that follows it, and then the cached files need a new version.
        auto& random = m_text.random();
        std::int64_t ts = first_message_ts;
        std::int64_t today = ts - ts % day;
        // Carried from one message to the next: with a 0.55 chance of staying, a new draw comes
        // about every 2.2 messages.
        std::size_t c = 0;
        for (int m = 0; m < m_messages; ++m) {
            ts = m == 0 ? ts : next_time(ts);
            if (ts - ts % day != today) {
                // 19:00 on the day that just ended. Messages stop before 18:30, so the markers
                // come after all of them. Reactions due later than this stay queued for the flush
                // below, which keeps the commit times in order.
                std::int64_t evening = today + work_end + 1800;
                flush_until(evening);
                write_read_markers(evening);
                today = ts - ts % day;
            }
            flush_until(ts);

            // Conversations run on in one channel for a while. Staying with
            // probability s, else drawing by share, keeps each channel's share.
            if (m == 0 || uniform(random) >= 0.55)
                c = m_channel_pick(random);
            auto& channel = m_channels[c];
            // People often send two or three lines in a row.
            std::size_t author = channel.last_author && uniform(random) < 0.3
                ? *channel.last_author
                : channel.members[channel.author_pick(random)];
            channel.last_author = author;

            std::vector<RealisticPerson> mentionable;
            mentionable.reserve(channel.members.size());
            // Only members of the channel, and never the author, can be mentioned.
            for (std::size_t p : channel.members) {
                if (p != author)
                    mentionable.push_back(person(p));
            }
            auto message = m_text.message(person(author), ts, mentionable);
            // About one in eight is a reply in a thread of a recent message.
            if (!channel.recent_top_level.empty() && uniform(random) < 0.12) {
                auto const& recent = channel.recent_top_level;
                // Counts back from the newest message, favouring recent ones: a draw of 0.1 gives
                // 0.42 and so the newest itself, a draw of 0.5 gives 2.77 and so the third newest.
                // The minimum stops at the oldest one kept; the list is not empty here, so size()
                // - 1 cannot wrap.
                std::size_t back = std::min<std::size_t>(recent.size() - 1,
                    static_cast<std::size_t>(-std::log(1.0 - uniform(random)) * 4));
                message.parent = recent[recent.size() - 1 - back];
            }
            std::string id = m_text.message_id();
            as(author, ts, [&] { return document::insert_message(m_doc, channel.seed->id, id, message); });
            m_active.insert({ author, c });
            // Replies are not added to recent_top_level, so a reply never becomes a parent and
            // threads stay one level deep.
            if (!message.parent) {
                ++channel.top_level;
                channel.recent_top_level.push_back(id);
                if (channel.recent_top_level.size() > 64)
                    channel.recent_top_level.erase(channel.recent_top_level.begin());
            }

            if (uniform(random) < 0.15)
                schedule_reactions(ts, c, author, id);
            if (uniform(random) < 0.012) {
                // The tail goes at the end, so the offsets of a mention in the message still point
                // at the name.
                std::string text = message.text + edit_tails[pick(random, std::size(edit_tails))];
                schedule(Pending::Kind::Edit, ts + 20 + static_cast<std::int64_t>(pick(random, 600)), author, c, id,
                    std::move(text));
            }
        }
        // What was still to come when the last message was written; no
        // read markers after it, so the local user has something unread.
        flush_until(std::numeric_limits<std::int64_t>::max());
    }

    // Draws up to four reactions from different members and queues them at increasing times after
    // the message.
    void schedule_reactions(std::int64_t ts, std::size_t c, std::size_t author, std::string const& id)
    {
        auto& random = m_text.random();
        auto const& channel = m_channels[c];
        double roll = uniform(random);
        // One reaction in half of the cases, two in 30 %, three in 15 % and four in 5 %. This is
        // an upper limit, as a reactor who clashes twice is skipped.
        std::size_t count = roll < 0.5 ? 1 : roll < 0.8 ? 2 : roll < 0.95 ? 3 : 4;
        std::vector<std::string> emojis;
        std::set<std::size_t> reactors;
        std::int64_t when = ts;
        for (std::size_t r = 0; r < count; ++r) {
            std::size_t p = channel.members[channel.author_pick(random)];
            // The author, or someone who has already reacted, gets one replacement drawn evenly
            // from all members. The usual writers are drawn so often that repeats by weight alone
            // would clash a lot.
            if (p == author || reactors.contains(p))
                p = channel.members[pick(random, channel.members.size())];
            // The insert also records the reactor. If the replacement clashes as well, this
            // reaction is dropped rather than drawn again, so the loop always ends.
            if (p == author || !reactors.insert(p).second)
                continue;
            // Later reactions pile onto the first emoji about half the time.
            std::string emoji = !emojis.empty() && uniform(random) < 0.5 ? emojis.front() : m_text.emoji();
            emojis.push_back(emoji);
            // At least 5 seconds and about 15 minutes on average after the previous reaction.
            when += 5 + static_cast<std::int64_t>(-std::log(1.0 - uniform(random)) * 900);
            schedule(Pending::Kind::Reaction, when, p, c, id, std::move(emoji));
        }
    }

    int m_messages;
    // Must stay declared before m_doc, whose construction reads the founder's actor id: members
    // are initialised in the order they are declared, whatever order the constructor lists them
    // in.
    std::vector<RealisticPerson> m_people;
    crdt::Document m_doc;
    ChatText m_text;
    std::vector<ChannelState> m_channels;
    // A single weight stands in until the constructor body has collected the shares, as
    // WeightedPick has no default constructor.
    WeightedPick m_channel_pick { { 1.0 } };
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_pending;
    std::uint64_t m_order = 0;
    std::set<std::pair<std::size_t, std::size_t>> m_active; // (person, channel) that wrote today
};

std::filesystem::path data_dir()
{
    if (char const* dir = std::getenv("VUMA_BENCH_DATA_DIR"); dir && *dir)
        return dir;
    return VUMA_BENCH_DATA_DIR;
}

} // namespace

// Only forms the name; the file need not exist. With the version in it, a program with a newer
// generator does not pick up an older generator's file.
std::filesystem::path realistic_workspace_path(int messages)
{
    return data_dir()
        / ("realistic-" + std::to_string(messages) + "-v" + std::to_string(realistic_generator_version) + ".automerge");
}

namespace {

// Stricter than a successful load: a cut-off tail, skipped parts or changes still queued also
// count as damage, so that realistic_workspace_file builds the document again instead of handing
// out one with fewer messages.
bool loads_cleanly(std::vector<std::uint8_t> const& bytes)
{
    auto loaded = crdt::Document::load(bytes);
    return loaded && !loaded->truncated_tail && loaded->skipped.empty() && loaded->document.queued_changes() == 0;
}

void write_cache(int messages, std::vector<std::uint8_t> const& bytes)
{
    auto path = realistic_workspace_path(messages);
    // Several benchmark programs may build the same size at once; each
    // writes its own file and the rename keeps whole files only.
    auto partial = path;
    partial += ".partial-" + std::to_string(::getpid());
    auto written = base::write_file_atomically(path, bytes, { .create_parents = true, .temp_path = partial });
    // An error that reports the file as replaced is let pass, since the new content is then in
    // place; other errors end the program.
    if (!written && !written.error().replaced()) {
        std::fprintf(stderr, "realistic workspace: %s\n", written.error().message().c_str());
        std::abort();
    }
    // Files an older generator wrote for this size are of no further use.
    auto prefix = "realistic-" + std::to_string(messages) + "-v";
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(path.parent_path(), ignored)) {
        auto name = entry.path().filename().string();
        // The prefix ends in -v, so clearing up for 1 000 messages leaves realistic-10000-v…
        // alone. The suffix test spares the .partial- files that other processes may be writing.
        if (name.starts_with(prefix) && name.ends_with(".automerge") && entry.path() != path)
            std::filesystem::remove(entry.path(), ignored);
    }
}

} // namespace

// Built on the first call and kept until the program ends, so the span and the references taken
// from it by the functions below stay valid.
std::span<RealisticPerson const> realistic_people()
{
    static std::vector<RealisticPerson> const people = make_people();
    return people;
}

RealisticPerson const& realistic_local_person()
{
    return realistic_people()[local_person];
}

// Somebody other than the local person, for every index. The remainder runs over the 39 others and
// steps over the gap: 0 and 1 stay, 2 becomes 3, 38 becomes 39, and 39 starts again at 0.
RealisticPerson const& realistic_peer(std::size_t index)
{
    auto people = realistic_people();
    std::size_t p = index % (people.size() - 1);
    return people[p >= local_person ? p + 1 : p];
}

crdt::Document build_realistic_workspace(int messages)
{
    return Generator(messages).run();
}

// Returns no bytes if the file is missing or cannot be read in full, so a caller cannot tell these
// cases from an empty file. Opening at the end makes tellg give the size.
std::vector<std::uint8_t> read_whole_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        return {};
    return bytes;
}

// Makes sure a good file exists and returns its path. The check loads the whole document and a
// rebuild holds it in memory, so a program that measures its own peak memory should call this in
// another process.
std::filesystem::path realistic_workspace_file(int messages)
{
    auto path = realistic_workspace_path(messages);
    if (std::filesystem::exists(path) && loads_cleanly(read_whole_file(path)))
        return path;
    std::fprintf(stderr, "realistic workspace: building %d messages into %s\n", messages, path.c_str());
    auto doc = build_realistic_workspace(messages);
    write_cache(messages, doc.save());
    return path;
}

crdt::Document load_realistic_workspace(int messages)
{
    auto path = realistic_workspace_path(messages);
    // The first round loads the file or builds it; the second loads what the first has written.
    // The caller thus gets a document that went through save and load even on the run that built
    // it. If the second round cannot load it either, the program ends.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::filesystem::exists(path)) {
            auto loaded = crdt::Document::load(read_whole_file(path));
            if (loaded && !loaded->truncated_tail && loaded->skipped.empty())
                return std::move(loaded->document);
        }
        std::fprintf(stderr, "realistic workspace: building %d messages into %s\n", messages, path.c_str());
        auto doc = build_realistic_workspace(messages);
        write_cache(messages, doc.save());
    }
    std::fprintf(stderr, "realistic workspace: %s does not load after building it\n", path.c_str());
    std::abort();
}

// ---- chat text

ChatText::ChatText(std::uint64_t seed)
    : m_random(seed)
{
}

// 32 hex digits from two draws of 64 bits, so a repeat is too unlikely to need a check. Each half
// is written lowest digit first.
std::string ChatText::message_id()
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "m_";
    for (int half = 0; half < 2; ++half) {
        std::uint64_t bits = m_random();
        for (int i = 0; i < 16; ++i)
            id.push_back(digits[(bits >> (4 * i)) & 0xf]);
    }
    return id;
}

std::string ChatText::emoji()
{
    return reaction_emoji[pick(m_random, std::size(reaction_emoji))];
}

// By the first draw, 35 % are a short line, 45 % one or two sentences, 15 % a paragraph of 3 to 6
// sentences, and 5 % a sentence followed by 2 to 6 list lines and sometimes a closing sentence.
std::string ChatText::body()
{
    auto sentence = [&] { return std::string(sentences[pick(m_random, std::size(sentences))]); };
    double roll = uniform(m_random);
    std::string text;
    if (roll < 0.35) {
        text = short_lines[pick(m_random, std::size(short_lines))];
    } else if (roll < 0.80) {
        text = sentence();
        if (uniform(m_random) < 0.4)
            text += " " + sentence();
    } else if (roll < 0.95) {
        std::size_t count = 3 + pick(m_random, 4);
        for (std::size_t i = 0; i < count; ++i)
            text += (i ? " " : "") + sentence();
    } else {
        std::size_t lines = 2 + pick(m_random, 5);
        text = sentence();
        for (std::size_t i = 0; i < lines; ++i)
            text += "\n" + std::string(bullet_lines[pick(m_random, std::size(bullet_lines))]);
        if (uniform(m_random) < 0.5)
            text += "\n\n" + sentence();
    }
    if (uniform(m_random) < 0.12)
        text += std::string(" ") + body_emoji[pick(m_random, std::size(body_emoji))];
    return text;
}

// Leaves parent unset; write_messages fills it in for replies. With nobody to mention, the test
// stops before its draw, so an empty list also shifts the random sequence.
document::NewMessage ChatText::message(RealisticPerson const& author, std::int64_t ts,
    std::span<RealisticPerson const> mentionable)
{
    document::NewMessage message;
    message.author = author.id;
    message.ts = ts;
    message.text = body();
    if (!mentionable.empty() && uniform(m_random) < 0.08) {
        auto const& who = mentionable[pick(m_random, mentionable.size())];
        std::string at = "@" + who.name;
        std::size_t start = 0;
        if (uniform(m_random) < 0.6) {
            message.text = at + " " + message.text;
        } else {
            // Taken before the text grows, with 1 for the space. After "ok", a name of ten bytes
            // gives start 3 and length 11 with the @ sign. Both count bytes, not letters, so an
            // accented letter counts as two or more.
            start = message.text.size() + 1;
            message.text += " " + at + " what do you think?";
        }
        message.mentions.push_back(document::Mention { who.id, start, at.size(), false });
    }
    return message;
}

} // namespace bench_support
