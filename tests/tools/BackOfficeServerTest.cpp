/*
 * Drives a listening BackOfficeServer with raw bytes from a plain TCP socket, so that how the
 * requests are cut up is under the test's control. The same two requests are sent in different
 * piece sizes, each time to a fresh server. What the server recorded is then checked field by
 * field, and what it wrote back is checked as one run of bytes.
 */
#include "tools/backoffice/BackOfficeServer.h"

#include "tests/account/BackOfficeFixture.h"
#include "tests/support/TestSupport.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace station;
using namespace station::backoffice;

namespace {

// Two requests on one connection, the second asking for it to be closed after its answer.
const QByteArray kTwoRequests =
    "POST /dunmar-api/api/auth/user/get/info/?x=1&y=%E4%B8%AD HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "apiKey:  abc \r\n"
    "X-Part: 1\r\n"
    "x-part: 2\r\n"
    "Content-Length: 11\r\n"
    "\r\n"
    "{\"a\":\"中\"}"
    "GET /no/such/path HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Connection: close\r\n"
    "\r\n";

} // namespace

TEST(BackOfficeServer, ReadsRequestsHoweverTheirBytesArriveAndAnswersEachOnItsConnection)
{
    // The whole text at once puts the second request in the server's hands with the first; single
    // bytes also split line ends and the UTF-8 bytes of 中.
    for (qsizetype piece : {kTwoRequests.size(), qsizetype(1), qsizetype(7)}) {
        SCOPED_TRACE(piece);
        BackOfficeServer server(test::smallStore(), QString::fromLatin1(test::kTestApiKey));
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket socket;
        QByteArray answers;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [&] { answers += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(
            test::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        for (qsizetype at = 0; at < kTwoRequests.size(); at += piece) {
            socket.write(kTwoRequests.mid(at, piece));
            // Waiting for the write buffer to empty keeps the pieces from piling up in this socket
            // and leaving together.
            ASSERT_TRUE(test::waitUntil([&] { return socket.bytesToWrite() == 0; }));
        }
        // The close comes after the second answer, so it marks the end of both without reading
        // their lengths.
        ASSERT_TRUE(test::waitUntil([&] {
            return socket.state() == QAbstractSocket::UnconnectedState;
        })) << "closed after the answer to the request that asked for it";
        answers += socket.readAll();

        ASSERT_EQ(server.requests().size(), 2u);
        const ReceivedRequest &first = server.requests()[0];
        EXPECT_EQ(first.path, QByteArray("/dunmar-api/api/auth/user/get/info/"));
        EXPECT_EQ(first.query, QByteArray("x=1&y=%E4%B8%AD"));
        EXPECT_EQ(first.headers.at("apikey"), QByteArray("abc"));
        // Repeated fields are joined in order of arrival, under the lower-case name.
        EXPECT_EQ(first.headers.at("x-part"), QByteArray("1, 2"));
        EXPECT_EQ(first.body, QByteArray("{\"a\":\"中\"}"));
        EXPECT_EQ(server.requests()[1].path, QByteArray("/no/such/path"));
        EXPECT_TRUE(server.requests()[1].body.isEmpty());

        EXPECT_TRUE(answers.startsWith("HTTP/1.1 200 OK\r\n")) << answers.toStdString();
        const qsizetype second = answers.indexOf("HTTP/1.1 404 Not Found\r\n");
        ASSERT_GT(second, 0) << answers.toStdString();
        // The refusal of the key travels in the body of a 200 answer, so it must stand before the
        // second status line.
        EXPECT_EQ(answers.left(second).count("apiKey 无效"), 1) << "the first answer, whole";
        EXPECT_GT(answers.indexOf("Connection: close\r\n", second), second);
    }
}
