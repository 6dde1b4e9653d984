#pragma once

#include <QString>

#include <memory>

// A private folder (mode 0700) in the user's temporary directory that holds a plaintext
// copy of a document while a panel works on it, with the folder's lock: a lock file beside
// it ("<name>.lock", mode 0600) on which the owning process holds an exclusive flock for
// the folder's whole life. The kernel drops the lock when the process ends, however it
// ends, so removeAbandoned(), run by each Quorvelle executable when it starts, tells
// folders whose process is gone from live ones and removes them.
//
// The object owns the folder: destroying it removes the folder with everything in it, then
// its lock file. Made and destroyed on any one thread at a time.
class StagingFolder {
public:
    // The user's private temporary directory: $XDG_RUNTIME_DIR (a per-user tmpfs that the
    // system clears at logout) when it is set to a folder of this user's, else TMPDIR (or
    // /tmp), as QDir::tempPath() gives it.
    static QString temporaryDirectory();

    // Makes the folder temporaryDirectory()/name with its lock held; none when it cannot be
    // made (nothing is left behind then). name is a fresh unique name chosen by the caller.
    static std::unique_ptr<StagingFolder> create(const QString& name);

    // Removes, from temporaryDirectory(), every staging folder and lock file whose lock no
    // process holds any more. Folders without a lock file beside them are not ours and
    // stay. Returns how many folders were removed.
    static int removeAbandoned();

    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    QString path() const { return m_path; }

private:
    StagingFolder(QString path, int lock);

    QString m_path;
    int m_lock;
};
