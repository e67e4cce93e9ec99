/*
 * Builds and checks the texts a client exchanges with an XMPP server while logging in, and keeps
 * no state between calls. For SCRAM the caller carries the state: the client-first text goes back
 * in unchanged together with the server's reply, and the signature this yields is what the
 * server's last message is checked against. DIGEST-MD5 uses one function for both steps and leaves
 * the comparison of the server's proof to the caller. Incoming texts are cut up as views into the
 * caller's buffers, so those must stay valid during a call. Results leave through Assign, whose
 * failure is reported as lack of memory or as false.
 */
#include "Xmpp/PlugIn/ZelXmppSasl.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelMd5.h"
#include "Crypto/ZelPbkdf2.h"
#include "Utils/ZelBase64.h"

namespace {

// Passes the length along instead of relying on a terminator, because the PLAIN message contains
// zero bytes and would otherwise be cut off at its first one.
bool Assign(ZelString *out, std::string_view s)
{
    return ZelStringAssignCStrLen(out, s.data(), static_cast<ZelUint>(s.size())) != nullptr;
}

// Computes one HMAC-SHA-1 in a single call. The digest in out counts only when the result is true.
// The context is released on both outcomes, except when it could not be constructed.
bool Hmac(const void *key, size_t keyLength, std::string_view message, ZelUint8 out[ZEL_SHA1_DIGEST_SIZE])
{
    ZelHmacSha1 h;
    if (ZelHmacSha1Construct(&h, key, keyLength) == nullptr) return false;
    const bool ok = ZelHmacSha1Update(&h, message.data(), message.size()) && ZelHmacSha1Final(&h, out, ZEL_SHA1_DIGEST_SIZE);
    ZelHmacSha1Destruct(&h);
    return ok;
}

std::string Base64(const ZelUint8 *bytes, size_t length)
{
    // Four characters for every group of three bytes begun, and one more for the terminator. A
    // 20-byte digest gives (20 + 2) / 3 * 4 + 1 = 29, and the resize below cuts that to the 28
    // characters written.
    std::string s((length + 2) / 3 * 4 + 1, '\0');
    s.resize(ZelBase64Encode(bytes, length, s.data(), false));
    return s;
}

// MD5 over the pieces; raw digest, or lower-case hex.
std::string Md5(std::initializer_list<std::string_view> pieces, bool hex)
{
    ZelMd5 md5;
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Construct(&md5);
    bool ok = true;
    // Feeding the pieces one after another gives the same digest as hashing them joined, without
    // building a joined text that would hold the secret.
    for (std::string_view p : pieces) ok = ok && ZelMd5Update(&md5, p.data(), p.size());
    ok = ok && ZelMd5Final(&md5, digest);
    ZelMd5Destruct(&md5);
    if (!ok) return std::string();
    // A raw digest can contain zero bytes, so the string is made with an explicit size.
    if (!hex) return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
    char text[2 * ZEL_MD5_DIGEST_SIZE + 1];
    ZelHexEncode(digest, sizeof digest, text, true);
    return std::string(text, 2 * ZEL_MD5_DIGEST_SIZE);
}

// A directive's value without its quotation marks: after a leading mark, up to the next mark or
// comma.
std::string_view Unquoted(std::string_view v)
{
    if (!v.empty() && v.front() == '"') v.remove_prefix(1);
    const size_t end = v.find_first_of("\",");
    return end == std::string_view::npos ? v : v.substr(0, end);
}

} // namespace

// The nonce decides which step this is. With one, response gets the answer to send and rspauth the
// proof to expect. Without one, a rspauth directive is copied to response and the rspauth argument
// is left untouched, so the caller must keep the expected proof from the first step and compare
// the two.
ZelXmppSaslDigestResult ZelXmppSaslDigestMd5(const char *node, const char *domain, const char *secret, const char *challenge,
                                             ZelUint length, const char *cnonce, ZelString *response, ZelString *rspauth)
{
    const std::string_view text(challenge, length);
    std::string_view realm, nonce, auth;
    bool haveRealm = false, haveNonce = false, haveAuth = false;
    // Running up to and including the size allows one last empty token, for an empty challenge or
    // after a trailing comma. For "a," the positions are 0, 2 and then 3, which ends the loop.
    for (size_t at = 0; at <= text.size();) {
        size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view token = text.substr(at, comma - at);
        // The token only serves to recognise the name. The value is read again from the full text
        // and Unquoted finds its end. A directive that comes twice keeps its last value.
        if (token.substr(0, 6) == "realm=") realm = Unquoted(text.substr(at + 6)), haveRealm = true;
        else if (token.substr(0, 6) == "nonce=") nonce = Unquoted(text.substr(at + 6)), haveNonce = true;
        else if (token.substr(0, 8) == "rspauth=") auth = Unquoted(text.substr(at + 8)), haveAuth = true;
        at = comma + 1;
    }
    if (!haveNonce || nonce.empty()) {
        if (haveAuth) return Assign(response, auth) ? ZEL_XMPPSASL_DIGEST_RspAuth : ZEL_XMPPSASL_DIGEST_NoMemory;
        return ZEL_XMPPSASL_DIGEST_Malformed;
    }
    // The fallback is made before anything is hashed, because the realm enters the digest-uri, the
    // hash of the secret and the message itself, and all three must agree.
    if (!haveRealm) realm = domain;
    const std::string uri = "xmpp/" + std::string(realm);
    // This first digest stays raw. The session form of DIGEST-MD5 hashes its 16 bytes, not their
    // hex text, together with both nonces, and hex here would give an answer the server rejects.
    std::string inner = Md5({node, ":", realm, ":", secret}, false);
    const std::string ha1 = Md5({inner, ":", nonce, ":", cnonce}, true);
    std::fill(inner.begin(), inner.end(), '\0');
    const std::string ha2 = Md5({"AUTHENTICATE:", uri}, true);
    // The count 00000001 and "auth" are part of the hash, so they must match the nc and qop
    // written into the message below.
    const std::string value = Md5({ha1, ":", nonce, ":00000001:", cnonce, ":auth:", ha2}, true);
    // The server's proof follows the same formula as the response, except that nothing stands
    // before the colon where the client has AUTHENTICATE.
    const std::string expected = Md5({ha1, ":", nonce, ":00000001:", cnonce, ":auth:", Md5({":", uri}, true)}, true);
    const std::string m = "username=\"" + std::string(node) + "\",realm=\"" + std::string(realm) + "\",nonce=\"" +
                          std::string(nonce) + "\",cnonce=\"" + cnonce + "\",nc=00000001,qop=auth,maxbuf=65536,digest-uri=\"" +
                          uri + "\",response=" + value;
    return Assign(response, m) && Assign(rspauth, expected) ? ZEL_XMPPSASL_DIGEST_Response : ZEL_XMPPSASL_DIGEST_NoMemory;
}

ZelBool ZelXmppSaslPlainMessage(const char *user, const char *secret, ZelString *out)
{
    std::string m;
    // The zero is added as a single character, since appending it as a C string would add nothing.
    // For "tim" the message is a zero, tim, another zero and the secret.
    m += '\0';
    m += user;
    m += '\0';
    m += secret;
    const bool ok = Assign(out, m);
    std::fill(m.begin(), m.end(), '\0');
    return ok;
}

ZelBool ZelXmppSaslScramClientFirst(const char *user, const char *nonce, ZelString *out)
{
    std::string m = "n,,n=";
    // A plain comma would end the name, and "=" introduces an escape, so both are replaced:
    // "a=b,c" becomes "a=3Db=2Cc". Going character by character keeps the "=" of an inserted
    // escape from being escaped again.
    for (const char *p = user; *p != '\0' && *p != '@'; ++p) {
        if (*p == '=') m += "=3D";
        else if (*p == ',') m += "=2C";
        else m += *p;
    }
    m += ",r=";
    m += nonce;
    return Assign(out, m);
}

// clientFirst must be exactly the text that was sent, since both sides hash it. The checks come
// before any key derivation, and until they have passed neither output is written.
ZelXmppSaslScramResult ZelXmppSaslScramClientFinal(const char *secret, const ZelString *clientFirst,
                                                   const char *serverFirst, ZelUint serverFirstLength,
                                                   ZelString *clientFinal, ZelString *serverSignature)
{
    const std::string_view first(ZelStringCStr(clientFirst), ZelStringLength(clientFirst));
    const std::string_view server(serverFirst, serverFirstLength);
    // Searching from the end finds the nonce: "n,,n=user,r=abc" gives "abc". This relies on the
    // client's nonce not containing ",r=" itself.
    const size_t r = first.rfind(",r=");
    if (first.substr(0, 3) != "n,," || r == std::string_view::npos) return ZEL_XMPPSASL_SCRAM_Malformed;
    const std::string_view clientNonce = first.substr(r + 3);
    std::string_view nonce, salt, count;
    bool haveNonce = false, haveSalt = false, haveCount = false;
    for (size_t at = 0; at <= server.size();) {
        size_t comma = server.find(',', at);
        if (comma == std::string_view::npos) comma = server.size();
        const std::string_view token = server.substr(at, comma - at);
        // Only the first two characters are compared and the rest is taken whole, so the "="
        // padding at the end of a Base64 salt is kept.
        if (token.substr(0, 2) == "r=") nonce = token.substr(2), haveNonce = true;
        else if (token.substr(0, 2) == "s=") salt = token.substr(2), haveSalt = true;
        else if (token.substr(0, 2) == "i=") count = token.substr(2), haveCount = true;
        at = comma + 1;
    }
    if (!haveNonce || !haveSalt || !haveCount || count.empty() || salt.empty()) return ZEL_XMPPSASL_SCRAM_Malformed;
    // A server nonce that does not extend ours could be a replay of another login's exchange.
    if (nonce.size() <= clientNonce.size() || nonce.substr(0, clientNonce.size()) != clientNonce)
        return ZEL_XMPPSASL_SCRAM_NonceMismatch;
    ZelUint64 iterations = 0;
    for (char c : count) {
        if (c < '0' || c > '9') return ZEL_XMPPSASL_SCRAM_Malformed;
        // The cap is tested after every digit, so the number never exceeds 1000000 * 10 + 9 and
        // cannot overflow, however many digits the server sends.
        iterations = iterations * 10 + static_cast<ZelUint64>(c - '0');
        if (iterations > ZEL_XMPPSASL_SCRAM_MAX_ITERATIONS) return ZEL_XMPPSASL_SCRAM_Iterations;
    }
    // The floor can be tested only after the last digit, because a valid 4096 passes through 4, 40
    // and 409 on the way.
    if (iterations < ZEL_XMPPSASL_SCRAM_MIN_ITERATIONS) return ZEL_XMPPSASL_SCRAM_Iterations;
    const std::string saltText(salt);
    // Decoded bytes never outnumber their Base64 characters, so the length of the text is room
    // enough. saltLength goes in as that room and comes back as the number of bytes decoded.
    std::string saltBytes(saltText.size(), '\0');
    ZelSizeT saltLength = saltBytes.size();
    if (!ZelBase64Decode(saltText.c_str(), saltBytes.data(), &saltLength)) return ZEL_XMPPSASL_SCRAM_Malformed;

    ZelUint8 salted[ZEL_SHA1_DIGEST_SIZE], clientKey[ZEL_SHA1_DIGEST_SIZE], serverKey[ZEL_SHA1_DIGEST_SIZE];
    ZelUint8 storedKey[ZEL_SHA1_DIGEST_SIZE], clientSig[ZEL_SHA1_DIGEST_SIZE], serverSig[ZEL_SHA1_DIGEST_SIZE];
    const std::string withoutProof = "c=biws,r=" + std::string(nonce);
    // What both signatures cover: the client-first text without its leading "n,,", the server's
    // message as received, and the final message without its proof, joined by commas. One
    // differing byte makes the proof fail on the server.
    const std::string authMessage = std::string(first.substr(3)) + "," + std::string(server) + "," + withoutProof;
    ZelSha1 sha;
    // The order follows the dependencies: salted password, then client and server key, then the
    // stored key as the SHA-1 of the client key, and last the two signatures. The first failure
    // skips the rest.
    bool ok = ZelPbkdf2Sha1(secret, std::strlen(secret), saltBytes.data(), saltLength, static_cast<ZelUint32>(iterations),
                            salted, sizeof salted) &&
              Hmac(salted, sizeof salted, "Client Key", clientKey) && Hmac(salted, sizeof salted, "Server Key", serverKey) &&
              ZelSha1Construct(&sha) != nullptr && ZelSha1Update(&sha, clientKey, sizeof clientKey) &&
              ZelSha1Final(&sha, storedKey) && Hmac(storedKey, sizeof storedKey, authMessage, clientSig) &&
              Hmac(serverKey, sizeof serverKey, authMessage, serverSig);
    ZelUint8 proof[ZEL_SHA1_DIGEST_SIZE];
    // The server knows the stored key, can compute the same client signature, and XORs it with the
    // proof to get the client key back. Hashing that must give the stored key again.
    for (size_t i = 0; i < sizeof proof; ++i) proof[i] = clientKey[i] ^ clientSig[i];
    ok = ok && Assign(clientFinal, withoutProof + ",p=" + Base64(proof, sizeof proof)) &&
         Assign(serverSignature, Base64(serverSig, sizeof serverSig));
    for (ZelUint8 *k : {salted, clientKey, serverKey, storedKey, clientSig, proof}) std::memset(k, 0, ZEL_SHA1_DIGEST_SIZE);
    return ok ? ZEL_XMPPSASL_SCRAM_Ok : ZEL_XMPPSASL_SCRAM_NoMemory;
}

ZelBool ZelXmppSaslScramVerifyServerFinal(const char *serverFinal, ZelUint length, const ZelString *serverSignature)
{
    const std::string_view v(serverFinal, length);
    const std::string_view expected(ZelStringCStr(serverSignature), ZelStringLength(serverSignature));
    // An empty expected signature is refused first; otherwise a bare "v=" would match when no
    // signature had been stored. The size test comes before the cuts: a signature of 28 characters
    // needs a message of 30.
    return !expected.empty() && v.size() == expected.size() + 2 && v.substr(0, 2) == "v=" && v.substr(2) == expected;
}

ZelBool ZelXmppSaslPlatformResponse(const char *challenge, ZelUint length, const char *applicationKey,
                                    const char *accessToken, ZelString *out)
{
    std::string_view version, method, nonce;
    bool haveVersion = false, haveMethod = false, haveNonce = false;
    std::string_view rest(challenge, length);
    // The exit is tested after the token is handled, so the last token, which no "&" follows, is
    // read too. An empty challenge gives one empty token and fails the check below.
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view token = rest.substr(0, amp);
        if (token.rfind("version=", 0) == 0) {
            version = token.substr(8);
            haveVersion = true;
        } else if (token.rfind("method=", 0) == 0) {
            method = token.substr(7);
            haveMethod = true;
        } else if (token.rfind("nonce=", 0) == 0) {
            nonce = token.substr(6);
            haveNonce = true;
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    // The flags tell a missing token from an empty one: "method=" with nothing after it is
    // accepted. The version is compared whole, so "10" is refused.
    if (!haveVersion || !haveMethod || !haveNonce || version != "1") return false;
    std::string m = "method=" + std::string(method) + "&api_key=" + applicationKey + "&access_token=" + accessToken +
                    "&call_id=1&v=" + std::string(version) + "&nonce=" + std::string(nonce);
    const bool ok = Assign(out, m);
    std::fill(m.begin(), m.end(), '\0'); // it held the token
    return ok;
}
