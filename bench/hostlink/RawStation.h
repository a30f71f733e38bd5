#pragma once

// A station's connection to the host without a station behind it: real TCP from an address of
// its own, the greeting with the store key and every frame tagged as the link client does, but
// no push listener, no client database and no parse of what comes back. It sends one action at
// a time and reads frames until its reply; the pushes on the way are counted and their tags
// checked, their orders never read. A load generator of these costs a small part of what full
// link clients cost, so that the host is what saturates. Blocking POSIX sockets, one connection
// to a thread at most.

#include "bench/hostlink/LinkBenchSupport.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostLinkAuth.h"

// Builds that have the link's messages in one place write the frames through them; older ones
// (the base a comparison runs against) have the same keys written here.
#if __has_include("station/hostlink/LinkMessages.h")
#include "station/hostlink/LinkMessages.h"
#define STATION_BENCH_LINK_MESSAGES 1
#endif

#include <cstring>
#include <optional>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace station::bench {

class RawStation
{
public:
    // Dials 127.0.0.1:port from the address `from` (dotted, on the loopback) and greets; up()
    // tells whether the host took it.
    RawStation(int port, const char *from, int timeoutMs = 60000) : m_timeoutMs(timeoutMs)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return;
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_port = htons(static_cast<std::uint16_t>(port));
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&host), sizeof host) != 0)
            return;
        m_up = greet();
    }
    ~RawStation()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawStation(const RawStation &) = delete;
    RawStation &operator=(const RawStation &) = delete;

    bool up() const { return m_up; }
    std::uint64_t pushes() const { return m_pushes; }
    std::uint64_t refusedReplies() const { return m_refused; }

    // Sends the action and reads until its reply has come whole; false when the link failed.
    bool act(int actionType, Json data, const QString &requestId)
    {
        return sendAction(actionType, std::move(data), requestId) && readReply();
    }

    // Asks for the listing (3010) and reads its reply frame to the last byte; the frame's bytes,
    // or 0 when the link failed or the frame failed its tag. Only the length is read before the
    // last byte has come (lastByteAt); the tag is checked after that.
    std::size_t list(BenchClock::time_point &lastByteAt)
    {
        if (!sendAction(3010, Json::object(), QString()))
            return 0;
        // Pushes that came before the reply are read as they are.
        for (;;) {
            if (!fill(4))
                return 0;
            const std::size_t whole = 4 + lengthAt(m_start) + kFrameTagBytes;
            if (!fill(whole))
                return 0;
            lastByteAt = BenchClock::now();
            const std::optional<std::string_view> body = nextBody();
            if (!body)
                return 0;
            if (isReply(*body))
                return whole;
        }
    }

private:
    static constexpr std::string_view kReplyHead = R"({"command":141,)";
    static constexpr std::string_view kPushHead = R"({"command":200,)";

    bool sendFrame(const Json &object)
    {
        QByteArray frame = encodeFrame(object);
        if (m_sendTags)
            frame.append(m_sendTags->next(frame.constData(), frame.size()));
        const char *at = frame.constData();
        std::size_t left = static_cast<std::size_t>(frame.size());
        while (left > 0) {
            const ssize_t n = ::send(m_fd, at, left, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool sendAction(int actionType, Json data, const QString &requestId)
    {
        const std::int64_t sequence = ++m_sequence;
#ifdef STATION_BENCH_LINK_MESSAGES
        return sendFrame(encodeActionRequest(
            ActionHead{actionType, kBenchUser, 31, QStringLiteral("bench"), requestId}, sequence,
            std::move(data)));
#else
        Json request{{"command", 140},       {"sequence", sequence}, {"actionType", actionType},
                     {"userId", kBenchUser}, {"cashierUid", 31},     {"deviceId", "bench"}};
        if (!requestId.isEmpty())
            request["requestId"] = requestId;
        request["actionData"] = std::move(data);
        return sendFrame(request);
#endif
    }

    std::size_t lengthAt(std::size_t offset) const
    {
        const auto *b = reinterpret_cast<const unsigned char *>(m_buffer.constData() + offset);
        return (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) |
               std::size_t{b[3]};
    }

    // Reads until at least `bytes` unread bytes are held; false when the link failed or nothing
    // came in time.
    bool fill(std::size_t bytes)
    {
        while (static_cast<std::size_t>(m_buffer.size()) - m_start < bytes) {
            if (m_start > 0 && m_start * 2 >= static_cast<std::size_t>(m_buffer.size())) {
                m_buffer.remove(0, static_cast<qsizetype>(m_start));
                m_start = 0;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, m_timeoutMs) <= 0)
                return false;
            const qsizetype held = m_buffer.size();
            const std::size_t room = std::max<std::size_t>(64 * 1024, bytes);
            m_buffer.resize(held + static_cast<qsizetype>(room));
            const ssize_t n = ::recv(m_fd, m_buffer.data() + held, room, 0);
            m_buffer.resize(held + std::max<qsizetype>(0, n));
            if (n <= 0)
                return false;
        }
        return true;
    }

    // The next whole frame's body, its tag checked once the greeting has ended; none when the
    // link failed or a tag did not match.
    std::optional<std::string_view> nextBody()
    {
        const std::size_t tagBytes = m_receiveTags ? kFrameTagBytes : 0;
        if (!fill(4))
            return std::nullopt;
        const std::size_t n = lengthAt(m_start);
        if (n > static_cast<std::size_t>(kClientMaxFrameBytes) || !fill(4 + n + tagBytes))
            return std::nullopt;
        const char *frame = m_buffer.constData() + m_start;
        if (m_receiveTags) {
            const QByteArray expected = m_receiveTags->next(frame, static_cast<qsizetype>(4 + n));
            if (std::memcmp(expected.constData(), frame + 4 + n, kFrameTagBytes) != 0)
                return std::nullopt;
        }
        m_start += 4 + n + tagBytes;
        const std::string_view body(frame + 4, n);
        if (body.substr(0, kPushHead.size()) == kPushHead)
            ++m_pushes;
        return body;
    }

    bool isReply(std::string_view body)
    {
        if (body.substr(0, kReplyHead.size()) != kReplyHead)
            return false;
        // {"command":141,"sequence":q,"code":0,…: a refusal has another code.
        const std::size_t code = body.find(R"("code":)");
        if (code == std::string_view::npos || body.substr(code + 7, 2) != "0,")
            ++m_refused;
        return true;
    }

    bool readReply()
    {
        for (;;) {
            const std::optional<std::string_view> body = nextBody();
            if (!body)
                return false;
            if (isReply(*body))
                return true;
        }
    }

    std::optional<Json> nextObject()
    {
        const std::optional<std::string_view> body = nextBody();
        if (!body)
            return std::nullopt;
        try {
            Json value = parseJson(*body);
            if (value.is_object())
                return value;
        } catch (...) {
        }
        return std::nullopt;
    }

    // The host's challenge, the hello with the proof of the store key, its reply; from then on
    // both directions are tagged.
    bool greet()
    {
        const std::optional<Json> challenge = nextObject();
        if (!challenge || !(*challenge)["nonce"].is_string())
            return false;
        const QString hostNonce = QString::fromStdString((*challenge)["nonce"].get<std::string>());
        const QString nonce = newLinkNonce();
        const HostLinkOptions options = benchLinkOptions();
        const QString proof = stationProof(options.storeKey, hostNonce, nonce,
                                           *options.expectedStoreId, options.deviceNumber);
        const std::int64_t sequence = ++m_sequence;
#ifdef STATION_BENCH_LINK_MESSAGES
        const Json hello = encodeLinkHello(LinkHello{sequence, nonce, options.deviceNumber, proof});
#else
        const Json hello{{"command", 110},
                         {"sequence", sequence},
                         {"nonce", nonce},
                         {"deviceNumber", options.deviceNumber},
                         {"proof", proof}};
#endif
        if (!sendFrame(hello))
            return false;
        const std::optional<Json> reply = nextObject();
        if (!reply || !reply->value("ok", false))
            return false;
        const QByteArray key = linkSessionKey(options.storeKey, hostNonce, nonce);
        m_sendTags = std::make_unique<FrameTagger>(key, kStationFrameDirection);
        m_receiveTags = std::make_unique<FrameTagger>(key, kHostFrameDirection);
        return true;
    }

    int m_fd = -1;
    int m_timeoutMs;
    bool m_up = false;
    QByteArray m_buffer;
    std::size_t m_start = 0;
    std::unique_ptr<FrameTagger> m_sendTags;
    std::unique_ptr<FrameTagger> m_receiveTags;
    std::int64_t m_sequence = 0;
    std::uint64_t m_pushes = 0;
    std::uint64_t m_refused = 0;
};

} // namespace station::bench
