/*
 * Admits or refuses one ciphertext upload under the shared mutex. A Place claims its upload token
 * and one of its account's slots in its constructor, and gives both back in its destructor, so the
 * claim lasts exactly as long as the Place object does.
 */
#include "UploadsInProgress.h"

#include "HttpError.h"

namespace devserver {

const std::string UploadsInProgress::addressBusy = "Un envoi vers cette adresse est déjà en cours.";
const std::string UploadsInProgress::accountBusy =
    "Trop d'envois simultanés pour ce compte : réessayez dans un instant.";

UploadsInProgress::Place::Place(UploadsInProgress& uploads, std::string uploadToken,
                                std::string ownerId)
    : m_uploads(uploads)
    , m_uploadToken(std::move(uploadToken))
    , m_ownerId(std::move(ownerId)) {
    std::lock_guard lock(m_uploads.m_mutex);
    if (m_uploads.m_addresses.contains(m_uploadToken))
        throw HttpError(409, addressBusy);
    // The address is checked first, so a busy address answers 409 even when the account is also
    // full.
    std::size_t& sending = m_uploads.m_perAccount[m_ownerId];
    if (sending >= mostPerAccount)
        throw HttpError(429, accountBusy);
    ++sending;
    m_uploads.m_addresses.insert(m_uploadToken);
}

UploadsInProgress::Place::~Place() {
    std::lock_guard lock(m_uploads.m_mutex);
    m_uploads.m_addresses.erase(m_uploadToken);
    const auto account = m_uploads.m_perAccount.find(m_ownerId);
    // Every Place that finished construction added one here, so the count is at least 1 and find
    // cannot miss.
    if (--account->second == 0)
        m_uploads.m_perAccount.erase(account);
}

} // namespace devserver
