/*
 * Parses the release tag, a text constant, into a packed version word and its dotted text, and
 * brings the module's parts up and down through one counted table. Version start-up parses first
 * and formats second, leaving both results in file-level variables that the getters hand out. The
 * tag getter reads the constant itself, so it needs no start-up.
 */
#include "Utils/ZelUtils.h"

#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelMotionProfile.h"
#include "Utils/ZelNumberParse.h"
#include "Utils/ZelStdCLib.h"
#include "Utils/ZelTokenizer.h"

namespace {

constexpr char kReleaseTag[] = "$Name: RELEASE_4_1_14_10 $";
constexpr ZelSizeT kTextSize = 64;

ZelVersion g_version = 0;
char g_versionText[kTextSize] = "";
ZelInt g_initCount = 0;

const ZelInitTableEntry kTable[] = {
    {ZelVersionInitialize, ZelVersionUninitialize},
    {ZelSourceTypeInitialize, ZelSourceTypeUninitialize},
    {ZelMotionProfileInitialize, ZelMotionProfileUninitialize},
};

} // namespace

extern "C" {

ZelBool ZelUtilsInitialize(void) { return ZelInitTableInitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount); }

void ZelUtilsUninitialize(void) { ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount); }

ZelBool ZelVersionInitialize(void)
{
    char work[kTextSize];
    // Parsing changes its text in place, so it gets a writable copy of the constant.
    ZelStrLCpy(work, kReleaseTag, sizeof work);
    ZelVersionConstructFromString(&g_version, work);
    ZelVersionToCStr(&g_version, g_versionText, sizeof g_versionText);
    return true;
}

// The destructor does nothing, so the word and its text stay readable after shutdown.
void ZelVersionUninitialize(void) { ZelVersionDestruct(&g_version); }

void ZelVersionConstructFromString(ZelVersion *version, char *text)
{
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, text);
    ZelUint fields[4] = {0, 0, 0, 0};
    // Drops everything before the first underscore, here "$Name: RELEASE"; without a token all
    // fields stay 0.
    if (ZelTokenizerNext(&t, "_", false, false) != nullptr) {
        for (ZelUint &field : fields) {
            // "4_1_14_10 $" yields 4, 1, 14 and 10, packed as 0x04010E0A; a fifth number is never
            // read.
            const char *token = ZelTokenizerNext(&t, "_$ ", false, false);
            if (token == nullptr) break;
            field = zel::StrToUint32(token, nullptr);
        }
    }
    ZelTokenizerDestruct(&t);
    *version = fields[0] << 24 | fields[1] << 16 | fields[2] << 8 | fields[3];
}

void ZelVersionDestruct(ZelVersion *) {}

ZelVersion ZelVersionGet(void) { return g_version; }

const char *ZelVersionGetString(void) { return g_versionText; }

char *ZelVersionGetTag(char *buffer, ZelSizeT size)
{
    if (size == 0) return buffer;
    const char *name = kReleaseTag + 7; // after "$Name: "
    ZelSizeT n = 0;
    // n + 1 keeps room for the terminator: size 5 gives "RELE".
    while (n + 1 < size && name[n] != '\0' && name[n] != ' ' && name[n] != '$') {
        buffer[n] = name[n];
        ++n;
    }
    buffer[n] = '\0';
    return buffer;
}

ZelString *ZelVersionToString(const ZelVersion *version, ZelString *string)
{
    const ZelVersion v = *version;
    return ZelStringAssignFormatted(string, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu, v & 0xFFu);
}

char *ZelVersionToCStr(const ZelVersion *version, char *buffer, ZelSizeT size)
{
    const ZelVersion v = *version;
    const ZelInt n = ZelSNPrintf(buffer, size, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu, v & 0xFFu);
    return n >= 0 && static_cast<ZelSizeT>(n) < size ? buffer : nullptr;
}

} // extern "C"
