#pragma once

// What the portal client's tests talk to: a private D-Bus session bus of their
// own (tests/support/private_bus.h), and on it a stand-in for the desktop's
// ScreenCast portal that answers as a script says and records every call it
// gets.

#include "tests/support/private_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace portal_test {

using PrivateBus = test_support::PrivateBus;

// How the stand-in answers one of CreateSession, SelectSources and Start.
enum class Answer {
    Respond,    // replies with the request's path, then emits its Response
    ErrorReply, // a D-Bus error instead of a request
    Silent,     // replies with the request's path and never emits a Response
};

struct Step {
    Answer answer = Answer::Respond;
    std::uint32_t code = 0;             // the Response's code: 0 success, 1 cancelled, 2 other
    std::chrono::milliseconds delay {}; // from the reply to the Response
};

enum class SessionHandle { String, ObjectPath, Missing };

struct Script {
    Step create_session;
    Step select_sources;
    Step start;
    std::vector<std::uint32_t> streams { 42 }; // node ids in Start's results
    bool streams_malformed = false;            // "streams" as a string
    SessionHandle session_handle = SessionHandle::String;
    bool response_before_reply = false; // as a portal may, racing its reply
    bool own_request_paths = false;     // as portals did before handle_token
};

using VariantPtr = std::shared_ptr<GVariant>;

// One call the stand-in got: "version" (the property read), "CreateSession",
// "SelectSources", "Start", "Request.Close" or "Session.Close".
struct Received {
    std::string method;
    std::string path;
    VariantPtr arguments; // the call's parameters; null for the property read
};

class StandInPortal {
public:
    StandInPortal(std::string const& bus_address, Script script);
    ~StandInPortal();
    StandInPortal(StandInPortal const&) = delete;
    StandInPortal& operator=(StandInPortal const&) = delete;

    // Whether it owns the portal's name on the bus.
    bool ready() const { return m_ready; }
    std::vector<Received> received() const;
    // Waits (up to `timeout`) for the `count`th call of `method`.
    bool wait_for(std::string const& method, int count = 1,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int count(std::string const& method) const;

private:
    struct Emission;

    void run(std::string bus_address, std::promise<void>* started);
    void record(std::string method, std::string path, GVariant* arguments);
    void handle(GDBusConnection* bus, char const* sender, char const* interface, char const* method, char const* path,
        GVariant* parameters, GDBusMethodInvocation* invocation);
    void register_closable(GDBusConnection* bus, std::string const& path, GDBusInterfaceInfo* interface);

    Script const m_script;
    GDBusNodeInfo* m_introspection;
    GMainContext* m_context;
    GMainLoop* m_loop;
    bool m_ready = false;
    std::vector<unsigned> m_registrations;
    int m_own_paths = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Received> m_received;
    std::thread m_thread;
};

} // namespace portal_test
