#include "platform/ClipboardKeeper.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString keeperName = QStringLiteral("quorvelle-clipboard-keeper");

} // namespace

ClipboardKeeper::ClipboardKeeper(const QString& text, QObject* parent)
    : QObject(parent)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    connect(clipboard, &QClipboard::changed, this, [this, clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            Q_EMIT released();
    });
}

QString ClipboardKeeper::keeperProgram()
{
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(keeperName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(here.filePath(QStringLiteral("../libexec/quorvelle/") + keeperName));
}

bool ClipboardKeeper::handOver(const QString& program, std::chrono::milliseconds limit)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return false;
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.isEmpty())
        return false;

    QProcess keeper;
    keeper.setProgram(program);
    keeper.setStandardOutputFile(QProcess::nullDevice());
    keeper.setStandardErrorFile(QProcess::nullDevice());
    keeper.start();
    if (!keeper.waitForStarted(int(limit.count())))
        return false;
    keeper.write(text.toUtf8());
    keeper.closeWriteChannel();
    // The first process of the keeper ends as soon as the keeper runs detached.
    if (!keeper.waitForFinished(int(limit.count())) || keeper.exitStatus() != QProcess::NormalExit
        || keeper.exitCode() != 0)
        return false;

    if (clipboard->ownsClipboard()) {
        QEventLoop loop;
        QObject::connect(clipboard, &QClipboard::changed, &loop, [&loop, clipboard] {
            if (!clipboard->ownsClipboard())
                loop.quit();
        });
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !clipboard->ownsClipboard();
}

std::optional<QByteArray> ClipboardKeeper::readStandardInput(qsizetype limit)
{
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        data.append(buffer, count);
        if (data.size() > limit)
            return std::nullopt;
    }
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

bool ClipboardKeeper::detach()
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child > 0)
        ::_exit(0);
    ::setsid();
    // Let go of the caller's pipes and terminal.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
    if (::chdir("/") != 0)
        return false;
    return true;
}
