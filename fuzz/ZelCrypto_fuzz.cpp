// link: zel_base OpenSSL::Crypto
// Feeds arbitrary bytes, cut into arbitrary pieces, to MD5, SHA-1, HMAC-SHA1 and AES counter
// mode, on the accelerated paths (with and without the SHA extensions and 256-bit AES) and the
// portable ones in turn, and checks every result against OpenSSL's one-shot computation of the
// same thing.
#include "Crypto/ZelAes.h"
#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelMd5.h"
#include "Crypto/ZelSha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelFuzz.h"

namespace {

// Reads the input front to back; past the end every read gives zeros.
struct Reader {
    const uint8_t *data;
    size_t size;
    uint8_t Byte()
    {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    size_t Take(size_t n) { return n < size ? n : size; }
};

// The piece lengths come from a second stream: small pieces mostly, a whole-block run now
// and then.
struct Cutter {
    Reader lengths;
    size_t Next(size_t remaining)
    {
        const uint8_t b = lengths.Byte();
        size_t n = (b & 0x80) ? size_t(b & 0x7f) * 64 + (b & 3) : size_t(b & 0x7f);
        if (lengths.size == 0) n = remaining; // the stream ran out: the rest in one piece
        return n < remaining ? n : remaining;
    }
};

template <typename Update>
void FeedInPieces(const uint8_t *data, size_t size, Cutter &cutter, Update update)
{
    size_t at = 0;
    while (at < size) {
        const size_t n = cutter.Next(size - at);
        CHECK(update(data + at, n));
        at += n;
    }
}

void CheckDigests(const uint8_t *message, size_t size, Cutter cutter)
{
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int n = 0;

    ZelMd5 md5;
    ZelMd5Construct(&md5);
    FeedInPieces(message, size, cutter, [&](const uint8_t *p, size_t k) { return ZelMd5Update(&md5, p, k); });
    uint8_t md5Digest[16];
    CHECK(ZelMd5Final(&md5, md5Digest));
    CHECK(!ZelMd5Update(&md5, message, size));
    CHECK(EVP_Digest(message, size, expected, &n, EVP_md5(), nullptr) == 1 && n == 16);
    CHECK(std::memcmp(md5Digest, expected, 16) == 0);

    ZelSha1 sha1;
    ZelSha1Construct(&sha1);
    FeedInPieces(message, size, cutter, [&](const uint8_t *p, size_t k) { return ZelSha1Update(&sha1, p, k); });
    uint8_t sha1Digest[20];
    CHECK(ZelSha1Final(&sha1, sha1Digest));
    CHECK(EVP_Digest(message, size, expected, &n, EVP_sha1(), nullptr) == 1 && n == 20);
    CHECK(std::memcmp(sha1Digest, expected, 20) == 0);
}

void CheckHmac(const uint8_t *key, size_t keyLength, const uint8_t *message, size_t size, Cutter cutter,
               size_t macLength)
{
    ZelHmacSha1 hmac;
    CHECK(ZelHmacSha1Construct(&hmac, key, keyLength) == &hmac);
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const uint8_t kNoKey = 0;
    CHECK(HMAC(EVP_sha1(), keyLength ? key : &kNoKey, int(keyLength), message, size, expected, &n) != nullptr);
    // Twice: the second message after a reset must give the same MAC.
    for (int round = 0; round < 2; ++round) {
        FeedInPieces(message, size, cutter, [&](const uint8_t *p, size_t k) { return ZelHmacSha1Update(&hmac, p, k); });
        uint8_t mac[21];
        std::memset(mac, 0xee, sizeof(mac));
        CHECK(ZelHmacSha1Final(&hmac, mac, macLength));
        CHECK(std::memcmp(mac, expected, macLength) == 0);
        CHECK(mac[macLength] == 0xee);
        CHECK(ZelHmacSha1Reset(&hmac));
    }
    ZelHmacSha1Destruct(&hmac);
}

void CheckCounterMode(const uint8_t *key, size_t keyLength, const uint8_t *counter, const uint8_t *message,
                      size_t size, Cutter cutter)
{
    ZelAesKey record;
    CHECK(ZelAesKeyConstruct(&record, key, keyLength) == &record);
    std::vector<uint8_t> expected(size + 16);
    const EVP_CIPHER *cipher = keyLength == 16 ? EVP_aes_128_ctr() : keyLength == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    CHECK(EVP_EncryptInit_ex(ctx, cipher, nullptr, key, counter) == 1);
    CHECK(EVP_EncryptUpdate(ctx, expected.data(), &n, message, int(size)) == 1 && size_t(n) == size);
    EVP_CIPHER_CTX_free(ctx);

    // One call into a separate buffer, then pieces of whole blocks in place, each with the
    // counter advanced by the blocks before it (128-bit big-endian addition).
    std::vector<uint8_t> out(size);
    CHECK(ZelAesCtrEncrypt(&record, counter, message, out.data(), size));
    CHECK(size == 0 || std::memcmp(out.data(), expected.data(), size) == 0);

    std::vector<uint8_t> inPlace(message, message + size);
    uint8_t block[16];
    std::memcpy(block, counter, 16);
    size_t at = 0;
    while (at < size) {
        size_t pieceBlocks = cutter.Next(size) / 16 + 1;
        const size_t piece = pieceBlocks * 16 < size - at ? pieceBlocks * 16 : size - at;
        CHECK(ZelAesCtrEncrypt(&record, block, inPlace.data() + at, inPlace.data() + at, piece));
        at += piece;
        for (size_t b = 0; b < pieceBlocks; ++b)
            for (int i = 15; i >= 0 && ++block[i] == 0; --i) {
            }
    }
    CHECK(size == 0 || std::memcmp(inPlace.data(), expected.data(), size) == 0);
    ZelAesKeyDestruct(&record);
    CHECK(!ZelAesEncryptBlock(&record, counter, block));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool selected = ZelAesSelectImplementation();
    CHECK(selected);
    Reader in{data, size};
    const uint8_t control = in.Byte();
    // Bit 0 takes the portable paths; else bit 2 withholds the SHA extensions and 256-bit AES.
    const ZelUint wide = ZEL_CRYPTO_CPU_SHA | ZEL_CRYPTO_CPU_VAES;
    CHECK(ZelCryptoCpuRestrict((control & 1) ? 0u : (control & 4) ? ZEL_CRYPTO_CPU_ALL & ~wide : ZEL_CRYPTO_CPU_ALL));

    // Layout: control, key length, MAC length, 16 counter bytes, the cut stream length, the
    // cut stream, the key, the message (the rest).
    const size_t keyLength = in.Byte();
    const size_t macLength = in.Byte() % 21;
    uint8_t counter[16] = {};
    for (uint8_t &b : counter) b = in.Byte();
    if (control & 2) std::memset(counter + 8, 0xff, 7); // near the 2^64 boundary often
    const size_t cutLength = in.Take(in.Byte());
    Cutter cutter{Reader{in.data, cutLength}};
    in.data += cutLength;
    in.size -= cutLength;
    const size_t k = in.Take(keyLength);
    std::vector<uint8_t> key(in.data, in.data + k); // its own allocation: reads past it are caught
    in.data += k;
    in.size -= k;
    const std::vector<uint8_t> message(in.data, in.data + in.size);

    CheckDigests(message.data(), message.size(), cutter);
    CheckHmac(key.data(), key.size(), message.data(), message.size(), cutter, macLength);
    static const size_t kAesKeyLengths[] = {16, 24, 32};
    uint8_t aesKey[32] = {};
    if (!key.empty()) std::memcpy(aesKey, key.data(), key.size() < 32 ? key.size() : 32);
    CheckCounterMode(aesKey, kAesKeyLengths[(control >> 2) % 3], counter, message.data(), message.size(), cutter);
    return 0;
}
