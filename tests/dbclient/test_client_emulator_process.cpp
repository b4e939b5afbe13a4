// The mds-emulator executable as scripts use it: --port 0 prints the port first, a client logs on with the
// password given on the command line, SIGTERM ends it cleanly.
#include "dbclient/UOClient.h"
#include "dbclient/UZentarTCPConnection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// The path is fixed when the test is built, so every test here runs the emulator executable from
// the build tree as a separate process.
const char* const kEmulator = NOMIK_BINARY_DIR "/tools/mds-emulator/mds-emulator";

// Owns one forked emulator and the read end of the pipe that carries its standard output; pid
// stays -1 until a fork succeeds and goes back to -1 once the child is reaped, so the destructor
// kills only a child that is still running.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    bool start(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        // The child sends its standard output into the pipe and closes both original ends; if
        // execv fails, _exit(127) stops the forked copy from going on to run the test's own code.
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            // execv wants a null-terminated char* array with the program path as argv[0]; the
            // strings belong to args, which the forked child holds its own copy of.
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(kEmulator));
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(kEmulator, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent closes the write end first, so a read sees end of file once the child exits
        // instead of blocking for ever.
        out = ::fdopen(fds[0], "r");
        // False when the fork failed (pid -1) or the stream could not be opened; when pipe itself
        // fails, pid is still -1.
        return pid > 0 && out;
    }
    // Blocks until the child prints a line or closes its output; reads at most 127 characters,
    // keeps the newline, and gives an empty string on end of file or error.
    std::string firstLine() {
        char line[128] = {};
        return std::fgets(line, sizeof line, out) ? std::string(line) : std::string();
    }
    // Reaps the child after signalling it and clears pid so the destructor sends no second signal;
    // returns the exit code, or -1 if the child died of a signal rather than exiting, as SIGKILL
    // does.
    int stop(int signal) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child() {
        if (pid > 0) {
            stop(SIGKILL);
        }
        if (out) {
            std::fclose(out);
        }
    }
};
} // namespace

TEST(MdsEmulatorProcess, PrintsItsPortAcceptsTheLogonAndStopsOnSignal) {
    // The whole scenario runs once for each signal, each time with a fresh emulator, so SIGTERM
    // and SIGINT are each shown to end it with exit code 0.
    for (int signal : {SIGTERM, SIGINT}) {
        Child child;
        // Port 0 lets the system pick a free port, which the emulator then prints; the password
        // "4" has to match the client's SetPassWord below.
        ASSERT_TRUE(child.start({"--port", "0", "--db", "central.db", "--password", "4"}));
        const std::string line = child.firstLine();
        ASSERT_EQ(line.rfind("listening on ", 0), 0u) << line;
        // Skips the 13 characters of "listening on "; stoi stops at the newline, so "listening on
        // 40123\n" gives 40123.
        const int port = std::stoi(line.substr(13));
        ASSERT_GT(port, 0);

        TZentarTCPClientConnectionFactory factory;
        factory.SetPort(static_cast<uint16_t>(port));
        TNoticeQueue notices;
        TOClient client;
        client.SetConnectionFactory(&factory);
        client.SetPassWord("4");
        client.SetDispatcher(notices.Dispatcher());
        // Blocking activation that waits for the logon answer, so Accepted() can be checked as
        // soon as SetActive returns.
        client.SetAsyncConnect(false);
        client.SetSyncWait(TSyncWait::swAccept);
        client.SetTiming(TClientTiming{10, 100});
        bool disconnected = false;
        client.OnDisconnect = [&](TOClient&) { disconnected = true; };
        client.SetActive(true);
        EXPECT_TRUE(client.Accepted());

        EXPECT_EQ(child.stop(signal), 0);
        // The disconnect callback runs only when its notice is pumped from the queue, so the flag
        // is polled through PumpUntil.
        EXPECT_TRUE(notices.PumpUntil([&] { return disconnected; }, 10s)) << "the emulator closed the links";
    }
}

// Without --password the emulator has to refuse to start and exit with code 2.
TEST(MdsEmulatorProcess, RefusesAnIncompleteCommandLine) {
    Child child;
    ASSERT_TRUE(child.start({"--port", "0", "--db", "central.db"}));
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // The child has already been reaped, so pid is cleared to keep the destructor from signalling
    // a process that no longer exists.
    child.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}
