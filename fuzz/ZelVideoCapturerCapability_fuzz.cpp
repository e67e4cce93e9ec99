// link: zel_devicemanager zel_videocommon zel_base
// A camera's capability entries from arbitrary sizes, intervals and format texts, through the
// capturer's construction: whatever the entries, the capabilities come out unique and in their
// orders, every kept range is a valid interval range whose formats are unique and in preference
// order, and a start at the smallest size with interval 0 takes the shortest minimum interval.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "DeviceManager/ZelVideoCapturerPlatform.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Video/Common/ZelVideoFrameConvert.h"
#include "ZelFuzz.h"

namespace {

// Unread rest of the fuzz input. It travels as the opaque data argument of
// ZelVideoCapturerConstruct and is used up by the Construct hook.
struct Entries {
    const std::uint8_t *data;
    std::size_t size;
};

// Reads past the end are harmless: a short input fills the leading bytes of the value and leaves
// the others zero, so with 3 bytes left a 4-byte integer has a zero last byte.
template <class T>
T Take(Entries &in)
{
    T v{};
    const std::size_t n = std::min(sizeof v, in.size);
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(&v, in.data, n);
    in.data += n;
    in.size -= n;
    return v;
}

// Sizes and intervals come mostly from small tables so that entries meet; a flag byte picks raw
// values instead.
ZelBool Construct(ZelVideoCapturer *c, void *data)
{
    static const char *const kFormats[] = {"NV21", "YV12", "I420", "NULL", "NV12", "MJPG", "ARGB", "", "12", "yuvu"};
    static const std::int32_t kSizes[] = {0, 1, 160, 320, 640, -1};
    static const std::int64_t kIntervals[] = {0, 1, 16666667, 33333333, 100000000, 0x7FFFFFFFFFFFFFFFLL, -5};
    auto *in = static_cast<Entries *>(data);
    // The flag byte alone shrinks the input on each pass, so the loop ends even when the last
    // entry is cut short.
    while (in->size != 0) {
        const std::uint8_t flags = Take<std::uint8_t>(*in);
        std::int32_t w, h;
        std::int64_t maxI, minI;
        char text[5] = {};
        if (flags & 1) {
            w = Take<std::int32_t>(*in);
            h = Take<std::int32_t>(*in);
        } else {
            // One byte gives both sizes, the low nibble the width: 0x43 gives 320 by 640.
            const std::uint8_t s = Take<std::uint8_t>(*in);
            w = kSizes[(s & 0x0F) % 6];
            h = kSizes[(s >> 4) % 6];
        }
        if (flags & 2) {
            maxI = Take<std::int64_t>(*in);
            minI = Take<std::int64_t>(*in);
        } else {
            const std::uint8_t s = Take<std::uint8_t>(*in);
            // The two nibbles are independent, so the minimum may exceed the maximum: 0x32 gives
            // maximum 16666667 and minimum 33333333.
            maxI = kIntervals[(s & 0x0F) % 7];
            minI = kIntervals[(s >> 4) % 7];
        }
        if (flags & 4) {
            for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(Take<std::uint8_t>(*in));
        } else {
            // The high nibble picks the name, wrapping after ten: 0x50 gives MJPG, 0xA0 gives NV21
            // again. Copying at most 4 characters keeps the zero in text[4].
            std::strncpy(text, kFormats[(flags >> 4) % 10], 4);
        }
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, text);
        ZelVideoCapturerAndroidAddCapability_(c, w, h, maxI, minI, &f, text);
    }
    return true;
}

ZelBool Start(ZelVideoCapturer *) { return true; }

const ZelVideoCapturerPlatformHooks kHooks = {Construct, nullptr, Start, nullptr, nullptr, nullptr, nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up once per process. The hooks have to be in place before the first capturer is
    // constructed, since the entries are added from there.
    static const bool up = ZelOsInitialize() && ZelVideoCapturerInitialize() &&
                           ZelVideoCapturerPlatformSetHooks_(&kHooks) == nullptr;
    CHECK(up);
    Entries in{data, size};
    ZelString id;
    ZelStringConstructCStr(&id, "fuzz", ZelAllocatorGetDefault());
    ZelVideoCapturer c;
    CHECK(ZelVideoCapturerConstruct(&c, &id, &in, ZelAllocatorGetDefault()) != nullptr);
    const ZelVideoCapturerCapability *caps = c.capabilities.begin;
    const std::size_t n = static_cast<std::size_t>(c.capabilities.end - caps);
    for (std::size_t i = 0; i < n; ++i) {
        // A strict order between neighbours rules out duplicates as well as misplacement.
        if (i > 0) CHECK(ZelVideoCapturerCapabilityLess(&caps[i - 1], &caps[i]));
        const ZelVideoCapturerFrameIntervalRange *r = caps[i].ranges.begin;
        const std::size_t k = static_cast<std::size_t>(caps[i].ranges.end - r);
        CHECK(k >= 1);
        for (std::size_t j = 0; j < k; ++j) {
            CHECK(r[j].minFrameInterval >= 1 && r[j].minFrameInterval <= r[j].maxFrameInterval);
            // The interval table offers this largest 64-bit value on purpose; no kept range may
            // still end at it.
            CHECK(r[j].maxFrameInterval < 0x7FFFFFFFFFFFFFFFLL);
            CHECK(r[j].step == 10000);
            if (j > 0) CHECK(ZelVideoCapturerFrameIntervalRangeLess(&r[j - 1], &r[j]));
            const ZelMediaFormat *f = r[j].formats.begin;
            const std::size_t m = static_cast<std::size_t>(r[j].formats.end - f);
            CHECK(m >= 1);
            for (std::size_t a = 0; a < m; ++a) {
                for (std::size_t b = a + 1; b < m; ++b) {
                    CHECK(f[a].code != f[b].code);
                    // The unsigned cast turns a negative index into a huge one, so such a format
                    // has to follow those with a real index. Equal indexes pass, as the codes
                    // already differ.
                    CHECK(static_cast<ZelUint>(ZelVideoFrameGetConvertibleFormatIndex(&f[a])) <=
                          static_cast<ZelUint>(ZelVideoFrameGetConvertibleFormatIndex(&f[b])));
                }
            }
        }
    }
    if (n != 0) {
        CHECK(ZelVideoCapturerStart(&c, caps[0].width, caps[0].height, 0, nullptr, nullptr, nullptr));
        CHECK(c.configuration.frameInterval == ZelVideoCapturerCapabilityGetMinFrameInterval(&caps[0]));
        // The chosen interval and format must belong together in one range, not merely each occur
        // somewhere in the capability.
        CHECK(ZelVideoCapturerCapabilityFindRange(&caps[0], c.configuration.frameInterval, &c.configuration.format) != nullptr);
    } else {
        // The Start hook accepts everything, so this refusal has to come from the capturer having
        // no capabilities.
        CHECK(!ZelVideoCapturerStart(&c, 0, 0, 0, nullptr, nullptr, nullptr));
    }
    ZelVideoCapturerDestruct(&c);
    ZelStringDestruct(&id);
    return 0;
}
