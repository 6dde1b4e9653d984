#pragma once

#include <QLabel>
#include <QString>

// A label that wraps its plain text over at most maxLines lines, between words and, for a
// word longer than a line (a file name without spaces), anywhere; when the text needs more
// lines it is cut in the middle with "…" so that its start and its end stay visible (a file
// name keeps its ".pdf"). The text is never read as markup. Its height for a width is that
// of the lines it draws there, so a layout that asks heightForWidth shows every line. The
// full text is the tooltip of a cut label and its accessible name. Main thread.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit MiddleElidedLabel(int maxLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    // Whether the text shown is cut.
    bool isElided() const { return text() != m_fullText; }

    // The text as shown within width: the text itself when it fits on maxLines lines, else
    // its start, "…" and its end, as long as fits.
    static QString elide(const QString& text, const QFont& font, int width, int maxLines);
    // How many lines the label draws text in at width.
    static int lineCount(const QString& text, const QFont& font, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The room around the text: contents margins and the label's margin.
    QMargins textMargins() const;
    void updateShownText();

    int m_maxLines;
    QString m_fullText;
};
