// link: zel_web zel_transport zel_base
// Chunked response framing: a 768 KB body in chunks of a given size, arriving in 16 KB reads
// (as from a stream socket) or all at once; the sized body of the same length for comparison.
// Bytes per second count the stream's bytes.
// Run: taskset -c N build/bench/bench/ZelHttp_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Web/ZelHttpConnection.h"
#include "ZelBenchHeap.h"

namespace {

constexpr std::size_t kBody = 768 * 1024;

std::string Chunked(std::size_t chunk)
{
    std::string s = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t done = 0; done < kBody; done += chunk) {
        std::size_t n = std::min(chunk, kBody - done);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        s += line;
        s.append(n, static_cast<char>('a' + done % 26));
        s += "\r\n";
    }
    return s + "0\r\n\r\n";
}

std::string Sized()
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'a');
}

void Frame(benchmark::State &state, const std::string &stream, std::size_t read)
{
    ZelHttpRequest request;
    ZelHttpRequestConstruct(&request, "http://h/x", "GET", zelbench::MallocHeap());
    ZelHttpResponse response;
    std::size_t delivered = 0;
    for (auto _ : state) {
        ZelHttpResponseConstruct(&response, zelbench::MallocHeap());
        ZelHttpConnection c;
        ZelHttpConnectionConstruct(&c, &delivered, nullptr, nullptr,
                                   [](ZelHttpRequest *, ZelHttpResponse *r, void *owner, ZelHttpConnection *) {
                                       *static_cast<std::size_t *>(owner) += r->body.length;
                                   },
                                   zelbench::MallocHeap(), false);
        c.request = &request; // a request that was sent
        c.response = &response;
        c.state = ZEL_HTTPCONNECTIONSTATE_AwaitingResponse;
        const auto *bytes = reinterpret_cast<const ZelUint8 *>(stream.data());
        for (std::size_t at = 0; at < stream.size(); at += read)
            ZelHttpConnectionDataReceived(&c, bytes + at, std::min(read, stream.size() - at));
        ZelHttpConnectionDestruct(&c);
        ZelHttpResponseDestruct(&response);
    }
    if (delivered != kBody * state.iterations()) state.SkipWithError("body not delivered");
    state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
    ZelHttpRequestDestruct(&request);
}

void BM_HttpChunked(benchmark::State &state)
{
    static std::string streams[3] = {Chunked(64), Chunked(1024), Chunked(16384)};
    const std::string &s = streams[state.range(0)];
    Frame(state, s, state.range(1) == 0 ? s.size() : static_cast<std::size_t>(state.range(1)));
}
// Chunks of 64 B, 1 KB and 16 KB; 16 KB reads, or the whole stream in one.
BENCHMARK(BM_HttpChunked)->ArgsProduct({{0, 1, 2}, {16384, 0}});

void BM_HttpSized(benchmark::State &state)
{
    static const std::string s = Sized();
    Frame(state, s, 16384);
}
BENCHMARK(BM_HttpSized);

} // namespace
