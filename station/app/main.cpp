#include "station/app/StationMain.h"
#include "station/platform/ProcessLauncher.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VAVAre"));
    QApplication::setApplicationDisplayName(QStringLiteral("卡沃 Pos"));
    station::ProcessLauncher launcher;
    return station::runStation(app, launcher);
}
