#pragma once

#include "app/ui/DeleteAccountView.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class QCheckBox;
class QLabel;
class QTabBar;
class QVBoxLayout;

// The print dialog's PDF menu entry as the settings window uses it: whether it is in
// place, putting it in place (throws an exception whose description is shown), and taking
// it away (never fails). The application binds it to PDFServicesLink.
struct PrintMenuLink {
    std::function<bool()> isInstalled;
    std::function<void()> install;
    std::function<void()> remove;
};

// The settings window: the "Intégrations" tab (the print menu's switch and where else the
// application is reached) and the "Compte" tab (the signed-in account, help and legal
// links, account deletion and sign-out). The switch's state is read once, when the window
// is built. The account tab follows AppModel::session. The model must outlive the window.
// Main thread.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    SettingsView(AppModel& model, PrintMenuLink printMenuLink, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The plan shown for an account: "Gratuite" for none or exactly "free", else the
    // server's text.
    static QString planText(const std::optional<QString>& plan);

    // The account-deletion sheet while it is open.
    DeleteAccountView* deletionSheet() const { return m_deletionSheet; }

    // The tab shown: 0 "Intégrations", 1 "Compte".
    int currentTab() const;
    void setCurrentTab(int index);

protected:
    bool event(QEvent* event) override;

private:
    void showTab(int index);
    void fitToContent();
    QWidget* buildIntegrations();
    void buildAccount();
    void printMenuChanged(bool on);
    void setPrintMenuError(std::optional<QString> error);
    void openDeletionSheet();

    AppModel& m_model;
    PrintMenuLink m_printMenuLink;
    QTabBar* m_tabs;
    QList<QWidget*> m_pages;
    QCheckBox* m_printMenu = nullptr;
    QLabel* m_printMenuError = nullptr;
    QWidget* m_accountTab = nullptr;
    QVBoxLayout* m_accountLayout = nullptr;
    QWidget* m_accountContent = nullptr;
    QPointer<DeleteAccountView> m_deletionSheet;
};
