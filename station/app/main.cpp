#include "station/app/StationMain.h"
#include "station/platform/OpenFileLimit.h"
#include "station/platform/ProcessLauncher.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    station::nameStationApplication();
    // The host holds a connection per station and a pool for strangers beside them.
    station::raiseOpenFileLimit();
    station::ProcessLauncher launcher;
    return station::runStation(app, launcher);
}
