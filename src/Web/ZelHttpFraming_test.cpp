// The HTTP framing decoder on its own: the head's end, Content-Length forms and limits, chunked
// bodies (sizes, extensions, trailers, bad digits, overflow, what follows a chunk's data), and
// every split of a message into two arrivals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Web/ZelHttpFraming.h"

namespace {

constexpr const char *kHead = "HTTP/1.1 200 OK\r\nX: y\r\n\r\n";
const std::size_t kStart = std::string(kHead).size();

// How a case frames its body: chunked, or by a Content-Length value (nullptr: none).
struct Body {
    bool chunked = false;
    bool haveLength = false;
    std::string contentLength;
};
const Body kChunked{true, false, ""};
const Body kNoLength{false, false, ""};
Body Length(std::string value) { return {false, true, std::move(value)}; }

// The result once the stream is in, as a reader compares it: the body of a complete message, or
// the failure and the size it reports. The stream arrives in two pieces cut at `split` and is
// buffered as a connection buffers it: each arrival is appended and the decoder reads the buffer.
std::string FramedText(const std::string &stream, Body body, std::size_t split, std::string *rest = nullptr)
{
    ZelHttpFraming f;
    ZelHttpFramingReset(&f);
    std::string buffer;
    bool haveHead = false;
    ZelHttpFramingResult r = ZEL_HTTPFRAMING_More;
    for (const std::string &arrival : {stream.substr(0, split), stream.substr(split)}) {
        buffer += arrival;
        if (!haveHead) {
            if (ZelHttpFramingReadHead(&f, buffer.data(), buffer.size()) == ZEL_HTTPFRAMING_More) continue;
            haveHead = true;
            EXPECT_EQ(ZelHttpFramingBodyStart(&f), f.headLength + 4u);
            if (body.chunked) {
                ZelHttpFramingExpectChunks(&f);
            } else {
                r = ZelHttpFramingExpectLength(&f, body.haveLength ? body.contentLength.c_str() : nullptr);
                if (r != ZEL_HTTPFRAMING_More) break;
            }
        }
        ZelSizeT length = buffer.size();
        r = ZelHttpFramingReadBody(&f, buffer.data(), &length);
        EXPECT_LE(length, buffer.size());
        buffer.resize(length);
        if (r != ZEL_HTTPFRAMING_More) break;
        // A chunked message's buffer holds the head, the body decoded so far and what is still
        // to be read.
        if (body.chunked) {
            EXPECT_GE(buffer.size(), ZelHttpFramingBodyStart(&f) + f.bodyLength);
        }
    }
    switch (r) {
    case ZEL_HTTPFRAMING_Complete: {
        const std::size_t start = ZelHttpFramingBodyStart(&f);
        EXPECT_EQ(buffer.substr(0, start), stream.substr(0, start));
        if (rest != nullptr && !body.chunked) *rest = buffer.substr(start + f.bodyLength);
        return "complete " + buffer.substr(start, f.bodyLength);
    }
    case ZEL_HTTPFRAMING_TooLarge:
        return "too large " + std::to_string(f.size);
    case ZEL_HTTPFRAMING_BadChunkSize:
        // The size it reports is what is buffered at the time, which depends on the arrivals.
        return "bad chunk size";
    default:
        return haveHead ? "more " + std::to_string(f.bodyLength) : "no head";
    }
}

struct Case {
    const char *name;
    std::string after; // what follows the head
    Body body;
    std::string result;
};

std::string Size(std::size_t n) { return std::to_string(n); }

std::vector<Case> Cases()
{
    const std::size_t limit = ZEL_HTTP_MAX_MESSAGE_SIZE;
    // The largest sized body that fits the limit with this head.
    const std::string fits = std::to_string(limit - kStart - 1);
    return {
        // Content-Length.
        {"no length", "", kNoLength, "complete "},
        {"zero length", "ignored", Length("0"), "complete "},
        {"sized body", "hello", Length("5"), "complete hello"},
        {"sized body with more after it", "hello GET", Length("5"), "complete hello"},
        {"sized body still arriving", "hel", Length("5"), "more 5"},
        {"digits up to the first other character", "hello", Length("5 apples"), "complete hello"},
        {"no digits", "hello", Length("five"), "complete "},
        {"leading space reads no digits", "hello", Length(" 5"), "complete "},
        {"largest body within the limit", "", Length(fits), "more " + fits},
        {"body that reaches the limit", "", Length(std::to_string(limit - kStart)), "too large " + Size(limit)},
        {"length saturating at 32 bits", "", Length("99999999999999999999"),
         "too large " + Size(kStart + 0xffffffffull)},
        // Chunked.
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", kChunked, "complete hello"},
        {"several chunks", "3\r\nabc\r\n4\r\ndefg\r\n1\r\nh\r\n0\r\n\r\n", kChunked, "complete abcdefgh"},
        {"hexadecimal sizes in either case", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n", kChunked,
         "complete 0123456789abcdefghijk"},
        {"eight digits", "00000005\r\nhello\r\n0\r\n\r\n", kChunked, "complete hello"},
        {"extensions", "5;name=value;x\r\nhello\r\n0;last\r\n\r\n", kChunked, "complete hello"},
        {"trailers are not read", "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", kChunked, "complete hello"},
        {"the last chunk without its blank line", "5\r\nhello\r\n0\r\n", kChunked, "complete hello"},
        {"no last chunk yet", "5\r\nhello\r\n", kChunked, "more 5"},
        {"chunk data still arriving", "5\r\nhello\r\n6\r\nwor", kChunked, "more 5"},
        {"size line without its line end", "5\r\nhello\r\n1f", kChunked, "more 5"},
        // Lenient readings that still follow the stream.
        {"characters after the digits", "5 junk\r\nhello\r\n0\r\n\r\n", kChunked, "complete hello"},
        {"no digits reads as the last chunk", "zz\r\nhello\r\n", kChunked, "complete "},
        {"the two bytes after the data are skipped", "5\r\nhelloXY3\r\nabc\r\n0\r\n\r\n", kChunked,
         "complete helloabc"},
        // Failures.
        {"nine digits", "5\r\nhello\r\n000000005\r\n", kChunked, "bad chunk size"},
        {"size beyond 32 bits", "123456789\r\n", kChunked, "bad chunk size"},
        {"chunk that would reach the limit", "ffffffff\r\n", kChunked,
         "too large " + Size(kStart + 0xffffffffull + 2)},
    };
}

TEST(ZelHttpFraming, MessagesFrameTheSameWhateverTheSplit)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string stream = kHead + c.after;
        EXPECT_EQ(FramedText(stream, c.body, stream.size()), c.result);
        for (std::size_t split = 0; split < stream.size(); ++split)
            ASSERT_EQ(FramedText(stream, c.body, split), c.result) << "split at " << split;
    }
}

TEST(ZelHttpFraming, ABadChunkSizeReportsWhatIsBuffered)
{
    ZelHttpFraming f;
    ZelHttpFramingReset(&f);
    std::string buffer = std::string(kHead) + "5\r\nhello\r\n";
    ASSERT_EQ(ZelHttpFramingReadHead(&f, buffer.data(), buffer.size()), ZEL_HTTPFRAMING_Head);
    ZelHttpFramingExpectChunks(&f);
    ZelSizeT length = buffer.size();
    ASSERT_EQ(ZelHttpFramingReadBody(&f, buffer.data(), &length), ZEL_HTTPFRAMING_More);
    // The first chunk's framing has left the buffer.
    EXPECT_EQ(length, kStart + 5);
    buffer.resize(length);
    buffer += "123456789;x";
    length = buffer.size();
    EXPECT_EQ(ZelHttpFramingReadBody(&f, buffer.data(), &length), ZEL_HTTPFRAMING_BadChunkSize);
    EXPECT_EQ(f.size, kStart + 5 + 11);
}

TEST(ZelHttpFraming, ASizedBodyLeavesWhatFollowsInTheBuffer)
{
    std::string rest;
    EXPECT_EQ(FramedText(std::string(kHead) + "helloGET / HTTP/1.1\r\n", Length("5"), 3, &rest), "complete hello");
    EXPECT_EQ(rest, "GET / HTTP/1.1\r\n");
}

TEST(ZelHttpFraming, ChunkLimitCountsTheHeadTheDecodedDataAndTheChunk)
{
    // A chunk whose decoding brings the message to one byte below the limit is read; one byte
    // more is refused before its data has arrived.
    const std::size_t limit = ZEL_HTTP_MAX_MESSAGE_SIZE;
    const std::size_t first = 1000;
    const std::size_t largest = limit - 1 - kStart - first - 2;
    auto hex = [](std::size_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    const std::string start = kHead + hex(first) + "\r\n" + std::string(first, 'a') + "\r\n";
    EXPECT_EQ(FramedText(start + hex(largest) + "\r\n", kChunked, 0), "more " + Size(first));
    EXPECT_EQ(FramedText(start + hex(largest + 1) + "\r\n", kChunked, 0), "too large " + Size(limit));
}

TEST(ZelHttpFraming, TheHeadEndIsFoundAcrossArrivalsWithoutRescanning)
{
    ZelHttpFraming f;
    ZelHttpFramingReset(&f);
    std::string buffer = "HTTP/1.1 200 OK\r\n\r";
    EXPECT_EQ(ZelHttpFramingReadHead(&f, buffer.data(), buffer.size()), ZEL_HTTPFRAMING_More);
    // The search resumes where a blank line could still begin.
    EXPECT_EQ(f.headScan, buffer.size() - 3);
    buffer += "\nbody";
    ASSERT_EQ(ZelHttpFramingReadHead(&f, buffer.data(), buffer.size()), ZEL_HTTPFRAMING_Head);
    EXPECT_EQ(f.headLength, 15u);
    EXPECT_EQ(ZelHttpFramingBodyStart(&f), 19u);
    EXPECT_EQ(f.headScan, 0u);
    // Short buffers scan from the start.
    ZelHttpFramingReset(&f);
    EXPECT_EQ(ZelHttpFramingReadHead(&f, "\r\n", 2), ZEL_HTTPFRAMING_More);
    EXPECT_EQ(f.headScan, 0u);
    EXPECT_EQ(ZelHttpFramingReadHead(&f, "\r\n\r\n", 4), ZEL_HTTPFRAMING_Head);
    EXPECT_EQ(f.headLength, 0u);
}

TEST(ZelHttpFraming, ASizedBodyCountsWhatHasArrived)
{
    ZelHttpFraming f;
    ZelHttpFramingReset(&f);
    std::string buffer = std::string(kHead) + "ab";
    ASSERT_EQ(ZelHttpFramingReadHead(&f, buffer.data(), buffer.size()), ZEL_HTTPFRAMING_Head);
    ASSERT_EQ(ZelHttpFramingExpectLength(&f, "4"), ZEL_HTTPFRAMING_More);
    ZelSizeT length = buffer.size();
    EXPECT_EQ(ZelHttpFramingReadBody(&f, buffer.data(), &length), ZEL_HTTPFRAMING_More);
    EXPECT_EQ(f.bodyReceived, 2u);
    buffer += "cdef";
    length = buffer.size();
    EXPECT_EQ(ZelHttpFramingReadBody(&f, buffer.data(), &length), ZEL_HTTPFRAMING_Complete);
    EXPECT_EQ(f.bodyReceived, 4u);
    EXPECT_EQ(length, buffer.size());
}

} // namespace
