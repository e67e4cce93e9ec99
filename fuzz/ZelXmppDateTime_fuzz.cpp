// link: zel_xmpp zel_base
// Date-time texts from outside: a refused text leaves the time untouched; an accepted one
// prints, and the printed text parses back to the same whole seconds (from 1970 on) and prints
// the same again.
#include <cstdint>
#include <cstring>
#include <string>

#include "Xmpp/ZelXmppDateTime.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size); // zero-terminated copy
    const ZelTime untouched = 0x5a5a5a5a5a5a5a5aLL;
    ZelTime t = untouched;
    ZelTime *r = ZelXmppDateTimeConstructFromString(&t, text.c_str());
    if (r == nullptr) {
        CHECK(t == untouched);
        return 0;
    }
    CHECK(r == &t);
    char printed[32];
    const int n = ZelXmppDateTimePrint(&t, printed, sizeof printed);
    CHECK(n == 20 && std::strlen(printed) == 20);
    if (t >= 0) {
        ZelTime back = untouched;
        CHECK(ZelXmppDateTimeConstructFromString(&back, printed) == &back);
        CHECK(back == t - t % 1000000000LL);
    }
    // Without its fraction and in UTC the same time prints the same.
    char again[32];
    const ZelTime whole = t - t % 1000000000LL;
    CHECK(ZelXmppDateTimePrint(&whole, again, sizeof again) == 20 && std::strcmp(again, printed) == 0);
    return 0;
}
