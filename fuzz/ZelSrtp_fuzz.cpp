// link: zel_cryptopluginsamples zel_base GTest::gtest
// The SRTP plug-in's DecryptRtp and DecryptRtcp on a configured session (AES-128, 80-bit tags).
// The first input byte chooses: bit 0 RTCP, bit 1 a packet we protected ourselves from the rest
// of the input, one byte of it (at the second byte's offset) XORed with the third byte. A packet
// that fails its checks is refused with its log line; a packet left unchanged comes back whole.
#include <cstdint>
#include <cstring>
#include <string>

#include "Samples/CryptoPluginSamples/SrtpPluginTestKit.h"
#include "ZelFuzz.h"
#include "common/ZelLogCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool up = zeltest::SrtpModule::Up();
    CHECK(up);
    if (size < 3) return 0;
    const bool rtcp = (data[0] & 1) != 0;
    const bool ownPacket = (data[0] & 2) != 0;
    std::string body(reinterpret_cast<const char *>(data) + 3, size - 3);

    // A fresh session each time: the replay window does not carry over between inputs.
    zeltest::SrtpPlugInSession plug;
    ZelCryptoSession *session = plug.get();
    CHECK(session != nullptr);
    zeltest::SrtpSuite suite(128, 80, "0123456789abcdef", "saltsaltsalt14");
    CHECK(suite.SetLocal(session) && suite.SetRemote(session));

    std::string packet = body;
    bool unchanged = false;
    if (ownPacket) {
        const std::size_t header = rtcp ? 8 : 12;
        if (body.size() < header) body.resize(header, '\0');
        body[0] = char(0x80); // version 2; no padding, extension or CSRC list to be short of
        std::string wire;
        CHECK(plug.Encrypt(body, &wire, rtcp));
        const std::size_t at = data[1] % wire.size();
        wire[at] = char(wire[at] ^ data[2]);
        unchanged = data[2] == 0;
        packet = wire;
    }
    ZelLogCapture log("all");
    std::string plain;
    const bool ok = plug.Decrypt(packet, &plain, rtcp);
    if (unchanged) {
        CHECK(ok);
        CHECK(plain == body);
    } else if (!ok) {
        const char *text = rtcp ? "Error decrypting srtcp packet: " : "rror decrypting srtp packet: ";
        CHECK(log.Count(text) == 1);
    }
    return 0;
}
