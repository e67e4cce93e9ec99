// link: zel_cswebproxy zel_base
// The CONNECT answer's recogniser and parser on any bytes from the proxy, cut into pieces of
// fuzzer-chosen sizes: every way of cutting gives the same answers and tunnel bytes, an answer
// always starts with "HTTP" and ends with the empty line, and the parser reads only within it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConferenceServer/WebProxy/ZelCsWebProxyConnect.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"

namespace {

// The answers in order and what came after the last one (or "!" after a refusal).
std::vector<std::string> Run(const std::uint8_t *data, std::size_t size, int mode, std::uint32_t seed, std::uint8_t flags)
{
    std::vector<std::string> out;
    ZelCsWebProxyResponseRecognizer r;
    ZelCsWebProxyResponseRecognizerConstruct(&r, ZelAllocatorGetDefault());
    std::string rest;
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = ZelFuzzNextPiece(size - at, mode, seed);
        const ZelUint8 *piece = data + at;
        ZelUint left = static_cast<ZelUint>(n);
        at += n;
        while (left != 0) {
            ZelString answer;
            ZelUint used = 0;
            const ZelCsWebProxyRecv got = ZelCsWebProxyTransportRecvConnectResponse(&r, piece, left, &answer, &used);
            if (got == ZEL_CSWEBPROXY_RECV_Failed) {
                out.push_back("!");
                ZelCsWebProxyResponseRecognizerDestruct(&r);
                return out;
            }
            if (got == ZEL_CSWEBPROXY_RECV_Incomplete) break;
            const std::string text(ZelStringCStr(&answer), answer.size);
            CHECK(text.size() >= 8 && text.compare(0, 4, "HTTP") == 0 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0);
            CHECK(used >= 1 && used <= left);
            const bool secure = (flags & 1) != 0, stronger = (flags & 2) != 0, refused = (flags & 4) != 0;
            const ZelCsWebProxyChoice choice{true, true, false, true, secure, stronger, refused};
            ZelCsWebProxyParsed parsed;
            const ZelUint32 status = ZelCsWebProxyTransportParseConnectResponse(&answer, &choice, &parsed, ZelAllocatorGetDefault());
            out.push_back(text + "#" + std::to_string(status));
            ZelUint64 skip = 0;
            if (status == 0) {
                // Basic is never chosen after NTLM, nor over a plain connection when refused.
                CHECK(parsed.scheme != ZEL_CSWEBPROXY_SCHEME_Basic || (!stronger && (secure || !refused)));
                out.back() += "/" + std::to_string(parsed.scheme) + "/" + std::string(ZelStringCStr(&parsed.challenge), parsed.challenge.size);
                skip = parsed.contentLength;
                ZelStringDestruct(&parsed.challenge);
            }
            ZelStringDestruct(&answer);
            ZelCsWebProxyResponseRecognizerReset(&r, skip);
            piece += used;
            left -= used;
        }
    }
    ZelCsWebProxyResponseRecognizerDestruct(&r);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelCsWebProxyInitialize();
    CHECK(up);
    if (size < 1 || size > 200000) return 0;
    const std::uint8_t flags = data[0] & 7;
    const std::uint32_t seed = data[0];
    const auto whole = Run(data + 1, size - 1, 0, seed, flags);
    CHECK(Run(data + 1, size - 1, 1, seed, flags) == whole);
    if (size < 4096) CHECK(Run(data + 1, size - 1, 2, seed, flags) == whole);
    return 0;
}
