// link: zel_tesmoclient zel_web zel_base
// The debug log server's answer to a request from outside: "GET <target> HTTP/1.1" with the
// input after its first byte as target, over a cache of a few records; the first byte picks the
// Host and Origin headers (the server's own, or a foreign page's). Every request gets 200, 400,
// 403 or 404; one that names a foreign host or origin 403; a 200 body is JSON, or - only when
// the target's token parameter is the server's token - a JSONP call whose function name is a
// plain identifier around JSON.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "Os/ZelCachedLogListener.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "Transport/ZelIpAddress.h"
#include "Web/ZelJson.h"
#include "Web/ZelWeb.h"
#include "ZelFuzz.h"

namespace {

constexpr char kToken[] = "00112233445566778899aabbccddeeff";

// The server's answering state without its socket: its cache, the address it "listens" on
// (127.0.0.1, port 80) and its token.
TesmoDebugLogger *Server()
{
    static TesmoDebugLogger *server = [] {
        CHECK(ZelOsInitialize() && ZelWebInitialize());
        static TesmoDebugLogger d{};
        ZelCachedLogListener &c = d.cache;
        CHECK(ZelCachedLogListenerConstruct(&c, 8, ZelMallocAllocatorGetDefault()) != nullptr);
        CHECK(ZelIpAddressConstructFromString(&d.address, "127.0.0.1") != nullptr);
        d.port = 80;
        std::memcpy(d.token, kToken, sizeof kToken);
        ZelLogListener *l = ZelCachedLogListenerGetListener(&c);
        for (int i = 0; i < 12; ++i) {
            const std::string text = "record \"" + std::to_string(i) + "\"\n<tag>";
            ZelLogRecord r{ZelUint(i % 10), -1, "file", ZelUint(i), "function", text.c_str(), "thread", {}, ZelTime(i)};
            l->callback(l, &r);
        }
        return &d;
    }();
    return server;
}

struct Headers {
    const char *text;
    bool own;
} const kHeaders[] = {
    {"Host: 127.0.0.1\r\n", true},
    {"Host: localhost:80\r\nOrigin: http://localhost\r\n", true},
    {"Host: attacker.example\r\n", false},
    {"Host: 127.0.0.1\r\nOrigin: http://attacker.example\r\n", false},
    {"", false},
};

bool Identifier(const std::string &s)
{
    if (s.empty() || s.size() > 64) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '.')))) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TesmoDebugLogger *server = Server();
    if (size == 0) return 0;
    const Headers &headers = kHeaders[data[0] % std::size(kHeaders)];
    std::string target(reinterpret_cast<const char *>(data + 1), size - 1);
    if (target.find_first_of(std::string("\r\n \0", 4)) != std::string::npos) return 0; // one request-line token
    const std::string head = "GET " + target + " HTTP/1.1\r\n" + headers.text + "\r\n";
    ZelAllocator *a = ZelMallocAllocatorGetDefault();
    ZelHttpRequest request;
    if (ZelHttpRequestConstructFromText(&request, head.c_str(), head.size(), a) == nullptr) return 0;
    ZelHttpResponse response;
    CHECK(ZelHttpResponseConstruct(&response, a) != nullptr);
    TesmoDebugLoggerAnswer_(server, &request, &response);
    const ZelUint32 status = ZelHttpResponseGetStatusCode(&response);
    CHECK(status == 200 || status == 400 || status == 403 || status == 404);
    if (!headers.own) CHECK(status == 403);
    if (status == 200) {
        std::string body(reinterpret_cast<const char *>(ZelHttpResponseGetBody(&response)), ZelHttpResponseGetBodyLength(&response));
        const std::string type = ZelStringCStr(&response.contentType);
        if (type == "text/javascript") {
            const char *token = ZelUriGetQueryParamCStr(&request.uri, "token");
            CHECK(token != nullptr && std::strcmp(token, kToken) == 0);
            const std::size_t open = body.find('(');
            CHECK(open != std::string::npos && body.back() == ')');
            CHECK(Identifier(body.substr(0, open)));
            body = body.substr(open + 1, body.size() - open - 2);
        } else {
            CHECK(type == "application/json");
        }
        ZelJson json;
        CHECK(ZelJsonConstruct(&json, body.c_str(), a) != nullptr);
        CHECK(ZelJsonObjectGetMember(&json, "records") != nullptr);
        ZelJsonDestruct(&json);
    }
    ZelHttpResponseDestruct(&response);
    ZelHttpRequestDestruct(&request);
    return 0;
}
