// The stream decoder against the recorded sessions of a real server, cut at random points, and
// against broken and oversized input.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xmpp/ZelXmppStreamDecoder.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// Binary mode keeps the bytes and their count as recorded. A file that cannot be opened records a
// failure and gives an empty string: the fatal ASSERT macros need a function that returns void.
std::string ReadSessionFixture(const std::string &name)
{
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/session/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the decoder gave, one line per unit: "open#stream", "ns#local", "close", "error:<condition>",
// with the texts of the units.
struct DecoderReplay {
    // units[i] and texts[i] belong together: each unit pushes one entry to both. For an error the
    // text is the decoder's message, not bytes of the stream.
    std::vector<std::string> units;
    std::vector<std::string> texts;
    // Bytes taken from the start of the input, summed over the chunks.
    size_t consumed = 0;
    bool held = false;
};

// Without a generator the whole input goes in as one chunk and maxChunk is not used. With one,
// each chunk has 1 to maxChunk bytes, so maxChunk must then be at least 1. The replay ends early
// at an error or when the decoder leaves bytes untaken.
DecoderReplay DecodeAll(ZelXmppStreamDecoder *d, const std::string &bytes, std::mt19937 *random, size_t maxChunk)
{
    DecoderReplay r;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t chunk = random == nullptr ? bytes.size() - at
                                          : std::uniform_int_distribution<size_t>(1, maxChunk)(*random);
        // The drawn size may reach past the end. With 3 bytes left and a draw of 7, the chunk is
        // 3.
        chunk = std::min(chunk, bytes.size() - at);
        size_t offset = 0;
        for (;;) {
            size_t used = 0;
            ZelXmppStreamDecoderEvent e;
            // One chunk can hold several units, so the decoder is called on the rest of it until
            // it returns None. A chunk "<iq/><iq/>" takes three calls: two units, then None on the
            // empty rest.
            const auto kind = ZelXmppStreamDecoderDecode(d, bytes.data() + at + offset, chunk - offset, &used, &e);
            offset += used;
            if (kind == ZEL_XMPPSTREAMDECODER_None) break;
            std::string name = std::string(ZelStringCStr(e.nspace)) + "#" + ZelStringCStr(e.localName);
            // Only a stream header is renamed this way. The <open/> of a framed stream comes as an
            // ordinary element and keeps its namespace in its name.
            if (kind == ZEL_XMPPSTREAMDECODER_StreamOpen) name = "open#stream";
            if (kind == ZEL_XMPPSTREAMDECODER_StreamClose) name = "close";
            if (kind == ZEL_XMPPSTREAMDECODER_Error) {
                r.units.push_back(std::string("error:") + e.condition);
                r.texts.emplace_back(ZelStringCStr(e.error));
                r.consumed = at + offset;
                return r;
            }
            r.units.push_back(name);
            // Copied by length right away, since the event's text is valid only until the next
            // decoder call.
            r.texts.emplace_back(e.text, e.length);
        }
        at += offset;
        // None with bytes still untaken means the decoder takes no more, after a hold or after the
        // peer's close. Asking it whether it awaits a reset tells the two apart.
        if (offset < chunk) { // held: the rest belongs to the next stream
            r.held = ZelXmppStreamDecoderAwaitsReset(d);
            break;
        }
    }
    r.consumed = at;
    return r;
}

// Reads pairs of file name and unit separated by white space. A file's units keep the order of
// their lines.
std::map<std::string, std::vector<std::string>> RecordedUnits()
{
    std::map<std::string, std::vector<std::string>> units;
    std::istringstream in(ReadSessionFixture("units.txt"));
    std::string file, unit;
    while (in >> file >> unit) units[file].push_back(unit);
    return units;
}

TEST(XmppStreamDecoder, RecordedSessionsGiveTheirUnitsWhereverTheBytesAreCut)
{
    const auto recorded = RecordedUnits();
    // Without this an empty or shortened list would let the loop below pass while checking little
    // or nothing.
    ASSERT_EQ(recorded.size(), 5u);
    // A fixed seed makes the same cuts in each run, so a failure can be repeated.
    std::mt19937 random(20261219);
    for (const auto &[file, units] : recorded) {
        const std::string bytes = ReadSessionFixture(file);
        const bool framed = file.rfind("ws.", 0) == 0;
        std::vector<std::string> whole;
        // Zero stands for the whole file in one call and must come first: its texts are what the
        // runs with cuts are compared with. One feeds single bytes, so every place inside a tag is
        // cut.
        for (size_t maxChunk : {size_t{0}, size_t{1}, size_t{7}, size_t{64}}) {
            ZelLedgerAllocator ledger;
            ZelXmppStreamDecoder d;
            ASSERT_NE(ZelXmppStreamDecoderConstruct(&d, framed, ledger), nullptr);
            DecoderReplay r = DecodeAll(&d, bytes, maxChunk == 0 ? nullptr : &random, maxChunk);
            std::vector<std::string> expected = units;
            // The recorded list has no entry for the closing tag of the stream root, so the
            // decoder's close is added for the one session that has it.
            if (file == "tcp.2.xml") expected.push_back("close");
            EXPECT_EQ(r.units, expected) << file << " chunks up to " << maxChunk << ": " << (r.texts.empty() ? "" : r.texts.back());
            if (maxChunk == 0) whole = r.texts;
            else EXPECT_EQ(r.texts, whole) << file << " texts differ when cut into chunks up to " << maxChunk;
            EXPECT_EQ(r.consumed, bytes.size()) << file;
            ZelXmppStreamDecoderDestruct(&d);
        }
        // Each unit is its bytes as received, so the texts are found in the file in order.
        size_t from = 0;
        // Each search starts behind the last match, so two equal stanzas must be found at two
        // places.
        for (const std::string &t : whole) {
            const size_t at = bytes.find(t, from);
            EXPECT_NE(at, std::string::npos) << file << ": " << t;
            from = at + t.size();
        }
    }
}

TEST(XmppStreamDecoder, NothingAfterProceedOrSuccessIsTakenUntilTheReset)
{
    // The server's answers on the old and the new layer, as if they came in one read.
    for (const char *pair : {"tcp.0.xml+tcp.1.xml", "tcp.1.xml+tcp.2.xml"}) {
        // The names have nine characters, so characters 0 to 8 are the first file, 9 is the plus
        // sign and the second file starts at 10.
        const std::string first = ReadSessionFixture(std::string(pair).substr(0, 9));
        const std::string second = ReadSessionFixture(std::string(pair).substr(10));
        ZelXmppStreamDecoder d;
        ASSERT_NE(ZelXmppStreamDecoderConstruct(&d, false, ZelAllocatorGetDefault()), nullptr);
        const std::string bytes = first + second;
        DecoderReplay r = DecodeAll(&d, bytes, nullptr, 0);
        EXPECT_TRUE(r.held) << pair;
        EXPECT_EQ(r.consumed, first.size()) << pair;
        // A start value other than zero shows that the call itself stores the zero.
        ZelSizeT used = 99;
        ZelXmppStreamDecoderEvent e;
        EXPECT_EQ(ZelXmppStreamDecoderDecode(&d, bytes.data() + r.consumed, 5, &used, &e), ZEL_XMPPSTREAMDECODER_None);
        EXPECT_EQ(used, 0u);
        ZelXmppStreamDecoderReset(&d);
        // The same bytes that were just refused are now read as a new stream, from the first byte
        // that was not consumed.
        DecoderReplay next = DecodeAll(&d, bytes.substr(r.consumed), nullptr, 0);
        ASSERT_FALSE(next.units.empty()) << pair;
        EXPECT_EQ(next.units.front(), "open#stream") << pair;
        EXPECT_EQ(next.consumed, second.size()) << pair;
        ZelXmppStreamDecoderDestruct(&d);
    }
}

TEST(XmppStreamDecoder, BrokenStreamsEndWithTheirCondition)
{
    // The default namespace declared here is what turns a plain <iq/> in the cases into
    // "jabber:client#iq".
    const std::string header = "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'>";
    struct Case {
        std::string bytes;
        bool framed;
        std::vector<std::string> units;
    } cases[] = {
        {header + "<iq><query></iq>", false, {"open#stream", "error:not-well-formed"}},
        {header + "<x:iq/>", false, {"open#stream", "error:not-well-formed"}},
        {header + "stray text<iq/>", false, {"open#stream", "error:not-well-formed"}},
        {header + " \n\t <iq/>  ", false, {"open#stream", "jabber:client#iq"}},
        {"<stream xmlns='jabber:client'>", false, {"error:invalid-namespace"}},
        {"<stream:stream xmlns:stream='http://etherx.jabber.org/streams'/>", false, {"error:not-well-formed"}},
        {"<open xmlns='urn:ietf:params:xml:ns:xmpp-framing'/><message xmlns='jabber:client'><a></b></message>", true,
         {"urn:ietf:params:xml:ns:xmpp-framing#open", "error:not-well-formed"}},
        // A prefix declared on the element itself, and one redeclared over the header's.
        {header + "<s:features xmlns:s='http://etherx.jabber.org/streams'/><stream:x xmlns:stream='urn:y'/>", false,
         {"open#stream", "http://etherx.jabber.org/streams#features", "urn:y#x"}},
    };
    for (const Case &c : cases) {
        ZelLedgerAllocator ledger;
        ZelXmppStreamDecoder d;
        ASSERT_NE(ZelXmppStreamDecoderConstruct(&d, c.framed, ledger), nullptr);
        // The comparison includes the units before the break, so a good header must still be
        // reported ahead of the error.
        EXPECT_EQ(DecodeAll(&d, c.bytes, nullptr, 0).units, c.units) << c.bytes;
        // Once broken, it stays broken and takes nothing.
        if (c.units.back().rfind("error:", 0) == 0) {
            ZelSizeT used = 99;
            ZelXmppStreamDecoderEvent e;
            EXPECT_EQ(ZelXmppStreamDecoderDecode(&d, "<iq/>", 5, &used, &e), ZEL_XMPPSTREAMDECODER_Error);
            EXPECT_EQ(used, 0u);
        }
        ZelXmppStreamDecoderDestruct(&d);
    }
}

TEST(XmppStreamDecoder, OneElementMayTakeUpTo256KiB)
{
    const std::string header = "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'>";
    const std::string open = "<message><body>", close = "</body></message>";
    for (size_t extra : {size_t{0}, size_t{1}}) {
        // The tags take 15 and 17 bytes, so the body is 262144 - 32 = 262112 bytes and the element
        // just fits. With one extra byte it has 262145.
        const size_t body = ZEL_XMPPSTREAMDECODER_MAX_ELEMENT - open.size() - close.size() + extra;
        const std::string bytes = header + open + std::string(body, 'a') + close;
        ZelXmppStreamDecoder d;
        ASSERT_NE(ZelXmppStreamDecoderConstruct(&d, false, ZelAllocatorGetDefault()), nullptr);
        // Chunks of at most 4096 bytes spread the element over 64 calls or more, so the limit has
        // to hold for their sum and not for one call.
        std::mt19937 random(7);
        DecoderReplay r = DecodeAll(&d, bytes, &random, 4096);
        if (extra == 0) {
            EXPECT_EQ(r.units, (std::vector<std::string>{"open#stream", "jabber:client#message"}));
            EXPECT_EQ(r.texts.back().size(), size_t{ZEL_XMPPSTREAMDECODER_MAX_ELEMENT});
        } else {
            EXPECT_EQ(r.units, (std::vector<std::string>{"open#stream", "error:policy-violation"}));
            // It stops at the limit instead of buffering the rest.
            EXPECT_EQ(r.consumed, header.size() + ZEL_XMPPSTREAMDECODER_MAX_ELEMENT);
        }
        ZelXmppStreamDecoderDestruct(&d);
    }
}

TEST(XmppStreamDecoder, RefusedMemoryLeavesNothingBehind)
{
    const std::string bytes = ReadSessionFixture("tcp.2.xml");
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelXmppStreamDecoder d;
        // A failed construct holds nothing, so there is nothing to destruct on this path.
        if (ZelXmppStreamDecoderConstruct(&d, false, l) == nullptr) return;
        DecoderReplay r = DecodeAll(&d, bytes, nullptr, 0);
        // Either the whole session or an orderly error, never a unit cut short.
        if (r.units.back().rfind("error:", 0) != 0) EXPECT_EQ(r.units.back(), "close");
        ZelXmppStreamDecoderDestruct(&d);
    });
}

} // namespace
