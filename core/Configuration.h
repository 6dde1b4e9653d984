#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Process-wide configuration: the server base URL and the application-group identifier.

// The service's own host, used when QUORVELLE_API does not name another server.
inline constexpr char16_t builtInAPIBaseURL[] = u"https://quorvelle.app";

// The server base URL: QUORVELLE_API when it holds a valid URL (kept unchanged), else the
// built-in host. Computed once per process, on first use, from any thread.
QUrl defaultAPIBaseURL();

// The rule behind defaultAPIBaseURL, for a given value of QUORVELLE_API (none when unset).
QUrl apiBaseURLFrom(const std::optional<QString>& environmentValue);

// The application-group identifier of the running deliverable ("QUAppGroup" of its Info
// values), read anew on every call; empty when missing or not a text.
QString appGroupIdentifier();
QString appGroupIdentifier(const class BundleInfo& info);
