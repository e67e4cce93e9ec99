// The web-proxy module and NTLM: MD4 and DES through a private OpenSSL library context with the
// legacy provider, NTOWFv1, LMOWFv1, DESL, NTOWFv2 with the NTLMv2 responses, and the two client
// messages.
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "ConferenceServer/ZelCsUtils.h"
#include "Crypto/ZelMd5.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelTime.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtf8.h"
#include "Utils/ZelUtils.h"

namespace {

// Turns a proxy's NTLM challenge and a set of credentials into the client's two raw messages, and
// computes the hashes and responses they carry. On the main path
// ZelCsWebProxyNtlmConstructAuthenticate has GetChallenge bounds-check the proxy's bytes, picks
// V2Responses or V1Responses by whether target information was found, lays everything out in one
// zeroed image and copies that into the caller's string as the last step. Password hashing starts
// with MD4 and the DESL steps use DES, both through handles in gLegacy, so ZelCsWebProxyInitialize
// has to run first. The random source and the NTLMv1 permission are process-wide atomics read
// while a message is being built.
constexpr const char *kFile = "ConferenceServer/WebProxy/ZelCsWebProxyNtlm";
#define CAT gLogCategory

// Handed to the shared module counter on both sides; a value of 1 means the first user just after
// counting up and the last user just before counting down.
ZelInt gInitCount = 0;
ZelInt gLogCategory = -1;

// MD4 and DES live only in the legacy provider; a library context of our own keeps them out of
// everyone else's default context.
struct Legacy {
    // The handles are obtained in the order context, legacy, base, md4, des, each depending on an
    // earlier one. Null means that stage was not reached, which lets LegacyUnload clean up after a
    // partial load.
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
    OSSL_PROVIDER *base = nullptr;
    EVP_MD *md4 = nullptr;
    EVP_CIPHER *des = nullptr;
};
// Written only by LegacyLoad and LegacyUnload and read without a lock, so hashing must have
// finished before the last ZelCsWebProxyUninitialize.
Legacy gLegacy;
// Gate in front of gLegacy: set once all handles exist and cleared before the first is freed. Md4
// and DesEncrypt test it before touching a handle.
std::atomic<bool> gSupported{false};

// Releases in reverse order of loading: the fetched algorithms belong to the providers and the
// providers to the context. It also serves as the failure path of LegacyLoad, so it has to cope
// with handles that are still null.
void LegacyUnload()
{
    gSupported.store(false);
    EVP_CIPHER_free(gLegacy.des);
    EVP_MD_free(gLegacy.md4);
    if (gLegacy.legacy != nullptr) OSSL_PROVIDER_unload(gLegacy.legacy);
    if (gLegacy.base != nullptr) OSSL_PROVIDER_unload(gLegacy.base);
    OSSL_LIB_CTX_free(gLegacy.context);
    // Back to all nulls, so no freed handle stays reachable and a later first initialisation can
    // load again.
    gLegacy = Legacy{};
}

// Each step runs only if the one before gave a handle, so the single test of des at the end covers
// the whole chain. A failure is not passed on: ZelCsWebProxyInitialize still succeeds and only
// ZelCsWebProxyNtlmIsSupported shows it.
void LegacyLoad()
{
    gLegacy.context = OSSL_LIB_CTX_new();
    if (gLegacy.context != nullptr) gLegacy.legacy = OSSL_PROVIDER_load(gLegacy.context, "legacy");
    // Loading a provider explicitly turns off the context's automatic fallback to the default
    // provider, so that one has to be loaded by hand as well.
    if (gLegacy.legacy != nullptr) gLegacy.base = OSSL_PROVIDER_load(gLegacy.context, "default");
    if (gLegacy.base != nullptr) gLegacy.md4 = EVP_MD_fetch(gLegacy.context, "MD4", nullptr);
    if (gLegacy.md4 != nullptr) gLegacy.des = EVP_CIPHER_fetch(gLegacy.context, "DES-ECB", nullptr);
    if (gLegacy.des == nullptr) {
        ZEL_LOG_WARNING(CAT, kFile, "OpenSSL legacy provider not available: NTLM proxy authentication is not offered.");
        LegacyUnload();
        return;
    }
    gSupported.store(true);
}

// Null selects ZelRandomGetBytes.
std::atomic<ZelCsWebProxyNtlmRandomFn> gRandom{nullptr};
// Consulted only for a challenge without target information; when that information is present
// NTLMv2 is used whatever this says.
std::atomic<bool> gV1Allowed{false};

// The largest target information taken from a challenge: real ones hold a few names.
constexpr ZelSizeT kMaxTargetInfo = 4096;
constexpr ZelUint kAvEol = 0;
constexpr ZelUint kAvTimestamp = 7;

// Stores the low 16 bits, low byte first, whatever the host's byte order; higher bits are dropped,
// so lengths passed in must stay below 65536.
void Put16(ZelUint8 *at, ZelUint v)
{
    at[0] = static_cast<ZelUint8>(v);
    at[1] = static_cast<ZelUint8>(v >> 8);
}
void Put32(ZelUint8 *at, ZelUint32 v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<ZelUint8>(v >> (8 * i));
}
ZelUint32 Get32(const ZelUint8 *at)
{
    return static_cast<ZelUint32>(at[0]) | static_cast<ZelUint32>(at[1]) << 8 | static_cast<ZelUint32>(at[2]) << 16 |
           static_cast<ZelUint32>(at[3]) << 24;
}
// Writes the 8-byte descriptor of one payload item: its length, the same value again as the
// allocated length, then its offset from the start of the message. Length 24 at offset 64 becomes
// 18 00 18 00 40 00 00 00.
void PutFields(ZelUint8 *at, ZelUint length, ZelUint32 offset)
{
    Put16(at, length);
    Put16(at + 2, length);
    Put32(at + 4, offset);
}

// Outgoing messages carry all eight bytes including the final zero, while GetChallenge compares
// only the seven letters.
constexpr ZelUint8 kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// The 4 weak and 12 semi-weak DES keys (with odd parity).
constexpr ZelUint8 kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Compares whole bytes, parity bits included, so it matches only keys whose parity was set as
// ZelDESLExpandKey does it.
bool WeakKey(const ZelUint8 key[8])
{
    for (const auto &weak : kWeakKeys)
        if (std::memcmp(weak, key, 8) == 0) return true;
    return false;
}

// Encrypts exactly one block, without an IV since the mode is ECB. The result counts only when
// true is returned.
bool DesEncrypt(const ZelUint8 key[8], const ZelUint8 data[8], ZelUint8 out[8])
{
    if (!gSupported.load()) return false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0, m = 0;
    // Padding must be off before the data goes in: with it, 8 input bytes would yield 16 output
    // bytes and run past out. The final n + m == 8 confirms that exactly one block came out.
    const bool ok = EVP_EncryptInit_ex2(ctx, gLegacy.des, key, nullptr, nullptr) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, data, 8) == 1 && EVP_EncryptFinal_ex(ctx, out + n, &m) == 1 && n + m == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool Md4(const ZelUint8 *bytes, ZelSizeT length, ZelUint8 out[16])
{
    if (!gSupported.load()) return false;
    unsigned int n = 0;
    // Uses the digest fetched from the private context, because the default context is not given
    // the legacy provider here.
    return EVP_Digest(bytes, length, out, &n, gLegacy.md4, nullptr) == 1 && n == 16;
}

// Rejects a null string but lets an empty one through: user and domain may be empty, while an
// empty password is refused later in NtOwf.
bool Text(const ZelString *s, const char **text, ZelSizeT *length)
{
    if (s == nullptr) return false;
    *text = ZelStringCStr(s);
    *length = s->size;
    return true;
}

// A password's UTF-16LE form, at most 256 characters (a longer one is refused).
constexpr ZelSizeT kMaxPasswordUnits = 512;

// NTOWFv1 is MD4 over the UTF-16LE password, with its letter case kept. The other NTLM responses
// build on this hash: V1Responses uses it as DES key material and NtOwfV2 as an HMAC key.
bool NtOwf(ZelUint8 out[16], const char *password, ZelSizeT length)
{
    // Holds 1024 bytes, which is 512 UTF-16 units: 512 characters of one unit each, or 256 that
    // need surrogate pairs.
    ZelUint8 wide[kMaxPasswordUnits * 2];
    ZelSizeT n = 0;
    if (length == 0 || !ZelStrToUnicode(password, length, wide, sizeof wide, &n)) {
        ZEL_LOG_ERROR(CAT, kFile, "ZelStrToUnicode failed");
        return false;
    }
    const bool ok = Md4(wide, n, out);
    // OPENSSL_cleanse rather than memset, since a compiler may drop a plain memset on a buffer
    // that is not read again.
    OPENSSL_cleanse(wide, sizeof wide);
    if (!ok) ZEL_LOG_ERROR(CAT, kFile, "ZelGetMD4 failed");
    return ok;
}

// Borrows from the challenge string, which must therefore stay alive and unchanged while this is
// in use. A null targetInfo is what later selects the NTLMv1 path.
struct Challenge {
    ZelUint32 flags = 0;
    ZelUint8 serverChallenge[8] = {};
    const ZelUint8 *targetInfo = nullptr; // the AV pairs, inside the challenge's bytes
    ZelSizeT targetInfoLength = 0;
};

ZelUint Get16(const ZelUint8 *at) { return static_cast<ZelUint>(at[0]) | static_cast<ZelUint>(at[1]) << 8; }

// The AV pairs end with MsvAvEOL inside their field; *timestamp gets MsvAvTimestamp when present.
bool ReadAvPairs(const ZelUint8 *pairs, ZelSizeT length, const ZelUint8 **timestamp)
{
    *timestamp = nullptr;
    // The loop condition guards the 4-byte header and the check inside guards the value. For 02 00
    // 02 00 41 00 00 00 00 00 the first pair has id 2 and length 2, at moves from 0 to 6, and the
    // end marker there returns true. Running out of bytes without a marker returns false.
    for (ZelSizeT at = 0; at + 4 <= length;) {
        const ZelUint id = Get16(pairs + at);
        const ZelUint valueLength = Get16(pairs + at + 2);
        if (at + 4 + valueLength > length) return false;
        if (id == kAvEol) return true;
        if (id == kAvTimestamp) {
            // The caller reads exactly 8 bytes through this pointer, so another length is refused.
            // If the pair is repeated, the last one counts.
            if (valueLength != 8) return false;
            *timestamp = pairs + at + 4;
        }
        // Advances by at least 4 even for an empty value, so the walk ends on any input.
        at += 4 + valueLength;
    }
    return false;
}

// Parses the CHALLENGE_MESSAGE by fixed offsets: type at 8, flags at 20, server challenge at 24,
// target information descriptor at 40. An empty challenge fails without a log line of its own.
bool GetChallenge(const ZelString *challenge, Challenge *c)
{
    const ZelUint8 *b = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(challenge));
    const ZelUint size = challenge->size;
    if (size == 0) return false;
    // 48 bytes reach the end of the descriptor at offset 40, so the fixed-offset reads below stay
    // inside the buffer.
    if (size < 48) {
        ZEL_LOG_ERROR(CAT, kFile, "challenge buffer received size: %d, too small", static_cast<int>(size));
        return false;
    }
    if (std::memcmp(b, kSignature, 7) != 0) {
        ZEL_LOG_ERROR(CAT, kFile, "NTLM signature not found");
        return false;
    }
    const ZelUint32 type = Get32(b + 8);
    if (type != 2) {
        ZEL_LOG_ERROR(CAT, kFile, "invalid msgType %d", static_cast<int>(type));
        return false;
    }
    c->flags = Get32(b + 20);
    std::memcpy(c->serverChallenge, b + 24, 8);
    if ((b[12] | b[13]) != 0) ZEL_LOG_DEBUG(CAT, kFile, "targetName present in challenge, ignore it");
    const ZelUint infoLength = Get16(b + 40);
    const ZelUint32 infoOffset = Get32(b + 44);
    // Both the flag and a length are needed; otherwise targetInfo stays null and the caller treats
    // the proxy as NTLMv1 only. Target information that is announced but malformed fails the whole
    // challenge instead of falling back to NTLMv1.
    if ((c->flags & ZEL_CSNTLM_NEGOTIATE_TARGET_INFO) != 0 && infoLength != 0) {
        const ZelUint8 *timestamp = nullptr;
        // The order matters: the first test keeps size - infoOffset from wrapping, and ReadAvPairs
        // runs only once the range is known to lie inside the buffer. Adding instead could wrap in
        // 32 bits, where offset 0xFFFFFFF0 plus length 0x20 gives 0x10. With size 100 and offset
        // 60, length 40 passes and 41 fails.
        if (infoOffset > size || infoLength > size - infoOffset || infoLength > kMaxTargetInfo ||
            !ReadAvPairs(b + infoOffset, infoLength, &timestamp)) {
            ZEL_LOG_ERROR(CAT, kFile, "malformed targetInfo in challenge (length %u at offset %u of %u)", infoLength,
                          static_cast<unsigned>(infoOffset), size);
            return false;
        }
        c->targetInfo = b + infoOffset;
        c->targetInfoLength = infoLength;
    }
    return true;
}

// HMAC-MD5 over a followed by b, so callers need not join the two parts first. b may be null when
// bLength is 0.
bool HmacMd5(const ZelUint8 *key, ZelSizeT keyLength, const ZelUint8 *a, ZelSizeT aLength, const ZelUint8 *b, ZelSizeT bLength,
             ZelUint8 out[16])
{
    ZelUint8 block[64] = {};
    ZelUint8 inner[ZEL_MD5_DIGEST_SIZE];
    bool ok = true;
    // A key longer than the 64-byte MD5 block is replaced by its digest, as HMAC defines; a
    // shorter one is padded with the zeros already in block.
    if (keyLength > sizeof block) {
        ZelMd5 md5;
        ok = ZelMd5Construct(&md5) != nullptr;
        if (ok) {
            ok = ZelMd5Update(&md5, key, keyLength) && ZelMd5Final(&md5, block);
            ZelMd5Destruct(&md5);
        }
    } else {
        std::memcpy(block, key, keyLength);
    }
    // Pass 0 hashes the inner pad and the message into inner, pass 1 hashes the outer pad and
    // inner into out. A failure in pass 0 leaves out untouched.
    for (int pass = 0; ok && pass < 2; ++pass) {
        ZelUint8 pad[64];
        for (int i = 0; i < 64; ++i) pad[i] = static_cast<ZelUint8>(block[i] ^ (pass == 0 ? 0x36 : 0x5c));
        ZelMd5 md5;
        ok = ZelMd5Construct(&md5) != nullptr;
        // Leaves before ZelMd5Destruct, which is called only on a context that was constructed.
        if (!ok) break;
        ok = ZelMd5Update(&md5, pad, 64) &&
             (pass == 0 ? ZelMd5Update(&md5, a, aLength) && (bLength == 0 || ZelMd5Update(&md5, b, bLength)) && ZelMd5Final(&md5, inner)
                        : ZelMd5Update(&md5, inner, sizeof inner) && ZelMd5Final(&md5, out));
        ZelMd5Destruct(&md5);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(inner, sizeof inner);
    return ok;
}

// The upper case of one UTF-16 unit for the names that NTOWFv2 joins: ASCII and Latin-1 letters.
ZelUint Upper(ZelUint unit)
{
    if (unit >= 'a' && unit <= 'z') return unit - 32;
    // 0xE9 becomes 0xC9. The division sign 0xF7 is skipped because 32 below it lies the
    // multiplication sign, not a letter; 0xDF and 0xFF have no Latin-1 capital and fall outside
    // the range.
    if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return unit - 32;
    return unit;
}

// The 8-byte client challenge, from the test seam or the random source.
bool ClientChallenge(ZelUint8 client[8])
{
    // Loaded once, so the null test and the call see the same pointer even if the setter runs in
    // between.
    ZelCsWebProxyNtlmRandomFn source = gRandom.load();
    return source != nullptr ? source(client, 8) : ZelRandomGetBytes(client, 8);
}

// The current time as a FILETIME: 100 ns units since 1601-01-01.
ZelUint64 FileTimeNow()
{
    // The 11644473600 seconds from 1601 to 1970 in 100 ns units. Dividing by 100 takes the wall
    // time as nanoseconds since 1970, so one second after that epoch gives 116444736010000000.
    constexpr ZelUint64 kUnixEpochIn1601 = 116444736000000000ull;
    return kUnixEpochIn1601 + static_cast<ZelUint64>(ZelTimeGetCurrentWallTime() / 100);
}

// The NTLMv1 responses, only where the setting allows them: NTLMv1 with extended session security (the client challenge in the LM
// field), or NTLMv1 whose NT response also fills the LM field (no LM response is ever sent).
bool V1Responses(const Challenge &c, const char *password, ZelSizeT length, ZelUint8 lm[24], ZelUint8 nt[24])
{
    // DESL with length 24 reads three 7-byte keys, 21 bytes in all; the hash fills 16 and the last
    // five stay zero.
    ZelUint8 key[21] = {};
    if (!NtOwf(key, password, length)) {
        ZEL_LOG_ERROR(CAT, kFile, "ZelCsWebProxyNtlmGetNTOWFv1 failed");
        return false;
    }
    bool ok;
    if ((c.flags & ZEL_CSNTLM_EXTENDED_SESSION_SECURITY) != 0) {
        ZelUint8 client[8];
        if (!ClientChallenge(client)) {
            ZEL_LOG_ERROR(CAT, kFile, "ZelRandomGetBytes failed");
            ZEL_LOG_ERROR(CAT, kFile, "ZelCsWebProxyNtlmGetV1ExtendedResp failed");
            OPENSSL_cleanse(key, sizeof key);
            return false;
        }
        std::memset(lm, 0, 24);
        // The server needs the client challenge to repeat the calculation, so it travels in the
        // first 8 bytes of the LM field and the other 16 stay zero.
        std::memcpy(lm, client, 8);
        ZelMd5 md5;
        ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
        ok = ZelMd5Construct(&md5) != nullptr;
        if (ok) {
            // Server challenge first, then client challenge; the server hashes them in the same
            // order.
            ok = ZelMd5Update(&md5, c.serverChallenge, 8) && ZelMd5Update(&md5, client, 8) && ZelMd5Final(&md5, digest);
            ZelMd5Destruct(&md5);
        }
        // The leading ok keeps an unfilled digest from being read. Only the first 8 of its 16
        // bytes are used, as the DES data block.
        ok = ok && ZelDESLEncrypt(nt, digest, key, 24);
        if (!ok) {
            ZEL_LOG_ERROR(CAT, kFile, "ZelDESLEncrypt failed for NTv1Resp");
            ZEL_LOG_ERROR(CAT, kFile, "ZelCsWebProxyNtlmGetV1ExtendedResp failed");
        }
    } else {
        ok = ZelDESLEncrypt(nt, c.serverChallenge, key, 24);
        if (ok) std::memcpy(lm, nt, 24);
        else {
            ZEL_LOG_ERROR(CAT, kFile, "ZelDESLEncrypt failed for NTv1Resp");
            ZEL_LOG_ERROR(CAT, kFile, "ZelCsWebProxyNtlmGetLMV1Resp failed");
        }
    }
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

// NTOWFv2: HMAC-MD5 under NTOWFv1 over the upper-cased user name and the domain, UTF-16LE.
bool NtOwfV2(ZelUint8 out[16], const char *password, ZelSizeT passwordLength, const char *user, ZelSizeT userLength,
             const char *domain, ZelSizeT domainLength)
{
    ZelUint8 v1[16];
    if (!NtOwf(v1, password, passwordLength)) return false;
    // UTF-8 never needs more UTF-16 units than it has bytes (four bytes give two units), so two
    // output bytes per input byte are enough. The extra 2 keep the vector non-empty when both
    // names are empty.
    std::vector<ZelUint8> names(2 * (userLength + domainLength) + 2);
    ZelSizeT userBytes = 0, domainBytes = 0;
    // The domain goes directly behind the user name with no separator, because the hash covers the
    // two as one run of bytes.
    bool ok = ZelStrToUnicode(user, userLength, names.data(), names.size(), &userBytes) &&
              ZelStrToUnicode(domain, domainLength, names.data() + userBytes, names.size() - userBytes, &domainBytes);
    if (!ok) ZEL_LOG_ERROR(CAT, kFile, "ZelStrToUnicode failed");
    // Stops at userBytes: only the user name is upper-cased, the domain is hashed as given.
    for (ZelSizeT i = 0; ok && i < userBytes; i += 2) Put16(names.data() + i, Upper(Get16(names.data() + i)));
    ok = ok && HmacMd5(v1, sizeof v1, names.data(), userBytes + domainBytes, nullptr, 0, out);
    OPENSSL_cleanse(v1, sizeof v1);
    return ok;
}

// The NTLMv2 responses of the challenge's server challenge and target information.
bool V2Responses(const ZelUint8 key[16], const ZelUint8 serverChallenge[8], const ZelUint8 client[8], ZelUint64 time,
                 const ZelUint8 *targetInfo, ZelSizeT targetInfoLength, bool withLm, ZelUint8 lm[24], ZelUint8 *nt, ZelSizeT ntSize,
                 ZelSizeT *ntLength)
{
    // The blob is 28 fixed bytes, the target information and 4 zero bytes. With 10 bytes of target
    // information it is 42 long, and the whole NT response 58.
    const ZelSizeT tempLength = 28 + targetInfoLength + 4;
    if (ntSize < 16 + tempLength) return false;
    // Built in place behind the 16 bytes kept for the proof, so the HMAC result lands in front of
    // the blob and the response needs no further copying.
    ZelUint8 *temp = nt + 16;
    // Supplies the reserved bytes and the trailing four zeros; only the fields that hold a value
    // are set afterwards.
    std::memset(temp, 0, tempLength);
    temp[0] = 1; // Responserversion
    temp[1] = 1; // HiResponserversion
    for (int i = 0; i < 8; ++i) temp[8 + i] = static_cast<ZelUint8>(time >> (8 * i));
    std::memcpy(temp + 16, client, 8);
    if (targetInfoLength != 0) std::memcpy(temp + 28, targetInfo, targetInfoLength);
    if (!HmacMd5(key, 16, serverChallenge, 8, temp, tempLength, nt)) return false;
    *ntLength = 16 + tempLength;
    std::memset(lm, 0, 24);
    if (withLm) {
        // The LMv2 response is a 16-byte HMAC over both challenges followed by the 8-byte client
        // challenge, 24 bytes together.
        if (!HmacMd5(key, 16, serverChallenge, 8, client, 8, lm)) return false;
        std::memcpy(lm + 16, client, 8);
    }
    return true;
}

// Makes out own a copy of the image. On failure out is not left constructed, so the caller must
// destruct it only after true.
bool Construct(ZelString *out, ZelAllocator *allocator, const ZelUint8 *image, ZelSizeT length, const char *defaultFailed,
               const char *reserveFailed)
{
    if (ZelStringConstructDefault(out, allocator) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "%s", defaultFailed);
        return false;
    }
    if (!ZelStringReserve(out, static_cast<ZelUint>(length))) {
        ZEL_LOG_ERROR(CAT, kFile, "%s", reserveFailed);
        ZelStringDestruct(out);
        return false;
    }
    // The length is passed explicitly because the image contains zero bytes, which would end a C
    // string early.
    ZelStringAssignCStrLen(out, reinterpret_cast<const char *>(image), static_cast<ZelUint>(length));
    return true;
}

} // namespace

extern "C" {

ZelBool ZelCsWebProxyInitialize(void)
{
    if (!ZelCsModuleInitialize(&gInitCount)) return false;
    gLogCategory = ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client");
    // The count already includes this call, so 1 means the first user. Later calls share the
    // handles that are already loaded.
    if (gInitCount == 1) LegacyLoad();
    return true;
}

void ZelCsWebProxyUninitialize(void)
{
    // Tested before the count goes down, when 1 still means the last user; each successful
    // initialisation needs its own matching call.
    if (gInitCount == 1) LegacyUnload();
    ZelCsModuleUninitialize(&gInitCount);
}

ZelInt ZelCsWebProxyGetLogCategory(void) { return gLogCategory; }
ZelBool ZelCsWebProxyNtlmIsSupported(void) { return gSupported.load(); }
ZelBool ZelCsWebProxyNegotiateIsSupported(void) { return false; }
ZelBool ZelCsWebProxyKerberosIsSupported(void) { return false; }
ZelBool ZelCsWebProxyIsFipsMode(void) { return false; }

// The function passed in must fill all requested bytes and return non-zero; a zero return makes
// the authenticate message fail.
void ZelCsWebProxyNtlmSetRandomSource_(ZelCsWebProxyNtlmRandomFn source) { gRandom.store(source); }

void ZelCsWebProxyNtlmSetV1Allowed(ZelBool allowed) { gV1Allowed.store(allowed != 0); }
ZelBool ZelCsWebProxyNtlmIsV1Allowed(void) { return gV1Allowed.load(); }

// Lengths come from strlen, so text ends at the first zero byte, unlike the message path, which
// uses the size stored in each ZelString.
ZelBool ZelCsWebProxyNtlmGetNTOWFv2(ZelUint8 out[16], const char *password, const char *user, const char *domain)
{
    if (out == nullptr || password == nullptr || user == nullptr || domain == nullptr) return false;
    return NtOwfV2(out, password, std::strlen(password), user, std::strlen(user), domain, std::strlen(domain));
}

ZelBool ZelCsWebProxyNtlmGetV2Responses(const ZelUint8 responseKey[16], const ZelUint8 serverChallenge[8], const ZelUint8 clientChallenge[8],
                                        ZelUint64 time, const ZelUint8 *targetInfo, ZelSizeT targetInfoLength, ZelBool withLm,
                                        ZelUint8 lm[24], ZelUint8 *nt, ZelSizeT ntSize, ZelSizeT *ntLength)
{
    // Null target information is accepted only with length 0. This step uses HMAC-MD5 alone, so it
    // also works when MD4 and DES could not be loaded.
    if (responseKey == nullptr || serverChallenge == nullptr || clientChallenge == nullptr || lm == nullptr || nt == nullptr ||
        ntLength == nullptr || (targetInfo == nullptr && targetInfoLength != 0))
        return false;
    return V2Responses(responseKey, serverChallenge, clientChallenge, time, targetInfo, targetInfoLength, withLm != 0, lm, nt, ntSize,
                       ntLength);
}

// Converts character by character and writes no terminator. Empty text succeeds with 0 written; on
// failure *written is not set, though out may already hold part of the text.
ZelBool ZelStrToUnicode(const char *text, ZelSizeT length, ZelUint8 *out, ZelSizeT outSize, ZelSizeT *written)
{
    ZelSizeT n = 0;
    const char *cursor = text;
    const char *end = text + length;
    while (cursor < end) {
        ZelUint code = 0;
        if (!ZelUtf8DecodeChar(&cursor, static_cast<ZelUint>(end - cursor), &code)) return false;
        ZelUint units[2] = {code, 0};
        int count = 1;
        // Characters above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction, giving 0xD83D and 0xDE00, stored as 3D D8 00 DE.
        if (code >= 0x10000) {
            units[0] = 0xD800 + ((code - 0x10000) >> 10);
            units[1] = 0xDC00 + ((code - 0x10000) & 0x3FF);
            count = 2;
        }
        for (int i = 0; i < count; ++i) {
            if (n + 2 > outSize) return false;
            Put16(out + n, units[i]);
            n += 2;
        }
    }
    *written = n;
    return true;
}

// Spreads 56 key bits over eight bytes, seven to each in the upper bits, leaving the lowest bit
// for parity. A key starting 50 41 gives 0x50, then (0x50 << 7 | 0x41 >> 1) cut to 0x20; with
// parity set they become 51 and 20.
void ZelDESLExpandKey(ZelUint8 out[8], const ZelUint8 key[7])
{
    out[0] = key[0];
    for (int i = 1; i < 7; ++i) out[i] = static_cast<ZelUint8>((key[i - 1] << (8 - i)) | (key[i] >> i));
    out[7] = static_cast<ZelUint8>(key[6] << 1);
    for (int i = 0; i < 8; ++i) {
        const ZelUint8 high = out[i] & 0xFE;
        // Sets the low bit when the other seven hold an even number of ones, making the parity
        // odd. DES ignores this bit, but the comparison in WeakKey depends on it.
        out[i] = static_cast<ZelUint8>(high | ((__builtin_popcount(high) & 1) == 0 ? 1 : 0));
    }
}

// Encrypts the same 8-byte block under consecutive 7-byte keys and joins the results, so out needs
// room for length bytes. After a failure out may already hold earlier blocks.
ZelBool ZelDESLEncrypt(ZelUint8 *out, const ZelUint8 data[8], const ZelUint8 *key, ZelUint length)
{
    if (out == nullptr || key == nullptr || data == nullptr || (length != 16 && length != 24)) {
        ZEL_LOG_ERROR(CAT, kFile, "invalid arg");
        return false;
    }
    for (ZelUint k = 0; k * 8 < length; ++k) {
        ZelUint8 desKey[8];
        ZelDESLExpandKey(desKey, key + 7 * k);
        // Only the first key is tested. For an LM hash of seven characters or fewer the second key
        // is nothing but padding and expands to a weak key, so testing it too would refuse all
        // such passwords.
        if (k == 0 && WeakKey(desKey)) {
            ZEL_LOG_ERROR(CAT, kFile, "lowkey-2 not strong enough");
            return false;
        }
        const bool ok = DesEncrypt(desKey, data, out + 8 * k);
        OPENSSL_cleanse(desKey, sizeof desKey);
        if (!ok) return false;
    }
    return true;
}

ZelBool ZelCsWebProxyNtlmGetNTOWFv1(ZelUint8 out[16], const char *password)
{
    if (out == nullptr || password == nullptr) return false;
    return NtOwf(out, password, std::strlen(password));
}

ZelBool ZelCsWebProxyNtlmGetLMOWFv1(ZelUint8 out[16], const char *password)
{
    if (out == nullptr || password == nullptr) return false;
    const ZelSizeT length = std::strlen(password);
    // Counted in UTF-8 bytes, not characters: the LM key is two 7-byte halves and shorter
    // passwords are padded with zeros.
    if (length > 14) {
        ZEL_LOG_ERROR(CAT, kFile,
                      "password is over 14 bytes long, not supported by NTLM v1 (server must support v1 extended to allow longer passwords)");
        return false;
    }
    ZelUint8 key[14] = {};
    for (ZelSizeT i = 0; i < length; ++i) {
        const char ch = password[i];
        // Only ASCII letters are upper-cased; the bytes of other UTF-8 characters go into the key
        // unchanged.
        key[i] = static_cast<ZelUint8>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    static constexpr ZelUint8 kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    const bool ok = ZelDESLEncrypt(out, kMagic, key, 16);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) ZEL_LOG_ERROR(CAT, kFile, "ZelDESLEncrypt failed for MAGIC");
    return ok;
}

// Builds a fixed 32-byte message without hashing, so its success does not show that MD4 and DES
// are loaded; ZelCsWebProxyNtlmIsSupported tells that.
ZelBool ZelCsWebProxyNtlmConstructNegotiate(ZelString *out, ZelAllocator *allocator)
{
    if (out == nullptr || allocator == nullptr) return false;
    ZelUint8 image[32] = {};
    std::memcpy(image, kSignature, 8);
    Put32(image + 8, 1);
    Put32(image + 12, ZEL_CSNTLM_NEGOTIATE_FLAGS);
    // Two empty items, whose descriptors both point at 32, the end of the message.
    PutFields(image + 16, 0, 32);
    PutFields(image + 24, 0, 32);
    return Construct(out, allocator, image, sizeof image, "WebProxyNtlmConstructNegotiate: StringConstructDefault failed.",
                     "WebProxyNtlmConstructNegotiate: StringReserve of ntlm negotiation buffer failed.");
}

// The header takes 64 bytes, the LM response sits at 64, the NT response at 88, and domain and
// user name follow it. out is not touched until the image is complete, so earlier failures leave
// it as it was.
ZelBool ZelCsWebProxyNtlmConstructAuthenticate(ZelString *out, const ZelString *challenge, const ZelString *user,
                                               const ZelString *password, const ZelString *domain, ZelAllocator *allocator)
{
    const char *userText, *passwordText, *domainText;
    ZelSizeT userLength, passwordLength, domainLength;
    if (out == nullptr || challenge == nullptr || allocator == nullptr || !Text(user, &userText, &userLength) ||
        !Text(password, &passwordText, &passwordLength) || !Text(domain, &domainText, &domainLength))
        return false;
    Challenge c;
    if (!GetChallenge(challenge, &c)) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyNtlmConstructAuthenticate: ProxyNtlmGetChallenge failed.");
        return false;
    }
    // NTLMv2 needs the server's target information; a challenge without it speaks NTLMv1 only,
    // whose responses whoever chose the challenge can turn back into the password's hash.
    const bool v2 = c.targetInfo != nullptr;
    if (!v2 && !gV1Allowed.load()) {
        ZEL_LOG_ERROR(CAT, kFile,
                      "WebProxyNtlmConstructAuthenticate: the proxy's challenge carries no target information, so it accepts only NTLMv1 "
                      "responses, which are refused (NTLMv1 is not allowed).");
        return false;
    }
    // The v1 responses are 24 bytes; v2's NT response carries the client's blob as well.
    const ZelSizeT ntRoom = v2 ? 16 + 28 + c.targetInfoLength + 4 : 24;
    // Replaces the 24 NT bytes counted in the constant by the real size. Either way 1092 - 24 - 88
    // = 980 bytes remain for domain and user name together, or 490 UTF-16 units.
    std::vector<ZelUint8> buffer(ZEL_CSNTLM_IMAGE_SIZE - 24 + ntRoom, 0);
    ZelUint8 *image = buffer.data();
    const ZelSizeT imageSize = buffer.size();
    std::memcpy(image, kSignature, 8);
    Put32(image + 8, 3);
    Put32(image + 60, ZEL_CSNTLM_AUTHENTICATE_FLAGS);
    ZelSizeT ntLength = 24;
    bool responded;
    if (v2) {
        ZelUint8 key[16], client[8];
        const ZelUint8 *timestamp = nullptr;
        // The result can be ignored because GetChallenge has already accepted these same bytes;
        // this second walk only fetches the timestamp.
        ReadAvPairs(c.targetInfo, c.targetInfoLength, &timestamp);
        ZelUint64 time = 0;
        // The server's own time is sent back when it gave one, so the local clock plays no part in
        // that case.
        if (timestamp != nullptr)
            for (int i = 0; i < 8; ++i) time |= static_cast<ZelUint64>(timestamp[i]) << (8 * i);
        else
            time = FileTimeNow();
        responded = NtOwfV2(key, passwordText, passwordLength, userText, userLength, domainText, domainLength);
        if (!responded) ZEL_LOG_ERROR(CAT, kFile, "ZelCsWebProxyNtlmGetNTOWFv2 failed");
        if (responded && !ClientChallenge(client)) {
            ZEL_LOG_ERROR(CAT, kFile, "ZelRandomGetBytes failed");
            responded = false;
        }
        // With the server's timestamp the LM field stays zero: the NT response carries the time.
        responded = responded && V2Responses(key, c.serverChallenge, client, time, c.targetInfo, c.targetInfoLength, timestamp == nullptr,
                                             image + 64, image + 88, ntRoom, &ntLength);
        OPENSSL_cleanse(key, sizeof key);
    } else {
        responded = V1Responses(c, passwordText, passwordLength, image + 64, image + 88);
    }
    if (!responded) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
        // The image may already hold responses derived from the password, so it is wiped before
        // the vector frees it.
        OPENSSL_cleanse(image, imageSize);
        return false;
    }
    PutFields(image + 12, 24, 64);
    PutFields(image + 20, static_cast<ZelUint>(ntLength), 88);
    ZelSizeT offset = 88 + ntLength;
    // Domain then user name, each UTF-16LE; one that does not fit the image fails the message.
    const struct {
        const char *text;
        ZelSizeT length;
        // Where this name's descriptor sits in the header.
        ZelUint fields;
        const char *what;
    } names[] = {{domainText, domainLength, 28, "domain"}, {userText, userLength, 36, "user"}};
    for (const auto &name : names) {
        ZelSizeT written = 0;
        // Writes straight into the image within the room that is left. With a 58-byte NT response
        // the domain starts at 146; if it takes 8 bytes, the user name starts at 154. The user
        // name goes in as given, since upper-casing applies only inside the hash.
        if (!ZelStrToUnicode(name.text, name.length, image + offset, imageSize - offset, &written)) {
            ZEL_LOG_ERROR(CAT, kFile, "couldn't add %d bytes payload", static_cast<int>(2 * name.length));
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
            OPENSSL_cleanse(image, imageSize);
            return false;
        }
        PutFields(image + name.fields, static_cast<ZelUint>(written), static_cast<ZelUint32>(offset));
        if (written != 0) ZEL_LOG_DEBUG(CAT, kFile, "added %d bytes %s", static_cast<int>(written), name.what);
        offset += written;
    }
    // Workstation name and session key are left empty; their descriptors point at the end of the
    // message.
    PutFields(image + 44, 0, static_cast<ZelUint32>(offset));
    PutFields(image + 52, 0, static_cast<ZelUint32>(offset));
    ZEL_LOG_DEBUG(CAT, kFile, "added %d bytes lmResp", 24);
    ZEL_LOG_DEBUG(CAT, kFile, "added %d bytes ntResp", static_cast<int>(ntLength));
    // Passes offset rather than imageSize, so the unused rest of the buffer is not sent.
    const bool ok = Construct(out, allocator, image, offset, "WebProxyNtlmConstructAuthenticate: StringConstructDefault failed.",
                              "WebProxyNtlmConstructAuthenticate: StringReserve of ntlm authetication buffer failed.");
    OPENSSL_cleanse(image, imageSize);
    return ok;
}

} // extern "C"
