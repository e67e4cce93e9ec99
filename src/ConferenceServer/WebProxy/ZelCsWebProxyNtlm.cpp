// The web-proxy module and NTLM: MD4 and DES through a private OpenSSL library context with the
// legacy provider, NTOWFv1, LMOWFv1, DESL, and the two client messages.
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstring>

#include "ConferenceServer/ZelCsUtils.h"
#include "Crypto/ZelMd5.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtf8.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr const char *kFile = "ConferenceServer/WebProxy/ZelCsWebProxyNtlm";
#define CAT gLogCategory

ZelInt gInitCount = 0;
ZelInt gLogCategory = -1;

// MD4 and DES live only in the legacy provider; a library context of our own keeps them out of
// everyone else's default context.
struct Legacy {
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
    OSSL_PROVIDER *base = nullptr;
    EVP_MD *md4 = nullptr;
    EVP_CIPHER *des = nullptr;
};
Legacy gLegacy;
std::atomic<bool> gSupported{false};

void LegacyUnload()
{
    gSupported.store(false);
    EVP_CIPHER_free(gLegacy.des);
    EVP_MD_free(gLegacy.md4);
    if (gLegacy.legacy != nullptr) OSSL_PROVIDER_unload(gLegacy.legacy);
    if (gLegacy.base != nullptr) OSSL_PROVIDER_unload(gLegacy.base);
    OSSL_LIB_CTX_free(gLegacy.context);
    gLegacy = Legacy{};
}

void LegacyLoad()
{
    gLegacy.context = OSSL_LIB_CTX_new();
    if (gLegacy.context != nullptr) gLegacy.legacy = OSSL_PROVIDER_load(gLegacy.context, "legacy");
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

std::atomic<ZelCsWebProxyNtlmRandomFn> gRandom{nullptr};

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
void PutFields(ZelUint8 *at, ZelUint length, ZelUint32 offset)
{
    Put16(at, length);
    Put16(at + 2, length);
    Put32(at + 4, offset);
}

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

bool WeakKey(const ZelUint8 key[8])
{
    for (const auto &weak : kWeakKeys)
        if (std::memcmp(weak, key, 8) == 0) return true;
    return false;
}

bool DesEncrypt(const ZelUint8 key[8], const ZelUint8 data[8], ZelUint8 out[8])
{
    if (!gSupported.load()) return false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0, m = 0;
    const bool ok = EVP_EncryptInit_ex2(ctx, gLegacy.des, key, nullptr, nullptr) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, data, 8) == 1 && EVP_EncryptFinal_ex(ctx, out + n, &m) == 1 && n + m == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool Md4(const ZelUint8 *bytes, ZelSizeT length, ZelUint8 out[16])
{
    if (!gSupported.load()) return false;
    unsigned int n = 0;
    return EVP_Digest(bytes, length, out, &n, gLegacy.md4, nullptr) == 1 && n == 16;
}

bool Text(const ZelString *s, const char **text, ZelSizeT *length)
{
    if (s == nullptr) return false;
    *text = ZelStringCStr(s);
    *length = s->size;
    return true;
}

// A password's UTF-16LE form, at most 256 characters (a longer one is refused).
constexpr ZelSizeT kMaxPasswordUnits = 512;

bool NtOwf(ZelUint8 out[16], const char *password, ZelSizeT length)
{
    ZelUint8 wide[kMaxPasswordUnits * 2];
    ZelSizeT n = 0;
    if (length == 0 || !ZelStrToUnicode(password, length, wide, sizeof wide, &n)) {
        ZEL_LOG_ERROR(CAT, kFile, "ZelStrToUnicode failed");
        return false;
    }
    const bool ok = Md4(wide, n, out);
    OPENSSL_cleanse(wide, sizeof wide);
    if (!ok) ZEL_LOG_ERROR(CAT, kFile, "ZelGetMD4 failed");
    return ok;
}

struct Challenge {
    ZelUint32 flags = 0;
    ZelUint8 serverChallenge[8] = {};
};

bool GetChallenge(const ZelString *challenge, Challenge *c)
{
    const ZelUint8 *b = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(challenge));
    const ZelUint size = challenge->size;
    if (size == 0) return false;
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
    if ((b[40] | b[41]) != 0) ZEL_LOG_DEBUG(CAT, kFile, "targetInfo present in challenge, ignore it");
    return true;
}

// The two responses: NTLMv1 with extended session security (the client challenge in the LM
// field), or NTLMv1 whose NT response also fills the LM field (no LM response is ever sent).
bool Responses(const Challenge &c, const char *password, ZelSizeT length, ZelUint8 lm[24], ZelUint8 nt[24])
{
    ZelUint8 key[21] = {};
    if (!NtOwf(key, password, length)) {
        ZEL_LOG_ERROR(CAT, kFile, "ZelCsWebProxyNtlmGetNTOWFv1 failed");
        return false;
    }
    bool ok;
    if ((c.flags & ZEL_CSNTLM_EXTENDED_SESSION_SECURITY) != 0) {
        ZelUint8 client[8];
        ZelCsWebProxyNtlmRandomFn source = gRandom.load();
        if (!(source != nullptr ? source(client, 8) : ZelRandomGetBytes(client, 8))) {
            ZEL_LOG_ERROR(CAT, kFile, "ZelRandomGetBytes failed");
            ZEL_LOG_ERROR(CAT, kFile, "ZelCsWebProxyNtlmGetV1ExtendedResp failed");
            OPENSSL_cleanse(key, sizeof key);
            return false;
        }
        std::memset(lm, 0, 24);
        std::memcpy(lm, client, 8);
        ZelMd5 md5;
        ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
        ok = ZelMd5Construct(&md5) != nullptr;
        if (ok) {
            ok = ZelMd5Update(&md5, c.serverChallenge, 8) && ZelMd5Update(&md5, client, 8) && ZelMd5Final(&md5, digest);
            ZelMd5Destruct(&md5);
        }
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
    ZelStringAssignCStrLen(out, reinterpret_cast<const char *>(image), static_cast<ZelUint>(length));
    return true;
}

} // namespace

extern "C" {

ZelBool ZelCsWebProxyInitialize(void)
{
    if (!ZelCsModuleInitialize(&gInitCount)) return false;
    gLogCategory = ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client");
    if (gInitCount == 1) LegacyLoad();
    return true;
}

void ZelCsWebProxyUninitialize(void)
{
    if (gInitCount == 1) LegacyUnload();
    ZelCsModuleUninitialize(&gInitCount);
}

ZelInt ZelCsWebProxyGetLogCategory(void) { return gLogCategory; }
ZelBool ZelCsWebProxyNtlmIsSupported(void) { return gSupported.load(); }
ZelBool ZelCsWebProxyNegotiateIsSupported(void) { return false; }
ZelBool ZelCsWebProxyKerberosIsSupported(void) { return false; }
ZelBool ZelCsWebProxyIsFipsMode(void) { return false; }

void ZelCsWebProxyNtlmSetRandomSource_(ZelCsWebProxyNtlmRandomFn source) { gRandom.store(source); }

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

void ZelDESLExpandKey(ZelUint8 out[8], const ZelUint8 key[7])
{
    out[0] = key[0];
    for (int i = 1; i < 7; ++i) out[i] = static_cast<ZelUint8>((key[i - 1] << (8 - i)) | (key[i] >> i));
    out[7] = static_cast<ZelUint8>(key[6] << 1);
    for (int i = 0; i < 8; ++i) {
        const ZelUint8 high = out[i] & 0xFE;
        out[i] = static_cast<ZelUint8>(high | ((__builtin_popcount(high) & 1) == 0 ? 1 : 0));
    }
}

ZelBool ZelDESLEncrypt(ZelUint8 *out, const ZelUint8 data[8], const ZelUint8 *key, ZelUint length)
{
    if (out == nullptr || key == nullptr || data == nullptr || (length != 16 && length != 24)) {
        ZEL_LOG_ERROR(CAT, kFile, "invalid arg");
        return false;
    }
    for (ZelUint k = 0; k * 8 < length; ++k) {
        ZelUint8 desKey[8];
        ZelDESLExpandKey(desKey, key + 7 * k);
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
    if (length > 14) {
        ZEL_LOG_ERROR(CAT, kFile,
                      "password is over 14 bytes long, not supported by NTLM v1 (server must support v1 extended to allow longer passwords)");
        return false;
    }
    ZelUint8 key[14] = {};
    for (ZelSizeT i = 0; i < length; ++i) {
        const char ch = password[i];
        key[i] = static_cast<ZelUint8>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    static constexpr ZelUint8 kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    const bool ok = ZelDESLEncrypt(out, kMagic, key, 16);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) ZEL_LOG_ERROR(CAT, kFile, "ZelDESLEncrypt failed for MAGIC");
    return ok;
}

ZelBool ZelCsWebProxyNtlmConstructNegotiate(ZelString *out, ZelAllocator *allocator)
{
    if (out == nullptr || allocator == nullptr) return false;
    ZelUint8 image[32] = {};
    std::memcpy(image, kSignature, 8);
    Put32(image + 8, 1);
    Put32(image + 12, ZEL_CSNTLM_NEGOTIATE_FLAGS);
    PutFields(image + 16, 0, 32);
    PutFields(image + 24, 0, 32);
    return Construct(out, allocator, image, sizeof image, "WebProxyNtlmConstructNegotiate: StringConstructDefault failed.",
                     "WebProxyNtlmConstructNegotiate: StringReserve of ntlm negotiation buffer failed.");
}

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
    ZelUint8 image[ZEL_CSNTLM_IMAGE_SIZE] = {};
    std::memcpy(image, kSignature, 8);
    Put32(image + 8, 3);
    Put32(image + 60, ZEL_CSNTLM_AUTHENTICATE_FLAGS);
    if (!Responses(c, passwordText, passwordLength, image + 64, image + 88)) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
        OPENSSL_cleanse(image, sizeof image);
        return false;
    }
    PutFields(image + 12, 24, 64);
    PutFields(image + 20, 24, 88);
    ZelSizeT offset = 112;
    // Domain then user name, each UTF-16LE; one that does not fit the image fails the message.
    const struct {
        const char *text;
        ZelSizeT length;
        ZelUint fields;
        const char *what;
    } names[] = {{domainText, domainLength, 28, "domain"}, {userText, userLength, 36, "user"}};
    for (const auto &name : names) {
        ZelSizeT written = 0;
        if (!ZelStrToUnicode(name.text, name.length, image + offset, sizeof image - offset, &written)) {
            ZEL_LOG_ERROR(CAT, kFile, "couldn't add %d bytes payload", static_cast<int>(2 * name.length));
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
            OPENSSL_cleanse(image, sizeof image);
            return false;
        }
        PutFields(image + name.fields, static_cast<ZelUint>(written), static_cast<ZelUint32>(offset));
        if (written != 0) ZEL_LOG_DEBUG(CAT, kFile, "added %d bytes %s", static_cast<int>(written), name.what);
        offset += written;
    }
    PutFields(image + 44, 0, static_cast<ZelUint32>(offset));
    PutFields(image + 52, 0, static_cast<ZelUint32>(offset));
    ZEL_LOG_DEBUG(CAT, kFile, "added %d bytes lmResp", 24);
    ZEL_LOG_DEBUG(CAT, kFile, "added %d bytes ntResp", 24);
    const bool ok = Construct(out, allocator, image, offset, "WebProxyNtlmConstructAuthenticate: StringConstructDefault failed.",
                              "WebProxyNtlmConstructAuthenticate: StringReserve of ntlm authetication buffer failed.");
    OPENSSL_cleanse(image, sizeof image);
    return ok;
}

} // extern "C"
