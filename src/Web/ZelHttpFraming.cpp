// HTTP message framing: head boundary, sized bodies and chunked bodies decoded in place.
#include "Web/ZelHttpFraming.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Utils/ZelText.h"
#include "Web/ZelHttpHead.h"

namespace {

using zel::text::HexValue;

static_assert(ZEL_HTTP_MAX_MESSAGE_SIZE == zel::http::kMaxMessageSize);
// A chunk size line may hold at most this many hexadecimal digits, so that its value fits 32 bits.
constexpr std::size_t kMaxChunkSizeDigits = 8;

// Removes the chunk framing in place: the decoded data gathers right after the head (its end is
// the body's start plus the decoded total), the raw rest follows from the chunk position.
ZelHttpFramingResult DecodeChunks(ZelHttpFraming *f, char *buf, ZelSizeT *length)
{
    const ZelUint64 size = *length;
    const std::string_view view(buf, *length);
    ZelUint64 p = f->chunkPosition;
    ZelUint64 total = f->bodyLength;
    const ZelUint64 dataStart = ZelHttpFramingBodyStart(f);
    ZelHttpFramingResult result = ZEL_HTTPFRAMING_More;
    // A buffer shorter than what was read already is not this message's.
    if (p > size || dataStart + total > p) return result;
    for (;;) {
        if (f->chunkPhase == 0) {
            const std::size_t end = view.find_first_of(";\r", p);
            if (end == std::string_view::npos) break;
            ZelUint64 value = 0;
            std::size_t digits = 0;
            for (std::size_t i = p; i < end && HexValue(view[i]) >= 0; ++i, ++digits) {
                if (digits == kMaxChunkSizeDigits) {
                    f->size = size;
                    return ZEL_HTTPFRAMING_BadChunkSize;
                }
                value = value * 16 + static_cast<ZelUint64>(HexValue(view[i]));
            }
            f->chunkSize = static_cast<ZelUint32>(value);
            f->chunkPhase = 1;
        }
        if (f->chunkPhase == 1) {
            if (f->chunkSize == 0) {
                result = ZEL_HTTPFRAMING_Complete;
                break;
            }
            // The buffer would reach the limit before this chunk is decoded.
            const ZelUint64 reach = dataStart + total + f->chunkSize + 2;
            if (reach >= zel::http::kMaxMessageSize) {
                f->size = reach;
                return ZEL_HTTPFRAMING_TooLarge;
            }
            const std::size_t crlf = view.find("\r\n", p);
            if (crlf == std::string_view::npos) break;
            p = crlf + 2;
            f->chunkPhase = 2;
        }
        // Phase 2: the data and the two bytes after it.
        if (size < p + f->chunkSize + 2) break;
        std::memmove(buf + dataStart + total, buf + p, f->chunkSize);
        total += f->chunkSize;
        p += static_cast<ZelUint64>(f->chunkSize) + 2;
        f->chunkSize = 0;
        f->chunkPhase = 0;
    }
    f->bodyLength = static_cast<ZelUint32>(total);
    f->bodyReceived = static_cast<ZelUint32>(total);
    // Framing already read goes, so that the buffer holds the head, the decoded data and what is
    // still to be read.
    const ZelUint64 decodedEnd = dataStart + total;
    if (result == ZEL_HTTPFRAMING_More && p > decodedEnd) {
        std::memmove(buf + decodedEnd, buf + p, size - p);
        *length = static_cast<ZelSizeT>(size - (p - decodedEnd));
        p = decodedEnd;
    }
    f->chunkPosition = static_cast<ZelUint32>(p);
    return result;
}

} // namespace

extern "C" {

void ZelHttpFramingReset(ZelHttpFraming *f) { std::memset(f, 0, sizeof *f); }

ZelHttpFramingResult ZelHttpFramingReadHead(ZelHttpFraming *f, const char *bytes, ZelSizeT length)
{
    const std::string_view buf(bytes, length);
    const std::size_t end = zel::http::FindHeadEnd(buf, f->headScan);
    if (end == std::string_view::npos) {
        // The blank line may begin in the last three bytes.
        f->headScan = static_cast<ZelUint32>(buf.size() >= 3 ? buf.size() - 3 : 0);
        return ZEL_HTTPFRAMING_More;
    }
    f->headLength = static_cast<ZelUint32>(end);
    f->headScan = 0;
    return ZEL_HTTPFRAMING_Head;
}

ZelSizeT ZelHttpFramingBodyStart(const ZelHttpFraming *f) { return static_cast<ZelSizeT>(f->headLength) + 4; }

ZelHttpFramingResult ZelHttpFramingExpectLength(ZelHttpFraming *f, const char *contentLength)
{
    const ZelUint32 length = contentLength != nullptr ? zel::http::DecimalPrefix(contentLength) : 0;
    if (length == 0) {
        f->bodyLength = 0;
        return ZEL_HTTPFRAMING_Complete;
    }
    const ZelUint64 total = static_cast<ZelUint64>(ZelHttpFramingBodyStart(f)) + length;
    if (total >= zel::http::kMaxMessageSize) {
        f->size = total;
        return ZEL_HTTPFRAMING_TooLarge;
    }
    f->bodyLength = length;
    return ZEL_HTTPFRAMING_More;
}

void ZelHttpFramingExpectChunks(ZelHttpFraming *f)
{
    f->chunked = 1;
    f->chunkPosition = static_cast<ZelUint32>(ZelHttpFramingBodyStart(f));
    f->chunkPhase = 0;
    f->bodyLength = 0;
}

ZelHttpFramingResult ZelHttpFramingReadBody(ZelHttpFraming *f, char *bytes, ZelSizeT *length)
{
    if (f->chunked) return DecodeChunks(f, bytes, length);
    const ZelSizeT start = ZelHttpFramingBodyStart(f);
    const ZelUint64 received = *length > start ? *length - start : 0;
    f->bodyReceived = static_cast<ZelUint32>(std::min<ZelUint64>(received, f->bodyLength));
    return received >= f->bodyLength ? ZEL_HTTPFRAMING_Complete : ZEL_HTTPFRAMING_More;
}

} // extern "C"
