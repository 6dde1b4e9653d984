#pragma once

#include <QLineEdit>
#include <QString>

// A read-only one-line field for a link: cut in the middle with "…" while it does not
// have focus and the link is wider than the field; the whole link, selected, while it has
// focus, so that what the user selects and copies is always the real link. Main thread.
class ElidedLinkField : public QLineEdit {
    Q_OBJECT

public:
    explicit ElidedLinkField(QWidget* parent = nullptr);

    void setLink(const QString& link);
    QString link() const { return m_link; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShownText();

    QString m_link;
};
