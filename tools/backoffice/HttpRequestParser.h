#pragma once

// A small HTTP/1.1 request reader for the local back office: request line, headers and a
// Content-Length body, fed in pieces of any size.

#include <map>

#include <QByteArray>

namespace station::backoffice {

struct ParsedRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray version;
    // Names in lower case, values trimmed, in arrival order for repeated names joined by ", ".
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray path() const;
    QByteArray query() const;
    QByteArray header(const QByteArray &lowerName) const;
};

class HttpRequestParser
{
public:
    enum class State { incomplete, complete, invalid };

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;

    // Appends bytes; complete once one whole request is in. Bytes after it stay buffered for
    // the next request (call next()).
    State feed(const QByteArray &bytes);
    State state() const { return m_state; }
    const ParsedRequest &request() const { return m_request; }
    const QByteArray &error() const { return m_error; }
    // Drops the request just read and reads on in what is buffered.
    State next();

private:
    State parse();
    State fail(const char *why);

    QByteArray m_buffer;
    ParsedRequest m_request;
    State m_state = State::incomplete;
    QByteArray m_error;
    bool m_haveHead = false;
    qsizetype m_bodyLength = 0;
};

} // namespace station::backoffice
