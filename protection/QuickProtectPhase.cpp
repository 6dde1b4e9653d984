/*
 * Builds each phase from a default form phase and sets only its case and that case's payload, so
 * the members a case does not use keep their defaults and the defaulted equality compares just the
 * case and its payload. Each accessor returns its payload only when the case matches, and nullopt
 * for every other case.
 */
#include "protection/QuickProtectPhase.h"

QuickProtectPhase QuickProtectPhase::working(ProtectStage stage)
{
    QuickProtectPhase phase;
    phase.m_kind = Case::working;
    phase.m_stage = stage;
    return phase;
}

QuickProtectPhase QuickProtectPhase::done(QUrl link)
{
    QuickProtectPhase phase;
    phase.m_kind = Case::done;
    phase.m_link = std::move(link);
    return phase;
}

QuickProtectPhase QuickProtectPhase::failed(QString text)
{
    QuickProtectPhase phase;
    phase.m_kind = Case::failed;
    phase.m_text = std::move(text);
    return phase;
}

QuickProtectPhase QuickProtectPhase::signIn()
{
    QuickProtectPhase phase;
    phase.m_kind = Case::signIn;
    return phase;
}

QuickProtectPhase QuickProtectPhase::form()
{
    // A default-constructed phase already has the form case and no payload.
    return {};
}

std::optional<ProtectStage> QuickProtectPhase::stage() const
{
    if (m_kind == Case::working)
        return m_stage;
    return std::nullopt;
}

std::optional<QUrl> QuickProtectPhase::link() const
{
    if (m_kind == Case::done)
        return m_link;
    return std::nullopt;
}

std::optional<QString> QuickProtectPhase::failureText() const
{
    if (m_kind == Case::failed)
        return m_text;
    return std::nullopt;
}
