#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace devserver {

struct User {
    std::string id;
    std::string email; // as registered, trimmed
    std::string name;
};

struct SignedIn {
    std::string token;
    User user;
};

// The accounts of the server, in memory: users with salted PBKDF2 password hashes,
// their bearer tokens (kept only as SHA-256 digests) and their registered devices.
// Refusals are thrown as HttpError with the texts the client knows. Thread-safe.
class Accounts {
public:
    // iterations: PBKDF2-HMAC-SHA256 work factor of new password hashes.
    explicit Accounts(int iterations);

    SignedIn registerAccount(const std::string& name, const std::string& email,
                             const std::string& password);
    SignedIn login(const std::string& email, const std::string& password);
    // The user that the bearer token belongs to.
    std::optional<User> userForToken(const std::string& token) const;
    // Checks the password, then forgets the user, its tokens and devices.
    void deleteAccount(const std::string& userId, const std::string& password);

    void registerDevice(const std::string& userId, const std::string& deviceToken);
    // False when the user has no such device.
    bool removeDevice(const std::string& userId, const std::string& deviceToken);
    std::set<std::string> devicesOf(const std::string& userId) const;

private:
    struct Record {
        User user;
        std::string passwordHash;
        std::set<std::string> devices;
    };

    SignedIn issueToken(const User& user);

    int m_iterations;
    // Spent on unknown e-mail addresses, so that a sign-in takes as long either way.
    std::string m_decoyHash;
    mutable std::mutex m_mutex;
    std::map<std::string, Record> m_users;           // by user id
    std::map<std::string, std::string> m_byEmail;    // lower-cased e-mail -> user id
    std::map<std::string, std::string> m_tokens;     // token digest -> user id
};

} // namespace devserver
