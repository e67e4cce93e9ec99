// link: zel_cryptopluginsamples zel_base
// SRTP protect plus unprotect of one RTP packet (AES-128 or AES-256 counter mode, 80-bit
// HMAC-SHA1 tags) on libsrtp2 contexts made with our cipher and authenticator and with
// libsrtp2's built-in ones, the same packets and keys; and through the plug-in's session (which
// adds a copy into the caller's buffer each way). Ratio: built-in time / ours.
// Run: taskset -c N build/bench/bench/ZelSrtp_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "Samples/CryptoPluginSamples/SrtpPluginTestKit.h"

namespace {

const std::string kSalt = "saltsaltsalt14";

std::string Packet(std::size_t payload)
{
    std::string p = zeltest::Unhex("80600000000000010000abcd");
    p.append(payload, 'x');
    return p;
}

void SetSequence(std::string *p, std::uint32_t i)
{
    (*p)[2] = char(i >> 8);
    (*p)[3] = char(i);
    (*p)[7] = char(i >> 16); // the time stamp moves too, as in a stream
}

void Contexts(benchmark::State &state, bool builtin)
{
    if (!zeltest::SrtpModule::Up()) {
        state.SkipWithError("module");
        return;
    }
    const ZelUint32 bits = ZelUint32(state.range(0));
    const std::string key = std::string("0123456789abcdefFEDCBA9876543210").substr(0, bits / 8) + kSalt;
    zeltest::BuiltinSrtpContext out(bits, 80, key, true, builtin), in(bits, 80, key, false, builtin);
    const std::string plain = Packet(std::size_t(state.range(1)));
    std::uint32_t i = 0;
    for (auto _ : state) {
        std::string p = plain;
        SetSequence(&p, ++i);
        if (!out.Protect(&p, false) || !in.Unprotect(&p, false)) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(p.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(1));
}

void BM_SrtpOurTypes(benchmark::State &state) { Contexts(state, false); }
void BM_SrtpBuiltinTypes(benchmark::State &state) { Contexts(state, true); }

void BM_SrtpPlugInSession(benchmark::State &state)
{
    if (!zeltest::SrtpModule::Up()) {
        state.SkipWithError("module");
        return;
    }
    const ZelUint32 bits = ZelUint32(state.range(0));
    zeltest::SrtpSuite suite(bits, 80, std::string("0123456789abcdefFEDCBA9876543210").substr(0, bits / 8), kSalt);
    SrtpPlugIn plugIn;
    ZelCryptoPlugIn *base = SrtpPlugInGetBase(SrtpPlugInConstruct(&plugIn, ZelAllocatorGetDefault()));
    ZelCryptoSession *s = base->ops->CreateSession(base);
    if (s == nullptr || !suite.SetLocal(s) || !suite.SetRemote(s)) {
        state.SkipWithError("session");
        return;
    }
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelDataBuffer wire, back;
    ZelDataBufferConstruct(&wire, 0, a);
    ZelDataBufferConstruct(&back, 0, a);
    std::string p = Packet(std::size_t(state.range(1)));
    std::uint32_t i = 0;
    for (auto _ : state) {
        SetSequence(&p, ++i);
        const struct iovec piece = {p.data(), p.size()};
        if (!s->ops->EncryptRtp(s, &piece, 1, &wire, a) || !s->ops->DecryptRtp(s, &wire, &back, a)) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(back.data);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(1));
    ZelDataBufferDestruct(&wire);
    ZelDataBufferDestruct(&back);
    base->ops->DestroySession(base, s);
    SrtpPlugInDestruct(&plugIn);
}

#define ZEL_SRTP_ARGS ->Args({128, 160})->Args({128, 1200})->Args({256, 1200})
BENCHMARK(BM_SrtpOurTypes) ZEL_SRTP_ARGS;
BENCHMARK(BM_SrtpBuiltinTypes) ZEL_SRTP_ARGS;
BENCHMARK(BM_SrtpPlugInSession) ZEL_SRTP_ARGS;

} // namespace
