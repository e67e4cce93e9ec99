// link: zel_base OpenSSL::Crypto
// The key derivation of a SCRAM-SHA-1 login (PBKDF2 with HMAC-SHA1, RFC 8018) at the iteration
// counts servers ask for: ours against OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 on the same password and
// salt, one 20-byte block as SCRAM takes. Both results are compared once before timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

#include "Crypto/ZelPbkdf2.h"

namespace {

constexpr char kPassword[] = "wonderland";
constexpr unsigned char kSalt[] = {0x41, 0x25, 0xc2, 0x47, 0xe4, 0x3a, 0xb1, 0xe9, 0x3c, 0x6d, 0xff, 0x76};

void Ours(benchmark::State &state)
{
    const auto iterations = static_cast<ZelUint32>(state.range(0));
    unsigned char out[20], reference[20];
    PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, static_cast<int>(iterations), sizeof reference,
                           reference);
    if (!ZelPbkdf2Sha1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, iterations, out, sizeof out) ||
        std::memcmp(out, reference, sizeof out) != 0)
        std::abort();
    for (auto _ : state) {
        ZelPbkdf2Sha1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, iterations, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}

void Openssl(benchmark::State &state)
{
    const int iterations = static_cast<int>(state.range(0));
    unsigned char out[20];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, iterations, sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(Ours)->Arg(4096)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Openssl)->Arg(4096)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
