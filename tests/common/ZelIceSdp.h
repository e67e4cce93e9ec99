// The few session-description lines two ICE agents exchange, read and written for tests: the
// credentials (a=ice-ufrag, a=ice-pwd) and the candidates (a=candidate) of one media stream, turned
// into the transport addresses ICE streams take, and our side's description for the other agent.
#ifndef ZEL_TESTS_COMMON_ICE_SDP_H
#define ZEL_TESTS_COMMON_ICE_SDP_H

#include <sstream>
#include <string>
#include <vector>

#include "Transport/ZelTransportAddress.h"

namespace zeltest {

struct IceSdp {
    struct Candidate {
        std::string foundation;
        unsigned component = 0;
        std::string transport; // "UDP", "TCP"
        ZelUint32 priority = 0;
        std::string ip;
        int port = 0;
        std::string type;    // host, srflx, prflx, relay
        std::string tcpType; // active, passive, so; empty for UDP
    };
    std::string ufrag, password;
    std::vector<Candidate> candidates;
    std::vector<std::string> mediaLines; // m= and c= lines, kept for the description we answer with

    // From the lines of a description; a line may carry a "SDP " prefix.
    static IceSdp Parse(const std::vector<std::string> &lines)
    {
        IceSdp out;
        for (std::string line : lines) {
            if (line.rfind("SDP ", 0) == 0) line = line.substr(4);
            if (line.rfind("m=", 0) == 0 || line.rfind("c=", 0) == 0) out.mediaLines.push_back(line);
            if (line.rfind("a=ice-ufrag:", 0) == 0) out.ufrag = line.substr(12);
            if (line.rfind("a=ice-pwd:", 0) == 0) out.password = line.substr(10);
            if (line.rfind("a=candidate:", 0) != 0) continue;
            std::istringstream in(line.substr(12));
            Candidate c;
            std::string typ, key, value;
            in >> c.foundation >> c.component >> c.transport >> c.priority >> c.ip >> c.port >> typ >> c.type;
            while (in >> key >> value) {
                if (key == "tcptype") c.tcpType = value;
            }
            out.candidates.push_back(c);
        }
        return out;
    }

    // The transport addresses of a component's candidates (all when leaveOut is empty, else all but
    // the one at that address), with foundation, priority, type and TCP type, on the transport.
    void Addresses(unsigned component, ZelTransport *transport, ZelVector_ZelTransportAddress *out, ZelAllocator *allocator,
                   const std::string &leaveOut = "") const
    {
        for (const Candidate &c : candidates) {
            if (c.component != component || c.ip + ":" + std::to_string(c.port) == leaveOut) continue;
            const std::string text = c.ip + ":" + std::to_string(c.port);
            ZelTransportAddress a;
            if (ZelTransportAddressConstructFromString(&a, transport, text.c_str(), text.size()) == nullptr) continue;
            ZelTransportAddressSetFoundation(&a, c.foundation.c_str(), allocator);
            ZelTransportAddressSetPriority(&a, c.priority);
            ZelTransportAddressSetType(&a, c.type == "srflx"   ? ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive
                                           : c.type == "prflx" ? ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive
                                           : c.type == "relay" ? ZEL_TRANSPORTADDRESS_TYPE_Relayed
                                                               : ZEL_TRANSPORTADDRESS_TYPE_Host);
            if (c.tcpType == "active") ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
            if (c.tcpType == "passive") ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive);
            if (c.tcpType == "so") ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen);
            ZelVector_ZelTransportAddressPushBack(out, &a);
            ZelTransportAddressDestruct(&a);
        }
    }

    // One candidate line of ours.
    static std::string CandidateLine(const ZelTransportAddress *a, unsigned component)
    {
        char ip[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
        const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a);
        ZelIpAddressAsStr(&sa->ip, ip, sizeof ip);
        const ZelTransportAddressConnectionMode *mode = ZelTransportAddressGetConnectionMode(a);
        std::string line = "a=candidate:" + std::string(ZelStringCStr(ZelTransportAddressGetFoundation(a))) + " " +
                           std::to_string(component) + (mode != nullptr ? " TCP " : " UDP ") +
                           std::to_string(*ZelTransportAddressGetPriority(a)) + " " + ip + " " + std::to_string(sa->port) + " typ host";
        if (mode != nullptr) {
            line += *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active    ? " tcptype active"
                    : *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive ? " tcptype passive"
                                                                           : " tcptype so";
        }
        return line;
    }
};

} // namespace zeltest

#endif
