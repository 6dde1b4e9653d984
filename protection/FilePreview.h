#pragma once

#include <QString>
#include <QVariant>

// The file header of a quick-protect panel: the file's image (a QImage in the variant, or
// an invalid variant for none) and its detail text (page count and size). Read by the GUI
// part (readFilePreview) and handed to QuickProtectModel, which holds Qt Core types only.
struct FilePreview {
    QVariant thumbnail;
    QString detail;
};
