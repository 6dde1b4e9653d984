#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

// A "Vm...:" line of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB; 0 when unreadable.
inline long processStatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}
