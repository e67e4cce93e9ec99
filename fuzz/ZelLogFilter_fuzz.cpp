// link: zel_base
// Applies arbitrary filter texts (they reach the log from applications and from debugging
// clients) to a listener: no crash, no read beyond the text, no leak, the same text gives the
// same sets from the same start, and a rejected text leaves exactly the sets of the tokens
// applied before the bad one (checked by applying the accepted prefix alone).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "ZelFuzz.h"

namespace {

ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                     [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

bool Up()
{
    ZelLogInitialize();
    ZelLogRegisterCategory("ZelFile", "");
    ZelLogRegisterCategory("X", "");
    ZelLogRegisterCategory("Sip", "");
    return true;
}

std::vector<bool> Sets(const ZelLogListener *l)
{
    std::vector<bool> bits;
    for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS; ++level)
        for (ZelInt c = 0; c < ZEL_LOG_MAX_CATEGORIES + 64; ++c) bits.push_back(ZelLogListenerGetLevelCategory(l, level, c));
    return bits;
}

std::vector<bool> Apply(const std::string &start, const std::string &text, bool *ok)
{
    ZelLogListener l;
    ZelLogListenerConstruct(&l, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, &heap);
    ZelLogListenerSetLevelsAndCategories(&l, start.c_str(), false);
    *ok = ZelLogListenerSetLevelsAndCategories(&l, text.c_str(), false);
    std::vector<bool> bits = Sets(&l);
    ZelLogListenerDestruct(&l);
    return bits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool up = Up();
    (void)up;
    std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    if (text.size() > 1023) text.resize(1023); // the log considers no more
    const std::string start = "=sent@X info";
    bool ok = false, ok2 = false;
    const std::vector<bool> a = Apply(start, text, &ok);
    CHECK(Apply(start, text, &ok2) == a && ok2 == ok);
    for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS; ++level)
        for (ZelInt c = ZEL_LOG_MAX_CATEGORIES; c < ZEL_LOG_MAX_CATEGORIES + 64; ++c)
            CHECK(!a[level * (ZEL_LOG_MAX_CATEGORIES + 64) + static_cast<std::size_t>(c)]);
    if (!ok) {
        // Find the first bad token: the longest prefix of whole tokens that is accepted.
        std::vector<std::string> tokens;
        std::string cur;
        for (char ch : text) {
            if (ch == ' ' || ch == '\t' || ch == ',') {
                if (!cur.empty()) tokens.push_back(cur);
                cur.clear();
            } else {
                cur += ch;
            }
        }
        if (!cur.empty()) tokens.push_back(cur);
        std::string prefix;
        for (const auto &t : tokens) {
            bool tokOk = false;
            Apply(start, prefix + " " + t, &tokOk);
            if (!tokOk) break;
            prefix += " " + t;
        }
        bool prefixOk = false;
        CHECK(Apply(start, prefix, &prefixOk) == a);
        CHECK(prefixOk);
    }
    return 0;
}
