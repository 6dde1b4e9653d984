/*
 * Builds a window-modal dialog that warns what deleting the account destroys, asks for the
 * password and runs AppModel::deleteAccount as a coroutine. The two state fields, m_isDeleting and
 * m_error, are turned into widgets only by refresh(): whether the error label shows, whether the
 * delete button is enabled, and whether the button shows its label or the busy indicator. The
 * header follows sessionChanged, so it empties and hides once a deletion signs the user out. The
 * dialog's height is recomputed on each LayoutRequest, so it grows with wrapped text and never
 * shrinks below its base size.
 */
#include "app/ui/DeleteAccountView.h"

#include "model/AppModel.h"
#include "app/ui/BreakableLabel.h"
#include "app/ui/SymbolLabel.h"
#include "core/Error.h"
#include "platform/SymbolIcons.h"
#include "platform/SystemColors.h"
#include "platform/TextStyle.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Base size of the sheet; fitToContent keeps the width fixed and can only raise the height above
// sheetHeight.
constexpr int sheetWidth = 460;
constexpr int sheetHeight = 420;

// With no session the header text is empty, and showHeader also hides the label.
QString headerText(const AppModel& model) {
    if (!model.session())
        return {};
    const UserInfo& user = model.session()->user;
    return user.name + QStringLiteral(" · ") + user.email;
}

} // namespace

DeleteAccountView::DeleteAccountView(AppModel& model, QWidget* parent)
    : QDialog(parent)
    , m_model(model) {
    setWindowTitle(QStringLiteral("Supprimer le compte"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);

    auto* toolbar = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &DeleteAccountView::dismiss);
    toolbar->addWidget(cancel);
    toolbar->addStretch(1);
    auto* title = new QLabel(QStringLiteral("Supprimer le compte"), this);
    title->setFont(TextStyles::font(TextStyle::headline));
    toolbar->addWidget(title);
    toolbar->addStretch(1);
    // Spacing as wide as the cancel button balances the row, so the title sits in the middle of
    // the sheet between the two equal stretches.
    toolbar->addSpacing(cancel->sizeHint().width());
    layout->addLayout(toolbar);

    // Warning section, under its header: the account's name and address, which wrap where
    // they are long rather than widen the sheet.
    m_header = new BreakableLabel(QString(), this);
    m_header->setObjectName(QStringLiteral("warningHeader"));
    layout->addWidget(m_header);
    auto* warning = new QGroupBox(this);
    warning->setObjectName(QStringLiteral("warningSection"));
    auto* warningRows = new QVBoxLayout(warning);
    struct Line {
        QString symbol;
        QString text;
    };
    const Line lines[] = {
        {QStringLiteral("flame"),
         QStringLiteral("Tous vos documents protégés sont détruits : leurs liens cessent de "
                        "fonctionner pour tous les destinataires.")},
        {QStringLiteral("trash"),
         QStringLiteral("L'activité, les liens et vos appareils enregistrés sont effacés.")},
        {QStringLiteral("exclamationmark.triangle"),
         QStringLiteral("Cette action est définitive. Vos fichiers PDF d'origine, sur vos "
                        "appareils, ne sont pas touchés.")},
    };
    for (const Line& line : lines) {
        auto* row = new SymbolLabel(line.symbol, TextStyle::body, SystemColors::primary(palette()),
                                    warning);
        row->setText(line.text);
        warningRows->addWidget(row);
    }
    layout->addWidget(warning);

    // Password section.
    auto* passwordSection =
        new QGroupBox(QStringLiteral("Confirmez avec votre mot de passe"), this);
    auto* passwordRows = new QVBoxLayout(passwordSection);
    m_password = new QLineEdit(passwordSection);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPlaceholderText(QStringLiteral("Mot de passe"));
    // The field's only text is its placeholder, which is gone once typing starts, so it also
    // becomes the accessible name.
    m_password->setAccessibleName(m_password->placeholderText());
    m_password->setEchoMode(QLineEdit::Password);
    // Each edit re-runs refresh, which enables the button only once the field is non-empty.
    connect(m_password, &QLineEdit::textChanged, this, &DeleteAccountView::refresh);
    // Return calls deleteAccount directly; the guard at its start ignores an empty field or a run
    // already under way.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { deleteAccount(); });
    passwordRows->addWidget(m_password);
    layout->addWidget(passwordSection);
    m_errorLabel = new SymbolLabel(QStringLiteral("exclamationmark.circle.fill"),
                                   TextStyle::footnote, SystemColors::red(), this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    layout->addWidget(m_errorLabel);

    // Action: the label, or a busy indicator while deleting, centred in the button.
    m_deleteButton = new QPushButton(this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setAutoDefault(false);
    m_deleteButton->setMinimumHeight(34);
    // Index 0 is the label and index 1 the busy row; refresh picks the index from m_isDeleting.
    m_deleteButtonContent = new QStackedLayout(m_deleteButton);
    auto* label = new QLabel(QStringLiteral("Supprimer définitivement mon compte"), m_deleteButton);
    // The button's own text is empty: its label is a child, so screen readers take its name.
    m_deleteButton->setAccessibleName(label->text());
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setAlignment(Qt::AlignCenter);
    label->setPalette(SystemColors::withTextColor(label->palette(), SystemColors::red()));
    // Clicks pass through the child label to the button beneath it, which receives them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* busy = new QProgressBar(m_deleteButton);
    busy->setObjectName(QStringLiteral("deletingIndicator"));
    // A range of 0 to 0 makes Qt draw an indeterminate busy bar.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    busy->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* busyHolder = new QWidget(m_deleteButton);
    busyHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* busyRow = new QHBoxLayout(busyHolder);
    busyRow->addStretch(1);
    busyRow->addWidget(busy);
    busyRow->addStretch(1);
    m_deleteButtonContent->addWidget(label);
    m_deleteButtonContent->addWidget(busyHolder);
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { deleteAccount(); });
    layout->addWidget(m_deleteButton);
    layout->addStretch(1);

    // The header follows the session: it disappears with the sign-out of a deletion.
    connect(&m_model, &AppModel::sessionChanged, this, &DeleteAccountView::showHeader);
    showHeader();

    refresh();
    // Runs after refresh, so the error label, hidden while m_error is empty, is left out of the
    // measured height.
    fitToContent();
}

void DeleteAccountView::showHeader() {
    m_header->setPlainText(headerText(m_model));
    m_header->setVisible(m_model.session().has_value());
}

void DeleteAccountView::fitToContent() {
    // Word-wrapped texts need the height that they take at the sheet's width, which the
    // layout's preferred size does not know.
    const int height = layout()->totalHeightForWidth(sheetWidth);
    // For example, a wrapped height of 390 keeps the sheet at 460 by 420, while 480 gives 460 by
    // 480.
    const QSize size(sheetWidth, std::max(sheetHeight, height));
    // The size is set only when it differs, so a LayoutRequest that leaves the content unchanged
    // does no work.
    if (minimumSize() != size || maximumSize() != size)
        setFixedSize(size);
}

bool DeleteAccountView::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // A header or an error shown or hidden: the sheet follows its content.
    if (event->type() == QEvent::LayoutRequest)
        fitToContent();
    return handled;
}

void DeleteAccountView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each time the sheet is shown, the keyboard goes to the password field.
    m_password->setFocus(Qt::OtherFocusReason);
}

void DeleteAccountView::reject() {
    // Escape and the close button are refused during a run; "Annuler" closes anyway through
    // dismiss.
    if (m_isDeleting)
        return;
    QDialog::reject();
}

void DeleteAccountView::dismiss() {
    // Calls done directly, skipping this class's reject override, so the sheet closes even while
    // m_isDeleting is set.
    QDialog::done(QDialog::Rejected);
}

void DeleteAccountView::refresh() {
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_deleteButton->setEnabled(!m_password->text().isEmpty() && !m_isDeleting);
    m_deleteButtonContent->setCurrentIndex(m_isDeleting ? 1 : 0);
}

QCoro::Task<void> DeleteAccountView::deleteAccount() {
    if (m_password->text().isEmpty() || m_isDeleting)
        co_return;
    // The co_await can outlast the dialog; the QPointer becomes null if the dialog is destroyed,
    // and this is checked after resuming.
    QPointer<DeleteAccountView> self(this);
    m_isDeleting = true;
    m_error.reset();
    refresh();
    std::optional<QString> failure;
    try {
        co_await m_model.deleteAccount(m_password->text());
    } catch (const std::exception& error) {
        // Any std::exception becomes a displayable message; the account stays as it was.
        failure = describeError(error);
    }
    // "Annuler" may have closed (and destroyed) the sheet meanwhile.
    if (!self)
        co_return;
    if (!failure) {
        // The flag is cleared before the sheet closes, so refresh re-enables the controls.
        m_isDeleting = false;
        dismiss();
        refresh();
        co_return;
    }
    // On failure the message is shown under the field, and the button becomes usable again if the
    // password is still there.
    m_error = failure;
    m_isDeleting = false;
    refresh();
}
