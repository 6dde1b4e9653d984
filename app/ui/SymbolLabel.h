#pragma once

#include "platform/TextStyle.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

// A symbol followed by a text on one row, the symbol at the height of the text's font and
// both in one colour (the secondary colour when none is given): the inline error and
// information lines of the account screens. The text is shown unchanged (plain text) and
// can be replaced. Main thread.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(QString symbol, TextStyle style, std::optional<QColor> color,
                QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString symbol() const { return m_symbol; }
    QColor color() const;

private:
    QString m_symbol;
    QLabel* m_icon;
    QLabel* m_text;
};
