// Other software calling the running app over the session bus, on the
// realistic workspace of 100 000 messages: a private dbus-daemon, the app's
// bus service, the app driven by the framework's headless loop on a thread
// of its own with the document in a file store (saved after every frame, as
// the program does), and a caller in this thread.
//
//   - round_trip/dispatch: Dispatch of a "chat.action" (a reaction added,
//     then removed) from call to answer; the loop's pump and save of that
//     change follow the answer;
//   - round_trip/records: Records of the newest dispatch, the service's own
//     work with next to nothing of the app's;
//   - round_trip/resolve: Resolve of the biggest conversation's resource
//     (about 9 000 messages, which its "mark-read" action counts);
//   - search: Search for two words of a message (a page of 20 of its
//     matches, at most 256), the document unchanged since the last search
//     (the provider's catalog is kept);
//   - search_after_change: the same search right after a change, which
//     makes the app build a new catalog over every message;
//   - shell_search: the desktop shell's GetInitialResultSet.
//   - providers_after_change: what the window's own thread spends handing
//     out the search provider after a peer's message arrived (the service
//     then queries it on its thread; the first query builds the catalog,
//     reported as first_query_ms).
//
// Each reports the median and the 90th percentile of its calls in ms.

#include "bench/support/app_frame.h"
#include "bench/support/realistic_workspace.h"
#include "src/actions/chat_action_decoder.h"
#include "src/document/message_mutations.h"
#include "src/document/readers.h"
#include "src/platform/persist/file_document_store.h"
#include "src/platform/shell/app_bus.h"
#include "src/platform/shell/headless_loop.h"
#include "tests/support/private_bus.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace {

constexpr int messages = 100000;
constexpr char app_id[] = "so.vuma.chat";

// The whole setup, made once: loading the document takes seconds.
class Running {
public:
    Running()
    {
        auto copy = m_dir / "workspace.automerge";
        std::filesystem::copy_file(bench_support::realistic_workspace_file(messages), copy);
        auto store = persist::FileDocumentStore::create(copy, persist::Options {});
        if (!store)
            base::stop("bench: the store did not open");
        m_store = std::move(*store);
        if (m_bus.address().empty())
            base::stop("bench: dbus-daemon did not start");

        auto host = std::make_shared<actions::ActionHost>();
        if (!chat_actions::register_chat_action_decoder(host->registry()))
            base::stop("bench: decoder");
        m_app = bench_support::live_app(bench_support::realistic_local_person());
        m_app->adopt_action_host(host);
        // The message the reactions go to, and a query from another one,
        // read before the loop owns the document.
        auto general = document::read_messages(m_store->document(), std::string(bench_support::realistic_open_channel));
        target_message = general.back().id;
        auto big = document::read_messages(m_store->document(), std::string(bench_support::realistic_big_channel));
        query = two_words(big[big.size() / 2].text);

        m_service = shell::AppBus::start(app_id, host, {}, m_bus.address());
        if (!m_service || !m_service->owns_name())
            base::stop("bench: the bus service did not start");
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_loop = std::thread(
            [this] { shell::run_headless_frames(*m_store, *m_app, nullptr, m_stop, m_service.get()); });
        m_client = g_dbus_connection_new_for_address_sync(m_bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!m_client)
            base::stop("bench: the caller did not connect");
        call("ListRoots", nullptr); // the first pump has run
    }

    ~Running()
    {
        g_dbus_connection_close_sync(m_client, nullptr, nullptr);
        g_object_unref(m_client);
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_stop, &one, sizeof one);
        m_loop.join();
        ::close(m_stop);
        m_service.reset();
    }

    // One call's answer text; stops the benchmark on an error.
    std::string call(char const* method, GVariant* parameters)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_client, app_id, "/so/vuma/chat", shell::app_bus_interface,
            method, parameters, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
        if (!reply) {
            std::fprintf(stderr, "bench: %s failed: %s\n", method, error->message);
            std::abort();
        }
        char const* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        std::string out = text;
        g_variant_unref(reply);
        return out;
    }
    std::size_t shell_search(std::string const& words)
    {
        std::vector<std::string> terms;
        std::string term;
        for (char c : words + " ") {
            if (c == ' ') {
                if (!term.empty())
                    terms.push_back(term);
                term.clear();
            } else {
                term += c;
            }
        }
        std::vector<char const*> raw;
        for (auto const& t : terms)
            raw.push_back(t.c_str());
        raw.push_back(nullptr);
        GVariant* reply = g_dbus_connection_call_sync(m_client, app_id, "/so/vuma/chat/SearchProvider",
            shell::search_provider_interface, "GetInitialResultSet", g_variant_new("(^as)", raw.data()),
            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        if (!reply)
            std::abort();
        GVariant* ids = g_variant_get_child_value(reply, 0);
        std::size_t count = g_variant_n_children(ids);
        g_variant_unref(ids);
        g_variant_unref(reply);
        return count;
    }

    std::string reaction(bool add) const
    {
        auto const& me = bench_support::realistic_local_person();
        return std::string("{\"") + (add ? "AddReaction" : "RemoveReaction") + "\":{\"channel\":\""
            + std::string(bench_support::realistic_open_channel) + "\",\"msg\":\"" + target_message
            + "\",\"emoji\":\"🧪\",\"user\":\"" + me.id + "\"}}";
    }

    std::string target_message;
    std::string query;

private:
    static std::string two_words(std::string const& text)
    {
        std::vector<std::string> words;
        std::string word;
        for (char c : text + " ") {
            if (std::isalpha(static_cast<unsigned char>(c))) {
                word += c;
                continue;
            }
            if (word.size() >= 4)
                words.push_back(word);
            word.clear();
        }
        if (words.size() < 2)
            return words.empty() ? std::string("release") : words[0];
        return words[0] + " " + words[1];
    }

    test_support::TempDir m_dir;
    test_support::PrivateBus m_bus;
    std::unique_ptr<persist::FileDocumentStore> m_store;
    std::unique_ptr<core::ChatApp> m_app;
    std::unique_ptr<shell::AppBus> m_service;
    int m_stop = -1;
    std::thread m_loop;
    GDBusConnection* m_client = nullptr;
};

Running& running()
{
    static Running instance;
    return instance;
}

using Clock = std::chrono::steady_clock;

// Median and 90th percentile of `times` (ms) as counters.
void report(benchmark::State& state, std::vector<double> times)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p90_ms"] = times[times.size() * 9 / 10];
}

template <typename Call>
void timed_calls(benchmark::State& state, Call&& call)
{
    std::vector<double> times;
    for (auto _ : state) {
        auto start = Clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report(state, std::move(times));
}

void round_trip_dispatch(benchmark::State& state)
{
    auto& app = running();
    bool add = true;
    timed_calls(state, [&] {
        benchmark::DoNotOptimize(app.call("Dispatch", g_variant_new("(ss)", "chat.action", app.reaction(add).c_str())));
        add = !add;
    });
}

void round_trip_resolve(benchmark::State& state)
{
    auto& app = running();
    std::string address = "chat.channel:" + std::string(bench_support::realistic_big_channel);
    timed_calls(state, [&] { benchmark::DoNotOptimize(app.call("Resolve", g_variant_new("(s)", address.c_str()))); });
}

void round_trip_records(benchmark::State& state)
{
    auto& app = running();
    timed_calls(state, [&] { benchmark::DoNotOptimize(app.call("Records", g_variant_new("(tu)", 0, 1))); });
}

void search(benchmark::State& state)
{
    auto& app = running();
    app.call("Search", g_variant_new("(ssuu)", app.query.c_str(), "", 0u, 0u)); // the catalog is built
    std::string page;
    timed_calls(state, [&] { page = app.call("Search", g_variant_new("(ssuu)", app.query.c_str(), "", 20u, 0u)); });
    state.SetLabel("\"" + app.query + "\"");
    state.counters["matches"] = nlohmann::json::parse(page)["providers"][0]["total"].get<double>();
}

void search_after_change(benchmark::State& state)
{
    auto& app = running();
    bool add = true;
    std::vector<double> times;
    for (auto _ : state) {
        app.call("Dispatch", g_variant_new("(ss)", "chat.action", app.reaction(add).c_str()));
        add = !add;
        auto start = Clock::now();
        benchmark::DoNotOptimize(app.call("Search", g_variant_new("(ssuu)", app.query.c_str(), "", 20u, 0u)));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report(state, std::move(times));
}

void shell_search(benchmark::State& state)
{
    auto& app = running();
    app.shell_search(app.query);
    std::size_t found = 0;
    timed_calls(state, [&] { found = app.shell_search(app.query); });
    state.counters["results"] = static_cast<double>(found);
}

void providers_after_change(benchmark::State& state)
{
    auto doc = bench_support::load_realistic_workspace(messages);
    auto app = bench_support::live_app(bench_support::realistic_local_person());
    app->pump(doc);
    auto const& peer = bench_support::realistic_peer(0);
    std::string query = "kettle ready";
    std::int64_t ts = 1900000000;
    std::vector<double> times;
    std::vector<double> first_queries;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_support::write_as(doc, peer, ++ts, [&] {
            document::NewMessage m;
            m.author = peer.id;
            m.ts = ts;
            m.text = "is the kettle ready " + std::to_string(++n);
            (void)document::insert_message(doc, std::string(bench_support::realistic_open_channel),
                "m_bench_search_" + std::to_string(n), m);
        });
        app->pump(doc);
        state.ResumeTiming();
        auto start = Clock::now();
        auto providers = app->search_providers();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        start = Clock::now();
        benchmark::DoNotOptimize(providers.front()->search(query, 20));
        first_queries.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.ResumeTiming();
    }
    std::sort(first_queries.begin(), first_queries.end());
    state.counters["first_query_ms"] = first_queries[first_queries.size() / 2];
    report(state, std::move(times));
}

BENCHMARK(round_trip_dispatch)->Name("round_trip/dispatch/100000")->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(round_trip_records)->Name("round_trip/records/100000")->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(round_trip_resolve)->Name("round_trip/resolve/100000")->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(search)->Name("search/100000")->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(search_after_change)->Name("search_after_change/100000")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(providers_after_change)->Name("providers_after_change/100000")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(shell_search)->Name("shell_search/100000")->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
