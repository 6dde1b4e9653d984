// A second Qt program on the clipboard, for the keeper's tests. Runs on the X display.
//
//   ClipboardUser copy <text> <keeper>
//       copies text as a link copy does (clear, then the text), then hands it to the keeper
//       program at exit, as the extensions do; exit status 0 when the keeper took it
//   ClipboardUser take <text>
//       copies text, prints "ready", and keeps the clipboard until its standard input ends
//   ClipboardUser read
//       prints the clipboard's text
//   ClipboardUser stale-keeper
//       stands for a keeper that missed losing the clipboard: takes the display's keeper
//       lock under the keeper's process name, prints "ready", and waits for ever

#include "platform/ClipboardKeeper.h"
#include "platform/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments().mid(1);
    const QString mode = arguments.value(0);
    QtClipboard clipboard;

    if (mode == u"copy" && arguments.size() == 3) {
        clipboard.clear();
        clipboard.setText(arguments.at(1));
        // A short life with its window, as a panel that is closed at once.
        QTimer::singleShot(100, &application, &QCoreApplication::quit);
        application.exec();
        return ClipboardKeeper::handOver(arguments.at(2)) ? 0 : 1;
    }
    if (mode == u"take" && arguments.size() == 2) {
        clipboard.clear();
        clipboard.setText(arguments.at(1));
        std::printf("ready\n");
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &application, [] {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                QCoreApplication::quit();
        });
        return application.exec();
    }
    if (mode == u"stale-keeper") {
        ::prctl(PR_SET_NAME, "quorvelle-clipboard-keeper");
        if (!ClipboardKeeper::becomeTheOnlyKeeper())
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (mode == u"read") {
        std::printf("%s", QGuiApplication::clipboard()->text().toUtf8().constData());
        return 0;
    }
    return 2;
}
