// A second (third, fourth) process for the session-store tests, on the real Secret Service
// store and the group folders under a given root. Prints no token: only "ready", or what
// went wrong. Exit status 0 when all went as expected.
//
//   SessionStoreHelper save <root> <group> <suffix>
//       saves the sample session of that suffix
//   SessionStoreHelper clear <root> <group>
//       clears the stored session (signs out)
//   SessionStoreHelper load <root> <group> [<suffix>]
//       loads as a launch does; the load must give the sample session of that suffix, or
//       none without a suffix, and no call to the keyring may run out of time (as one
//       left waiting on the keyring's prompt would)
//   SessionStoreHelper hammer <root> <group> <suffix> <rounds> <suffix>...
//       saves its own session and loads, rounds times; every load must give none or one
//       of the listed sessions, and every look at the fallback file must find it whole,
//       one of the listed sessions, with mode 0600
//   SessionStoreHelper hold-secret-service
//       owns org.freedesktop.secrets on the session bus, prints "ready", then stops itself
//       (SIGSTOP) so that every call to it waits for ever

#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include "SessionStoreTesting.h"
#include "TimeOutWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const QString& what) {
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return 1;
}

// Looks at the fallback file as a reader would: what is there must be whole and private.
std::optional<QString> checkFile(const QString& path, const QList<Session>& known) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt; // none at this instant
    struct stat status {};
    ::fstat(descriptor, &status);
    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QByteArray bytes = file.readAll();
    if ((status.st_mode & 07777) != 0600 || status.st_uid != ::getuid())
        return QStringLiteral("fallback file with mode %1").arg(status.st_mode & 07777, 0, 8);
    try {
        if (known.contains(Session::fromJsonBytes(bytes)))
            return std::nullopt;
        return QStringLiteral("fallback file holds another session");
    } catch (const DecodingError&) {
        return QStringLiteral("fallback file is not a whole session (%1 bytes)").arg(bytes.size());
    }
}

int hammer(const SessionStore& store, const QString& suffix, int rounds,
           const QList<Session>& known) {
    const QString file = store.fallbackFileURL().value_or(QString());
    for (int round = 0; round < rounds; ++round) {
        try {
            store.save(sampleSession(suffix));
        } catch (const Error& error) {
            return fail(QStringLiteral("save failed: ") + error.description());
        }
        if (const auto problem = checkFile(file, known))
            return fail(*problem);
        const std::optional<Session> loaded = store.load();
        if (loaded && !known.contains(*loaded))
            return fail(QStringLiteral("load gave another session"));
        if (const auto problem = checkFile(file, known))
            return fail(*problem);
    }
    return 0;
}

int load(const SessionStore& store, const TimeOutWatch& watch,
         const std::optional<QString>& suffix) {
    const std::optional<Session> loaded = store.load();
    if (watch.timedOutCalls() > 0)
        return fail(
            QStringLiteral("%1 keyring call(s) ran out of time").arg(watch.timedOutCalls()));
    if (!suffix)
        return loaded ? fail(QStringLiteral("load gave a session")) : 0;
    if (!loaded)
        return fail(QStringLiteral("load gave none"));
    return *loaded == sampleSession(*suffix) ? 0
                                             : fail(QStringLiteral("load gave another session"));
}

int holdSecretService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return fail(QStringLiteral("cannot own org.freedesktop.secrets"));
    std::printf("ready\n");
    std::fflush(stdout);
    ::raise(SIGSTOP);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const QString mode = arguments.value(0);

    if (mode == u"hold-secret-service")
        return holdSecretService();
    const bool suffixOptional = mode == u"clear" || mode == u"load";
    if (arguments.size() < 3 || (!suffixOptional && arguments.size() < 4))
        return fail(QStringLiteral("usage: save|clear|load|hammer <root> <group> <suffix> ..."));

    LibsecretSecretStore libsecret;
    TimeOutWatch secrets(libsecret);
    const QString group = arguments.at(2);
    const SessionStore store(
        secrets, [group] { return group; }, arguments.at(1));
    if (mode == u"clear") {
        store.clear();
        return 0;
    }
    if (mode == u"load")
        return load(store, secrets,
                    arguments.size() > 3 ? std::optional(arguments.at(3)) : std::nullopt);
    const QString suffix = arguments.at(3);

    if (mode == u"save") {
        try {
            store.save(sampleSession(suffix));
            return 0;
        } catch (const Error& error) {
            return fail(QStringLiteral("save failed: ") + error.description());
        }
    }
    if (mode == u"hammer" && arguments.size() >= 5) {
        QList<Session> known;
        for (const QString& other : arguments.mid(5))
            known.append(sampleSession(other));
        return hammer(store, suffix, arguments.at(4).toInt(), known);
    }
    return fail(QStringLiteral("unknown mode"));
}
