// link: zel_xmpp_plugin
// The SASL challenge parsers over any text. The first input byte picks the parser: with its third
// bit X-FACEBOOK-PLATFORM's, which answers only a version-1 challenge and then with the key, the
// token and the call id in their places; with its second bit DIGEST-MD5's, whose result is one of the defined ones, a response naming the nonce and a
// 32-digit rspauth, or the server's rspauth; otherwise SCRAM-SHA-1's, where the first bit forces
// the count field to a cheap valid one (so that the key derivation runs often) and the rest is
// the server-first message. Every result is one of the defined ones; on success the final message
// answers with a nonce that extends the client's, carries a proof, and the expected signature
// verifies only its own "v=" text.
#include <cstdint>
#include <string>

#include "Os/ZelMemory.h"
#include "Xmpp/PlugIn/ZelXmppSasl.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    std::string serverFirst(reinterpret_cast<const char *>(data + 1), size - 1);
    if ((data[0] & 4) != 0) {
        ZelString response;
        ZelStringConstructDefault(&response, ZelAllocatorGetDefault());
        const bool answered = ZelXmppSaslPlatformResponse(serverFirst.data(), static_cast<ZelUint>(serverFirst.size()), "key",
                                                          "token", &response);
        const std::string text(ZelStringCStr(&response), ZelStringLength(&response));
        if (answered) {
            CHECK(text.rfind("method=", 0) == 0);
            CHECK(text.find("&api_key=key&access_token=token&call_id=1&v=1&nonce=") != std::string::npos);
            CHECK(serverFirst.find("version=1") != std::string::npos);
        } else {
            CHECK(text.empty());
        }
        ZelStringDestruct(&response);
        return 0;
    }
    if ((data[0] & 2) != 0) {
        ZelString response, rspauth;
        ZelStringConstructDefault(&response, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&rspauth, ZelAllocatorGetDefault());
        const ZelXmppSaslDigestResult r = ZelXmppSaslDigestMd5("user", "example.org", "pencil", serverFirst.data(),
                                                               static_cast<ZelUint>(serverFirst.size()), "cnonce", &response, &rspauth);
        CHECK(r >= ZEL_XMPPSASL_DIGEST_Response && r <= ZEL_XMPPSASL_DIGEST_NoMemory);
        const std::string text(ZelStringCStr(&response), ZelStringLength(&response));
        if (r == ZEL_XMPPSASL_DIGEST_Response) {
            CHECK(text.rfind("username=\"user\",realm=\"", 0) == 0 && text.find(",response=") != std::string::npos);
            CHECK(ZelStringLength(&rspauth) == 32);
        } else if (r == ZEL_XMPPSASL_DIGEST_Malformed) {
            CHECK(text.empty() && ZelStringLength(&rspauth) == 0);
        }
        ZelStringDestruct(&response);
        ZelStringDestruct(&rspauth);
        return 0;
    }
    if ((data[0] & 1) != 0) serverFirst += ",i=4096";
    ZelString first, final_, signature;
    ZelStringConstructDefault(&first, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&final_, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&signature, ZelAllocatorGetDefault());
    CHECK(ZelXmppSaslScramClientFirst("user", "abc", &first));
    const ZelXmppSaslScramResult r = ZelXmppSaslScramClientFinal(
        "pencil", &first, serverFirst.data(), static_cast<ZelUint>(serverFirst.size()), &final_, &signature);
    CHECK(r >= ZEL_XMPPSASL_SCRAM_Ok && r <= ZEL_XMPPSASL_SCRAM_NoMemory);
    if (r == ZEL_XMPPSASL_SCRAM_Ok) {
        const std::string f(ZelStringCStr(&final_), ZelStringLength(&final_));
        CHECK(f.rfind("c=biws,r=abc", 0) == 0);
        CHECK(f.find(",p=") != std::string::npos);
        CHECK(ZelStringLength(&signature) == 28);
        const std::string v = std::string("v=") + ZelStringCStr(&signature);
        CHECK(ZelXmppSaslScramVerifyServerFinal(v.data(), static_cast<ZelUint>(v.size()), &signature));
        CHECK(!ZelXmppSaslScramVerifyServerFinal(v.data(), static_cast<ZelUint>(v.size() - 1), &signature));
    } else {
        CHECK(ZelStringLength(&final_) == 0 && ZelStringLength(&signature) == 0);
    }
    ZelStringDestruct(&first);
    ZelStringDestruct(&final_);
    ZelStringDestruct(&signature);
    return 0;
}
