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
// slow parts (writing and reading documents, decryption, PDF work) run outside the lock.
class DocumentStore {
public:
    static constexpr std::int64_t largestDocument = 52'428'800;
    // Beyond this, a page tree is taken for a file built to cost: a tree that repeats one
    // page can claim millions of pages in a few kilobytes.
    static constexpr int mostPages = 5000;
    // Far more than a reader of one open reports by hand (each blocked key, each switch to
    // another window): a reader that goes past it is flooding.
    static constexpr int mostEventsPerSession = 200;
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
    // pages came out and counts them; the document becomes active. One finalize of a
    // document runs at a time: another one meanwhile is refused (409) and changes nothing.
    // The ciphertext is read and opened only once a page counter is free, so that what
    // waits in line holds no copy of the document. A refusal of what was sent (a key, IV,
    // ciphertext or PDF that does not do, 400 or 422) forgets the document, since the
    // client makes a new upload to try again; a busy answer (503) keeps it for the retry.
    Document finalize(const std::string& ownerId, const std::string& id, const std::string& keyHex,
                      const std::string& ivHex);
    // Forgets a pending document of the owner with every byte of it and its upload
    // address (after a refused finalize request); does nothing to any other document, nor
    // to one that a finalize is working on.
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
    // Refuses exactly as open() would, but counts and records nothing: for a request that
    // asks about the link without being shown the document.
    void checkOpenable(const std::string& shareToken);
    std::string viewerPagePng(const std::string& shareToken, const std::string& session,
                              int page) const;
    // Records what the reading page reports, at most mostEventsPerSession times for one
    // open; past that, refuses (429) and records nothing, so that one reader cannot make
    // the owner's audit grow without end.
    void recordViewerEvent(const std::string& shareToken, const std::string& session,
                           const std::string& eventType, std::optional<std::int64_t> pageNumber);

private:
    struct Entry {
        Document document;
        std::string uploadToken;
        bool uploaded = false;
        bool finalizing = false; // a finalize works on it
        crypto::Bytes<32> key{};
        crypto::Bytes<16> iv{};
        // share token -> session of one open -> events that session has recorded
        std::map<std::string, std::map<std::string, int>> viewerSessions;
    };

    Entry& ownedEntry(const std::string& ownerId, const std::string& id);
    // The pending entry whose upload address carries the token; throws otherwise.
    const Entry& uploadEntry(const std::string& uploadToken) const;
    const Entry& ownedEntry(const std::string& ownerId, const std::string& id) const;
    // The link and its document, checked for a reader: throws unless it may be shown.
    std::pair<Entry*, ShareLink*> usableLink(const std::string& shareToken);
    // The link checked for an open: refuses app-only links (recording the attempt when
    // `recordAttempt`) and links at their open limit.
    std::pair<Entry*, ShareLink*> openableLink(const std::string& shareToken, bool recordAttempt);
    const Entry& viewerEntry(const std::string& shareToken, const std::string& session) const;
    void eraseSecrets(Entry& entry);
    std::string renderOrThrow(const std::string& id, int page) const;

    // The steps of finalize(): marks the document as being finalized (or refuses), counts
    // the pages of the opened PDF (which it leaves in `pdf`), and stores the PDF and makes
    // the document active. endFinalize() lifts the mark after a refusal, and forgets the
    // pending document when `forget`.
    void beginFinalize(const std::string& ownerId, const std::string& id);
    int countPages(const std::string& id, const crypto::Bytes<32>& key, const crypto::Bytes<16>& iv,
                   std::string& pdf);
    Document completeFinalize(const std::string& id, std::string pdf, int pages,
                              const crypto::Bytes<32>& key, const crypto::Bytes<16>& iv);
    void endFinalize(const std::string& id, bool forget);

    BlobStore& m_blobs;
    PdfPages& m_pdf;
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries; // by document id
};

} // namespace devserver
