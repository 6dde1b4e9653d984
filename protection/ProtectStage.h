#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

// The visible stages of a protect run, in order; each one's value is its progress text.
enum class ProtectStage {
    encrypting, // reading, checking and sealing the file; the upload-slot request
    uploading,  // uploading the ciphertext
    verifying,  // the finalize request with key and IV
    linking,    // the share-link request
};

namespace ProtectStages {

const QList<ProtectStage>& allCases();
// The progress text: "Chiffrement sur cet appareil…" and so on.
QString rawValue(ProtectStage stage);

} // namespace ProtectStages

inline size_t qHash(ProtectStage stage, size_t seed = 0)
{
    return ::qHash(ProtectStages::rawValue(stage), seed);
}
