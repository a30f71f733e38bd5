#pragma once

// The frames of the LAN host link, the same code at both ends: a 4-byte big-endian length and
// then the UTF-8 text of one JSON object. The reader checks the length as soon as the four
// header bytes are in and never sets memory aside for a body before its bytes have arrived.

#include "station/core/Errors.h"
#include "station/core/Json.h"

#include <cstdint>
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

// A byte stream that is not a sequence of well-formed frames.
class FrameFormatError : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "FormatException: " + message(); }
};

// The compact JSON of the object, its length in front.
QByteArray encodeFrame(const Json &object);
// The frame of head with one more key, "data", whose compact JSON text is already at hand: the
// same bytes as encodeFrame of head with data added last.
QByteArray encodeFrameWithData(const Json &head, std::string_view dataText);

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

    // Bytes of a frame that has begun and is not complete yet.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }

private:
    void fail();
    std::int64_t m_maxFrameBytes;
    int m_maxDepth;
    QByteArray m_buffer;
    bool m_failed = false;
};

} // namespace station
