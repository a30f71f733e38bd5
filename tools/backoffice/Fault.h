#pragma once

#include <QString>

namespace station::backoffice {

enum class FaultKind {
    delay,           // answer after delayMs
    hang,            // never answer
    http500,         // status 500
    redirect,        // status 302 to the same path
    gzip,            // the normal answer, gzip-encoded
    jsonTextBody,    // the answer object as a JSON text, served as text/plain
    arrayBody,       // the answer inside a JSON array
    nonJson,         // an HTML page
    unreadablePage,  // a success envelope without sync rows
    refuseFields,    // a sync request that names fields fails
    repeatFirstPage, // a sync request answers with its first page whatever limitStart says
    otherStations    // a push-log fetch also hands out the records meant for other stations
};

// A fault the back office plays on the requests it matches, for the tests of its clients.
struct Fault
{
    FaultKind kind = FaultKind::http500;
    QString path;   // request path without the leading "/"; empty for any
    QString entity; // sync entity name; empty for any
    int skip = 0;   // let this many matching requests through first
    int times = 1;  // then act on this many; -1 for every one
    int delayMs = 0;
    bool laterPagesOnly = false; // sync pages with limitStart above 0 only
};

} // namespace station::backoffice
