#pragma once

#include "DocumentStore.h"

#include <string>

// The HTML that a browser gets for a share link: the pages under the recipient's
// watermark, or a short page saying why the link does not open. Every text from a user
// is HTML-escaped (the watermark, written once in the style, CSS-escaped).
namespace devserver::viewer {

std::string documentPage(const std::string& shareToken, const ViewerOpening& opening,
                         const std::string& scriptNonce);
std::string refusalPage(const std::string& message);
// Whether the reading page's script reports events of this type.
bool isReportedEvent(const std::string& eventType);

} // namespace devserver::viewer
