#include "Xmpp/PlugIn/ZelXmppSasl.h"

#include <cstring>
#include <string>
#include <string_view>

#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelPbkdf2.h"
#include "Utils/ZelBase64.h"

namespace {

bool Assign(ZelString *out, std::string_view s)
{
    return ZelStringAssignCStrLen(out, s.data(), static_cast<ZelUint>(s.size())) != nullptr;
}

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
    std::string s((length + 2) / 3 * 4 + 1, '\0');
    s.resize(ZelBase64Encode(bytes, length, s.data(), false));
    return s;
}

} // namespace

ZelBool ZelXmppSaslPlainMessage(const char *user, const char *secret, ZelString *out)
{
    std::string m;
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
    for (const char *p = user; *p != '\0' && *p != '@'; ++p) {
        if (*p == '=') m += "=3D";
        else if (*p == ',') m += "=2C";
        else m += *p;
    }
    m += ",r=";
    m += nonce;
    return Assign(out, m);
}

ZelXmppSaslScramResult ZelXmppSaslScramClientFinal(const char *secret, const ZelString *clientFirst,
                                                   const char *serverFirst, ZelUint serverFirstLength,
                                                   ZelString *clientFinal, ZelString *serverSignature)
{
    const std::string_view first(ZelStringCStr(clientFirst), ZelStringLength(clientFirst));
    const std::string_view server(serverFirst, serverFirstLength);
    const size_t r = first.rfind(",r=");
    if (first.substr(0, 3) != "n,," || r == std::string_view::npos) return ZEL_XMPPSASL_SCRAM_Malformed;
    const std::string_view clientNonce = first.substr(r + 3);
    std::string_view nonce, salt, count;
    bool haveNonce = false, haveSalt = false, haveCount = false;
    for (size_t at = 0; at <= server.size();) {
        size_t comma = server.find(',', at);
        if (comma == std::string_view::npos) comma = server.size();
        const std::string_view token = server.substr(at, comma - at);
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
        iterations = iterations * 10 + static_cast<ZelUint64>(c - '0');
        if (iterations > ZEL_XMPPSASL_SCRAM_MAX_ITERATIONS) return ZEL_XMPPSASL_SCRAM_Iterations;
    }
    if (iterations < ZEL_XMPPSASL_SCRAM_MIN_ITERATIONS) return ZEL_XMPPSASL_SCRAM_Iterations;
    const std::string saltText(salt);
    std::string saltBytes(saltText.size(), '\0');
    ZelSizeT saltLength = saltBytes.size();
    if (!ZelBase64Decode(saltText.c_str(), saltBytes.data(), &saltLength)) return ZEL_XMPPSASL_SCRAM_Malformed;

    ZelUint8 salted[ZEL_SHA1_DIGEST_SIZE], clientKey[ZEL_SHA1_DIGEST_SIZE], serverKey[ZEL_SHA1_DIGEST_SIZE];
    ZelUint8 storedKey[ZEL_SHA1_DIGEST_SIZE], clientSig[ZEL_SHA1_DIGEST_SIZE], serverSig[ZEL_SHA1_DIGEST_SIZE];
    const std::string withoutProof = "c=biws,r=" + std::string(nonce);
    const std::string authMessage = std::string(first.substr(3)) + "," + std::string(server) + "," + withoutProof;
    ZelSha1 sha;
    bool ok = ZelPbkdf2Sha1(secret, std::strlen(secret), saltBytes.data(), saltLength, static_cast<ZelUint32>(iterations),
                            salted, sizeof salted) &&
              Hmac(salted, sizeof salted, "Client Key", clientKey) && Hmac(salted, sizeof salted, "Server Key", serverKey) &&
              ZelSha1Construct(&sha) != nullptr && ZelSha1Update(&sha, clientKey, sizeof clientKey) &&
              ZelSha1Final(&sha, storedKey) && Hmac(storedKey, sizeof storedKey, authMessage, clientSig) &&
              Hmac(serverKey, sizeof serverKey, authMessage, serverSig);
    ZelUint8 proof[ZEL_SHA1_DIGEST_SIZE];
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
    return !expected.empty() && v.size() == expected.size() + 2 && v.substr(0, 2) == "v=" && v.substr(2) == expected;
}
