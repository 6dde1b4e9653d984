#pragma once

#include "model/AppModel.h"
#include "app/ui/ProtectPanelController.h"
#include "core/SessionStore.h"
#include "protection/QuickProtectModel.h"
#include "protection/QuickProtectView.h"

#include "FakeClipboard.h"
#include "FakeContinuousClock.h"
#include "FakeNotifier.h"
#include "FakeSecretStore.h"
#include "ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

// A protect panel controller on fake parts, signed in, that never reaches a server (no
// panel is driven past its form), with its staging folders in a temporary directory of its
// own. For the tests of the desktop entries that hand files to the controller.
struct PanelControllerFixture {
    QTemporaryDir root;
    QByteArray savedTmp = qgetenv("TMPDIR");
    std::optional<QByteArray> savedRuntime =
        qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? std::optional(qgetenv("XDG_RUNTIME_DIR")) : std::nullopt;
    FakeSecretStore secrets;
    SessionStore store{secrets, [] { return QStringLiteral("group.test"); }, root.filePath(QStringLiteral("containers"))};
    FakeClipboard clipboard;
    FakeNotifier notifier;
    FakeContinuousClock clock;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ProtectPanelController> controller;

    PanelControllerFixture()
    {
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        QFile::setPermissions(root.filePath(QStringLiteral("tmp")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
        store.save(sampleSession(QStringLiteral("tok"), QStringLiteral("a@exemple.fr"), QStringLiteral("A")));
        const QUrl unused(QStringLiteral("http://127.0.0.1:9"));
        model = std::make_unique<AppModel>(store, unused, clock);
        controller = std::make_unique<ProtectPanelController>(
            ProtectPanelController::Services{*model, store, clipboard, notifier, {}, unused, {}});
    }

    ~PanelControllerFixture()
    {
        controller.reset();
        model.reset();
        qputenv("TMPDIR", savedTmp);
        if (savedRuntime)
            qputenv("XDG_RUNTIME_DIR", *savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QString file(const QString& name)
    {
        const QString path = root.filePath(QStringLiteral("src/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("%PDF-1.4\n%%EOF\n");
        return path;
    }

    // The file name of the open panel, or an empty text without a panel.
    QString panelFileName() const
    {
        ProtectPanel* panel = controller->panel();
        auto* view = panel ? panel->findChild<QuickProtectView*>() : nullptr;
        return view ? view->model()->fileName() : QString();
    }

    QStringList queuedNames() const
    {
        QStringList names;
        for (const QUrl& url : controller->queue())
            names.append(url.fileName());
        return names;
    }
};
