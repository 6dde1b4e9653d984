// quorvelle-clipboard-keeper: keeps a text on the clipboard after the Quorvelle program
// that copied it has ended. Reads the text on standard input, runs on detached, ends the
// display's previous keeper, owns the clipboard and exits when another program takes it
// over.

#include "platform/ClipboardKeeper.h"

#include <QGuiApplication>

int main(int argc, char* argv[]) {
    const std::optional<QByteArray> text = ClipboardKeeper::readStandardInput(1024 * 1024);
    if (!text || !ClipboardKeeper::detach())
        return 1;

    QGuiApplication app(argc, argv);
    // A keeper that cannot be the only one still keeps the link: the user's copy matters more.
    ClipboardKeeper::becomeTheOnlyKeeper();
    ClipboardKeeper keeper(QString::fromUtf8(*text));
    QObject::connect(&keeper, &ClipboardKeeper::released, &app, &QCoreApplication::quit);
    return app.exec();
}
