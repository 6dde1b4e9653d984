#pragma once

#include "FileDescriptor.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace devserver {

// Holds the bytes of each document: the uploaded ciphertext and the PDF opened from it.
// Without a folder they live in memory; with one, each is a file "<id>.sealed" or
// "<id>.pdf" in that folder, created with mode 0600 in a folder of mode 0700. Ids are
// the store's own random hex ids; anything else is refused before a path is built.
// Thread-safe; files are written and read whole outside the store's lock, so that a large
// document read or written for one request keeps no other request waiting.
class BlobStore {
public:
    enum class Kind { Sealed, Pdf };

    // An empty folder keeps everything in memory. The folder is created when missing
    // and set to mode 0700; throws std::runtime_error when that is not possible.
    explicit BlobStore(std::filesystem::path folder);
    // Removes the files that this store wrote.
    ~BlobStore();
    BlobStore(const BlobStore&) = delete;
    BlobStore& operator=(const BlobStore&) = delete;

    // Stores the bytes, replacing what the id and kind held; in a folder, the file is written
    // under a name of its own, then renamed into place.
    void put(const std::string& id, Kind kind, std::string bytes);
    // The whole blob; nothing when it is not there.
    std::shared_ptr<const std::string> get(const std::string& id, Kind kind) const;
    // The blob open for reading from its start, for a reader that streams it: its own file
    // in a folder, an in-memory copy otherwise; invalid when it is not there. What is open
    // stays readable to its end when the blob is erased meanwhile.
    FileDescriptor open(const std::string& id, Kind kind) const;
    void erase(const std::string& id);

    static bool isValidId(const std::string& id);

private:
    std::filesystem::path pathFor(const std::string& id, Kind kind) const;
    // In a folder: the blob's file open for reading, when it is stored.
    FileDescriptor openFile(const std::string& id, Kind kind) const;

    std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, Kind>, std::shared_ptr<const std::string>> m_memory;
};

} // namespace devserver
