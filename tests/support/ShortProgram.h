#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a short program that a test runs (xdotool, xclip, a second launch, ...) answered.
struct ShortProgramOutcome {
    // It ended by itself, within the limit.
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
};

// Runs program to its end in environment, killing it past limitMs: a tool that hangs on a
// display fails the check that reads its outcome instead of holding the test. Header-only.
inline ShortProgramOutcome runShortProgram(const QString& program, const QStringList& arguments,
                                           const QProcessEnvironment& environment,
                                           int limitMs = 10'000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ShortProgramOutcome outcome;
    if (process.waitForFinished(limitMs) && process.exitStatus() == QProcess::NormalExit) {
        outcome.finished = true;
        outcome.exitCode = process.exitCode();
    } else {
        process.kill();
        process.waitForFinished();
    }
    outcome.out = process.readAllStandardOutput();
    return outcome;
}
