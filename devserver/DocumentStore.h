#pragma once

#include "BlobStore.h"
#include "Crypto.h"
#include "PdfPages.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devserver {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

struct ShareLink {
    std::string id;
    std::string token;
    std::string watermarkText;
    std::int64_t viewCount = 0;
    std::optional<std::int64_t> maxViews;
    bool isRevoked = false;
    bool appOnly = false;
    std::optional<TimePoint> expiresAt;
    TimePoint createdAt;
};

struct AuditRecord {
    std::string eventType;
    std::optional<std::string> shareId;
    std::optional<std::int64_t> pageNumber;
    TimePoint createdAt;
};

enum class DocumentStatus { Pending, Active, Destroyed };

// A document as its owner sees it. The key lives apart, in the store only.
struct Document {
    std::string id;
    std::string ownerId;
    std::string name;
    std::int64_t size = 0; // announced plaintext length
    DocumentStatus status = DocumentStatus::Pending;
    int pageCount = 0;
    TimePoint createdAt;
    std::vector<ShareLink> shares;
    std::vector<AuditRecord> events;
};

struct UploadSlot {
    std::string id;
    std::string uploadToken;
};

struct ShareOptions {
    std::string watermarkText;
    bool appOnly = false;
    std::optional<std::int64_t> maxViews;
    std::optional<std::int64_t> expiresInHours;
};

// What the reader's page needs after a counted open.
struct ViewerOpening {
    std::string documentName;
    int pageCount = 0;
    std::string watermarkText;
    std::string session; // lets this open fetch its page images and report events
};

// The documents of every owner with their links and audit events, their keys, and the
// upload slots. Every owner route names the owner: a document of someone else is "not
// found", exactly like a missing one. Refusals are thrown as HttpError. Thread-safe; the
// slow parts (decryption, PDF work) run outside the lock.
class DocumentStore {
public:
    static constexpr std::int64_t largestDocument = 52'428'800;
    // Beyond this, a page tree is taken for a file built to cost: a tree that repeats one
    // page can claim millions of pages in a few kilobytes.
    static constexpr int mostPages = 5000;
    static const std::string uploadLengthMismatch;

    DocumentStore(BlobStore& blobs, PdfPages& pdf, Clock clock);
    ~DocumentStore();

    UploadSlot createUpload(const std::string& ownerId, const std::string& name, std::int64_t size);
    // The exact length that the slot's upload must have (tag and ciphertext), checked
    // before a byte of it is read; throws when the slot cannot take an upload.
    std::size_t uploadLength(const std::string& uploadToken) const;
    // The account that made the slot; throws like uploadLength().
    std::string uploadOwner(const std::string& uploadToken) const;
    void storeCiphertext(const std::string& uploadToken, std::string blob);
    // Opens the ciphertext with the key and IV, checks that a PDF of at most mostPages
    // pages came out and counts them; the document becomes active. Refuses a PDF that
    // does not open, overruns its bounds or has too many pages (422), and answers 503
    // when the page counters stay busy; the caller then discards the document.
    Document finalize(const std::string& ownerId, const std::string& id, const std::string& keyHex,
                      const std::string& ivHex);
    // Forgets a pending document of the owner with every byte of it and its upload
    // address (after a refused finalize); does nothing to any other document.
    void discardPending(const std::string& ownerId, const std::string& id);
    ShareLink share(const std::string& ownerId, const std::string& id, const ShareOptions& options);
    void revoke(const std::string& ownerId, const std::string& id, const std::string& shareToken);
    // Erases the key and every stored byte of the document; it stays listed as destroyed.
    void destroy(const std::string& ownerId, const std::string& id);
    std::vector<Document> documentsOf(const std::string& ownerId) const;
    std::vector<AuditRecord> audit(const std::string& ownerId, const std::string& id) const;
    std::string pagePng(const std::string& ownerId, const std::string& id, int page) const;
    // Forgets every document of the owner (account deletion).
    void removeOwner(const std::string& ownerId);

    // The reader's side of a link. open() counts one open and records a "view", or
    // refuses: unknown, destroyed, revoked, expired, app-only (recorded as
    // "app_only_blocked") or over its open limit.
    ViewerOpening open(const std::string& shareToken);
    std::string viewerPagePng(const std::string& shareToken, const std::string& session,
                              int page) const;
    void recordViewerEvent(const std::string& shareToken, const std::string& session,
                           const std::string& eventType, std::optional<std::int64_t> pageNumber);

private:
    struct Entry {
        Document document;
        std::string uploadToken;
        bool uploaded = false;
        crypto::Bytes<32> key{};
        crypto::Bytes<16> iv{};
        std::map<std::string, std::set<std::string>> viewerSessions; // share token -> sessions
    };

    Entry& ownedEntry(const std::string& ownerId, const std::string& id);
    // The pending entry whose upload address carries the token; throws otherwise.
    const Entry& uploadEntry(const std::string& uploadToken) const;
    const Entry& ownedEntry(const std::string& ownerId, const std::string& id) const;
    // The link and its document, checked for a reader: throws unless it may be shown.
    std::pair<Entry*, ShareLink*> usableLink(const std::string& shareToken);
    const Entry& viewerEntry(const std::string& shareToken, const std::string& session) const;
    void eraseSecrets(Entry& entry);
    std::string renderOrThrow(const std::shared_ptr<const std::string>& pdf, int page) const;

    BlobStore& m_blobs;
    PdfPages& m_pdf;
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries; // by document id
};

} // namespace devserver
