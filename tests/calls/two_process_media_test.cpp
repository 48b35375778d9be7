/*
 * Runs two processes of the same peer program with ticket paths and user ids mirrored, and passes
 * when both exit with 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t spawn(std::vector<std::string> arguments)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit keeps the child from running the test program's own
        // exit handlers, and 127 fails the check for 0.
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by a signal gives -1, which can't pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TwoProcessMediaTest, ProcessesExchangeFramesAfterReadingEachOthersTickets)
{
    auto directory = std::filesystem::temp_directory_path() / ("vuma-media-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::string first = (directory / "first.ticket").string();
    std::string second = (directory / "second.ticket").string();

    // Both start before the first wait, which blocks.
    pid_t a = spawn({ MEDIA_PEER_PATH, first, second, "u_first", "u_second", "300" });
    pid_t b = spawn({ MEDIA_PEER_PATH, second, first, "u_second", "u_first", "300" });
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(wait_exit(a), 0);
    EXPECT_EQ(wait_exit(b), 0);
    std::filesystem::remove_all(directory);
}

} // namespace
