/*
 * Runs SRTP for a generic crypto plug-in interface on top of libsrtp, with libsrtp's AES counter
 * mode and HMAC-SHA1 replaced by wrappers around the Zel crypto routines. Initialization installs
 * those replacements; then a plug-in constructs sessions, and a session holds one libsrtp context
 * for sending and one for receiving. A direction has to be given its crypto data before packets
 * pass, since that step adds the stream to the context. Packets are copied into the caller's
 * output buffer, protected or unprotected there in place, and counted in process-wide statistics
 * under one lock.
 */
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cinttypes>
#include <cstring>

#include "Crypto/ZelAes.h"
#include "Crypto/ZelCrypto.h"
#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelHmacSha1.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelOs.h"
#include "Os/ZelTime.h"
#include "Rtp/ZelRtpModule.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugInInternal.h"
#include "Utils/ZelUtils.h"

#define SRTP_FILE "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn"

namespace {

/* ---- AES integer counter mode ---------------------------------------------------------- */

constexpr int kSaltLength = 14;
/* libsrtp's algorithm numbers of the three key lengths. */
constexpr int kAes128Algorithm = 1;
// No row of the crypto policy table selects 192 bits, yet the 192-bit cipher is still registered
// with libsrtp in LibSrtpInit.
constexpr int kAes192Algorithm = 4;
constexpr int kAes256Algorithm = 5;

// Cipher instance handed to libsrtp. The generic header sits inside the block, so one allocation
// holds both, and header.state leads from the libsrtp cipher back to the key material. libsrtp
// passes that state pointer to AesIcmInit, AesIcmSetIv and AesIcmEncrypt, while AesIcmDealloc
// receives the header.
struct AesIcm {
    srtp_cipher_t header; // state points at the block itself
    ZelAesKey key;
    ZelUint8 offset[16];  // master salt, then two zero bytes
    ZelUint8 counter[16]; // the first block of the next encryption
    // Set by AesIcmSetIv and cleared by a successful AesIcmEncrypt, so a second packet cannot be
    // run through the same keystream by mistake.
    bool ivSet;           // one encryption per set IV
};

// The key length counts the 14 salt bytes as well: 30 is a 16-byte AES key plus salt, 38 a 24-byte
// key and 46 a 32-byte key. Other lengths are refused before anything is allocated. The tag length
// is ignored because counter mode produces no tag.
srtp_err_status_t AesIcmAlloc(srtp_cipher_pointer_t *cipher, int keyLength, int /*tagLength*/)
{
    int algorithm;
    switch (keyLength) {
    case SRTP_AES_ICM_128_KEY_LEN_WSALT: algorithm = kAes128Algorithm; break;
    case SRTP_AES_ICM_192_KEY_LEN_WSALT: algorithm = kAes192Algorithm; break;
    case SRTP_AES_ICM_256_KEY_LEN_WSALT: algorithm = kAes256Algorithm; break;
    default: return srtp_err_status_bad_param;
    }
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    auto *block = static_cast<AesIcm *>(ZelAllocatorAllocate(allocator, sizeof(AesIcm)));
    if (block == nullptr) return srtp_err_status_alloc_fail;
    // Zeroing leaves ivSet false, so the instance refuses to encrypt until it has been given an
    // IV.
    std::memset(block, 0, sizeof *block);
    // libsrtp dispatches later calls, including the dealloc, through this pointer, and one alloc
    // function serves three type records. The record must therefore be picked by key length.
    block->header.type = keyLength == SRTP_AES_ICM_128_KEY_LEN_WSALT   ? &srtpTesmoAesIcm128
                         : keyLength == SRTP_AES_ICM_192_KEY_LEN_WSALT ? &srtpTesmoAesIcm192
                                                                       : &srtpTesmoAesIcm256;
    block->header.state = block;
    block->header.key_len = keyLength;
    block->header.algorithm = algorithm;
    *cipher = &block->header;
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmDealloc(srtp_cipher_pointer_t cipher)
{
    if (cipher == nullptr) return srtp_err_status_bad_param;
    auto *block = static_cast<AesIcm *>(cipher->state);
    ZelAesKeyDestruct(&block->key);
    // The block contains the AES key schedule and the salt, so it is erased before the memory goes
    // back to the allocator. The size passed to the allocator is the one used in AesIcmAlloc.
    ZelCryptoWipe(block, sizeof *block);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), block, sizeof *block);
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmInit(void *state, const uint8_t *key)
{
    auto *block = static_cast<AesIcm *>(state);
    // key_len was restricted to three values by AesIcmAlloc, so this gives 16, 24 or 32: for
    // example 30 - 14 = 16.
    const int aesLength = block->header.key_len - kSaltLength;
    if (ZelAesKeyConstruct(&block->key, key, ZelSizeT(aesLength)) == nullptr) return srtp_err_status_bad_param;
    // The salt follows the AES key directly. With a 30-byte input, bytes 0 to 15 are the AES key
    // and bytes 16 to 29 land in offset[0] to offset[13].
    std::memcpy(block->offset, key + aesLength, kSaltLength);
    // The last two bytes carry no salt: SRTP keeps them for the block counter within a packet, so
    // the XOR in AesIcmSetIv passes the IV's own last two bytes through unchanged.
    block->offset[14] = 0;
    block->offset[15] = 0;
    // A new key invalidates an IV that was set under the old one.
    block->ivSet = false;
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmSetIv(void *state, uint8_t *iv, srtp_cipher_direction_t /*direction*/)
{
    auto *block = static_cast<AesIcm *>(state);
    // The starting counter is salt XOR IV. In the 192-bit test the salt ends in fc fd and is
    // followed by 00 00, the index ends in 00 00 fe ff, and the counter therefore ends in fc fd fe
    // ff.
    for (int i = 0; i < 16; ++i) block->counter[i] = ZelUint8(block->offset[i] ^ iv[i]);
    block->ivSet = true;
    return srtp_err_status_ok;
}

// Serves as both the encrypt and the decrypt entry of the type records, because counter mode XORs
// the same keystream in either direction. The buffer is transformed in place and its length does
// not change.
srtp_err_status_t AesIcmEncrypt(void *state, uint8_t *buffer, unsigned int *length)
{
    auto *block = static_cast<AesIcm *>(state);
    // An empty buffer uses no keystream, so it succeeds without needing an IV and without using up
    // one that is set.
    if (*length == 0) return srtp_err_status_ok;
    if (!block->ivSet) return srtp_err_status_bad_param;
    if (!ZelAesCtrEncrypt(&block->key, block->counter, buffer, buffer, *length)) return srtp_err_status_cipher_fail;
    // Cleared only after success; the next non-empty call then returns bad_param until AesIcmSetIv
    // has run again.
    block->ivSet = false;
    return srtp_err_status_ok;
}

/* The keystream of an all-zero packet index is AES-CTR from the salt: RFC 3711 Appendix B.2. */
const uint8_t kAes128Key[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f,
                                0x3c, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kAes128Keystream[32] = {0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1,
                                      0x6d, 0xd9, 0x2b, 0x4e, 0xb4, 0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02,
                                      0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};
/* RFC 6188 section 7.1. */
const uint8_t kAes256Key[46] = {0x57, 0xf8, 0x2f, 0xe3, 0x61, 0x3f, 0xd1, 0x70, 0xa8, 0x5e, 0xc9, 0x3c,
                                0x40, 0xb1, 0xf0, 0x92, 0x2e, 0xc4, 0xcb, 0x0d, 0xc0, 0x25, 0xb5, 0x82,
                                0x72, 0x14, 0x7c, 0xc4, 0x38, 0x94, 0x4a, 0x98, 0xf0, 0xf1, 0xf2, 0xf3,
                                0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kAes256Keystream[32] = {0x92, 0xbd, 0xd2, 0x8a, 0x93, 0xc3, 0xf5, 0x25, 0x11, 0xc6, 0x77,
                                      0xd0, 0x8b, 0x55, 0x15, 0xa4, 0x9d, 0xa7, 0x1b, 0x23, 0x78, 0xa8,
                                      0x54, 0xf6, 0x70, 0x50, 0x75, 0x6d, 0xed, 0x16, 0x5b, 0xac};
/* SP 800-38A F.5.3 (CTR-AES192.Encrypt): its initial counter is the salt followed by the index's last
   two bytes 0xfe 0xff. */
const uint8_t kAes192Key[38] = {0x8e, 0x73, 0xb0, 0xf7, 0xda, 0x0e, 0x64, 0x52, 0xc8, 0x10, 0xf3, 0x2b, 0x80,
                                0x90, 0x79, 0xe5, 0x62, 0xf8, 0xea, 0xd2, 0x52, 0x2c, 0x6b, 0x7b, 0xf0, 0xf1,
                                0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
// Not const, like kZeroIndex below, because libsrtp's test record and the set-IV function take the
// index through a non-const pointer.
uint8_t kAes192Index[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0xff};
const uint8_t kAes192Plaintext[32] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
                                      0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
                                      0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
const uint8_t kAes192Ciphertext[32] = {0x1a, 0xbc, 0x93, 0x24, 0x17, 0x52, 0x1c, 0xa2, 0x4f, 0x2b, 0x04,
                                       0x59, 0xfe, 0x7e, 0x6e, 0x0b, 0x09, 0x03, 0x39, 0xec, 0x0a, 0xa6,
                                       0xfa, 0xef, 0xd5, 0xcc, 0xc2, 0xc6, 0xf4, 0xce, 0x8e, 0x94};
uint8_t kZeroIndex[16] = {};
// Encrypting zeros yields the keystream itself, which is why the 128-bit and 256-bit tests can
// list a keystream as their expected ciphertext.
const uint8_t kZeros[32] = {};

// libsrtp runs these records as a self-test when a cipher type is registered, so a mismatch makes
// LibSrtpInit fail rather than letting wrong packets out. The trailing zeros and nulls mean no
// additional data, no tag and no further test case.
const srtp_cipher_test_case_t kAes128Test = {30, kAes128Key, kZeroIndex, 32, kZeros, 32, kAes128Keystream, 0, nullptr, 0, nullptr};
const srtp_cipher_test_case_t kAes192Test = {38,   kAes192Key, kAes192Index, 32, kAes192Plaintext, 32, kAes192Ciphertext,
                                             0,    nullptr,    0,            nullptr};
const srtp_cipher_test_case_t kAes256Test = {46, kAes256Key, kZeroIndex, 32, kZeros, 32, kAes256Keystream, 0, nullptr, 0, nullptr};

/* ---- HMAC-SHA1 -------------------------------------------------------------------------- */

struct HmacSha1 {
    srtp_auth_t header; // state points at the block itself
    ZelHmacSha1 hmac;
    // True exactly while hmac holds a constructed object. The other functions test it before
    // touching hmac, since the allocation leaves only zeroed memory there.
    bool keyed;
};

// The same single-block layout as the cipher: libsrtp receives the embedded header, and
// header.state points back to the whole block. The instance has no key until HmacSha1Init
// succeeds.
srtp_err_status_t HmacSha1Alloc(srtp_auth_pointer_t *auth, int keyLength, int outputLength)
{
    // A SHA-1 digest has 20 bytes, so a longer tag cannot be produced. Shorter ones are truncated
    // digests, such as 10 bytes for an 80-bit tag.
    if (outputLength < 0 || outputLength > 20 || keyLength < 0) return srtp_err_status_bad_param;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    auto *block = static_cast<HmacSha1 *>(ZelAllocatorAllocate(allocator, sizeof(HmacSha1)));
    if (block == nullptr) return srtp_err_status_alloc_fail;
    std::memset(block, 0, sizeof *block);
    block->header.type = &srtpTesmoHmacSha1;
    block->header.state = block;
    block->header.out_len = outputLength;
    block->header.key_len = keyLength;
    // HMAC needs no keystream prefix from the cipher, which some other authentication functions in
    // libsrtp's interface ask for.
    block->header.prefix_len = 0;
    *auth = &block->header;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacSha1Dealloc(srtp_auth_pointer_t auth)
{
    if (auth == nullptr) return srtp_err_status_bad_param;
    auto *block = static_cast<HmacSha1 *>(auth->state);
    // An instance may be released before it was ever keyed, or after keying failed; in both cases
    // there is no HMAC object to destruct.
    if (block->keyed) ZelHmacSha1Destruct(&block->hmac);
    ZelCryptoWipe(block, sizeof *block);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), block, sizeof *block);
    return srtp_err_status_ok;
}

srtp_err_status_t HmacSha1Init(void *state, const uint8_t *key, int keyLength)
{
    auto *block = static_cast<HmacSha1 *>(state);
    // An instance can be keyed more than once, so the previous HMAC object is torn down before its
    // storage is constructed again.
    if (block->keyed) ZelHmacSha1Destruct(&block->hmac);
    // The sign test comes first, so a negative length is never converted to a huge unsigned size.
    // If construction fails, keyed becomes false and later calls are refused instead of working on
    // the object just destructed.
    block->keyed = keyLength >= 0 && ZelHmacSha1Construct(&block->hmac, key, ZelSizeT(keyLength)) != nullptr;
    return block->keyed ? srtp_err_status_ok : srtp_err_status_bad_param;
}

// Begins a new message under the key already set; on an unkeyed instance it fails without calling
// the reset.
srtp_err_status_t HmacSha1Start(void *state)
{
    auto *block = static_cast<HmacSha1 *>(state);
    return block->keyed && ZelHmacSha1Reset(&block->hmac) ? srtp_err_status_ok : srtp_err_status_fail;
}

srtp_err_status_t HmacSha1Update(void *state, const uint8_t *message, int length)
{
    auto *block = static_cast<HmacSha1 *>(state);
    if (!block->keyed || length < 0 || !ZelHmacSha1Update(&block->hmac, message, ZelSizeT(length))) return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

// Adds the last piece of the message and writes the tag. Earlier pieces may have come through
// HmacSha1Update: libsrtp feeds an RTP packet that way and then passes the four-byte rollover
// counter here. tagLength decides how many bytes are written to tag, so the caller's buffer must
// have that much room.
srtp_err_status_t HmacSha1Compute(void *state, const uint8_t *message, int length, int tagLength, uint8_t *tag)
{
    auto *block = static_cast<HmacSha1 *>(state);
    if (!block->keyed || length < 0 || tagLength < 0) return srtp_err_status_bad_param;
    // An empty last piece is legitimate and skips the update, so the tag then covers just what was
    // added before.
    if (length > 0 && !ZelHmacSha1Update(&block->hmac, message, ZelSizeT(length))) return srtp_err_status_bad_param;
    const bool done = ZelHmacSha1Final(&block->hmac, tag, ZelSizeT(tagLength));
    ZelHmacSha1Reset(&block->hmac); // ready for the next message either way
    return done ? srtp_err_status_ok : srtp_err_status_bad_param;
}

/* RFC 2202 test case 1. */
const uint8_t kHmacKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                              0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kHmacData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kHmacTag[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                              0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
// Run by libsrtp while the authentication type is being registered, in the same way as the cipher
// tests.
const srtp_auth_test_case_t kHmacTest = {20, kHmacKey, 8, kHmacData, 20, kHmacTag, nullptr};

} // namespace

extern "C" {

// AesIcmEncrypt fills both the encrypt and the decrypt slot. The two null slots are for additional
// data and for fetching a tag, which only authenticated ciphers need. The entries are positional,
// so their order has to follow libsrtp's struct.
const srtp_cipher_type_t srtpTesmoAesIcm128 = {AesIcmAlloc,  AesIcmDealloc,  AesIcmInit,
                                               nullptr,      AesIcmEncrypt,  AesIcmEncrypt,
                                               AesIcmSetIv,  nullptr,        "aes integer counter mode (Tesmo implementation)",
                                               &kAes128Test, SRTP_AES_ICM_128};
const srtp_cipher_type_t srtpTesmoAesIcm192 = {AesIcmAlloc, AesIcmDealloc, AesIcmInit,
                                               nullptr,     AesIcmEncrypt, AesIcmEncrypt,
                                               AesIcmSetIv, nullptr,       "aes integer counter mode (Tesmo implementation)",
                                               &kAes192Test, SRTP_AES_ICM_192};
const srtp_cipher_type_t srtpTesmoAesIcm256 = {AesIcmAlloc, AesIcmDealloc, AesIcmInit,
                                               nullptr,     AesIcmEncrypt, AesIcmEncrypt,
                                               AesIcmSetIv, nullptr,       "aes integer counter mode (Tesmo implementation)",
                                               &kAes256Test, SRTP_AES_ICM_256};
// The positional order here is alloc, dealloc, init, compute, update, start; compute comes before
// update, and swapping entries would break the tag calculation.
const srtp_auth_type_t srtpTesmoHmacSha1 = {HmacSha1Alloc,  HmacSha1Dealloc, HmacSha1Init, HmacSha1Compute,
                                            HmacSha1Update, HmacSha1Start,   "hmac sha-1 authentication function (Tesmo implementation)",
                                            &kHmacTest,     SRTP_HMAC_SHA1};

// Uses the status as an index, so the texts must stay in the order of libsrtp's status codes: 9
// gives the first replay text and 13 the missing context. The table has 28 entries, so 28 and
// above, like negative values, give the fallback text. The strings are static and must not be
// freed.
const char *SrtpStatusText(int status)
{
    static const char *const kTexts[] = {
        "nothing to report",
        "unspecified failure",
        "unsupported parameter",
        "couldn't allocate memory",
        "couldn't deallocate properly",
        "couldn't initialize",
        "can't process as much data as requested",
        "authentication failure",
        "cipher failure",
        "replay check failed (bad index)",
        "replay check failed (index too old)",
        "algorithm failed test routine",
        "unsupported operation",
        "no appropriate context found",
        "unable to perform desired validation",
        "can't use key any more",
        "error in use of socket",
        "error in use POSIX signals",
        "nonce check failed",
        "couldn't read data",
        "couldn't write data",
        "error parsing data",
        "error encoding data",
        "error while using semaphores",
        "error while using pfkey",
        "error MKI present in packet is invalid",
        "packet index is too old to consider",
        "packet index advanced, reset needed",
    };
    if (status < 0 || ZelSizeT(status) >= sizeof kTexts / sizeof kTexts[0]) return "unknown libsrtp error";
    return kTexts[status];
}

} // extern "C"

/* ---- The plug-in ------------------------------------------------------------------------ */

extern "C" {
// Holds -1 until RegisterCategory stores the real category during initialization.
ZelInt srtpPlugInLogCategory = -1;
}

namespace {

#define SRTP_LOG(level, ...) ZEL_LOG(level, srtpPlugInLogCategory, SRTP_FILE, __VA_ARGS__)

ZelInt gInitCount = 0;

/* Process-wide counters, their copies at the last report and its time, under gStatsLock. */
struct Counters {
    // Byte counts measure the packet as it came in: before the tag is added when encrypting, and
    // with the tag still attached when decrypting.
    ZelUint64 decryptedRtpPackets, decryptedRtcpPackets, decryptedRtpBytes, decryptedRtcpBytes;
    ZelUint64 encryptedRtpPackets, encryptedRtcpPackets, encryptedRtpBytes, encryptedRtcpBytes;
};
// Marks that no reporting interval has started; a real monotonic time is not expected to reach
// this value.
constexpr ZelTime kNeverReported = INT64_MAX;
// Constructed by StatisticsInitialize, so packets can be counted only between initialization and
// uninitialization of the module.
ZelMutex gStatsLock;
Counters gStats;
Counters gReported;
ZelTime gLastReport = kNeverReported;

// One crypto session: two independent libsrtp contexts, each with the policy and key it was
// configured with. SrtpSessionConstruct zeroes the whole struct, so null key pointers mark both
// directions as not yet configured.
struct Session {
    ZelCryptoSession base; // first: the session pointer is the generic one
    // SetCryptoData reads the plug-in's current setting through this pointer, so the plug-in has
    // to outlive its sessions.
    SrtpPlugIn *plugIn;
    // A copy of the policy libsrtp accepted, kept to recognise a repeated configuration. Its key
    // member points at localKey, so the two are valid for the same time.
    srtp_policy_t localPolicy;
    // Besides detecting repeats, this supplies the authentication tag lengths for the minimum
    // packet size in Decrypt.
    srtp_policy_t remotePolicy;
    srtp_t transmit;
    srtp_t receive;
    ZelUint8 *localKey; // master key then salt; NULL until the direction is configured
    ZelSizeT localKeyLength;
    ZelUint8 *remoteKey;
    ZelSizeT remoteKeyLength;
    // Copied from the plug-in at construction and used for the session itself and both key
    // buffers.
    ZelAllocator *allocator;
};

Session *SessionOf(ZelCryptoSession *session) { return reinterpret_cast<Session *>(session); }

/* Called with gStatsLock held. */
void LogSrtpStats()
{
    // There is no timer: reports are driven by Count, so an idle process logs nothing and an
    // interval stretches until the next packet arrives.
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // The first packet only starts the interval, because there is no earlier time to measure
    // against.
    if (gLastReport == kNeverReported) {
        gLastReport = now;
        return;
    }
    // Times are in nanoseconds, so this allows at most one report per second. The first test keeps
    // a clock value behind the last report from yielding a negative interval. With a last report
    // at 5.0 s, a packet at 5.4 s logs nothing, and one at 6.25 s logs an interval of 1.250000000
    // sec.
    if (now < gLastReport || now - gLastReport < 1000000000) return;
    const ZelTime elapsed = now - gLastReport;
    const Counters &t = gStats;
    const Counters &r = gReported;
    // The first eight values are totals since initialization, the next eight the growth since the
    // last report: 500 packets now against 420 then prints 500 and 80. The arguments must keep the
    // order of the format text.
    SRTP_LOG(ZEL_LOGLEVEL_INFO,
             "SRTP: %" PRIu64 " RTP packets / %" PRIu64 " RTCP packets (%" PRIu64 " RTP bytes / %" PRIu64
             " RTCP bytes) decoded, %" PRIu64 " RTP packets / %" PRIu64 " RTCP packets (%" PRIu64 " RTP bytes / %" PRIu64
             " RTCP bytes) encoded total; %" PRIu64 " RTP packets / %" PRIu64 " RTCP packets (%" PRIu64 " RTP bytes / %" PRIu64
             " RTCP bytes) decoded, %" PRIu64 " RTP packets / %" PRIu64 " RTCP packets (%" PRIu64 " RTP bytes / %" PRIu64
             " RTCP bytes) encoded in previous %" PRId64 ".%09" PRId64 " sec.",
             t.decryptedRtpPackets, t.decryptedRtcpPackets, t.decryptedRtpBytes, t.decryptedRtcpBytes, t.encryptedRtpPackets,
             t.encryptedRtcpPackets, t.encryptedRtpBytes, t.encryptedRtcpBytes, t.decryptedRtpPackets - r.decryptedRtpPackets,
             t.decryptedRtcpPackets - r.decryptedRtcpPackets, t.decryptedRtpBytes - r.decryptedRtpBytes,
             t.decryptedRtcpBytes - r.decryptedRtcpBytes, t.encryptedRtpPackets - r.encryptedRtpPackets,
             t.encryptedRtcpPackets - r.encryptedRtcpPackets, t.encryptedRtpBytes - r.encryptedRtpBytes,
             t.encryptedRtcpBytes - r.encryptedRtcpBytes, elapsed / 1000000000, elapsed % 1000000000);
    // Taken under the same lock as the counting, so no packet falls between two intervals or is
    // reported in both.
    gReported = gStats;
    gLastReport = now;
}

// Adds one packet to a pair of counters chosen by member pointers, so one function serves RTP and
// RTCP in both directions. The report is made while the lock is still held, which LogSrtpStats
// depends on.
void Count(ZelUint64 Counters::*packets, ZelUint64 Counters::*bytes, ZelUint64 length)
{
    ZelMutexLock(&gStatsLock);
    gStats.*packets += 1;
    gStats.*bytes += length;
    LogSrtpStats();
    ZelMutexUnlock(&gStatsLock);
}

bool NameIs(const ZelString &text, const char *name) { return strcasecmp(ZelStringCStr(&text), name) == 0; }

// Accepts only AES in CM mode, ignoring case, with exactly the given key length in bits. A record
// without a mode does not match.
bool CryptIs(const ZelComponentEncryption *crypt, ZelUint32 bits)
{
    return NameIs(crypt->method, "AES") && crypt->hasMode && NameIs(crypt->mode, "CM") && crypt->keyLength == bits;
}

// The HMAC key must be 160 bits in every accepted combination; only the tag length varies from row
// to row.
bool AuthIs(const ZelComponentAuthentication *auth, ZelUint32 tagBits)
{
    return NameIs(auth->method, "SHA-1") && auth->hasMode && NameIs(auth->mode, "HMAC") && auth->keyLength == 160 &&
           auth->tagLength == tagBits;
}

/* The crypto policy of one pair of records; false (WARNING, nothing filled) when no row fits. */
bool SetCryptoPolicyFromCryptoData(const ZelComponentEncryption *crypt, srtp_crypto_policy_t *policy,
                                   const ZelComponentAuthentication *auth)
{
    struct Row {
        ZelUint32 cryptBits; // 0: no crypt record
        ZelUint32 tagBits;   // 0: no auth record
        void (*set)(srtp_crypto_policy_t *);
    };
    // Each row is one supported pairing. There is no row with zero on both sides, so data lacking
    // both records finds no policy.
    static const Row kRows[] = {
        {128, 80, [](srtp_crypto_policy_t *p) { srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p); }},
        {128, 32, [](srtp_crypto_policy_t *p) { srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(p); }},
        {256, 80, [](srtp_crypto_policy_t *p) { srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(p); }},
        {256, 32, [](srtp_crypto_policy_t *p) { srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(p); }},
        {128, 0, [](srtp_crypto_policy_t *p) { srtp_crypto_policy_set_aes_cm_128_null_auth(p); }},
        {0, 80, [](srtp_crypto_policy_t *p) { srtp_crypto_policy_set_null_cipher_hmac_sha1_80(p); }},
    };
    for (const Row &row : kRows) {
        // A zero in the row demands that the record be absent, and a nonzero value demands a
        // matching record. An AES-128 record without authentication therefore fits only the {128,
        // 0} row and never falls into a row that expects a tag.
        const bool cryptFits = row.cryptBits == 0 ? crypt == nullptr : crypt != nullptr && CryptIs(crypt, row.cryptBits);
        const bool authFits = row.tagBits == 0 ? auth == nullptr : auth != nullptr && AuthIs(auth, row.tagBits);
        if (cryptFits && authFits) {
            row.set(policy);
            return true;
        }
    }
    // The branches exist to avoid reading through a null record while logging what was asked for.
    if (crypt != nullptr && auth != nullptr)
        SRTP_LOG(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=%s/%s/%" PRIu32 ", auth=%s/%s/%" PRIu32 "/%" PRIu32,
                 ZelStringCStr(&crypt->method), ZelStringCStr(&crypt->mode), crypt->keyLength, ZelStringCStr(&auth->method),
                 ZelStringCStr(&auth->mode), auth->keyLength, auth->tagLength);
    else if (crypt != nullptr)
        SRTP_LOG(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=%s/%s/%" PRIu32 ", auth=NULL",
                 ZelStringCStr(&crypt->method), ZelStringCStr(&crypt->mode), crypt->keyLength);
    else if (auth != nullptr)
        SRTP_LOG(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=NULL, auth=%s/%s/%" PRIu32 "/%" PRIu32,
                 ZelStringCStr(&auth->method), ZelStringCStr(&auth->mode), auth->keyLength, auth->tagLength);
    else SRTP_LOG(ZEL_LOGLEVEL_WARNING, "No crypto policy found for crypto data: crypt=NULL, auth=NULL");
    return false;
}

// Compares the policies member by member rather than as raw memory, so padding bytes cannot make
// equal policies look different.
bool SamePolicy(const srtp_crypto_policy_t &a, const srtp_crypto_policy_t &b)
{
    return a.cipher_type == b.cipher_type && a.cipher_key_len == b.cipher_key_len && a.auth_type == b.auth_type &&
           a.auth_key_len == b.auth_key_len && a.auth_tag_len == b.auth_tag_len && a.sec_serv == b.sec_serv;
}

/* One direction of a session, so that local and remote share their code. */
struct Direction {
    // The pointers lead into the Session, so SetCryptoData can store its results there, whereas
    // context is a copy of the libsrtp handle. A Direction must not be used after its session is
    // gone.
    srtp_policy_t *policy;
    srtp_t context;
    ZelUint8 **key;
    ZelSizeT *keyLength;
    srtp_ssrc_type_t ssrcType;
    int allowRepeatTx;
    const char *changedText;
    const char *allocText;
    // Used as a format string, so it has to contain a %s for the status text and then a %d for the
    // number.
    const char *setText;
};

Direction LocalOf(Session *s)
{
    // The outbound wildcard makes this one stream a template for whatever SSRCs are sent. The 1
    // lets libsrtp protect a packet with an already used sequence number again, as a
    // retransmission needs.
    return {&s->localPolicy,
            s->transmit,
            &s->localKey,
            &s->localKeyLength,
            ssrc_any_outbound,
            1,
            "SRTP local crypto data changed mid-session; not supported",
            "Error allocating key and salt for srtp local crypto data",
            "Error setting srtp local crypto data: %s (err #%d)"};
}

Direction RemoteOf(Session *s)
{
    // The inbound wildcard accepts SSRCs not known in advance. Repeated transmission is a matter
    // for the sender, so it stays off here.
    return {&s->remotePolicy,
            s->receive,
            &s->remoteKey,
            &s->remoteKeyLength,
            ssrc_any_inbound,
            0,
            "SRTP remote crypto data changed mid-session; not supported",
            "Error allocating key and salt for srtp remote crypto data",
            "Error setting srtp remote crypto data: %s (err #%d)"};
}

// length must be the size the key was allocated with, as it governs both the wipe and the
// deallocation. A null key, meaning a direction that was never configured, is ignored.
void FreeKey(ZelAllocator *allocator, ZelUint8 *key, ZelSizeT length)
{
    if (key == nullptr) return;
    ZelCryptoWipe(key, length);
    ZelAllocatorDeallocate(allocator, key, length);
}

// Configures one direction, once. The first successful call adds the stream to libsrtp; a repeat
// with the same policies and key returns true and changes nothing, and a different one is refused.
// Any failure leaves the session's stored policy and key as they were.
ZelBool SetCryptoData(Session *s, const Direction &d, const ZelSrtpParameters *cryptoData, const ZelComponentEncryption *rtpCrypt,
                      const ZelComponentAuthentication *rtpAuth, const ZelComponentEncryption *rtcpCrypt,
                      const ZelComponentAuthentication *rtcpAuth)
{
    if (cryptoData == nullptr || cryptoData->masterKeys.begin == cryptoData->masterKeys.end) return false;
    // Only the first master key is used; further ones in the list are ignored.
    const ZelMasterKey &master = *cryptoData->masterKeys.begin;
    // libsrtp expects key and salt as one run of bytes, so a 16-byte key and a 14-byte salt give
    // 30.
    const ZelSizeT length = ZelSizeT(master.key.size) + master.salt.size;
    srtp_crypto_policy_t rtp;
    srtp_crypto_policy_t rtcp;
    std::memset(&rtp, 0, sizeof rtp);
    std::memset(&rtcp, 0, sizeof rtcp);
    if (*d.key != nullptr) {
        // The order of the tests matters: the total length is compared before the bytes, so
        // neither memcmp can read past the stored key. Only the joined bytes are compared, because
        // libsrtp does not see where the key ends and the salt begins either.
        const bool same = SetCryptoPolicyFromCryptoData(rtpCrypt, &rtp, rtpAuth) &&
                          SetCryptoPolicyFromCryptoData(rtcpCrypt, &rtcp, rtcpAuth) && SamePolicy(rtp, d.policy->rtp) &&
                          SamePolicy(rtcp, d.policy->rtcp) && length == *d.keyLength &&
                          std::memcmp(*d.key, ZelStringCStr(&master.key), master.key.size) == 0 &&
                          std::memcmp(*d.key + master.key.size, ZelStringCStr(&master.salt), master.salt.size) == 0;
        if (same) return true;
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "%s", d.changedText);
        return false;
    }
    if (!SetCryptoPolicyFromCryptoData(rtpCrypt, &rtp, rtpAuth) || !SetCryptoPolicyFromCryptoData(rtcpCrypt, &rtcp, rtcpAuth))
        return false;
    // The null-cipher and null-authentication policies exist for a setting that asks for them,
    // never by default: whatever path the records came by, the same rule decides.
    if (!ZelSrtpProtectionAllowed(rtpCrypt != nullptr, rtcpCrypt != nullptr, rtpAuth != nullptr, rtcpAuth != nullptr,
                                  s->plugIn->allowedUnprotected)) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "Crypto data refused: it leaves media without encryption or authentication (rtp crypt=%s auth=%s, rtcp crypt=%s auth=%s)",
                 rtpCrypt != nullptr ? "yes" : "no", rtpAuth != nullptr ? "yes" : "no", rtcpCrypt != nullptr ? "yes" : "no",
                 rtcpAuth != nullptr ? "yes" : "no");
        return false;
    }
    // An empty key and salt are not allocated; they take the same path as a failed allocation.
    auto *key = static_cast<ZelUint8 *>(length > 0 ? ZelAllocatorAllocate(s->allocator, length) : nullptr);
    if (key == nullptr) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "%s", d.allocText);
        return false;
    }
    std::memcpy(key, ZelStringCStr(&master.key), master.key.size);
    std::memcpy(key + master.key.size, ZelStringCStr(&master.salt), master.salt.size);
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    policy.ssrc.type = d.ssrcType;
    policy.ssrc.value = 0;
    policy.rtp = rtp;
    policy.rtcp = rtcp;
    policy.key = key;
    // Zero means the peer named no window, and 1024 packets are then used; left at zero, libsrtp
    // would apply its own smaller default.
    policy.window_size = master.replayWindowSize == 0 ? 1024 : master.replayWindowSize;
    policy.allow_repeat_tx = d.allowRepeatTx;
    policy.next = nullptr;
    // libsrtp reads the key while it adds the stream: it must cover the policy's key length.
    const int needed = rtp.cipher_key_len > rtcp.cipher_key_len ? rtp.cipher_key_len : rtcp.cipher_key_len;
    // libsrtp gets only a pointer and no length, so a short key must be caught here. An AES-256
    // policy needs 46 bytes; with a 30-byte key the status becomes bad_param and libsrtp is not
    // called.
    const srtp_err_status_t status =
        ZelSizeT(needed) > length ? srtp_err_status_bad_param : srtp_add_stream(d.context, &policy);
    // The new key buffer still belongs to this function at this point, so it is wiped and freed
    // here. As *d.key remains null, a corrected call can be made later.
    if (status != srtp_err_status_ok) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, d.setText, SrtpStatusText(status), int(status));
        FreeKey(s->allocator, key, length);
        return false;
    }
    // Only a stream libsrtp took counts as configured.
    *d.policy = policy;
    *d.key = key;
    *d.keyLength = length;
    return true;
}

ZelBool SetLocalCryptoData(ZelCryptoSession *session, const ZelSrtpParameters *cryptoData, const ZelComponentEncryption *rtpCrypt,
                           const ZelComponentAuthentication *rtpAuth, const ZelComponentEncryption *rtcpCrypt,
                           const ZelComponentAuthentication *rtcpAuth)
{
    Session *s = SessionOf(session);
    return SetCryptoData(s, LocalOf(s), cryptoData, rtpCrypt, rtpAuth, rtcpCrypt, rtcpAuth);
}

ZelBool SetRemoteCryptoData(ZelCryptoSession *session, const ZelSrtpParameters *cryptoData, const ZelComponentEncryption *rtpCrypt,
                            const ZelComponentAuthentication *rtpAuth, const ZelComponentEncryption *rtcpCrypt,
                            const ZelComponentAuthentication *rtcpAuth)
{
    Session *s = SessionOf(session);
    return SetCryptoData(s, RemoteOf(s), cryptoData, rtpCrypt, rtpAuth, rtcpCrypt, rtcpAuth);
}

// Nothing to register: the outbound wildcard stream already covers new SSRCs, which libsrtp sets
// up when their first packet is protected.
ZelBool AddLocalSource(ZelCryptoSession *, ZelUint32) { return true; }

ZelBool RemoveSource(srtp_t context, ZelUint32 ssrc)
{
    // libsrtp keeps SSRCs in the byte order of the packet header, so the host value is converted.
    // On a little-endian machine 0x11223344 is passed as 0x44332211; unconverted, the lookup would
    // miss the stream.
    const srtp_err_status_t status = srtp_remove_stream(context, htonl(ssrc));
    if (status == srtp_err_status_ok) return true;
    // A missing context just means that the context has no stream for this SSRC, for example
    // because no packet of it was ever processed, so it is logged as information. The result is
    // still false.
    SRTP_LOG(status == srtp_err_status_no_ctx ? ZEL_LOGLEVEL_INFO : ZEL_LOGLEVEL_ERROR,
             "Error removing local source %" PRIu32 ": %s (err #%d)", ssrc, SrtpStatusText(status), int(status));
    return false;
}

ZelBool RemoveLocalSource(ZelCryptoSession *session, ZelUint32 ssrc) { return RemoveSource(SessionOf(session)->transmit, ssrc); }

ZelBool RemoveRemoteSource(ZelCryptoSession *session, ZelUint32 ssrc) { return RemoveSource(SessionOf(session)->receive, ssrc); }

/* Makes out private with room for length plus the trailer and copies the pieces in. */
bool CopyIn(ZelDataBuffer *out, const struct iovec *pieces, ZelUint count, ZelSizeT spare, ZelAllocator *allocator, ZelSizeT *total)
{
    ZelSizeT length = 0;
    for (ZelUint i = 0; i < count; ++i) length += pieces[i].iov_len;
    // libsrtp takes the length as an int, so the packet and its trailer together must stay within
    // INT32_MAX. Subtracting on the right-hand side avoids an overflow in the test itself.
    if (length > ZelSizeT(INT32_MAX) - spare) return false;
    if (!ZelDataBufferEnsureExclusiveCapacity(out, length + spare + 1, allocator)) return false;
    // The buffer may carry an earlier packet, so it is emptied before the pieces are appended;
    // length then serves as the write position. A 12-byte header and a 160-byte payload end at
    // 172.
    out->bitPos = 0;
    out->length = 0;
    for (ZelUint i = 0; i < count; ++i) {
        // An empty piece may have a null base pointer, which memcpy must not be given.
        if (pieces[i].iov_len > 0) std::memcpy(out->data + out->length, pieces[i].iov_base, pieces[i].iov_len);
        out->length += ZelUint(pieces[i].iov_len);
    }
    *total = length;
    return true;
}

/* The trailer libsrtp may append: the tag and an MKI, and for SRTCP the E flag and index. */
constexpr ZelSizeT kRtpSpare = SRTP_MAX_TRAILER_LEN;
constexpr ZelSizeT kRtcpSpare = SRTP_MAX_TRAILER_LEN + 4;

// Gathers the pieces into out and lets libsrtp encrypt and authenticate them in place. length goes
// in as the plain size and comes back with the trailer: 172 bytes with an 80-bit tag become 182,
// while 172 are counted.
ZelBool Encrypt(Session *s, const struct iovec *pieces, ZelUint count, ZelDataBuffer *out, ZelAllocator *allocator, bool rtcp)
{
    ZelSizeT total = 0;
    if (!CopyIn(out, pieces, count, rtcp ? kRtcpSpare : kRtpSpare, allocator, &total)) return false;
    int length = int(total);
    const srtp_err_status_t status = rtcp ? srtp_protect_rtcp(s->transmit, out->data, &length) : srtp_protect(s->transmit, out->data, &length);
    if (status != srtp_err_status_ok) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, rtcp ? "Error encrypting srtcp packet: %s (err #%d)" : "Error encrypting srtp packet: %s (err #%d)",
                 SrtpStatusText(status), int(status));
        // out still holds the copied plain packet or a partly processed one, so it is emptied to
        // keep a caller from sending it.
        out->length = 0;
        return false;
    }
    if (length >= 0 && ZelSizeT(length) <= ZelDataBufferGetCapacity(out)) out->length = ZelUint(length);
    if (rtcp) Count(&Counters::encryptedRtcpPackets, &Counters::encryptedRtcpBytes, total);
    else Count(&Counters::encryptedRtpPackets, &Counters::encryptedRtpBytes, total);
    return true;
}

ZelBool EncryptRtp(ZelCryptoSession *session, const struct iovec *pieces, ZelUint count, ZelDataBuffer *out, ZelAllocator *allocator)
{
    return Encrypt(SessionOf(session), pieces, count, out, allocator, false);
}

ZelBool EncryptRtcp(ZelCryptoSession *session, const ZelUint8 *packet, ZelUint length, ZelDataBuffer *out, ZelAllocator *allocator)
{
    // The cast is needed because iovec has no const form; CopyIn only reads from the piece.
    const struct iovec piece = {const_cast<ZelUint8 *>(packet), length};
    return Encrypt(SessionOf(session), &piece, 1, out, allocator, true);
}

// Copies the packet so the input stays untouched, then verifies and decrypts the copy. Needs the
// remote crypto data to be set first; otherwise the receive context has no stream to match.
ZelBool Decrypt(Session *s, const ZelDataBuffer *packet, ZelDataBuffer *out, ZelAllocator *allocator, bool rtcp)
{
    const struct iovec piece = {const_cast<ZelUint8 *>(packet->data), packet->length};
    ZelSizeT total = 0;
    // No spare room is requested, since removing the protection can only shorten the packet.
    if (!CopyIn(out, &piece, 1, 0, allocator, &total)) return false;
    // The fixed header plus the tag: 12 + 10 = 22 bytes for RTP and 8 + 10 = 18 for RTCP with an
    // 80-bit tag. Before the remote side is configured the policy is all zero, which leaves just
    // the 12 or 8 header bytes.
    const ZelUint32 minimum = ZelUint32(rtcp ? s->remotePolicy.rtcp.auth_tag_len + 8 : s->remotePolicy.rtp.auth_tag_len + 12);
    if (total < minimum) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR,
                 rtcp ? "Error decrypting srtcp packet: too short (%" PRIu32 " bytes, min is %" PRIu32 ")"
                      : "Error decrypting srtp packet: too short (%" PRIu32 " bytes, min is %" PRIu32 ")",
                 ZelUint32(total), minimum);
        out->length = 0;
        return false;
    }
    int length = int(total);
    const srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp(s->receive, out->data, &length) : srtp_unprotect(s->receive, out->data, &length);
    if (status != srtp_err_status_ok) {
        // Networks duplicate and retransmit packets, so a replayed RTP packet is expected and
        // logged at debug level. Other failures, and replays of RTCP, are logged as errors.
        if (!rtcp && status == srtp_err_status_replay_fail)
            SRTP_LOG(ZEL_LOGLEVEL_DEBUG, "Normal error decrypting srtp packet: %s (err #%d)", SrtpStatusText(status), int(status));
        else
            SRTP_LOG(ZEL_LOGLEVEL_ERROR, rtcp ? "Error decrypting srtcp packet: %s (err #%d)" : "Error decrypting srtp packet: %s (err #%d)",
                     SrtpStatusText(status), int(status));
        // After a failed check the buffer may hold unauthenticated data, so its length is set to
        // zero and the caller sees no packet.
        out->length = 0;
        return false;
    }
    if (length >= 0 && ZelSizeT(length) <= ZelDataBufferGetCapacity(out)) out->length = ZelUint(length);
    if (rtcp) Count(&Counters::decryptedRtcpPackets, &Counters::decryptedRtcpBytes, total);
    else Count(&Counters::decryptedRtpPackets, &Counters::decryptedRtpBytes, total);
    return true;
}

ZelBool DecryptRtp(ZelCryptoSession *session, const ZelDataBuffer *packet, ZelDataBuffer *out, ZelAllocator *allocator)
{
    return Decrypt(SessionOf(session), packet, out, allocator, false);
}

ZelBool DecryptRtcp(ZelCryptoSession *session, const ZelDataBuffer *packet, ZelDataBuffer *out, ZelAllocator *allocator)
{
    return Decrypt(SessionOf(session), packet, out, allocator, true);
}

// The generic layer calls a session solely through this table. The entries are positional, and
// several neighbours share a signature, so the compiler would not notice a swapped local and
// remote or RTP and RTCP entry.
const ZelCryptoSessionTable kSessionTable = {SetLocalCryptoData, SetRemoteCryptoData, AddLocalSource, RemoveLocalSource, RemoveRemoteSource,
                                             EncryptRtp,         EncryptRtcp,         DecryptRtp,     DecryptRtcp};

// The plug-in acquires no resources of its own and its memory comes from the caller, so there is
// nothing to give back.
void Release(ZelCryptoPlugIn *) {}

// Builds a session with two empty libsrtp contexts; the streams come later through SetCryptoData.
// On failure, whatever was already made is undone and null is returned.
ZelCryptoSession *SrtpSessionConstruct(ZelCryptoPlugIn *base)
{
    auto *plugIn = reinterpret_cast<SrtpPlugIn *>(base);
    auto *s = static_cast<Session *>(ZelAllocatorAllocate(plugIn->allocator, sizeof(Session)));
    if (s == nullptr) return nullptr;
    std::memset(s, 0, sizeof *s);
    // The null policy creates a context without streams, which is allowed because keys are not
    // known yet.
    srtp_err_status_t status = srtp_create(&s->transmit, nullptr);
    if (status != srtp_err_status_ok) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "Error creating srtp tx session: %s (err #%d)", SrtpStatusText(status), int(status));
        ZelAllocatorDeallocate(plugIn->allocator, s, sizeof *s);
        return nullptr;
    }
    status = srtp_create(&s->receive, nullptr);
    if (status != srtp_err_status_ok) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "Error creating srtp rx session: %s (err #%d)", SrtpStatusText(status), int(status));
        // The transmit context already exists at this point and would leak if only the session
        // memory were freed.
        srtp_dealloc(s->transmit);
        ZelAllocatorDeallocate(plugIn->allocator, s, sizeof *s);
        return nullptr;
    }
    s->base.ops = &kSessionTable;
    s->plugIn = plugIn;
    s->allocator = plugIn->allocator;
    return &s->base;
}

void SrtpSessionDestruct(ZelCryptoPlugIn *, ZelCryptoSession *session)
{
    if (session == nullptr) return;
    Session *s = SessionOf(session);
    // The contexts go first and the key buffers after them. A null key from a direction that was
    // never configured is skipped by FreeKey.
    srtp_dealloc(s->receive);
    srtp_dealloc(s->transmit);
    FreeKey(s->allocator, s->localKey, s->localKeyLength);
    FreeKey(s->allocator, s->remoteKey, s->remoteKeyLength);
    // Saved beforehand because the wipe below also erases s->allocator, which is needed for the
    // final deallocation.
    ZelAllocator *allocator = s->allocator;
    ZelCryptoWipe(s, sizeof *s); // the policies point at the keys
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
}

const ZelCryptoPlugInTable kPlugInTable = {Release, SrtpSessionConstruct, SrtpSessionDestruct};

/* ---- Module ------------------------------------------------------------------------------ */

ZelBool RegisterCategory(void)
{
    return ZelLogRegisterCategoryInto(&srtpPlugInLogCategory, "SrtpPlugIn", "Plug-in for Secure RTP");
}

// Clears the totals and the last report along with creating the lock, so a process that
// initializes the module again starts counting from zero.
ZelBool StatisticsInitialize(void)
{
    if (ZelMutexConstruct(&gStatsLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    std::memset(&gStats, 0, sizeof gStats);
    std::memset(&gReported, 0, sizeof gReported);
    gLastReport = kNeverReported;
    return true;
}

void StatisticsUninitialize(void) { ZelMutexDestruct(&gStatsLock); }

/* The operation tables are constant data: nothing to fill or undo. */
ZelBool TablesInitialize(void) { return true; }

/* False when another user of the process had initialised libsrtp before us: its shutdown is
   then not ours to make. */
bool gLibSrtpOurs = false;

void ShutDownIfOurs(void)
{
    if (!gLibSrtpOurs) return;
    // Cleared before the shutdown, so a second call does nothing: after a failed LibSrtpInit has
    // cleaned up, libsrtp is not shut down twice.
    gLibSrtpOurs = false;
    const srtp_err_status_t status = srtp_shutdown();
    if (status != srtp_err_status_ok)
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "Error shutting down libsrtp: %s (err #%d)", SrtpStatusText(status), int(status));
}

// Starts libsrtp or joins one that is already running, then swaps in the ciphers and the HMAC.
// libsrtp's type registry is shared by the process, so the replacements also apply to other users
// of libsrtp in it.
ZelBool LibSrtpInit(void)
{
    srtp_err_status_t status = srtp_init();
    // libsrtp 2 answers a second initialisation with "unsupported parameter" (its own module is
    // already loaded) after checking the kernel again: the kernel is up, and stays someone else's.
    gLibSrtpOurs = status == srtp_err_status_ok;
    if (status != srtp_err_status_ok && status != srtp_err_status_bad_param) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "Error initializing libsrtp: %s (err #%d)", SrtpStatusText(status), int(status));
        return false;
    }
    static const struct {
        const srtp_cipher_type_t *type;
        const char *name;
    } kCiphers[] = {{&srtpTesmoAesIcm128, "AES_ICM"}, {&srtpTesmoAesIcm192, "AES_ICM_192"}, {&srtpTesmoAesIcm256, "AES_ICM_256"}};
    for (const auto &c : kCiphers) {
        // Replaces the built-in type of the same id, so the policies chosen by the ordinary
        // libsrtp setters now use these functions. libsrtp runs the self-test first, which means
        // the Zel AES code already executes here.
        status = srtp_replace_cipher_type(c.type, c.type->id);
        if (status != srtp_err_status_ok) {
            SRTP_LOG(ZEL_LOGLEVEL_ERROR, "Error replacing crypto_kernel %s with tesmo_aes_icm: %s (err #%d)", c.name, SrtpStatusText(status),
                     int(status));
            ShutDownIfOurs(); // the module table undoes only the entries that succeeded
            return false;
        }
    }
    status = srtp_replace_auth_type(&srtpTesmoHmacSha1, SRTP_HMAC_SHA1);
    if (status != srtp_err_status_ok) {
        SRTP_LOG(ZEL_LOGLEVEL_ERROR, "Error replacing crypto_kernel HMAC_SHA1 with tesmo_hmac_sha1: %s (err #%d)", SrtpStatusText(status),
                 int(status));
        ShutDownIfOurs();
        return false;
    }
    return true;
}

void LibSrtpUninit(void) { ShutDownIfOurs(); }

// The order carries dependencies: the crypto module precedes LibSrtpInit, whose self-tests use it,
// and the log category is registered before LibSrtpInit may need to report an error.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelCryptoInitialize, ZelCryptoUninitialize},
    {ZelRtpLogCategoriesInitialize, nullptr},
    {RegisterCategory, nullptr},
    {StatisticsInitialize, StatisticsUninitialize},
    {TablesInitialize, nullptr},
    {LibSrtpInit, LibSrtpUninit},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

} // namespace

extern "C" {

ZelBool SrtpPlugInInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// Must be given the same table and counter as SrtpPlugInInitialize, because the counter records
// the state between the two calls.
void SrtpPlugInUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

// Sets up a plug-in in memory the caller provides and keeps; nothing is allocated here. The
// allocator pointer is stored and later used for sessions, so the allocator must outlive them.
SrtpPlugIn *SrtpPlugInConstruct(SrtpPlugIn *plugIn, ZelAllocator *allocator)
{
    if (plugIn == nullptr) return nullptr;
    plugIn->ops = &kPlugInTable;
    plugIn->allocator = allocator;
    // Zero is the starting value handed to ZelSrtpProtectionAllowed; leaving out encryption or
    // authentication has to be requested through the setter below.
    plugIn->allowedUnprotected = 0;
    return plugIn;
}

// Takes effect the next time a direction is configured, in existing sessions too. A direction
// already configured is not examined again, since a repeated identical call returns before the
// check.
void SrtpPlugInSetAllowedUnprotected(SrtpPlugIn *plugIn, ZelUint32 allowed) { plugIn->allowedUnprotected = allowed; }

// Relies on the generic plug-in's layout matching the start of SrtpPlugIn; SrtpSessionConstruct
// casts the other way on the same assumption.
ZelCryptoPlugIn *SrtpPlugInGetBase(SrtpPlugIn *plugIn) { return reinterpret_cast<ZelCryptoPlugIn *>(plugIn); }

// Accepts null. Only Release is called, and the struct's memory remains the caller's to free.
void SrtpPlugInDestruct(SrtpPlugIn *plugIn)
{
    if (plugIn != nullptr) plugIn->ops->Release(SrtpPlugInGetBase(plugIn));
}

} // extern "C"
