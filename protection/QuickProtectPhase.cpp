#include "protection/QuickProtectPhase.h"

QuickProtectPhase::Case QuickProtectPhase::kind() const
{
    return static_cast<Case>(m_value.index());
}

std::optional<ProtectStage> QuickProtectPhase::stage() const
{
    if (const auto* stage = std::get_if<ProtectStage>(&m_value))
        return *stage;
    return std::nullopt;
}

std::optional<QUrl> QuickProtectPhase::link() const
{
    if (const auto* link = std::get_if<QUrl>(&m_value))
        return *link;
    return std::nullopt;
}

std::optional<QString> QuickProtectPhase::failureText() const
{
    if (const auto* text = std::get_if<QString>(&m_value))
        return *text;
    return std::nullopt;
}
