// link: zel_tesmoclient zel_base
// Tenant tokens as a login receives them: any text is decoded; an accepted one has its three
// parts inside the decoded bytes (checked against a plain model), and a refused one leaves the
// outputs as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Utils/ZelBase64.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A zero-terminated text, exactly as large as the input: the decoder's reads past it show.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::size_t length = std::strlen(text.data());
    ZelString user;
    ZelStringConstructCStr(&user, "before", ZelAllocatorGetDefault());
    ZelInt64 number = 42;
    const bool ok = TesmoUserTokenDecode(text.data(), &number, &user, ZelAllocatorGetDefault());

    // The model: the bytes of a valid decoding hold a first part, a second part and the start of
    // a third.
    std::vector<char> bytes(ZEL_BASE64_DECODED_SIZE(length) + 1);
    ZelSizeT decoded = 0;
    bool expect = ZelBase64Decode(text.data(), bytes.data(), &decoded) && decoded > 0;
    std::string second;
    ZelInt64 third = 0;
    if (expect) {
        const std::string all(bytes.data(), decoded);
        const std::size_t a = all.find('\0');
        const std::size_t b = a == std::string::npos || a + 1 >= all.size() ? std::string::npos : all.find('\0', a + 1);
        expect = b != std::string::npos && b + 1 < all.size();
        if (expect) {
            second = all.substr(a + 1, b - a - 1);
            third = std::strtoll(all.c_str() + b + 1, nullptr, 10);
        }
    }
    CHECK(ok == expect);
    if (ok) {
        CHECK(std::string(ZelStringCStr(&user)) == second);
        CHECK(number == third);
    } else {
        CHECK(std::strcmp(ZelStringCStr(&user), "before") == 0);
        CHECK(number == 42);
    }
    ZelStringDestruct(&user);
    return 0;
}
