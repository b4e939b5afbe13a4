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

// The silent workplaces first, the live one last.
bool startWorkplaces(Workplaces& workplaces, int silent) {
    std::vector<WorkplaceAnswering> policies(static_cast<size_t>(silent),
                                             answering(WorkplaceAnswering::Answer::Nothing));
    policies.push_back(answering(WorkplaceAnswering::Answer::All));
    if (!workplaces.start(policies)) {
        std::fprintf(stderr, "cannot start the workplaces\n");
        return false;
    }
    return true;
}

QStringList addresses(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out << Workplaces::address(i);
    }
    return out;
}

// All workplaces in one pass, or one pass per workplace in list order (each waiting on its own).
Figures run(int silent, bool oneAtATime) {
    Figures f;
    Workplaces workplaces;
    if (!startWorkplaces(workplaces, silent)) {
        return f;
    }
    QElapsedTimer clock;
    clock.start();
    const QStringList all = addresses(silent + 1);
    const int passes = oneAtATime ? all.size() : 1;
    for (int i = 0; i < passes; ++i) {
        auto routing = routingFor(oneAtATime ? QStringList{all[i]} : all);
        TWorkplaceRegistration registration(routing.get(), nullptr);
        registration.ConnectShell(0);
        f.registered += registration.RegisteredWorkplaces().size();
    }
    f.passSeconds = clock.elapsed() / 1000.0;
    f.liveRegisteredSeconds = f.passSeconds; // the live one is last either way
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
        const Figures f = run(silent, false);
        std::printf("%-22s %8d %10.2f %18.2f %10d\n", "together", silent, f.passSeconds, f.liveRegisteredSeconds,
                    f.registered);
    }
    const Figures f = run(sequentialSilent, true);
    std::printf("%-22s %8d %10.2f %18.2f %10d\n", "one at a time", sequentialSilent, f.passSeconds,
                f.liveRegisteredSeconds, f.registered);
    return 0;
}
