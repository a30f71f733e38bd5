#pragma once

// The frames of the LAN host link, the same code at both ends. The reader checks the length as
// soon as the four header bytes are in and never sets memory aside for a body before its bytes
// have arrived.
//
// Wire form, both directions, frames back to back on the TCP stream:
//
//   frame        = length body [tag]
//   length       = 4 bytes, N = the body's size in bytes, unsigned, big-endian
//   body         = N bytes: one JSON object as compact UTF-8 text
//   tag          = 32 bytes, present on every frame after the greeting (below): HMAC-SHA256
//                  keyed with Ks over the 13 + N bytes direction, counter, length and body, back
//                  to back in that order (length and body exactly as they travel)
//   direction    = 1 byte: "h" (0x68) on frames the host sends, "s" (0x73) on frames the
//                  station sends
//   counter      = 8 bytes, unsigned, big-endian: the number of tagged frames sent before this
//                  one in the same direction on this connection (0 for the first)
//   Ks           = HMAC-SHA256 keyed with K over the UTF-8 text "session|" N_h "|" N_s, 32 bytes,
//                  one key per connection; K is the 32-byte store key, N_h and N_s the host's and
//                  the station's nonces as the greeting carries them: base64 texts with padding
//                  (HostLinkAuth.h).
//
// The greeting is untagged: the host's challenge {command 108, nonce}, the station's hello
// {command 110, sequence, nonce, deviceNumber, proof} and the host's reply to it. A reply with
// ok true and the host's proof ends the greeting: the host tags every frame it sends after that
// reply, and the station every frame it sends after receiving it. Neither counter travels; each
// side counts the frames it has received, so a frame that is forged, repeated, reordered or has
// lost one before it fails its tag. A frame that fails is not read: the connection ends there.

#include "station/core/Errors.h"
#include "station/core/Json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QByteArray>

namespace station {

// What the host accepts from a station, and what a station accepts from the host (the listing
// of every open order is the largest frame the host sends).
inline constexpr std::int64_t kHostMaxFrameBytes = 4 * 1024 * 1024;
inline constexpr std::int64_t kClientMaxFrameBytes = 16 * 1024 * 1024;
// Frames are a few levels deep; anything deeper is refused before it is built.
inline constexpr int kFrameMaxJsonDepth = 32;
inline constexpr int kFrameTagBytes = 32;
inline constexpr char kHostFrameDirection = 'h';
inline constexpr char kStationFrameDirection = 's';

// A byte stream that is not a sequence of well-formed frames.
class FrameFormatError : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "FormatException: " + message(); }
};

// A frame that failed its tag: forged, repeated, out of order, or one before it went missing.
class FrameTagError : public StationError
{
public:
    using StationError::StationError;
};

// The tags of one direction of one connection: each call tags the next frame.
class FrameTagger
{
public:
    // sessionKey is Ks above; direction kHostFrameDirection or kStationFrameDirection.
    FrameTagger(const QByteArray &sessionKey, char direction);
    ~FrameTagger();
    FrameTagger(const FrameTagger &) = delete;
    FrameTagger &operator=(const FrameTagger &) = delete;

    // The tag of the frame (length and body) as the next one of this direction.
    QByteArray next(const char *frame, qsizetype size);
    std::uint64_t counter() const { return m_counter; }

private:
    struct Mac;
    std::unique_ptr<Mac> m_mac;
    char m_direction;
    std::uint64_t m_counter = 0;
};

// The compact JSON of the object, its length in front.
QByteArray encodeFrame(const Json &object);
// The frame of head with one more key, "data", whose compact JSON text is already at hand: the
// same bytes as encodeFrame of head with data added last.
QByteArray encodeFrameWithData(const Json &head, std::string_view dataText);

// The frame of encodeFrameWithData, with the data's text written straight into the frame instead
// of being copied there: a listing of every open order runs to megabytes. The four bytes of the
// length are held at the front and filled in at the end, and room for the tag is kept behind the
// body, so that the connection tags the frame where it lies (FrameConnection::sendEncoded).
class DataFrameWriter
{
public:
    explicit DataFrameWriter(const Json &head);
    // Takes room for this many more bytes of data at once, with the frame's end and its tag.
    void reserveData(qsizetype bytes);
    // The data's compact JSON text is appended here.
    QByteArray &data() { return m_frame; }
    // Ends the body and fills in its length: the finished frame.
    QByteArray finish();

private:
    QByteArray m_frame;
};

// Collects received bytes and hands out whole frames in order, however the bytes were split.
class FrameReader
{
public:
    explicit FrameReader(std::int64_t maxFrameBytes = kHostMaxFrameBytes, int maxDepth = kFrameMaxJsonDepth)
        : m_maxFrameBytes(maxFrameBytes), m_maxDepth(maxDepth)
    {
    }

    void append(const QByteArray &chunk);
    // The next whole frame's object, or none until more bytes arrive. Bodies that are JSON but
    // not an object are skipped. A length above the bound, a body that is not strict UTF-8 or not
    // JSON, or nesting past the bound fail with FrameFormatError; the reader is then spent.
    std::optional<Json> next();
    // append, then every object that is complete.
    std::vector<Json> feed(const QByteArray &chunk);

    // From the next frame on every frame must carry the tag of the other side's direction; one
    // that does not fails with FrameTagError before its body is read, and the reader is spent.
    void requireTags(const QByteArray &sessionKey, char direction);
    bool requiresTags() const { return m_tags != nullptr; }
    void setMaxFrameBytes(std::int64_t maxFrameBytes) { m_maxFrameBytes = maxFrameBytes; }
    // Called with every body whose tag and UTF-8 have passed, before it is parsed: a body it
    // takes (true) is neither parsed nor handed out. For the few frames that are read faster
    // from their text than from their parsed value.
    void setBodyReader(std::function<bool(std::string_view body)> reader)
    {
        m_bodyReader = std::move(reader);
    }

    // Bytes of a frame that has begun and is not complete yet.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }

private:
    void fail();
    std::int64_t m_maxFrameBytes;
    int m_maxDepth;
    QByteArray m_buffer;
    bool m_failed = false;
    std::unique_ptr<FrameTagger> m_tags;
    std::function<bool(std::string_view body)> m_bodyReader;
};

} // namespace station
