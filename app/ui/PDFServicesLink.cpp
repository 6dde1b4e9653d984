#include "app/ui/PDFServicesLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The destination of the symbolic link at path, or none when there is no symbolic link.
std::optional<QString> linkDestination(const QString& path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

[[noreturn]] void throwErrno(int error)
{
    throw std::system_error(error, std::generic_category());
}

} // namespace

QString PDFServicesLink::folderURL()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral("Library/PDF Services"));
}

QString PDFServicesLink::linkPath()
{
    return QDir(folderURL()).filePath(QStringLiteral("Partager via Quorvelle"));
}

QString PDFServicesLink::applicationPath()
{
    return QCoreApplication::applicationFilePath();
}

QString PDFServicesLink::optOutKey()
{
    return QStringLiteral("pdfServicesOptOut");
}

bool PDFServicesLink::isInstalled()
{
    const std::optional<QString> destination = linkDestination(linkPath());
    return destination && *destination == applicationPath();
}

void PDFServicesLink::install()
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folderURL()).toStdString(), error);
    if (error)
        throw std::system_error(error);

    const QByteArray link = QFile::encodeName(linkPath());
    struct stat info {};
    if (::lstat(link.constData(), &info) == 0) {
        // Only a link (ours, one to another copy, or a dangling one) is replaced. A file or a
        // folder of the user's that holds the name stays as it is: symlink() below then
        // fails with "File exists", which is what the user is told.
        if (S_ISLNK(info.st_mode) && ::unlink(link.constData()) != 0 && errno != ENOENT)
            throwErrno(errno);
    } else if (errno != ENOENT) {
        throwErrno(errno);
    }
    if (::symlink(QFile::encodeName(applicationPath()).constData(), link.constData()) != 0)
        throwErrno(errno);

    QSettings().setValue(optOutKey(), false);
}

void PDFServicesLink::remove()
{
    const QString link = linkPath();
    if (linkDestination(link))
        ::unlink(QFile::encodeName(link).constData());
    QSettings().setValue(optOutKey(), true);
}
