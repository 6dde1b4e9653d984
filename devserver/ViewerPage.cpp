/*
 * Builds the HTML for the share-link reader and for the refusal page, and keeps the list of event
 * names that the reader's script sends back. documentPage HTML-escapes each text from a user,
 * except the watermark, which cssString turns into a CSS custom property. A pseudo-element on each
 * page card displays that property. The embedded script posts every noticed or blocked action to
 * the link's events endpoint, with the session read from the body's data attribute.
 * isReportedEvent lets the server accept exactly the names that script can send.
 */
#include "ViewerPage.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace devserver::viewer {

namespace {

// What the page's script reports, and nothing else.
constexpr std::array<std::string_view, 10> reportedEvents{
    "right_click_attempt", "copy_attempt",       "print_attempt",
    "window_blur",         "tab_hidden",         "printscreen_attempt",
    "keyboard_blocked_c",  "keyboard_blocked_p", "keyboard_blocked_s",
    "keyboard_blocked_a"};

// Replaces the five characters that are special in HTML text and in quoted attributes, and copies
// every other byte, UTF-8 included. For example, a&"b becomes a&amp;&quot;b. The reserve is only a
// lower bound, because each replacement makes the output longer.
std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A CSS string holding the text: every ASCII character but letters, digits and spaces is
// escaped, so that nothing in it can end the string or the style element. UTF-8
// sequences pass unchanged.
std::string cssString(const std::string& text)
{
    // Each escaped byte becomes a backslash, two lowercase hex digits and a space. The space ends
    // the hex escape, so that a following plain letter from a to f or a digit is not read into it.
    // For example, an apostrophe is written as \27 followed by a space.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Read as unsigned, so that the bytes of UTF-8 sequences compare as 0x80 and above rather
        // than as negative chars.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte >= 0x80 || byte == ' ' || (byte >= '0' && byte <= '9')
            || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (plain) {
            out += c;
        } else {
            out += '\\';
            out += digits[byte >> 4];
            out += digits[byte & 15];
            out += ' ';
        }
    }
    return out + '"';
}

// Shared by both pages. The print rule hides the whole body, and user-select and pointer-events
// keep the page images from being selected or dragged. The mark layer covers each image and shows
// the --mark value that documentPage sets per document.
const char* const style = R"(
body { margin: 0; background: #e8e8ec; font-family: sans-serif; }
header { padding: 12px 20px; background: #1d1d2b; color: #fff; }
main { display: flex; flex-direction: column; align-items: center; gap: 16px; padding: 20px; }
.page { position: relative; max-width: 900px; width: 100%; box-shadow: 0 1px 4px #0004;
        user-select: none; }
.page img { display: block; width: 100%; aspect-ratio: auto 210 / 297; pointer-events: none; }
.mark { position: absolute; inset: 0; display: flex; align-items: center; justify-content: center;
        pointer-events: none; font-size: 40px; color: #c0003033; transform: rotate(-30deg);
        white-space: nowrap; overflow: hidden; }
.mark::after { content: var(--mark); }
.refusal { max-width: 560px; margin: 80px auto; padding: 24px; background: #fff; }
@media print { body { display: none; } }
)";

} // namespace

std::string documentPage(const std::string& shareToken, const ViewerOpening& opening,
                         const std::string& scriptNonce)
{
    // Tokens and sessions are our own hex; escaping them anyway keeps the rule simple.
    const std::string base = "/v/" + escaped(shareToken);
    const std::string session = escaped(opening.session);
    // The watermark is written once, in the style, whatever the number of pages; images
    // load as they come into view rather than all at the first display.
    std::string html = "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>"
        + escaped(opening.documentName) + "</title><style>" + style + "main { --mark: "
        + cssString(opening.watermarkText) + "; }\n</style></head>\n<body data-session=\""
        + session + "\"><header>" + escaped(opening.documentName) + "</header><main>\n";
    // Pages are numbered from 1, so a pageCount of zero or less gives a page with no cards. Each
    // image URL carries the session as s: page 3 of token ab with session cd is
    // /v/ab/pages/3?s=cd.
    for (int page = 1; page <= opening.pageCount; ++page) {
        const std::string number = std::to_string(page);
        html += "<div class=\"page\" data-page=\"" + number + "\"><img loading=\"lazy\" alt=\"Page "
            + number + "\" src=\"" + base + "/pages/" + number + "?s=" + session
            + "\"><div class=\"mark\"></div></div>\n";
    }
    // The nonce lets this inline script run under a content-security policy that names it.
    // keepalive lets a report sent while the tab hides or closes still go out. Shortcut letters
    // are lowercased, so that they match the keyboard_blocked_ names in reportedEvents.
    html += "</main>\n<script nonce=\"" + escaped(scriptNonce) + "\">\n"
        "const session = document.body.dataset.session;\n"
        "function report(eventType, pageNumber) {\n"
        "  const body = { session, eventType };\n"
        "  if (pageNumber) body.pageNumber = pageNumber;\n"
        "  fetch('" + base + "/events', { method: 'POST', keepalive: true,\n"
        "    headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });\n"
        "}\n"
        "function pageOf(target) {\n"
        "  const card = target && target.closest ? target.closest('.page') : null;\n"
        "  return card ? Number(card.dataset.page) : undefined;\n"
        "}\n"
        "document.addEventListener('contextmenu', e => { e.preventDefault();\n"
        "  report('right_click_attempt', pageOf(e.target)); });\n"
        "document.addEventListener('copy', e => { e.preventDefault(); report('copy_attempt'); });\n"
        "window.addEventListener('beforeprint', () => report('print_attempt'));\n"
        "window.addEventListener('blur', () => report('window_blur'));\n"
        "document.addEventListener('visibilitychange', () => {\n"
        "  if (document.visibilityState === 'hidden') report('tab_hidden'); });\n"
        "document.addEventListener('keydown', e => {\n"
        "  if (e.key === 'PrintScreen') { e.preventDefault(); report('printscreen_attempt'); return; }\n"
        "  const key = e.key.toLowerCase();\n"
        "  if ((e.ctrlKey || e.metaKey) && ['c', 'p', 's', 'a'].includes(key)) {\n"
        "    e.preventDefault(); report('keyboard_blocked_' + key); }\n"
        "});\n"
        "</script></body></html>\n";
    return html;
}

// An exact, case-sensitive match against the ten names in reportedEvents.
bool isReportedEvent(const std::string& eventType)
{
    return std::find(reportedEvents.begin(), reportedEvents.end(), eventType)
        != reportedEvents.end();
}

// Carries no script and no nonce; only the message is escaped into it.
std::string refusalPage(const std::string& message)
{
    return "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Quorvelle"
           "</title><style>"
        + std::string(style) + "</style></head>\n<body><div class=\"refusal\"><h1>Quorvelle</h1><p>"
        + escaped(message) + "</p></div></body></html>\n";
}

} // namespace devserver::viewer
