// The left flap of a big organisation's workspace, drawn offscreen at the
// app's height of 800 px: 2 000 channels in 50 categories (one collapsed),
// every 20th a voice channel, three calls going on, about one channel in
// seven unread, a few archived; two small workspaces beside it. Each
// operation draws one frame of the rail and sidebar as the app does (the
// text renderer warm from the frames before), the time per draw in ms:
//   - channels/top, channels/middle: the channel list at rest, at its top
//     and scrolled half-way down;
//   - channels/wheel: the list moving 3 lines a frame, down through it and
//     back, so rows come into view that were never shaped;
//   - inbox/top, inbox/middle, inbox/wheel: the same for the inbox, which
//     lists every workspace's text channels (some 1 950).
// cpu_ms beside the wall time moves less on a machine shared with others.

#include "bench/support/clock.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/list_order.h"
#include "src/ui/sidebar_view.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using bench_support::cpu_now_ms;
using bench_support::now_ms;

constexpr int flap_width = 316;
constexpr int window_height = 800;
constexpr int big_channels = 2000;
constexpr int big_categories = 50;

std::string pick(std::mt19937_64& random, std::span<char const* const> words)
{
    return words[random() % words.size()];
}

// The lists as the view refresh hands them to the views: every workspace's
// records, each list sorted by order the way the readers sort it.
struct Organisation {
    std::vector<document::Workspace> workspaces;
    std::vector<document::Channel> channels;
    std::vector<document::Category> categories;
    std::vector<document::Person> people;
    std::map<std::string, std::vector<document::VoiceMember>> voice;

    Organisation()
    {
        static constexpr std::array<char const*, 24> teams { "platform", "growth", "payments", "mobile", "design",
            "infra", "data", "security", "support", "sales", "marketing", "search", "billing", "identity", "ml",
            "kernel", "web", "desktop", "docs", "legal", "finance", "hiring", "quality", "release" };
        static constexpr std::array<char const*, 20> topics { "standup", "alerts", "reviews", "incidents", "design",
            "planning", "random", "help", "announcements", "deploys", "oncall", "metrics", "roadmap", "bugs",
            "customers", "experiments", "retro", "hiring", "ops", "watercooler" };
        std::mt19937_64 random(20260626);

        workspaces = { { "ws_big", "Northwind Engineering", "NE", 3, 0 }, { "ws_small", "Weekend Jam", "WJ", 5, 1 },
            { "ws_side", "Vuma Core", "VC", 1, 2 } };
        for (int p = 0; p < 40; ++p) {
            people.push_back({ "u_" + std::to_string(p), "Person " + std::to_string(p), "P" + std::to_string(p % 10),
                p % 8, p % 3 ? document::PersonStatus::Online : document::PersonStatus::Idle, false });
        }

        for (int k = 0; k < big_categories; ++k) {
            document::Category category;
            category.id = "cat_" + std::to_string(k);
            category.workspace = "ws_big";
            category.name = std::string(teams[static_cast<std::size_t>(k) % teams.size()]) + " "
                + std::to_string(k / static_cast<int>(teams.size()) + 1);
            category.order = k;
            category.collapsed = k == 3;
            categories.push_back(std::move(category));
        }
        for (int i = 0; i < big_channels; ++i) {
            int k = i % big_categories;
            document::Channel channel;
            channel.id = "c_" + std::to_string(i);
            channel.workspace = "ws_big";
            channel.category = "cat_" + std::to_string(k);
            channel.name = std::string(teams[static_cast<std::size_t>(k) % teams.size()]) + "-" + pick(random, topics)
                + (i % 3 ? "" : "-" + std::to_string(i));
            channel.order = i / big_categories;
            channel.kind = i % 20 == 7 ? document::ChannelKind::Voice : document::ChannelKind::Text;
            channel.archived = i % 97 == 50;
            if (channel.kind == document::ChannelKind::Text && random() % 7 == 0)
                channel.unread = 1 + random() % 40;
            channels.push_back(std::move(channel));
        }
        for (auto const& [ws, count] : { std::pair { "ws_small", 12 }, std::pair { "ws_side", 30 } }) {
            for (int i = 0; i < count; ++i) {
                document::Channel channel;
                channel.id = std::string("c_") + ws + "_" + std::to_string(i);
                channel.workspace = ws;
                channel.name = pick(random, topics) + "-" + std::to_string(i);
                channel.order = i;
                channel.unread = random() % 4 == 0 ? 1 + random() % 9 : 0;
                channels.push_back(std::move(channel));
            }
        }
        std::stable_sort(channels.begin(), channels.end(), chat_ui::ByOrder {});
        std::stable_sort(categories.begin(), categories.end(), chat_ui::ByOrder {});

        // Calls in three voice channels of the big workspace.
        for (auto const* call : { "c_7", "c_327", "c_1407" }) {
            auto& members = voice[call];
            for (int m = 0; m < 4; ++m) {
                document::VoiceMember member;
                member.user = "u_" + std::to_string((m * 7 + call[2]) % 40);
                member.talking = m == 1;
                member.muted = m == 3;
                members.push_back(std::move(member));
            }
        }
    }

    chat_ui::ViewData data() const
    {
        chat_ui::ViewData d;
        d.workspaces = workspaces;
        d.channels = channels;
        d.categories = categories;
        d.people = people;
        d.workspace_people = people;
        d.voice_participants = &voice;
        d.me = { "u_0", "Person 0", "P0", 0, {} };
        return d;
    }
};

struct Flap {
    Organisation org;
    chat_ui::ViewData data = org.data();
    chat_ui::ViewState view { .current_workspace = "ws_big", .current_channel = "c_100" };
    chat_ui::WindowState win;
    std::unique_ptr<ui::OffscreenRenderer> surface = ui::OffscreenRenderer::create(flap_width, window_height).value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
    ui::TextInput rename { ui::LineMode::Single };
    double cpu_ms = 0;

    Flap()
    {
        win.content = { 0, 0, double(flap_width), double(window_height) };
        win.pointer = { 160, 400 };
    }

    void draw()
    {
        double cpu_start = cpu_now_ms();
        text.begin_frame();
        auto drawn = surface->render([&](ui::Painter& painter) {
            ui::DrawContext dc { painter, text, theme, win.content, std::chrono::steady_clock::now() };
            chat_ui::Frame f { dc, data, view, view.current_workspace, win, {}, {} };
            chat_ui::draw_sidebar(f, 0, rename);
            win.hit_regions = std::move(f.hits);
        });
        if (!drawn)
            std::abort();
        cpu_ms += cpu_now_ms() - cpu_start;
    }

    // Settles the offset and warms the text renderer as earlier frames would.
    void show(bool inbox, double scroll)
    {
        view.inbox_open = inbox;
        win.sidebar_scroll = scroll;
        for (int i = 0; i < 3; ++i)
            draw();
        cpu_ms = 0;
    }

    static Flap& shared()
    {
        static Flap flap;
        return flap;
    }
};

void report(benchmark::State& state, Flap const& flap)
{
    auto frames = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = flap.cpu_ms / frames;
    state.counters["rows"] = static_cast<double>(std::count_if(flap.win.hit_regions.begin(), flap.win.hit_regions.end(),
        [](auto const& r) { return r.target.kind == chat_ui::HitKind::Channel; }));
    state.counters["content_px"] = flap.win.sidebar_content_height;
}

void BM_AtRest(benchmark::State& state, bool inbox, double fraction)
{
    auto& flap = Flap::shared();
    flap.show(inbox, 0);
    flap.show(inbox, fraction * flap.win.sidebar_content_height);
    for (auto _ : state)
        flap.draw();
    report(state, flap);
}

void BM_Wheel(benchmark::State& state, bool inbox)
{
    auto& flap = Flap::shared();
    flap.show(inbox, 0);
    // 3 lines a frame, as the input side moves the offset, turning round
    // at either end.
    double step = -3;
    for (auto _ : state) {
        auto wheel = ui::Event::pointer(ui::EventKind::Wheel, flap.win.sidebar_list_rect.center());
        wheel.wheel_dy = step;
        chat_ui::apply_sidebar_wheel(flap.win, wheel);
        double end = flap.win.sidebar_content_height - flap.win.sidebar_list_rect.height();
        if (flap.win.sidebar_scroll >= end || flap.win.sidebar_scroll <= 0)
            step = -step;
        flap.draw();
    }
    report(state, flap);
}

} // namespace

int main(int argc, char** argv)
{
    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
    ms(benchmark::RegisterBenchmark("channels/top", BM_AtRest, false, 0.0));
    ms(benchmark::RegisterBenchmark("channels/middle", BM_AtRest, false, 0.5));
    ms(benchmark::RegisterBenchmark("channels/wheel", BM_Wheel, false));
    ms(benchmark::RegisterBenchmark("inbox/top", BM_AtRest, true, 0.0));
    ms(benchmark::RegisterBenchmark("inbox/middle", BM_AtRest, true, 0.5));
    ms(benchmark::RegisterBenchmark("inbox/wheel", BM_Wheel, true));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
