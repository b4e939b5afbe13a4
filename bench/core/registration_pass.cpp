// Registration with many workplaces of which only the last one answers: the others accept the call and never
// answer, as hung workplace programs do (emulated workplaces on 127.0.0.2, 127.0.0.3, ..., one port). Prints how
// long one registration pass takes, and when the live workplace is registered, for several numbers of silent
// workplaces; then the same with one pass per workplace, one after another, which is what calling the workplaces
// one at a time with a wait for each costs.
//
//   bench_registration_pass [silent workplaces for the one-at-a-time run, default 10]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "app/WorkplaceFixtures.h"
#include "app/uWorkplaceRegistration.h"

namespace {

struct Figures {
    double passSeconds = 0;
    double liveRegisteredSeconds = -1;
    int registered = 0;
};

std::vector<WorkplaceAnswering> policies(int silent) {
    std::vector<WorkplaceAnswering> out(static_cast<size_t>(silent), answering(WorkplaceAnswering::Answer::Nothing));
    out.push_back(answering(WorkplaceAnswering::Answer::All));
    return out;
}

QStringList addresses(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out << Workplaces::address(i);
    }
    return out;
}

// All workplaces in one pass.
Figures together(int silent) {
    Figures f;
    Workplaces workplaces;
    if (!workplaces.start(policies(silent))) {
        std::fprintf(stderr, "cannot start the workplaces\n");
        return f;
    }
    auto routing = routingFor(addresses(silent + 1));
    TWorkplaceRegistration registration(routing.get(), nullptr);
    QElapsedTimer clock;
    clock.start();
    registration.ConnectShell(0);
    f.passSeconds = clock.elapsed() / 1000.0;
    f.liveRegisteredSeconds = f.passSeconds;
    f.registered = registration.RegisteredWorkplaces().size();
    return f;
}

// One pass per workplace, in list order: each waits on its own.
Figures oneAtATime(int silent) {
    Figures f;
    Workplaces workplaces;
    if (!workplaces.start(policies(silent))) {
        std::fprintf(stderr, "cannot start the workplaces\n");
        return f;
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i <= silent; ++i) {
        auto routing = routingFor({Workplaces::address(i)});
        TWorkplaceRegistration registration(routing.get(), nullptr);
        registration.ConnectShell(0);
        f.registered += registration.RegisteredWorkplaces().size();
        if (i == silent) {
            f.liveRegisteredSeconds = clock.elapsed() / 1000.0;
        }
    }
    f.passSeconds = clock.elapsed() / 1000.0;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int sequentialSilent = argc > 1 ? std::atoi(argv[1]) : 10;
    ServerConnected = true;
    LocalHostAddress = QStringLiteral("127.0.0.1");
    std::printf("%-22s %8s %10s %18s %10s\n", "run", "silent", "pass s", "live registered s", "registered");
    for (int silent : {0, 10, 20, 50}) {
        const Figures f = together(silent);
        std::printf("%-22s %8d %10.2f %18.2f %10d\n", "together", silent, f.passSeconds, f.liveRegisteredSeconds,
                    f.registered);
    }
    const Figures f = oneAtATime(sequentialSilent);
    std::printf("%-22s %8d %10.2f %18.2f %10d\n", "one at a time", sequentialSilent, f.passSeconds,
                f.liveRegisteredSeconds, f.registered);
    return 0;
}
