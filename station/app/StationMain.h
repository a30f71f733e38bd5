#pragma once

// The station's start-up, in order: Qt's own texts in Chinese, hand over to the updater or
// not, take the data folder's lock, prepare the main window, check the sealing key file, load
// the preferences, open the client database, and start the root component. A failure on the
// way is shown in a dialog and ends with exit code 1.

#include <QString>

#include <memory>

class QApplication;
class QCoreApplication;
class QTranslator;

namespace station {

class ProcessLauncher;

// The lock file in the data folder that keeps a second station off the same databases.
inline constexpr const char *kInstanceLockFile = "station.lock";
// The preferences file in the configuration folder.
inline constexpr const char *kPreferencesFile = "preferences.json";

// Qt's translation of its own texts (socket errors, standard buttons) into Chinese, installed
// on the application for as long as the translator lives; none when it cannot be found, and
// Qt's texts then stay in English.
std::unique_ptr<QTranslator> loadQtTranslations(QCoreApplication &app);

// The program's name for its folders and settings. No display name is set: the platform would
// append it to the window's own title.
void nameStationApplication();

// Runs the station to its end and gives the process's exit code.
int runStation(QApplication &app, ProcessLauncher &launcher);

} // namespace station
