// SDES crypto lines of the Jingle RTP description (RFC 4568 key and session parameters) and the
// suites they may name. A received line is taken whole or refused whole: every check runs before
// the key is built or a component is touched, so a refused line leaves nothing behind.
#include "Xmpp/Jingle/ZelJingleTranslation.h"

#include <cstdio>
#include <cstring>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include <string_view>
#include <utility>

#include "Crypto/ZelCryptoSupport.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelBase64.h"

namespace {

// The name is handed to every log call here, next to the category.
const char kFile[] = "Xmpp/Jingle/ZelJingleTranslation";

// The columns are the suite name, cipher, cipher mode, key bits, hash, MAC, tag bits and salt
// bits. The name is what stands on the wire and is compared exactly; the next six are compared
// with a component's settings when a suite is looked up by its parameters. The salt does not take
// part in that lookup.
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

// The category is asked for at each log call and not kept in a static, so a change to the setting
// takes effect at once.
ZelInt Category() { return ZelProtocolStackGetSignalingLogCategory(); }

// An optional string that is absent reads as empty, so its stored content is never looked at
// unless the flag says it is there.
const char *TextOf(const ZelString &s, ZelBool present) { return present ? ZelStringCStr(&s) : ""; }

// A whole decimal number that fits 32 bits; false for anything else.
bool ParseUint32(std::string_view text, ZelUint32 *out)
{
    // The largest 32-bit number has ten digits, so a longer text is refused before any arithmetic,
    // even if it only has leading zeros. Ten digits give at most 9999999999, which the 64-bit sum
    // holds without overflow.
    if (text.empty() || text.size() > 10) return false;
    ZelUint64 value = 0;
    for (char c : text) {
        // Signs, blanks and hex digits all end here. The output is left unwritten on every false
        // return, so a caller may keep a default in it.
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<ZelUint64>(c - '0');
    }
    // Ten digits can still be too many: 4294967295 passes and 4294967296 is refused here.
    if (value > 0xffffffffu) return false;
    *out = static_cast<ZelUint32>(value);
    return true;
}

// Gives the exponent of the largest power of two that is not above the value: 5 goes 5, 2, 1 and
// gives 2. Zero and one both give 0, so a caller has to handle zero itself if it means something
// else.
ZelUint32 HighestBit(ZelUint32 value)
{
    ZelUint32 exponent = 0;
    while (value > 1) {
        value >>= 1;
        ++exponent;
    }
    return exponent;
}

// Zero in kdr or wsh means not given, and the flags start as false, so a line without session
// parameters asks for full protection.
struct SessionParams {
    ZelUint32 kdr = 0;
    ZelUint32 wsh = 0;
    bool unencryptedSrtp = false;
    bool unencryptedSrtcp = false;
    bool unauthenticatedSrtp = false;
};

// Cuts the text at blanks and keeps what it recognises. In "KDR=3 WSH=128" the first round takes
// "KDR=3" and leaves " WSH=128", and the second skips the blank and takes the rest. If a parameter
// appears twice, the later valid one stands.
void ReadSessionParams(std::string_view text, SessionParams *p)
{
    while (!text.empty()) {
        const ZelSizeT start = text.find_first_not_of(' ');
        // Only blanks are left. Without this, trailing blanks would make remove_prefix run past
        // the end of the text.
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const ZelSizeT end = text.find(' ');
        const std::string_view token = text.substr(0, end);
        // Without a further blank the token reaches to the end, and the text is emptied so that
        // the loop stops.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        ZelUint32 value = 0;
        if (token == "UNENCRYPTED_SRTP") {
            p->unencryptedSrtp = true;
        } else if (token == "UNENCRYPTED_SRTCP") {
            p->unencryptedSrtcp = true;
        } else if (token == "UNAUTHENTICATED_SRTP") {
            p->unauthenticatedSrtp = true;
        } else if (token.starts_with("KDR=") && ParseUint32(token.substr(4), &value)) {
            // A rate outside 1 to 24 leaves the default in place: KDR=25 changes nothing and kdr
            // stays 0.
            if (value >= 1 && value <= 24) p->kdr = value;
        } else if (token.starts_with("WSH=") && ParseUint32(token.substr(4), &value)) {
            // A window below RFC 4568's minimum of 64 is not taken over, so wsh is either 0 or at
            // least 64.
            if (value >= 64) p->wsh = value;
        }
    }
}

// Holds the result of ReadKeyParams while the line is being checked. The destructor wipes the key
// bytes, so every way out of the caller, refusals included, clears them from the stack.
struct KeyParams {
    // The three spare bytes leave room for a decoder that writes whole groups of three: 64
    // characters can decode to 48 bytes, although no suite needs more than 46.
    unsigned char keySalt[kMaxKeySaltBytes + 3];
    ZelUint32 lifetime = 0;
    bool hasMki = false;
    // This view points into the key parameters of the crypto element and owns nothing, so it may
    // only be used while that element lives.
    std::string_view mki;
    ZelUint32 mkiLength = 0;
    ~KeyParams() { ZelCryptoWipe(keySalt, sizeof keySalt); }
};

// "inline:" key||salt ["|" lifetime] ["|" MKI ":" length]; the lifetime is 2^n or a decimal
// number. The key and salt must decode to exactly keySaltBytes.
bool ReadKeyParams(std::string_view text, ZelSizeT keySaltBytes, KeyParams *p)
{
    // The key text starts after the first colon. An MKI has a colon of its own further on, which
    // is found later inside its token.
    const ZelSizeT colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    text.remove_prefix(colon + 1);
    const ZelSizeT bar = text.find('|');
    // Without a bar the view reaches to the end of the text, because a count of npos means
    // everything.
    const std::string_view encoded = text.substr(0, bar);
    // Exactly the suite's bytes: the encoded length is then fixed, and nothing longer is decoded.
    if (encoded.size() != 4 * ((keySaltBytes + 2) / 3)) return false;
    // Room for the longest valid text: 46 bytes need 4 * ((46 + 2) / 3) = 64 characters, plus one
    // for the terminator. The length check above has made sure that the copy fits.
    char buffer[4 * ((kMaxKeySaltBytes + 2) / 3) + 1];
    std::memcpy(buffer, encoded.data(), encoded.size());
    buffer[encoded.size()] = '\0';
    ZelSizeT decoded = 0;
    const bool ok = ZelBase64Decode(buffer, p->keySalt, &decoded);
    // The encoded text is as secret as the key, so it is wiped before the result is even looked
    // at, on success and failure alike.
    ZelCryptoWipe(buffer, sizeof buffer);
    // The length check alone is not enough because of padding: 40 characters stand for 30 bytes
    // only when none of them is padding, so the decoded count is compared as well.
    if (!ok || decoded != keySaltBytes) return false;
    text.remove_prefix(bar == std::string_view::npos ? text.size() : bar + 1);
    bool seenLifetime = false;
    // Remembers that a bar was seen, not that text is left. After a trailing bar the loop still
    // runs once, with an empty token, which is no number and makes the line malformed.
    bool more = bar != std::string_view::npos;
    while (more) {
        const ZelSizeT next = text.find('|');
        const std::string_view token = text.substr(0, next);
        more = next != std::string_view::npos;
        text.remove_prefix(more ? next + 1 : text.size());
        // A colon is what tells an MKI from a lifetime. In "2^20|1:4" the first token has none and
        // is the lifetime, and the second gives the MKI "1" with length 4.
        const ZelSizeT mkiColon = token.find(':');
        if (mkiColon != std::string_view::npos) {
            // The MKI comes last, once.
            if (p->hasMki || more) return false;
            // The length must be a whole number and the MKI itself must not be empty, so ":4" is
            // refused.
            if (!ParseUint32(token.substr(mkiColon + 1), &p->mkiLength) || mkiColon == 0) return false;
            p->hasMki = true;
            p->mki = token.substr(0, mkiColon);
        } else {
            // Two lifetimes, or a lifetime after the MKI, make the whole line invalid; it is not
            // read in part.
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

// Sets the suite's parameters on the component in place and may stop after the first of the two
// steps. Callers therefore pass a copy. A null component counts as success, since a caller may
// have only one of the two.
bool SetSuite(ZelComponent *component, const ZelCryptoSuite &suite, bool cipher, bool authentication)
{
    if (component == nullptr) return true;
    // When a line switches encryption or authentication off, that setting is left as it was; it is
    // not cleared.
    if (cipher && !ZelComponentSetEncryption(component, suite.cipher, suite.mode, suite.keyBits)) return false;
    if (authentication && !ZelComponentSetAuthentication(component, suite.hash, suite.mac, kAuthKeyBits, suite.tagBits)) return false;
    return true;
}

// Applies the suite to a copy and swaps it in, so a failed allocation leaves the component as it was.
bool ApplySuite(ZelComponent *component, const ZelCryptoSuite &suite, bool cipher, bool authentication)
{
    // Nothing to apply is no failure: the key can be read without a component to set up.
    if (component == nullptr) return true;
    ZelComponent copy;
    if (ZelComponentConstructCopy(&copy, component) == nullptr) return false;
    const bool ok = SetSuite(&copy, suite, cipher, authentication);
    // After the swap the copy holds the component's old contents, so the destruct below frees
    // those. Without the swap it frees the unused copy. Either way exactly one of the two is
    // released.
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
    // An address without a type counts as a host candidate, as does one with a type that has no
    // number of its own here.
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
    // The array's eight extra bytes are exactly enough: an IP of up to 255 characters, two
    // brackets, a colon, five port digits and the terminator make 264.
    if (ZelStringLength(&ip) >= kMaxAddressText) return false;
    const char *ipText = ZelStringCStr(&ip);
    // Any colon in the IP means IPv6. Without the brackets the port could not be told from the
    // last group of the address.
    const bool v6 = std::strchr(ipText, ':') != nullptr;
    const int n = std::snprintf(text, sizeof text, v6 ? "[%s]:%u" : "%s:%u", ipText, static_cast<unsigned>(port));
    return n > 0 && static_cast<ZelSizeT>(n) < sizeof text;
}

// Transports register their type in capitals; a peer may write it in any case.
ZelTransport *TransportFor(ZelTransportManager *manager, const ZelString &protocol)
{
    // The length has to stay below 32 so that the name and its terminator fit the buffer filled
    // below. No manager and no name both end in no transport.
    if (manager == nullptr || ZelStringLength(&protocol) == 0 || ZelStringLength(&protocol) >= kMaxProtocolName) return nullptr;
    char upper[kMaxProtocolName];
    const char *text = ZelStringCStr(&protocol);
    ZelSizeT i = 0;
    // Only ASCII letters are changed, so the result does not depend on the process locale.
    for (; text[i] != '\0'; ++i) upper[i] = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    upper[i] = '\0';
    ZelTransport *t = ZelTransportManagerGetTransport(manager, upper);
    // The second lookup uses the name as the peer wrote it, for a transport registered under
    // another spelling: "udp" is tried as "UDP" first and then as "udp". If both spellings are
    // equal the second lookup is skipped.
    if (t == nullptr && std::strcmp(upper, text) != 0) t = ZelTransportManagerGetTransport(manager, text);
    return t;
}

}  // namespace

// Returns a pointer into the static table, which stays valid for the whole run and must not be
// freed. The comparison is exact, so another case or an extra blank gives null.
const ZelCryptoSuite *ZelCryptoSuiteFind(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const ZelCryptoSuite &suite : kSuites) {
        if (std::strcmp(suite.name, name) == 0) return &suite;
    }
    return nullptr;
}

// Finds the suite that a component's settings amount to, the reverse of what SetSuite does. Null
// means that the settings cannot be named in a crypto line.
const char *ZelCryptoSuiteFindByParameters(const ZelComponent *component)
{
    const ZelComponentEncryption *e = component != nullptr ? component->encryption : nullptr;
    const ZelComponentAuthentication *a = component != nullptr ? component->authentication : nullptr;
    // Missing settings become empty texts and zeros. No row of the table has those, so a component
    // without encryption or without authentication matches no suite.
    const char *cipher = e != nullptr ? ZelStringCStr(&e->method) : "";
    const char *mode = e != nullptr ? TextOf(e->mode, e->hasMode) : "";
    const ZelUint32 keyBits = e != nullptr ? e->keyLength : 0;
    const char *hash = a != nullptr ? ZelStringCStr(&a->method) : "";
    const char *mac = a != nullptr ? TextOf(a->mode, a->hasMode) : "";
    const ZelUint32 tagBits = a != nullptr ? a->tagLength : 0;
    // All six values have to agree. AES, CM and 128 bits with SHA-1, HMAC and a tag of 80 give
    // AES_CM_128_HMAC_SHA1_80, while a tag of 32 gives the _32 suite and any other tag gives null.
    for (const ZelCryptoSuite &suite : kSuites) {
        if (std::strcmp(suite.cipher, cipher) == 0 && std::strcmp(suite.mode, mode) == 0 && suite.keyBits == keyBits &&
            std::strcmp(suite.hash, hash) == 0 && std::strcmp(suite.mac, mac) == 0 && suite.tagBits == tagBits) {
            return suite.name;
        }
    }
    return nullptr;
}

namespace {

// Compares the declared lengths and the real string lengths with the suite, for example 16 key
// bytes and 14 salt bytes for a 128-bit suite. The writer copies by the declared lengths, so both
// must be right before it touches the bytes.
bool KeyFits(const ZelMasterKey *key, const ZelCryptoSuite &suite)
{
    return key->keyLength == suite.keyBits / 8 && key->saltLength == suite.saltBits / 8 &&
           ZelStringLength(&key->key) == key->keyLength && ZelStringLength(&key->salt) == key->saltLength;
}

// Whether the crypto element of this key can be written: a false result of the writer is then
// a failed allocation, never a key left out.
bool KeyWritable(const ZelMasterKey *key, const ZelComponent *rtp)
{
    const char *name = ZelCryptoSuiteFindByParameters(rtp);
    // The name came out of the table just before, so looking it up again cannot give null.
    return name != nullptr && KeyFits(key, *ZelCryptoSuiteFind(name));
}

}  // namespace

// Writes one crypto line for a key. On false, crypto is not constructed and must not be destructed
// by the caller. The result does not say whether the key did not fit or memory ran out;
// SetEncryption uses KeyWritable to tell the two apart.
ZelBool ZelJingleRtpCryptoElementTypeConstructFromGeneric(const ZelMasterKey *key, const ZelComponent *rtp, ZelUint32 tag,
                                                          ZelJingleRtpCryptoElementType *crypto, ZelAllocator *allocator)
{
    const char *name = ZelCryptoSuiteFindByParameters(rtp);
    if (name == nullptr) {
        const ZelComponentEncryption *e = rtp != nullptr ? rtp->encryption : nullptr;
        // The parts are fetched again for the message, since either of them, or the component
        // itself, may be missing.
        const ZelComponentAuthentication *a = rtp != nullptr ? rtp->authentication : nullptr;
        ZEL_LOG_ERROR(Category(), kFile, "Unsupported crypto suite: %s/%s/%u, %s/%s/%u", e != nullptr ? ZelStringCStr(&e->method) : "",
                      e != nullptr ? TextOf(e->mode, e->hasMode) : "", e != nullptr ? e->keyLength : 0u,
                      a != nullptr ? ZelStringCStr(&a->method) : "", a != nullptr ? TextOf(a->mode, a->hasMode) : "",
                      a != nullptr ? a->tagLength : 0u);
        return false;
    }
    const ZelCryptoSuite *suite = ZelCryptoSuiteFind(name);
    // A key that does not fit its suite would be refused by every peer; it is not offered.
    if (!KeyFits(key, *suite)) {
        ZEL_LOG_ERROR(Category(), kFile, "Master key length does not fit crypto suite %s", name);
        return false;
    }
    unsigned char keySalt[kMaxKeySaltBytes];
    // Key first, salt straight after it, as the "inline:" form wants them. KeyFits has limited
    // both lengths to the suite's, so together they are at most the 46 bytes of the buffer.
    std::memcpy(keySalt, ZelStringCStr(&key->key), key->keyLength);
    std::memcpy(keySalt + key->keyLength, ZelStringCStr(&key->salt), key->saltLength);
    ZelString params;
    if (ZelStringConstructCStr(&params, "inline:", allocator) == nullptr) {
        // This early return comes before the common cleanup, so it has to wipe the joined key
        // itself.
        ZelCryptoWipe(keySalt, sizeof keySalt);
        return false;
    }
    // A key without a lifetime is written without one (RFC 4568: the suite's maximum holds);
    // "|2^0" would end it after one packet.
    bool ok = ZelStringAppendBase64(keySalt, key->keyLength + key->saltLength, &params, false) &&
              (key->lifetime == 0 || ZelStringAppendFormatted(&params, "|2^%u", HighestBit(key->lifetime)) != nullptr);
    // The bytes are no longer needed once they are encoded, and the wipe comes before any later
    // step that could fail.
    ZelCryptoWipe(keySalt, sizeof keySalt);
    // The MKI goes after the lifetime, because ReadKeyParams refuses a lifetime that follows an
    // MKI. Without a lifetime it comes directly after the key.
    if (ok && key->hasMki) ok = ZelStringAppendFormatted(&params, "|%s:%u", ZelStringCStr(&key->mki), key->mkiLength) != nullptr;
    char session[40] = "";
    // Zero means not given: "WSH=0" would be below RFC 4568's minimum of 64.
    if (key->keyDerivationRate != 0) std::snprintf(session, sizeof session, "KDR=%u", key->keyDerivationRate);
    // The window is appended behind whatever is there, with a blank only when a rate was written:
    // "KDR=3 WSH=128", or "WSH=128" alone. The longest result has 29 characters, so 40 are enough.
    if (key->replayWindowSize != 0) {
        const ZelSizeT used = std::strlen(session);
        std::snprintf(session + used, sizeof session - used, "%sWSH=%u", used != 0 ? " " : "", key->replayWindowSize);
    }
    char tagText[16];
    std::snprintf(tagText, sizeof tagText, "%u", tag);
    bool constructed = false;
    if (ok) {
        // Whether the element exists is remembered apart from ok, because the session parameters
        // set next can still fail, and only an element that was constructed may be destructed.
        constructed = ZelJingleRtpCryptoElementTypeConstructWithValues(crypto, 0, name, ZelStringCStr(&params), tagText, allocator) != nullptr;
        ok = constructed && (session[0] == '\0' || ZelJingleRtpCryptoElementTypeSetSessionParamsCStr(crypto, session) != nullptr);
    }
    // The text contains the key in Base64, so the whole buffer is wiped before the string releases
    // it, not just the part in use.
    if (params.capacity != 0 && params.buf != nullptr) ZelCryptoWipe(params.buf, params.capacity);
    ZelStringDestruct(&params);
    if (!ok && constructed) ZelJingleRtpCryptoElementTypeDestruct(crypto);
    return ok;
}

// Reads a crypto line into a key and applies its suite to the components. On true the caller owns
// the key and has to destruct it. On false there is no key and both components are as before.
// Either component may be null and is then skipped.
ZelBool ZelMasterKeyConstructFromJingle(const ZelJingleRtpCryptoElementType *crypto, ZelComponent *rtp, ZelComponent *rtcp,
                                        ZelUint32 allowed, ZelMasterKey *key, ZelAllocator *allocator)
{
    const ZelJingleRtpCryptoElementTypeAttrs *attrs = &ZelJingleRtpCryptoElementTypeGetImpl_(crypto)->attrs;
    const ZelJingleRtpCryptoElementTypeAttrsImpl *impl = ZelJingleRtpCryptoElementTypeAttrsGetImpl_(attrs);
    const char *suiteName = ZelStringCStr(&impl->CryptoSuite);
    const ZelCryptoSuite *suite = ZelCryptoSuiteFind(suiteName);
    // The suite comes first because it fixes how many key bytes the line must carry; without it
    // the key text could not be checked.
    if (suite == nullptr) {
        ZEL_LOG_ERROR(Category(), kFile, "Unsupported crypto suite: %s", suiteName);
        return false;
    }
    SessionParams session;
    // Without the attribute the defaults of SessionParams stay, which ask for every protection.
    if (ZelJingleRtpCryptoElementTypeAttrsHasSessionParams(attrs)) {
        if (ZelStringLength(&impl->SessionParams) > kMaxParamsLength) return false;
        ReadSessionParams(std::string_view(ZelStringCStr(&impl->SessionParams), ZelStringLength(&impl->SessionParams)), &session);
    }
    // The flags are turned round here: the line says what it switches off, while the check asks
    // what stays on. The last flag is a constant true, as no session parameter read here switches
    // SRTCP authentication off.
    if (!ZelSrtpProtectionAllowed(!session.unencryptedSrtp, !session.unencryptedSrtcp, !session.unauthenticatedSrtp, true, allowed)) {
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
    // The decoded bytes are the key followed by the salt. With a 128-bit key the key is bytes 0 to
    // 15 and the salt is the 14 bytes from offset 16. The constructor takes the salt first. From
    // here on a failure has to destruct the key.
    if (ZelMasterKeyConstruct(key, params.keySalt + keyBytes, saltBytes, params.keySalt, keyBytes, allocator) == nullptr) return false;
    key->keyDerivationRate = session.kdr;
    key->replayWindowSize = session.wsh;
    key->lifetime = params.lifetime;
    key->hasMki = params.hasMki;
    key->mkiLength = params.mkiLength;
    // The MKI is copied into the key, since the view in params ends with the crypto element's
    // text.
    bool ok = !params.hasMki || ZelStringAssignCStrLen(&key->mki, params.mki.data(), static_cast<ZelUint>(params.mki.size())) != nullptr;
    // Both components change or neither: the RTCP copy is made before the RTP one is swapped in.
    ZelComponent rtcpCopy;
    // Records whether rtcpCopy was constructed, because only then may it be swapped or destructed.
    bool haveRtcpCopy = false;
    if (ok && rtcp != nullptr) {
        haveRtcpCopy = ZelComponentConstructCopy(&rtcpCopy, rtcp) != nullptr;
        // Authentication is always applied to RTCP: SRTCP requires it, and only encryption can be
        // switched off there.
        ok = haveRtcpCopy && SetSuite(&rtcpCopy, *suite, !session.unencryptedSrtcp, true);
    }
    // This is the last step that can fail. ApplySuite leaves the RTP component alone on failure,
    // and the RTCP one has not been touched yet.
    ok = ok && ApplySuite(rtp, *suite, !session.unencryptedSrtp, !session.unauthenticatedSrtp);
    // A swap needs no memory, so once RTP has its suite, RTCP follows without fail. The destruct
    // below then frees the old RTCP contents.
    if (ok && haveRtcpCopy) std::swap(rtcpCopy, *rtcp);
    if (haveRtcpCopy) ZelComponentDestruct(&rtcpCopy);
    if (!ok) ZelMasterKeyDestruct(key);
    return ok;
}

// Builds an address from a received candidate. On false no address is left for the caller to
// destruct. ReadTransport then skips this candidate and goes on with the next.
ZelBool ZelTransportAddressConstructFromJingleCandidate(const ZelJingleCandidate *candidate, ZelTransportAddress *address,
                                                        ZelTransportManager *manager, ZelAllocator *allocator)
{
    const ZelJingleCandidateAttrs *attrs = &ZelJingleCandidateGetImpl_(candidate)->attrs;
    const ZelJingleCandidateAttrsImpl *c = ZelJingleCandidateAttrsGetImpl_(attrs);
    ZelTransport *t = TransportFor(manager, c->protocol);
    if (t == nullptr) return false;
    // The priority is checked before it is narrowed to 32 bits below; a larger one would otherwise
    // be cut to an unrelated number.
    if (c->priority > 0xffffffffu) return false;
    char text[kMaxAddressText + 8];
    if (!AddressText(c->ip, c->port, text)) return false;
    if (ZelTransportAddressConstructFromString(address, t, text, std::strlen(text)) == nullptr) return false;
    // A failure here does not return at once. The setters below still run on the constructed
    // address, and the single cleanup at the end releases it.
    bool ok = ZelTransportAddressSetFoundation(address, ZelStringCStr(&c->foundation), allocator);
    ZelTransportAddressSetPriority(address, static_cast<ZelUint32>(c->priority));
    // Host is the fallback: the result of the conversion is ignored, so a type the transport layer
    // does not know does not cost the candidate.
    ZelTransportAddressType type = ZEL_TRANSPORTADDRESS_TYPE_Host;
    if (ZelJingleCandidateAttrsTypeGetString(c->type) != nullptr)
        (void)ZelTransportAddressTypeFromString(ZelJingleCandidateAttrsTypeGetString(c->type), &type);
    ZelTransportAddressSetType(address, type);
    // Any other text in the attribute sets no mode and does not fail the candidate.
    if (ZelJingleCandidateAttrsHasTcptype(attrs)) {
        const std::string_view mode = ZelStringCStr(&c->tcptype);
        if (mode == "active") ZelTransportAddressSetConnectionMode(address, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
        else if (mode == "passive") ZelTransportAddressSetConnectionMode(address, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive);
        else if (mode == "so") ZelTransportAddressSetConnectionMode(address, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen);
    }
    if (ok && ZelJingleCandidateAttrsHasRelAddr(attrs)) {
        ZelSocketAddress related;
        // A related address without a port is read with port 0. The text buffer is reused, as the
        // main address was already built from it.
        ok = AddressText(c->RelAddr, ZelJingleCandidateAttrsHasRelPort(attrs) ? c->RelPort : 0, text) &&
             ZelSocketAddressConstructFromStringLen(&related, text, std::strlen(text)) != nullptr;
        if (ok) ZelTransportAddressSetRelatedAddress(address, &related);
    }
    if (!ok) ZelTransportAddressDestruct(address);
    return ok;
}

namespace {

// The candidate of an address; *unwritable tells an address that has no candidate form from a
// failed allocation.
bool CandidateOf(const ZelTransportAddress *address, ZelUint32 componentIndex, ZelUint32 id, ZelJingleCandidate *candidate,
                 ZelAllocator *allocator, bool *unwritable)
{
    *unwritable = true;
    // An IPv6 link-local address (fe80::/10) means nothing off its own link and carries no zone
    // in a candidate: it is left out.
    if (const ZelSocketAddress *sa = ZelTransportAddressGetAddress(address);
        sa != nullptr && sa->ip.family == ZEL_IPADDRESSFAMILY_IPV6 && sa->ip.address[0] == 0xfe && (sa->ip.address[1] & 0xc0) == 0x80)
        return false;
    // The address is taken apart from its text form, so the code below depends on that being
    // "ip:port" or "[ip]:port".
    char text[kMaxAddressText];
    ZelTransportAddressAsStr(address, text, sizeof text);
    const ZelSizeT length = strnlen(text, sizeof text);
    // A text that fills the buffer may have been cut short, and a cut port would still look like a
    // valid number, so it is treated as unwritable.
    if (length == 0 || length >= sizeof text - 1) return false;
    std::string_view all(text, length), ip, port;
    // A closing bracket marks the IPv6 form. In "[a:b]:5000" the bracket is at 4, so the IP is the
    // 3 characters from 1 and the port starts at 6. The brackets themselves are not part of the
    // candidate's IP.
    if (all.find(']') != std::string_view::npos) {
        const ZelSizeT close = all.find(']');
        if (all[0] != '[' || close + 1 >= all.size() || all[close + 1] != ':') return false;
        ip = all.substr(1, close - 1);
        port = all.substr(close + 2);
    } else {
        // Without brackets the first colon ends the IP.
        const ZelSizeT colon = all.find(':');
        if (colon == std::string_view::npos) return false;
        ip = all.substr(0, colon);
        port = all.substr(colon + 1);
    }
    ZelUint32 portValue = 0;
    // A port above 65535 is refused here, so the cast to 16 bits further down cannot change it.
    if (!ParseUint32(port, &portValue) || portValue > 0xffff) return false;
    *unwritable = false;
    // The view is not terminated and the constructor wants a C string. The IP is shorter than the
    // text it was cut from, so it fits with its terminator.
    char ipBuffer[kMaxAddressText];
    std::memcpy(ipBuffer, ip.data(), ip.size());
    ipBuffer[ip.size()] = '\0';
    char idText[16];
    std::snprintf(idText, sizeof idText, "%u", id);
    const ZelString *foundation = ZelTransportAddressGetFoundation(address);
    const ZelUint32 *priority = ZelTransportAddressGetPriority(address);
    ZelTransport *t = ZelTransportAddressGetTransport(address);
    // XEP-0176 writes the protocol in lower case ("udp"); transports name themselves in capitals,
    // and a reader looks them up in any case.
    const char *type = t != nullptr && t->plugIn->GetType != nullptr ? t->plugIn->GetType(t) : "";
    // The name is terminated after each character, so it is valid wherever the loop stops. A name
    // longer than 31 characters is cut.
    char protocol[kMaxProtocolName] = "";
    for (ZelSizeT i = 0; type[i] != '\0' && i + 1 < sizeof protocol; ++i) {
        protocol[i] = (type[i] >= 'A' && type[i] <= 'Z') ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
        protocol[i + 1] = '\0';
    }
    // RFC 6544: a TCP candidate carries its connection mode; one without a mode has no
    // candidate form (a peer could not tell whether to connect to it or wait for it).
    const char *tcpType = nullptr;
    // A transport that cannot say whether it is datagram based is treated as one that needs no
    // connection mode.
    if (t != nullptr && t->plugIn->IsDatagram != nullptr && !t->plugIn->IsDatagram(t)) {
        const ZelTransportAddressConnectionMode *mode = ZelTransportAddressGetConnectionMode(address);
        tcpType = mode == nullptr                                             ? nullptr
                  : *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active          ? "active"
                  : *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive         ? "passive"
                  : *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen ? "so"
                                                                                  : nullptr;
        // The flag goes back to true, since this address has no candidate form either;
        // SetEncryption's counterpart for addresses, the transport writer, then leaves it out and
        // does not fail.
        if (tcpType == nullptr) {
            *unwritable = true;
            return false;
        }
    }
    // RTP is component 1 and every other index is written as 2. A missing foundation becomes an
    // empty text and a missing priority becomes 0.
    if (ZelJingleCandidateConstructWithValues(candidate, componentIndex == ZEL_COMPONENT_RTP ? 1 : 2,
                                              foundation != nullptr ? ZelStringCStr(foundation) : "", 0, idText, ipBuffer, 0,
                                              static_cast<ZelUint16>(portValue), priority != nullptr ? *priority : 0, protocol,
                                              CandidateTypeOf(address), allocator) == nullptr) {
        return false;
    }
    if (tcpType != nullptr && ZelJingleCandidateSetTcptypeCStr(candidate, tcpType) == nullptr) {
        // The candidate exists by now, so each later failure has to release it. The caller
        // destructs it only after true.
        ZelJingleCandidateDestruct(candidate);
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

}  // namespace

// This entry gives up the reason for a failure: false may mean an address without candidate form
// or a failed allocation. Code that has to tell them apart calls CandidateOf.
ZelBool ZelJingleCandidateConstructFromTransportAddress(const ZelTransportAddress *address, ZelUint32 componentIndex,
                                                        ZelUint32 id, ZelJingleCandidate *candidate, ZelAllocator *allocator)
{
    bool unwritable = false;
    return CandidateOf(address, componentIndex, id, candidate, allocator, &unwritable);
}

// Writes a source as the system's own source element; ZelSourceConstructFromJingle is its reverse.
// The source's id goes into the name attribute and its name into cname. On false nothing is left
// in out.
ZelBool ZelJingleSourceConstructFromGeneric(const ZelSource *source, ZelJingleSource *out, ZelAllocator *allocator)
{
    if (ZelJingleSourceConstructWithValues(out, ZelStringCStr(&source->id), ZelStringCStr(&source->name),
                                           ZelSourceTypeGetName(source->type), allocator) == nullptr) {
        return false;
    }
    bool ok = ZelStringLength(&source->signal) == 0 || ZelJingleSourceSetSignal(out, &source->signal) != nullptr;
    // Dynamic is what a reader assumes when the attribute is absent, so only the other value has
    // to be written.
    if (ok && !source->dynamic) ok = ZelJingleSourceSetDyn(out, false) != nullptr;
    ZelVector_ZelJingleSsrc ssrcs;
    ZelVector_ZelJingleSsrcConstruct(&ssrcs, allocator);
    // The primary SSRC has to come first, because the reader tells the two apart by their position
    // alone.
    const ZelUint32 values[2] = {ZelSourceGetPrimarySsrc(source), ZelSourceGetSecondarySsrc(source)};
    const int count = ZelSourceHasSecondarySsrc(source) ? 2 : 1;
    for (int i = 0; ok && i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", values[i]);
        ZelJingleSsrc ssrc;
        ok = ZelJingleSsrcConstructWithValues(&ssrc, text, allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelJingleSsrcPushBack(&ssrcs, &ssrc);
            // The list holds a copy after the push, so the local element is released whether the
            // push worked or not.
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
    // An empty id is taken to mean that the source has no remote control, and the element is then
    // left out.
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

// Everything that can be judged from the input is checked before the source is constructed, so the
// early returns have nothing to release. After that, each failure goes through the one cleanup at
// the end.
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
    // At most two SSRCs are read, primary and secondary, and further ones are ignored. Either of
    // the two being no 32-bit decimal number refuses the whole source.
    for (ZelSizeT i = 0; i < ssrcCount && i < 2; ++i) {
        const ZelString &text = ZelJingleSsrcAttrsGetImpl_(&ZelJingleSsrcGetImpl_(&c->Ssrc.begin[i])->attrs)->id;
        if (!ParseUint32(std::string_view(ZelStringCStr(&text), ZelStringLength(&text)), &ssrc[i])) return false;
    }
    if (ZelSourceConstruct(source, type, &a->name, allocator) == nullptr) return false;
    bool ok = ZelStringAssign(&source->name, &a->cname) != nullptr;
    if (ok && (a->presence[0] & 1u) != 0) ok = ZelStringAssign(&source->signal, &a->signal) != nullptr;
    // Bit 0 of these flags is the signal and bit 1 is dyn. Without dyn the source counts as
    // dynamic, which matches what the writer leaves out.
    source->dynamic = (a->presence[0] & 2u) != 0 ? a->dyn : true;
    // This writes into the first SSRC map, so it relies on a constructed source having one
    // already.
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
    // Bit 3 of the content's flags tells that a remote control is present. It is converted into a
    // local value first and then assigned, so the local one is released in either case.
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

// Writes credentials, the multiplexing flag and all candidates of a connection. The id counter
// belongs to the caller and is not restored on failure; ZelJingleContentConstructFromConnection
// does that for its callers.
ZelBool ZelJingleTransportConstructFromConnection(const ZelConnection *connection, ZelUint32 *nextId,
                                                  ZelJingleTransport *transport, ZelAllocator *allocator)
{
    if (ZelJingleTransportConstructWithValues(transport, allocator) == nullptr) return false;
    // Credentials are written only when present, but the multiplexing flag always is, even when
    // false.
    bool ok = (!connection->hasUsername || ZelJingleTransportSetUfrag(transport, &connection->username) != nullptr) &&
              (!connection->hasPassword || ZelJingleTransportSetPwd(transport, &connection->password) != nullptr) &&
              ZelJingleTransportSetUsertcpmux(transport, connection->rtcpMux) != nullptr;
    ZelVector_ZelJingleCandidate list;
    ZelVector_ZelJingleCandidateConstruct(&list, allocator);
    for (const ZelComponent *c = connection->components.begin; ok && c != connection->components.end; ++c) {
        for (const ZelTransportAddress *a = c->addresses.begin; ok && a != c->addresses.end; ++a) {
            ZelJingleCandidate candidate;
            bool unwritable = false;
            if (!CandidateOf(a, c->id, *nextId, &candidate, allocator, &unwritable)) {
                // An address without candidate form is left out; a failed allocation fails the transport.
                ok = unwritable;
                continue;
            }
            // The id moves on only when a candidate was made, so an address left out leaves no
            // gap: if the second of three is skipped, the ids are 1 and 2.
            ++*nextId;
            ok = ZelVector_ZelJingleCandidatePushBack(&list, &candidate);
            ZelJingleCandidateDestruct(&candidate);
        }
    }
    // Without candidates the wrapping elements are left out altogether. Otherwise the list is set
    // into cdt, cdt into candidates and those into the transport, from the inside out, and each
    // local is released once its parent has it.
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
    // Components are found by id and not by position, as their order can still change while a
    // transport is being read.
    ZelComponent *found = ZelConnectionGetComponent(connection, id);
    if (found != nullptr) return found;
    ZelComponent made;
    if (ZelComponentConstruct(&made, id, nullptr, connection->allocator) == nullptr) return nullptr;
    const bool ok = ZelVector_ZelComponentPushBack(&connection->components, &made);
    ZelComponentDestruct(&made);
    // The component is looked up once more because the list holds its own copy: the address of the
    // local one would be dead after the return.
    return ok ? ZelConnectionGetComponent(connection, id) : nullptr;
}

// Appends the address to the component unless the component has it already (same transport,
// same socket address), so that reading a transport again adds nothing twice.
bool AddAddress(ZelConnection *connection, ZelUint32 id, const ZelTransportAddress *address)
{
    ZelComponent *component = ComponentFor(connection, id);
    if (component == nullptr) return false;
    // An address without a socket address cannot be compared, so the loop is skipped and it is
    // always appended.
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(address);
    for (const ZelTransportAddress *a = component->addresses.begin; sa != nullptr && a != component->addresses.end; ++a) {
        const ZelSocketAddress *known = ZelTransportAddressGetAddress(a);
        if (known != nullptr && ZelTransportAddressGetTransport(a) == ZelTransportAddressGetTransport(address) &&
            ZelSocketAddressEqual(known, sa))
            return true;
    }
    return ZelVector_ZelTransportAddressPushBack(&component->addresses, address);
}

}  // namespace

namespace {
// Declared ahead because the public function below needs it before its body. Both unnamed
// namespace blocks are the same namespace within this source, so this is the function defined
// further down.
bool ReadTransport(ZelConnection *connection, const ZelJingleTransport *transport, ZelTransportManager *manager, bool muxed);
}  // namespace

ZelBool ZelConnectionReadJingleTransport(ZelConnection *connection, const ZelJingleTransport *transport,
                                         ZelTransportManager *manager)
{
    // Without a description there is no rtcp-mux element to go by, so only the transport's own
    // attribute decides here.
    return ReadTransport(connection, transport, manager, false);
}

namespace {

// muxed: the description said <rtcp-mux/>, which stands for the transport's "usertcpmux".
bool ReadTransport(ZelConnection *connection, const ZelJingleTransport *transport, ZelTransportManager *manager, bool muxed)
{
    const ZelJingleTransportAttrsImpl *a = ZelJingleTransportAttrsGetImpl_(&ZelJingleTransportGetImpl_(transport)->attrs);
    const ZelJingleTransportS0Impl *c = ZelJingleTransportS0GetImpl_(&ZelJingleTransportGetImpl_(transport)->S0);
    bool ok = true;
    // In these flags pwd is bit 0, ufrag is bit 1 and usertcpmux is bit 2. An absent attribute
    // leaves the connection's present value alone, so a later transport without credentials does
    // not erase them.
    if ((a->presence[0] & 2u) != 0) {
        ok = ZelStringAssign(&connection->username, &a->ufrag) != nullptr;
        connection->hasUsername = ok;
    }
    if (ok && (a->presence[0] & 1u) != 0) {
        ok = ZelStringAssign(&connection->password, &a->pwd) != nullptr;
        connection->hasPassword = ok;
    }
    const bool mux = muxed || ((a->presence[0] & 4u) != 0 && a->usertcpmux);
    // Multiplexing is different from the credentials: it is set on every read, so a transport that
    // does not mention it turns it off.
    connection->rtcpMux = mux;
    // A transport without candidates, for example one with credentials alone, is complete at this
    // point.
    if (!ok || (c->presence[0] & 2u) == 0) return ok;
    const ZelJingleCandidatesImpl *choice = ZelJingleCandidatesGetImpl_(&c->candidates);
    // Choice 1 is the cdt form, the one that holds the candidate list read below.
    if (choice->choice != 1) return ok;
    const ZelJingleCdtImpl *cdt = ZelJingleCdtGetImpl_(&choice->value.cdt);
    for (const ZelJingleCandidate *candidate = cdt->Candidate.begin; ok && candidate != cdt->Candidate.end; ++candidate) {
        const ZelUint8 number = ZelJingleCandidateAttrsGetImpl_(&ZelJingleCandidateGetImpl_(candidate)->attrs)->component;
        // Multiplexed, RTCP rides on the RTP component's addresses: component-2 candidates (which
        // the system's own offers list beside rtcp-mux) are no addresses of it.
        if ((number != 1 && number != 2) || (mux && number == 2)) continue;
        ZelTransportAddress address;
        // A candidate that cannot be turned into an address, for instance because its protocol has
        // no transport here, is passed over and the rest are still read.
        if (!ZelTransportAddressConstructFromJingleCandidate(candidate, &address, manager, connection->allocator)) continue;
        if (number == 2) {
            ok = AddAddress(connection, ZEL_COMPONENT_RTCP, &address);
        } else {
            // With multiplexing the same address goes to both components, so that code asking for
            // the RTCP component finds where RTCP really arrives.
            ok = AddAddress(connection, ZEL_COMPONENT_RTP, &address) && (!mux || AddAddress(connection, ZEL_COMPONENT_RTCP, &address));
        }
        ZelTransportAddressDestruct(&address);
    }
    // The RTP component comes first whatever order the candidates came in.
    ZelComponent *first = connection->components.begin;
    // Candidates may create the RTCP component before the RTP one. Only the exact case of two
    // components with RTCP in front is turned round.
    if (connection->components.end - first == 2 && first->id == ZEL_COMPONENT_RTCP) std::swap(first[0], first[1]);
    return ok;
}

}  // namespace

// Whole contents. A content written is all or nothing: a failed allocation fails the offer
// instead of sending it without a key, a payload type or a source. A content read keeps what
// translates: what does not is logged and left out, the other contents are still read.
namespace {

// A received content that carries only these is no connection.
constexpr ZelUint32 kReadBandwidth = 100000000;
// The longest "bindings" value that is read.
constexpr ZelSizeT kMaxBindingsLength = 127;
// RTP payload types are seven bits.
constexpr ZelUint32 kMaxPayloadType = 127;
// How many associations a check for a cycle may walk before it refuses the new one.
constexpr int kMaxAssociationWalk = 1024;

// The view borrows the string's buffer, so it must not be used after the string is changed or
// destructed.
std::string_view View(const ZelString &s) { return std::string_view(ZelStringCStr(&s), ZelStringLength(&s)); }

// Folds ASCII letters only, which is enough for codec names such as "rtx" and "RTX" and does not
// depend on the locale.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (ZelSizeT i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Pushes a copy of a built value and releases the value, whatever the push gives.
template <class V, class T>
bool PushAndRelease(V *vector, T *value, ZelBool (*push)(V *, const T *), void (*destruct)(T *))
{
    // The result is kept across the destruct, so a caller can write the call as one condition. The
    // value must not be used afterwards, on either result.
    const bool ok = push(vector, value);
    destruct(value);
    return ok;
}

// Header-extension directions and the senders that name them.
ZelJingleRtpHdrExtRtpHdrextAttrsSenders SendersOf(ZelMediaDirection direction)
{
    // Sending only is named after the initiator, in keeping with ConstructContent, which writes
    // every content as the initiator's. Both directions is the fallback.
    switch (direction) {
    case ZEL_MEDIADIRECTION_Inactive: return ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_None;
    case ZEL_MEDIADIRECTION_RecvOnly: return ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Responder;
    case ZEL_MEDIADIRECTION_SendOnly: return ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Initiator;
    default: return ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Both;
    }
}

ZelMediaDirection DirectionOf(ZelJingleRtpHdrExtRtpHdrextAttrsSenders senders)
{
    // The exact reverse of SendersOf, not turned round for the receiving side: a header extension
    // written as send-only is read as send-only.
    switch (senders) {
    case ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_None: return ZEL_MEDIADIRECTION_Inactive;
    case ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Responder: return ZEL_MEDIADIRECTION_RecvOnly;
    case ZEL_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Initiator: return ZEL_MEDIADIRECTION_SendOnly;
    default: return ZEL_MEDIADIRECTION_SendRecv;
    }
}

// A feedback message "ccm fir" is the element's type "ccm" with subtype "fir", as peers write
// it; a type without a blank has no subtype.
bool FeedbackElements(const ZelVector_ZelFeedbackMessage &messages, ZelVector_ZelJingleRtpFeedbackRtcpFb *out, ZelAllocator *a)
{
    // The output list is constructed here and destructed again on failure, so callers destruct it
    // only after true. FeedbackMessages differs: it appends to a list that its caller owns
    // throughout.
    ZelVector_ZelJingleRtpFeedbackRtcpFbConstruct(out, a);
    bool ok = true;
    for (const ZelFeedbackMessage *m = messages.begin; ok && m != messages.end; ++m) {
        const std::string_view type = View(m->type);
        const ZelSizeT blank = type.find(' ');
        // Copied into a string because the constructor needs a terminated text and the view ends
        // in the middle of one.
        const std::string head(type.substr(0, blank));
        ZelJingleRtpFeedbackRtcpFb fb;
        ok = ZelJingleRtpFeedbackRtcpFbConstructWithValues(&fb, head.c_str(), a) != nullptr;
        if (!ok) break;
        // Only the first blank divides: "nack pli" gives type "nack" and subtype "pli", and any
        // further blank stays within the subtype.
        if (blank != std::string_view::npos) {
            const std::string tail(type.substr(blank + 1));
            if (ZelJingleRtpFeedbackRtcpFbSetSubtypeCStr(&fb, tail.c_str()) == nullptr) {
                ZelJingleRtpFeedbackRtcpFbDestruct(&fb);
                ok = false;
                break;
            }
        }
        ok = PushAndRelease(out, &fb, ZelVector_ZelJingleRtpFeedbackRtcpFbPushBack, ZelJingleRtpFeedbackRtcpFbDestruct);
    }
    if (!ok) ZelVector_ZelJingleRtpFeedbackRtcpFbDestruct(out);
    return ok;
}

bool FeedbackMessages(const ZelVector_ZelJingleRtpFeedbackRtcpFb &elements, ZelVector_ZelFeedbackMessage *out)
{
    for (const ZelJingleRtpFeedbackRtcpFb *e = elements.begin; e != elements.end; ++e) {
        const ZelJingleRtpFeedbackRtcpFbAttrsImpl *a = ZelJingleRtpFeedbackRtcpFbAttrsGetImpl_(&ZelJingleRtpFeedbackRtcpFbGetImpl_(e)->attrs);
        std::string type(View(a->type));
        // Bit 0 marks a subtype. An empty one is treated like a missing one, since otherwise the
        // message would end in a blank and no longer equal the plain type.
        if ((a->presence[0] & 1u) != 0 && ZelStringLength(&a->subtype) != 0) type.append(" ").append(View(a->subtype));
        ZelFeedbackMessage m;
        // Messages already appended stay in the list when this fails. The caller's list is
        // destructed together with the media or connection that holds it.
        if (ZelFeedbackMessageConstruct(&m, type.c_str(), out->allocator) == nullptr) return false;
        if (!PushAndRelease(out, &m, ZelVector_ZelFeedbackMessagePushBack, ZelFeedbackMessageDestruct)) return false;
    }
    return true;
}

bool PushParameter(ZelVector_ZelJingleRtpParameterElementType *list, const char *name, const char *value, ZelAllocator *a)
{
    ZelJingleRtpParameterElementType p;
    if (ZelJingleRtpParameterElementTypeConstructWithValues(&p, 0, name, value, a) == nullptr) return false;
    return PushAndRelease(list, &p, ZelVector_ZelJingleRtpParameterElementTypePushBack, ZelJingleRtpParameterElementTypeDestruct);
}

// The payload type the connection sends a media with; false when it has none.
bool PayloadTypeOf(const ZelConnection *connection, const ZelMedia *media, ZelUint *out)
{
    // The number is looked up by media and not by position, since associated media are stored
    // without a payload type of their own.
    const ZelUint *found = ZelUnordered_ZelMedia__ZelUintGet(&connection->mediaToPayloadType, media);
    if (found == nullptr) return false;
    *out = *found;
    return true;
}

// Builds the element for one payload. On false the element is already released. The caller has to
// make sure that the payload type is at most 127, as it is narrowed to 8 bits here.
bool PayloadElement(const ZelConnection *connection, const ZelPayload &payload, ZelJingleRtpPayloadElementType *out, ZelAllocator *a)
{
    const ZelMediaImpl *m = ZelMediaGetImpl(&payload.media);
    if (ZelJingleRtpPayloadElementTypeConstructWithValues(out, static_cast<ZelUint8>(payload.payloadType), a) == nullptr) return false;
    bool ok = ZelJingleRtpPayloadElementTypeSetName(out, &m->name) != nullptr;
    if (ok && m->clockRate != 0) ok = ZelJingleRtpPayloadElementTypeSetClockrate(out, m->clockRate) != nullptr;
    // A single channel is what a reader assumes without the attribute, so it is not written. Above
    // 255 the count would not survive the cast to 8 bits.
    if (ok && m->channels >= 2 && m->channels <= 255)
        ok = ZelJingleRtpPayloadElementTypeSetChannels(out, static_cast<ZelUint8>(m->channels)) != nullptr;
    if (ok && !ZelVector_ZelFeedbackMessageEmpty(&m->feedbackMessages)) {
        ZelVector_ZelJingleRtpFeedbackRtcpFb fbs;
        ok = FeedbackElements(m->feedbackMessages, &fbs, a);
        if (ok) {
            ok = ZelJingleRtpPayloadElementTypeSetRtcpFb(out, &fbs) != nullptr;
            ZelVector_ZelJingleRtpFeedbackRtcpFbDestruct(&fbs);
        }
    }
    ZelVector_ZelJingleRtpParameterElementType params;
    ZelVector_ZelJingleRtpParameterElementTypeConstruct(&params, a);
    for (const ZelProperty *p = m->parameters.begin; ok && p != m->parameters.end; ++p)
        ok = PushParameter(&params, ZelStringCStr(&p->name), ZelStringCStr(&p->value), a);
    const std::string_view name = View(m->name);
    ZelUint type = 0;
    // A retransmission names the payload type that it repeats. An rtx whose first associated media
    // is sent as 96 gets apt=96. Without an associated media, or one without a payload type, the
    // parameter is left out.
    if (ok && EqualNoCase(name, "rtx") && !ZelVector_ZelMediaEmpty(&m->associatedMedia) &&
        PayloadTypeOf(connection, m->associatedMedia.begin, &type)) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", type);
        ok = PushParameter(&params, "apt", text, a);
    }
    if (ok && EqualNoCase(name, "red")) {
        // Every media the redundancy carries, empty when it carries none.
        std::string bindings;
        for (const ZelMedia *carried = m->associatedMedia.begin; carried != m->associatedMedia.end; ++carried) {
            // A carried media that the connection has no payload type for is skipped, so the list
            // never gets an empty piece. Media sent as 0 and 8 give "0/8".
            if (!PayloadTypeOf(connection, carried, &type)) continue;
            if (!bindings.empty()) bindings += '/';
            bindings += std::to_string(type);
        }
        // Unlike apt, this parameter is written even when it is empty.
        ok = PushParameter(&params, "bindings", bindings.c_str(), a);
    }
    if (ok && !ZelVector_ZelJingleRtpParameterElementTypeEmpty(&params)) ok = ZelJingleRtpPayloadElementTypeSetParameter(out, &params) != nullptr;
    ZelVector_ZelJingleRtpParameterElementTypeDestruct(&params);
    if (!ok) ZelJingleRtpPayloadElementTypeDestruct(out);
    return ok;
}

bool SetSources(ZelJingleRtpDescription *d, const ZelVector_ZelSource *sources, ZelAllocator *a)
{
    // No list and an empty list are the same here: the description gets no sources and that is a
    // success.
    if (sources == nullptr || ZelVector_ZelSourceEmpty(sources)) return true;
    ZelVector_ZelJingleSource list;
    ZelVector_ZelJingleSourceConstruct(&list, a);
    bool ok = true;
    for (const ZelSource *s = sources->begin; ok && s != sources->end; ++s) {
        ZelJingleSource js;
        ok = ZelJingleSourceConstructFromGeneric(s, &js, a) &&
             PushAndRelease(&list, &js, ZelVector_ZelJingleSourcePushBack, ZelJingleSourceDestruct);
    }
    if (ok) ok = ZelJingleRtpDescriptionSetSource(d, &list) != nullptr;
    ZelVector_ZelJingleSourceDestruct(&list);
    return ok;
}

bool SetEncryption(ZelJingleRtpDescription *d, const ZelConnection *c, ZelAllocator *a)
{
    // The component may be missing. Then no suite can be found, every key counts as not writable,
    // and all of them are left out.
    const ZelComponent *rtp = ZelConnectionGetComponent(c, ZEL_COMPONENT_RTP);
    ZelVector_ZelJingleRtpCryptoElementType lines;
    ZelVector_ZelJingleRtpCryptoElementTypeConstruct(&lines, a);
    bool ok = true;
    ZelUint32 tag = 1;
    // Tags count only the lines that were written, so they run 1, 2, 3 without a gap even when a
    // key between them was left out.
    for (const ZelMasterKey *k = c->srtp->masterKeys.begin; ok && k != c->srtp->masterKeys.end; ++k) {
        ZelJingleRtpCryptoElementType line;
        if (!ZelJingleRtpCryptoElementTypeConstructFromGeneric(k, rtp, tag, &line, a)) {
            // A key no suite fits is left out (and logged); anything else ran out of memory.
            ok = !KeyWritable(k, rtp);
            continue;
        }
        ++tag;
        ok = PushAndRelease(&lines, &line, ZelVector_ZelJingleRtpCryptoElementTypePushBack, ZelJingleRtpCryptoElementTypeDestruct);
    }
    ZelJingleRtpEncryptionElementType e;
    if (ok) ok = ZelJingleRtpEncryptionElementTypeConstructWithValues(&e, a) != nullptr;
    if (ok) {
        // The encryption element is set even when no line was written. The peer then sees that
        // encryption was meant, though no key could be offered.
        ok = (ZelVector_ZelJingleRtpCryptoElementTypeEmpty(&lines) || ZelJingleRtpEncryptionElementTypeSetCrypto(&e, &lines) != nullptr) &&
             ZelJingleRtpDescriptionSetEncryption(d, &e) != nullptr;
        ZelJingleRtpEncryptionElementTypeDestruct(&e);
    }
    ZelVector_ZelJingleRtpCryptoElementTypeDestruct(&lines);
    return ok;
}

bool SetHeaderExtensions(ZelJingleRtpDescription *d, const ZelVector_ZelExtensionHeader &headers, ZelAllocator *a)
{
    ZelVector_ZelJingleRtpHdrExtRtpHdrext list;
    ZelVector_ZelJingleRtpHdrExtRtpHdrextConstruct(&list, a);
    bool ok = true;
    for (const ZelExtensionHeader *h = headers.begin; ok && h != headers.end; ++h) {
        ZelJingleRtpHdrExtRtpHdrext e;
        ok = ZelJingleRtpHdrExtRtpHdrextConstructWithValues(&e, h->id, ZelStringCStr(&h->uri), a) != nullptr;
        if (!ok) break;
        if (ZelJingleRtpHdrExtRtpHdrextSetSenders(&e, SendersOf(h->direction)) == nullptr) {
            // The element exists at this point but has not reached PushAndRelease, so it must be
            // released by hand before leaving the loop.
            ZelJingleRtpHdrExtRtpHdrextDestruct(&e);
            ok = false;
            break;
        }
        ok = PushAndRelease(&list, &e, ZelVector_ZelJingleRtpHdrExtRtpHdrextPushBack, ZelJingleRtpHdrExtRtpHdrextDestruct);
    }
    if (ok && !ZelVector_ZelJingleRtpHdrExtRtpHdrextEmpty(&list)) ok = ZelJingleRtpDescriptionSetRtpHdrext(d, &list) != nullptr;
    ZelVector_ZelJingleRtpHdrExtRtpHdrextDestruct(&list);
    return ok;
}

// Builds the whole description of a connection, section by section, each step guarded by ok. On
// false the description is already destructed. The transport is written separately and does not
// belong here.
bool DescriptionOfConnection(const ZelConnection *c, const ZelVector_ZelSource *sources, ZelJingleRtpDescription *d, ZelAllocator *a)
{
    if (ZelJingleRtpDescriptionConstructWithValues(d, ZelMediaTypeGetString(c->mediaType), a) == nullptr) return false;
    bool ok = c->srtp == nullptr || SetEncryption(d, c, a);
    ZelVector_ZelJingleRtpPayloadElementType payloads;
    ZelVector_ZelJingleRtpPayloadElementTypeConstruct(&payloads, a);
    for (const ZelPayload *p = c->payloads.begin; ok && p != c->payloads.end; ++p) {
        // Numbers above 127 are no RTP payload types and are left out. This is also what makes the
        // narrowing in PayloadElement harmless.
        if (p->payloadType > kMaxPayloadType) continue;
        ZelJingleRtpPayloadElementType e;
        ok = PayloadElement(c, *p, &e, a) &&
             PushAndRelease(&payloads, &e, ZelVector_ZelJingleRtpPayloadElementTypePushBack, ZelJingleRtpPayloadElementTypeDestruct);
    }
    if (ok && !ZelVector_ZelJingleRtpPayloadElementTypeEmpty(&payloads)) ok = ZelJingleRtpDescriptionSetPayloadType(d, &payloads) != nullptr;
    ZelVector_ZelJingleRtpPayloadElementTypeDestruct(&payloads);
    // These are the messages for the connection as a whole. Those for a single payload type were
    // already written inside its own element.
    if (ok && c->hasFeedbackMessages && !ZelVector_ZelFeedbackMessageEmpty(&c->feedbackMessages)) {
        ZelVector_ZelJingleRtpFeedbackRtcpFb fbs;
        ok = FeedbackElements(c->feedbackMessages, &fbs, a);
        if (ok) {
            ok = ZelJingleRtpDescriptionSetRtcpFb(d, &fbs) != nullptr;
            ZelVector_ZelJingleRtpFeedbackRtcpFbDestruct(&fbs);
        }
    }
    if (ok && c->hasExtensionHeaders) ok = SetHeaderExtensions(d, c->extensionHeaders, a);
    // The standard form of the system's transport attribute "usertcpmux", written beside it.
    if (ok && c->rtcpMux) ok = ZelJingleRtpDescriptionSetRtcpMux(d, 0) != nullptr;
    if (ok) ok = SetSources(d, sources, a);
    if (!ok) ZelJingleRtpDescriptionDestruct(d);
    return ok;
}

bool IsAudioSource(const ZelSource &s)
{
    // Everything that is neither kind of audio counts as video for the split below, so each source
    // lands in exactly one of the two lists.
    return s.type == ZEL_SOURCETYPE_InteractiveAudio || s.type == ZEL_SOURCETYPE_NoninteractiveAudio;
}

// Copies of the sources of one kind.
bool SourcesOfKind(const ZelCapabilities *caps, bool audio, ZelVector_ZelSource *out)
{
    if (!caps->hasSources) return true;
    for (const ZelSource *s = caps->sources.begin; s != caps->sources.end; ++s) {
        // The comparison picks the audio sources when audio is true and all others when it is
        // false. On a failed push the list keeps what it has and the caller destructs it.
        if (IsAudioSource(*s) == audio && !ZelVector_ZelSourcePushBack(out, s)) return false;
    }
    return true;
}

bool PushContent(ZelVector_ZelJingleContent *out, ZelJingleContent *content)
{
    return PushAndRelease(out, content, ZelVector_ZelJingleContentPushBack, ZelJingleContentDestruct);
}

}  // namespace

namespace {

// A content of this side's (the initiator's, as the system writes every content) with its
// description and transport.
bool ConstructContent(ZelJingleContent *content, const ZelJingleRtpDescription *d, const ZelJingleTransport *t, const char *name,
                      ZelAllocator *allocator)
{
    if (ZelJingleContentConstructWithValues(content, ZEL_JINGLECONTENTATTRSCREATOR_Initiator, name, allocator) == nullptr) return false;
    // Setting both is one condition, so a failure of either falls through to the common release.
    // The description and transport stay the caller's to destruct in every case.
    if (ZelJingleContentSetDescription(content, d) != nullptr && ZelJingleContentSetTransport(content, t) != nullptr) return true;
    ZelJingleContentDestruct(content);
    return false;
}

} // namespace

// Builds a full content from one connection. The candidate ids continue from the caller's counter,
// or start at 1 when none is given. After true the counter stands at the next free id.
ZelBool ZelJingleContentConstructFromConnection(const ZelConnection *connection, const ZelVector_ZelSource *sources,
                                                ZelUint32 *nextCandidateId, ZelJingleContent *content, ZelAllocator *allocator)
{
    ZelUint32 firstId = 1;
    ZelUint32 *nextId = nextCandidateId != nullptr ? nextCandidateId : &firstId;
    // Remembered because the transport writer may have used some ids before it failed. Restoring
    // it makes a failed call leave no trace in the counter.
    const ZelUint32 idBefore = *nextId;
    ZelJingleRtpDescription d;
    if (!DescriptionOfConnection(connection, sources, &d, allocator)) return false;
    ZelJingleTransport t;
    bool ok = ZelJingleTransportConstructFromConnection(connection, nextId, &t, allocator);
    if (ok) {
        char name[16];
        // The name is the connection's id in decimal. ReadConnection parses it back into an id, so
        // the number survives the trip.
        std::snprintf(name, sizeof name, "%u", connection->id);
        ok = ConstructContent(content, &d, &t, name, allocator);
        ZelJingleTransportDestruct(&t);
    }
    ZelJingleRtpDescriptionDestruct(&d);
    if (!ok) *nextId = idBefore;
    return ok;
}

// Describes sources for which there is no connection. The transport is empty and there is no
// payload type, so ReadConnection takes no connection from such a content and only the sources are
// read.
ZelBool ZelJingleContentConstructFromSources(ZelMediaType mediaType, const ZelVector_ZelSource *sources, ZelJingleContent *content,
                                             ZelAllocator *allocator)
{
    const char *media = ZelMediaTypeGetString(mediaType);
    ZelJingleRtpDescription d;
    if (ZelJingleRtpDescriptionConstructWithValues(&d, media, allocator) == nullptr) return false;
    bool ok = SetSources(&d, sources, allocator);
    ZelJingleTransport t;
    if (ok) ok = ZelJingleTransportConstructWithValues(&t, allocator) != nullptr;
    if (ok) {
        // The name is the media's, such as "audio", as there is no connection id to use.
        ok = ConstructContent(content, &d, &t, media, allocator);
        ZelJingleTransportDestruct(&t);
    }
    ZelJingleRtpDescriptionDestruct(&d);
    return ok;
}

// Offers at most one video and one audio content, video first. Null means either that there was
// nothing to offer or that memory ran out. In both cases out holds nothing and must not be
// destructed.
ZelVector_ZelJingleContent *ZelJingleContentsConstructFromCapabilities(ZelVector_ZelJingleContent *out,
                                                                       const ZelCapabilities *capabilities, ZelAllocator *allocator)
{
    const ZelConnection *video = nullptr, *audio = nullptr;
    if (capabilities->hasConnections) {
        for (const ZelConnection *c = capabilities->connections.begin; c != capabilities->connections.end; ++c) {
            // Only the first connection of each media type is taken; further ones are passed over.
            if (c->mediaType == ZEL_MEDIATYPE_Video && video == nullptr) video = c;
            if (c->mediaType == ZEL_MEDIATYPE_Audio && audio == nullptr) audio = c;
        }
    }
    const bool haveSources = capabilities->hasSources && !ZelVector_ZelSourceEmpty(&capabilities->sources);
    // This return comes before out is constructed, so there is nothing to release yet.
    if (video == nullptr && audio == nullptr && !haveSources) return nullptr;
    ZelVector_ZelSource videoSources, audioSources;
    ZelVector_ZelSourceConstruct(&videoSources, allocator);
    ZelVector_ZelSourceConstruct(&audioSources, allocator);
    // Both lists are constructed before either is filled, so the destructs at the end are right
    // even when the first filling fails.
    bool ok = SourcesOfKind(capabilities, false, &videoSources) && SourcesOfKind(capabilities, true, &audioSources);
    ZelVector_ZelJingleContentConstruct(out, allocator);
    ZelJingleContent content;
    if (video != nullptr || audio != nullptr) {
        // One counter serves both contents, so their candidate ids never repeat: if video uses 1
        // to 3, audio starts at 4.
        ZelUint32 nextId = 1;
        const bool both = video != nullptr && audio != nullptr;
        const ZelVector_ZelSource *all = haveSources ? &capabilities->sources : nullptr;
        if (ok && video != nullptr) {
            // With two connections each gets the sources of its own kind. A single connection gets
            // all of them, because the other kind would otherwise be in no content.
            ok = ZelJingleContentConstructFromConnection(video, both ? &videoSources : all, &nextId, &content, allocator) &&
                 PushContent(out, &content);
        }
        if (ok && audio != nullptr) {
            ok = ZelJingleContentConstructFromConnection(audio, both ? &audioSources : all, &nextId, &content, allocator) &&
                 PushContent(out, &content);
        }
    } else {
        // Without connections a content is made only for a kind that has sources.
        if (ok && !ZelVector_ZelSourceEmpty(&videoSources)) {
            ok = ZelJingleContentConstructFromSources(ZEL_MEDIATYPE_Video, &videoSources, &content, allocator) && PushContent(out, &content);
        }
        if (ok && !ZelVector_ZelSourceEmpty(&audioSources)) {
            ok = ZelJingleContentConstructFromSources(ZEL_MEDIATYPE_Audio, &audioSources, &content, allocator) && PushContent(out, &content);
        }
    }
    ZelVector_ZelSourceDestruct(&videoSources);
    ZelVector_ZelSourceDestruct(&audioSources);
    if (!ok) {
        // Contents that were already pushed are dropped with the list, so half an offer is never
        // returned.
        ZelVector_ZelJingleContentDestruct(out);
        return nullptr;
    }
    return out;
}

namespace {

// Whether target, or a media it carries or retransmits, is media: an association that would
// close a cycle (which would never be freed and never end a comparison) is refused, and so is
// one whose check would walk too far.
bool Reaches(const ZelMedia *target, const ZelMediaImpl *media, int *budget)
{
    // The budget is shared by the whole recursion, so it limits the number of visits and not the
    // depth. With 1024 given, the 1025th visit answers true, which the caller treats like a cycle.
    if (--*budget < 0) return true;
    const ZelMediaImpl *t = ZelMediaGetImpl(target);
    // Compares the implementation pointers, not the contents, so two different payload types with
    // equal settings are not mistaken for each other.
    if (t == media) return true;
    for (const ZelMedia *m = t->associatedMedia.begin; m != t->associatedMedia.end; ++m) {
        if (Reaches(m, media, budget)) return true;
    }
    return false;
}

// Adds the media of the payload type to the associated media of payload; a payload type the
// content does not have, or a cycle, adds nothing. False when memory runs out.
bool Associate(ZelVector_ZelPayload *payloads, ZelPayload *payload, ZelUint32 type)
{
    for (const ZelPayload *p = payloads->begin; p != payloads->end; ++p) {
        // The first payload of that number wins, should the peer list a number twice.
        if (p->payloadType != type) continue;
        ZelMediaImpl *m = ZelMediaGetImpl(&payload->media);
        int budget = kMaxAssociationWalk;
        // Asks whether the payload to be added already leads to this one. A payload that names its
        // own number is caught on the first visit. If 96 already carries 97, then 97 asking for 96
        // is caught on the second.
        if (Reaches(&p->media, m, &budget)) {
            ZEL_LOG_WARNING(Category(), kFile, "Payload type %u cannot carry payload type %u: it would carry itself", payload->payloadType,
                            type);
            // A refused association is no failure: the payload stays usable, only without this
            // link.
            return true;
        }
        return ZelVector_ZelMediaPushBack(&m->associatedMedia, &p->media);
    }
    return true;
}

// Works in two passes, since a retransmission or redundancy payload may name a number that is
// listed after it. The connection gets the finished list only at the end, so a failure on the way
// leaves its payloads unchanged.
bool ReadPayloads(ZelConnection *connection, ZelMediaType mediaType, const ZelVector_ZelJingleRtpPayloadElementType &elements)
{
    ZelAllocator *a = connection->allocator;
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, a);
    bool ok = true;
    for (const ZelJingleRtpPayloadElementType *e = elements.begin; ok && e != elements.end; ++e) {
        const ZelJingleRtpPayloadElementTypeImpl *impl = ZelJingleRtpPayloadElementTypeGetImpl_(e);
        const ZelJingleRtpPayloadElementTypeAttrsImpl *at = ZelJingleRtpPayloadElementTypeAttrsGetImpl_(&impl->attrs);
        const ZelJingleRtpPayloadElementTypeS0Impl *s0 = ZelJingleRtpPayloadElementTypeS0GetImpl_(&impl->S0);
        // Not an RTP payload type: nothing can be sent or received with it.
        if (at->Id > kMaxPayloadType) continue;
        ZelPayload p;
        p.payloadType = at->Id;
        // Bit 3 of the flags is the name, bit 1 the clock rate and bit 0 the channels. A payload
        // type without a name, which is usual for the static ones, gets an empty one.
        if (ZelMediaConstruct(&p.media, mediaType, (at->presence[0] & 8u) != 0 ? ZelStringCStr(&at->Name) : "", a) == nullptr) {
            ok = false;
            break;
        }
        ZelMediaImpl *m = ZelMediaGetImpl(&p.media);
        if ((at->presence[0] & 2u) != 0) m->clockRate = static_cast<ZelUint32>(at->Clockrate);
        if ((at->presence[0] & 1u) != 0) m->channels = at->Channels;
        ok = FeedbackMessages(s0->RtcpFb, &m->feedbackMessages) && ZelVector_ZelPayloadPushBack(&payloads, &p);
        // The list has its own copy by now, or the push failed. In both cases the local media is
        // released here, so the loop needs no further cleanup.
        ZelMediaDestruct(&p.media);
    }
    // The second pass, once every payload type is known: bindings and format parameters.
    ZelPayload *payload = payloads.begin;
    for (const ZelJingleRtpPayloadElementType *e = elements.begin; ok && e != elements.end; ++e) {
        const ZelJingleRtpPayloadElementTypeImpl *impl = ZelJingleRtpPayloadElementTypeGetImpl_(e);
        if (ZelJingleRtpPayloadElementTypeAttrsGetImpl_(&impl->attrs)->Id > kMaxPayloadType) continue;
        const ZelJingleRtpPayloadElementTypeS0Impl *s0 = ZelJingleRtpPayloadElementTypeS0GetImpl_(&impl->S0);
        // The pointer moves in step with the elements only because this pass skips the same ones
        // as the first: those with a number above 127. Any new reason to skip an element has to be
        // added to both loops.
        ZelPayload *current = payload++;
        for (const ZelJingleRtpParameterElementType *pe = s0->Parameter.begin; ok && pe != s0->Parameter.end; ++pe) {
            const ZelJingleRtpParameterElementTypeAttrsImpl *pa =
                ZelJingleRtpParameterElementTypeAttrsGetImpl_(&ZelJingleRtpParameterElementTypeGetImpl_(pe)->attrs);
            const std::string_view name = View(pa->Name), value = View(pa->Value);
            ZelUint32 type = 0;
            if (name == "apt") {
                // A value that is no number is ignored, and the payload is kept without an
                // association.
                if (ParseUint32(value, &type)) ok = Associate(&payloads, current, type);
            } else if (name == "bindings") {
                if (value.size() > kMaxBindingsLength) break;
                std::string_view rest = value;
                // Takes "0/8" apart as 0 and then 8. A piece that is no number, such as the empty
                // one in "0//8", is passed over. The length limit of 127 characters allows at most
                // 64 pieces.
                while (ok && !rest.empty()) {
                    const ZelSizeT slash = rest.find('/');
                    if (ParseUint32(rest.substr(0, slash), &type)) ok = Associate(&payloads, current, type);
                    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
                }
            } else {
                ZelProperty property;
                // Any other parameter is kept as name and value on the media. apt and bindings are
                // not, because the writer makes them anew from the associated media.
                ok = ZelPropertyConstructCStr(&property, ZelStringCStr(&pa->Name), ZelStringCStr(&pa->Value), a) != nullptr &&
                     PushAndRelease(&ZelMediaGetImpl(&current->media)->parameters, &property, ZelVector_ZelPropertyPushBack,
                                    ZelPropertyDestruct);
            }
        }
    }
    if (ok) ok = ZelConnectionSetPayloads(connection, &payloads);
    ZelVector_ZelPayloadDestruct(&payloads);
    return ok;
}

bool ReadHeaderExtensions(ZelConnection *connection, const ZelVector_ZelJingleRtpHdrExtRtpHdrext &elements)
{
    for (const ZelJingleRtpHdrExtRtpHdrext *e = elements.begin; e != elements.end; ++e) {
        const ZelJingleRtpHdrExtRtpHdrextAttrsImpl *at = ZelJingleRtpHdrExtRtpHdrextAttrsGetImpl_(&ZelJingleRtpHdrExtRtpHdrextGetImpl_(e)->attrs);
        // Without the senders attribute the extension counts for both directions, the same value
        // as DirectionOf's fallback.
        const ZelMediaDirection direction = (at->presence[0] & 1u) != 0 ? DirectionOf(at->senders) : ZEL_MEDIADIRECTION_SendRecv;
        ZelExtensionHeader h;
        if (ZelExtensionHeaderConstruct(&h, ZelStringCStr(&at->uri), static_cast<ZelUint32>(at->id), direction, connection->allocator) == nullptr)
            return false;
        if (!PushAndRelease(&connection->extensionHeaders, &h, ZelVector_ZelExtensionHeaderPushBack, ZelExtensionHeaderDestruct)) return false;
    }
    // Set only once the whole list was read, so a failure halfway leaves the flag as it was.
    connection->hasExtensionHeaders = true;
    return true;
}

// The keys of the crypto lines; the suite's parameters go to both components, which are made
// for them when no candidate made them.
bool ReadCrypto(ZelConnection *connection, const ZelJingleRtpEncryptionElementType &encryption, ZelUint32 allowed)
{
    const ZelJingleRtpEncryptionElementTypeS0Impl *e =
        ZelJingleRtpEncryptionElementTypeS0GetImpl_(&ZelJingleRtpEncryptionElementTypeGetImpl_(&encryption)->S0);
    ZelSrtpParameters srtp;
    ZelSrtpParametersConstruct(&srtp, connection->allocator);
    bool ok = true;
    if (!ZelVector_ZelJingleRtpCryptoElementTypeEmpty(&e->Crypto)) {
        // Both components are made before any pointer to one is taken for the key, because adding
        // to the list may move the components already in it.
        ok = ComponentFor(connection, ZEL_COMPONENT_RTP) != nullptr && ComponentFor(connection, ZEL_COMPONENT_RTCP) != nullptr;
        ZelComponent *first = connection->components.begin;
        // Both components are known to exist here, so RTCP in front means that RTP has to move up.
        // The condition on ok also keeps the list from being read after a failed append.
        if (ok && first->id == ZEL_COMPONENT_RTCP) std::swap(first[0], first[1]);
    }
    for (const ZelJingleRtpCryptoElementType *c = e->Crypto.begin; ok && c != e->Crypto.end; ++c) {
        ZelMasterKey key;
        // A line that is refused gives no key and changes no component, so the next line can still
        // be used. This is how a peer can offer several suites of which only some are known here.
        if (!ZelMasterKeyConstructFromJingle(c, ZelConnectionGetComponent(connection, ZEL_COMPONENT_RTP),
                                             ZelConnectionGetComponent(connection, ZEL_COMPONENT_RTCP), allowed, &key, connection->allocator))
            continue;
        ok = PushAndRelease(&srtp.masterKeys, &key, ZelVector_ZelMasterKeyPushBack, ZelMasterKeyDestruct);
    }
    // The parameters are set even when no line gave a key, so the connection still records that
    // encryption was described.
    if (ok) ok = ZelConnectionSetSrtp(connection, &srtp);
    ZelSrtpParametersDestruct(&srtp);
    return ok;
}

// The connection of one content: true with *taken when one was appended, false when memory ran out.
bool ReadConnection(ZelCapabilities *caps, const ZelJingleContentImpl *content, ZelTransportManager *manager, ZelUint32 allowed,
                    ZelAllocator *a, bool *taken)
{
    *taken = false;
    const ZelJingleContentAttrsImpl *ca = ZelJingleContentAttrsGetImpl_(&content->attrs);
    const ZelJingleContentS0Impl *s0 = ZelJingleContentS0GetImpl_(&content->S0);
    const ZelJingleRtpDescriptionImpl *d = ZelJingleRtpDescriptionGetImpl_(&s0->description);
    const ZelJingleRtpDescriptionS0Impl *ds = ZelJingleRtpDescriptionS0GetImpl_(&d->S0);
    const ZelJingleTransportAttrsImpl *ta = ZelJingleTransportAttrsGetImpl_(&ZelJingleTransportGetImpl_(&s0->transport)->attrs);
    bool havePayloads = false;
    if ((ds->presence[0] & 1u) != 0) {
        // Stops at the first payload type in the RTP range. If all of them are above 127 the
        // content counts as having none, in line with what ReadPayloads would skip.
        for (const ZelJingleRtpPayloadElementType *e = ds->PayloadType.begin; !havePayloads && e != ds->PayloadType.end; ++e)
            havePayloads = ZelJingleRtpPayloadElementTypeAttrsGetImpl_(&ZelJingleRtpPayloadElementTypeGetImpl_(e)->attrs)->Id <= kMaxPayloadType;
    }
    // ufrag bit 1, pwd bit 0 of the transport's attributes.
    if (!havePayloads && (ta->presence[0] & 3u) == 0) return true;
    const std::string_view media = View(ZelJingleRtpDescriptionAttrsGetImpl_(&d->attrs)->Media);
    // The connection's kind knows two values, so anything but "audio" is video. The media type for
    // the payloads starts from the same value and is then refined from the text.
    const ZelMediaType kind = media == "audio" ? ZEL_MEDIATYPE_Audio : ZEL_MEDIATYPE_Video;
    ZelMediaType mediaType = kind;
    (void)ZelMediaTypeFromString(ZelStringCStr(&ZelJingleRtpDescriptionAttrsGetImpl_(&d->attrs)->Media), &mediaType);
    ZelUint32 id = 0;
    // A name that is no number, such as "audio", gives id 0. The content is still read.
    if (!ParseUint32(View(ca->name), &id)) id = 0;
    ZelConnection c;
    if (ZelConnectionConstruct(&c, id, kind, ZEL_CONNECTION_PROFILE_AVPF, a) == nullptr) return false;
    // RtcpMux is bit 6 of the description's content.
    bool ok = ReadTransport(&c, &s0->transport, manager, (ds->presence[0] & 64u) != 0);
    // The transport is read first, so the suite is applied to the components that the candidates
    // made. In these flags bit 0 is the payload types, bit 1 encryption, bit 4 header extensions
    // and bit 5 feedback.
    if (ok && (ds->presence[0] & 2u) != 0) ok = ReadCrypto(&c, ds->Encryption, allowed);
    if (ok && havePayloads) ok = ReadPayloads(&c, mediaType, ds->PayloadType);
    if (ok && (ds->presence[0] & 32u) != 0 && !ZelVector_ZelJingleRtpFeedbackRtcpFbEmpty(&ds->RtcpFb)) {
        ok = FeedbackMessages(ds->RtcpFb, &c.feedbackMessages);
        c.hasFeedbackMessages = ok;
    }
    if (ok && (ds->presence[0] & 16u) != 0) ok = ReadHeaderExtensions(&c, ds->RtpHdrext);
    // The connection is complete before it is appended, so the capabilities never hold one that
    // was read in part.
    if (ok) ok = ZelVector_ZelConnectionPushBack(&caps->connections, &c);
    ZelConnectionDestruct(&c);
    if (ok) caps->hasConnections = true;
    *taken = ok;
    return ok;
}

// The value of the attribute `name` in the start tag that begins `element` ("" when absent).
std::string_view AttributeOf(std::string_view element, std::string_view name)
{
    // Only the start tag is searched, so an attribute of a child element is not taken for one of
    // this element.
    const ZelSizeT end = element.find('>');
    const std::string_view tag = element.substr(0, end);
    for (ZelSizeT at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        const ZelSizeT eq = at + name.size();
        // The name has to follow a blank, tab or newline and be followed directly by the equals
        // sign. Looking for "ssrc" therefore passes over a longer name that merely contains it,
        // and goes on to the next place.
        if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n') || eq + 1 >= tag.size() || tag[eq] != '=') continue;
        const char quote = tag[eq + 1];
        if (quote != '"' && quote != '\'') continue;
        const ZelSizeT close = tag.find(quote, eq + 2);
        if (close == std::string_view::npos) return {};
        // In <source ssrc='5'> the name is at 8, the equals sign at 12 and the closing quote at
        // 15, so one character from 14 is returned. The result is a view into the element, with
        // entities left as they are.
        return tag.substr(eq + 2, close - eq - 2);
    }
    return {};
}

// The SSRCs a standard peer announces for a content instead of the system's source descriptions:
// XEP-0339's <source ssrc=...> children (with the cname of their parameters) and the XEP-0167
// description's ssrc attribute. Each becomes a source of the content's media, so that its RTP is
// received from a known source.
constexpr std::string_view kSsmaNamespace = "urn:xmpp:jingle:apps:rtp:ssma:0";
constexpr ZelSizeT kMaxAnnouncedSources = 16;

bool ReadAnnouncedSources(ZelCapabilities *caps, const ZelJingleRtpDescriptionImpl *d, const ZelJingleRtpDescriptionS0Impl *ds,
                          ZelAllocator *a)
{
    const ZelJingleRtpDescriptionAttrsImpl *attrs = ZelJingleRtpDescriptionAttrsGetImpl_(&d->attrs);
    const bool audio = View(attrs->Media) == "audio";
    std::vector<std::pair<ZelUint32, std::string>> announced; // ssrc, cname
    // Takes an SSRC only if it is a number, is new, and the limit of 16 is not reached. The first
    // announcement of a number stands, together with its cname.
    const auto add = [&](std::string_view ssrcText, std::string_view cname) {
        ZelUint32 ssrc = 0;
        if (!ParseUint32(ssrcText, &ssrc) || announced.size() >= kMaxAnnouncedSources) return;
        for (const auto &[known, name] : announced)
            if (known == ssrc) return;
        announced.emplace_back(ssrc, std::string(cname));
    };
    for (const ZelString *any = ds->Any.begin; any != ds->Any.end; ++any) {
        const std::string_view element = View(*any);
        // Foreign children are kept as text, so the element is recognised by how it starts, or by
        // a prefixed name. The namespace is then looked for in the start tag alone, so the same
        // name in another namespace is passed over.
        if (element.rfind("<source", 0) != 0 && element.find(":source") == std::string_view::npos) continue;
        if (element.substr(0, element.find('>')).find(kSsmaNamespace) == std::string_view::npos) continue;
        std::string_view cname;
        for (ZelSizeT at = element.find("<parameter"); at != std::string_view::npos; at = element.find("<parameter", at + 1)) {
            const std::string_view parameter = element.substr(at);
            // A later cname parameter replaces an earlier one. Parameters with other names are not
            // needed for a source and are ignored.
            if (AttributeOf(parameter, "name") == "cname") cname = AttributeOf(parameter, "value");
        }
        add(AttributeOf(element, "ssrc"), cname);
    }
    // The description's own attribute comes last and carries no cname. If the same number was
    // already announced by a source element, add drops it and the cname found there is kept.
    if ((attrs->presence[0] & 1u) != 0) add(View(attrs->Ssrc), "");
    bool any = false;
    for (const auto &[ssrc, cname] : announced) {
        char id[48];
        // The source needs an id, and such a peer gives none, so it is made from media and number,
        // such as "audio-1234". The numbers were made unique above, so the ids are unique within
        // the content.
        std::snprintf(id, sizeof id, "%s-%u", audio ? "audio" : "video", ssrc);
        ZelString idText;
        // When memory runs out the sources added so far stay, and the result tells whether there
        // are any.
        if (ZelStringConstructCStr(&idText, id, a) == nullptr) return any;
        ZelSource source;
        const bool made = ZelSourceConstruct(&source, audio ? ZEL_SOURCETYPE_InteractiveAudio : ZEL_SOURCETYPE_InteractiveVideo, &idText, a) != nullptr;
        ZelStringDestruct(&idText);
        if (!made) return any;
        source.ssrcMaps.begin[0].primarySsrc = ssrc;
        if (ZelStringAssignCStr(&source.name, cname.c_str()) == nullptr) {
            ZelSourceDestruct(&source);
            return any;
        }
        if (PushAndRelease(&caps->sources, &source, ZelVector_ZelSourcePushBack, ZelSourceDestruct)) {
            caps->hasSources = true;
            any = true;
        }
    }
    return any;
}

// *described: the content describes its sources the system's way.
void ReadContent(ZelCapabilities *caps, const ZelJingleContent *content, ZelTransportManager *manager, ZelUint32 allowed, ZelAllocator *a,
                 bool *described)
{
    const ZelJingleContentImpl *ci = ZelJingleContentGetImpl_(content);
    const char *name = ZelStringCStr(&ZelJingleContentAttrsGetImpl_(&ci->attrs)->name);
    // A content that only names itself (a removal's, a rejection's) describes nothing.
    if (!ZelJingleContentS0HasDescription(&ci->S0)) return;
    // Stays false when memory ran out as well as when the content has no connection. The sources
    // are read in either case.
    bool connection = false;
    if (ZelJingleContentS0HasTransport(&ci->S0) && !ReadConnection(caps, ci, manager, allowed, a, &connection))
        ZEL_LOG_ERROR(Category(), kFile, "Connection of content %s dropped: out of memory", name);
    const ZelJingleContentS0Impl *s0 = ZelJingleContentS0GetImpl_(&ci->S0);
    const ZelJingleRtpDescriptionS0Impl *ds = ZelJingleRtpDescriptionS0GetImpl_(&ZelJingleRtpDescriptionGetImpl_(&s0->description)->S0);
    bool sources = false;
    for (const ZelJingleSource *js = ds->Source.begin; js != ds->Source.end; ++js) {
        ZelSource s;
        if (!ZelSourceConstructFromJingle(js, &s, a)) {
            const ZelJingleSourceAttrsImpl *sa = ZelJingleSourceAttrsGetImpl_(&ZelJingleSourceGetImpl_(js)->attrs);
            ZEL_LOG_WARNING(Category(), kFile, "Source %s of content %s skipped: content %s, no usable ssrc, or out of memory",
                            ZelStringCStr(&sa->name), name, ZelStringCStr(&sa->content));
            // One source that cannot be read does not cost the others; the loop goes on with the
            // next.
            continue;
        }
        if (PushAndRelease(&caps->sources, &s, ZelVector_ZelSourcePushBack, ZelSourceDestruct)) {
            caps->hasSources = true;
            sources = true;
        }
    }
    // Announced SSRCs are read only when the system's own source elements gave nothing and there
    // is a connection to receive on. A peer that sends both is thus not given each source twice.
    // The flag is only ever raised, so one content with described sources decides for the whole
    // session.
    if (sources) {
        *described = true;
    } else if (connection) {
        sources = ReadAnnouncedSources(caps, ZelJingleRtpDescriptionGetImpl_(&s0->description), ds, a);
    }
    if (!connection && !sources)
        ZEL_LOG_WARNING(Category(), kFile, "Content %s refused: it has no payload type, ICE credentials or usable source", name);
}

}  // namespace

// Builds capabilities from all received contents. Null means only that the capabilities themselves
// could not be constructed. Trouble within a content is logged by ReadContent and does not show in
// the result, so a caller has to look at the connections and sources it got.
ZelCapabilities *ZelCapabilitiesConstructFromJingleWithPolicy(ZelCapabilities *out, const ZelVector_ZelJingleContent *contents,
                                                              ZelTransportManager *manager, ZelUint32 allowed, ZelAllocator *allocator)
{
    if (ZelCapabilitiesConstruct(out, allocator) == nullptr) return nullptr;
    bool described = false;
    // No list at all gives empty capabilities, the same as an empty list.
    if (contents != nullptr) {
        for (const ZelJingleContent *c = contents->begin; c != contents->end; ++c) ReadContent(out, c, manager, allowed, allocator, &described);
    }
    out->bandwidth = kReadBandwidth;
    out->limit = 0xffffffffu;
    // A peer that describes its sources with the system's source descriptions also asks for the
    // sources it wants shown; any other peer is shown every source at once.
    out->complete = described;
    return out;
}

// The short form passes 0 as the allowed value, which travels unchanged down to
// ZelSrtpProtectionAllowed for each crypto line. A caller with another policy uses the function
// above.
ZelCapabilities *ZelCapabilitiesConstructFromJingle(ZelCapabilities *out, const ZelVector_ZelJingleContent *contents,
                                                    ZelTransportManager *manager, ZelAllocator *allocator)
{
    return ZelCapabilitiesConstructFromJingleWithPolicy(out, contents, manager, 0, allocator);
}
