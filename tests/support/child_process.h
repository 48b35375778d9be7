#pragma once

// Programs an end-to-end test runs beside the code under test (a virtual X
// server, buses, the real program, a client): each a child with its own
// environment in its own process group, killed with its group and reaped
// when it goes out of scope.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// Whether `program` is an executable on PATH (or, with a slash, that file).
inline bool on_path(std::string const& program)
{
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        auto dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// A child process with its own environment and, optionally, a pipe on its
// standard output (and error, with Capture::StdoutAndStderr).
class Child {
public:
    enum class Capture { None, Stdout, StdoutAndStderr };

    Child(std::vector<std::string> argv, std::vector<std::string> const& env, bool capture_output = false,
        int pass_fd = -1)
        : Child(std::move(argv), env, capture_output ? Capture::Stdout : Capture::None, pass_fd)
    {
    }

    Child(std::vector<std::string> argv, std::vector<std::string> const& env, Capture capture, int pass_fd = -1)
    {
        int out[2] = { -1, -1 };
        if (capture != Capture::None && ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            if (capture != Capture::None)
                ::dup2(out[1], STDOUT_FILENO);
            if (capture == Capture::StdoutAndStderr)
                ::dup2(out[1], STDERR_FILENO);
            if (pass_fd >= 0)
                ::fcntl(pass_fd, F_SETFD, 0); // keep it open across exec
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            std::vector<std::string> envs = env;
            std::vector<char*> envp;
            for (auto& e : envs)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (capture != Capture::None) {
            ::close(out[1]);
            m_out = out[0];
        }
    }
    ~Child()
    {
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0 && !m_status) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once the child ended within `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_status) {
            int status = 0;
            pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (got < 0 || std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_status;
    }

    // What the child wrote within `timeout`, until it closed its output.
    std::string read_output(std::chrono::milliseconds timeout)
    {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_out >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p { m_out, POLLIN, 0 };
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0)
                break;
            char buffer[256];
            auto n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // The first line the child writes, within `timeout`; empty when none.
    std::string read_line(std::chrono::milliseconds timeout)
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_out >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p { m_out, POLLIN, 0 };
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0)
                break;
            char c = 0;
            if (::read(m_out, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::optional<int> m_status;
};

} // namespace test_support
