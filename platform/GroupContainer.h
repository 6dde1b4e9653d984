#pragma once

#include <QString>

#include <optional>

// The application-group containers: one folder per group identifier under a common root,
// shared by the deliverables of one user. For the deliverables the root is $XDG_DATA_HOME,
// or ~/.local/share when that is unset or not an absolute path. Pure functions of their
// arguments and the environment; any thread.
namespace GroupContainer {

// The root of the running user's group containers.
QString defaultRoot();

// The container of groupIdentifier under root, or none when root is empty or the
// identifier cannot name one folder directly inside it (empty, "." or "..", or holding
// "/" or NUL). The folder itself may not exist yet.
std::optional<QString> path(const QString& root, const QString& groupIdentifier);

} // namespace GroupContainer
