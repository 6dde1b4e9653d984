#pragma once

#include <QString>

// Window titles that hold outside text (a document's name from the server). Qt reads "[*]"
// in a title as the place of the window's modified mark and drops it unless the window is
// modified; it shows "[*][*]" as "[*]".
namespace WindowTitle {

// The title to give setWindowTitle so that the window shows text exactly as it is.
inline QString shownAsIs(const QString& text)
{
    QString title = text;
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace WindowTitle
