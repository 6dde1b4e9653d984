#pragma once

#include "core/DocumentItem.h"
#include "core/LinkExpiry.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <optional>

class AppModel;
class Clipboard;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

// The sheet in which the owner creates a further share link for one document: recipient,
// view limit, expiry and app-only reading. "Créer et copier le lien" sends the share
// request itself, then reloads the documents through the model, copies the link, shows
// the toast and closes; a failure is shown in the sheet, which stays open with its inputs.
// "Annuler" (Escape) closes it at any time; a creation already sent still finishes its
// reload, copy and toast.
//
// Window-modal over its parent and deleted when it closes; model and clipboard must
// outlive every creation it starts. Main thread.
class NewLinkSheet : public QDialog {
    Q_OBJECT

public:
    NewLinkSheet(AppModel& model, Clipboard& clipboard, DocumentItem document, QWidget* parent = nullptr);
    ~NewLinkSheet() override;

    QString recipient() const;
    bool limitViews() const;
    int maxViews() const;
    bool appOnly() const;
    LinkExpiry expiry() const;
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& error() const { return m_error; }

    // At least 2 letters, marks or digits in the recipient as typed.
    bool canCreate() const;

    // Creates the link; never throws.
    QCoro::Task<void> create();

protected:
    bool event(QEvent* event) override;

private:
    // Takes the height that the rows on show need at the sheet's fixed width.
    void fitHeight();
    void setWorking(bool working);
    void setError(const QString& error);
    void updateCreateButton();

    AppModel& m_model;
    Clipboard& m_clipboard;
    DocumentItem m_document;
    bool m_isWorking = false;
    std::optional<QString> m_error;

    QLineEdit* m_recipient = nullptr;
    QCheckBox* m_limitViews = nullptr;
    QWidget* m_maxViewsRow = nullptr;
    QSpinBox* m_maxViews = nullptr;
    QLabel* m_maxViewsLabel = nullptr;
    QComboBox* m_expiry = nullptr;
    QCheckBox* m_appOnly = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_createButton = nullptr;
};
