/*
 * Builds one row widget of the library list from a document: a status symbol, a name cut in the
 * middle over two lines at most, a caption detail line, and an eye with the views total when there
 * are any. Whether the status is "active" picks the symbol and whether the symbol and name take
 * the accent and primary colours or the secondary one. The static helpers give the symbol name and
 * detail text; the accessors read back what the labels show.
 */
#include "library/DocumentRow.h"

#include "core/ServerDate.h"
#include "library/DateTexts.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"
#include "protection/MiddleElidedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Only the exact status "active" counts; any other value, empty included, is treated as inactive.
bool isActive(const DocumentItem& document)
{
    return document.status == QStringLiteral("active");
}

} // namespace

DocumentRow::DocumentRow(DocumentItem document, QWidget* parent)
    : QWidget(parent)
    , m_document(std::move(document))
{
    const bool active = isActive(m_document);
    // Colours are read once here, so a later palette change does not recolour the row.
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = SystemColors::secondary(palette());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);

    auto* symbol = new QLabel(this);
    // The symbol is as tall as a title2 line, so it follows the text style's size.
    const int symbolSize = QFontMetrics(TextStyles::font(TextStyle::title2)).height();
    symbol->setPixmap(SymbolIcons::pixmap(statusSymbol(m_document), symbolSize,
                                          active ? accent : secondary, devicePixelRatioF()));
    symbol->setFixedWidth(28);
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new MiddleElidedLabel(2, this);
    m_name->setFullText(m_document.name);
    m_name->setPalette(SystemColors::withTextColor(m_name->palette(),
                                                   active ? SystemColors::primary(palette()) : secondary));
    texts->addWidget(m_name);
    m_detail = new QLabel(detailLine(m_document), this);
    m_detail->setFont(TextStyles::font(TextStyle::caption));
    m_detail->setPalette(SystemColors::withTextColor(m_detail->palette(), secondary));
    // Plain text keeps a document name or date in the detail from being read as rich text.
    m_detail->setTextFormat(Qt::PlainText);
    texts->addWidget(m_detail);
    layout->addLayout(texts, 1);

    layout->addSpacing(4);

    const qint64 views = m_document.totalViews();
    // With no views neither label is made and m_views stays null, which viewsText relies on.
    if (views > 0) {
        auto* eye = new QLabel(this);
        const QFont caption = TextStyles::font(TextStyle::caption);
        eye->setPixmap(SymbolIcons::pixmap(QStringLiteral("eye"), QFontMetrics(caption).height(),
                                           secondary, devicePixelRatioF()));
        layout->addWidget(eye);
        m_views = new QLabel(QString::number(views), this);
        m_views->setFont(caption);
        m_views->setPalette(SystemColors::withTextColor(m_views->palette(), secondary));
        layout->addWidget(m_views);
    }
}

QString DocumentRow::statusSymbol(const DocumentItem& document)
{
    return isActive(document) ? QStringLiteral("lock.doc.fill") : QStringLiteral("flame.fill");
}

QString DocumentRow::detailLine(const DocumentItem& document)
{
    QStringList parts;
    parts.append(document.status == QStringLiteral("destroyed") ? QStringLiteral("Détruit")
                                                                 : document.pagesLabel());
    parts.append(document.linksLabel());
    // An unreadable date adds nothing, leaving two parts, e.g. "Détruit · <links text>".
    if (const auto created = parseServerDate(document.createdAt))
        parts.append(DateTexts::abbreviatedDate(*created));
    return parts.join(QStringLiteral(" · "));
}

QString DocumentRow::nameText() const
{
    return m_name->fullText();
}

QString DocumentRow::detailText() const
{
    return m_detail->text();
}

QString DocumentRow::viewsText() const
{
    return m_views ? m_views->text() : QString();
}
