// Transport information names the interface a media connection's traffic leaves through: inside
// a network namespace of its own, two connections bound to the two ends of a veth pair report
// "mcv0" and "mcv1" (wired ethernet) for both components. Needs root and iproute2 (as CI has).
#include <gtest/gtest.h>

#include <string>

#include "MediaPayload/ZelMediaConnectionTransportInfo.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"

namespace mediaconnectionveth_test {

// "" when both records of the connection name the interface; else what differs.
std::string CheckRecords(ZelMediaConnection *mc, const std::string &interfaceName, const std::string &localIp)
{
    ZelVector_ZelMediaConnectionTransportInfo infos;
    ZelVector_ZelMediaConnectionTransportInfoConstruct(&infos, ZelAllocatorGetDefault());
    std::string failure;
    // The size is read only when the query succeeded. Two records are expected, one for each
    // component of the connection.
    if (!ZelMediaConnectionGetTransportInfo(mc, &infos) || ZelVector_ZelMediaConnectionTransportInfoSize(&infos) != 2) failure = "no records";
    // The loop stops at the first mismatch, so the text returned describes one difference and is
    // not overwritten by a later record.
    for (const ZelMediaConnectionTransportInfo *r = infos.begin; failure.empty() && r != infos.end; ++r) {
        const std::string name = ZelStringCStr(&r->interfaceName);
        const std::string text = ZelStringCStr(&r->internalLocalAddressText);
        if (!r->valid) failure = "record not valid";
        else if (name != interfaceName) failure = "interface " + name + " instead of " + interfaceName;
        else if (r->interfaceType != ZEL_NETWORKINTERFACETYPE_WiredEthernet) failure = "interface type " + std::to_string(r->interfaceType);
        else if (text.rfind(localIp + ":", 0) != 0) failure = "local address " + text;
    }
    ZelVector_ZelMediaConnectionTransportInfoDestruct(&infos);
    return failure;
}

TEST(MediaConnectionVeth, TransportInformationNamesTheInterfaceOfEachEnd)
{
    const std::string result = zeltest::RunInNetworkNamespace([]() -> std::string {
        // The order matters: the first command creates both ends, which must exist before they can
        // take an address or be set up. The chain stops at the first command that fails.
        if (!zeltest::Shell("ip link add mcv0 type veth peer name mcv1") || !zeltest::Shell("ip addr add 10.79.0.1/24 dev mcv0") ||
            !zeltest::Shell("ip addr add 10.79.0.2/24 dev mcv1") || !zeltest::Shell("ip link set mcv0 up") ||
            !zeltest::Shell("ip link set mcv1 up"))
            return "skip: veth pairs cannot be configured here";
        // Comes after the links have addresses and are up, so whatever the modules read about
        // interfaces at start can include both ends.
        zeltest::InitializeNetworkInterfaceModules();
        std::string failure;
        {
            zeltest::MediaConnectionBed bed;
            if (!bed.ok()) return "test bed";
            ZelConnection la, lb;
            // Port 0 fixes no port in the test, which is why CheckRecords compares the local
            // address up to the colon.
            if (!bed.Describe(&la, ZEL_CONNECTION_PROFILE_AVPF, {}, {}, "10.79.0.1:0") ||
                !bed.Describe(&lb, ZEL_CONNECTION_PROFILE_AVPF, {}, {}, "10.79.0.2:0"))
                return "descriptions";
            zeltest::MediaConnectionOwner oa, ob;
            ZelMediaConnection a, b;
            if (bed.Make(&a, &oa, &la, 0xA) == nullptr || bed.Make(&b, &ob, &lb, 0xB) == nullptr) return "construction";
            ZelConnectionDestruct(&la);
            ZelConnectionDestruct(&lb);
            ZelConnection ra, rb;
            // Both ends gather before either description is taken, and the descriptions are then
            // crossed: a connects to rb, b to ra.
            if (!ZelMediaConnectionGatherAddresses(&a, nullptr) || !ZelMediaConnectionGatherAddresses(&b, nullptr) ||
                !zeltest::MediaConnectionBed::RemoteOf(&a, &ra) || !zeltest::MediaConnectionBed::RemoteOf(&b, &rb))
                return "gathering";
            // Recorded instead of returned, so that the four destructs below still run.
            if (!ZelMediaConnectionConnect(&a, &rb, false, 0, nullptr) || !ZelMediaConnectionConnect(&b, &ra, false, 0, nullptr))
                failure = "connecting";
            if (failure.empty()) failure = CheckRecords(&a, "mcv0", "10.79.0.1");
            if (failure.empty()) failure = CheckRecords(&b, "mcv1", "10.79.0.2");
            ZelConnectionDestruct(&ra);
            ZelConnectionDestruct(&rb);
            ZelMediaConnectionDestruct(&a);
            ZelMediaConnectionDestruct(&b);
        }
        return failure;
    });
    // The condition holds for an empty result and for an ordinary failure text alike; both go on
    // to the comparison below, which prints the stage or record that failed.
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace mediaconnectionveth_test
