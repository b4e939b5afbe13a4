// mds-emulator --port N --db FILE --password P [--bind ADDRESS] [--row-chunk BYTES] [--log-queries]
//   Plays the central database server on a TCP port (0 = any free port), answering queries from the SQLite
//   database FILE. Prints "listening on PORT" as its first line, runs until SIGTERM or SIGINT, then closes every
//   link. With --log-queries it prints "query: SQL" for every query request before it runs.
// mds-emulator generate --db FILE --persons N --seed S
//   Creates the central tables in FILE filled with sample data, deterministic for the seed.
#include "MdsQuery.h"
#include "MdsServer.h"
#include "SampleData.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>

namespace {
int usage(const char* why) {
    std::fprintf(stderr,
                 "mds-emulator: %s\nusage: mds-emulator --port N --db FILE --password P [--bind ADDRESS] "
                 "[--row-chunk BYTES] [--log-queries]\n       mds-emulator generate --db FILE --persons N --seed S\n",
                 why);
    return 2;
}

bool parseNumber(const char* text, long min, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return end && end != text && *end == '\0' && errno == 0 && *value >= min && *value <= max;
}

int generate(int argc, char** argv) {
    std::string db;
    long persons = -1, seed = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage(("missing value after " + arg).c_str());
        }
        const char* value = argv[++i];
        if (arg == "--db") {
            db = value;
        } else if (arg == "--persons") {
            if (!parseNumber(value, 0, 10000000, &persons)) {
                return usage("bad --persons");
            }
        } else if (arg == "--seed") {
            if (!parseNumber(value, 0, 0xFFFFFFFFL, &seed)) {
                return usage("bad --seed");
            }
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (db.empty() || persons < 0 || seed < 0) {
        return usage("generate needs --db, --persons and --seed");
    }
    sampledata::Options options;
    options.persons = static_cast<int>(persons);
    options.seed = static_cast<uint32_t>(seed);
    std::string error;
    if (!sampledata::generate(db, options, &error)) {
        std::fprintf(stderr, "mds-emulator: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "generate") == 0) {
        return generate(argc, argv);
    }
    long port = -1;
    std::string db;
    std::string password;
    bool havePassword = false;
    std::string bind = "127.0.0.1";
    MdsQueryOptions queryOptions;
    std::mutex logMutex;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log-queries") {
            // Link threads run queries side by side: one whole line each.
            queryOptions.onQuery = [&logMutex](const std::string& sql) {
                std::lock_guard<std::mutex> lock(logMutex);
                std::printf("query: %s\n", sql.c_str());
                std::fflush(stdout);
            };
            continue;
        }
        if (i + 1 >= argc) {
            return usage(("missing value after " + arg).c_str());
        }
        const char* value = argv[++i];
        if (arg == "--port") {
            if (!parseNumber(value, 0, 65535, &port)) {
                return usage("bad port");
            }
        } else if (arg == "--db") {
            db = value;
        } else if (arg == "--password") {
            password = value;
            havePassword = true;
        } else if (arg == "--bind") {
            bind = value;
        } else if (arg == "--row-chunk") {
            long chunk = 0;
            if (!parseNumber(value, 1, 32L * 1024 * 1024, &chunk)) {
                return usage("bad --row-chunk");
            }
            queryOptions.rowChunkBytes = static_cast<size_t>(chunk);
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

    const MdsQuery query(db, queryOptions);
    MdsServer server;
    server.SetPassword(password);
    server.SetRequestHandler(query.Handler());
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
