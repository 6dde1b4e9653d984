#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace devserver {

// The ciphertext uploads being received at this moment, so that an upload address takes
// one body at a time and an account a few: a client that opens many slow uploads holds a
// few of the server's connections, not all of them. Thread-safe; owned by the routes.
class UploadsInProgress {
public:
    static constexpr std::size_t mostPerAccount = 4;
    static const std::string addressBusy;
    static const std::string accountBusy;

    // The place of one upload, held from before its body is read until it is stored or
    // given up. Refused with an HttpError: 409 when the address is already receiving a
    // body, 429 when its account already sends mostPerAccount.
    class Place {
    public:
        Place(UploadsInProgress& uploads, std::string uploadToken, std::string ownerId);
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        UploadsInProgress& m_uploads;
        std::string m_uploadToken;
        std::string m_ownerId;
    };

private:
    std::mutex m_mutex;
    std::set<std::string> m_addresses;
    std::map<std::string, std::size_t> m_perAccount;
};

} // namespace devserver
