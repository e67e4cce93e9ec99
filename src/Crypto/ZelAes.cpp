/*
 * Provides AES key expansion, single-block encryption and decryption, and counter mode in a
 * portable table form and an AES-NI form, with a wider VAES form for counter mode alone.
 * ZelAesSelectImplementation picks functions by CPU features, puts them in one process-wide table
 * and keeps them only if the known answers come out right. The exported key, block and counter
 * calls go through that table and fail while it is empty, so selection has to come first. All
 * forms write round keys as the same bytes at a 16-byte boundary inside the key record, which lets
 * one form use a record that another expanded. Block and counter functions refuse a record that
 * fails IsUsable.
 */
#include "Crypto/ZelAes.h"

#include "Crypto/ZelCryptoSupport.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

namespace {

constexpr ZelSizeT kBlock = ZEL_AES_BLOCK_SIZE;

// ---------------------------------------------------------------------------------------------
// Tables, all derived from GF(2^8) arithmetic (FIPS-197 sections 4 and 5).

constexpr ZelUint8 Xtime(ZelUint8 x)
{
    // Multiplies by x in the field: a shift, then a reduction by 0x11b if bit 7 was set. The cast
    // drops bit 8, so 0x1b is enough: 0x57 gives 0xae, and 0xae gives 0x5c ^ 0x1b = 0x47.
    return ZelUint8((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication with XOR as the addition. For 0x57 times 0x13, bits 0, 1 and 4 of b
// are set, so r becomes 0x57 ^ 0xae ^ 0x07 = 0xfe. The loop length depends on b, which is harmless
// here because the callers only build compile-time tables.
constexpr ZelUint8 GfMul(ZelUint8 a, ZelUint8 b)
{
    ZelUint8 r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr ZelUint8 Rotl8(ZelUint8 x, int n)
{
    // The operand is widened to int before the shift and the cast cuts it back: 0x81 turned by 1
    // is 0x102 | 0x01, which becomes 0x03.
    return ZelUint8((x << n) | (x >> (8 - n)));
}

constexpr std::array<ZelUint8, 256> MakeSbox()
{
    std::array<ZelUint8, 256> s{};
    for (int x = 0; x < 256; ++x) {
        // The multiplicative inverse is x^254 (0 maps to 0).
        ZelUint8 inv = 1, base = ZelUint8(x);
        // Square-and-multiply. 254 is 11111110 in binary, so the product takes x^2, x^4 and so on
        // up to x^128, whose exponents add up to 254, and leaves out x itself.
        for (int e = 254; e != 0; e >>= 1) {
            if (e & 1) inv = GfMul(inv, base);
            base = GfMul(base, base);
        }
        if (x == 0) inv = 0;
        // The affine step of the S-box. For x = 1 the inverse is 1, the five turned copies XOR to
        // 0x1f, and 0x1f ^ 0x63 gives 0x7c.
        s[ZelSizeT(x)] = ZelUint8(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<ZelUint8, 256> kSbox = MakeSbox();

constexpr std::array<ZelUint8, 256> MakeInvSbox()
{
    std::array<ZelUint8, 256> inv{};
    // The S-box is a permutation, so this fills each slot exactly once: kSbox[0x53] is 0xed, hence
    // kInvSbox[0xed] becomes 0x53.
    for (int x = 0; x < 256; ++x) inv[kSbox[ZelSizeT(x)]] = ZelUint8(x);
    return inv;
}

constexpr std::array<ZelUint8, 256> kInvSbox = MakeInvSbox();

// Checked while compiling, so a slip in the field arithmetic above stops the build instead of
// producing wrong ciphertext.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kSbox[0xff] == 0x16);
static_assert(kInvSbox[0x63] == 0x00);

// Puts b0 in the lowest byte, the order LoadLe32 gives: Word(1, 2, 3, 4) is 0x04030201. Each byte
// is widened before its shift, which keeps b3 out of a sign bit.
constexpr ZelUint32 Word(ZelUint8 b0, ZelUint8 b1, ZelUint8 b2, ZelUint8 b3)
{
    return ZelUint32(b0) | ZelUint32(b1) << 8 | ZelUint32(b2) << 16 | ZelUint32(b3) << 24;
}

// Columns are 32-bit words holding rows 0 to 3 from the least significant byte up, as the
// bytes of a block or round key lie in memory. Table n is table 0 turned by n bytes: the
// contribution of an input byte to the output column when it comes from row n.
using Tables = std::array<std::array<ZelUint32, 256>, 4>;

constexpr Tables MakeEncryptTables()
{
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const ZelUint8 s = kSbox[ZelSizeT(x)];
        // What a row 0 byte adds to its output column once it has passed the S-box and MixColumns:
        // factors 2, 1, 1, 3 from row 0 down. For x = 0, s is 0x63 and w is 0xa56363c6, so table 1
        // holds 0x6363c6a5.
        const ZelUint32 w = Word(GfMul(s, 2), s, s, GfMul(s, 3));
        for (int n = 0; n < 4; ++n) t[ZelSizeT(n)][ZelSizeT(x)] = std::rotl(w, 8 * n);
    }
    return t;
}

constexpr Tables MakeDecryptTables()
{
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const ZelUint8 s = kInvSbox[ZelSizeT(x)];
        // The same layout for decryption, with the inverse S-box and the InvMixColumns factors 14,
        // 9, 13 and 11.
        const ZelUint32 w = Word(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
        for (int n = 0; n < 4; ++n) t[ZelSizeT(n)][ZelSizeT(x)] = std::rotl(w, 8 * n);
    }
    return t;
}

constexpr Tables kTe = MakeEncryptTables();
constexpr Tables kTd = MakeDecryptTables();

// Successive doublings of 1 in the field, so 0x1b follows 0x80. ExpandKey indexes this by i / nk,
// which starts at 1 and reaches 10 for a 16-byte key; slot 0 is only a filler.
constexpr ZelUint8 kRcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// ---------------------------------------------------------------------------------------------
// Records.

constexpr ZelSizeT kHeaderEnd = offsetof(ZelAesKey, roundKeyCount) + sizeof(ZelUint);
// Together these keep AlignedStorage inside the record: rounding up from the header's end never
// lands before the storage, and with the full 15 bytes of padding the largest set of round keys
// still fits.
static_assert(offsetof(ZelAesKey, storage) <= kHeaderEnd);
static_assert(offsetof(ZelAesKey, storage) + sizeof(ZelAesKey::storage) >=
              kHeaderEnd + 15 + ZEL_AES_MAX_ROUND_KEYS * kBlock);

// Rounds the address of the header's end up to a multiple of 16: an end at 0x100c gives 0x1010,
// and one at 0x1010 stays. The result depends on where the record itself lies, so the same record
// at another address may keep its keys at another offset.
ZelUint8 *AlignedStorage(const ZelAesKey *key)
{
    const ZelUintPtr end = reinterpret_cast<ZelUintPtr>(key) + kHeaderEnd;
    const ZelUintPtr aligned = (end + 15) & ~ZelUintPtr(15);
    return const_cast<ZelUint8 *>(key->storage) + (aligned - reinterpret_cast<ZelUintPtr>(key->storage));
}

// The count is one more than the number of rounds (10, 12 or 14), because a round key is also
// applied before the first round. For another length the count is left unwritten.
bool CountForKeyLength(ZelSizeT length, ZelUint *count)
{
    switch (length) {
    case 16: *count = 11; return true;
    case 24: *count = 13; return true;
    case 32: *count = 15; return true;
    default: return false;
    }
}

// A record that block operations may use: a known round-key count, and round keys in its own
// storage (a record copied byte for byte would point into its source).
bool IsUsable(const ZelAesKey *key)
{
    if (key == nullptr) return false;
    // The round loops take their bounds from this count, so no other value may get through. A
    // record wiped by ZelAesKeyDestruct has count 0 and is refused.
    const ZelUint n = key->roundKeyCount;
    return (n == 11 || n == 13 || n == 15) && key->roundKeys == AlignedStorage(key);
}

inline ZelUint32 LoadLe32(const ZelUint8 *p)
{
    // Copying through memcpy lets p have any alignment, as callers' blocks and keys may.
    ZelUint32 v;
    std::memcpy(&v, p, 4);
    return v; // x86 is little-endian
}

inline void StoreLe32(ZelUint8 *p, ZelUint32 v)
{
    std::memcpy(p, &v, 4);
}

// FIPS-197 key expansion with SubWord given: the words land in the record's storage.
template <typename SubWordFn>
ZelAesKey *ExpandKey(ZelAesKey *key, const ZelUint8 *bytes, ZelSizeT length, SubWordFn subWord)
{
    ZelUint count = 0;
    // All arguments are checked before the record is touched, so a refused call leaves it as it
    // was.
    if (key == nullptr || bytes == nullptr || !CountForKeyLength(length, &count)) return nullptr;
    const ZelSizeT nk = length / 4;
    // Key lengths 16, 24 and 32 give nk = 4, 6 and 8 and 44, 52 and 60 words.
    const ZelSizeT words = 4 * ZelSizeT(count);
    ZelUint32 w[4 * ZEL_AES_MAX_ROUND_KEYS];
    for (ZelSizeT i = 0; i < nk; ++i) w[i] = LoadLe32(bytes + 4 * i);
    for (ZelSizeT i = nk; i < words; ++i) {
        ZelUint32 t = w[i - 1];
        // The first word of each group of nk is also turned and given a round constant. The
        // constant belongs to byte 0, which is the low byte here, so a plain XOR puts it in place.
        if (i % nk == 0) {
            // RotWord moves byte 0 to the top: a right turn of the little-endian word.
            t = subWord(std::rotr(t, 8)) ^ kRcon[i / nk];
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys come here (nk = 8), for the words 12, 20, 28 and so on, halfway
            // between two turned ones.
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // The record is written only now, after the last read of the key bytes, and the pointer is set
    // from the record's own address as IsUsable demands.
    key->roundKeys = AlignedStorage(key);
    key->roundKeyCount = count;
    for (ZelSizeT i = 0; i < words; ++i) StoreLe32(key->roundKeys + 4 * i, w[i]);
    // The first words are the key itself and the rest can be run back to it, so nothing may stay
    // on the stack.
    ZelCryptoWipe(w, sizeof(w));
    return key;
}

// Writes the equivalent inverse cipher's round keys of `encryptKey` into `decryptKey`:
// reversed, the inner ones through InvMixColumns.
template <typename InvMixFn>
ZelAesKey *DeriveDecryptKey(ZelAesKey *decryptKey, const ZelAesKey *encryptKey, InvMixFn invMix)
{
    // The source must be a usable encryption record. It is read completely before the destination
    // is written, so both arguments may be the same record.
    if (decryptKey == nullptr || !IsUsable(encryptKey)) return nullptr;
    const ZelUint count = encryptKey->roundKeyCount;
    // Aligned because AesNiInvMixColumns writes here with an aligned store.
    alignas(16) ZelUint8 reversed[ZEL_AES_MAX_ROUND_KEYS * kBlock];
    for (ZelUint r = 0; r < count; ++r) {
        const ZelUint8 *src = encryptKey->roundKeys + kBlock * (count - 1 - r);
        ZelUint8 *dst = reversed + kBlock * r;
        // With 11 keys, slot 0 takes key 10 and slot 10 takes key 0, both unchanged. The first and
        // last key additions have no InvMixColumns beside them to swap with, whereas the inner
        // ones do.
        if (r == 0 || r == count - 1) {
            std::memcpy(dst, src, kBlock);
        } else {
            invMix(src, dst);
        }
    }
    decryptKey->roundKeys = AlignedStorage(decryptKey);
    decryptKey->roundKeyCount = count;
    std::memcpy(decryptKey->roundKeys, reversed, kBlock * count);
    ZelCryptoWipe(reversed, sizeof(reversed));
    return decryptKey;
}

// ---------------------------------------------------------------------------------------------
// Table form.

ZelUint32 TableSubWord(ZelUint32 w)
{
    // Each byte goes through the S-box and stays in its place; ExpandKey does any turning
    // beforehand. The top byte needs no mask because the shift leaves nothing above it.
    return Word(kSbox[w & 0xff], kSbox[(w >> 8) & 0xff], kSbox[(w >> 16) & 0xff], kSbox[w >> 24]);
}

ZelAesKey *AesTableSetEncryptKey(ZelAesKey *key, const ZelUint8 *bytes, ZelSizeT length)
{
    return ExpandKey(key, bytes, length, TableSubWord);
}

// The rounds of the cipher on a usable record.
void TableEncrypt(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output)
{
    // Callers must have checked the record. The whole input is loaded before the first store, so
    // input and output may be the same block.
    const ZelUint8 *rk = key->roundKeys;
    const ZelUint rounds = key->roundKeyCount - 1;
    ZelUint32 s0 = LoadLe32(input) ^ LoadLe32(rk), s1 = LoadLe32(input + 4) ^ LoadLe32(rk + 4);
    ZelUint32 s2 = LoadLe32(input + 8) ^ LoadLe32(rk + 8), s3 = LoadLe32(input + 12) ^ LoadLe32(rk + 12);
    // One lookup per row performs SubBytes, ShiftRows and MixColumns together. The arguments a to
    // d are the columns that supply rows 0 to 3.
    auto column = [](ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d, const ZelUint8 *k) {
        return kTe[0][a & 0xff] ^ kTe[1][(b >> 8) & 0xff] ^ kTe[2][(c >> 16) & 0xff] ^ kTe[3][d >> 24] ^ LoadLe32(k);
    };
    for (ZelUint r = 1; r < rounds; ++r) {
        rk += kBlock;
        // ShiftRows takes row n of output column j from input column j + n, so column 1 reads s1,
        // s2, s3, s0. The results wait in t0 to t3 because each one needs the old values of all
        // four columns.
        const ZelUint32 t0 = column(s0, s1, s2, s3, rk);
        const ZelUint32 t1 = column(s1, s2, s3, s0, rk + 4);
        const ZelUint32 t2 = column(s2, s3, s0, s1, rk + 8);
        const ZelUint32 t3 = column(s3, s0, s1, s2, rk + 12);
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += kBlock;
    // The last round has no MixColumns, so it takes plain S-box bytes instead of the combined
    // tables.
    auto last = [](ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d, const ZelUint8 *k) {
        return Word(kSbox[a & 0xff], kSbox[(b >> 8) & 0xff], kSbox[(c >> 16) & 0xff], kSbox[d >> 24]) ^ LoadLe32(k);
    };
    StoreLe32(output, last(s0, s1, s2, s3, rk));
    StoreLe32(output + 4, last(s1, s2, s3, s0, rk + 4));
    StoreLe32(output + 8, last(s2, s3, s0, s1, rk + 8));
    StoreLe32(output + 12, last(s3, s0, s1, s2, rk + 12));
}

ZelBool AesTableEncryptBlock(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output)
{
    // On refusal the output stays untouched.
    if (!IsUsable(key) || input == nullptr || output == nullptr) return false;
    TableEncrypt(key, input, output);
    return true;
}

// InvMixColumns of one round key: the inverse round tables undo the S-box they contain.
void TableInvMixColumns(const ZelUint8 *src, ZelUint8 *dst)
{
    for (int j = 0; j < 4; ++j) {
        const ZelUint32 w = LoadLe32(src + 4 * j);
        // kInvSbox[kSbox[b]] is b, so each lookup yields b times 14, 9, 13 and 11 with no S-box
        // effect left.
        StoreLe32(dst + 4 * j, kTd[0][kSbox[w & 0xff]] ^ kTd[1][kSbox[(w >> 8) & 0xff]] ^
                                   kTd[2][kSbox[(w >> 16) & 0xff]] ^ kTd[3][kSbox[w >> 24]]);
    }
}

ZelAesKey *AesTableSetDecryptKey(ZelAesKey *decryptKey, const ZelAesKey *encryptKey)
{
    return DeriveDecryptKey(decryptKey, encryptKey, TableInvMixColumns);
}

// Needs a record made by a set-decrypt-key function. An encryption record has the same shape and
// passes IsUsable too, but does not decrypt.
ZelBool AesTableDecryptBlock(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output)
{
    if (!IsUsable(key) || input == nullptr || output == nullptr) return false;
    // The keys were reversed when the record was derived, so they are walked forwards just as in
    // encryption.
    const ZelUint8 *rk = key->roundKeys;
    const ZelUint rounds = key->roundKeyCount - 1;
    ZelUint32 s0 = LoadLe32(input) ^ LoadLe32(rk), s1 = LoadLe32(input + 4) ^ LoadLe32(rk + 4);
    ZelUint32 s2 = LoadLe32(input + 8) ^ LoadLe32(rk + 8), s3 = LoadLe32(input + 12) ^ LoadLe32(rk + 12);
    // InvShiftRows takes row n of output column j from input column j - n.
    auto column = [](ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d, const ZelUint8 *k) {
        return kTd[0][a & 0xff] ^ kTd[1][(b >> 8) & 0xff] ^ kTd[2][(c >> 16) & 0xff] ^ kTd[3][d >> 24] ^ LoadLe32(k);
    };
    for (ZelUint r = 1; r < rounds; ++r) {
        rk += kBlock;
        // Row 1 of column 0 comes from column -1, which is column 3, hence the order s0, s3, s2,
        // s1.
        const ZelUint32 t0 = column(s0, s3, s2, s1, rk);
        const ZelUint32 t1 = column(s1, s0, s3, s2, rk + 4);
        const ZelUint32 t2 = column(s2, s1, s0, s3, rk + 8);
        const ZelUint32 t3 = column(s3, s2, s1, s0, rk + 12);
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += kBlock;
    // The final round has no InvMixColumns, so it uses the inverse S-box directly.
    auto last = [](ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d, const ZelUint8 *k) {
        return Word(kInvSbox[a & 0xff], kInvSbox[(b >> 8) & 0xff], kInvSbox[(c >> 16) & 0xff], kInvSbox[d >> 24]) ^
               LoadLe32(k);
    };
    StoreLe32(output, last(s0, s3, s2, s1, rk));
    StoreLe32(output + 4, last(s1, s0, s3, s2, rk + 4));
    StoreLe32(output + 8, last(s2, s1, s0, s3, rk + 8));
    StoreLe32(output + 12, last(s3, s2, s1, s0, rk + 12));
    return true;
}

// Counter mode on the table cipher, the counter a 128-bit big-endian number carried through
// all 16 bytes. Works on any usable record, whichever implementation expanded it.
ZelBool AesPortableCtrEncrypt(const ZelAesKey *key, const ZelUint8 *counter, const ZelUint8 *input,
                              ZelUint8 *output, ZelSizeT length)
{
    if (!IsUsable(key) || counter == nullptr) return false;
    // An empty request succeeds even with null buffers, but a bad key or a null counter has
    // already been refused.
    if (length == 0) return true;
    if (input == nullptr || output == nullptr) return false;
    ZelUint8 block[kBlock], stream[kBlock];
    // Works on a copy: the caller's counter is not advanced, so a caller who continues a stream
    // has to work out the next counter itself.
    std::memcpy(block, counter, kBlock);
    while (length != 0) {
        TableEncrypt(key, block, stream);
        // The last block may be short. The rest of its key stream is thrown away, so a later call
        // cannot resume in the middle of a block.
        const ZelSizeT n = length < kBlock ? length : kBlock;
        // Each input byte is read before its output byte is written, so working in place is fine.
        for (ZelSizeT i = 0; i < n; ++i) output[i] = ZelUint8(input[i] ^ stream[i]);
        input += n;
        output += n;
        length -= n;
        // The whole increment is in the loop's condition: it moves one byte to the left only when
        // the current one wrapped to zero. An ending of 00 ff becomes 01 00 and stops there;
        // sixteen 0xff bytes become all zero.
        for (int i = int(kBlock) - 1; i >= 0 && ++block[i] == 0; --i) {
        }
    }
    // The key stream XORed with the output gives back the input, so it is wiped like key material.
    ZelCryptoWipe(stream, sizeof(stream));
    ZelCryptoWipe(block, sizeof(block));
    return true;
}

// ---------------------------------------------------------------------------------------------
// AES-NI form. Blocks and counters are loaded and stored unaligned; round keys are aligned by
// the record.

#define ZEL_AESNI __attribute__((target("aes,sse2")))
// The compiler may use these instructions inside the marked functions whatever the build's
// baseline is, so such functions may run only on a CPU that has them. Counter mode adds SSSE3 for
// the byte shuffle and SSE4.1 for the 64-bit compare.
#define ZEL_AESNI_CTR __attribute__((target("aes,sse4.1,ssse3")))

ZEL_AESNI ZelUint32 AesNiSubWord(ZelUint32 w)
{
    // The key-generation assist applies the S-box to column 1 and returns it in column 0.
    const __m128i v = _mm_aeskeygenassist_si128(_mm_set1_epi32(int(w)), 0);
    // Column 0 holds the substituted word without the turn or the round constant, which is what
    // ExpandKey needs because it does both itself.
    return ZelUint32(_mm_cvtsi128_si32(v));
}

ZelAesKey *AesNiSetEncryptKey(ZelAesKey *key, const ZelUint8 *bytes, ZelSizeT length)
{
    return ExpandKey(key, bytes, length, AesNiSubWord);
}

ZEL_AESNI inline __m128i LoadRoundKey(const ZelUint8 *rk, ZelUint i)
{
    // An aligned load faults on an address that is not a multiple of 16. AlignedStorage supplies
    // the alignment and IsUsable has confirmed it.
    return _mm_load_si128(reinterpret_cast<const __m128i *>(rk + kBlock * i));
}

ZEL_AESNI ZelBool AesNiEncryptBlock(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output)
{
    if (!IsUsable(key) || input == nullptr || output == nullptr) return false;
    const ZelUint8 *rk = key->roundKeys;
    const ZelUint rounds = key->roundKeyCount - 1;
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(input)), LoadRoundKey(rk, 0));
    // Each instruction does a full round including the key addition. With 11 round keys this loop
    // runs 9 times, and the separate last round leaves out MixColumns.
    for (ZelUint r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, LoadRoundKey(rk, r));
    b = _mm_aesenclast_si128(b, LoadRoundKey(rk, rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(output), b);
    return true;
}

ZEL_AESNI void AesNiInvMixColumns(const ZelUint8 *src, ZelUint8 *dst)
{
    // Both accesses need 16-byte alignment: the source lies in a record's aligned storage and the
    // destination in the aligned buffer of DeriveDecryptKey.
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(src));
    _mm_store_si128(reinterpret_cast<__m128i *>(dst), _mm_aesimc_si128(k));
}

ZelAesKey *AesNiSetDecryptKey(ZelAesKey *decryptKey, const ZelAesKey *encryptKey)
{
    return DeriveDecryptKey(decryptKey, encryptKey, AesNiInvMixColumns);
}

ZEL_AESNI ZelBool AesNiDecryptBlock(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output)
{
    if (!IsUsable(key) || input == nullptr || output == nullptr) return false;
    const ZelUint8 *rk = key->roundKeys;
    const ZelUint rounds = key->roundKeyCount - 1;
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(input)), LoadRoundKey(rk, 0));
    // The instruction applies InvMixColumns before it adds the key, which is why the inner keys
    // were put through InvMixColumns beforehand.
    for (ZelUint r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, LoadRoundKey(rk, r));
    b = _mm_aesdeclast_si128(b, LoadRoundKey(rk, rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(output), b);
    return true;
}

// Adds one to a 128-bit number held least significant quadword first: the low quadword that
// wrapped to zero carries into the high one.
ZEL_AESNI_CTR inline __m128i Increment128(__m128i x)
{
    x = _mm_add_epi64(x, _mm_set_epi64x(0, 1));
    const __m128i wrapped = _mm_cmpeq_epi64(x, _mm_setzero_si128());
    // The compare gives -1 in each half that is zero. The shift moves the low half's mask up and
    // drops the high one, and subtracting -1 adds the carry: high 5 with low all ones becomes high
    // 6 with low 0.
    return _mm_sub_epi64(x, _mm_slli_si128(wrapped, 8));
}

// The round count is a template argument, so the loop bound is a constant. The caller must supply
// Rounds + 1 round keys.
template <ZelUint Rounds>
ZEL_AESNI inline __m128i AesNiCtrBlock(const __m128i *rk, __m128i block)
{
    block = _mm_xor_si128(block, rk[0]);
    for (ZelUint r = 1; r < Rounds; ++r) block = _mm_aesenc_si128(block, rk[r]);
    return _mm_aesenclast_si128(block, rk[Rounds]);
}

// Eight blocks in flight: enough independent AES rounds to cover the instruction's latency.
constexpr int kLanes = 8;

// Counter mode over eight whole blocks; the counter moves on by eight.
template <ZelUint Rounds>
ZEL_AESNI_CTR inline void AesNiCtrEight(const __m128i *rk, __m128i &counter, const __m128i *in, __m128i *out)
{
    // Counters are kept as little-endian numbers so that they can be added to. This mask reverses
    // the 16 bytes into the big-endian block that the cipher takes.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i b[kLanes];
    // Passes while the low quadword is at most 2^64 - 9. At that limit the last block uses 2^64 -
    // 2 and the moved counter is 2^64 - 1, so nothing here needs a carry.
    if (ZelUint64(_mm_cvtsi128_si64(counter)) <= ~ZelUint64(0) - kLanes) {
        // The low quadword does not wrap within these blocks: plain additions.
        for (int j = 0; j < kLanes; ++j) b[j] = _mm_shuffle_epi8(_mm_add_epi64(counter, _mm_set_epi64x(0, j)), reverse);
        counter = _mm_add_epi64(counter, _mm_set_epi64x(0, kLanes));
    } else {
        // Close to the wrap each block is stepped singly so that the carry reaches the high
        // quadword. This is slower but rarely taken.
        for (int j = 0; j < kLanes; ++j) {
            b[j] = _mm_shuffle_epi8(counter, reverse);
            counter = Increment128(counter);
        }
    }
    for (int j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(b[j], rk[0]);
    // Every lane gets round r before a lane gets round r + 1, so consecutive instructions do not
    // wait for each other's results.
    for (ZelUint r = 1; r < Rounds; ++r) {
        for (int j = 0; j < kLanes; ++j) b[j] = _mm_aesenc_si128(b[j], rk[r]);
    }
    for (int j = 0; j < kLanes; ++j) b[j] = _mm_aesenclast_si128(b[j], rk[Rounds]);
    // Every input is read before any output is written: in place works.
    __m128i data[kLanes];
    for (int j = 0; j < kLanes; ++j) data[j] = _mm_loadu_si128(in + j);
    for (int j = 0; j < kLanes; ++j) _mm_storeu_si128(out + j, _mm_xor_si128(data[j], b[j]));
}

// What is left after the groups: whole blocks one at a time, then the part of a block.
template <ZelUint Rounds>
ZEL_AESNI_CTR inline void AesNiCtrRest(const __m128i *rk, __m128i counter, const __m128i *in, __m128i *out,
                                       ZelSizeT length)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The eight-block call moves the counter itself, through its reference. A length of 200 makes
    // one such group (128 bytes), then four single blocks (64) and a tail of 8 bytes.
    for (; length >= kLanes * kBlock; length -= kLanes * kBlock, in += kLanes, out += kLanes)
        AesNiCtrEight<Rounds>(rk, counter, in, out);
    for (; length >= kBlock; length -= kBlock, ++in, ++out) {
        const __m128i stream = AesNiCtrBlock<Rounds>(rk, _mm_shuffle_epi8(counter, reverse));
        _mm_storeu_si128(out, _mm_xor_si128(_mm_loadu_si128(in), stream));
        counter = Increment128(counter);
    }
    // The tail goes byte by byte, since a 16-byte load or store would run past the end of the
    // caller's buffers.
    if (length != 0) {
        alignas(16) ZelUint8 stream[kBlock];
        _mm_store_si128(reinterpret_cast<__m128i *>(stream), AesNiCtrBlock<Rounds>(rk, _mm_shuffle_epi8(counter, reverse)));
        const auto *tailIn = reinterpret_cast<const ZelUint8 *>(in);
        auto *tailOut = reinterpret_cast<ZelUint8 *>(out);
        for (ZelSizeT i = 0; i < length; ++i) tailOut[i] = ZelUint8(tailIn[i] ^ stream[i]);
        ZelCryptoWipe(stream, sizeof(stream));
    }
}

template <ZelUint Rounds>
ZEL_AESNI_CTR void AesNiCtrRounds(const ZelUint8 *rkBytes, __m128i counter, const ZelUint8 *input, ZelUint8 *output,
                                  ZelSizeT length)
{
    __m128i rk[Rounds + 1];
    // Loads each round key once into a local array, which the loops below then share for the whole
    // request.
    for (ZelUint r = 0; r <= Rounds; ++r) rk[r] = LoadRoundKey(rkBytes, r);
    AesNiCtrRest<Rounds>(rk, counter, reinterpret_cast<const __m128i *>(input), reinterpret_cast<__m128i *>(output),
                         length);
}

// The same on the 256-bit AES instructions: each vector holds two consecutive blocks, eight
// vectors (sixteen blocks) are in flight. Groups in which the counter's low quadword wraps go
// through the 128-bit form, which carries.
#define ZEL_VAES_CTR __attribute__((target("aes,sse4.1,ssse3,avx2,vaes")))

// Sixteen blocks, so one pass of the wide loop handles 256 bytes.
constexpr int kWideBlocks = 2 * kLanes;

template <ZelUint Rounds>
ZEL_VAES_CTR void AesVaesCtrRounds(const ZelUint8 *rkBytes, __m128i counter, const ZelUint8 *input, ZelUint8 *output,
                                   ZelSizeT length)
{
    __m128i rk[Rounds + 1];
    __m256i wideRk[Rounds + 1];
    for (ZelUint r = 0; r <= Rounds; ++r) {
        rk[r] = LoadRoundKey(rkBytes, r);
        // Each half of a wide vector is a separate AES block, so both halves need the same round
        // key.
        wideRk[r] = _mm256_broadcastsi128_si256(rk[r]);
    }
    const __m256i reverse = _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    auto *in = reinterpret_cast<const __m128i *>(input);
    auto *out = reinterpret_cast<__m128i *>(output);
    for (; length >= kWideBlocks * kBlock; length -= kWideBlocks * kBlock, in += kWideBlocks, out += kWideBlocks) {
        // The wide path adds without a carry, so it is taken only if the counter can move on by 16
        // without wrapping its low quadword.
        if (ZelUint64(_mm_cvtsi128_si64(counter)) > ~ZelUint64(0) - kWideBlocks) {
            AesNiCtrEight<Rounds>(rk, counter, in, out);
            // The first call has already advanced the counter by eight, so this one carries on
            // from there. The continue still runs the loop's step, which moves length and pointers
            // by sixteen blocks.
            AesNiCtrEight<Rounds>(rk, counter, in + kLanes, out + kLanes);
            continue;
        }
        // Counters n and n + 1 in the low and high halves, then two more per vector.
        const __m256i first = _mm256_add_epi64(_mm256_broadcastsi128_si256(counter), _mm256_set_epi64x(0, 1, 0, 0));
        __m256i b[kLanes];
        // Vector j gets the counters n + 2j and n + 2j + 1, ending with n + 14 and n + 15. The
        // shuffle works within each half, so both blocks are reversed separately.
        for (int j = 0; j < kLanes; ++j)
            b[j] = _mm256_shuffle_epi8(_mm256_add_epi64(first, _mm256_set_epi64x(0, 2 * j, 0, 2 * j)), reverse);
        counter = _mm_add_epi64(counter, _mm_set_epi64x(0, kWideBlocks));
        for (int j = 0; j < kLanes; ++j) b[j] = _mm256_xor_si256(b[j], wideRk[0]);
        for (ZelUint r = 1; r < Rounds; ++r) {
            for (int j = 0; j < kLanes; ++j) b[j] = _mm256_aesenc_epi128(b[j], wideRk[r]);
        }
        for (int j = 0; j < kLanes; ++j) b[j] = _mm256_aesenclast_epi128(b[j], wideRk[Rounds]);
        // Every input is read before any output is written: in place works.
        __m256i data[kLanes];
        for (int j = 0; j < kLanes; ++j) data[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * j));
        for (int j = 0; j < kLanes; ++j)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * j), _mm256_xor_si256(data[j], b[j]));
    }
    // Fewer than 256 bytes are left, possibly none. The counter already stands at the next unused
    // value.
    AesNiCtrRest<Rounds>(rk, counter, in, out, length);
}

ZEL_AESNI_CTR ZelBool AesNiCtrEncrypt(const ZelAesKey *key, const ZelUint8 *counter, const ZelUint8 *input,
                                      ZelUint8 *output, ZelSizeT length)
{
    if (!IsUsable(key) || counter == nullptr) return false;
    if (length == 0) return true;
    if (input == nullptr || output == nullptr) return false;
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Turns the big-endian counter block into a number with its least significant quadword in the
    // low half, the form that the additions and wrap tests expect.
    const __m128i number = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(counter)), reverse);
    // IsUsable has let through only 11, 13 or 15 keys, so the default case means 15 keys and 14
    // rounds.
    switch (key->roundKeyCount) {
    case 11: AesNiCtrRounds<10>(key->roundKeys, number, input, output, length); break;
    case 13: AesNiCtrRounds<12>(key->roundKeys, number, input, output, length); break;
    default: AesNiCtrRounds<14>(key->roundKeys, number, input, output, length); break;
    }
    return true;
}

ZEL_VAES_CTR ZelBool AesVaesCtrEncrypt(const ZelAesKey *key, const ZelUint8 *counter, const ZelUint8 *input,
                                     ZelUint8 *output, ZelSizeT length)
{
    if (!IsUsable(key) || counter == nullptr) return false;
    if (length == 0) return true;
    if (input == nullptr || output == nullptr) return false;
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i number = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(counter)), reverse);
    // Makes the same choice as AesNiCtrEncrypt; only the round function differs, and both have to
    // produce identical bytes.
    switch (key->roundKeyCount) {
    case 11: AesVaesCtrRounds<10>(key->roundKeys, number, input, output, length); break;
    case 13: AesVaesCtrRounds<12>(key->roundKeys, number, input, output, length); break;
    default: AesVaesCtrRounds<14>(key->roundKeys, number, input, output, length); break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The process-wide table and its known answers.

ZelAesImplementation g_implementation = {};

// One cipher block checked in both directions. Only the first keyLength bytes of the key count;
// the initialiser fills the others with zero.
struct BlockAnswer {
    ZelSizeT keyLength;
    ZelUint8 key[32];
    ZelUint8 plain[16];
    ZelUint8 cipher[16];
};

// FIPS-197 Appendix C.
const BlockAnswer kBlockAnswers[] = {
    {16,
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
     {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a}},
    {24,
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
      0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
     {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91}},
    {32,
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f},
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
     {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89}},
};

// Holds four blocks of expected output for one key length, produced from the counter block and
// plaintext below.
struct CtrAnswer {
    ZelSizeT keyLength;
    ZelUint8 key[32];
    ZelUint8 cipher[64];
};

// SP 800-38A F.5.1, F.5.3 and F.5.5 share the counter block and the plaintext.
constexpr ZelUint8 kCtrCounter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                      0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
// The shared counter ends in fe ff, so the step to the second block already carries, giving ff 00.
// A counter that failed to carry between bytes would go wrong from that block on.
constexpr ZelUint8 kCtrPlain[64] = {
    0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
    0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
    0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
    0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};

const CtrAnswer kCtrAnswers[] = {
    {16,
     {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c},
     {0x87, 0x4d, 0x61, 0x91, 0xb6, 0x20, 0xe3, 0x26, 0x1b, 0xef, 0x68, 0x64, 0x99, 0x0d, 0xb6, 0xce,
      0x98, 0x06, 0xf6, 0x6b, 0x79, 0x70, 0xfd, 0xff, 0x86, 0x17, 0x18, 0x7b, 0xb9, 0xff, 0xfd, 0xff,
      0x5a, 0xe4, 0xdf, 0x3e, 0xdb, 0xd5, 0xd3, 0x5e, 0x5b, 0x4f, 0x09, 0x02, 0x0d, 0xb0, 0x3e, 0xab,
      0x1e, 0x03, 0x1d, 0xda, 0x2f, 0xbe, 0x03, 0xd1, 0x79, 0x21, 0x70, 0xa0, 0xf3, 0x00, 0x9c, 0xee}},
    {24,
     {0x8e, 0x73, 0xb0, 0xf7, 0xda, 0x0e, 0x64, 0x52, 0xc8, 0x10, 0xf3, 0x2b,
      0x80, 0x90, 0x79, 0xe5, 0x62, 0xf8, 0xea, 0xd2, 0x52, 0x2c, 0x6b, 0x7b},
     {0x1a, 0xbc, 0x93, 0x24, 0x17, 0x52, 0x1c, 0xa2, 0x4f, 0x2b, 0x04, 0x59, 0xfe, 0x7e, 0x6e, 0x0b,
      0x09, 0x03, 0x39, 0xec, 0x0a, 0xa6, 0xfa, 0xef, 0xd5, 0xcc, 0xc2, 0xc6, 0xf4, 0xce, 0x8e, 0x94,
      0x1e, 0x36, 0xb2, 0x6b, 0xd1, 0xeb, 0xc6, 0x70, 0xd1, 0xbd, 0x1d, 0x66, 0x56, 0x20, 0xab, 0xf7,
      0x4f, 0x78, 0xa7, 0xf6, 0xd2, 0x98, 0x09, 0x58, 0x5a, 0x97, 0xda, 0xec, 0x58, 0xc6, 0xb0, 0x50}},
    {32,
     {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
      0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4},
     {0x60, 0x1e, 0xc3, 0x13, 0x77, 0x57, 0x89, 0xa5, 0xb7, 0xa7, 0xf5, 0x04, 0xbb, 0xf3, 0xd2, 0x28,
      0xf4, 0x43, 0xe3, 0xca, 0x4d, 0x62, 0xb5, 0x9a, 0xca, 0x84, 0xe9, 0x90, 0xca, 0xca, 0xf5, 0xc5,
      0x2b, 0x09, 0x30, 0xda, 0xa2, 0x3d, 0xe9, 0x4c, 0xe8, 0x70, 0x17, 0xba, 0x2d, 0x84, 0x98, 0x8d,
      0xdf, 0xc9, 0xc5, 0x8d, 0xb6, 0x7a, 0xad, 0xa6, 0x13, 0xc2, 0xdd, 0x08, 0x45, 0x79, 0x41, 0xa6}},
};

// Looks at every byte of the record, including padding and unused storage, so it also shows that
// the wipe covers the whole structure.
bool ReadsZero(const ZelAesKey &key)
{
    const auto *bytes = reinterpret_cast<const ZelUint8 *>(&key);
    for (ZelSizeT i = 0; i < sizeof(key); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

bool AesSelfTestBlock(const ZelAesImplementation &impl, const BlockAnswer &t)
{
    ZelAesKey encryptKey, decryptKey;
    alignas(16) ZelUint8 out[kBlock];
    // The chain stops at the first failure, so later records may never have been filled. Both are
    // still wiped below, which only writes to them.
    bool ok = impl.setEncryptKey(&encryptKey, t.key, t.keyLength) != nullptr &&
              impl.encryptBlock(&encryptKey, t.plain, out) && std::memcmp(out, t.cipher, kBlock) == 0 &&
              impl.setDecryptKey(&decryptKey, &encryptKey) != nullptr &&
              impl.decryptBlock(&decryptKey, t.cipher, out) && std::memcmp(out, t.plain, kBlock) == 0;
    ZelAesKeyDestruct(&encryptKey);
    ZelAesKeyDestruct(&decryptKey);
    // A correct cipher result is not enough: the test also requires that destruct leaves no key
    // bytes behind.
    return ok && ReadsZero(encryptKey) && ReadsZero(decryptKey);
}

bool AesSelfTestCtr(const ZelAesImplementation &impl, const CtrAnswer &t)
{
    ZelAesKey key;
    ZelUint8 out[sizeof(kCtrPlain)];
    // Counter mode is its own inverse, so the second call feeds in the ciphertext with the same
    // counter and must return the plaintext.
    bool ok = impl.setEncryptKey(&key, t.key, t.keyLength) != nullptr &&
              impl.ctrEncrypt(&key, kCtrCounter, kCtrPlain, out, sizeof(out)) &&
              std::memcmp(out, t.cipher, sizeof(out)) == 0 &&
              impl.ctrEncrypt(&key, kCtrCounter, t.cipher, out, sizeof(out)) &&
              std::memcmp(out, kCtrPlain, sizeof(out)) == 0;
    ZelAesKeyDestruct(&key);
    return ok;
}

} // namespace

extern "C" {

// Hands out the live table, not a copy: the pointer stays the same while its entries change with
// later selecting or clearing, and they are null before the first selection.
const ZelAesImplementation *ZelAesGetImplementation(void)
{
    return &g_implementation;
}

// Gives null when nothing is selected as well as for null arguments or a length other than 16, 24
// or 32, so callers must check the result.
ZelAesKey *ZelAesKeyConstruct(ZelAesKey *key, const ZelUint8 *bytes, ZelSizeT length)
{
    if (g_implementation.setEncryptKey == nullptr) return nullptr;
    return g_implementation.setEncryptKey(key, bytes, length);
}

ZelBool ZelAesEncryptBlock(const ZelAesKey *key, const ZelUint8 *input, ZelUint8 *output)
{
    if (g_implementation.encryptBlock == nullptr) return false;
    return g_implementation.encryptBlock(key, input, output);
}

// The same key and counter values must not serve two different messages, since the XOR of the two
// outputs would equal the XOR of the two inputs.
ZelBool ZelAesCtrEncrypt(const ZelAesKey *key, const ZelUint8 *counter, const ZelUint8 *input, ZelUint8 *output,
                         ZelSizeT length)
{
    if (g_implementation.ctrEncrypt == nullptr) return false;
    return g_implementation.ctrEncrypt(key, counter, input, output, length);
}

void ZelAesKeyDestruct(ZelAesKey *key)
{
    // Clears the round-key count along with the keys, so later use of the record is refused. Null
    // is accepted and ignored.
    if (key != nullptr) ZelCryptoWipe(key, sizeof(*key));
}

ZelBool ZelAesSelectImplementation(void)
{
    const ZelUint features = ZelCryptoCpuFeatures();
    ZelAesImplementation chosen;
    if (features & ZEL_CRYPTO_CPU_AESNI) {
        // Without SSSE3 and SSE4.1, AES-NI still handles single blocks while counter mode falls
        // back to the portable form. That pairing works because both read the same round-key
        // bytes.
        const bool vectorCounter = (features & ZEL_CRYPTO_CPU_SSSE3) && (features & ZEL_CRYPTO_CPU_SSE41);
        const bool wideCounter = vectorCounter && (features & ZEL_CRYPTO_CPU_VAES);
        chosen = {AesNiSetEncryptKey, AesNiEncryptBlock, AesNiSetDecryptKey, AesNiDecryptBlock,
                  wideCounter      ? AesVaesCtrEncrypt
                  : vectorCounter ? AesNiCtrEncrypt
                                  : AesPortableCtrEncrypt};
    } else {
        chosen = {AesTableSetEncryptKey, AesTableEncryptBlock, AesTableSetDecryptKey, AesTableDecryptBlock,
                  AesPortableCtrEncrypt};
    }
    // The table goes in before the test, because ZelAesSelfTest reads it from there. It is a plain
    // assignment without a lock, so no other thread may be using the table meanwhile.
    g_implementation = chosen;
    if (!ZelAesSelfTest()) {
        // A choice that fails its known answers is taken out again, so later calls are refused
        // instead of returning wrong data.
        ZelAesClearImplementation();
        return false;
    }
    return true;
}

void ZelAesClearImplementation(void)
{
    // From here on the exported key, block and counter calls return null or false until a new
    // selection. Existing key records are not wiped by this.
    g_implementation = ZelAesImplementation{};
}

ZelBool ZelAesSelfTest(void)
{
    const ZelAesImplementation impl = g_implementation;
    // An empty or partly filled table fails here, before a null entry could be called.
    if (impl.setEncryptKey == nullptr || impl.encryptBlock == nullptr || impl.setDecryptKey == nullptr ||
        impl.decryptBlock == nullptr || impl.ctrEncrypt == nullptr) {
        return false;
    }
    // Covers all three key lengths, since each has its own round count and, in the vector counter
    // forms, its own template instance.
    for (const BlockAnswer &t : kBlockAnswers)
        if (!AesSelfTestBlock(impl, t)) return false;
    for (const CtrAnswer &t : kCtrAnswers)
        if (!AesSelfTestCtr(impl, t)) return false;
    return true;
}

ZelBool ZelAesUsesAesNi(void)
{
    // Compares the installed function instead of asking the CPU, so it tells what is really in use
    // and is false after a clear.
    return g_implementation.encryptBlock == AesNiEncryptBlock;
}

ZelBool ZelAesCtrUsesAesNi(void)
{
    // Can be false while ZelAesUsesAesNi is true, when the CPU lacks SSSE3 or SSE4.1 and counter
    // mode is portable.
    return g_implementation.ctrEncrypt == AesNiCtrEncrypt || g_implementation.ctrEncrypt == AesVaesCtrEncrypt;
}

ZelBool ZelAesCtrUsesVaes(void)
{
    return g_implementation.ctrEncrypt == AesVaesCtrEncrypt;
}

} // extern "C"
