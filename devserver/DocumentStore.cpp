/*
 * Keeps every owner's documents in one id-keyed map guarded by a single mutex, and moves each
 * entry from Pending through Active to Destroyed. An upload goes createUpload, then uploadLength
 * or uploadOwner and storeCiphertext (all found by upload token), then finalize, which chains
 * beginFinalize, countPages, completeFinalize, and endFinalize on a refusal. The reader's side
 * goes open, which registers a session, then viewerPagePng and recordViewerEvent, which need that
 * session. Blob writes and PDF jobs run with the lock released, so every step that takes the lock
 * again looks the entry up by id once more instead of keeping a reference.
 */
#include "DocumentStore.h"

#include "HttpError.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace devserver {

namespace {

// Shared by several methods, so that the same refusal reads the same wherever it is raised.
const std::string documentNotFound = "Document not found";
const std::string documentDestroyed = "Document has been destroyed";
const std::string linkNotFound = "Share link not found";
const std::string linkRevoked = "This link has been revoked";
const std::string linkExpired = "This link has expired";
const std::string notFinalized = "Document is not finalized yet";
const std::string alreadyFinalized = "Document is already finalized";
const std::string pageNotFound = "Page not found";
const std::string serverBusy = "Le serveur est occupé : réessayez dans un instant.";
const std::string noCiphertext = "No ciphertext has been uploaded for this document";
const std::string finalizeUnderway = "Ce document est déjà en cours de finalisation.";

} // namespace

// The 16 bytes are the authentication tag that uploadLength and storeCiphertext add to the
// announced plaintext size.
const std::string DocumentStore::uploadLengthMismatch =
    "The upload must be the 16-byte tag followed by exactly the announced number of "
    "ciphertext bytes";

namespace {

// One leap year of hours, 24 × 366 = 8784, the bound named in share()'s refusal message.
constexpr std::int64_t longestExpiryHours = 24 * 366;

} // namespace

DocumentStore::DocumentStore(BlobStore& blobs, PdfPages& pdf, Clock clock)
    : m_blobs(blobs)
    , m_pdf(pdf)
    , m_clock(std::move(clock)) {}

// Wipes the keys and IVs of every remaining entry and asks the blob store to erase their stored
// bytes as well.
DocumentStore::~DocumentStore() {
    std::lock_guard lock(m_mutex);
    for (auto& [id, entry] : m_entries)
        eraseSecrets(entry);
}

// Zeroes the key and IV in place and erases every blob stored under the document id. It leaves the
// entry in the map: callers either erase it or mark it destroyed.
void DocumentStore::eraseSecrets(Entry& entry) {
    crypto::wipe(entry.key.data(), entry.key.size());
    crypto::wipe(entry.iv.data(), entry.iv.size());
    m_blobs.erase(entry.document.id);
}

// The caller must hold m_mutex. The owner check comes after the lookup so that both failures throw
// the same 404.
DocumentStore::Entry& DocumentStore::ownedEntry(const std::string& ownerId, const std::string& id) {
    const auto found = m_entries.find(id);
    // Someone else's document is answered exactly like a missing one.
    if (found == m_entries.end() || found->second.document.ownerId != ownerId)
        throw HttpError(404, documentNotFound);
    return found->second;
}

// Forwards to the non-const overload, which only looks the entry up and changes nothing.
const DocumentStore::Entry& DocumentStore::ownedEntry(const std::string& ownerId,
                                                      const std::string& id) const {
    return const_cast<DocumentStore*>(this)->ownedEntry(ownerId, id);
}

// Both checks run before the lock is taken, and so does the building of the entry; only the
// insertion needs the mutex.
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
    // Copied before the entry is moved into the map.
    UploadSlot slot{entry.document.id, entry.uploadToken};
    std::lock_guard lock(m_mutex);
    m_entries.emplace(slot.id, std::move(entry));
    return slot;
}

// Scans every entry, since the map is keyed by document id. CRYPTO_memcmp takes the same time
// whatever the position of the first differing byte. Entries with an empty token never match, and
// completeFinalize and destroy clear it. The caller must hold m_mutex.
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

// For example, an announced size of 1000 gives 1016 expected bytes.
std::size_t DocumentStore::uploadLength(const std::string& uploadToken) const {
    std::lock_guard lock(m_mutex);
    return std::size_t(uploadEntry(uploadToken).document.size) + 16;
}

std::string DocumentStore::uploadOwner(const std::string& uploadToken) const {
    std::lock_guard lock(m_mutex);
    return uploadEntry(uploadToken).document.ownerId;
}

// Checks under the lock, writes with it released, then checks again under the lock. The finalizing
// refusal keeps the sealed blob from being written while a page count may be reading it.
void DocumentStore::storeCiphertext(const std::string& uploadToken, std::string blob) {
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        const Entry& entry = uploadEntry(uploadToken);
        if (blob.size() != std::size_t(entry.document.size) + 16)
            throw HttpError(400, uploadLengthMismatch);
        if (entry.finalizing)
            throw HttpError(409, finalizeUnderway);
        id = entry.document.id;
    }
    // Written outside the lock: a large upload keeps no other request waiting.
    m_blobs.put(id, BlobStore::Kind::Sealed, std::move(blob));
    // The reference taken in the first block may be dangling by now, so the entry is found again
    // by id.
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    // Forgotten or destroyed meanwhile: what was just written goes too.
    if (found == m_entries.end()) {
        m_blobs.erase(id);
        throw HttpError(404, "Upload not found");
    }
    Entry& entry = found->second;
    if (entry.document.status == DocumentStatus::Destroyed) {
        m_blobs.erase(id);
        throw HttpError(410, documentDestroyed);
    }
    if (entry.document.status != DocumentStatus::Pending)
        throw HttpError(409, alreadyFinalized);
    // beginFinalize requires this flag before any page count starts.
    entry.uploaded = true;
}

// The hex is parsed before anything is marked, so a malformed key or IV forgets the pending
// document without touching the finalizing flag.
Document DocumentStore::finalize(const std::string& ownerId, const std::string& id,
                                 const std::string& keyHex, const std::string& ivHex) {
    auto key = crypto::keyFromHex(keyHex);
    auto iv = crypto::ivFromHex(ivHex);
    // The entry keeps its own copies; these go on every road out.
    struct WipedOnReturn {
        // References to the caller's optionals, so the wipe happens however finalize leaves.
        std::optional<crypto::Bytes<32>>& key;
        std::optional<crypto::Bytes<16>>& iv;
        ~WipedOnReturn() {
            if (key)
                crypto::wipe(key->data(), key->size());
            if (iv)
                crypto::wipe(iv->data(), iv->size());
        }
    } wiped{key, iv};
    // discardPending leaves alone a document that another finalize is working on.
    if (!key || !iv) {
        discardPending(ownerId, id);
        throw HttpError(400, !key ? "\"key\" must be 64 lowercase hexadecimal characters"
                                  : "\"iv\" must be 32 lowercase hexadecimal characters");
    }
    // Kept outside the try: its own 409 refusals must not reach endFinalize and clear the mark of
    // a finalize already running.
    beginFinalize(ownerId, id);
    try {
        std::string pdf;
        const int pages = countPages(id, *key, *iv, pdf);
        return completeFinalize(id, std::move(pdf), pages, *key, *iv);
    } catch (const HttpError& error) {
        endFinalize(id, error.status() != 503);
        throw;
    } catch (...) {
        endFinalize(id, false);
        throw;
    }
}

// The checks run in this order: destroyed, already active, finalize underway, nothing uploaded.
// The last one erases the entry outright.
void DocumentStore::beginFinalize(const std::string& ownerId, const std::string& id) {
    std::lock_guard lock(m_mutex);
    Entry& entry = ownedEntry(ownerId, id);
    if (entry.document.status == DocumentStatus::Destroyed)
        throw HttpError(410, documentDestroyed);
    if (entry.document.status == DocumentStatus::Active)
        throw HttpError(409, alreadyFinalized);
    if (entry.finalizing)
        throw HttpError(409, finalizeUnderway);
    if (!entry.uploaded) {
        eraseSecrets(entry);
        m_entries.erase(id);
        throw HttpError(409, noCiphertext);
    }
    // storeCiphertext, discardPending and a second beginFinalize all refuse while this is set.
    entry.finalizing = true;
}

// The callback runs once a page-counting slot is free. It reads the sealed blob, opens it with the
// key and IV, and leaves the plaintext in `pdf` for completeFinalize. It hands the helper an
// in-memory copy of the plaintext.
int DocumentStore::countPages(const std::string& id, const crypto::Bytes<32>& key,
                              const crypto::Bytes<16>& iv, std::string& pdf) {
    // Runs once a page counter is free: only then is the ciphertext read and opened.
    const PdfPages::Result counted = m_pdf.pageCount([&] {
        std::shared_ptr<const std::string> sealed = m_blobs.get(id, BlobStore::Kind::Sealed);
        if (!sealed)
            throw HttpError(409, noCiphertext);
        std::optional<std::string> opened = crypto::openSealed(*sealed, key, iv);
        // Drops this reference to the ciphertext as soon as it has been opened.
        sealed.reset();
        if (!opened)
            throw HttpError(400, "Decryption failed: the authentication tag does not match "
                                 "(wrong key, IV or ciphertext)");
        pdf = std::move(*opened);
        return FileDescriptor::inMemoryCopy(pdf);
    });
    using Outcome = PdfPages::Result::Outcome;
    // One wipe here covers every refusal branch below. Only Done keeps the plaintext.
    if (counted.outcome != Outcome::Done)
        crypto::wipe(pdf.data(), pdf.size());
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
    // std::stoi throws std::invalid_argument on output that is not numeric. finalize's catch-all
    // catches it.
    const int pages = std::stoi(counted.output);
    if (pages > mostPages) {
        crypto::wipe(pdf.data(), pdf.size());
        throw HttpError(422, "Le document compte plus de " + std::to_string(mostPages) +
                                 " pages : il est refusé.");
    }
    return pages;
}

// The PDF is written first, with the lock released. The key and IV are then copied into the entry,
// because finalize wipes its own copies on return.
Document DocumentStore::completeFinalize(const std::string& id, std::string pdf, int pages,
                                         const crypto::Bytes<32>& key,
                                         const crypto::Bytes<16>& iv) {
    // Written outside the lock: a large document keeps no other request waiting.
    m_blobs.put(id, BlobStore::Kind::Pdf, std::move(pdf));
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    // Only a destruction or the owner's account deletion can have come in meanwhile: the
    // PDF just written goes with the rest.
    if (found == m_entries.end()) {
        m_blobs.erase(id);
        throw HttpError(404, documentNotFound);
    }
    Entry& entry = found->second;
    if (entry.document.status == DocumentStatus::Destroyed) {
        m_blobs.erase(id);
        throw HttpError(410, documentDestroyed);
    }
    entry.key = key;
    entry.iv = iv;
    // Once cleared, the upload address no longer matches in uploadEntry.
    entry.uploadToken.clear();
    entry.finalizing = false;
    entry.document.pageCount = pages;
    entry.document.status = DocumentStatus::Active;
    return entry.document;
}

// Does nothing when the entry is already gone. A document destroyed in the meantime is not
// pending, so it stays listed as destroyed even when `forget` is set.
void DocumentStore::endFinalize(const std::string& id, bool forget) {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    found->second.finalizing = false;
    if (forget && found->second.document.status == DocumentStatus::Pending) {
        eraseSecrets(found->second);
        m_entries.erase(found);
    }
}

// Does nothing, without throwing, when the id is missing, belongs to another owner, is no longer
// pending, or is being finalized. It never pulls an entry out from under a running finalize.
void DocumentStore::discardPending(const std::string& ownerId, const std::string& id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.document.ownerId != ownerId ||
        found->second.document.status != DocumentStatus::Pending || found->second.finalizing)
        return;
    eraseSecrets(found->second);
    m_entries.erase(found);
}

// Validation runs before the lock. A watermark made only of spaces, tabs and line breaks, such as
// " \n", is refused.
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
    // The token is what a reader presents. The id is what audit records carry, so the audit never
    // shows the token.
    ShareLink link;
    link.id = crypto::randomHex(16);
    link.token = crypto::randomHex(24);
    link.watermarkText = options.watermarkText;
    link.appOnly = options.appOnly;
    link.maxViews = options.maxViews;
    link.createdAt = m_clock();
    // For example, 48 hours gives an expiry two days after createdAt. A link without
    // expiresInHours never expires.
    if (options.expiresInHours)
        link.expiresAt = link.createdAt + std::chrono::hours(*options.expiresInHours);
    // The caller gets a copy of the link; later view counts change only the stored one.
    entry.document.shares.push_back(link);
    return link;
}

// The link is found by its token, and only among this owner's document's links.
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
    // Drops the sessions of every open of this link. usableLink refuses a revoked link before any
    // session is looked at.
    entry.viewerSessions.erase(link->token);
    entry.document.events.push_back({"link_revoked", link->id, std::nullopt, m_clock()});
}

// The entry stays in the map with its links and events, so documentsOf still lists it and audit
// still answers.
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

// Copies under the lock and sorts after releasing it. The stable sort keeps id order among
// documents created at the same instant.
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

// Events are appended oldest first, so the reversed copy is newest first.
std::vector<AuditRecord> DocumentStore::audit(const std::string& ownerId,
                                              const std::string& id) const {
    std::lock_guard lock(m_mutex);
    // Newest first; still readable after a destruction.
    const auto& events = ownedEntry(ownerId, id).document.events;
    return {events.rbegin(), events.rend()};
}

// Called without the lock held. An invalid descriptor means the PDF blob is gone, for example
// after a destruction in the meantime.
std::string DocumentStore::renderOrThrow(const std::string& id, int page) const {
    // The stored PDF is opened once a page job is free, and read by that job alone.
    PdfPages::Result rendered = m_pdf.renderPng(
        [&] {
            FileDescriptor pdf = m_blobs.open(id, BlobStore::Kind::Pdf);
            if (!pdf.isValid())
                throw HttpError(410, documentDestroyed);
            return pdf;
        },
        page);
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
        // Falls through to the throw after the switch.
        break;
    }
    throw HttpError(422, "Le rendu de la page a échoué.");
}

// The checks are made under the lock and the rendering after its release. With a pageCount of 3,
// page 0 or page 4 is a 404.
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
    return renderOrThrow(id, page);
}

// Unlike destroy(), this erases the entries themselves. A finalize still running for the owner
// then finds no entry in completeFinalize and erases its PDF.
void DocumentStore::removeOwner(const std::string& ownerId) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.document.ownerId == ownerId) {
            eraseSecrets(it->second);
            // erase returns the next iterator, which keeps the loop valid.
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

// Scans every link of every document. The caller must hold m_mutex, and the returned pointers are
// only good while it is held.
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
            // The link is refused from its expiry instant onward, since the comparison is >=.
            if (link.expiresAt && m_clock() >= *link.expiresAt)
                throw HttpError(410, linkExpired);
            return {&entry, &link};
        }
    }
    throw HttpError(404, linkNotFound);
}

// Adds the app-only and view-limit refusals to usableLink's checks.
std::pair<DocumentStore::Entry*, ShareLink*>
DocumentStore::openableLink(const std::string& shareToken, bool recordAttempt) {
    auto [entry, link] = usableLink(shareToken);
    if (link->appOnly) {
        // Pushed before the throw, and nothing removes it, so the attempt stays in the audit.
        if (recordAttempt)
            entry->document.events.push_back(
                {"app_only_blocked", link->id, std::nullopt, m_clock()});
        throw HttpError(403, "This link can only be opened in the Quorvelle app");
    }
    // With maxViews 3, opens at viewCount 0, 1 and 2 pass and each adds one; the next open, at 3,
    // is refused.
    if (link->maxViews && link->viewCount >= *link->maxViews)
        throw HttpError(403, "This link has reached its maximum number of views");
    return {entry, link};
}

// Each open registers a fresh session under the link's token with an event count of 0. That
// session is what viewerEntry later requires.
ViewerOpening DocumentStore::open(const std::string& shareToken) {
    std::lock_guard lock(m_mutex);
    auto [entry, link] = openableLink(shareToken, true);
    ++link->viewCount;
    entry->document.events.push_back({"view", link->id, 1, m_clock()});
    ViewerOpening opening{entry->document.name, entry->document.pageCount, link->watermarkText,
                          crypto::randomHex(16)};
    entry->viewerSessions[link->token].emplace(opening.session, 0);
    return opening;
}

// Passes false, so neither a view nor a blocked app-only attempt is recorded.
void DocumentStore::checkOpenable(const std::string& shareToken) {
    std::lock_guard lock(m_mutex);
    openableLink(shareToken, false);
}

// usableLink runs first, so a destroyed, revoked or expired link is refused before the session is
// looked at. The app-only and view-limit checks are not repeated, so a session from an earlier
// open keeps working after the limit is reached.
const DocumentStore::Entry& DocumentStore::viewerEntry(const std::string& shareToken,
                                                       const std::string& session) const {
    auto [entry, link] = const_cast<DocumentStore*>(this)->usableLink(shareToken);
    const auto sessions = entry->viewerSessions.find(link->token);
    if (session.empty() || sessions == entry->viewerSessions.end() ||
        !sessions->second.contains(session))
        throw HttpError(403, "This viewing session is not valid; open the link again");
    return *entry;
}

// Only the id leaves the locked block; rendering runs with the lock released.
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
    return renderOrThrow(id, page);
}

// The entry is found again in m_entries for a mutable reference, since viewerEntry gives only a
// const one.
void DocumentStore::recordViewerEvent(const std::string& shareToken, const std::string& session,
                                      const std::string& eventType,
                                      std::optional<std::int64_t> pageNumber) {
    std::lock_guard lock(m_mutex);
    Entry& entry = m_entries.at(viewerEntry(shareToken, session).document.id);
    // The page is checked before the count, so a refused event uses none of the session's budget.
    if (pageNumber && (*pageNumber < 1 || *pageNumber > entry.document.pageCount))
        throw HttpError(400, "\"pageNumber\" must be a page of the document");
    int& recorded = entry.viewerSessions.at(shareToken).at(session);
    // With a limit of 200, events 1 to 200 are recorded and the 201st is refused.
    if (recorded >= mostEventsPerSession)
        throw HttpError(429, "Trop d'événements pour cette lecture : les suivants ne sont pas "
                             "enregistrés.");
    ++recorded;
    // usableLink found this link under the same lock, so the search cannot come back empty.
    const ShareLink& link =
        *std::find_if(entry.document.shares.begin(), entry.document.shares.end(),
                      [&](const ShareLink& l) { return l.token == shareToken; });
    entry.document.events.push_back({eventType, link.id, pageNumber, m_clock()});
}

} // namespace devserver
