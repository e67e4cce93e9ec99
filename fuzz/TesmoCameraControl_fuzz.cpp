// link: zel_tesmoclient zel_base
// Camera-control messages from remote participants through the endpoint's dispatch to its one
// local camera (which lets itself be steered): a message for an unknown target is refused and
// moves nothing; one for the camera, whatever its values (non-finite, extreme), leaves its
// positions numbers in [0, 1].
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoLocalCameraControlInternal.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "ZelFeccFuzz.h"
#include "ZelFuzz.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace {

// One endpoint with one listed camera, for the whole run.
struct Rig {
    zeltest::VideoCapturerTestPlatform platform;
    zeltest::VideoCapturerScript script;
    ZelVideoCapturer capturer{};
    TesmoEndpoint endpoint{};
    TesmoLocalCamera camera{};
    bool ok = false;
    Rig()
    {
        script.entries = {{640, 480, 33333333, 33333333, {"I420"}}};
        if (!TesmoEndpointInitialize()) return;
        if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr) return;
        ZelString id;
        ZelStringConstructCStr(&id, "camera-0", ZelAllocatorGetDefault());
        const bool made = ZelVideoCapturerConstruct(&capturer, &id, &script, ZelAllocatorGetDefault()) != nullptr;
        ZelStringDestruct(&id);
        if (!made || TesmoLocalCameraConstruct(&camera, &endpoint, &capturer, ZelAllocatorGetDefault()) == nullptr) return;
        ok = TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, TESMO_DEVICESTATE_Added) &&
             TesmoLocalCameraAllowRemoteCameraControl(&camera, true);
    }
    void Positions(double out[3])
    {
        auto *p = static_cast<TesmoLocalCameraImpl *>(ZelSharedPtrGet(&camera));
        TesmoDigitalPtzGetPositions_(&p->ptz, &out[0], &out[1], &out[2]);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Rig *rig = new Rig;  // lives for the process: the fuzzer never ends it
    CHECK(rig->ok);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelFuzzReader in{data, size};
    while (in.size > 0) {
        // The target: the camera's own id, or a text of up to 15 bytes from the input.
        const std::uint8_t pick = in.Get<std::uint8_t>();
        std::string target;
        if (pick % 4 != 0) {
            const std::size_t n = pick % 16 < in.size ? pick % 16 : in.size;
            target.assign(reinterpret_cast<const char *>(in.data), n);
            in.data += n;
            in.size -= n;
            target = target.c_str();  // a text ends at its first zero byte
        } else {
            target = TesmoLocalCameraGetControlId_(&rig->camera);
        }
        const bool known = target == TesmoLocalCameraGetControlId_(&rig->camera);
        ZelVector_ZelFeccCommand commands;
        ZelVector_ZelFeccCommandConstruct(&commands, a);
        ZelFuzzReadFeccCommands(in, a, &commands);
        ZelString id;
        ZelStringConstructCStr(&id, target.c_str(), a);
        ZelFeccMessage message;
        CHECK(ZelFeccMessageConstruct(&message, "participant", "user", false, nullptr, &id, &commands, a) != nullptr);
        double before[3], after[3];
        rig->Positions(before);
        const ZelBool taken = TesmoEndpointProcessRemoteFecc_(&rig->endpoint, &message);
        rig->Positions(after);
        if (!known) {
            CHECK(!taken);
            for (int i = 0; i < 3; ++i) CHECK(std::memcmp(&before[i], &after[i], sizeof before[i]) == 0);
        }
        for (double p : after) CHECK(std::isfinite(p) && p >= 0.0 && p <= 1.0);
        ZelSharedPtrDestruct(&message);
        ZelStringDestruct(&id);
        ZelVector_ZelFeccCommandDestruct(&commands);
    }
    return 0;
}
