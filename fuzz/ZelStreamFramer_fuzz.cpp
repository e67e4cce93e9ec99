// link: zel_transport zel_base
// Both stream framers over arbitrary streams fed in arbitrary pieces. The first input byte picks
// the framer, the second seeds the piece sizes, the rest is the stream. A straightforward
// reference decoder says what must come out: complete-only framers deliver exactly its packets
// and fail exactly where it finds a bad header (or an oversized packet stream packet); partial
// framers deliver the same bytes with the same packet ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "ZelFuzz.h"
#include "Transport/ZelPacketStreamFramer.h"
#include "Transport/ZelRtpStreamFramer.h"

namespace {

using Bytes = std::string;

// A zero-byte request still gets one real byte, so a null result means only that memory ran out.
void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size == 0 ? 1 : size); }
void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

struct Expected {
    std::vector<Bytes> packets; // complete packets in order
    Bytes partialBytes;         // every body byte a partial framer delivers
    std::vector<std::size_t> partialEnds; // offsets in partialBytes where partial delivery marks an end
    // The two outcomes are kept apart because the size limit is applied only in complete-only
    // mode, so one stream can fail there and pass in partial mode.
    bool failCompleteOnly = false;
    bool failPartial = false;
};

// The caller must make sure that four bytes are readable from p. The unsigned char casts keep
// bytes of 0x80 and above from being sign-extended into the other bytes.
unsigned Be32(const Bytes &s, std::size_t p)
{
    return static_cast<unsigned>(static_cast<unsigned char>(s[p])) << 24 | static_cast<unsigned char>(s[p + 1]) << 16 |
           static_cast<unsigned char>(s[p + 2]) << 8 | static_cast<unsigned char>(s[p + 3]);
}

// Each frame is a two-byte big-endian length and its body. The bytes 00 03 a b c 00 05 d give the
// packet "abc", partial bytes "abcd" and one end at 3, as the second frame is cut short. Neither
// failure flag is set, since no length is invalid here.
Expected ReferenceRtp(const Bytes &s)
{
    Expected e;
    std::size_t pos = 0;
    while (s.size() - pos >= 2) {
        const std::size_t n = static_cast<unsigned char>(s[pos]) << 8 | static_cast<unsigned char>(s[pos + 1]);
        pos += 2;
        // Clamping to what is left keeps pos within the stream, so the unsigned subtraction in the
        // loop condition can't wrap.
        const std::size_t avail = std::min(n, s.size() - pos);
        e.partialBytes += s.substr(pos, avail);
        if (avail == n) {
            // A zero-length frame is skipped in both modes: no packet and no end mark.
            if (n != 0) {
                e.packets.push_back(s.substr(pos, n));
                e.partialEnds.push_back(e.partialBytes.size());
            }
        }
        pos += avail;
    }
    return e;
}

// Needs four readable bytes at p. The fourth is 1 when more fragments of the packet follow and 0
// on its last one.
bool BadHeader(const Bytes &s, std::size_t p)
{
    return s[p] != 'Q' || s[p + 1] != 'Z' || s[p + 2] != 0 || static_cast<unsigned char>(s[p + 3]) > 1;
}

// Works in two passes, one per mode. Fragments "ab" (marked 1) and "c" (marked 0) give the single
// packet "abc" in the first pass, and bytes "abc" with an end at 3 in the second.
Expected ReferencePacketStream(const Bytes &s)
{
    Expected e;
    // Complete-only.
    std::size_t pos = 0;
    while (true) {
        // scan runs ahead over the fragments while pos stays at the packet's start; pos moves only
        // once the last fragment is complete.
        std::size_t scan = pos;
        // Wider than the 32-bit lengths it adds up, so a run of huge fragments can't wrap back
        // under the limit.
        unsigned long long total = 0;
        Bytes packet;
        bool done = false;
        while (true) {
            if (s.size() - scan < 8) break;
            if (BadHeader(s, scan)) {
                e.failCompleteOnly = true;
                break;
            }
            const std::size_t body = Be32(s, scan + 4);
            total += body;
            // Tested before looking for the body, so an oversized length fails as soon as its
            // header is complete.
            if (total > ZEL_PACKET_STREAM_FRAMER_MAX_PACKET) {
                e.failCompleteOnly = true;
                break;
            }
            if (s[scan + 3] == 1) {
                packet += s.substr(scan + 8, body);
                scan += 8 + body;
                // A truncated fragment puts scan past the end; without this break, the size check
                // at the top of the loop would wrap.
                if (scan > s.size()) break;
                continue;
            }
            if (s.size() - scan - 8 < body) break;
            packet += s.substr(scan + 8, body);
            // An empty packet counts here, unlike in the partial pass, where a final fragment
            // without a body marks no end.
            e.packets.push_back(packet);
            pos = scan + 8 + body;
            done = true;
            break;
        }
        if (!done) break;
    }
    // Partial.
    pos = 0;
    while (s.size() - pos >= 8) {
        if (BadHeader(s, pos)) {
            e.failPartial = true;
            break;
        }
        const std::size_t body = Be32(s, pos + 4);
        const bool final = s[pos + 3] == 0;
        pos += 8;
        const std::size_t avail = std::min(body, s.size() - pos);
        e.partialBytes += s.substr(pos, avail);
        if (avail == body && final && body != 0) e.partialEnds.push_back(e.partialBytes.size());
        pos += avail;
    }
    return e;
}

// In complete-only mode each call should carry one whole packet, so packets is compared; in
// partial mode the calls carry pieces, and only bytes and ends are compared.
struct Got {
    std::vector<Bytes> packets;
    Bytes bytes;
    std::vector<std::size_t> ends;
    static void Callback(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                         const ZelSocketPacketInfo *, void *self)
    {
        auto *g = static_cast<Got *>(self);
        g->bytes.append(reinterpret_cast<const char *>(data), length);
        g->packets.emplace_back(reinterpret_cast<const char *>(data), length);
        if (complete) g->ends.push_back(g->bytes.size());
        // An empty delivery is acceptable only as the end of a packet.
        CHECK(length != 0 || complete);
    }
};

// Feeds the stream in pieces of 1 to 64 bytes (sizes from the seed); false at the first refusal.
bool FeedAll(ZelStreamFramer *f, const Bytes &s, unsigned seed, Got *got)
{
    // Unsigned arithmetic wraps by definition, so a seed gives the same cuts on each run. Seed 0
    // starts at state 1, steps to 1103527590, and 16838 % 64 + 1 makes the first piece 7 bytes, if
    // the stream is that long.
    unsigned state = seed * 2654435761u + 1;
    for (std::size_t pos = 0; pos < s.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(s.size() - pos, 1 + (state >> 16) % 64);
        if (!f->dataReceived(f, f->owner, reinterpret_cast<const ZelUint8 *>(s.data() + pos), static_cast<ZelUint>(n), false,
                             Got::Callback, got)) {
            return false;
        }
        pos += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) return 0;
    const bool rtp = (data[0] & 1) == 0;
    const unsigned seed = data[1];
    const Bytes stream(reinterpret_cast<const char *>(data + 2), size - 2);
    const Expected e = rtp ? ReferenceRtp(stream) : ReferencePacketStream(stream);

    // The same stream and cuts go through a new framer in each mode, so no buffered state carries
    // over.
    for (bool completeOnly : {true, false}) {
        Got got;
        bool ok;
        if (rtp) {
            ZelRtpStreamFramer framer;
            CHECK(ZelRtpStreamFramerConstruct(&framer, completeOnly, &g_heap) != nullptr);
            ok = FeedAll(&framer.baseFramer, stream, seed, &got);
            ZelRtpStreamFramerDestruct(&framer);
        } else {
            ZelPacketStreamFramer framer;
            CHECK(ZelPacketStreamFramerConstruct(&framer, completeOnly, &g_heap) != nullptr);
            ok = FeedAll(&framer.baseFramer, stream, seed, &got);
            ZelPacketStreamFramerDestruct(&framer);
        }
        if (completeOnly) {
            CHECK(ok == !e.failCompleteOnly);
            // Also checked after a refusal: packets completed before the bad header must still
            // have been delivered.
            CHECK(got.packets == e.packets);
        } else {
            CHECK(ok == !e.failPartial);
            CHECK(got.bytes == e.partialBytes);
            CHECK(got.ends == e.partialEnds);
        }
    }

    // What the send side frames reads back as the same packets.
    if (rtp && stream.size() <= 65535) {
        ZelRtpStreamFramer tx, rx;
        CHECK(ZelRtpStreamFramerConstruct(&tx, true, &g_heap) != nullptr);
        CHECK(ZelRtpStreamFramerConstruct(&rx, true, &g_heap) != nullptr);
        Bytes wire;
        auto send = [](ZelStreamFramer *, const ZelGatherBuffer *b, ZelUint n, void *w) -> ZelBool {
            for (ZelUint i = 0; i < n; ++i) static_cast<Bytes *>(w)->append(static_cast<const char *>(b[i].data), b[i].length);
            return true;
        };
        // The packet is sent in two calls, with the flag true only on the second: 5 bytes go as 2
        // and 3 and must come back as one packet.
        const std::size_t half = stream.size() / 2;
        const ZelGatherBuffer first{stream.data(), static_cast<ZelUint>(half)};
        const ZelGatherBuffer second{stream.data() + half, static_cast<ZelUint>(stream.size() - half)};
        CHECK(tx.baseFramer.sendData(&tx.baseFramer, &tx, &first, 1, false, send, &wire));
        CHECK(tx.baseFramer.sendData(&tx.baseFramer, &tx, &second, 1, true, send, &wire));
        Got got;
        CHECK(FeedAll(&rx.baseFramer, wire, seed, &got));
        // An empty stream must yield no packet, matching the rule for zero-length frames.
        CHECK(stream.empty() ? got.packets.empty() : got.packets == std::vector<Bytes>{stream});
        ZelRtpStreamFramerDestruct(&tx);
        ZelRtpStreamFramerDestruct(&rx);
    }
    return 0;
}
