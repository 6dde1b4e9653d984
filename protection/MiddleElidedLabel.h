#pragma once

#include <QLabel>
#include <QString>

// A label that wraps its text over at most maxLines lines and, when the text needs more,
// cuts it in the middle with "…" so that its start and its end stay visible (a file name
// keeps its ".pdf"). The full text is the tooltip of a cut label. Main thread.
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

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShownText();

    int m_maxLines;
    QString m_fullText;
};
