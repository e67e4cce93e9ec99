// SDES crypto lines of the Jingle RTP description (RFC 4568 key and session parameters) and the
// suites they may name. A received line is taken whole or refused whole: every check runs before
// the key is built or a component is touched, so a refused line leaves nothing behind.
#include "Xmpp/Jingle/ZelJingleTranslation.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "Crypto/ZelCryptoSupport.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelBase64.h"

namespace {

const char kFile[] = "Xmpp/Jingle/ZelJingleTranslation";

constexpr ZelCryptoSuite kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", "AES", "CM", 128, "SHA-1", "HMAC", 80, 112},
    {"AES_CM_128_HMAC_SHA1_32", "AES", "CM", 128, "SHA-1", "HMAC", 32, 112},
    {"AES_192_CM_HMAC_SHA1_80", "AES", "CM", 192, "SHA-1", "HMAC", 80, 112},
    {"AES_192_CM_HMAC_SHA1_32", "AES", "CM", 192, "SHA-1", "HMAC", 32, 112},
    {"AES_256_CM_HMAC_SHA1_80", "AES", "CM", 256, "SHA-1", "HMAC", 80, 112},
    {"AES_256_CM_HMAC_SHA1_32", "AES", "CM", 256, "SHA-1", "HMAC", 32, 112},
};

// The longest key plus salt of any suite.
constexpr ZelSizeT kMaxKeySaltBytes = 256 / 8 + 112 / 8;
// Longer key or session parameters are refused before they are cut up.
constexpr ZelSizeT kMaxParamsLength = 1023;
// The authentication key of SRTP's HMAC-SHA1, in bits.
constexpr ZelUint32 kAuthKeyBits = 160;

ZelInt Category() { return ZelProtocolStackGetSignalingLogCategory(); }

const char *TextOf(const ZelString &s, ZelBool present) { return present ? ZelStringCStr(&s) : ""; }

// A whole decimal number that fits 32 bits; false for anything else.
bool ParseUint32(std::string_view text, ZelUint32 *out)
{
    if (text.empty() || text.size() > 10) return false;
    ZelUint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<ZelUint64>(c - '0');
    }
    if (value > 0xffffffffu) return false;
    *out = static_cast<ZelUint32>(value);
    return true;
}

ZelUint32 HighestBit(ZelUint32 value)
{
    ZelUint32 exponent = 0;
    while (value > 1) {
        value >>= 1;
        ++exponent;
    }
    return exponent;
}

struct SessionParams {
    ZelUint32 kdr = 0;
    ZelUint32 wsh = 0;
    bool unencryptedSrtp = false;
    bool unencryptedSrtcp = false;
    bool unauthenticatedSrtp = false;
};

void ReadSessionParams(std::string_view text, SessionParams *p)
{
    while (!text.empty()) {
        const ZelSizeT start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const ZelSizeT end = text.find(' ');
        const std::string_view token = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        ZelUint32 value = 0;
        if (token == "UNENCRYPTED_SRTP") {
            p->unencryptedSrtp = true;
        } else if (token == "UNENCRYPTED_SRTCP") {
            p->unencryptedSrtcp = true;
        } else if (token == "UNAUTHENTICATED_SRTP") {
            p->unauthenticatedSrtp = true;
        } else if (token.starts_with("KDR=") && ParseUint32(token.substr(4), &value)) {
            if (value >= 1 && value <= 24) p->kdr = value;
        } else if (token.starts_with("WSH=") && ParseUint32(token.substr(4), &value)) {
            if (value >= 64) p->wsh = value;
        }
    }
}

struct KeyParams {
    unsigned char keySalt[kMaxKeySaltBytes + 3];
    ZelUint32 lifetime = 0;
    bool hasMki = false;
    std::string_view mki;
    ZelUint32 mkiLength = 0;
    ~KeyParams() { ZelCryptoWipe(keySalt, sizeof keySalt); }
};

// "inline:" key||salt ["|" lifetime] ["|" MKI ":" length]; the lifetime is 2^n or a decimal
// number. The key and salt must decode to exactly keySaltBytes.
bool ReadKeyParams(std::string_view text, ZelSizeT keySaltBytes, KeyParams *p)
{
    const ZelSizeT colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    text.remove_prefix(colon + 1);
    const ZelSizeT bar = text.find('|');
    const std::string_view encoded = text.substr(0, bar);
    // Exactly the suite's bytes: the encoded length is then fixed, and nothing longer is decoded.
    if (encoded.size() != 4 * ((keySaltBytes + 2) / 3)) return false;
    char buffer[4 * ((kMaxKeySaltBytes + 2) / 3) + 1];
    std::memcpy(buffer, encoded.data(), encoded.size());
    buffer[encoded.size()] = '\0';
    ZelSizeT decoded = 0;
    const bool ok = ZelBase64Decode(buffer, p->keySalt, &decoded);
    ZelCryptoWipe(buffer, sizeof buffer);
    if (!ok || decoded != keySaltBytes) return false;
    text.remove_prefix(bar == std::string_view::npos ? text.size() : bar + 1);
    bool seenLifetime = false;
    bool more = bar != std::string_view::npos;
    while (more) {
        const ZelSizeT next = text.find('|');
        const std::string_view token = text.substr(0, next);
        more = next != std::string_view::npos;
        text.remove_prefix(more ? next + 1 : text.size());
        const ZelSizeT mkiColon = token.find(':');
        if (mkiColon != std::string_view::npos) {
            // The MKI comes last, once.
            if (p->hasMki || more) return false;
            if (!ParseUint32(token.substr(mkiColon + 1), &p->mkiLength) || mkiColon == 0) return false;
            p->hasMki = true;
            p->mki = token.substr(0, mkiColon);
        } else {
            if (seenLifetime || p->hasMki) return false;
            ZelUint32 value = 0;
            if (token.starts_with("2^")) {
                if (!ParseUint32(token.substr(2), &value)) return false;
                p->lifetime = 1u << (value % 32);
            } else if (ParseUint32(token, &value)) {
                p->lifetime = value;
            } else {
                return false;
            }
            seenLifetime = true;
        }
    }
    return true;
}

bool SetSuite(ZelComponent *component, const ZelCryptoSuite &suite, bool cipher, bool authentication)
{
    if (component == nullptr) return true;
    if (cipher && !ZelComponentSetEncryption(component, suite.cipher, suite.mode, suite.keyBits)) return false;
    if (authentication && !ZelComponentSetAuthentication(component, suite.hash, suite.mac, kAuthKeyBits, suite.tagBits)) return false;
    return true;
}

// Applies the suite to a copy and swaps it in, so a failed allocation leaves the component as it was.
bool ApplySuite(ZelComponent *component, const ZelCryptoSuite &suite, bool cipher, bool authentication)
{
    if (component == nullptr) return true;
    ZelComponent copy;
    if (ZelComponentConstructCopy(&copy, component) == nullptr) return false;
    const bool ok = SetSuite(&copy, suite, cipher, authentication);
    if (ok) std::swap(copy, *component);
    ZelComponentDestruct(&copy);
    return ok;
}

// Longest address text a candidate is written from or read into.
constexpr ZelSizeT kMaxAddressText = 256;
// Longest transport name a protocol is looked up as.
constexpr ZelSizeT kMaxProtocolName = 32;

// The generated candidate type's values: 0 host, 1 prflx, 2 relay, 3 srflx.
ZelJingleCandidateAttrsType CandidateTypeOf(const ZelTransportAddress *a)
{
    const ZelTransportAddressType *type = ZelTransportAddressGetType(a);
    switch (type != nullptr ? *type : ZEL_TRANSPORTADDRESS_TYPE_Host) {
    case ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive: return 1;
    case ZEL_TRANSPORTADDRESS_TYPE_Relayed: return 2;
    case ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive: return 3;
    default: return 0;
    }
}

// "ip:port", the IP bracketed when it is an IPv6 text; false when it does not fit.
bool AddressText(const ZelString &ip, ZelUint16 port, char (&text)[kMaxAddressText + 8])
{
    if (ZelStringLength(&ip) >= kMaxAddressText) return false;
    const char *ipText = ZelStringCStr(&ip);
    const bool v6 = std::strchr(ipText, ':') != nullptr;
    const int n = std::snprintf(text, sizeof text, v6 ? "[%s]:%u" : "%s:%u", ipText, static_cast<unsigned>(port));
    return n > 0 && static_cast<ZelSizeT>(n) < sizeof text;
}

// Transports register their type in capitals; a peer may write it in any case.
ZelTransport *TransportFor(ZelTransportManager *manager, const ZelString &protocol)
{
    if (manager == nullptr || ZelStringLength(&protocol) == 0 || ZelStringLength(&protocol) >= kMaxProtocolName) return nullptr;
    char upper[kMaxProtocolName];
    const char *text = ZelStringCStr(&protocol);
    ZelSizeT i = 0;
    for (; text[i] != '\0'; ++i) upper[i] = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    upper[i] = '\0';
    ZelTransport *t = ZelTransportManagerGetTransport(manager, upper);
    if (t == nullptr && std::strcmp(upper, text) != 0) t = ZelTransportManagerGetTransport(manager, text);
    return t;
}

}  // namespace

const ZelCryptoSuite *ZelCryptoSuiteFind(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const ZelCryptoSuite &suite : kSuites) {
        if (std::strcmp(suite.name, name) == 0) return &suite;
    }
    return nullptr;
}

const char *ZelCryptoSuiteFindByParameters(const ZelComponent *component)
{
    const ZelComponentEncryption *e = component != nullptr ? component->encryption : nullptr;
    const ZelComponentAuthentication *a = component != nullptr ? component->authentication : nullptr;
    const char *cipher = e != nullptr ? ZelStringCStr(&e->method) : "";
    const char *mode = e != nullptr ? TextOf(e->mode, e->hasMode) : "";
    const ZelUint32 keyBits = e != nullptr ? e->keyLength : 0;
    const char *hash = a != nullptr ? ZelStringCStr(&a->method) : "";
    const char *mac = a != nullptr ? TextOf(a->mode, a->hasMode) : "";
    const ZelUint32 tagBits = a != nullptr ? a->tagLength : 0;
    for (const ZelCryptoSuite &suite : kSuites) {
        if (std::strcmp(suite.cipher, cipher) == 0 && std::strcmp(suite.mode, mode) == 0 && suite.keyBits == keyBits &&
            std::strcmp(suite.hash, hash) == 0 && std::strcmp(suite.mac, mac) == 0 && suite.tagBits == tagBits) {
            return suite.name;
        }
    }
    return nullptr;
}

ZelBool ZelJingleRtpCryptoElementTypeConstructFromGeneric(const ZelMasterKey *key, const ZelComponent *rtp, ZelUint32 tag,
                                                          ZelJingleRtpCryptoElementType *crypto, ZelAllocator *allocator)
{
    const char *name = ZelCryptoSuiteFindByParameters(rtp);
    if (name == nullptr) {
        const ZelComponentEncryption *e = rtp != nullptr ? rtp->encryption : nullptr;
        const ZelComponentAuthentication *a = rtp != nullptr ? rtp->authentication : nullptr;
        ZEL_LOG_ERROR(Category(), kFile, "Unsupported crypto suite: %s/%s/%u, %s/%s/%u", e != nullptr ? ZelStringCStr(&e->method) : "",
                      e != nullptr ? TextOf(e->mode, e->hasMode) : "", e != nullptr ? e->keyLength : 0u,
                      a != nullptr ? ZelStringCStr(&a->method) : "", a != nullptr ? TextOf(a->mode, a->hasMode) : "",
                      a != nullptr ? a->tagLength : 0u);
        return false;
    }
    const ZelCryptoSuite *suite = ZelCryptoSuiteFind(name);
    // A key that does not fit its suite would be refused by every peer; it is not offered.
    if (key->keyLength != suite->keyBits / 8 || key->saltLength != suite->saltBits / 8 ||
        ZelStringLength(&key->key) != key->keyLength || ZelStringLength(&key->salt) != key->saltLength) {
        ZEL_LOG_ERROR(Category(), kFile, "Master key length does not fit crypto suite %s", name);
        return false;
    }
    unsigned char keySalt[kMaxKeySaltBytes];
    std::memcpy(keySalt, ZelStringCStr(&key->key), key->keyLength);
    std::memcpy(keySalt + key->keyLength, ZelStringCStr(&key->salt), key->saltLength);
    ZelString params;
    if (ZelStringConstructCStr(&params, "inline:", allocator) == nullptr) {
        ZelCryptoWipe(keySalt, sizeof keySalt);
        return false;
    }
    bool ok = ZelStringAppendBase64(keySalt, key->keyLength + key->saltLength, &params, false) &&
              ZelStringAppendFormatted(&params, "|2^%u", HighestBit(key->lifetime)) != nullptr;
    ZelCryptoWipe(keySalt, sizeof keySalt);
    if (ok && key->hasMki) ok = ZelStringAppendFormatted(&params, "|%s:%u", ZelStringCStr(&key->mki), key->mkiLength) != nullptr;
    char session[40] = "";
    // Zero means not given: "WSH=0" would be below RFC 4568's minimum of 64.
    if (key->keyDerivationRate != 0) std::snprintf(session, sizeof session, "KDR=%u", key->keyDerivationRate);
    if (key->replayWindowSize != 0) {
        const ZelSizeT used = std::strlen(session);
        std::snprintf(session + used, sizeof session - used, "%sWSH=%u", used != 0 ? " " : "", key->replayWindowSize);
    }
    char tagText[16];
    std::snprintf(tagText, sizeof tagText, "%u", tag);
    bool constructed = false;
    if (ok) {
        constructed = ZelJingleRtpCryptoElementTypeConstructWithValues(crypto, 0, name, ZelStringCStr(&params), tagText, allocator) != nullptr;
        ok = constructed && (session[0] == '\0' || ZelJingleRtpCryptoElementTypeSetSessionParamsCStr(crypto, session) != nullptr);
    }
    if (params.capacity != 0 && params.buf != nullptr) ZelCryptoWipe(params.buf, params.capacity);
    ZelStringDestruct(&params);
    if (!ok && constructed) ZelJingleRtpCryptoElementTypeDestruct(crypto);
    return ok;
}

ZelBool ZelMasterKeyConstructFromJingle(const ZelJingleRtpCryptoElementType *crypto, ZelComponent *rtp, ZelComponent *rtcp,
                                        ZelUint32 allowed, ZelMasterKey *key, ZelAllocator *allocator)
{
    const ZelJingleRtpCryptoElementTypeAttrs *attrs = &ZelJingleRtpCryptoElementTypeGetImpl_(crypto)->attrs;
    const ZelJingleRtpCryptoElementTypeAttrsImpl *impl = ZelJingleRtpCryptoElementTypeAttrsGetImpl_(attrs);
    const char *suiteName = ZelStringCStr(&impl->CryptoSuite);
    const ZelCryptoSuite *suite = ZelCryptoSuiteFind(suiteName);
    if (suite == nullptr) {
        ZEL_LOG_ERROR(Category(), kFile, "Unsupported crypto suite: %s", suiteName);
        return false;
    }
    SessionParams session;
    if (ZelJingleRtpCryptoElementTypeAttrsHasSessionParams(attrs)) {
        if (ZelStringLength(&impl->SessionParams) > kMaxParamsLength) return false;
        ReadSessionParams(std::string_view(ZelStringCStr(&impl->SessionParams), ZelStringLength(&impl->SessionParams)), &session);
    }
    if ((session.unencryptedSrtp && (allowed & ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTP) == 0) ||
        (session.unencryptedSrtcp && (allowed & ZEL_JINGLE_CRYPTO_ALLOW_UNENCRYPTED_SRTCP) == 0) ||
        (session.unauthenticatedSrtp && (allowed & ZEL_JINGLE_CRYPTO_ALLOW_UNAUTHENTICATED_SRTP) == 0)) {
        ZEL_LOG_ERROR(Category(), kFile, "Crypto line %s refused: it switches SRTP protection off", ZelStringCStr(&impl->Tag));
        return false;
    }
    const ZelUint32 keyBytes = suite->keyBits / 8;
    const ZelUint32 saltBytes = suite->saltBits / 8;
    if (ZelStringLength(&impl->KeyParams) > kMaxParamsLength) return false;
    KeyParams params;
    if (!ReadKeyParams(std::string_view(ZelStringCStr(&impl->KeyParams), ZelStringLength(&impl->KeyParams)), keyBytes + saltBytes,
                       &params)) {
        ZEL_LOG_ERROR(Category(), kFile, "Crypto line %s refused: malformed key parameters for %s", ZelStringCStr(&impl->Tag),
                      suite->name);
        return false;
    }
    if (ZelMasterKeyConstruct(key, params.keySalt + keyBytes, saltBytes, params.keySalt, keyBytes, allocator) == nullptr) return false;
    key->keyDerivationRate = session.kdr;
    key->replayWindowSize = session.wsh;
    key->lifetime = params.lifetime;
    key->hasMki = params.hasMki;
    key->mkiLength = params.mkiLength;
    bool ok = !params.hasMki || ZelStringAssignCStrLen(&key->mki, params.mki.data(), static_cast<ZelUint>(params.mki.size())) != nullptr;
    // Both components change or neither: the RTCP copy is made before the RTP one is swapped in.
    ZelComponent rtcpCopy;
    bool haveRtcpCopy = false;
    if (ok && rtcp != nullptr) {
        haveRtcpCopy = ZelComponentConstructCopy(&rtcpCopy, rtcp) != nullptr;
        ok = haveRtcpCopy && SetSuite(&rtcpCopy, *suite, !session.unencryptedSrtcp, true);
    }
    ok = ok && ApplySuite(rtp, *suite, !session.unencryptedSrtp, !session.unauthenticatedSrtp);
    if (ok && haveRtcpCopy) std::swap(rtcpCopy, *rtcp);
    if (haveRtcpCopy) ZelComponentDestruct(&rtcpCopy);
    if (!ok) ZelMasterKeyDestruct(key);
    return ok;
}

ZelBool ZelTransportAddressConstructFromJingleCandidate(const ZelJingleCandidate *candidate, ZelTransportAddress *address,
                                                        ZelTransportManager *manager, ZelAllocator *allocator)
{
    const ZelJingleCandidateAttrs *attrs = &ZelJingleCandidateGetImpl_(candidate)->attrs;
    const ZelJingleCandidateAttrsImpl *c = ZelJingleCandidateAttrsGetImpl_(attrs);
    ZelTransport *t = TransportFor(manager, c->protocol);
    if (t == nullptr) return false;
    if (c->priority > 0xffffffffu) return false;
    char text[kMaxAddressText + 8];
    if (!AddressText(c->ip, c->port, text)) return false;
    if (ZelTransportAddressConstructFromString(address, t, text, std::strlen(text)) == nullptr) return false;
    bool ok = ZelTransportAddressSetFoundation(address, ZelStringCStr(&c->foundation), allocator);
    ZelTransportAddressSetPriority(address, static_cast<ZelUint32>(c->priority));
    ZelTransportAddressType type = ZEL_TRANSPORTADDRESS_TYPE_Host;
    if (ZelJingleCandidateAttrsTypeGetString(c->type) != nullptr)
        (void)ZelTransportAddressTypeFromString(ZelJingleCandidateAttrsTypeGetString(c->type), &type);
    ZelTransportAddressSetType(address, type);
    if (ok && ZelJingleCandidateAttrsHasRelAddr(attrs)) {
        ZelSocketAddress related;
        ok = AddressText(c->RelAddr, ZelJingleCandidateAttrsHasRelPort(attrs) ? c->RelPort : 0, text) &&
             ZelSocketAddressConstructFromStringLen(&related, text, std::strlen(text)) != nullptr;
        if (ok) ZelTransportAddressSetRelatedAddress(address, &related);
    }
    if (!ok) ZelTransportAddressDestruct(address);
    return ok;
}

ZelBool ZelJingleCandidateConstructFromTransportAddress(const ZelTransportAddress *address, ZelUint32 componentIndex,
                                                        ZelUint32 id, ZelJingleCandidate *candidate, ZelAllocator *allocator)
{
    char text[kMaxAddressText];
    ZelTransportAddressAsStr(address, text, sizeof text);
    const ZelSizeT length = strnlen(text, sizeof text);
    if (length == 0 || length >= sizeof text - 1) return false;
    std::string_view all(text, length), ip, port;
    if (all.find(']') != std::string_view::npos) {
        const ZelSizeT close = all.find(']');
        if (all[0] != '[' || close + 1 >= all.size() || all[close + 1] != ':') return false;
        ip = all.substr(1, close - 1);
        port = all.substr(close + 2);
    } else {
        const ZelSizeT colon = all.find(':');
        if (colon == std::string_view::npos) return false;
        ip = all.substr(0, colon);
        port = all.substr(colon + 1);
    }
    ZelUint32 portValue = 0;
    if (!ParseUint32(port, &portValue) || portValue > 0xffff) return false;
    char ipBuffer[kMaxAddressText];
    std::memcpy(ipBuffer, ip.data(), ip.size());
    ipBuffer[ip.size()] = '\0';
    char idText[16];
    std::snprintf(idText, sizeof idText, "%u", id);
    const ZelString *foundation = ZelTransportAddressGetFoundation(address);
    const ZelUint32 *priority = ZelTransportAddressGetPriority(address);
    ZelTransport *t = ZelTransportAddressGetTransport(address);
    const char *protocol = t != nullptr && t->plugIn->GetType != nullptr ? t->plugIn->GetType(t) : "";
    if (ZelJingleCandidateConstructWithValues(candidate, componentIndex == ZEL_COMPONENT_RTP ? 1 : 2,
                                              foundation != nullptr ? ZelStringCStr(foundation) : "", 0, idText, ipBuffer, 0,
                                              static_cast<ZelUint16>(portValue), priority != nullptr ? *priority : 0, protocol,
                                              CandidateTypeOf(address), allocator) == nullptr) {
        return false;
    }
    const ZelSocketAddress *related = ZelTransportAddressGetRelatedAddress(address);
    if (related != nullptr) {
        char relText[64];
        ZelIpAddressAsStr(&related->ip, relText, sizeof relText);
        const bool ok = ZelJingleCandidateSetRelAddrCStr(candidate, relText) != nullptr &&
                        ZelJingleCandidateSetRelPort(candidate, related->port) != nullptr;
        if (!ok) {
            ZelJingleCandidateDestruct(candidate);
            return false;
        }
    }
    return true;
}

ZelBool ZelJingleSourceConstructFromGeneric(const ZelSource *source, ZelJingleSource *out, ZelAllocator *allocator)
{
    if (ZelJingleSourceConstructWithValues(out, ZelStringCStr(&source->id), ZelStringCStr(&source->name),
                                           ZelSourceTypeGetName(source->type), allocator) == nullptr) {
        return false;
    }
    bool ok = ZelStringLength(&source->signal) == 0 || ZelJingleSourceSetSignal(out, &source->signal) != nullptr;
    if (ok && !source->dynamic) ok = ZelJingleSourceSetDyn(out, false) != nullptr;
    ZelVector_ZelJingleSsrc ssrcs;
    ZelVector_ZelJingleSsrcConstruct(&ssrcs, allocator);
    const ZelUint32 values[2] = {ZelSourceGetPrimarySsrc(source), ZelSourceGetSecondarySsrc(source)};
    const int count = ZelSourceHasSecondarySsrc(source) ? 2 : 1;
    for (int i = 0; ok && i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", values[i]);
        ZelJingleSsrc ssrc;
        ok = ZelJingleSsrcConstructWithValues(&ssrc, text, allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelJingleSsrcPushBack(&ssrcs, &ssrc);
            ZelJingleSsrcDestruct(&ssrc);
        }
    }
    if (ok) ok = ZelJingleSourceSetSsrc(out, &ssrcs) != nullptr;
    ZelVector_ZelJingleSsrcDestruct(&ssrcs);
    if (ok && !ZelVector_ZelPropertyEmpty(&source->properties)) {
        ZelVector_ZelJingleParameterElementType parameters;
        ZelVector_ZelJingleParameterElementTypeConstruct(&parameters, allocator);
        for (const ZelProperty *p = source->properties.begin; ok && p != source->properties.end; ++p) {
            ZelJingleParameterElementType parameter;
            ok = ZelJingleParameterElementTypeConstructWithValues(&parameter, 0, ZelStringCStr(&p->name), ZelStringCStr(&p->value),
                                                                  allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelJingleParameterElementTypePushBack(&parameters, &parameter);
                ZelJingleParameterElementTypeDestruct(&parameter);
            }
        }
        if (ok) ok = ZelJingleSourceSetParameter(out, &parameters) != nullptr;
        ZelVector_ZelJingleParameterElementTypeDestruct(&parameters);
    }
    if (ok && ZelStringLength(&source->remoteControl.id) != 0) {
        ZelProtocolRemoteControl rc;
        ok = ZelProtocolRemoteControlConstructFromGeneric(&rc, &source->remoteControl, allocator) != nullptr;
        if (ok) {
            ok = ZelJingleSourceSetRc(out, &rc) != nullptr;
            ZelProtocolRemoteControlDestruct(&rc);
        }
    }
    if (!ok) ZelJingleSourceDestruct(out);
    return ok;
}

ZelBool ZelSourceConstructFromJingle(const ZelJingleSource *in, ZelSource *source, ZelAllocator *allocator)
{
    const ZelJingleSourceAttrs *attrs = &ZelJingleSourceGetImpl_(in)->attrs;
    const ZelJingleSourceAttrsImpl *a = ZelJingleSourceAttrsGetImpl_(attrs);
    const ZelJingleSourceS0Impl *c = ZelJingleSourceS0GetImpl_(&ZelJingleSourceGetImpl_(in)->S0);
    ZelSourceType type;
    if (!ZelSourceTypeFromString(ZelStringCStr(&a->content), &type)) return false;
    // The SSRCs are checked first: a source without a usable one cannot be received.
    const ZelSizeT ssrcCount = static_cast<ZelSizeT>(c->Ssrc.end - c->Ssrc.begin);
    if (ssrcCount == 0) return false;
    ZelUint32 ssrc[2] = {0, 0};
    for (ZelSizeT i = 0; i < ssrcCount && i < 2; ++i) {
        const ZelString &text = ZelJingleSsrcAttrsGetImpl_(&ZelJingleSsrcGetImpl_(&c->Ssrc.begin[i])->attrs)->id;
        if (!ParseUint32(std::string_view(ZelStringCStr(&text), ZelStringLength(&text)), &ssrc[i])) return false;
    }
    if (ZelSourceConstruct(source, type, &a->name, allocator) == nullptr) return false;
    bool ok = ZelStringAssign(&source->name, &a->cname) != nullptr;
    if (ok && (a->presence[0] & 1u) != 0) ok = ZelStringAssign(&source->signal, &a->signal) != nullptr;
    source->dynamic = (a->presence[0] & 2u) != 0 ? a->dyn : true;
    source->ssrcMaps.begin[0].primarySsrc = ssrc[0];
    if (ssrcCount >= 2) ZelSourceSetSecondarySsrc(source, ssrc[1]);
    for (const ZelJingleParameterElementType *p = c->Parameter.begin; ok && p != c->Parameter.end; ++p) {
        const ZelJingleParameterElementTypeAttrsImpl *pa =
            ZelJingleParameterElementTypeAttrsGetImpl_(&ZelJingleParameterElementTypeGetImpl_(p)->attrs);
        ZelProperty property;
        ok = ZelPropertyConstructCStr(&property, ZelStringCStr(&pa->name), ZelStringCStr(&pa->value), allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelPropertyPushBack(&source->properties, &property);
            ZelPropertyDestruct(&property);
        }
    }
    if (ok && (c->presence[0] & 8u) != 0) {
        ZelRemoteControl rc;
        ok = ZelRemoteControlConstructFromProtocol(&rc, &c->Rc, allocator) != nullptr;
        if (ok) {
            ok = ZelRemoteControlAssign(&source->remoteControl, &rc) != nullptr;
            ZelRemoteControlDestruct(&rc);
        }
    }
    if (!ok) ZelSourceDestruct(source);
    return ok;
}

ZelBool ZelJingleTransportConstructFromConnection(const ZelConnection *connection, ZelUint32 *nextId,
                                                  ZelJingleTransport *transport, ZelAllocator *allocator)
{
    if (ZelJingleTransportConstructWithValues(transport, allocator) == nullptr) return false;
    bool ok = (!connection->hasUsername || ZelJingleTransportSetUfrag(transport, &connection->username) != nullptr) &&
              (!connection->hasPassword || ZelJingleTransportSetPwd(transport, &connection->password) != nullptr) &&
              ZelJingleTransportSetUsertcpmux(transport, connection->rtcpMux) != nullptr;
    ZelVector_ZelJingleCandidate list;
    ZelVector_ZelJingleCandidateConstruct(&list, allocator);
    for (const ZelComponent *c = connection->components.begin; ok && c != connection->components.end; ++c) {
        for (const ZelTransportAddress *a = c->addresses.begin; ok && a != c->addresses.end; ++a) {
            ZelJingleCandidate candidate;
            if (!ZelJingleCandidateConstructFromTransportAddress(a, c->id, *nextId, &candidate, allocator)) continue;
            ++*nextId;
            ok = ZelVector_ZelJingleCandidatePushBack(&list, &candidate);
            ZelJingleCandidateDestruct(&candidate);
        }
    }
    if (ok && !ZelVector_ZelJingleCandidateEmpty(&list)) {
        ZelJingleCdt cdt;
        ZelJingleCandidates candidates;
        ok = ZelJingleCdtConstruct(&cdt, allocator) != nullptr;
        if (ok) {
            ok = ZelJingleCandidatesConstruct(&candidates, allocator) != nullptr;
            if (ok) {
                ok = ZelJingleCdtSetCandidate(&cdt, &list) != nullptr && ZelJingleCandidatesSetCdt(&candidates, &cdt) != nullptr &&
                     ZelJingleTransportSetCandidates(transport, &candidates) != nullptr;
                ZelJingleCandidatesDestruct(&candidates);
            }
            ZelJingleCdtDestruct(&cdt);
        }
    }
    ZelVector_ZelJingleCandidateDestruct(&list);
    if (!ok) ZelJingleTransportDestruct(transport);
    return ok;
}

namespace {

// The component of that id, appended when the connection has none yet.
ZelComponent *ComponentFor(ZelConnection *connection, ZelUint32 id)
{
    ZelComponent *found = ZelConnectionGetComponent(connection, id);
    if (found != nullptr) return found;
    ZelComponent made;
    if (ZelComponentConstruct(&made, id, nullptr, connection->allocator) == nullptr) return nullptr;
    const bool ok = ZelVector_ZelComponentPushBack(&connection->components, &made);
    ZelComponentDestruct(&made);
    return ok ? ZelConnectionGetComponent(connection, id) : nullptr;
}

bool AddAddress(ZelConnection *connection, ZelUint32 id, const ZelTransportAddress *address)
{
    ZelComponent *component = ComponentFor(connection, id);
    return component != nullptr && ZelVector_ZelTransportAddressPushBack(&component->addresses, address);
}

}  // namespace

ZelBool ZelConnectionReadJingleTransport(ZelConnection *connection, const ZelJingleTransport *transport,
                                         ZelTransportManager *manager)
{
    const ZelJingleTransportAttrsImpl *a = ZelJingleTransportAttrsGetImpl_(&ZelJingleTransportGetImpl_(transport)->attrs);
    const ZelJingleTransportS0Impl *c = ZelJingleTransportS0GetImpl_(&ZelJingleTransportGetImpl_(transport)->S0);
    bool ok = true;
    if ((a->presence[0] & 2u) != 0) {
        ok = ZelStringAssign(&connection->username, &a->ufrag) != nullptr;
        connection->hasUsername = ok;
    }
    if (ok && (a->presence[0] & 1u) != 0) {
        ok = ZelStringAssign(&connection->password, &a->pwd) != nullptr;
        connection->hasPassword = ok;
    }
    const bool mux = (a->presence[0] & 4u) != 0 && a->usertcpmux;
    connection->rtcpMux = mux;
    if (!ok || (c->presence[0] & 2u) == 0) return ok;
    const ZelJingleCandidatesImpl *choice = ZelJingleCandidatesGetImpl_(&c->candidates);
    if (choice->choice != 1) return ok;
    const ZelJingleCdtImpl *cdt = ZelJingleCdtGetImpl_(&choice->value.cdt);
    for (const ZelJingleCandidate *candidate = cdt->Candidate.begin; ok && candidate != cdt->Candidate.end; ++candidate) {
        const ZelUint8 number = ZelJingleCandidateAttrsGetImpl_(&ZelJingleCandidateGetImpl_(candidate)->attrs)->component;
        if (number != 1 && number != 2) continue;
        ZelTransportAddress address;
        if (!ZelTransportAddressConstructFromJingleCandidate(candidate, &address, manager, connection->allocator)) continue;
        if (number == 2) {
            ok = AddAddress(connection, ZEL_COMPONENT_RTCP, &address);
        } else {
            ok = AddAddress(connection, ZEL_COMPONENT_RTP, &address) && (!mux || AddAddress(connection, ZEL_COMPONENT_RTCP, &address));
        }
        ZelTransportAddressDestruct(&address);
    }
    // The RTP component comes first whatever order the candidates came in.
    ZelComponent *first = connection->components.begin;
    if (connection->components.end - first == 2 && first->id == ZEL_COMPONENT_RTCP) std::swap(first[0], first[1]);
    return ok;
}
