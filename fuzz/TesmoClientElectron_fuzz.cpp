// link: zel_tesmoclient zel_base
// View identifier texts from a desktop host: accepted only as up to 8 hexadecimal digits before
// the first underscore, and then the handle is those digits' value; a refusal leaves the handle
// as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/ZelOs.h"
#include "TesmoClient/TesmoClientElectron.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelOsInitialize();
    CHECK(up);
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    ZelUint8 handle[4] = {0xa5, 0xa5, 0xa5, 0xa5};
    const bool accepted = TesmoClientElectronViewIdConvert(text.c_str(), handle);
    const std::size_t underscore = text.find('_');
    const std::string digits = underscore == std::string::npos ? "" : text.substr(0, underscore);
    const bool hex = digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    CHECK(accepted == (underscore != std::string::npos && digits.size() <= 8 && hex));
    if (accepted) {
        const unsigned long value = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 16);
        CHECK(((unsigned long)handle[0] << 24 | handle[1] << 16 | handle[2] << 8 | handle[3]) == value);
    } else {
        for (ZelUint8 b : handle) CHECK(b == 0xa5);
    }
    return 0;
}
