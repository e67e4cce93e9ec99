#include "TesmoClient/TesmoClientElectron.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Utils/ZelText.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoClientElectron";

// Set by a desktop host that passes its view identifiers as text; this library never sets it.
ZelUint8 gElectronActive = 0;


} // namespace

extern "C" {

ZelBool TesmoClientElectronIsActive(void) { return gElectronActive != 0; }

ZelBool TesmoClientElectronViewIdConvert(const char *text, ZelUint8 handle[4])
{
    if (text == nullptr) return false;
    const char *underscore = std::strchr(text, '_');
    if (underscore == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoClientElectronViewIdConvert ViewID Invalid Format: %s", text);
        return false;
    }
    const std::size_t digits = std::size_t(underscore - text);
    // Padded on the left with zeros to 8 digits; only hexadecimal digits make a window handle.
    char padded[8];
    bool valid = digits <= 8;
    for (std::size_t i = 0; valid && i < 8; ++i) {
        padded[i] = i < 8 - digits ? '0' : text[i - (8 - digits)];
        valid = zel::text::HexValue(padded[i]) >= 0;
    }
    if (!valid) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoClientElectronViewIdConvert ViewID Invalid Window Handle: %s", text);
        return false;
    }
    for (int b = 0; b < 4; ++b) handle[b] = ZelUint8(zel::text::HexValue(padded[2 * b]) * 16 + zel::text::HexValue(padded[2 * b + 1]));
    return true;
}

} // extern "C"
