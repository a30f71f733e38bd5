#include "station/app/StationMain.h"
#include "station/platform/ProcessLauncher.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    station::nameStationApplication();
    station::ProcessLauncher launcher;
    return station::runStation(app, launcher);
}
