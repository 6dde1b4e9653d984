#pragma once

#include "protection/ProtectStage.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// What a quick-protect panel shows: a case and its payload (the stage while working, the
// link when done, the error text when failed). Equal when case and payload are equal.
// Plain value; QuickProtectModel::Phase.
class QuickProtectPhase {
public:
    enum class Case { working, done, failed, signIn, form };

    static QuickProtectPhase working(ProtectStage stage) { return QuickProtectPhase(Value(std::in_place_type<ProtectStage>, stage)); }
    static QuickProtectPhase done(QUrl link) { return QuickProtectPhase(Value(std::in_place_type<QUrl>, std::move(link))); }
    static QuickProtectPhase failed(QString text) { return QuickProtectPhase(Value(std::in_place_type<QString>, std::move(text))); }
    static QuickProtectPhase signIn() { return QuickProtectPhase(Value(SignIn{})); }
    static QuickProtectPhase form() { return QuickProtectPhase(Value(Form{})); }

    // A default phase is the form.
    QuickProtectPhase()
        : m_value(Form{})
    {
    }

    Case kind() const;
    // The payloads; none for the other cases.
    std::optional<ProtectStage> stage() const;
    std::optional<QUrl> link() const;
    std::optional<QString> failureText() const;

    bool operator==(const QuickProtectPhase&) const = default;

private:
    struct SignIn {
        bool operator==(const SignIn&) const = default;
    };
    struct Form {
        bool operator==(const Form&) const = default;
    };
    // In the order of Case.
    using Value = std::variant<ProtectStage, QUrl, QString, SignIn, Form>;

    explicit QuickProtectPhase(Value value)
        : m_value(std::move(value))
    {
    }

    Value m_value;
};

Q_DECLARE_METATYPE(QuickProtectPhase)
