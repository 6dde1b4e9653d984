/*
 * Lays a symbol pixmap beside a wrapping, selectable plain-text label, both in one colour: the
 * given one, or else the palette's secondary colour. The pixmap is drawn once, here in the
 * constructor, so setText changes only the text.
 */
#include "app/ui/SymbolLabel.h"

#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

SymbolLabel::SymbolLabel(QString symbol, TextStyle style, std::optional<QColor> color,
                         QWidget* parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_text->setFont(TextStyles::font(style));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QColor shown = color ? *color : SystemColors::secondary(m_text->palette());
    m_text->setPalette(SystemColors::withTextColor(m_text->palette(), shown));

    // The symbol is one line of the text's font high, drawn at the widget's device pixel ratio.
    const int size = QFontMetrics(m_text->font()).height();
    m_icon->setPixmap(SymbolIcons::pixmap(m_symbol, size, shown, devicePixelRatioF()));
    m_icon->setAlignment(Qt::AlignTop);

    // Top-aligned so the symbol stays beside the first line when the text wraps; stretch 1 gives
    // the text all spare width.
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

void SymbolLabel::setText(const QString& text)
{
    m_text->setText(text);
}

QColor SymbolLabel::color() const
{
    return m_text->palette().color(QPalette::WindowText);
}
