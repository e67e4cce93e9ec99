// link: zel_client zel_testsupport
// The client's per-packet paths beside the socket calls they stand on, on loopback:
//  - send: an encoded 160-byte audio packet through ZelClientSenderSendEncodedFrame (next
//    sequence number and timestamp, the session's packet send, the connection's extension block
//    and socket send, the rate trackers, and the repair cache when the packet is kept), against a
//    bare sendto of the same 172 bytes to the same kind of unread socket;
//  - receive: a batch of 172-byte RTP datagrams read with recvfrom, each parsed, wrapped as a media
//    payload and handed to ZelClientReceiverReceivePacket (counters, trackers, the decoder chosen
//    by payload type, which counts the packet), against the bare recvfrom loop on the same traffic.
// The ratio to report is the bare loop's time per packet over ours.
// Run: taskset -c N build/bench/bench/ZelClientPacketPath_bench
// (figures measured so far: bench/results/transport.md).
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "ZelUdpLoopbackBench.h"
#include "Client/ZelClientMediaSession_test.h"
#include "common/ZelMediaConnectionTestKit.h"

namespace {

// Times a media session's send and receive paths on loopback. A stub codec is registered as
// encoder and decoder for one name and does no coding, so the time goes to the packet handling
// around it. Bed builds a session, connects it and registers one source in each direction, and its
// ok() must hold before its accessors are used. SenderSend drives the sender with one payload
// again and again; the receive benchmark feeds datagrams to the receiver, and the stub decoder
// counts them in a global. The two bare loops give the socket cost to compare with.
constexpr unsigned kPayload = 160;

// Counts the frames that reached the stub decoder. It is shared by every run in the process and
// never reset, so a reader has to compare it with the value it had before its own loop.
int decoded = 0;

// Builds the host object for both stub plug-ins; only the operations table tells them apart. It
// starts with a use count of one, and its mutex is recursive, so a thread already holding it may
// lock it again.
ZelClientPlugInHost *Make(const ZelMedia *m, void *host, const void *table, ZelAllocator *a)
{
    auto *h = static_cast<ZelClientPlugInHost *>(ZelAllocatorAllocate(a, sizeof(ZelClientPlugInHost)));
    ZelMediaConstructCopy(&h->media, m);
    ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE);
    h->useCount = 1;
    h->operations = table;
    h->host = host;
    h->frameCallback = nullptr;
    return h;
}
// Gives the memory back to the default allocator, so a host must have been allocated from that
// one. Bed keeps to this by handing the same heap to the registry and the session.
void Free(ZelClientPlugInHost *h)
{
    ZelMediaDestruct(&h->media);
    ZelMutexDestruct(&h->mutex);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), h, sizeof(ZelClientPlugInHost));
}
const ZelAudioEncoderPlugIn *Encoder()
{
    // Filled once, on first use, and valid until the process ends, as hosts keep its address. The
    // construct callback calls Encoder() itself, which works because it runs only after this
    // initialization is complete.
    static const ZelAudioEncoderPlugIn t = [] {
        ZelAudioEncoderPlugIn x{};
        x.construct = [](const ZelAudioPlugInSource *, const ZelMedia *m, void *h, ZelUintPtr, ZelAllocator *a) { return Make(m, h, Encoder(), a); };
        x.destruct = Free;
        x.getPacketCacheSize = [](ZelClientPlugInHost *) -> ZelInt32 { return 512; };
        return x;
    }();
    return &t;
}
const ZelAudioDecoderPlugIn *Decoder()
{
    static const ZelAudioDecoderPlugIn t = [] {
        ZelAudioDecoderPlugIn x{};
        x.construct = [](const ZelAudioPlugInSource *, const ZelMedia *m, void *h, ZelUintPtr, ZelAllocator *a) { return Make(m, h, Decoder(), a); };
        x.destruct = Free;
        // Looks at neither header nor payload, so the receive figure holds no decoding work.
        x.receiveFrame = [](ZelClientPlugInHost *, const ZelRtpHeader *, const ZelMediaPayload *) -> ZelBool {
            ++decoded;
            return true;
        };
        return x;
    }();
    return &t;
}

// A session with one audio line offering "TEST" on 96, connected to `remote` (the address text),
// with a local source (SSRC 20) on the codec and a remote source (SSRC 30).
class Bed {
public:
    explicit Bed(const std::string &remote)
    {
        // Initialization runs once per process and its result is remembered, so later beds reuse
        // it. A return before the end of this constructor leaves ok_ false.
        static const bool initialized = ZelClientInitialize();
        if (!initialized || !bed_.ok()) return;
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelCodecRegistryConstruct(&registry_, heap);
        ZelCodecRegistrySetEncoder(&registry_, "TEST", Encoder(), nullptr);
        ZelCodecRegistrySetDecoder(&registry_, "TEST", Decoder(), nullptr);
        if (ZelClientMediaSessionConstruct(&session_, "me", "Me", false, nullptr, &registry_, nullptr, bed_.timerManager(), false, nullptr, 0,
                                           heap, nullptr) == nullptr)
            return;
        // Set only once the session exists, so that the destructor does not tear down one that was
        // never constructed.
        made_ = true;
        owner_.Install(&session_);
        ZelMedia test;
        ZelMediaConstruct(&test, ZEL_MEDIATYPE_Audio, "TEST", heap);
        ZelMediaGetImpl(&test)->clockRate = 8000;
        ZelConnection local, far;
        bool ok = bed_.Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, test}}) &&
                  bed_.Describe(&far, ZEL_CONNECTION_PROFILE_AVPF, {{96, test}}, {}, remote.c_str());
        // Both descriptions get the same id and media type, being the two ends of one audio line.
        local.id = far.id = 1;
        local.mediaType = far.mediaType = ZEL_MEDIATYPE_Audio;
        ZelVector_ZelConnection lines, remotes;
        ZelVector_ZelConnectionConstruct(&lines, heap);
        ZelVector_ZelConnectionConstruct(&remotes, heap);
        // The order matters: connections are created from the lines, then addresses are gathered,
        // then the remote side is connected. The first failure skips the remaining steps, while
        // the vectors and descriptions below are destroyed on either path.
        ok = ok && ZelVector_ZelConnectionPushBack(&lines, &local) && ZelVector_ZelConnectionPushBack(&remotes, &far) &&
             ZelClientMediaSessionCreateConnections(&session_, &lines) && ZelClientMediaSessionGatherAddresses(&session_) &&
             ZelClientMediaSessionConnect(&session_, &remotes, false);
        ZelVector_ZelConnectionDestruct(&lines);
        ZelVector_ZelConnectionDestruct(&remotes);
        ZelConnectionDestruct(&local);
        ZelConnectionDestruct(&far);
        if (!ok) {
            ZelMediaDestruct(&test);
            return;
        }
        sender_ = Register(20, true);
        receiver_ = static_cast<ZelClientReceiver *>(Register(30, false));
        // 96 is the payload type under which both ends were described above, and the one the
        // receive benchmark writes into its datagrams.
        ok_ = sender_ != nullptr && receiver_ != nullptr &&
              ZelClientSenderSelectCodec(static_cast<ZelClientSender *>(sender_), &test, 96);
        ZelMediaDestruct(&test);
        if (ok_) {
            ZelString id;
            ZelStringConstructCStr(&id, "mic", heap);
            // Names the source by the same "mic" that Register gave the local one.
            ok_ = ZelClientMediaSessionShowLocalSource(&session_, &id, nullptr);
            ZelStringDestruct(&id);
        }
    }
    ~Bed()
    {
        // The session goes before the registry because it was constructed with the registry's
        // address. The timer manager it also uses belongs to bed_, a member, and so lasts until
        // this body has finished.
        if (made_) ZelClientMediaSessionDestruct(&session_);
        ZelCodecRegistryDestruct(&registry_);
    }
    Bed(const Bed &) = delete;
    Bed &operator=(const Bed &) = delete;
    bool ok() const { return ok_; }
    ZelClientSender *sender() { return static_cast<ZelClientSender *>(sender_); }
    ZelClientReceiver *receiver() { return receiver_; }
    // Valid only when ok() is true. The bed creates a single line, so the first connection is the
    // one both benchmarks use.
    ZelMediaConnection *connection() { return &session_.connections.begin->connection; }

private:
    // Returns a void pointer so that one function serves both directions; the caller must cast it
    // to the sender or the receiver according to `local`.
    void *Register(ZelUint32 ssrc, bool local)
    {
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelString id;
        ZelStringConstructCStr(&id, local ? "mic" : "far", heap);
        ZelSource s;
        ZelSourceConstruct(&s, ZEL_SOURCETYPE_InteractiveAudio, &id, heap);
        ZelStringDestruct(&id);
        s.ssrcMaps.begin->primarySsrc = ssrc;
        void *made = local ? static_cast<void *>(ZelClientMediaSessionRegisterLocalSource(&session_, &s, nullptr, nullptr, nullptr))
                           : static_cast<void *>(ZelClientMediaSessionRegisterRemoteSource(&session_, &s, nullptr, nullptr));
        ZelSourceDestruct(&s);
        return made;
    }

    zeltest::MediaConnectionBed bed_;
    ZelCodecRegistry registry_{};
    ZelClientMediaSession session_;
    zeltest::MediaSessionOwner owner_;
    void *sender_ = nullptr;
    ZelClientReceiver *receiver_ = nullptr;
    bool made_ = false, ok_ = false;
};

void SenderSend(benchmark::State &state, bool cache)
{
    // Declared before the bed, so its port is known when the session connects and it is closed
    // only after the session is gone.
    zelbench::UnreadSocket sink;
    Bed bed("127.0.0.1:" + std::to_string(sink.port));
    if (!bed.ok()) {
        state.SkipWithError("session");
        return;
    }
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, kPayload, ZelAllocatorGetDefault());
    std::memset(payload.data, 0x55, kPayload);
    payload.length = kPayload;
    ZelClientEncodedPacketInfo info{};
    // At the 8000 Hz clock of the test codec, 160 ticks are 160 / 8000 = 20 ms of audio for each
    // packet.
    info.timestampIncrement = 160;
    info.marker = 1;
    info.captureTime = 1;
    info.cache = cache;
    long bytes = 0;
    // The results are only summed here and checked once after the loop, so a run in which no
    // packet went out is reported as an error and not as a fast time.
    for (auto _ : state) bytes += ZelClientSenderSendEncodedFrame(bed.sender(), &payload, &info, 0, false);
    if (bytes == 0) state.SkipWithError("nothing sent");
    state.SetItemsProcessed(state.iterations());
    ZelDataBufferDestruct(&payload);
}

void BM_ClientSenderSendEncodedFrame(benchmark::State &state) { SenderSend(state, false); }
void BM_ClientSenderSendEncodedFrameCached(benchmark::State &state) { SenderSend(state, true); }

void BM_BareSendto(benchmark::State &state)
{
    zelbench::UnreadSocket sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(sink.port));
    // The first byte gives RTP version 2 and the second payload type 96; the other 170 bytes are
    // zero.
    unsigned char packet[12 + kPayload] = {0x80, 96};
    for (auto _ : state)
        benchmark::DoNotOptimize(sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to));
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

void BM_ClientReceiverReceivePacket(benchmark::State &state)
{
    Bed bed("127.0.0.1:9"); // nothing is sent
    if (!bed.ok()) {
        state.SkipWithError("session");
        return;
    }
    ZelSocket rx{-1, 0, -1};
    // Port 0 lets the kernel pick a free port, which is read back below as the address to send to.
    const ZelSocketAddress loopback = zelbench::Address("127.0.0.1:0");
    if (ZelSocketUdpConstructBound(&rx, &loopback) == nullptr) {
        state.SkipWithError("socket");
        return;
    }
    // A whole batch is sent before any of it is read, and the kernel drops datagrams that don't
    // fit in the receive buffer.
    zelbench::GrowReceiveBuffer(rx.handle);
    ZelSocketAddress to{};
    ZelSocketGetLocalAddress(&rx, &to);
    // RTP version 2, payload type 96, SSRC 30; the sequence number stays as sent.
    zelbench::Sender sender(12 + kPayload, char(0x80));
    sender.payload[1] = 96;
    sender.payload[11] = 30;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer datagram;
    ZelDataBufferConstruct(&datagram, 65536, heap);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, heap);
    // The library may call this function several times while it settles the iteration count, so
    // only the growth of the counter during this call proves anything.
    const int before = decoded;
    long packets = 0;
    for (auto _ : state) {
        // Sending the batch is kept out of the measured time; only reading and handling count.
        state.PauseTiming();
        sender.SendBatch(to);
        state.ResumeTiming();
        for (int i = 0; i < zelbench::kBatch; ++i) {
            sockaddr_storage from;
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(rx.handle, datagram.data, 65535, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // A failed read ends the batch early. Items are therefore counted in `packets`, not
            // worked out as iterations times the batch size.
            if (n < 0) break;
            datagram.length = static_cast<ZelUint>(n);
            ZelDataBuffer payload;
            // Constructed and destroyed for each datagram, so this cost is part of the measured
            // path.
            ZelDataBufferConstruct(&payload, 0, heap);
            if (ZelRtpHeaderAssignFromBuffer(&header, &datagram, 0, &payload)) {
                ZelMediaPayload media;
                if (ZelMediaPayloadConstructFromPayload(&media, &header, &payload, bed.connection(), heap)) {
                    ZelClientReceiverReceivePacket(bed.receiver(), bed.connection(), &header, &media);
                    ZelMediaPayloadDestruct(&media);
                }
            }
            ZelDataBufferDestruct(&payload);
            ++packets;
        }
    }
    // Without this check, a session that dropped every packet would look like a very fast one.
    if (decoded == before) state.SkipWithError("nothing decoded");
    state.SetItemsProcessed(packets);
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&datagram);
    ZelSocketClose(&rx);
}

void BM_BareRecvfrom(benchmark::State &state) { zelbench::BareRecvfrom(state, true, char(0x80)); }

BENCHMARK(BM_ClientSenderSendEncodedFrame);
BENCHMARK(BM_ClientSenderSendEncodedFrameCached);
BENCHMARK(BM_BareSendto);
BENCHMARK(BM_ClientReceiverReceivePacket);
// 12 header bytes and 160 payload bytes make the 172 bytes that the receive benchmark reads.
BENCHMARK(BM_BareRecvfrom)->Arg(12 + kPayload);

} // namespace
