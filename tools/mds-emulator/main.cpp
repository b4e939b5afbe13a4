// mds-emulator --port N --db FILE --password P [--bind ADDRESS]
// Plays the central database server on a TCP port (0 = any free port). Prints "listening on PORT" as its first
// line, runs until SIGTERM or SIGINT, then closes every link.
#include "MdsServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

namespace {
int usage(const char* why) {
    std::fprintf(stderr, "mds-emulator: %s\nusage: mds-emulator --port N --db FILE --password P [--bind ADDRESS]\n",
                 why);
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    long port = -1;
    std::string db;
    std::string password;
    bool havePassword = false;
    std::string bind = "127.0.0.1";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage(("missing value after " + arg).c_str());
        }
        const char* value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(value, &end, 10);
            if (!end || *end != '\0' || port < 0 || port > 65535) {
                return usage("bad port");
            }
        } else if (arg == "--db") {
            db = value;
        } else if (arg == "--password") {
            password = value;
            havePassword = true;
        } else if (arg == "--bind") {
            bind = value;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (port < 0 || db.empty() || !havePassword) {
        return usage("--port, --db and --password are required");
    }

    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    MdsServer server;
    server.SetPassword(password);
    std::string error;
    if (!server.Start(static_cast<uint16_t>(port), &error, bind)) {
        std::fprintf(stderr, "mds-emulator: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on %u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
