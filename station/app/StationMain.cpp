#include "station/app/StationMain.h"

#include "station/app/AppLogging.h"
#include "station/app/StationApp.h"
#include "station/app/StationTermination.h"
#include "station/app/window/KitchenTicketsCloseGuard.h"
#include "station/widgets/StationTheme.h"
#include "station/app/UpdateLaunch.h"
#include "station/app/window/WidgetWindowController.h"
#include "station/app/window/WindowControllerProvider.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/platform/AppPaths.h"
#include "station/platform/DataProtection.h"
#include "station/platform/PreferencesStore.h"
#include "station/platform/ProcessLauncher.h"
#include "station/platform/WindowController.h"
#include "station/printing/StationKitchenPrintService.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QDir>
#include <QLibraryInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QTranslator>
#include <QVBoxLayout>

#include <memory>

namespace station {

namespace {

std::unique_ptr<QLockFile> lockDataFolder()
{
    const QString folder = AppPaths::applicationSupportDir();
    if (!QDir().mkpath(folder))
        throw AppException("数据文件夹无法创建：" + folder.toStdString());
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QLatin1String(kInstanceLockFile)));
    // Never stale by age (the file is not touched while the station runs); a lock whose process
    // has ended is still taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            throw AppException("另一个收银站正在使用这个数据文件夹：" + folder.toStdString());
        throw AppException("数据文件夹无法加锁：" + folder.toStdString());
    }
    return lock;
}

// A key file open to group or others makes every seal fail and every sealed credential read as
// none; one of this user's is tightened, another user's stops the start.
void secureSealingKeyFile()
{
    const std::shared_ptr<DataProtection> protection = DataProtection::currentUser();
    if (protection->secureKeyFile() == DataProtection::KeyFileCheck::tightened)
        qCWarning(lcApp).noquote()
            << QStringLiteral("[data-protection] 密钥文件 %1 对其他用户开放，已收紧为 0600")
                   .arg(protection->keyFilePath());
}

// Shown without a nested event loop: the application's own loop runs until it is closed.
int reportStartupFailure(QApplication &app, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("卡沃 Pos"), QStringLiteral("卡沃 Pos 无法启动"),
                                QMessageBox::Ok);
    box->setObjectName(QStringLiteral("startupFailureDialog"));
    box->setInformativeText(text);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, &app, [&app] { app.exit(1); });
    box->show();
    app.exec();
    return 1;
}

} // namespace

std::unique_ptr<QTranslator> loadQtTranslations(QCoreApplication &app)
{
    // The screens are Chinese whatever the system's language: Qt's texts follow them. Qt's
    // own folder first, then a "translations" folder beside the program for a bundled copy.
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    auto translator = std::make_unique<QTranslator>();
    for (const QString &folder : folders) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) && app.installTranslator(translator.get()))
            return translator;
    }
    qCWarning(lcApp).noquote()
        << QStringLiteral("qtbase_zh_CN not found in %1; Qt's own texts stay in English")
               .arg(folders.join(QStringLiteral(", ")));
    return nullptr;
}

void nameStationApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("VAVAre"));
}

int runStation(QApplication &app, ProcessLauncher &launcher)
{
    // Destroyed in reverse: the window and its screens before the container they read.
    std::unique_ptr<QTranslator> qtTexts = loadQtTranslations(app);
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<StationTermination> termination;
    std::unique_ptr<QWidget> window;
    QString failure;
    try {
        applyStationTheme(app, buildStationTheme());
        if (checkForUpdate(currentUpdateCheckInputs(), launcher))
            return 0;
        lock = lockDataFolder();

        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("stationWindow"));
        auto *controller = new WidgetWindowController(window.get());
        configureMainWindow(*controller);

        // The preferences, the cloud settings and the sealing key are this user's only: a folder
        // or file an earlier version or a careless copy left open is tightened at each start.
        // The key file first: its own check says when it was open, and refuses another user's.
        const QString configFolder = AppPaths::configDir();
        if (!AppPaths::makePrivateDir(configFolder))
            throw AppException("无法创建配置文件夹：" + configFolder.toStdString());
        secureSealingKeyFile();
        AppPaths::makePrivateFolderOfFiles(configFolder);
        std::shared_ptr<PreferencesStore> prefs =
            FilePreferencesStore::load(QDir(configFolder).filePath(QLatin1String(kPreferencesFile)));
        PosDatabasePtr database = openDatabases(VavAreDatabaseRole::client);

        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            sharedPreferencesProvider.overrideWithValue(prefs),
            posDatabaseProvider.overrideWithValue(database),
            windowControllerProvider.overrideWithValue(controller),
            // The host's order-placed hook prints the kitchen tickets.
            kitchenPrintServiceOverride(),
        });
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new StationApp(*container, controller, window.get()));
        new KitchenTicketsCloseGuard(*container, window.get());
        termination = std::make_unique<StationTermination>(*container, app);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "start-up failed:" << QString::fromStdString(errorText(e));
        failure = QString::fromStdString(screenText(e));
    }
    if (!failure.isEmpty()) {
        termination.reset();
        window.reset();
        container.reset();
        return reportStartupFailure(app, failure);
    }
    return app.exec();
}

} // namespace station
