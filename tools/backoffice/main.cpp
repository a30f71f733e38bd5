// The local back office: serves a store data file to stations on this machine.
//
//   backoffice --store sample-store.json [--port 8750] [--listen 127.0.0.1] [--api-key KEY]
//
// The API key is taken from --api-key or VAVARE_CLOUD_API_KEY; there is no built-in one.
// Back-office changes for the stations are appended with POST /admin/push-log (header apiKey,
// body one entry {"type", "operate", "body"} or a list of them): an entry goes to every station
// signed in and changes the store handed to each that signs in later, unless it names the one
// station it is for ("machineCode"). --print-example-push prints one that renames a category of
// the store file and exits.

#include "tools/backoffice/BackOfficeServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local cloud back office for the station"));
    parser.addHelpOption();
    QCommandLineOption storeOption(QStringLiteral("store"), QStringLiteral("Store data file."), QStringLiteral("file"));
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (0 picks one)."), QStringLiteral("port"),
                                  QStringLiteral("8750"));
    QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    QCommandLineOption keyOption(QStringLiteral("api-key"), QStringLiteral("API key the station must send."),
                                 QStringLiteral("key"));
    QCommandLineOption exampleOption(
        QStringLiteral("print-example-push"),
        QStringLiteral("Print a push-log entry for the store file and exit."));
    parser.addOptions({storeOption, portOption, listenOption, keyOption, exampleOption});
    parser.process(app);

    if (!parser.isSet(storeOption)) {
        std::fprintf(stderr, "backoffice: --store is required\n");
        return 2;
    }
    if (parser.isSet(exampleOption)) {
        try {
            const station::Json entry = station::backoffice::examplePushEntry(
                station::backoffice::StoreFile::load(parser.value(storeOption)));
            if (entry.is_null()) {
                std::fprintf(stderr, "backoffice: the store has no category to rename\n");
                return 1;
            }
            std::printf("%s\n", station::dumpJson(entry).c_str());
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "backoffice: %s\n", e.what());
            return 1;
        }
    }
    QString apiKey = parser.isSet(keyOption) ? parser.value(keyOption) : qEnvironmentVariable("VAVARE_CLOUD_API_KEY");
    if (apiKey.isEmpty()) {
        std::fprintf(stderr, "backoffice: give the API key with --api-key or VAVARE_CLOUD_API_KEY\n");
        return 2;
    }
    try {
        station::backoffice::StoreFile store = station::backoffice::StoreFile::load(parser.value(storeOption));
        auto *server = new station::backoffice::BackOfficeServer(std::move(store), apiKey, &app);
        server->setKeepRequests(false);
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535 || !server->listen(QHostAddress(parser.value(listenOption)), static_cast<quint16>(port))) {
            std::fprintf(stderr, "backoffice: cannot listen on %s:%s\n", qPrintable(parser.value(listenOption)),
                         qPrintable(parser.value(portOption)));
            return 1;
        }
        std::printf("backoffice: serving on http://%s:%u/\n", qPrintable(parser.value(listenOption)), server->port());
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "backoffice: %s\n", e.what());
        return 1;
    }
    return app.exec();
}
