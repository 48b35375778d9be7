/*
 * Answers session bus calls with the help of one service thread, which runs the connection and
 * keeps the remembered search results. The bus handlers wrap a known method call in a Call and
 * queue it under the mutex, except a request for metas, which they answer at once. The application
 * drains the queue through run_pending on its own thread, where its document and views can be
 * used; searches are handed back to the service thread with the provider list. A Call owns its
 * invocation until answered, and its destructor answers if nothing else did.
 */
#include "src/platform/shell/app_bus.h"

#include "app_bus_xml.h"
#include "src/platform/crdt/document.h"
#include "src/platform/search/search_result.h"
#include "src/platform/shell/app_requests.h"
#include "src/platform/ui/app.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <unordered_map>

namespace shell {

namespace {

// The desktop shell's search-provider convention, as the shell calls it.
constexpr char search_provider_xml[] = R"(<node>
  <interface name="org.gnome.Shell.SearchProvider2">
    <method name="GetInitialResultSet">
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetSubsearchResultSet">
      <arg type="as" name="previous_results" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetResultMetas">
      <arg type="as" name="identifiers" direction="in"/>
      <arg type="aa{sv}" name="metas" direction="out"/>
    </method>
    <method name="ActivateResult">
      <arg type="s" name="identifier" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="LaunchSearch">
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
  </interface>
</node>)";

// Results the shell may still ask metas for; older ones are forgotten.
constexpr std::size_t remembered_results = 4096;

// ShellLaunchOpen has no entry in the name tables below, so no bus caller can ask for it;
// run_pending creates it as the second half of ShellLaunch.
enum class Method {
    ListRoots,
    Resolve,
    Invoke,
    Perform,
    Dispatch,
    Records,
    Search,
    AccessibilityTree,
    SemanticAction,
    ShellInitial,
    ShellSubsearch,
    ShellMetas,
    ShellActivate,
    ShellLaunch,
    ShellLaunchOpen, // LaunchSearch again, its best result found
};

struct MethodName {
    char const* name;
    Method method;
};

// A method is served only if it stands both here and in the interface's introspection XML: GLib
// rejects names missing from the XML, and the handlers reject names missing from the table.
constexpr MethodName app_methods[] = { { "ListRoots", Method::ListRoots }, { "Resolve", Method::Resolve },
    { "Invoke", Method::Invoke }, { "Perform", Method::Perform }, { "Dispatch", Method::Dispatch },
    { "Records", Method::Records }, { "Search", Method::Search }, { "AccessibilityTree", Method::AccessibilityTree },
    { "SemanticAction", Method::SemanticAction } };
// These names must match search_provider_xml above, letter for letter.
constexpr MethodName shell_methods[] = { { "GetInitialResultSet", Method::ShellInitial },
    { "GetSubsearchResultSet", Method::ShellSubsearch }, { "GetResultMetas", Method::ShellMetas },
    { "ActivateResult", Method::ShellActivate }, { "LaunchSearch", Method::ShellLaunch } };

// Takes the table by reference to an array, so its length comes with it. An unknown name gives
// nothing, which the handlers turn into an unknown-method error.
template <std::size_t N>
std::optional<Method> find_method(MethodName const (&table)[N], char const* name)
{
    for (auto const& entry : table) {
        if (std::string_view(entry.name) == name)
            return entry.method;
    }
    return std::nullopt;
}

// Whether running the method may change the document or the view; the next
// request then waits for the application's next pump.
bool may_change(Method method)
{
    switch (method) {
    case Method::Invoke:
    case Method::Perform:
    case Method::Dispatch:
    case Method::SemanticAction:
    case Method::ShellActivate:
    case Method::ShellLaunchOpen:
        return true;
    default:
        return false;
    }
}

// The string belongs to the child value, so it is copied before the child is released. The
// argument must be a string; GLib checks incoming arguments against the introspection XML before a
// handler runs, which is what makes the unchecked read valid.
std::string text_at(GVariant* parameters, std::size_t index)
{
    GVariant* child = g_variant_get_child_value(parameters, index);
    std::string text = g_variant_get_string(child, nullptr);
    g_variant_unref(child);
    return text;
}

std::vector<std::string> texts_at(GVariant* parameters, std::size_t index)
{
    GVariant* child = g_variant_get_child_value(parameters, index);
    std::vector<std::string> texts;
    GVariantIter iter;
    g_variant_iter_init(&iter, child);
    char const* text = nullptr;
    // "&s" lends a pointer into the array instead of allocating, so nothing is freed per item, but
    // the child must outlive the loop.
    while (g_variant_iter_next(&iter, "&s", &text))
        texts.emplace_back(text);
    g_variant_unref(child);
    return texts;
}

// The shell passes the words typed; the providers take one query.
std::string query_of(std::vector<std::string> const& terms)
{
    std::string query;
    for (auto const& term : terms) {
        if (!query.empty())
            query += ' ';
        query += term;
    }
    return query;
}

} // namespace

// One bus call on its way between the threads. It holds a reference to the parameters and owns the
// invocation, which is null once answered or handed to another Call. An invocation must get
// exactly one answer.
struct AppBus::Call {
    Method method;
    std::string sender;
    GVariant* parameters;
    GDBusMethodInvocation* invocation; // until answered
    std::string chosen;                // ShellLaunchOpen: the result to open, if any

    // The parameters are borrowed from the handler's caller, so a reference is taken for the time
    // the call waits. A null sender, as on a connection without a bus, becomes an empty string.
    Call(Method method, char const* sender, GVariant* parameters, GDBusMethodInvocation* invocation)
        : method(method)
        , sender(sender ? sender : "")
        , parameters(g_variant_ref(parameters))
        , invocation(invocation)
    {
    }
    // A copy would answer the same invocation twice and release the parameters twice.
    Call(Call const&) = delete;
    Call& operator=(Call const&) = delete;
    // A call nobody answered (the application stopped first) still gets an
    // answer, so its caller does not wait for a timeout.
    ~Call()
    {
        if (invocation)
            g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                "the application stopped before it answered");
        g_variant_unref(parameters);
    }

    // The invocation is cleared as it is passed on, because returning a value consumes it; the
    // destructor then sees null and does not answer again.
    void answer(GVariant* value) { g_dbus_method_invocation_return_value(std::exchange(invocation, nullptr), value); }
    // A successful reply becomes a tuple of one string. A failed one becomes a D-Bus error whose
    // name is the common prefix followed by the request error's own name.
    void answer(RequestReply const& reply)
    {
        if (reply) {
            answer(g_variant_new("(s)", reply->c_str()));
            return;
        }
        std::string name = std::string(app_bus_error_prefix) + reply.error().name;
        g_dbus_method_invocation_return_dbus_error(std::exchange(invocation, nullptr), name.c_str(),
            reply.error().message.c_str());
    }
    void answer_error(RequestError const& error) { answer(RequestReply(base::unexpected(error))); }

    // The index is the argument's position in the method's signature, from 0.
    std::string text(std::size_t index) const { return text_at(parameters, index); }
    std::vector<std::string> texts(std::size_t index) const { return texts_at(parameters, index); }
    Caller caller() const { return Caller { sender, "Session bus" }; }
};

// Once constructed, used on the service thread alone, by remember and answer_metas, and so has no
// lock.
struct AppBus::SearchMetas {
    std::unordered_map<std::string, search::SearchResult> by_identifier;
};

// Object paths allow only ASCII letters, digits and underscores between slashes. Dots become
// slashes and any other byte an underscore: "org.example.My-App" gives "/org/example/My_App". The
// mapping is not reversible, as "a-b" and "a_b" share a path.
std::string bus_object_path(std::string_view app_id)
{
    std::string path = "/";
    for (char c : app_id) {
        if (c == '.')
            path += '/';
        else if (g_ascii_isalnum(c) || c == '_')
            path += c;
        else
            path += '_';
    }
    return path;
}

std::string search_provider_path(std::string_view app_id)
{
    return bus_object_path(app_id) + "/SearchProvider";
}

char const* app_bus_introspection_xml()
{
    return generated::app_bus_xml;
}

// An address set in the environment wins, and an empty variable counts as unset. Otherwise a
// socket named "bus" in the runtime directory is used: directory R gives "unix:path=R/bus".
std::optional<std::string> session_bus_address()
{
    if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    // GLib would otherwise try to launch a bus of its own; a program that
    // finds no session must not start one.
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code error;
        auto socket = std::filesystem::path(runtime) / "bus";
        // The overload with an error code returns false for a missing or unreadable path instead
        // of throwing, so such a path means no session.
        if (std::filesystem::is_socket(socket, error))
            return "unix:path=" + socket.string();
    }
    return std::nullopt;
}

// Returns only when the service thread has reported back, with null if there is no bus or it
// cannot be reached. An address passed in takes precedence over the environment.
std::unique_ptr<AppBus> AppBus::start(std::string app_id, std::shared_ptr<actions::ActionHost> host,
    std::function<void()> wake, std::optional<std::string> bus_address)
{
    if (!bus_address)
        bus_address = session_bus_address();
    if (!bus_address) {
        std::fprintf(stderr, "vuma: no session bus; other programs cannot reach %s\n", app_id.c_str());
        return nullptr;
    }
    std::unique_ptr<AppBus> bus(new AppBus(std::move(app_id), std::move(host), std::move(wake)));
    std::promise<void> connected;
    auto done = connected.get_future();
    // The thread gets its own copy of the address but only a reference to the promise, which lives
    // in this function; the wait below keeps it alive until run has set it.
    bus->m_thread = std::thread(
        [raw = bus.get(), address = *bus_address, &connected] { raw->run(address, connected); });
    done.wait();
    // Set by run before it fulfils the promise, so the value is settled here. On failure run has
    // nothing more to serve, and destroying the object joins its thread.
    if (!bus->m_connected)
        return nullptr; // said why on stderr
    return bus;
}

// The context is the service's own rather than GLib's default one, so bus callbacks are dispatched
// on the service thread and not in a main loop of the application. The event descriptor is
// non-blocking, so reading or writing it cannot stall either thread.
AppBus::AppBus(std::string app_id, std::shared_ptr<actions::ActionHost> host, std::function<void()> wake)
    : m_app_id(std::move(app_id))
    , m_host(std::move(host))
    , m_wake(std::move(wake))
    , m_wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_context(g_main_context_new())
    , m_loop(g_main_loop_new(m_context, FALSE))
    , m_metas(std::make_unique<SearchMetas>())
{
}

AppBus::~AppBus()
{
    // Calls still waiting are answered while the connection is up.
    std::deque<std::unique_ptr<Call>> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting.swap(m_queue);
    }
    // Done outside the lock and before the loop is told to quit: each Call answers with an error
    // as it is destroyed, and run flushes the connection before closing it.
    waiting.clear();
    g_main_loop_quit(m_loop);
    if (m_thread.joinable())
        m_thread.join();
    {
        // The service thread could still queue calls until it was joined, for instance the second
        // half of a LaunchSearch, so the queue is emptied once more.
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    g_main_loop_unref(m_loop);
    // Drops searches that never ran; their calls answer as above.
    g_main_context_unref(m_context);
    if (m_wake_fd >= 0)
        ::close(m_wake_fd);
}

std::size_t AppBus::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

// Runs on the service thread, from the bus handlers and from the search half of LaunchSearch.
void AppBus::enqueue(std::unique_ptr<Call> call)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(call));
        // Written under the same lock under which run_pending reads it, so a new call cannot slip
        // in between finding the queue empty and resetting the descriptor, which would leave it
        // waiting unannounced.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake_fd, &one, sizeof one);
    }
    // Called after the lock is released, so the callback may come back to the queue without
    // blocking on it.
    if (m_wake)
        m_wake();
}

// Wraps the work in an idle source on the service's context, so it runs in turn with the bus
// callbacks. The source owns the heap copy and deletes it whether or not it ran; a Call captured
// by work that was dropped is therefore still answered.
void AppBus::on_service_thread(std::function<void()> work)
{
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, m_context);
    // The context holds its own reference from here on.
    g_source_unref(source);
}

// The map is emptied before the new results go in, so the batch just found is kept. With 4000
// known, 96 more fit exactly, while 97 would make 4097 and clear the 4000 first. Results already
// known count towards the sum too.
void AppBus::remember(std::vector<search::SearchResult> const& results)
{
    auto& known = m_metas->by_identifier;
    if (known.size() + results.size() > remembered_results)
        known.clear();
    for (auto const& result : results)
        known.insert_or_assign(result.identifier, result);
}

// Runs inside the bus handler on the service thread and answers before returning. The reply can
// hold fewer entries than were asked for, so the id in each entry tells which result it describes.
void AppBus::answer_metas(Call& call)
{
    GVariantBuilder metas;
    g_variant_builder_init(&metas, G_VARIANT_TYPE("aa{sv}"));
    for (auto const& identifier : call.texts(0)) {
        auto found = m_metas->by_identifier.find(identifier);
        // An identifier from before the results were forgotten is left out;
        // the shell shows what it has metas for.
        if (found == m_metas->by_identifier.end())
            continue;
        auto const& result = found->second;
        GVariantBuilder meta;
        g_variant_builder_init(&meta, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&meta, "{sv}", "id", g_variant_new_string(result.identifier.c_str()));
        g_variant_builder_add(&meta, "{sv}", "name", g_variant_new_string(result.title.c_str()));
        // A result without a subtitle shows its section heading instead.
        std::string description = result.subtitle ? *result.subtitle : result.group;
        g_variant_builder_add(&meta, "{sv}", "description", g_variant_new_string(description.c_str()));
        g_variant_builder_add_value(&metas, g_variant_builder_end(&meta));
    }
    // Passing the builder to g_variant_new ends it and takes over its contents, so it needs no
    // clean-up of its own.
    call.answer(g_variant_new("(aa{sv})", &metas));
}

// Runs queued calls in order of arrival on the caller's thread, which must be the one that may use
// the application and the document. False means the queue is empty; true means a call that may
// have changed something has just run, and the caller should pump before calling again.
bool AppBus::run_pending(ui::App& app, crdt::Document& document, std::function<void()> const& raise)
{
    RequestTarget target { app, document, *m_host };
    for (;;) {
        std::unique_ptr<Call> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return false;
            // Taken out under the lock but run without it, so the service thread can go on
            // queueing during a long request.
            call = std::move(m_queue.front());
            m_queue.pop_front();
            // The descriptor is reset only with the last call. With Invoke and Search queued, this
            // function returns after Invoke and the descriptor stays readable for the Search still
            // waiting.
            if (m_queue.empty()) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(m_wake_fd, &count, sizeof count);
            }
        }
        // Copied because some cases below move the call away, and the check after the switch still
        // needs the method.
        Method method = call->method;
        switch (method) {
        case Method::ListRoots:
            call->answer(RequestReply(requests::list_roots(app, document)));
            break;
        case Method::Resolve:
            call->answer(requests::resolve(app, document, call->text(0)));
            break;
        case Method::Invoke:
            call->answer(requests::invoke(target, call->caller(), call->text(0), call->text(1), call->text(2)));
            break;
        case Method::Perform:
            call->answer(requests::perform(target, call->text(0), call->text(1), call->text(2)));
            break;
        case Method::Dispatch:
            call->answer(requests::dispatch(target, call->caller(), call->text(0), call->text(1)));
            break;
        case Method::Records: {
            // GLib writes through these pointers by the width in the format string, so the types
            // must match it: 64 bits for "t", 32 for "u".
            guint64 after = 0;
            guint32 limit = 0;
            g_variant_get(call->parameters, "(tu)", &after, &limit);
            call->answer(RequestReply(requests::records(m_host->log(), after, limit)));
            break;
        }
        case Method::AccessibilityTree:
            call->answer(RequestReply(requests::accessibility_tree(app)));
            break;
        case Method::SemanticAction:
            call->answer(requests::semantic_action(app, call->text(0), call->text(1)));
            break;
        case Method::Search: {
            // The providers answer from their own copies on any thread: only
            // taking them needs the application.
            std::shared_ptr<Call> shared = std::move(call);
            on_service_thread([shared, providers = app.search_providers()] {
                guint32 page_size = 0, limit = 0;
                g_variant_get_child(shared->parameters, 2, "u", &page_size);
                g_variant_get_child(shared->parameters, 3, "u", &limit);
                shared->answer(requests::search_page(providers, shared->text(0), shared->text(1), page_size, limit));
            });
            break;
        }
        case Method::ShellInitial:
        case Method::ShellSubsearch: {
            std::shared_ptr<Call> shared = std::move(call);
            // Capturing this is sound because the destructor joins the service thread before the
            // members go away.
            on_service_thread([this, shared, providers = app.search_providers()] {
                // A subsearch passes the earlier results first and the terms second. The earlier
                // results are not used: the query is searched afresh.
                auto terms = shared->texts(shared->method == Method::ShellInitial ? 0 : 1);
                std::string query = query_of(terms);
                GVariantBuilder ids;
                g_variant_builder_init(&ids, G_VARIANT_TYPE("as"));
                for (auto const& provider : providers) {
                    auto results = provider->search(query);
                    // Stored before the answer goes out, so the metas the shell asks for next are
                    // already known.
                    remember(results);
                    for (auto const& result : results)
                        g_variant_builder_add(&ids, "s", result.identifier.c_str());
                }
                shared->answer(g_variant_new("(as)", &ids));
            });
            break;
        }
        case Method::ShellActivate: {
            auto activated = requests::activate_result(target, call->caller(), app.search_providers(), call->text(0));
            // A result that cannot be opened is reported to the caller, and the window is not
            // raised.
            if (!activated) {
                call->answer_error(activated.error());
                break;
            }
            if (raise)
                raise();
            call->answer(g_variant_new("()"));
            break;
        }
        case Method::ShellLaunch: {
            // The application has no search view of its own: the best match
            // is opened, as if the user had picked it. It is looked for on
            // the service's thread, and opened back here.
            std::shared_ptr<Call> shared = std::move(call);
            on_service_thread([this, shared, providers = app.search_providers()] {
                // The invocation moves to the new Call, which now owes the answer; the old one
                // goes away silently. The parameters are shared by a further reference.
                auto next = std::make_unique<Call>(Method::ShellLaunchOpen, shared->sender.c_str(), shared->parameters,
                    std::exchange(shared->invocation, nullptr));
                std::string query = query_of(shared->texts(0));
                // Providers are asked in order for one result each, and the first that has any
                // decides. Results of different providers are not compared.
                for (auto const& provider : providers) {
                    auto results = provider->search(query, 1);
                    if (!results.empty()) {
                        next->chosen = results.front().identifier;
                        break;
                    }
                }
                // Queued even when nothing was found: chosen then stays empty, and the application
                // is only raised.
                enqueue(std::move(next));
            });
            break;
        }
        case Method::ShellLaunchOpen:
            // A failure to open the result is deliberately ignored: the application is still
            // raised, and the caller gets an empty reply.
            if (!call->chosen.empty())
                (void)requests::activate_result(target, call->caller(), app.search_providers(), call->chosen);
            if (raise)
                raise();
            call->answer(g_variant_new("()"));
            break;
        case Method::ShellMetas:
            break; // answered on the service's thread
        }
        // Stops after one such call, so the next request sees the application as it is after its
        // pump. Read-only calls, and searches merely handed over, carry on in the loop.
        if (may_change(method))
            return true;
    }
}

// The body of the service thread. It connects, registers both objects, asks for the name, releases
// start, then serves until the destructor stops the loop. The promise must be fulfilled on every
// path that returns, or start would wait forever.
void AppBus::run(std::string address, std::promise<void>& connected)
{
    // Must come before the connection is made: GLib delivers calls to registered objects and name
    // changes to the context that is the thread's default at the time of registering.
    g_main_context_push_thread_default(m_context);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "vuma: cannot reach the session bus (%s); other programs cannot reach %s\n",
            error ? error->message : "no reason given", m_app_id.c_str());
        g_clear_error(&error);
        connected.set_value();
        g_main_context_pop_thread_default(m_context);
        return;
    }
    // The bus going away must not end the application.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    m_connected = true;

    GDBusNodeInfo* app_node = g_dbus_node_info_new_for_xml(app_bus_introspection_xml(), nullptr);
    GDBusNodeInfo* shell_node = g_dbus_node_info_new_for_xml(search_provider_xml, nullptr);
    // Both texts are built into the program, so a parse failure is a programming error and not
    // something to recover from.
    if (!app_node || !shell_node)
        base::stop("the bus interfaces' introspection data does not parse");

    // The handler only queues the call and returns; the reply follows when run_pending or the
    // service thread answers. No property handlers are given.
    static GDBusInterfaceVTable const app_vtable = {
        [](GDBusConnection*, char const* sender, char const*, char const*, char const* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
            auto found = find_method(app_methods, method);
            if (!found) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                    "no method %s", method);
                return;
            }
            static_cast<AppBus*>(self)->enqueue(std::make_unique<Call>(*found, sender, parameters, invocation));
        },
        nullptr, nullptr, {}
    };
    static GDBusInterfaceVTable const shell_vtable = {
        [](GDBusConnection*, char const* sender, char const*, char const*, char const* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
            auto* service = static_cast<AppBus*>(self);
            auto found = find_method(shell_methods, method);
            if (!found) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                    "no method %s", method);
                return;
            }
            // For metas the Call dies with this handler, already answered; in the other case the
            // queue takes it over.
            auto call = std::make_unique<Call>(*found, sender, parameters, invocation);
            // Metas come from the results the searches before found: the
            // application is not needed.
            if (*found == Method::ShellMetas)
                service->answer_metas(*call);
            else
                service->enqueue(std::move(call));
        },
        nullptr, nullptr, {}
    };
    std::string app_path = bus_object_path(m_app_id);
    std::string shell_path = search_provider_path(m_app_id);
    // Both objects are registered before the name is requested, so a caller that sees the name
    // appear finds them in place. Calls may arrive from then on, even before start returns, and
    // wait in the queue.
    unsigned app_object = g_dbus_connection_register_object(bus, app_path.c_str(), app_node->interfaces[0], &app_vtable,
        this, nullptr, nullptr);
    unsigned shell_object = g_dbus_connection_register_object(bus, shell_path.c_str(), shell_node->interfaces[0],
        &shell_vtable, this, nullptr, nullptr);

    // Tells "no outcome yet" from "not ours", which m_owns_name alone cannot. It lives on this
    // stack frame, so the name must be given up before run returns.
    struct Owning {
        AppBus* self;
        bool decided = false;
    } owning { this };
    unsigned owner = g_bus_own_name_on_connection(
        bus, m_app_id.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, char const*, gpointer data) {
            auto* owning = static_cast<Owning*>(data);
            owning->self->m_owns_name = true;
            owning->decided = true;
        },
        [](GDBusConnection* connection, char const* name, gpointer data) {
            auto* owning = static_cast<Owning*>(data);
            // The old value tells a name never held from one that was lost. The message is printed
            // only for a first refusal on a live connection; GLib passes a null connection when
            // the bus has gone.
            bool had = owning->self->m_owns_name.exchange(false);
            if (connection && !had && !owning->decided)
                std::fprintf(stderr,
                    "vuma: another program owns %s on the session bus; this one answers there once it is free\n", name);
            owning->decided = true;
        },
        &owning, nullptr);
    // The start returns once the name is ours or known to be another's, so
    // a caller that looks right after the start finds the service; a bus
    // that does not answer at all holds it up for a few seconds at most.
    bool gave_up = false;
    GSource* patience = g_timeout_source_new_seconds(5);
    g_source_set_callback(
        patience,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &gave_up, nullptr);
    g_source_attach(patience, m_context);
    // The main loop is not running yet, so the context is turned by hand. Each turn may block, and
    // the timer makes sure that it wakes in the end.
    while (!owning.decided && !gave_up)
        g_main_context_iteration(m_context, TRUE);
    // Destroyed even if it never fired, so it cannot go off later in the main loop; destroying it
    // after it has fired does no harm.
    g_source_destroy(patience);
    g_source_unref(patience);
    // The last use of the promise: start may return now, and the promise goes with it.
    connected.set_value();

    g_main_loop_run(m_loop);

    // The name is given up first, so callers stop finding the service before its objects vanish.
    // Replies are sent asynchronously, so the flush must come before the close, or the errors sent
    // by the destructor could be lost.
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, app_object);
    g_dbus_connection_unregister_object(bus, shell_object);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(app_node);
    g_dbus_node_info_unref(shell_node);
    g_main_context_pop_thread_default(m_context);
}

} // namespace shell
