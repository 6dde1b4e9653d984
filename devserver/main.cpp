// quorvelle-devserver: the local stand-in for the service, for trials and end-to-end
// tests. Prints "listening on http://HOST:PORT" as its first line, then, with --demo,
// the demo account's e-mail and password; serves until SIGINT or SIGTERM.

#include "Accounts.h"
#include "Crypto.h"
#include "DevServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>

namespace {

bool isLoopback(const std::string& host)
{
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

} // namespace

int main(int argc, char* argv[])
{
    // Block the stop signals before any thread exists, so that every thread inherits the
    // mask and sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGHUP is in the set too, so a closed terminal also ends the wait below and stops the
    // server.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvelle-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Quorvelle service."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"),
                                        QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on; 0 picks a free one (default 8765)."),
                                        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"),
        QStringLiteral("Folder for ciphertexts and decrypted PDFs (mode 0700); default: memory only."),
        QStringLiteral("folder"));
    const QCommandLineOption demoOption(QStringLiteral("demo"),
                                        QStringLiteral("Create a demo account and print its credentials."));
    const QCommandLineOption demoEmailOption(QStringLiteral("demo-email"),
                                             QStringLiteral("E-mail of the demo account."),
                                             QStringLiteral("email"), QStringLiteral("demo@quorvelle.test"));
    const QCommandLineOption demoPasswordOption(
        QStringLiteral("demo-password"),
        QStringLiteral("Password of the demo account (at least 8 characters); default: generated."),
        QStringLiteral("password"));
    parser.addOptions({hostOption, portOption, dataOption, demoOption, demoEmailOption, demoPasswordOption});
    // QCommandLineParser::process prints help or an error and exits on --help or an unknown
    // option.
    parser.process(app);

    bool portOk = false;
    // toInt fails on empty or non-numeric text. A port of 0 is accepted and asks for a free port,
    // which start reports. Exit status 2 marks a usage error, apart from the 1 used when the
    // server fails.
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535) {
        std::cerr << "quorvelle-devserver: --port takes a number from 0 to 65535\n";
        return 2;
    }

    devserver::DevServerOptions options;
    options.host = parser.value(hostOption).toStdString();
    options.port = port;
    options.dataFolder = parser.value(dataOption).toStdString();
    if (!isLoopback(options.host))
        std::cerr << "quorvelle-devserver: warning: listening on " << options.host
                  << ", reachable from other machines; this server is for local use only\n";

    try {
        devserver::DevServer server(std::move(options));
        // start returns the port actually bound, which differs from options.port when 0 was given;
        // the listening line prints this one.
        const int boundPort = server.start();
        std::string demoLines;
        if (parser.isSet(demoOption)) {
            const std::string email = parser.value(demoEmailOption).toStdString();
            // Without --demo-password, randomHex(8) supplies the password.
            const std::string password = parser.isSet(demoPasswordOption)
                ? parser.value(demoPasswordOption).toStdString()
                : devserver::crypto::randomHex(8);
            // Registered after start but before the listening line, so a test that waits for that
            // first line finds the account already there.
            server.accounts().registerAccount("Démo", email, password);
            // The one secret this program prints: the demo account is made to be used.
            demoLines = "demo account: " + email + "\ndemo password: " + password + '\n';
        }
        // The flush matters when stdout is a pipe: a test reading the first line would otherwise
        // wait on a buffered write.
        std::cout << "listening on http://" << server.host() << ':' << boundPort << '\n'
                  << demoLines << std::flush;

        int received = 0;
        // Blocks the main thread until one of the masked signals arrives. received is never
        // examined, so any of the three signals stops the server.
        sigwait(&stopSignals, &received);
        // stop runs before the server is destroyed at the end of the try block.
        server.stop();
    } catch (const std::exception& error) {
        // Any exception from building, starting, registering the demo account or stopping the
        // server ends here with status 1.
        std::cerr << "quorvelle-devserver: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
