#pragma once

#include "protection/FilePreview.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

// The file header of a quick-protect panel, read with Qt PDF and the desktop's file icons.
// Needs a QApplication; main thread.

// The first page of the PDF drawn on white within size × size, keeping its proportions;
// else the desktop's icon for the file's type; none when neither can be had.
std::optional<QImage> fileThumbnail(const QUrl& fileURL, int size);

// "1 page" or "<n> pages" when the file opens as a PDF with pages, and the file's size in
// the user's locale (in 1000s: "ko", "Mo"), joined with " · "; either may be missing.
QString fileDetail(const QUrl& fileURL);

// The thumbnail at 88 and the detail, for QuickProtectModel::create.
FilePreview readFilePreview(const QUrl& fileURL);
