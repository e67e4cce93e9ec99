// link: zel_web zel_testtransport zel_base zel_transport
// Websocket frame throughput. Encoding: one masked frame of the given payload size built and
// handed to an inner connection that drops it. Decoding: a server stream of unmasked binary
// frames of the given payload size, 64 KB per arrival, read by an open connection and delivered
// to a data callback that only counts. Bytes per second count payload bytes.
// Run: taskset -c N build/bench/bench/ZelWebsocket_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Web/ZelWeb.h"
#include "Web/ZelWebsocketConnection.h"
#include "common/ZelFakeTransport.h"


namespace {

ZelAllocator *Heap()
{
    // One static allocator serves the whole program, so the pointer stays valid for everything
    // built on it; the free callback ignores the size because std::free needs none.
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

void BM_EncodeFrame(benchmark::State &state)
{
    ZelWebInitialize();
    // Only Send is filled in and the other entries stay null, so the timed path must call nothing
    // else on the inner connection.
    static ZelTransportConnectionPlugIn drop{};
    drop.Send = [](ZelTransportConnection *, const void *, ZelUint) -> ZelBool { return true; };
    ZelTransportConnection sink{&drop};
    ZelWebsocketConnectionImpl impl;
    // The connection is never constructed: it is zeroed and then given just the inner connection,
    // the masking flag and the allocator. If the frame sender comes to read another field, that
    // field has to be set here too.
    std::memset(static_cast<void *>(&impl), 0, sizeof impl);
    impl.connection = &sink;
    impl.maskOutgoing = true;
    impl.allocator = Heap();
    const std::string payload(static_cast<std::size_t>(state.range(0)), 'p');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ZelWebsocketConnectionSendFrame_(&impl, payload.data(), payload.size(), ZEL_WEBSOCKET_OPCODE_Binary, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    ZelWebUninitialize();
}
// The sizes cover the three length encodings: 16 and 125 fit the 7-bit field, 1024 takes the
// 16-bit one, and 65536, one above its maximum, takes the 64-bit one.
BENCHMARK(BM_EncodeFrame)->Arg(16)->Arg(125)->Arg(1024)->Arg(65536);

struct Server {
    // Must stay the first member: NewConnection casts the receiver pointer back to Server.
    ZelTransportReceiver receiver;
    ZelTransportConnection *connection;
};

void BM_DecodeFrames(benchmark::State &state)
{
    ZelWebInitialize();
    {
        // The inner scope destroys the fake transport before ZelWebUninitialize runs.
        ZelFakeTransport fake;
        static ZelTransportReceiverPlugIn table{};
        table.NewConnection = [](ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c,
                                 ZelTransport *) -> void * {
            reinterpret_cast<Server *>(r)->connection = c;
            return r;
        };
        table.ConnectionClosed = [](ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {};
        table.ProcessData = [](ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint,
                               ZelBool, const ZelSocketPacketInfo *) {};
        Server server{&table, nullptr};
        ZelTransportSocket *listening = fake.CreateSocket(5000);
        ZelSocketStatus status;
        listening->plugIn->Start(listening, &server.receiver, &status);
        ZelWebsocketClient client;
        ZelWebsocketClientConstruct(&client, fake.transport(), nullptr, Heap());
        ZelHttpRequest request;
        ZelHttpRequestConstruct(&request, "ws://127.0.0.1:5000/", "GET", Heap());
        std::size_t delivered = 0;
        ZelWebsocketConnection handle;
        ZelWebsocketConnectionConstruct(
            &handle, &client, &request, nullptr,
            [](ZelWebsocketConnection *, const ZelDataBuffer *d, ZelBool, ZelBool, void *u) {
                *static_cast<std::size_t *>(u) += d->length;
            },
            nullptr, &delivered);
        ZelHttpRequestDestruct(&request);
        // Open the connection without the handshake's round trip: the reader is what is measured.
        auto *impl = static_cast<ZelWebsocketConnectionImpl *>(ZelSharedPtrGet(&handle));
        impl->state = ZEL_WEBSOCKETSTATE_Open;

        const auto size = static_cast<std::size_t>(state.range(0));
        // 0x82 is the final-fragment bit (0x80) with the binary opcode (2), so each frame is a
        // complete message.
        std::string frame(1, static_cast<char>(0x82));
        if (size <= 125) {
            frame += static_cast<char>(size);
        } else {
            // 126 announces a 16-bit big-endian length: 1024 becomes 126, 4, 0. The mask bit stays
            // clear, as in frames from a server.
            frame += static_cast<char>(126);
            frame += static_cast<char>(size >> 8);
            frame += static_cast<char>(size);
        }
        frame += std::string(size, 'd');
        std::string stream;
        while (stream.size() + frame.size() <= 65536) stream += frame;
        const std::size_t payloadPerArrival = stream.size() / frame.size() * size;
        for (auto _ : state)
            ZelWebsocketConnectionDataReceived_(&client.receiver, impl->connection, &impl->self,
                                                reinterpret_cast<const ZelUint8 *>(stream.data()),
                                                static_cast<ZelUint>(stream.size()), false, nullptr);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payloadPerArrival));
        // Equals payloadPerArrival when every frame reaches the callback, for example 58240 for
        // 16-byte payloads; max keeps the divisor above zero.
        state.counters["delivered_per_arrival"] =
            static_cast<double>(delivered) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
        // Teardown runs from the inside out: the connection is closed and destructed before the
        // client it was constructed with.
        ZelWebsocketConnectionClose(&handle, 1000, nullptr);
        ZelWebsocketConnectionDestruct(&handle);
        ZelWebsocketClientDestruct(&client);
    }
    ZelWebUninitialize();
}
// Sizes must stay below 65536: the header built above has no 64-bit length, and a frame over 65536
// bytes would leave the stream empty.
BENCHMARK(BM_DecodeFrames)->Arg(16)->Arg(125)->Arg(1024)->Arg(16384);

} // namespace
