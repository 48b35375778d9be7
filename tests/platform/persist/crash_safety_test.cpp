// Separate processes write to one document file and are killed at random
// moments; whatever a process reported as saved must be there afterwards.

#include "src/platform/persist/document_store.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using crdt::ObjId;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

persist::AppKey const app { "org.example.crash" };

// What the writer sends after each save_frame() returned: the frame number
// and the hash of the change that frame made.
struct Report {
    std::int64_t frame = 0;
    crdt::ChangeHash hash {};
};
static_assert(sizeof(Report) <= PIPE_BUF, "reports must reach the pipe whole");
// Sent once the writer has the store open, before any frame.
constexpr std::int64_t opened_marker = -1;

std::int64_t read_int(crdt::Document& doc, std::string_view key)
{
    auto value = doc.get(ObjId::root(), key);
    return value && std::holds_alternative<std::int64_t>(*value) ? std::get<std::int64_t>(*value) : 0;
}

// Runs in the child: edits the document frame after frame until killed.
[[noreturn]] void writer(std::filesystem::path const& path, int report_fd, unsigned seed)
{
    persist::Options options;
    options.compact_tail_bytes = 4096; // compact often, so kills land inside compactions too
    auto opened = persist::open_migrating(app, options, path);
    if (!opened)
        ::_exit(3);
    auto& store = **opened;
    auto& doc = store.document();
    std::mt19937 random(seed);
    Report opened_report { opened_marker, {} };
    if (::write(report_fd, &opened_report, sizeof opened_report) != static_cast<ssize_t>(sizeof opened_report))
        ::_exit(7);

    for (std::int64_t frame = read_int(doc, "frame") + 1;; ++frame) {
        if (!doc.put(ObjId::root(), "frame", frame))
            ::_exit(4);
        if (!doc.put(ObjId::root(), "slot" + std::to_string(frame % 16), frame))
            ::_exit(4);
        if (random() % 8 == 0) {
            // Now and then a frame large enough to span several pages.
            auto text = doc.put_object(ObjId::root(), "note", crdt::ObjType::Text);
            if (!text || !doc.splice_text(*text, 0, 0, std::string(6000 + random() % 4000, 'a' + frame % 26)))
                ::_exit(4);
        }
        if (!store.save_frame())
            ::_exit(5);
        auto heads = doc.heads();
        if (heads.size() != 1)
            ::_exit(6);
        Report report { frame, heads.front() };
        if (::write(report_fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report))
            ::_exit(7);
    }
}

enum class KillClock {
    FromStart,      // the delay runs from the fork: kills land in the open too
    FromOpenReport, // the delay runs from the writer's opened report
};

// Collects reports until the writer has run for `delay`, then kills it and
// collects the rest. Returns the wait status.
int run_writer_for(pid_t child, int report_fd, KillClock clock, std::chrono::microseconds delay,
    std::vector<Report>& reports)
{
    auto const start = std::chrono::steady_clock::now();
    // A writer that never opens is killed after this and fails the test.
    auto deadline = start + (clock == KillClock::FromStart ? delay : std::chrono::seconds(10));
    auto take = [&] {
        Report report;
        auto n = ::read(report_fd, &report, sizeof report);
        if (n != static_cast<ssize_t>(sizeof report))
            return n > 0;
        if (report.frame != opened_marker)
            reports.push_back(report);
        else if (clock == KillClock::FromOpenReport)
            deadline = std::chrono::steady_clock::now() + delay;
        return true;
    };
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd { report_fd, POLLIN, 0 };
        if (::poll(&fd, 1, static_cast<int>(left.count())) > 0 && !take())
            break; // the writer ended on its own
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (take()) { }
    return status;
}

TEST(CrashSafety, KilledWritersLoseNothingTheyReportedSaved)
{
    TempDir dir;
    ScopedEnv env { { "XDG_DATA_HOME", (dir / "xdg").string() } };
    auto path = dir / "data" / "workspace.automerge";
    std::mt19937 random(20261215);
    std::set<crdt::ChangeHash> every_saved_change;
    std::int64_t last_frame = 0;
    int killed_with_reports = 0;

    for (int round = 0; round < 200; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        unsigned seed = static_cast<unsigned>(random());
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            writer(path, pipe_fds[1], seed);
        }
        ::close(pipe_fds[1]);

        // Kill at any moment, from during the open to many frames in.
        auto clock = round % 2 == 0 ? KillClock::FromStart : KillClock::FromOpenReport;
        auto delay = std::chrono::microseconds(random() % (clock == KillClock::FromStart ? 120000 : 60000));
        std::vector<Report> reports;
        int status = run_writer_for(child, pipe_fds[0], clock, delay, reports);
        ::close(pipe_fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped with exit code "
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (!reports.empty())
            ++killed_with_reports;

        auto reopened = persist::open_migrating(app, {}, path);
        ASSERT_TRUE(reopened.has_value()) << "round " << round << ": " << reopened.error().message;
        auto& doc = (*reopened)->document();
        for (auto const& report : reports) {
            ASSERT_TRUE(doc.change_info(report.hash).has_value())
                << "round " << round << ": frame " << report.frame << " was reported saved but is gone";
            every_saved_change.insert(report.hash);
        }
        auto frame = read_int(doc, "frame");
        EXPECT_GE(frame, reports.empty() ? last_frame : reports.back().frame) << "round " << round;
        last_frame = frame;

        // Alternate a clean shutdown (compacting) with leaving the tail as is.
        if (round % 4 < 2) {
            ASSERT_TRUE((*reopened)->close().has_value());
        }
    }

    auto final_store = persist::open_migrating(app, {}, path);
    ASSERT_TRUE(final_store.has_value()) << final_store.error().message;
    for (auto const& hash : every_saved_change)
        ASSERT_TRUE((*final_store)->document().change_info(hash).has_value());
    EXPECT_GT(killed_with_reports, 60) << "enough writers got to save before they were killed";
}

TEST(CrashSafety, AnotherProcessIsRefusedTheLockedFile)
{
    TempDir dir;
    ScopedEnv env { { "XDG_DATA_HOME", (dir / "xdg").string() } };
    auto path = dir / "workspace.automerge";
    auto holder = persist::open_migrating(app, {}, path);
    ASSERT_TRUE(holder.has_value());

    auto run_second_process = [&] {
        pid_t child = ::fork();
        if (child == 0) {
            auto second = persist::open_migrating(app, {}, path);
            if (second)
                ::_exit(0);
            bool names_file = second.error().message.find(path.string()) != std::string::npos;
            ::_exit(second.error().kind == persist::OpenError::Locked && names_file ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run_second_process(), 1) << "refused with Locked, naming the file";
    ASSERT_TRUE((*holder)->close().has_value());
    EXPECT_EQ(run_second_process(), 0) << "free again once the holder closed";
}

} // namespace
