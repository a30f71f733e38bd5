/*
 * Reads HTTP/1.x requests out of bytes that arrive in pieces of any size. The bytes collect in one
 * buffer; once the blank line is in, the head is cut off and checked, and the body is taken when
 * all its Content-Length bytes are there. What follows waits in the buffer until next() is called.
 * An invalid request is final: neither feed() nor next() leaves that state.
 */
#include "tools/backoffice/HttpRequestParser.h"

#include <QList>

namespace station::backoffice {

QByteArray ParsedRequest::path() const
{
    qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray ParsedRequest::query() const
{
    qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

QByteArray ParsedRequest::header(const QByteArray &lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? QByteArray() : it->second;
}

HttpRequestParser::State HttpRequestParser::feed(const QByteArray &bytes)
{
    if (m_state == State::invalid)
        return m_state;
    m_buffer.append(bytes);
    // The head still counts as read, so parsing now would take bytes of the following request as a
    // new body for this one.
    if (m_state == State::complete)
        return m_state;
    return m_state = parse();
}

HttpRequestParser::State HttpRequestParser::next()
{
    if (m_state != State::complete)
        return m_state;
    m_request = ParsedRequest{};
    m_haveHead = false;
    m_bodyLength = 0;
    // The buffer may already hold the whole next request, so this can be complete without another
    // feed().
    return m_state = parse();
}

HttpRequestParser::State HttpRequestParser::fail(const char *why)
{
    m_error = why;
    return State::invalid;
}

HttpRequestParser::State HttpRequestParser::parse()
{
    if (!m_haveHead) {
        qsizetype end = m_buffer.indexOf("\r\n\r\n");
        // Up to 65536 bytes may wait for their blank line; one more fails, which bounds the
        // buffer.
        if (end < 0)
            return m_buffer.size() > kMaxHeaderBytes ? fail("header too large") : State::incomplete;
        if (end > kMaxHeaderBytes)
            return fail("header too large");
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray &line : lines) {
            // Splitting at LF leaves a CR on each line but the last, whose CRLF was cut off with
            // the blank line.
            if (!line.endsWith('\r') && &line != &lines.back())
                return fail("bare line feed");
            if (line.endsWith('\r'))
                line.chop(1);
        }
        QList<QByteArray> start = lines.front().split(' ');
        if (start.size() != 3 || start[0].isEmpty() || !start[1].startsWith('/') || !start[2].startsWith("HTTP/1."))
            return fail("bad request line");
        m_request.method = start[0];
        m_request.target = start[1];
        m_request.version = start[2];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            qsizetype colon = line.indexOf(':');
            if (colon <= 0 || line.front() == ' ' || line.front() == '\t')
                return fail("bad header line");
            QByteArray name = line.left(colon).toLower();
            if (name.contains(' ') || name.contains('\t'))
                return fail("bad header name");
            QByteArray value = line.mid(colon + 1).trimmed();
            auto [it, inserted] = m_request.headers.emplace(name, value);
            if (!inserted) {
                // Equal repeats of Content-Length count once: joined as "5, 5" they would fail the
                // digit check below.
                if (name == "content-length" && it->second != value)
                    return fail("conflicting content-length");
                if (name != "content-length")
                    it->second += ", " + value;
            }
        }
        if (!m_request.header("transfer-encoding").isEmpty())
            return fail("chunked bodies are not supported");
        const QByteArray length = m_request.header("content-length");
        if (!length.isEmpty()) {
            bool ok = false;
            qlonglong n = length.toLongLong(&ok);
            // toLongLong also takes a sign, so "+5" is refused here.
            for (char c : length)
                if (c < '0' || c > '9')
                    ok = false;
            if (!ok || n < 0)
                return fail("bad content-length");
            if (n > kMaxBodyBytes)
                return fail("body too large");
            m_bodyLength = static_cast<qsizetype>(n);
        }
        // The head has left the buffer, so a later feed() must go straight to the body.
        m_haveHead = true;
    }
    if (m_buffer.size() < m_bodyLength)
        return State::incomplete;
    m_request.body = m_buffer.left(m_bodyLength);
    m_buffer.remove(0, m_bodyLength);
    return State::complete;
}

} // namespace station::backoffice
