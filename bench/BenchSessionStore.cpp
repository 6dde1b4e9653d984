// SessionStore::load on a real gnome-keyring, unlocked and then with its login collection
// locked (an auto-login desktop before anything unlocked it), on a bus and daemon of the
// bench's own. For each state it prints the median load time over the rounds, in this
// process (warm: the bus connection and the service are already open, as in a running
// application) and in a new process each time (cold: one launch of a deliverable, timed
// around the load only):
//   unlocked                  the session in the keychain item;
//   locked, item only         the item out of reach: the load gives none;
//   locked, fallback file     signed in again while locked: the signed-out marker and the
//                             file; the load gives the file's session (in process too, every
//                             load asks the keychain again to delete the signed-out item,
//                             which the locked keyring refuses at once).
// Then how much longer the locked loads take than the unlocked one, against the goal of a
// few milliseconds (at most 5 ms at the median). Exits 0 whatever the numbers.
//
// Usage: BenchSessionStore [rounds] (default 20). Needs a display for the keyring's
// prompter to be able to show (run it under xvfb-run), dbus-daemon and gnome-keyring-daemon.

#include "KeyringControl.h"
#include "PrivateKeyring.h"
#include "SessionStoreTesting.h"

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString group = QStringLiteral("bench.quorvelle.session");
const QByteArray loginPassword("\n");
constexpr double goalMs = 5.0;

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Loads in this process, rounds times; the milliseconds of each.
std::vector<double> warmLoads(const SessionStore& store, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        (void)store.load();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return times;
}

// Loads in a new process each time, rounds times; the milliseconds of each load as the
// process measured it.
std::vector<double> coldLoads(const QString& root, const std::optional<QString>& suffix,
                              int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QStringList arguments{QStringLiteral("load"), root, group};
        if (suffix)
            arguments << *suffix;
        QProcess child;
        child.start(QStringLiteral(SESSION_STORE_HELPER), arguments);
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            std::fprintf(stderr, "launch failed: %s\n", child.readAllStandardError().constData());
            continue;
        }
        times.push_back(child.readAllStandardOutput().trimmed().toDouble());
    }
    return times;
}

struct Row {
    const char* name;
    double warm;
    double cold;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    QTemporaryDir home;
    const PrivateKeyring daemon(home.path(), loginPassword);
    if (!daemon.started()) {
        std::fprintf(stderr, "dbus-daemon or gnome-keyring-daemon could not be started\n");
        return 0;
    }
    for (int wait = 0; wait < 100 && keyring::serviceOwner().isEmpty(); ++wait)
        QThread::msleep(100);
    if (keyring::serviceOwner().isEmpty()) {
        std::fprintf(stderr, "gnome-keyring-daemon could not be started\n");
        return 0;
    }

    LibsecretSecretStore secrets;
    QTemporaryDir root;
    const SessionStore store(
        secrets, [] { return group; }, root.path());
    keyring::PrompterWatch prompter;

    std::vector<Row> rows;
    store.save(sampleSession(QStringLiteral("a")));
    rows.push_back({"unlocked", median(warmLoads(store, rounds)),
                    median(coldLoads(root.path(), QStringLiteral("a"), rounds))});

    keyring::lockLogin();
    rows.push_back({"locked, item only", median(warmLoads(store, rounds)),
                    median(coldLoads(root.path(), std::nullopt, rounds))});

    store.save(sampleSession(QStringLiteral("b")));
    rows.push_back({"locked, fallback file", median(warmLoads(store, rounds)),
                    median(coldLoads(root.path(), QStringLiteral("b"), rounds))});
    keyring::unlockLogin(loginPassword);

    std::printf("SessionStore::load, median of %d (ms)      in process   new process\n", rounds);
    for (const Row& row : rows)
        std::printf("  %-24s              %8.2f      %8.2f\n", row.name, row.warm, row.cold);
    for (std::size_t index = 1; index < rows.size(); ++index) {
        const double warm = rows[index].warm - rows[0].warm;
        const double cold = rows[index].cold - rows[0].cold;
        std::printf("  %-24s minus unlocked: %+.2f / %+.2f ms (goal: at most %+.0f) %s\n",
                    rows[index].name, warm, cold, goalMs,
                    warm <= goalMs && cold <= goalMs ? "met" : "NOT MET");
    }
    std::printf("keyring prompts started: %d (goal: 0)\n", prompter.starts());
    return 0;
}
