#include "src/ui/side_panel_view.h"

#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace chat_ui {
namespace {

using document::PersonStatus;

document::Person person(std::string id, std::string name, PersonStatus status = PersonStatus::Online,
    bool agent = false)
{
    return { std::move(id), std::move(name), "XX", 1, status, agent };
}

std::vector<std::string> labels(std::vector<PeopleEntry> const& entries)
{
    std::vector<std::string> out;
    for (auto const& e : entries)
        out.push_back(e.label);
    return out;
}

TEST(PeoplePanel, TitleAndSubtitleCountPeopleOrCollaborators)
{
    struct Case {
        std::vector<document::Person> people;
        std::string workspace;
        std::string title;
        std::string subtitle;
    };
    std::vector<Case> cases {
        { { person("u_bot", "Builder", PersonStatus::Online, true) }, "Design", "Collaborators",
            "1 collaborator · Design" },
        { { person("u_a", "A"), person("u_bot", "Bot", PersonStatus::Idle, true), person("u_c", "C") }, "Design",
            "Collaborators", "3 collaborators · Design" },
        { { person("u_a", "A") }, "Design", "People", "1 person · Design" },
        { { person("u_a", "A"), person("u_b", "B") }, "", "People", "2 people · " },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.subtitle);
        EXPECT_EQ(people_title(k.people), k.title);
        EXPECT_EQ(people_subtitle(k.people, k.workspace), k.subtitle);
    }
}

// Ada runs on two devices (u_ada, u_ada_phone); her phone identity is an
// agent, which she still is "you" on.
struct PeopleFixture {
    std::vector<std::string> aliases { "u_ada_phone" };
    std::vector<document::Workspace> workspaces { { "w_design", "Design", "DE", 0, 0 } };
    std::vector<document::Channel> channels {
        { "v_standup", "w_design", "", "standup", "", document::ChannelKind::Voice, 0, false, 0 },
        { "v_elsewhere", "w_other", "", "lounge", "", document::ChannelKind::Voice, 0, false, 0 },
    };
    std::map<std::string, std::vector<document::VoiceMember>> voice;
    std::vector<document::Person> people;
    ViewData data;

    explicit PeopleFixture(std::vector<document::Person> list)
        : people(std::move(list))
    {
        data.workspaces = workspaces;
        data.channels = channels;
        data.people = people;
        data.workspace_people = people;
        data.voice_participants = &voice;
        data.me = { "u_ada", "Ada Lovelace", "AL", 5, aliases };
    }
    void join(std::string const& channel, std::string const& user) { voice[channel].push_back({ user }); }
};

TEST(PeoplePanel, LabelsSayWhoIsYouAndWhoIsAnAgent)
{
    PeopleFixture f({ person("u_ada", "Ada", PersonStatus::Online, true),
        person("u_ada_phone", "Ada's phone", PersonStatus::Online, true),
        person("u_bot", "Builder", PersonStatus::Online, true), person("u_bo", "Bo"), person("did:key:zQ3shabc", "") });
    auto entries = people_entries(f.data, "w_design");
    auto shown = labels(entries);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown,
        (std::vector<std::string> { "Ada (you)", "Ada's phone (you)", "Bo", "Builder (agent)", "Someone (zQ3s)" }));
}

TEST(PeoplePanel, VoiceFirstThenPresenceThenNameBytes)
{
    PeopleFixture f({ person("u_off", "Abe", PersonStatus::Offline), person("u_dnd", "Ann", PersonStatus::Dnd),
        person("u_zed", "Zed", PersonStatus::Offline), person("u_amy", "amy"), person("u_bea", "Bea"),
        person("u_idle", "Al", PersonStatus::Idle), person("u_far", "Aaron"), person("u_bea2", "Bea") });
    f.join("v_standup", "u_zed");
    // A voice channel of another workspace does not count.
    f.join("v_elsewhere", "u_far");
    auto entries = people_entries(f.data, "w_design");
    // Upper-case letters come before lower-case in byte order; the two Beas
    // keep their order.
    EXPECT_EQ(labels(entries), (std::vector<std::string> { "Zed", "Aaron", "Bea", "Bea", "amy", "Al", "Ann", "Abe" }));
    EXPECT_EQ(entries[2].person->id, "u_bea");
    EXPECT_EQ(entries[0].voice_channel, "standup");
    EXPECT_EQ(entries[1].voice_channel, std::nullopt);
}

} // namespace
} // namespace chat_ui
