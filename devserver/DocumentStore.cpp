#include "DocumentStore.h"

#include "HttpError.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace devserver {

namespace {

const std::string documentNotFound = "Document not found";
const std::string documentDestroyed = "Document has been destroyed";
const std::string linkNotFound = "Share link not found";
const std::string linkRevoked = "This link has been revoked";
const std::string linkExpired = "This link has expired";
const std::string notFinalized = "Document is not finalized yet";
const std::string alreadyFinalized = "Document is already finalized";
const std::string pageNotFound = "Page not found";
const std::string serverBusy = "Le serveur est occupé : réessayez dans un instant.";

} // namespace

const std::string DocumentStore::uploadLengthMismatch =
    "The upload must be the 16-byte tag followed by exactly the announced number of "
    "ciphertext bytes";

namespace {

constexpr std::int64_t longestExpiryHours = 24 * 366;

} // namespace

DocumentStore::DocumentStore(BlobStore& blobs, PdfPages& pdf, Clock clock)
    : m_blobs(blobs)
    , m_pdf(pdf)
    , m_clock(std::move(clock)) {}

DocumentStore::~DocumentStore() {
    std::lock_guard lock(m_mutex);
    for (auto& [id, entry] : m_entries)
        eraseSecrets(entry);
}

void DocumentStore::eraseSecrets(Entry& entry) {
    crypto::wipe(entry.key.data(), entry.key.size());
    crypto::wipe(entry.iv.data(), entry.iv.size());
    m_blobs.erase(entry.document.id);
}

DocumentStore::Entry& DocumentStore::ownedEntry(const std::string& ownerId, const std::string& id) {
    const auto found = m_entries.find(id);
    // Someone else's document is answered exactly like a missing one.
    if (found == m_entries.end() || found->second.document.ownerId != ownerId)
        throw HttpError(404, documentNotFound);
    return found->second;
}

const DocumentStore::Entry& DocumentStore::ownedEntry(const std::string& ownerId,
                                                      const std::string& id) const {
    return const_cast<DocumentStore*>(this)->ownedEntry(ownerId, id);
}

UploadSlot DocumentStore::createUpload(const std::string& ownerId, const std::string& name,
                                       std::int64_t size) {
    if (name.empty() || name.size() > 1024)
        throw HttpError(400, "\"name\" must hold 1 to 1024 bytes");
    if (size < 1 || size > largestDocument)
        throw HttpError(400, "\"size\" must be between 1 and 52428800");
    Entry entry;
    entry.document.id = crypto::randomHex(16);
    entry.document.ownerId = ownerId;
    entry.document.name = name;
    entry.document.size = size;
    entry.document.createdAt = m_clock();
    // The upload address carries its own secret rather than the document id: the
    // ciphertext PUT comes without a bearer token.
    entry.uploadToken = crypto::randomHex(32);
    UploadSlot slot{entry.document.id, entry.uploadToken};
    std::lock_guard lock(m_mutex);
    m_entries.emplace(slot.id, std::move(entry));
    return slot;
}

const DocumentStore::Entry& DocumentStore::uploadEntry(const std::string& uploadToken) const {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& item) {
        const std::string& expected = item.second.uploadToken;
        return !expected.empty() && expected.size() == uploadToken.size() &&
               CRYPTO_memcmp(expected.data(), uploadToken.data(), expected.size()) == 0;
    });
    if (found == m_entries.end())
        throw HttpError(404, "Upload not found");
    const Entry& entry = found->second;
    if (entry.document.status == DocumentStatus::Destroyed)
        throw HttpError(410, documentDestroyed);
    if (entry.document.status != DocumentStatus::Pending)
        throw HttpError(409, alreadyFinalized);
    return entry;
}

std::size_t DocumentStore::uploadLength(const std::string& uploadToken) const {
    std::lock_guard lock(m_mutex);
    return std::size_t(uploadEntry(uploadToken).document.size) + 16;
}

std::string DocumentStore::uploadOwner(const std::string& uploadToken) const {
    std::lock_guard lock(m_mutex);
    return uploadEntry(uploadToken).document.ownerId;
}

void DocumentStore::storeCiphertext(const std::string& uploadToken, std::string blob) {
    std::lock_guard lock(m_mutex);
    Entry& entry = const_cast<Entry&>(uploadEntry(uploadToken));
    if (blob.size() != std::size_t(entry.document.size) + 16)
        throw HttpError(400, uploadLengthMismatch);
    m_blobs.put(entry.document.id, BlobStore::Kind::Sealed, std::move(blob));
    entry.uploaded = true;
}

Document DocumentStore::finalize(const std::string& ownerId, const std::string& id,
                                 const std::string& keyHex, const std::string& ivHex) {
    auto key = crypto::keyFromHex(keyHex);
    if (!key)
        throw HttpError(400, "\"key\" must be 64 lowercase hexadecimal characters");
    auto iv = crypto::ivFromHex(ivHex);
    if (!iv)
        throw HttpError(400, "\"iv\" must be 32 lowercase hexadecimal characters");

    {
        std::lock_guard lock(m_mutex);
        const Entry& entry = ownedEntry(ownerId, id);
        if (entry.document.status == DocumentStatus::Destroyed)
            throw HttpError(410, documentDestroyed);
        if (entry.document.status == DocumentStatus::Active)
            throw HttpError(409, alreadyFinalized);
        if (!entry.uploaded)
            throw HttpError(409, "No ciphertext has been uploaded for this document");
    }
    const auto sealed = m_blobs.get(id, BlobStore::Kind::Sealed);
    if (!sealed)
        throw HttpError(409, "No ciphertext has been uploaded for this document");
    std::optional<std::string> pdf = crypto::openSealed(*sealed, *key, *iv);
    if (!pdf)
        throw HttpError(400, "Decryption failed: the authentication tag does not match "
                             "(wrong key, IV or ciphertext)");
    const PdfPages::Result counted = m_pdf.pageCount(*pdf);
    using Outcome = PdfPages::Result::Outcome;
    if (counted.outcome != Outcome::Done)
        crypto::wipe(pdf->data(), pdf->size());
    switch (counted.outcome) {
    case Outcome::Done:
        break;
    case Outcome::NotReadable:
        throw HttpError(422, "The decrypted document is not a readable PDF");
    case Outcome::Busy:
        throw HttpError(503, serverBusy);
    case Outcome::TimedOut:
        throw HttpError(422, "La lecture du PDF a pris trop de temps : le document est refusé.");
    case Outcome::Failed:
        throw HttpError(422, "La lecture du PDF a échoué : le document est refusé.");
    }
    const int pages = std::stoi(counted.output);
    if (pages > mostPages) {
        crypto::wipe(pdf->data(), pdf->size());
        throw HttpError(422, "Le document compte plus de " + std::to_string(mostPages) +
                                 " pages : il est refusé.");
    }

    std::lock_guard lock(m_mutex);
    Entry& entry = ownedEntry(ownerId, id);
    // Another finalize or a destruction may have come in meanwhile.
    if (entry.document.status != DocumentStatus::Pending) {
        crypto::wipe(pdf->data(), pdf->size());
        throw HttpError(entry.document.status == DocumentStatus::Destroyed ? 410 : 409,
                        entry.document.status == DocumentStatus::Destroyed ? documentDestroyed
                                                                           : alreadyFinalized);
    }
    m_blobs.put(id, BlobStore::Kind::Pdf, std::move(*pdf));
    entry.key = *key;
    entry.iv = *iv;
    crypto::wipe(key->data(), key->size());
    crypto::wipe(iv->data(), iv->size());
    entry.uploadToken.clear();
    entry.document.pageCount = pages;
    entry.document.status = DocumentStatus::Active;
    return entry.document;
}

void DocumentStore::discardPending(const std::string& ownerId, const std::string& id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.document.ownerId != ownerId ||
        found->second.document.status != DocumentStatus::Pending)
        return;
    eraseSecrets(found->second);
    m_entries.erase(found);
}

ShareLink DocumentStore::share(const std::string& ownerId, const std::string& id,
                               const ShareOptions& options) {
    if (options.watermarkText.find_first_not_of(" \t\r\n") == std::string::npos)
        throw HttpError(400, "\"watermarkText\" must not be empty");
    if (options.maxViews && (*options.maxViews < 1 || *options.maxViews > 100))
        throw HttpError(400, "\"maxViews\" must be between 1 and 100");
    if (options.expiresInHours &&
        (*options.expiresInHours < 1 || *options.expiresInHours > longestExpiryHours))
        throw HttpError(400, "\"expiresInHours\" must be between 1 and 8784");

    std::lock_guard lock(m_mutex);
    Entry& entry = ownedEntry(ownerId, id);
    if (entry.document.status == DocumentStatus::Destroyed)
        throw HttpError(410, documentDestroyed);
    if (entry.document.status == DocumentStatus::Pending)
        throw HttpError(409, notFinalized);
    ShareLink link;
    link.id = crypto::randomHex(16);
    link.token = crypto::randomHex(24);
    link.watermarkText = options.watermarkText;
    link.appOnly = options.appOnly;
    link.maxViews = options.maxViews;
    link.createdAt = m_clock();
    if (options.expiresInHours)
        link.expiresAt = link.createdAt + std::chrono::hours(*options.expiresInHours);
    entry.document.shares.push_back(link);
    return link;
}

void DocumentStore::revoke(const std::string& ownerId, const std::string& id,
                           const std::string& shareToken) {
    std::lock_guard lock(m_mutex);
    Entry& entry = ownedEntry(ownerId, id);
    if (entry.document.status == DocumentStatus::Destroyed)
        throw HttpError(410, documentDestroyed);
    auto& shares = entry.document.shares;
    const auto link = std::find_if(shares.begin(), shares.end(),
                                   [&](const ShareLink& l) { return l.token == shareToken; });
    if (link == shares.end())
        throw HttpError(404, linkNotFound);
    // Revoking twice changes nothing and records nothing more.
    if (link->isRevoked)
        return;
    link->isRevoked = true;
    entry.viewerSessions.erase(link->token);
    entry.document.events.push_back({"link_revoked", link->id, std::nullopt, m_clock()});
}

void DocumentStore::destroy(const std::string& ownerId, const std::string& id) {
    std::lock_guard lock(m_mutex);
    Entry& entry = ownedEntry(ownerId, id);
    if (entry.document.status == DocumentStatus::Destroyed)
        throw HttpError(410, documentDestroyed);
    eraseSecrets(entry);
    entry.uploadToken.clear();
    entry.uploaded = false;
    entry.viewerSessions.clear();
    entry.document.status = DocumentStatus::Destroyed;
}

std::vector<Document> DocumentStore::documentsOf(const std::string& ownerId) const {
    std::vector<Document> documents;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_entries) {
            if (entry.document.ownerId == ownerId)
                documents.push_back(entry.document);
        }
    }
    std::stable_sort(documents.begin(), documents.end(), [](const Document& a, const Document& b) {
        return a.createdAt > b.createdAt;
    });
    return documents;
}

std::vector<AuditRecord> DocumentStore::audit(const std::string& ownerId,
                                              const std::string& id) const {
    std::lock_guard lock(m_mutex);
    // Newest first; still readable after a destruction.
    const auto& events = ownedEntry(ownerId, id).document.events;
    return {events.rbegin(), events.rend()};
}

std::string DocumentStore::renderOrThrow(const std::shared_ptr<const std::string>& pdf,
                                         int page) const {
    if (!pdf)
        throw HttpError(410, documentDestroyed);
    PdfPages::Result rendered = m_pdf.renderPng(*pdf, page);
    using Outcome = PdfPages::Result::Outcome;
    switch (rendered.outcome) {
    case Outcome::Done:
        return std::move(rendered.output);
    case Outcome::NotReadable:
        throw HttpError(404, pageNotFound);
    case Outcome::TimedOut:
        throw HttpError(422, "Le rendu de la page a pris trop de temps.");
    case Outcome::Busy:
        throw HttpError(503, serverBusy);
    case Outcome::Failed:
        break;
    }
    throw HttpError(422, "Le rendu de la page a échoué.");
}

std::string DocumentStore::pagePng(const std::string& ownerId, const std::string& id,
                                   int page) const {
    {
        std::lock_guard lock(m_mutex);
        const Entry& entry = ownedEntry(ownerId, id);
        if (entry.document.status == DocumentStatus::Destroyed)
            throw HttpError(410, documentDestroyed);
        if (entry.document.status == DocumentStatus::Pending)
            throw HttpError(409, notFinalized);
        if (page < 1 || page > entry.document.pageCount)
            throw HttpError(404, pageNotFound);
    }
    return renderOrThrow(m_blobs.get(id, BlobStore::Kind::Pdf), page);
}

void DocumentStore::removeOwner(const std::string& ownerId) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.document.ownerId == ownerId) {
            eraseSecrets(it->second);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::pair<DocumentStore::Entry*, ShareLink*>
DocumentStore::usableLink(const std::string& shareToken) {
    for (auto& [id, entry] : m_entries) {
        for (ShareLink& link : entry.document.shares) {
            if (link.token != shareToken)
                continue;
            if (entry.document.status == DocumentStatus::Destroyed)
                throw HttpError(410, documentDestroyed);
            if (link.isRevoked)
                throw HttpError(410, linkRevoked);
            if (link.expiresAt && m_clock() >= *link.expiresAt)
                throw HttpError(410, linkExpired);
            return {&entry, &link};
        }
    }
    throw HttpError(404, linkNotFound);
}

ViewerOpening DocumentStore::open(const std::string& shareToken) {
    std::lock_guard lock(m_mutex);
    auto [entry, link] = usableLink(shareToken);
    if (link->appOnly) {
        entry->document.events.push_back({"app_only_blocked", link->id, std::nullopt, m_clock()});
        throw HttpError(403, "This link can only be opened in the Quorvelle app");
    }
    if (link->maxViews && link->viewCount >= *link->maxViews)
        throw HttpError(403, "This link has reached its maximum number of views");
    ++link->viewCount;
    entry->document.events.push_back({"view", link->id, 1, m_clock()});
    ViewerOpening opening{entry->document.name, entry->document.pageCount, link->watermarkText,
                          crypto::randomHex(16)};
    entry->viewerSessions[link->token].insert(opening.session);
    return opening;
}

const DocumentStore::Entry& DocumentStore::viewerEntry(const std::string& shareToken,
                                                       const std::string& session) const {
    auto [entry, link] = const_cast<DocumentStore*>(this)->usableLink(shareToken);
    const auto sessions = entry->viewerSessions.find(link->token);
    if (session.empty() || sessions == entry->viewerSessions.end() ||
        !sessions->second.contains(session))
        throw HttpError(403, "This viewing session is not valid; open the link again");
    return *entry;
}

std::string DocumentStore::viewerPagePng(const std::string& shareToken, const std::string& session,
                                         int page) const {
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        const Entry& entry = viewerEntry(shareToken, session);
        if (page < 1 || page > entry.document.pageCount)
            throw HttpError(404, pageNotFound);
        id = entry.document.id;
    }
    return renderOrThrow(m_blobs.get(id, BlobStore::Kind::Pdf), page);
}

void DocumentStore::recordViewerEvent(const std::string& shareToken, const std::string& session,
                                      const std::string& eventType,
                                      std::optional<std::int64_t> pageNumber) {
    std::lock_guard lock(m_mutex);
    const Entry& entry = viewerEntry(shareToken, session);
    if (pageNumber && (*pageNumber < 1 || *pageNumber > entry.document.pageCount))
        throw HttpError(400, "\"pageNumber\" must be a page of the document");
    const ShareLink& link =
        *std::find_if(entry.document.shares.begin(), entry.document.shares.end(),
                      [&](const ShareLink& l) { return l.token == shareToken; });
    m_entries.at(entry.document.id)
        .document.events.push_back({eventType, link.id, pageNumber, m_clock()});
}

} // namespace devserver
