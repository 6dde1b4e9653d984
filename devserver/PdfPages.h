#pragma once

#include <optional>
#include <string>

// Page counting and page rendering of a decrypted PDF, on Qt PDF. Needs no GUI
// application. Callable from any thread: the PDF engine is used by one caller at a time.
namespace devserver::pdf {

// The number of pages, or nothing when the bytes are not a PDF that opens.
std::optional<int> pageCount(const std::string& pdf);

// The page (1 to the page count) as a PNG painted onto white, about 144 dots per inch
// and at most 2000 pixels on its long side; nothing when the page does not exist or the
// document does not open.
std::optional<std::string> renderPng(const std::string& pdf, int page);

} // namespace devserver::pdf
