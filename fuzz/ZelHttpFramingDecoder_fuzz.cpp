// link: zel_web zel_base
// The HTTP framing decoder on its own, over arbitrary messages. The first input byte picks how
// the body is framed (bit 0: chunked, else by a Content-Length value: the input's text up to its
// first line feed) and seeds the piece sizes; the rest is the message. Framed whole (from a block
// of exactly its size, so that a read past the end is caught), in pieces of seeded sizes and byte
// by byte, the message must give the same result, body and reported size; the buffer keeps the
// head untouched and never grows; a complete body lies within the buffer and the limit; and a
// decoded chunked body, written again as one chunk, decodes to itself.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Web/ZelHttpFraming.h"
#include "ZelFuzz.h"

namespace {

using Bytes = std::string;

struct Outcome {
    int result = ZEL_HTTPFRAMING_More;
    bool head = false;
    Bytes body;          // of a complete message, or what is decoded of a chunked one so far
    ZelUint64 size = 0;  // of a message that is too large
    bool operator==(const Outcome &o) const
    {
        return result == o.result && head == o.head && body == o.body && size == o.size;
    }
};

// Frames the message as it arrives in pieces (0: whole), as a connection buffers it: each arrival
// is appended and the decoder reads the buffer, from a block of exactly its size.
Outcome Frame(const Bytes &message, bool chunked, const Bytes &contentLength, std::uint32_t seed, int mode)
{
    ZelHttpFraming f;
    ZelHttpFramingReset(&f);
    Outcome out;
    Bytes buffer;
    std::size_t at = 0;
    ZelHttpFramingResult r = ZEL_HTTPFRAMING_More;
    while (at < message.size() && r == ZEL_HTTPFRAMING_More) {
        const std::size_t n = ZelFuzzNextPiece(message.size() - at, mode, seed);
        buffer.append(message, at, n);
        at += n;
        std::unique_ptr<char[]> block(new char[buffer.size()]);
        std::memcpy(block.get(), buffer.data(), buffer.size());
        if (!out.head) {
            if (ZelHttpFramingReadHead(&f, block.get(), buffer.size()) == ZEL_HTTPFRAMING_More) {
                CHECK(f.headScan <= buffer.size());
                continue;
            }
            out.head = true;
            CHECK(ZelHttpFramingBodyStart(&f) <= buffer.size());
            CHECK(std::memcmp(block.get() + f.headLength, "\r\n\r\n", 4) == 0);
            if (chunked) {
                ZelHttpFramingExpectChunks(&f);
            } else {
                r = ZelHttpFramingExpectLength(&f, contentLength.c_str());
                if (r != ZEL_HTTPFRAMING_More) break;
            }
        }
        const std::size_t start = ZelHttpFramingBodyStart(&f);
        ZelSizeT length = buffer.size();
        r = ZelHttpFramingReadBody(&f, block.get(), &length);
        CHECK(length <= buffer.size());
        CHECK(std::memcmp(block.get(), buffer.data(), start) == 0);
        buffer.assign(block.get(), length);
        if (chunked && r == ZEL_HTTPFRAMING_More) {
            // The buffer holds the head, the decoded data and what is still to be read: the
            // framing already read has left it.
            CHECK(f.chunkPosition == start + f.bodyLength && f.chunkPosition <= buffer.size());
        }
        if (!chunked) CHECK(f.bodyReceived <= f.bodyLength);
    }
    out.result = r;
    if (r == ZEL_HTTPFRAMING_More && chunked && out.head) {
        out.body = buffer.substr(ZelHttpFramingBodyStart(&f), f.bodyLength);
    } else if (r == ZEL_HTTPFRAMING_Complete) {
        const std::size_t start = ZelHttpFramingBodyStart(&f);
        CHECK(start + f.bodyLength <= buffer.size());
        CHECK(start + f.bodyLength < ZEL_HTTP_MAX_MESSAGE_SIZE);
        out.body = buffer.substr(start, f.bodyLength);
    } else if (r == ZEL_HTTPFRAMING_TooLarge) {
        CHECK(f.size >= ZEL_HTTP_MAX_MESSAGE_SIZE);
        out.size = f.size;
    }
    // A bad chunk size reports what was buffered at the time, which depends on the arrivals.
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 20000) return 0;
    const bool chunked = (data[0] & 1) != 0;
    const std::uint32_t seed = data[0];
    Bytes rest(reinterpret_cast<const char *>(data + 1), size - 1);
    Bytes contentLength;
    if (!chunked) {
        const std::size_t lf = rest.find('\n');
        if (lf == Bytes::npos) return 0;
        contentLength = rest.substr(0, lf);
        rest.erase(0, lf + 1);
    }

    const Outcome whole = Frame(rest, chunked, contentLength, seed, 0);
    CHECK(Frame(rest, chunked, contentLength, seed, 1) == whole);
    if (rest.size() <= 4096) CHECK(Frame(rest, chunked, contentLength, seed, 2) == whole);

    if (chunked && whole.result == ZEL_HTTPFRAMING_Complete && !whole.body.empty()) {
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", whole.body.size());
        const Bytes again = "H\r\n\r\n" + Bytes(line) + whole.body + "\r\n0\r\n\r\n";
        const Outcome decoded = Frame(again, true, "", seed, 1);
        CHECK(decoded.result == ZEL_HTTPFRAMING_Complete && decoded.body == whole.body);
    }
    return 0;
}
