/*
 * Lists the four protect stages in run order and gives each its French progress text. The header's
 * qHash hashes this text.
 */
#include "protection/ProtectStage.h"

namespace ProtectStages {

const QList<ProtectStage>& allCases()
{
    // Built once on first call and returned by reference afterwards.
    static const QList<ProtectStage> cases{ProtectStage::encrypting, ProtectStage::uploading,
                                           ProtectStage::verifying, ProtectStage::linking};
    return cases;
}

QString rawValue(ProtectStage stage)
{
    switch (stage) {
    case ProtectStage::encrypting:
        return QStringLiteral("Chiffrement sur cet appareil…");
    case ProtectStage::uploading:
        return QStringLiteral("Envoi du fichier chiffré…");
    case ProtectStage::verifying:
        return QStringLiteral("Vérification…");
    case ProtectStage::linking:
        return QStringLiteral("Création du lien…");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

} // namespace ProtectStages
