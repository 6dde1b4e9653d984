#pragma once

#include <stdexcept>
#include <string>

namespace devserver {

// A refusal that the routes turn into an HTTP reply: the status and the body
// {"error": message}. Thrown by the stores, caught in one place by the routes.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(message)
        , m_status(status)
    {
    }
    int status() const { return m_status; }

private:
    int m_status;
};

} // namespace devserver
