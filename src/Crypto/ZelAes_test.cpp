/*
 * Checks AES key expansion, single blocks and counter mode against published vectors and against
 * OpenSSL, once for each processor path in the list below. Encryption goes through the public
 * functions; decryption is reached through the slots of the operation table, since the header
 * offers no wrapper for it. Most tests expand a key into a record, run an operation and compare
 * bytes, while the last ones check what is refused: damaged records, and any use while the table
 * is empty. The selected implementation is process-wide state, so a test that switches or clears
 * it selects one again at its end.
 */
#include "Crypto/ZelAes.h"

#include "common/ZelCryptoTest.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace zel::crypto::test;

class ZelAesTest : public CryptoPathTest {};

// Each TEST_P below runs once per value here. The last path is the mixed case: blocks on AES-NI
// while counter mode stays off the vector code, so neither choice can be assumed from the other.
INSTANTIATE_TEST_SUITE_P(Paths, ZelAesTest,
                         ::testing::Values(CryptoPath::Accelerated, CryptoPath::WithoutShaOrVaes,
                                           CryptoPath::Portable, CryptoPath::AesNiWithTableCounter),
                         PathName);

// These expand to 11, 13 and 15 round keys, so looping over them covers every valid record size.
constexpr size_t kKeyLengths[] = {16, 24, 32};

// A key record that expands on construction and wipes itself.
struct Key {
    // The record points into its own storage, so a Key has to stay where it was built: a copied
    // Key would carry a pointer into the original, and operations would refuse it.
    ZelAesKey record;
    // A constructor can't use the ASSERT macros, which return from the enclosing function. A
    // failed expansion is therefore reported here and the test goes on with a record that later
    // calls should refuse.
    explicit Key(const Bytes &key) { EXPECT_EQ(ZelAesKeyConstruct(&record, key.data(), key.size()), &record); }
    ~Key() { ZelAesKeyDestruct(&record); }
};

// Since counter mode is its own inverse, the tests use this helper both to encrypt and to decrypt.
// It returns a value, which rules out ASSERT; a refused call is reported and gives the zero-filled
// buffer back.
Bytes Ctr(const ZelAesKey *key, const Bytes &counter, const Bytes &input)
{
    Bytes out(input.size());
    EXPECT_TRUE(ZelAesCtrEncrypt(key, counter.data(), input.data(), out.data(), input.size()));
    return out;
}

TEST_P(ZelAesTest, SelectsByTheAllowedFeatures)
{
    // The unrestricted features are read on purpose: the expectations combine what the processor
    // has with what the path allows, and are then compared with what was really selected. On a
    // processor without AES-NI all three flags come out false and the test still holds.
    const ZelUint cpu = ZelCryptoCpuDetectedFeatures();
    const bool aesNi = (cpu & ZEL_CRYPTO_CPU_AESNI) && GetParam() != CryptoPath::Portable;
    // The vector counter needs SSSE3 and SSE4.1 on top of AES-NI, so AES-NI blocks with a table
    // counter is a legitimate result, and not just on the path that asks for it.
    const bool vectorCounter = aesNi &&
                               (GetParam() == CryptoPath::Accelerated || GetParam() == CryptoPath::WithoutShaOrVaes) &&
                               (cpu & ZEL_CRYPTO_CPU_SSSE3) && (cpu & ZEL_CRYPTO_CPU_SSE41);
    // The 256-bit counter builds on the vector counter's conditions, and only the Accelerated path
    // leaves VAES allowed.
    const bool wideCounter = vectorCounter && GetParam() == CryptoPath::Accelerated && (cpu & ZEL_CRYPTO_CPU_VAES);
    EXPECT_EQ(ZelAesUsesAesNi(), aesNi);
    EXPECT_EQ(ZelAesCtrUsesAesNi(), vectorCounter);
    EXPECT_EQ(ZelAesCtrUsesVaes(), wideCounter);
    EXPECT_TRUE(ZelAesSelfTest());
}

TEST_P(ZelAesTest, Fips197AppendixC)
{
    const struct {
        const char *key, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const ZelAesImplementation *impl = ZelAesGetImplementation();
    for (const auto &c : cases) {
        Key key(FromHex(c.key));
        alignas(16) ZelUint8 out[16];
        ASSERT_TRUE(ZelAesEncryptBlock(&key.record, plain.data(), out));
        EXPECT_EQ(Bytes(out, out + 16), FromHex(c.cipher));
        ZelAesKey decrypt;
        // Decryption needs its own record, derived from the encryption record rather than from the
        // key bytes. It is wiped by hand below because it is a plain record, not a Key.
        ASSERT_EQ(impl->setDecryptKey(&decrypt, &key.record), &decrypt);
        const Bytes cipher = FromHex(c.cipher);
        ASSERT_TRUE(impl->decryptBlock(&decrypt, cipher.data(), out));
        EXPECT_EQ(Bytes(out, out + 16), plain);
        ZelAesKeyDestruct(&decrypt);
    }
}

TEST_P(ZelAesTest, Sp80038aCounterMode)
{
    // The counter ends in fe ff, so the second block already uses one ending in ff 00: these
    // vectors cover a carry out of the last byte as well as the cipher.
    const Bytes counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const struct {
        const char *key, *cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    for (const auto &c : cases) {
        Key key(FromHex(c.key));
        EXPECT_EQ(Ctr(&key.record, counter, plain), FromHex(c.cipher));
        EXPECT_EQ(Ctr(&key.record, counter, FromHex(c.cipher)), plain);
    }
}

TEST_P(ZelAesTest, KeyLengths)
{
    // Forty bytes back every length tried, so a refusal comes from the length check and not from a
    // short buffer.
    const Bytes bytes(40, 0x42);
    for (size_t length = 0; length <= 40; ++length) {
        ZelAesKey key;
        // The non-zero fill gives the wipe check at the end of the loop its meaning: for a refused
        // length, zeros left over from a fresh record would pass as wiped. It also has
        // ZelAesKeyDestruct handle a record whose pointer and count are garbage.
        std::memset(&key, 0x77, sizeof(key));
        ZelAesKey *result = ZelAesKeyConstruct(&key, bytes.data(), length);
        if (length == 16 || length == 24 || length == 32) {
            ASSERT_EQ(result, &key);
            EXPECT_EQ(key.roundKeyCount, length == 16 ? 11u : length == 24 ? 13u : 15u);
            EXPECT_EQ(reinterpret_cast<ZelUintPtr>(key.roundKeys) % 16, 0u);
            EXPECT_GE(key.roundKeys, key.storage);
            // Aligning the start skips at most 15 bytes, and the largest schedule takes 15 * 16 =
            // 240, so the 255 bytes of storage are just enough. Shrinking storage would break this
            // for some addresses.
            EXPECT_LE(key.roundKeys + 16 * key.roundKeyCount, key.storage + sizeof(key.storage));
        } else {
            EXPECT_EQ(result, nullptr) << length;
        }
        ZelAesKeyDestruct(&key);
        EXPECT_TRUE(AllZero(&key, sizeof(key)));
    }
}

// Single blocks of random keys of every size, from unaligned buffers and in place, against
// OpenSSL's ECB; decryption through the table's slots against OpenSSL's ECB decryption.
TEST_P(ZelAesTest, BlocksMatchOpenSsl)
{
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(197);
    const ZelAesImplementation *impl = ZelAesGetImplementation();
    for (size_t keyLength : kKeyLengths) {
        for (int round = 0; round < 50; ++round) {
            const Bytes keyBytes = RandomBytes(rng, keyLength);
            Key key(keyBytes);
            const Bytes plain = RandomBytes(rng, 16 * 8);
            // A null counter with the first flag false selects ECB; the last flag is true to
            // encrypt and false to decrypt, as in the call further down.
            const Bytes expected = OpenSslAesRun(keyBytes, nullptr, plain, false, true);
            ZelUint8 buffer[16 * 8 + 32];
            for (size_t block = 0; block < 8; ++block) {
                // Steps of 5 modulo 16 give the eight blocks eight different offsets: 0, 5, 10,
                // 15, 4, 9, 14, 3 in round 0. Adding the round shifts them, so over the rounds
                // each block meets every alignment. The highest offset, 15, ends at byte 31, well
                // inside the buffer.
                const size_t offset = (block * 5 + size_t(round)) % 16;
                std::memcpy(buffer + offset, plain.data() + 16 * block, 16);
                ASSERT_TRUE(ZelAesEncryptBlock(&key.record, buffer + offset, buffer + offset)); // in place
                ASSERT_EQ(Bytes(buffer + offset, buffer + offset + 16),
                          Bytes(expected.begin() + ptrdiff_t(16 * block), expected.begin() + ptrdiff_t(16 * block + 16)));
            }
            const Bytes cipher = RandomBytes(rng, 32);
            const Bytes decrypted = OpenSslAesRun(keyBytes, nullptr, cipher, false, false);
            ZelAesKey decrypt;
            ASSERT_EQ(impl->setDecryptKey(&decrypt, &key.record), &decrypt);
            ZelUint8 out[33];
            ASSERT_TRUE(impl->decryptBlock(&decrypt, cipher.data(), out + 1));
            ASSERT_TRUE(impl->decryptBlock(&decrypt, cipher.data() + 16, out + 17));
            ASSERT_EQ(Bytes(out + 1, out + 33), decrypted);
            // The decryption key derived into the encryption record itself.
            ZelAesKey same;
            ASSERT_EQ(ZelAesKeyConstruct(&same, keyBytes.data(), keyBytes.size()), &same);
            // Source and destination are the same record here, so the derivation must not
            // overwrite a round key it still has to read.
            ASSERT_EQ(impl->setDecryptKey(&same, &same), &same);
            ASSERT_TRUE(impl->decryptBlock(&same, cipher.data(), out));
            ASSERT_EQ(Bytes(out, out + 16), Bytes(decrypted.begin(), decrypted.begin() + 16));
            ZelAesKeyDestruct(&same);
            ZelAesKeyDestruct(&decrypt);
        }
    }
}

// Random lengths and counters, whole and partial blocks, against OpenSSL's counter mode; the
// counter block is left as it was, in place equals separate, and twice restores the input.
TEST_P(ZelAesTest, CounterModeMatchesOpenSsl)
{
    std::mt19937 rng(38);
    for (size_t keyLength : kKeyLengths) {
        // Length 300 is 18 whole blocks and 12 bytes, so the range runs past a sixteen-block group
        // and leaves every possible remainder along the way.
        for (size_t length = 0; length <= 300; ++length) {
            const Bytes keyBytes = RandomBytes(rng, keyLength);
            Key key(keyBytes);
            const Bytes counter = RandomBytes(rng, 16);
            const Bytes plain = RandomBytes(rng, length);
            const Bytes expected = OpenSslAesRun(keyBytes, counter.data(), plain, true, true);

            // The offset is at most 15, so at least 17 guard bytes follow the output. That is more
            // than a block, enough to show a partial last block being written out whole.
            Bytes buffer(length + 32, 0xee);
            const size_t offset = length % 16;
            ZelUint8 counterCopy[17];
            std::memcpy(counterCopy + 1, counter.data(), 16); // unaligned counter block
            ASSERT_TRUE(ZelAesCtrEncrypt(&key.record, counterCopy + 1, plain.data(), buffer.data() + offset, length));
            ASSERT_EQ(Bytes(buffer.begin() + ptrdiff_t(offset), buffer.begin() + ptrdiff_t(offset + length)), expected)
                << keyLength << " " << length;
            ASSERT_TRUE(std::all_of(buffer.begin() + ptrdiff_t(offset + length), buffer.end(),
                                    [](ZelUint8 b) { return b == 0xee; }));
            ASSERT_EQ(Bytes(counterCopy + 1, counterCopy + 17), counter);

            Bytes inPlace = plain;
            ASSERT_TRUE(ZelAesCtrEncrypt(&key.record, counter.data(), inPlace.data(), inPlace.data(), length));
            ASSERT_EQ(inPlace, expected);
            // The same starting counter gives the same key stream, so the second pass cancels the
            // first.
            ASSERT_TRUE(ZelAesCtrEncrypt(&key.record, counter.data(), inPlace.data(), inPlace.data(), length));
            ASSERT_EQ(inPlace, plain);
        }
    }
}

// Counters whose low 64 bits (and then all 128) run over within one call: the carry goes into
// the upper half, and all ones wraps to zero, as OpenSSL's 128-bit counter does.
TEST_P(ZelAesTest, CounterCarriesAcrossAllSixteenBytes)
{
    std::mt19937 rng(64);
    const char *counters[] = {
        "0123456789abcdefffffffffffffffff", // the 2^64 boundary at the first step
        "0123456789abcdeffffffffffffffffa", // ... inside the first eight-block group
        "0123456789abcdeffffffffffffffff8", // ... at the last block of the first group
        "0123456789abcdeffffffffffffffff7", // ... at the first block of the second group
        "0123456789abcdeffffffffffffffff0", // ... right after a sixteen-block group
        "0123456789abcdefffffffffffffffe9", // ... inside the second sixteen-block group
        "0123456789abcdeffffffffffffffff3", // ... in the middle of a long run
        "00000000000000fffffffffffffffffe", // the carry runs on into byte 6
        "ffffffffffffffffffffffffffffffff", // 2^128 wraps to zero
        "fffffffffffffffffffffffffffffff9",
        "000000000000000000000000fffffffe", // a 32-bit boundary, nothing special
    };
    for (size_t keyLength : kKeyLengths) {
        const Bytes keyBytes = RandomBytes(rng, keyLength);
        Key key(keyBytes);
        for (const char *hex : counters) {
            const Bytes counter = FromHex(hex);
            // The length decides whether a carry is reached. A counter ending in ff carries at its
            // second block, so 17 bytes suffice; one ending in e9 has 23 blocks before the wrap,
            // so only 16 * 41 + 9 bytes, which use 42 counter values, get there.
            for (size_t length : {size_t(16), size_t(17), size_t(64), size_t(100), size_t(16 * 8),
                                  size_t(16 * 20 + 5), size_t(16 * 41 + 9)}) {
                const Bytes plain = RandomBytes(rng, length);
                ASSERT_EQ(Ctr(&key.record, counter, plain), OpenSslAesRun(keyBytes, counter.data(), plain, true, true))
                    << hex << " " << length;
            }
        }
        // The block after the low half wraps: byte 7 goes up by one, bytes 8 to 15 are zero.
        const Bytes counter = FromHex("0000000000000007ffffffffffffffff");
        // XOR with zeros leaves the bare key stream, which can be compared directly with an
        // encrypted counter block.
        const Bytes zeros(32, 0);
        const Bytes stream = Ctr(&key.record, counter, zeros);
        // The expected second counter is written out by hand, so this check of the carry doesn't
        // depend on OpenSSL: 7 in byte 7 becomes 8 and the low half becomes zero.
        alignas(16) ZelUint8 next[16] = {0, 0, 0, 0, 0, 0, 0, 8}, expected[16];
        ASSERT_TRUE(ZelAesEncryptBlock(&key.record, next, expected));
        EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), Bytes(expected, expected + 16));
    }
}

TEST_P(ZelAesTest, CounterModeLengthZeroAndSeventeen)
{
    Key key(Bytes(16, 1));
    const Bytes counter(16, 0);
    Bytes out(40, 0xee);
    EXPECT_TRUE(ZelAesCtrEncrypt(&key.record, counter.data(), out.data(), out.data() + 1, 0));
    EXPECT_EQ(out, Bytes(40, 0xee));
    // With a good record, length 0 succeeds even with null buffers, so callers needn't
    // special-case empty data.
    EXPECT_TRUE(ZelAesCtrEncrypt(&key.record, counter.data(), nullptr, nullptr, 0));

    const Bytes zeros(17, 0);
    ASSERT_TRUE(ZelAesCtrEncrypt(&key.record, counter.data(), zeros.data(), out.data(), 17));
    alignas(16) ZelUint8 one[16] = {}, stream[16];
    // The counter is big-endian, so zero plus one sets the last byte. Byte 16 of the output must
    // be the first byte of that block's encryption, and byte 17 must keep its fill.
    one[15] = 1;
    ASSERT_TRUE(ZelAesEncryptBlock(&key.record, one, stream));
    EXPECT_EQ(out[16], stream[0]);
    EXPECT_EQ(out[17], 0xee);
}

// A record expanded while one implementation is selected serves the other one.
TEST_P(ZelAesTest, RecordsServeEitherImplementation)
{
    std::mt19937 rng(11);
    for (size_t keyLength : kKeyLengths) {
        const Bytes keyBytes = RandomBytes(rng, keyLength);
        const Bytes counter = RandomBytes(rng, 16);
        const Bytes plain = RandomBytes(rng, 200);
        Key key(keyBytes);
        const bool portable = GetParam() == CryptoPath::Portable;
        // Moves to the opposite choice after the key was expanded: the tables for most paths, the
        // processor's full feature set for Portable. The switch reselects AES and reruns its
        // known-answer tests, so a true result also means those passed.
        ASSERT_TRUE(ZelCryptoForcePortable(!portable));
        EXPECT_EQ(Ctr(&key.record, counter, plain), OpenSslAesRun(keyBytes, counter.data(), plain, true, true));
        alignas(16) ZelUint8 out[16];
        ASSERT_TRUE(ZelAesEncryptBlock(&key.record, plain.data(), out));
        EXPECT_EQ(Bytes(out, out + 16), OpenSslAesRun(keyBytes, nullptr, Bytes(plain.begin(), plain.begin() + 16),
                                                      false, true));
        ASSERT_TRUE(ZelCryptoForcePortable(portable));
    }
}

// Wiped, never expanded or byte-copied records are refused without a byte written.
TEST_P(ZelAesTest, BadRecordsAreRefused)
{
    const Bytes keyBytes(32, 9), counter(16, 0), input(48, 1);
    const ZelAesImplementation *impl = ZelAesGetImplementation();
    ZelAesKey wiped;
    ASSERT_NE(ZelAesKeyConstruct(&wiped, keyBytes.data(), 32), nullptr);
    ZelAesKeyDestruct(&wiped);

    Key source(keyBytes);
    ZelAesKey copied;
    // The copied pointer leads to a valid schedule while source lives, so the output would even be
    // right. The refusal has to come from the pointer not matching the record's own storage.
    std::memcpy(&copied, &source.record, sizeof(copied)); // still points into the source

    ZelAesKey badCount;
    ASSERT_NE(ZelAesKeyConstruct(&badCount, keyBytes.data(), 16), nullptr);
    // Twelve lies between the valid counts 11 and 13, so a plain range check would let it through.
    badCount.roundKeyCount = 12;

    for (const ZelAesKey *bad : std::initializer_list<const ZelAesKey *>{&wiped, &copied, &badCount, nullptr}) {
        Bytes out(48, 0xee);
        EXPECT_FALSE(ZelAesEncryptBlock(bad, input.data(), out.data()));
        EXPECT_FALSE(ZelAesCtrEncrypt(bad, counter.data(), input.data(), out.data(), 48));
        // The record is checked even when there is nothing to encrypt: length 0 doesn't turn a bad
        // record into a success.
        EXPECT_FALSE(ZelAesCtrEncrypt(bad, counter.data(), input.data(), out.data(), 0));
        EXPECT_FALSE(impl->decryptBlock(bad, input.data(), out.data()));
        EXPECT_EQ(out, Bytes(48, 0xee));
        ZelAesKey decrypt;
        EXPECT_EQ(impl->setDecryptKey(&decrypt, bad), nullptr);
    }
    // The copy holds real round keys of its own, so it is wiped separately; the Key destructor
    // only wipes source.
    ZelAesKeyDestruct(&copied);
    ZelAesKeyDestruct(&badCount);
}

TEST_P(ZelAesTest, NothingWorksWithoutASelectedImplementation)
{
    Key key(Bytes(16, 3));
    // From here until the table is filled again the checks are EXPECT, not ASSERT: returning early
    // would leave the process without AES. ZelCryptoCpuRestrict wouldn't repair that, as it
    // reselects only when an implementation is already in place.
    ZelAesClearImplementation();
    const ZelAesImplementation *impl = ZelAesGetImplementation();
    EXPECT_EQ(impl->setEncryptKey, nullptr);
    EXPECT_EQ(impl->encryptBlock, nullptr);
    EXPECT_EQ(impl->setDecryptKey, nullptr);
    EXPECT_EQ(impl->decryptBlock, nullptr);
    EXPECT_EQ(impl->ctrEncrypt, nullptr);
    ZelAesKey other;
    std::memset(&other, 0x33, sizeof(other));
    const Bytes keyBytes(16, 3), counter(16, 0), input(20, 1);
    EXPECT_EQ(ZelAesKeyConstruct(&other, keyBytes.data(), 16), nullptr);
    Bytes out(20, 0xee);
    EXPECT_FALSE(ZelAesEncryptBlock(&key.record, input.data(), out.data()));
    EXPECT_FALSE(ZelAesCtrEncrypt(&key.record, counter.data(), input.data(), out.data(), 20));
    // Length 0 is false here, unlike with an implementation selected, so a caller can't mistake an
    // empty table for a working one.
    EXPECT_FALSE(ZelAesCtrEncrypt(&key.record, counter.data(), input.data(), out.data(), 0));
    EXPECT_EQ(out, Bytes(20, 0xee));
    EXPECT_FALSE(ZelAesSelfTest());
    // Selecting again brings everything back, the record expanded earlier included.
    ASSERT_TRUE(ZelAesSelectImplementation());
    EXPECT_TRUE(ZelAesCtrEncrypt(&key.record, counter.data(), input.data(), out.data(), 20));
}

} // namespace
