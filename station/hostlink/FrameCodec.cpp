/*
 * Writes JSON as frames of a four-byte big-endian length and a body, and cuts a received byte
 * stream back into JSON objects. A frame may be followed by a tag, an HMAC over the direction, a
 * running number and the whole frame, so both ends must count the same frames in the same order.
 * The reader collects chunks, checks length, tag, UTF-8 and JSON in that order, and stays failed
 * after the first bad frame.
 */
#include "station/hostlink/FrameCodec.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>
#include <string_view>

namespace station {

// One keyed HMAC-SHA256 context, set up once per direction: each tag starts again from the key
// instead of preparing it anew.
struct FrameTagger::Mac
{
    EVP_MAC *mac = nullptr;
    EVP_MAC_CTX *ctx = nullptr;
    ~Mac()
    {
        // The context goes before the algorithm it was made from. Both calls accept null, so a
        // half-built set-up can be released when the constructor throws.
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

FrameTagger::FrameTagger(const QByteArray &sessionKey, char direction)
    : m_mac(std::make_unique<Mac>()), m_direction(direction)
{
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    m_mac->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    m_mac->ctx = m_mac->mac ? EVP_MAC_CTX_new(m_mac->mac) : nullptr;
    // The order of the tests matters: the context must be known to exist before it is initialised.
    // An empty key is refused.
    if (sessionKey.isEmpty() || !m_mac->ctx ||
        EVP_MAC_init(m_mac->ctx, reinterpret_cast<const unsigned char *>(sessionKey.constData()),
                     static_cast<size_t>(sessionKey.size()), params) != 1)
        throw StateError("frame tags could not be set up");
}

FrameTagger::~FrameTagger() = default;

// Computes the tag for the next frame in sequence; frame must include its length bytes. The
// direction and number are part of the input, so the same bytes sent the other way or at another
// position get a different tag.
QByteArray FrameTagger::next(const char *frame, qsizetype size)
{
    unsigned char head[9];
    head[0] = static_cast<unsigned char>(m_direction);
    // Writes the counter with its highest byte first: 258 ends in the bytes 1 and 2, after six
    // zeros.
    for (int i = 0; i < 8; ++i)
        head[1 + i] = static_cast<unsigned char>((m_counter >> (56 - 8 * i)) & 0xFF);
    QByteArray tag(kFrameTagBytes, Qt::Uninitialized);
    size_t length = 0;
    // A key of null starts again from the key given at set-up.
    if (EVP_MAC_init(m_mac->ctx, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(m_mac->ctx, head, sizeof head) != 1 ||
        EVP_MAC_update(m_mac->ctx, reinterpret_cast<const unsigned char *>(frame),
                       static_cast<size_t>(size)) != 1 ||
        EVP_MAC_final(m_mac->ctx, reinterpret_cast<unsigned char *>(tag.data()), &length,
                      static_cast<size_t>(tag.size())) != 1 ||
        length != static_cast<size_t>(kFrameTagBytes))
        throw StateError("frame tag could not be computed");
    // Counted up only once the tag is complete: a call that throws leaves the number as it was.
    ++m_counter;
    return tag;
}

namespace {

// The length counts the body without its own four bytes: a body of 300 bytes starts with 0, 0, 1,
// 44.
QByteArray framed(const std::string &body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    QByteArray frame;
    frame.reserve(static_cast<qsizetype>(body.size() + 4));
    frame.append(static_cast<char>((n >> 24) & 0xFF));
    frame.append(static_cast<char>((n >> 16) & 0xFF));
    frame.append(static_cast<char>((n >> 8) & 0xFF));
    frame.append(static_cast<char>(n & 0xFF));
    frame.append(body.data(), static_cast<qsizetype>(body.size()));
    return frame;
}

} // namespace

QByteArray encodeFrame(const Json &object)
{
    return framed(dumpJson(object));
}

// dataText goes in as it is, without parsing or quoting, so it must already be valid JSON text. A
// head of {"a":1} with the text [2] gives {"a":1,"data":[2]}.
QByteArray encodeFrameWithData(const Json &head, std::string_view dataText)
{
    DataFrameWriter frame(head);
    frame.reserveData(static_cast<qsizetype>(dataText.size()));
    frame.data().append(dataText.data(), static_cast<qsizetype>(dataText.size()));
    return frame.finish();
}

DataFrameWriter::DataFrameWriter(const Json &head)
{
    const std::string text = dumpJson(head);
    m_frame.reserve(static_cast<qsizetype>(4 + text.size() + 16 + kFrameTagBytes));
    // Holds the place of the length, which finish() fills in once the size is known.
    m_frame.append(4, '\0');
    // head is an object: its text ends in "}", and "{}" takes no comma before the new key.
    m_frame.append(text.data(), static_cast<qsizetype>(text.size() - 1));
    m_frame.append(text.size() > 2 ? ",\"data\":" : "\"data\":");
}

// Leaves room for the closing brace and for a tag, so that appending a tag later need not move the
// frame.
void DataFrameWriter::reserveData(qsizetype bytes)
{
    m_frame.reserve(m_frame.size() + bytes + 1 + kFrameTagBytes);
}

// Closes the object and hands the buffer over, so it is the last call on a writer. The pointer is
// taken after the brace is appended, because appending may move the bytes.
QByteArray DataFrameWriter::finish()
{
    m_frame.append('}');
    const auto n = static_cast<std::uint32_t>(m_frame.size() - 4);
    char *length = m_frame.data();
    length[0] = static_cast<char>((n >> 24) & 0xFF);
    length[1] = static_cast<char>((n >> 16) & 0xFF);
    length[2] = static_cast<char>((n >> 8) & 0xFF);
    length[3] = static_cast<char>(n & 0xFF);
    return std::move(m_frame);
}

namespace {

// Needs at least four bytes in the buffer. Reading them as unsigned keeps bytes from 0x80 up from
// being sign-extended.
std::uint32_t readLength(const QByteArray &buffer)
{
    const auto *p = reinterpret_cast<const unsigned char *>(buffer.constData());
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). The JSON parser
// checks the bytes inside strings; this also catches them outside, with a clearer message.
bool isStrictUtf8(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        // 0xC0 and 0xC1 could only start overlong forms, so they fall to the last branch, as do
        // continuation bytes without a lead and anything above 0xF4.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence must end inside the text: a three-byte lead with one byte after it is
        // refused.
        if (i + static_cast<std::size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Catches what the lead byte alone does not show: E0 80 80 decodes to 0 and is overlong,
        // ED A0 80 to the surrogate 0xD800. Two-byte forms need no test, as C2 already starts at
        // 0x80.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

} // namespace

void FrameReader::append(const QByteArray &chunk)
{
    if (!m_failed)
        m_buffer.append(chunk);
}

// Holds for each frame taken from here on, including bytes already in the buffer.
void FrameReader::requireTags(const QByteArray &sessionKey, char direction)
{
    m_tags = std::make_unique<FrameTagger>(sessionKey, direction);
}

// Returns the next object, or nothing when more bytes are needed. Frames taken by the body reader
// and JSON values that are not objects are skipped without a word to the caller.
std::optional<Json> FrameReader::next()
{
    if (m_failed)
        throw FrameFormatError("frame stream already failed");
    while (m_buffer.size() >= 4) {
        const std::uint32_t n = readLength(m_buffer);
        // Checked as soon as the length is known, so an oversized frame is refused without waiting
        // for its body. The comparison is made in 64 bits, which keeps large lengths positive.
        if (static_cast<std::int64_t>(n) > m_maxFrameBytes) {
            fail();
            throw FrameFormatError("frame of " + std::to_string(n) + " bytes exceeds the limit of " +
                                   std::to_string(m_maxFrameBytes));
        }
        const qsizetype tagBytes = m_tags ? kFrameTagBytes : 0;
        // Must come before the tag is computed: that counts a frame, and an incomplete one is
        // tried again with the next chunk.
        if (m_buffer.size() < 4 + static_cast<qsizetype>(n) + tagBytes)
            return std::nullopt;
        if (m_tags) {
            // Read before next() moves it on, so the error names the frame that failed.
            const std::uint64_t number = m_tags->counter();
            const QByteArray expected = m_tags->next(m_buffer.constData(), 4 + n);
            // Compares in a time that does not depend on where the bytes differ, unlike memcmp.
            if (CRYPTO_memcmp(expected.constData(), m_buffer.constData() + 4 + n, kFrameTagBytes) !=
                0) {
                fail();
                throw FrameTagError("frame " + std::to_string(number) +
                                    " failed its tag: forged, repeated, out of order or one "
                                    "before it missing");
            }
        }
        // A view into the buffer, valid until the frame is removed, so the body reader must not
        // keep it. When that reader returns false, the body is parsed below as usual.
        const std::string_view body(m_buffer.constData() + 4, n);
        if (!isStrictUtf8(body)) {
            fail();
            throw FrameFormatError("frame body is not valid UTF-8");
        }
        if (m_bodyReader && m_bodyReader(body)) {
            m_buffer.remove(0, 4 + static_cast<qsizetype>(n) + tagBytes);
            continue;
        }
        Json value;
        try {
            value = parseJson(body, m_maxDepth);
        } catch (const FormatFailure &e) {
            fail();
            throw FrameFormatError(e.message());
        }
        m_buffer.remove(0, 4 + static_cast<qsizetype>(n) + tagBytes);
        if (value.is_object())
            return value;
    }
    return std::nullopt;
}

// Returns every object that is complete after this chunk. If a frame fails, the exception leaves
// without the objects gathered before it in the same call; append() and next() deliver them one by
// one.
std::vector<Json> FrameReader::feed(const QByteArray &chunk)
{
    append(chunk);
    std::vector<Json> out;
    while (std::optional<Json> frame = next())
        out.push_back(std::move(*frame));
    return out;
}

// Final for this reader: the flag is not reset here, append() ignores further chunks and next()
// throws. Once a frame is bad, the start of the following one can no longer be relied on.
void FrameReader::fail()
{
    m_failed = true;
    m_buffer.clear();
}

} // namespace station
