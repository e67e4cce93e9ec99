// link: zel_base OpenSSL::Crypto
// Throughput of MD5, SHA-1, HMAC-SHA1 and AES-128 counter mode, on the accelerated and the portable
// paths, against OpenSSL's EVP interface on the same buffers. Sizes: a websocket handshake or
// STUN message, an RTP packet, and a large buffer. SHA-1, HMAC-SHA1 and counter mode also carry
// the figure of `openssl speed` for the same algorithm and size, measured in the same run (the
// counter "openssl_speed", bytes per second; left out where the command is missing). The
// random sources are measured against OpenSSL's RAND_bytes.
// Set-up per message, which decides the 64-byte pairs: both sides start every digest afresh,
// and OpenSSL's digests are fetched from its provider once, outside the loop (EVP_MD_fetch, then
// EVP_DigestInit_ex2 per message), so that neither side looks its algorithm up per message. What
// still differs is each interface's own cost: OpenSSL's HMAC starts each message with
// EVP_MAC_init on the kept key, where ours resets to the key's pads worked out at construction,
// and its counter mode takes each packet's counter through EVP_EncryptInit_ex, where ours takes
// it as an argument of the call.
// Run: taskset -c N build/bench/bench/ZelCrypto_bench (a Release tree: docs/benchmarks.md).
#include "Crypto/ZelAes.h"
#include "Crypto/ZelCrypto.h"
#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelCtrDrbg.h"
#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelMd5.h"
#include "Crypto/ZelRandomSource.h"
#include "Crypto/ZelSha1.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<ZelUint8> Buffer(size_t n)
{
    std::vector<ZelUint8> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = ZelUint8(i * 131 + 7);
    return b;
}

// Bytes per second that `openssl speed` reports for one algorithm (its arguments, such as
// "-evp sha1") on buffers of one size, measured once per run; negative when the command is
// missing or says nothing usable.
double OpenSslSpeed(const std::string &algorithm, int64_t size)
{
    static std::map<std::pair<std::string, int64_t>, double> measured;
    const auto key = std::make_pair(algorithm, size);
    if (auto it = measured.find(key); it != measured.end()) return it->second;
    const std::string command = "command -v openssl >/dev/null 2>&1 && openssl speed -seconds 1 -mr -bytes " +
                                std::to_string(size) + " " + algorithm + " 2>/dev/null";
    double figure = -1;
    if (FILE *out = popen(command.c_str(), "r")) {
        // The machine-readable result line: "+F:<index>:<name>:<bytes per second>".
        char line[512];
        while (std::fgets(line, sizeof(line), out) != nullptr) {
            const std::string text(line);
            if (text.rfind("+F:", 0) != 0) continue;
            const size_t colon = text.rfind(':');
            char *end = nullptr;
            const double value = std::strtod(text.c_str() + colon + 1, &end);
            if (end != text.c_str() + colon + 1 && value > 0) figure = value;
        }
        pclose(out);
    }
    measured[key] = figure;
    return figure;
}

// Adds the reference figure, when there is one, beside the benchmark's own throughput.
void ReportOpenSslSpeed(benchmark::State &state, const char *algorithm)
{
    const double figure = OpenSslSpeed(algorithm, state.range(0));
    if (figure > 0) state.counters["openssl_speed"] = benchmark::Counter(figure, benchmark::Counter::kDefaults,
                                                                         benchmark::Counter::kIs1024);
}

// Argument 1 chooses the path: 0 the processor's, 1 the portable one, 2 the processor's without
// the SHA extensions and the 256-bit AES instructions (SHA-1's vector schedule, counter mode on
// 128-bit AES-NI).
bool UsePath(benchmark::State &state)
{
    static const bool selected = ZelAesSelectImplementation();
    const ZelUint allowed[] = {ZEL_CRYPTO_CPU_ALL, 0, ZEL_CRYPTO_CPU_ALL & ~ZelUint(ZEL_CRYPTO_CPU_SHA | ZEL_CRYPTO_CPU_VAES)};
    const char *names[] = {"accelerated", "portable", "without SHA or VAES"};
    const auto path = static_cast<std::size_t>(state.range(1));
    if (!selected || !ZelCryptoCpuRestrict(allowed[path])) {
        state.SkipWithError("selection failed");
        return false;
    }
    state.SetLabel(names[path]);
    return true;
}

void BM_Md5(benchmark::State &state)
{
    const auto data = Buffer(size_t(state.range(0)));
    ZelUint8 digest[16];
    for (auto _ : state) {
        ZelMd5 c;
        ZelMd5Construct(&c);
        ZelMd5Update(&c, data.data(), data.size());
        ZelMd5Final(&c, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OpenSslMd5(benchmark::State &state)
{
    const auto data = Buffer(size_t(state.range(0)));
    ZelUint8 digest[EVP_MAX_MD_SIZE];
    EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int n = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sha1(benchmark::State &state)
{
    if (!UsePath(state)) return;
    const auto data = Buffer(size_t(state.range(0)));
    ZelUint8 digest[20];
    for (auto _ : state) {
        ZelSha1 c;
        ZelSha1Construct(&c);
        ZelSha1Update(&c, data.data(), data.size());
        ZelSha1Final(&c, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    ReportOpenSslSpeed(state, "-evp sha1");
}

void BM_OpenSslSha1(benchmark::State &state)
{
    const auto data = Buffer(size_t(state.range(0)));
    ZelUint8 digest[EVP_MAX_MD_SIZE];
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int n = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// One MAC per message under a key set up once, as STUN and SRTP do.
void BM_HmacSha1(benchmark::State &state)
{
    if (!UsePath(state)) return;
    const auto data = Buffer(size_t(state.range(0)));
    const auto key = Buffer(20);
    ZelHmacSha1 h;
    ZelHmacSha1Construct(&h, key.data(), key.size());
    ZelUint8 mac[20];
    for (auto _ : state) {
        ZelHmacSha1Reset(&h);
        ZelHmacSha1Update(&h, data.data(), data.size());
        ZelHmacSha1Final(&h, mac, sizeof(mac));
        benchmark::DoNotOptimize(mac);
    }
    ZelHmacSha1Destruct(&h);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    ReportOpenSslSpeed(state, "-hmac sha1");
}

void BM_OpenSslHmacSha1(benchmark::State &state)
{
    const auto data = Buffer(size_t(state.range(0)));
    const auto key = Buffer(20);
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    char digestName[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0), OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    ZelUint8 out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        size_t n = 0;
        EVP_MAC_init(ctx, nullptr, 0, nullptr); // same key, new message
        EVP_MAC_update(ctx, data.data(), data.size());
        EVP_MAC_final(ctx, out, &n, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_AesCtr(benchmark::State &state)
{
    if (!UsePath(state)) return;
    auto data = Buffer(size_t(state.range(0)));
    const auto key = Buffer(16), counter = Buffer(16);
    ZelAesKey record;
    ZelAesKeyConstruct(&record, key.data(), key.size());
    for (auto _ : state) {
        ZelAesCtrEncrypt(&record, counter.data(), data.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    ZelAesKeyDestruct(&record);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    ReportOpenSslSpeed(state, "-evp aes-128-ctr");
}

// A fresh counter per packet, as the SRTP packet cipher uses it.
void BM_OpenSslAesCtr(benchmark::State &state)
{
    auto data = Buffer(size_t(state.range(0)));
    const auto key = Buffer(16), counter = Buffer(16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), nullptr);
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter.data());
        EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), int(data.size()));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// One generator request (at most 500 bytes) on the selected AES; argument 1 chooses the path.
void BM_CtrDrbgGenerate(benchmark::State &state)
{
    if (!UsePath(state)) return;
    static const bool crypto = ZelCryptoInitialize();
    ZelCtrDrbg g;
    if (!crypto || ZelCtrDrbgConstruct(&g, nullptr, 0) == nullptr) {
        state.SkipWithError("no generator");
        return;
    }
    std::vector<ZelUint8> out(size_t(state.range(0)));
    for (auto _ : state) {
        ZelCtrDrbgGenerate(&g, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    ZelCtrDrbgDestruct(&g);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The process-wide source: small requests out of the buffer, large ones generated directly.
void BM_RandomGetBytes(benchmark::State &state)
{
    static const bool ready = ZelRandomInitialize();
    if (!ready || !ZelCryptoForcePortable(false)) { // the processor's AES, whatever ran before
        state.SkipWithError("random module");
        return;
    }
    std::vector<ZelUint8> out(size_t(state.range(0)));
    for (auto _ : state) {
        ZelRandomGetBytes(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OpenSslRandBytes(benchmark::State &state)
{
    std::vector<ZelUint8> out(size_t(state.range(0)));
    for (auto _ : state) {
        RAND_bytes(out.data(), int(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Paths(benchmark::internal::Benchmark *b)
{
    for (int path : {0, 2, 1})
        for (int size : {64, 1500, 65536}) b->Args({size, path});
}

} // namespace

BENCHMARK(BM_Md5)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_Sha1)->Apply(Paths);
BENCHMARK(BM_OpenSslSha1)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_HmacSha1)->Apply(Paths);
BENCHMARK(BM_OpenSslHmacSha1)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_AesCtr)->Apply(Paths);
BENCHMARK(BM_OpenSslAesCtr)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_CtrDrbgGenerate)->Args({16, 0})->Args({500, 0})->Args({16, 1})->Args({500, 1});
BENCHMARK(BM_RandomGetBytes)->Arg(16)->Arg(500)->Arg(4096);
BENCHMARK(BM_OpenSslRandBytes)->Arg(16)->Arg(500)->Arg(4096);
