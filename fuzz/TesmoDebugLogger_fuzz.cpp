// link: zel_tesmoclient zel_web zel_base
// The debug log server's answer to a request line from outside: "GET <target> HTTP/1.1" with the
// input as target, over a cache of a few records. Every request gets 200, 400 or 404; a 200 body
// is JSON, or a JSONP call whose function name is a plain identifier around JSON.
#include <cstdint>
#include <cstring>
#include <string>

#include "Os/ZelCachedLogListener.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "Web/ZelJson.h"
#include "Web/ZelWeb.h"
#include "ZelFuzz.h"

namespace {

ZelCachedLogListener *Cache()
{
    static ZelCachedLogListener *cache = [] {
        CHECK(ZelOsInitialize() && ZelWebInitialize());
        static ZelCachedLogListener c;
        CHECK(ZelCachedLogListenerConstruct(&c, 8, ZelMallocAllocatorGetDefault()) != nullptr);
        ZelLogListener *l = ZelCachedLogListenerGetListener(&c);
        for (int i = 0; i < 12; ++i) {
            const std::string text = "record \"" + std::to_string(i) + "\"\n<tag>";
            ZelLogRecord r{ZelUint(i % 10), -1, "file", ZelUint(i), "function", text.c_str(), "thread", {}, ZelTime(i)};
            l->callback(l, &r);
        }
        return &c;
    }();
    return cache;
}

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
    ZelCachedLogListener *cache = Cache();
    std::string target(reinterpret_cast<const char *>(data), size);
    if (target.find_first_of(std::string("\r\n \0", 4)) != std::string::npos) return 0; // one request-line token
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ZelAllocator *a = ZelMallocAllocatorGetDefault();
    ZelHttpRequest request;
    if (ZelHttpRequestConstructFromText(&request, head.c_str(), head.size(), a) == nullptr) return 0;
    ZelHttpResponse response;
    CHECK(ZelHttpResponseConstruct(&response, a) != nullptr);
    TesmoDebugLoggerAnswer_(cache, &request, &response);
    const ZelUint32 status = ZelHttpResponseGetStatusCode(&response);
    CHECK(status == 200 || status == 400 || status == 404);
    if (status == 200) {
        std::string body(reinterpret_cast<const char *>(ZelHttpResponseGetBody(&response)), ZelHttpResponseGetBodyLength(&response));
        const std::string type = ZelStringCStr(&response.contentType);
        if (type == "text/javascript") {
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
