#pragma once

#include "core/Error.h"

#include <QString>

// Why a file was refused for protection; its description is the French text that the
// quick-protect panel shows. A plain value, thrown by PDFCrypto from any thread.
class ProtectError : public Error {
public:
    enum Case {
        tooLarge,
        notPDF,
        unreadable,
        randomFailed,
    };

    explicit ProtectError(Case kind)
        : Error(errorDescription(kind))
        , kind(kind)
    {
    }

    static QString errorDescription(Case kind)
    {
        switch (kind) {
        case tooLarge:
            return QStringLiteral("Ce PDF dépasse 50 Mo.");
        case notPDF:
            return QStringLiteral("Ce fichier n'est pas un PDF valide.");
        case unreadable:
            return QStringLiteral("Impossible de lire ce fichier.");
        case randomFailed:
            return QStringLiteral("Le générateur aléatoire du système a échoué.");
        }
        return {};
    }

    QString errorDescription() const { return description(); }

    const Case kind;
};
