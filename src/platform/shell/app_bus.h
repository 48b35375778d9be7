#pragma once

// The running application on the session bus: other software (assistants,
// agents, scripts, the desktop shell's search) reaches it here.
//
// The service owns the application id as a bus name and serves, at the id
// written as an object path ("so.vuma.chat" → /so/vuma/chat):
//   - so.vuma.App1 (so.vuma.App1.xml): resources, actions, operations,
//     dispatch, dispatch records, search and the accessibility tree, with
//     JSON texts as arguments and answers (app_requests.h);
//   - org.gnome.Shell.SearchProvider2 at …/SearchProvider, the desktop
//     shell's overview search, over the application's search providers.
//
// Threads: the bus connection lives on a thread of its own with its own
// main context. A call that needs the application is queued and the loop
// that drives the application is woken; the loop runs the queue between
// frames (run_pending) and the answer is sent from there, without waiting
// for the bus. Searching is the exception: the loop only takes the
// application's providers, and the query runs on the service's thread.
// Whether anyone may call is the session bus's own policy: only the
// session's user can connect to it.

#include "src/platform/actions/action_host.h"

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <gio/gio.h>

namespace crdt {
class Document;
}

namespace ui {
class App;
}

namespace search {
struct SearchResult;
}

namespace shell {

inline constexpr char const* app_bus_interface = "so.vuma.App1";
inline constexpr char const* app_bus_error_prefix = "so.vuma.App1.Error.";
inline constexpr char const* search_provider_interface = "org.gnome.Shell.SearchProvider2";

// "so.vuma.chat" → "/so/vuma/chat" (characters a path cannot hold become '_').
std::string bus_object_path(std::string_view app_id);
// The search provider's object: the application's path and "/SearchProvider".
std::string search_provider_path(std::string_view app_id);
// The introspection data of so.vuma.App1, as installed beside the program.
char const* app_bus_introspection_xml();

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the
// conventional socket $XDG_RUNTIME_DIR/bus when it exists; nothing
// otherwise (no bus is started for us).
std::optional<std::string> session_bus_address();

class AppBus {
public:
    // Connects to `bus_address` (the session bus when absent) on the
    // service's thread and owns `app_id` there. Requests wait in the queue
    // for run_pending; `wake` is called (on the service's thread) whenever
    // one arrives. Null, after one line on stderr, when there is no session
    // bus. A second instance waits in the bus's queue for the name.
    static std::unique_ptr<AppBus> start(std::string app_id, std::shared_ptr<actions::ActionHost> host,
        std::function<void()> wake, std::optional<std::string> bus_address = std::nullopt);
    ~AppBus();
    AppBus(AppBus const&) = delete;
    AppBus& operator=(AppBus const&) = delete;

    // Readable while requests wait: a loop that polls can sleep on it.
    int wake_fd() const { return m_wake_fd; }
    bool has_pending() const { return pending() > 0; }
    // How many requests wait.
    std::size_t pending() const;
    // Whether the name is owned (the bus connection is up and the name is
    // ours).
    bool owns_name() const { return m_owns_name.load(); }

    // Runs waiting requests against `app` and the document, on the thread
    // that drives the application. A request that may change the document
    // or the view ends the run, so that the next one sees the application
    // after its next pump; answers whether such a request ran (the loop then
    // owes the application a frame; has_pending tells whether more wait).
    // `raise` brings the window to the front (the shell's "open this
    // result").
    bool run_pending(ui::App& app, crdt::Document& document, std::function<void()> const& raise = {});

    struct Call;
    struct SearchMetas;

private:
    AppBus(std::string app_id, std::shared_ptr<actions::ActionHost> host, std::function<void()> wake);

    void run(std::string address, std::promise<void>& connected);
    void enqueue(std::unique_ptr<Call> call);
    // Runs `work` on the service's thread.
    void on_service_thread(std::function<void()> work);
    void answer_metas(Call& call);
    void remember(std::vector<search::SearchResult> const& results);

    std::string m_app_id;
    std::shared_ptr<actions::ActionHost> m_host;
    std::function<void()> m_wake;
    int m_wake_fd = -1;

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_connected { false };
    std::atomic<bool> m_owns_name { false };

    mutable std::mutex m_mutex;
    std::deque<std::unique_ptr<Call>> m_queue;

    // What the shell's last searches found, by identifier, for
    // GetResultMetas; used on the service's thread only.
    std::unique_ptr<SearchMetas> m_metas;
};

} // namespace shell
