/*
 * Feeds HttpRequestParser from memory, without a socket, and checks its three states: incomplete,
 * complete and invalid. Good input must give the same requests however it is split, with feed()
 * taking bytes and next() moving on to the request behind the current one. Bad input must be
 * refused as soon as it has been fed.
 */
#include "tools/backoffice/HttpRequestParser.h"

#include <gtest/gtest.h>

using namespace station::backoffice;

namespace {

// Content-Length counts bytes: eight ASCII characters and the three UTF-8 bytes of 中 make 11. The
// second request follows without a gap, so a body read one byte too long or short would spoil it.
const QByteArray kTwoRequests = "POST /dunmar-api2/pos/v1/sync/sync?x=1 HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n"
                                "Content-Length: 11\r\n"
                                "apiKey:  abc \r\n"
                                "\r\n"
                                "{\"a\":\"中\"}"
                                "GET /b HTTP/1.1\r\n\r\n";

} // namespace

TEST(HttpRequestParserTest, SameRequestsWhateverTheSplit)
{
    for (qsizetype piece : {kTwoRequests.size(), qsizetype(1), qsizetype(7)}) {
        HttpRequestParser parser;
        HttpRequestParser::State state = HttpRequestParser::State::incomplete;
        qsizetype fed = 0;
        // Stops at the first complete request, so with small pieces part of the second one is
        // still unfed here.
        while (state == HttpRequestParser::State::incomplete && fed < kTwoRequests.size()) {
            state = parser.feed(kTwoRequests.mid(fed, piece));
            fed += piece;
        }
        ASSERT_EQ(state, HttpRequestParser::State::complete) << piece;
        EXPECT_EQ(parser.request().path(), QByteArray("/dunmar-api2/pos/v1/sync/sync"));
        EXPECT_EQ(parser.request().query(), QByteArray("x=1"));
        EXPECT_EQ(parser.request().header("apikey"), QByteArray("abc"));
        EXPECT_EQ(parser.request().body, QByteArray("{\"a\":\"中\"}"));
        // With the whole text as one piece nothing is left to feed, and next() has to find the
        // second request in what the parser already holds.
        if (fed < kTwoRequests.size())
            parser.feed(kTwoRequests.mid(fed));
        ASSERT_EQ(parser.next(), HttpRequestParser::State::complete) << piece;
        EXPECT_EQ(parser.request().method, QByteArray("GET"));
        EXPECT_TRUE(parser.request().body.isEmpty());
        // Running out of bytes between requests is incomplete, not invalid.
        EXPECT_EQ(parser.next(), HttpRequestParser::State::incomplete);
    }
}

TEST(HttpRequestParserTest, MalformedRequestsAreRefused)
{
    // Each entry breaks one rule, among them a path without its slash, a length with a letter
    // behind it, two lengths that disagree and a line ended by a bare line feed.
    const std::vector<QByteArray> bad = {
        "POST nopath HTTP/1.1\r\n\r\n",
        "POST / HTTP/2\r\n\r\n",
        "POST / HTTP/1.1\r\nno colon\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n",
        "POST / HTTP/1.1\nHost: x\r\n\r\n",
    };
    for (const QByteArray &request : bad) {
        HttpRequestParser parser;
        EXPECT_EQ(parser.feed(request), HttpRequestParser::State::invalid) << request.toStdString();
    }
    // The header has no blank line to end it, so the parser must give up at its size limit rather
    // than wait for more.
    HttpRequestParser endless;
    EXPECT_EQ(endless.feed("GET / HTTP/1.1\r\n" + QByteArray(HttpRequestParser::kMaxHeaderBytes + 1, 'x')),
              HttpRequestParser::State::invalid);
}
