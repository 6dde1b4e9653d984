/*
 * Keeps every account in memory behind one mutex. Registration validates and trims its input,
 * hashes the password before taking the lock, then indexes the user by id and by lower-cased
 * e-mail. Login and deleteAccount copy the stored hash under the lock, verify it with the lock
 * released, and lock again to check that the user still exists. A token is random hex handed to
 * the caller once; only its SHA-256 digest maps to the user id, so userForToken hashes the
 * presented token to find it. Device tokens are a set in each record.
 */
#include "Accounts.h"

#include "Crypto.h"
#include "HttpError.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace devserver {

namespace {

const std::string wrongCredentials = "Email ou mot de passe incorrect";
const std::string wrongPassword = "Mot de passe incorrect";
constexpr std::size_t shortestPassword = 8;

// Strips only spaces and tabs at both ends; an empty or all-blank text gives an empty string.
// Example: "  a b\t" has first 2 and last 4, so substr(2, 3) gives "a b".
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string emailKey(const std::string& email)
{
    std::string key = trimmed(email);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

// Exactly one '@', neither first nor last, and no whitespace: "a@b" passes; "@b", "a@" and "a@b@c"
// fail.
bool looksLikeEmail(const std::string& email)
{
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size()
        && email.find('@', at + 1) == std::string::npos
        && email.find_first_of(" \t\r\n") == std::string::npos;
}

} // namespace

// The decoy is the hash of a random password under the same work factor, so verifying against it
// costs as much as a real record.
Accounts::Accounts(int iterations)
    : m_iterations(iterations)
    , m_decoyHash(crypto::hashPassword(crypto::randomHex(16), iterations))
{
}

SignedIn Accounts::registerAccount(const std::string& name, const std::string& email,
                                   const std::string& password)
{
    // The password is checked untrimmed and by byte count, so four two-byte UTF-8 letters already
    // reach the eight.
    const std::string cleanName = trimmed(name);
    const std::string cleanEmail = trimmed(email);
    if (cleanName.empty())
        throw HttpError(400, "Le nom est requis.");
    if (!looksLikeEmail(cleanEmail))
        throw HttpError(400, "Adresse e-mail invalide.");
    if (password.size() < shortestPassword)
        throw HttpError(400, "Le mot de passe doit contenir au moins 8 caractères.");

    // The slow hash runs outside the lock.
    std::string hash = crypto::hashPassword(password, m_iterations);
    // The duplicate check and the insertion share one lock, so of two concurrent registrations of
    // one e-mail exactly one succeeds.
    std::lock_guard lock(m_mutex);
    const std::string key = emailKey(cleanEmail);
    if (m_byEmail.contains(key))
        throw HttpError(409, "Un compte existe déjà avec cet e-mail.");
    User user{crypto::randomHex(16), cleanEmail, cleanName};
    m_byEmail[key] = user.id;
    m_users[user.id] = Record{user, std::move(hash), {}};
    return issueToken(user);
}

SignedIn Accounts::login(const std::string& email, const std::string& password)
{
    // Copied out so that the lock is released before the slow verification.
    std::optional<Record> record;
    {
        std::lock_guard lock(m_mutex);
        const auto id = m_byEmail.find(emailKey(email));
        if (id != m_byEmail.end())
            record = m_users.at(id->second);
    }
    // The hash is always verified, against the decoy when the e-mail is unknown, and only then are
    // both conditions judged.
    const bool matches = crypto::verifyPassword(password, record ? record->passwordHash : m_decoyHash);
    if (!record || !matches)
        throw HttpError(401, wrongCredentials);
    std::lock_guard lock(m_mutex);
    // The account may have been deleted while the hash was computed.
    if (!m_users.contains(record->user.id))
        throw HttpError(401, wrongCredentials);
    // issueToken takes no lock itself: every caller holds m_mutex.
    return issueToken(record->user);
}

SignedIn Accounts::issueToken(const User& user)
{
    // 32 random bytes give a 64-character token. Each sign-in adds a digest; earlier tokens stay
    // valid until the account is deleted.
    std::string token = crypto::randomHex(32);
    m_tokens[crypto::sha256Hex(token)] = user.id;
    return {std::move(token), user};
}

std::optional<User> Accounts::userForToken(const std::string& token) const
{
    // Looked up by digest: the tokens themselves are never kept.
    const std::string digest = crypto::sha256Hex(token);
    std::lock_guard lock(m_mutex);
    const auto found = m_tokens.find(digest);
    if (found == m_tokens.end())
        return std::nullopt;
    const auto user = m_users.find(found->second);
    if (user == m_users.end())
        return std::nullopt;
    return user->second.user;
}

// Unknown user gives 401 and a wrong password 403; an account deleted while the password was
// checked is treated as done.
void Accounts::deleteAccount(const std::string& userId, const std::string& password)
{
    std::string hash;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_users.find(userId);
        if (found == m_users.end())
            throw HttpError(401, "Session invalide ou expirée.");
        hash = found->second.passwordHash;
    }
    if (!crypto::verifyPassword(password, hash))
        throw HttpError(403, wrongPassword);

    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(userId);
    if (found == m_users.end())
        return;
    // Drops the e-mail index, the record with its devices, and every token digest of the user,
    // found by a scan of all tokens.
    m_byEmail.erase(emailKey(found->second.user.email));
    m_users.erase(found);
    std::erase_if(m_tokens, [&](const auto& entry) { return entry.second == userId; });
}

// The token is first removed from every user, so it belongs to at most one; for an unknown userId
// it ends up with nobody.
void Accounts::registerDevice(const std::string& userId, const std::string& deviceToken)
{
    std::lock_guard lock(m_mutex);
    // A device token follows whoever signed in on the device last.
    for (auto& [id, record] : m_users)
        record.devices.erase(deviceToken);
    const auto found = m_users.find(userId);
    if (found != m_users.end())
        found->second.devices.insert(deviceToken);
}

bool Accounts::removeDevice(const std::string& userId, const std::string& deviceToken)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(userId);
    // False both for an unknown user and for a device the user lacks.
    return found != m_users.end() && found->second.devices.erase(deviceToken) > 0;
}

std::set<std::string> Accounts::devicesOf(const std::string& userId) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(userId);
    // A copy; empty for an unknown user.
    return found == m_users.end() ? std::set<std::string>{} : found->second.devices;
}

} // namespace devserver
