// link: zel_crypto zel_os OpenSSL::Crypto
// Throughput of MD5, SHA-1, HMAC-SHA1 and AES-128 counter mode, on the accelerated and the portable
// paths, against OpenSSL's EVP interface on the same buffers. Sizes: a websocket handshake or
// STUN message, an RTP packet, and a large buffer.
#include "Crypto/ZelAes.h"
#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelMd5.h"
#include "Crypto/ZelSha1.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<ZelUint8> Buffer(size_t n)
{
    std::vector<ZelUint8> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = ZelUint8(i * 131 + 7);
    return b;
}

// Argument 1 chooses the path: 0 the processor's, 1 the portable one.
bool UsePath(benchmark::State &state)
{
    static const bool selected = ZelAesSelectImplementation();
    if (!selected || !ZelCryptoForcePortable(state.range(1) != 0)) {
        state.SkipWithError("selection failed");
        return false;
    }
    state.SetLabel(state.range(1) ? "portable" : "accelerated");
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
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int n = 0;
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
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
}

void BM_OpenSslSha1(benchmark::State &state)
{
    const auto data = Buffer(size_t(state.range(0)));
    ZelUint8 digest[EVP_MAX_MD_SIZE];
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int n = 0;
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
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

void Paths(benchmark::internal::Benchmark *b)
{
    for (int path : {0, 1})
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
