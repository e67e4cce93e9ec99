// RTP over TCP against a real RFC 4571 peer: GStreamer's rtpstreampay and rtpstreamdepay on
// loopback, over the system's own sockets. The peer connects to a listener of ours (so the
// port is ours, no race for a free one), runs for a bounded time and is killed at the end.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Transport/ZelRtpStreamFramer.h"
#include "Transport/ZelSocket.h"
#include "common/ZelGstPipeline.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"

namespace {

using Bytes = std::string;

using zeltest::GstPipeline;

// Runs the RTP stream framer against GStreamer in both directions over a loopback TCP connection.
// FramerListener takes a port chosen by the system, and that port goes into the peer's command
// line, so it must be listening before the peer starts. To test decoding, ReceiveAll gathers the
// peer's bytes, the framer cuts them, and Collected joins what the callback delivers into packets
// to check. To test sending, RtpPacket builds packets, SocketSender writes the framer's output to
// the connection, and GStreamer's audio file is compared with the payloads.
class FramerListener {
public:
    FramerListener()
    {
        ZelSocketAddress any{};
        ZelSocketAddressConstructFromString(&any, "127.0.0.1:0");
        // The address is read back after binding because port 0 in the request lets the system
        // choose; port() then returns the chosen number.
        ok_ = ZelSocketTcpConstructListening(&socket_, &any, true) != nullptr &&
              ZelSocketGetLocalAddress(&socket_, &address_) == ZEL_SOCKETSTATUS_Ok;
    }
    ~FramerListener()
    {
        if (ok_) ZelSocketClose(&socket_);
    }
    bool ok() const { return ok_; }
    unsigned port() const { return address_.port; }

    // Waits for the peer's connection.
    bool Accept(ZelSocket *conn, int timeoutMs = 20000)
    {
        // ZelSocketAccept on its own would block without limit if the peer never connected, so the
        // wait is done here. poll returns 0 on timeout and -1 on error, and both give false.
        pollfd p{socket_.handle, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        ZelSocketAddress remote{};
        return ZelSocketAccept(conn, &socket_, &remote, nullptr) != nullptr;
    }

private:
    ZelSocket socket_{-1, 0, -1};
    ZelSocketAddress address_{};
    bool ok_ = false;
};

// Everything the peer sends until it closes, in the pieces the stream delivered.
bool ReceiveAll(ZelSocket *conn, std::vector<Bytes> *chunks, int timeoutMs = 20000)
{
    char buf[4096];
    while (true) {
        // The timeout bounds each wait for more data, not the whole transfer.
        pollfd p{conn->handle, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        ZelUint got = 0;
        if (ZelSocketRecv(conn, buf, sizeof buf, 0, &got) != ZEL_SOCKETSTATUS_Ok) return false;
        // A successful receive of 0 bytes is the end of the stream: the peer has closed its side.
        if (got == 0) return true;
        chunks->emplace_back(buf, got);
    }
}

// Passed to the framer as callback data. Pieces grow in current until one arrives marked complete,
// so the same callback serves whole packets and partial delivery.
struct Collected {
    std::vector<Bytes> packets;
    Bytes current;
    static void Callback(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                         const ZelSocketPacketInfo *, void *self)
    {
        auto *c = static_cast<Collected *>(self);
        c->current.append(reinterpret_cast<const char *>(data), length);
        if (complete) {
            c->packets.push_back(c->current);
            c->current.clear();
        }
    }
};

// Reads the big-endian sequence number from bytes 2 and 3; the caller makes sure they exist. The
// casts matter where char is signed: without them byte 0xFF would widen to -1 and spoil the other
// bits.
unsigned Seq(const Bytes &p) { return static_cast<unsigned char>(p[2]) << 8 | static_cast<unsigned char>(p[3]); }

constexpr int kBuffers = 40;
constexpr int kSamplesPerBuffer = 1024;

// GStreamer frames RTP for the stream; the framer cuts it back into the same packets, however
// the stream happened to split it and however it is fed again.
TEST(RtpStreamInterop, DecodesWhatGStreamerFrames)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    FramerListener listener;
    ASSERT_TRUE(listener.ok());
    zeltest::PeerProcess gst(GstPipeline("audiotestsrc num-buffers=" + std::to_string(kBuffers) + " samplesperbuffer=" + std::to_string(kSamplesPerBuffer) +
                    " ! audio/x-raw,format=S16BE,channels=1,rate=8000 ! rtpL16pay mtu=700 ! rtpstreampay ! tcpclientsink sync=false host=127.0.0.1 port=" +
                    std::to_string(listener.port())));
    ASSERT_TRUE(gst.ready());
    ZelSocket conn;
    ASSERT_TRUE(listener.Accept(&conn)) << "GStreamer did not connect";
    std::vector<Bytes> chunks;
    ASSERT_TRUE(ReceiveAll(&conn, &chunks));
    ZelSocketClose(&conn);
    EXPECT_EQ(gst.Wait(std::chrono::seconds(20)), 0);

    std::mt19937 rng(7);
    for (bool completeOnly : {true, false}) {
        ZelLedgerAllocator ledger;
        ZelRtpStreamFramer framer;
        ASSERT_NE(ZelRtpStreamFramerConstruct(&framer, completeOnly, ledger), nullptr);
        Collected got;
        Bytes all;
        for (const Bytes &c : chunks) all += c;
        // Fed in random pieces, not the ones the stream delivered.
        for (std::size_t pos = 0; pos < all.size();) {
            // Pieces are 1 to 1500 bytes, limited to what is left. A piece can end between the two
            // prefix bytes, or hold the end of one packet and the start of the next.
            const std::size_t n = std::min<std::size_t>(all.size() - pos, 1 + rng() % 1500);
            ASSERT_TRUE(framer.baseFramer.dataReceived(&framer.baseFramer, framer.baseFramer.owner,
                                                       reinterpret_cast<const ZelUint8 *>(all.data() + pos), static_cast<ZelUint>(n),
                                                       false, Collected::Callback, &got));
            pos += n;
        }
        // The peer closed after a whole packet, so neither a half-collected packet nor an
        // announced length may remain.
        EXPECT_TRUE(got.current.empty());
        EXPECT_EQ(framer.pendingLength, 0u);
        ASSERT_FALSE(got.packets.empty());
        std::size_t payload = 0;
        for (std::size_t i = 0; i < got.packets.size(); ++i) {
            const Bytes &p = got.packets[i];
            ASSERT_GE(p.size(), 12u);
            EXPECT_EQ(static_cast<unsigned char>(p[0]) >> 6, 2u) << "RTP version";
            EXPECT_LE(p.size(), 700u);
            if (i > 0) {
                // Sequence numbers start anywhere and wrap at 16 bits: after 65535 comes (65535 +
                // 1) & 0xFFFF = 0.
                EXPECT_EQ(Seq(p), (Seq(got.packets[i - 1]) + 1) & 0xFFFF);
            }
            payload += p.size() - 12;
        }
        // One channel of 16-bit samples gives 40 * 1024 * 2 = 81920 bytes once the 12-byte header
        // of each packet is taken off.
        EXPECT_EQ(payload, static_cast<std::size_t>(kBuffers) * kSamplesPerBuffer * 2);
        ZelRtpStreamFramerDestruct(&framer);
    }
}

// Puts a 12-byte header before the payload. 0x80 is version 2 with no padding, extension or
// contributing sources, and 96 is the payload type named in the receiving pipeline. Numbers go in
// big-endian: timestamp 1000 is 0x3E8 and becomes 00 00 03 E8. Bytes 8 to 11 stay the same, so the
// peer sees one source.
Bytes RtpPacket(unsigned seq, unsigned timestamp, const Bytes &payload)
{
    Bytes h(12, '\0');
    h[0] = static_cast<char>(0x80);
    h[1] = 96;
    h[2] = static_cast<char>(seq >> 8);
    h[3] = static_cast<char>(seq);
    for (int k = 0; k < 4; ++k) h[4 + k] = static_cast<char>(timestamp >> (24 - 8 * k));
    h[8] = 0x12;
    h[9] = 0x34;
    h[10] = 0x56;
    h[11] = 0x78;
    return h + payload;
}

struct SocketSender {
    ZelSocket *conn;
    static ZelBool Send(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *self)
    {
        auto *s = static_cast<SocketSender *>(self);
        for (ZelUint i = 0; i < count; ++i) {
            const char *p = static_cast<const char *>(buffers[i].data);
            ZelUint left = buffers[i].length;
            // A stream send may take only part of the buffer, so the loop goes on from the first
            // unsent byte.
            while (left != 0) {
                ZelUint sent = 0;
                if (ZelSocketSend(s->conn, p, left, 0, &sent) != ZEL_SOCKETSTATUS_Ok) return false;
                p += sent;
                left -= sent;
            }
        }
        return true;
    }
};

// The framer's output read by GStreamer: rtpstreamdepay takes the packets apart and the L16
// depayloader writes their audio, which must be exactly the payloads sent, in order.
TEST(RtpStreamInterop, GStreamerDecodesWhatTheFramerSends)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    FramerListener listener;
    ASSERT_TRUE(listener.ok());
    const std::string out = std::string(P_tmpdir) + "/zel-rtp-interop-" + std::to_string(getpid()) + ".raw";
    unlink(out.c_str());
    zeltest::PeerProcess gst(GstPipeline("tcpclientsrc host=127.0.0.1 port=" + std::to_string(listener.port()) +
                    " ! application/x-rtp-stream,media=audio,clock-rate=8000,encoding-name=L16,channels=1,payload=96"
                    " ! rtpstreamdepay ! rtpL16depay ! filesink sync=false location=" + out));
    ASSERT_TRUE(gst.ready());
    ZelSocket conn;
    ASSERT_TRUE(listener.Accept(&conn)) << "GStreamer did not connect";

    ZelLedgerAllocator ledger;
    ZelRtpStreamFramer framer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&framer, true, ledger), nullptr);
    SocketSender sender{&conn};
    Bytes expected;
    unsigned timestamp = 1000;
    for (unsigned i = 0; i < 200; ++i) {
        // Sizes run from 1 to 300 samples: i = 1 gives 1 + 37 = 38, and i = 9 gives 1 + 333 % 300
        // = 34.
        const std::size_t samples = 1 + (i * 37) % 300;
        Bytes payload(samples * 2, '\0');
        for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>((i * 7 + k * 13) & 0xFF);
        const Bytes packet = RtpPacket(100 + i, timestamp, payload);
        timestamp += static_cast<unsigned>(samples);
        expected += payload;
        // Header and payload as two pieces: the framer joins them under one prefix.
        ZelGatherBuffer head{packet.data(), 12};
        ZelGatherBuffer body{packet.data() + 12, static_cast<ZelUint>(packet.size() - 12)};
        ASSERT_TRUE(framer.baseFramer.sendData(&framer.baseFramer, framer.baseFramer.owner, &head, 1, false, SocketSender::Send, &sender));
        ASSERT_TRUE(framer.baseFramer.sendData(&framer.baseFramer, framer.baseFramer.owner, &body, 1, true, SocketSender::Send, &sender));
    }
    ZelRtpStreamFramerDestruct(&framer);
    // Ending the sending side tells the peer the stream is over, so it can finish the file and
    // exit; the wait comes before reading the file back.
    ASSERT_EQ(ZelSocketShutdown(&conn, SHUT_WR), ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(gst.Wait(std::chrono::seconds(20)), 0);
    ZelSocketClose(&conn);

    std::ifstream in(out, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(out.c_str());
    EXPECT_EQ(written.size(), expected.size());
    // L16 audio is big-endian and the pipeline converts nothing, so the bytes can be compared
    // directly.
    EXPECT_TRUE(written == expected) << "GStreamer's audio differs from the payloads sent";
}

} // namespace
