/*
 * Runs a PipeWire daemon of its own for a test and joins a video capture stream to the node it
 * asks for. The constructor writes the configuration, starts the daemon and waits until it
 * answers; the destructor stops it and collects its exit status. Everything after the start goes
 * through command-line tools: run_tool points them at this daemon's socket, objects parses what
 * pw-dump prints, and the two waiting methods poll that list until a node or stream is ready. The
 * temporary directory ties these together, holding the configuration, log and socket.
 */
#include "tests/calls/private_pipewire.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <thread>

namespace pipewire_test {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The name of the daemon's socket in its directory. Not the usual
// pipewire-0, so that a client that ignored PIPEWIRE_REMOTE would fail to
// connect instead of quietly finding another daemon.
constexpr char socket_name[] = "vuma-test-pipewire";

// Everything a video stream between two clients needs, and nothing that
// looks for devices or a session bus.
constexpr char config[] = R"(context.properties = {
    core.daemon = true
    core.name = vuma-test-pipewire
}
context.spa-libs = {
    support.* = support/libspa-support
}
context.modules = [
    # the socket clients connect to
    { name = libpipewire-module-protocol-native }
    # a client's stream becomes a node of the graph
    { name = libpipewire-module-client-node }
    # gives each client its permissions; without it a client sees nothing
    # and waits for ever
    { name = libpipewire-module-access }
    # lets pw-link join two nodes' ports
    { name = libpipewire-module-link-factory }
    # makes the driver below
    { name = libpipewire-module-spa-node-factory }
]
context.objects = [
    # The graph's clock: a timer that starts a cycle every 1024/48000 s for
    # whatever is linked and has no driver of its own. In each cycle a
    # consumer hands back the buffers it is done with, so a publisher that
    # ran out of buffers while a consumer fell behind gets them back on
    # time instead of waiting for ever.
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = vuma-test-driver
            priority.driver = 20000
        }
    }
]
)";

// Gives an empty object when info or props is missing, so callers can look up keys without
// checking first. The result otherwise refers into the argument, which must outlive it.
json const& props_of(json const& object)
{
    static json const none = json::object();
    auto info = object.find("info");
    if (info == object.end() || !info->is_object())
        return none;
    auto props = info->find("props");
    return props != info->end() && props->is_object() ? *props : none;
}

// A property as text; pw-dump writes the ones that look like numbers as numbers.
std::optional<std::string> text_of(json const& props, char const* key)
{
    auto it = props.find(key);
    if (it == props.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    // Turns 34 into "34", so callers compare text whichever way the value was written. Other
    // types, such as booleans, count as absent.
    if (it->is_number_integer())
        return std::to_string(it->get<long long>());
    return std::nullopt;
}

bool is_type(json const& object, std::string_view type)
{
    auto it = object.find("type");
    return it != object.end() && it->is_string() && it->get_ref<std::string const&>() == type;
}

// The parser stores whole numbers from zero up as unsigned, so a negative or fractional id is
// rejected here.
std::optional<std::uint32_t> id_of(json const& object)
{
    auto it = object.find("id");
    if (it == object.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint32_t>();
}

constexpr std::string_view node_type = "PipeWire:Interface:Node";
constexpr std::string_view port_type = "PipeWire:Interface:Port";

// The node whose property `key` reads `wanted`, or whose id does when `key` is "id".
std::optional<std::uint32_t> find_node(json const& objects, char const* key, std::string const& wanted)
{
    for (auto const& object : objects) {
        auto id = id_of(object);
        if (!id || !is_type(object, node_type))
            continue;
        // The id sits on the object itself and not among its properties, so it needs its own case.
        // A node without the property gives no value, which never equals the wanted text; the
        // first match wins.
        auto value = std::string_view(key) == "id" ? std::optional(std::to_string(*id))
                                                   : text_of(props_of(object), key);
        if (value == wanted)
            return id;
    }
    return std::nullopt;
}

// The ports of a node that face one way ("in" or "out"), in port order.
std::vector<std::uint32_t> ports_of(json const& objects, std::uint32_t node, char const* direction)
{
    // Sorting these pairs orders by port number first: (1, 50) and (0, 52) become 52, 50. Link
    // order depends on this, because global ids need not follow port order.
    std::vector<std::pair<long long, std::uint32_t>> found; // port.id, global id
    for (auto const& object : objects) {
        auto id = id_of(object);
        auto const& props = props_of(object);
        // A port that lacks either property compares unequal and is skipped.
        if (!id || !is_type(object, port_type) || text_of(props, "node.id") != std::to_string(node)
            || text_of(props, "port.direction") != direction)
            continue;
        found.emplace_back(std::stoll(text_of(props, "port.id").value_or("0")), *id);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> ports;
    for (auto const& [order, id] : found)
        ports.push_back(id);
    return ports;
}

// The environment of this process with the given changes (nullptr unsets).
gchar** environment_with(std::vector<std::pair<char const*, char const*>> const& changes)
{
    // This is a copy, so the test process keeps its own environment. Each change may move the
    // array, which is why the result is assigned back; the caller frees it with g_strfreev.
    gchar** env = g_get_environ();
    for (auto const& [name, value] : changes)
        env = value ? g_environ_setenv(env, name, value, TRUE) : g_environ_unsetenv(env, name);
    return env;
}

// The pointers refer to the strings in words, so that vector must stay alive and unchanged while
// argv is in use. The closing null marks the end of the list for the spawn call.
std::vector<gchar*> argv_of(std::vector<std::string> const& words)
{
    std::vector<gchar*> argv;
    for (auto const& word : words)
        argv.push_back(const_cast<gchar*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

// Returns nothing when all four programs are found, otherwise a reason naming the first one that
// is missing.
std::optional<std::string> PrivatePipeWire::unavailable()
{
    // timeout keeps a tool that never answers from hanging the test.
    for (auto [program, package] : { std::pair { "pipewire", "pipewire-bin" }, std::pair { "pw-dump", "pipewire-bin" },
             std::pair { "pw-link", "pipewire-bin" }, std::pair { "timeout", "coreutils" } }) {
        gchar* path = g_find_program_in_path(program);
        g_free(path);
        if (!path)
            return std::string("no ") + program + " on the PATH (Debian package " + package
                + "): no PipeWire daemon to capture a screen from";
    }
    return std::nullopt;
}

// A failed start is recorded in m_failure and not thrown, so the object exists either way.
// Returning without setting it means that the daemon has answered a query.
PrivatePipeWire::PrivatePipeWire()
{
    auto const config_file = m_dir / "pipewire.conf";
    test_support::write_file(config_file, config);
    std::string const dir = m_dir.path().string();
    std::vector<std::string> const words { "pipewire", "-c", config_file.string() };
    auto argv = argv_of(words);
    // Its own runtime and configuration directories: nothing of the desktop's
    // daemon or of the user's settings reaches it.
    gchar** env = environment_with({ { "XDG_RUNTIME_DIR", dir.c_str() }, { "PIPEWIRE_RUNTIME_DIR", dir.c_str() },
        { "PIPEWIRE_CONFIG_DIR", dir.c_str() }, { "XDG_CONFIG_HOME", dir.c_str() }, { "PIPEWIRE_CORE", nullptr },
        { "PIPEWIRE_REMOTE", nullptr } });
    // One file takes both the output and the error stream of the daemon, so that log() can explain
    // a failed start. Close-on-exec keeps this descriptor out of other programs the test starts,
    // and the parent closes its copy once the child has its own.
    int const log_fd = ::open((m_dir / "pipewire.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    GError* error = nullptr;
    // A process group of its own, so that stopping it stops everything it
    // started; and it goes when this thread does, so a test that crashes
    // leaves no daemon behind.
    bool const spawned = g_spawn_async_with_fds(
        nullptr, argv.data(), env, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        [](gpointer) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        },
        nullptr, &m_pid, -1, log_fd, log_fd, &error);
    g_strfreev(env);
    if (log_fd >= 0)
        ::close(log_fd);
    if (!spawned) {
        m_failure = std::string("pipewire did not start: ") + (error ? error->message : "no reason given");
        g_clear_error(&error);
        // Zero tells the destructor that there is nothing to stop. It must not reach kill, where 0
        // means the caller's own process group.
        m_pid = 0;
        return;
    }

    auto const deadline = Clock::now() + 10s;
    while (true) {
        int status = 0;
        // Collecting the exit status here needs the do-not-reap flag given at the spawn. Once
        // collected, the number may be given to another process, so it is cleared at once.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            g_spawn_close_pid(m_pid);
            m_pid = 0;
            m_failure = "pipewire exited at once; it said:\n" + log();
            return;
        }
        // The socket file alone does not prove that the daemon is serving, so a client must also
        // get the core object back. If pw-dump fails, the list is empty and the loop tries again.
        if (std::filesystem::exists(m_dir / socket_name)) {
            json const all = objects();
            if (std::any_of(all.begin(), all.end(),
                    [](json const& object) { return is_type(object, "PipeWire:Interface:Core"); }))
                return;
        }
        // Checked after the attempt, so at least one is made; a slow pw-dump can carry the wait
        // past 10 s. The pid stays set here, because the process is still running and the
        // destructor has to stop it.
        if (Clock::now() >= deadline) {
            m_failure = "pipewire did not answer within 10 s; it said:\n" + log();
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

PrivatePipeWire::~PrivatePipeWire()
{
    if (m_pid <= 0)
        return;
    // A negative pid signals the whole process group. If there is no such group, the signal goes
    // to the daemon alone.
    if (::kill(-m_pid, SIGTERM) != 0)
        ::kill(m_pid, SIGTERM);
    int status = 0;
    bool exited = false;
    // Gives the daemon up to 5 s to leave by itself, collecting its status as soon as it does.
    for (auto const deadline = Clock::now() + 5s; !exited && Clock::now() < deadline;) {
        exited = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!exited)
            std::this_thread::sleep_for(10ms);
    }
    // SIGKILL cannot be ignored, so the wait that follows may block; it also keeps a dead child
    // from staying in the process table.
    if (!exited) {
        if (::kill(-m_pid, SIGKILL) != 0)
            ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    g_spawn_close_pid(m_pid);
}

// A client needs both values: the directory to look in and the name of the socket there.
std::vector<std::pair<std::string, std::string>> PrivatePipeWire::client_environment() const
{
    return { { "PIPEWIRE_RUNTIME_DIR", m_dir.path().string() }, { "PIPEWIRE_REMOTE", socket_name } };
}

PrivatePipeWire::Run PrivatePipeWire::run_tool(std::vector<std::string> const& words) const
{
    // timeout ends the tool after 5 s and kills it 1 s later if it is still there, so a call lasts
    // about 6 s at most. A tool that was cut off has a non-zero status and counts as failed.
    std::vector<std::string> bounded { "timeout", "-k", "1", "5" };
    bounded.insert(bounded.end(), words.begin(), words.end());
    auto argv = argv_of(bounded);
    // Kept in a named variable because changes holds pointers into its strings until the
    // environment has been built.
    auto const client = client_environment();
    std::vector<std::pair<char const*, char const*>> changes;
    for (auto const& [name, value] : client)
        changes.emplace_back(name.c_str(), value.c_str());
    gchar** env = environment_with(changes);
    gchar* out = nullptr;
    gchar* err = nullptr;
    int status = 0;
    Run run;
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, nullptr)) {
        // The status is in the form waitpid gives, so the exit code means something only after a
        // normal exit; death by a signal is a failure.
        run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.out = out ? out : "";
        run.err = err ? err : "";
    }
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return run;
}

std::string PrivatePipeWire::log() const
{
    return test_support::read_file(m_dir / "pipewire.log");
}

// The result is an array in every case, so callers can loop over it unchecked. An empty one may
// mean that the daemon could not be asked.
json PrivatePipeWire::objects() const
{
    Run const dump = run_tool({ "pw-dump" });
    if (!dump.succeeded)
        return json::array();
    // With exceptions turned off, broken text gives a discarded value, which is not an array and
    // so ends as the empty list.
    json parsed = json::parse(dump.out, nullptr, false);
    return parsed.is_array() ? parsed : json::array();
}

std::optional<std::uint32_t> PrivatePipeWire::wait_for_node(std::string const& name, Clock::duration limit) const
{
    // The sleep is the loop's step, so the first look comes at once and even a limit of zero looks
    // once.
    for (auto const deadline = Clock::now() + limit;; std::this_thread::sleep_for(20ms)) {
        json const all = objects();
        // A node can be listed before its ports are, and without an output port there is nothing
        // to link yet.
        if (auto node = find_node(all, "node.name", name); node && !ports_of(all, *node, "out").empty())
            return node;
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
}

base::Result<Link, std::string> PrivatePipeWire::link_capture_stream(Clock::duration limit) const
{
    // Keeps the latest reason for waiting, so that a timeout reports how far things got.
    std::string waiting_for = "no video capture stream appeared";
    for (auto const deadline = Clock::now() + limit;; std::this_thread::sleep_for(20ms)) {
        json const all = objects();
        // Takes the first video input stream in the list; further ones are not looked at.
        auto stream = std::find_if(all.begin(), all.end(), [](json const& object) {
            return is_type(object, node_type) && text_of(props_of(object), "media.class") == "Stream/Input/Video";
        });
        if (stream != all.end() && id_of(*stream)) {
            std::uint32_t const stream_id = *id_of(*stream);
            auto const& props = props_of(*stream);
            // A stream names its target by serial or name (target.object), or
            // by id (node.target, which older clients set).
            std::optional<std::uint32_t> target;
            std::string wanted;
            if (auto object = text_of(props, "target.object")) {
                wanted = *object;
                // Text such as "57" could be a serial or a name; the serial is tried first.
                target = find_node(all, "object.serial", wanted);
                if (!target)
                    target = find_node(all, "node.name", wanted);
            } else if (auto node = text_of(props, "node.target")) {
                wanted = *node;
                target = find_node(all, "id", wanted);
                if (!target)
                    target = find_node(all, "node.name", wanted);
            } else {
                // A missing or unknown target ends the call at once, unlike missing ports, which
                // are waited for until the limit.
                return base::unexpected(std::string("the capture stream names no node to capture"));
            }
            if (!target)
                return base::unexpected("the capture stream asks for node " + wanted + ", which does not exist");

            auto const inputs = ports_of(all, stream_id, "in");
            auto const outputs = ports_of(all, *target, "out");
            // Ports may show up some time after their node, so empty or unequal lists only mean
            // another round. Equal lists are paired by position: the lowest output port goes to
            // the lowest input port.
            if (!inputs.empty() && inputs.size() == outputs.size()) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    Run const link = run_tool({ "pw-link", std::to_string(outputs[i]), std::to_string(inputs[i]) });
                    // The first failed pair ends the call with the tool's own message; pairs
                    // linked before it stay linked.
                    if (!link.succeeded)
                        return base::unexpected("pw-link " + std::to_string(outputs[i]) + " "
                            + std::to_string(inputs[i]) + " failed: " + link.err);
                }
                return Link { stream_id, *target };
            }
            // With one input and no output on node 34, this reads "the capture stream has 1 input
            // ports and node 34 0 output ports".
            waiting_for = "the capture stream has " + std::to_string(inputs.size()) + " input ports and node "
                + std::to_string(*target) + " " + std::to_string(outputs.size()) + " output ports";
        }
        if (Clock::now() >= deadline)
            return base::unexpected(waiting_for);
    }
}

} // namespace pipewire_test
