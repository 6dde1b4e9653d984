#pragma once

#include "protection/ProtectStage.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

// What a quick-protect panel shows: a case and its payload (the stage while working, the
// link when done, the error text when failed). Equal when case and payload are equal.
// Plain value; QuickProtectModel::Phase.
class QuickProtectPhase {
public:
    enum class Case { working, done, failed, signIn, form };

    static QuickProtectPhase working(ProtectStage stage);
    static QuickProtectPhase done(QUrl link);
    static QuickProtectPhase failed(QString text);
    static QuickProtectPhase signIn();
    static QuickProtectPhase form();

    // A default phase is the form.
    QuickProtectPhase() = default;

    Case kind() const { return m_kind; }
    // The payloads; none for the other cases.
    std::optional<ProtectStage> stage() const;
    std::optional<QUrl> link() const;
    std::optional<QString> failureText() const;

    // Members that a case does not use keep their defaults, so comparing all of them
    // compares the case and its payload.
    bool operator==(const QuickProtectPhase&) const = default;

private:
    Case m_kind = Case::form;
    ProtectStage m_stage = ProtectStage::encrypting;
    QUrl m_link;
    QString m_text;
};

Q_DECLARE_METATYPE(QuickProtectPhase)
