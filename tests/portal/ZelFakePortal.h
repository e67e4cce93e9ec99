// What the portal tests write to and read from the fake portal (tests/portal/fake_portal.py):
// scripted answers, SOAP envelopes and faults of the user service, and its JSON records of the
// requests it received.
#ifndef ZEL_TESTS_PORTAL_ZELFAKEPORTAL_H
#define ZEL_TESTS_PORTAL_ZELFAKEPORTAL_H

#include <chrono>
#include <memory>
#include <string>

#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelPeerProcess.h"

namespace zeltest::portal {

// Bounds the peer's start and each read of its output: both end at once on a machine that is
// not starved; the bound only ends a test whose peer is gone.
constexpr std::chrono::milliseconds kPeerPatience = std::chrono::seconds(120);

inline const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline const std::string kUserNs = ZELPORTALUSERPROTOCOL_NAMESPACE;

inline std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string Envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"" + kSoapNs + "\" xmlns:u=\"" + kUserNs +
           "\"><soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

inline std::string Fault(const std::string &faultString, const std::string &detail)
{
    return Envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>" + faultString + "</faultstring>" +
                    detail + "</soapenv:Fault>");
}

inline std::string Detail(const std::string &alternative)
{
    return "<detail><u:" + alternative + "><u:ErrorMessage>m</u:ErrorMessage></u:" + alternative + "></detail>";
}

inline std::string Entity(const std::string &id, const std::string &type = "Room", const std::string &name = "Blue")
{
    return "<u:Entity><u:entityID>" + id + "</u:entityID><u:EntityType>" + type + "</u:EntityType><u:displayName>" + name +
           "</u:displayName><u:extension>77</u:extension></u:Entity>";
}

// The value of a header in the fake portal's record of a request ("(none)" when absent).
inline std::string RecordedHeader(const std::string &record, const std::string &name)
{
    const std::string key = "[\"" + name + "\", \"";
    const std::size_t at = record.find(key);
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + key.size();
    return record.substr(start, record.find('"', start) - start);
}

// The fake portal on a free loopback port; answers are taken in the order they were written.
struct FakePortal {
    std::unique_ptr<zeltest::PeerProcess> peer;
    // `args` go to the script (--cert and --key: TLS only).
    explicit FakePortal(std::initializer_list<std::string> args = {})
        : peer(std::make_unique<zeltest::PeerProcess>((std::string(ZEL_PORTAL_PEERS) + "/fake_portal.py").c_str(), args,
                                                      kPeerPatience))
    {
    }
    int port() const { return peer->port(); }
    bool Answer(int status, const std::string &body)
    {
        return peer->Write("{\"status\": " + std::to_string(status) + ", \"body\": " + Json(body) + ", \"headers\": []}\n");
    }
    std::string Record() { return peer->ReadUntil("{", kPeerPatience).value_or(""); }
    // Merges a JSON object into the state of a portal started with --stateful; true once the
    // portal has taken it.
    bool SetState(const std::string &json)
    {
        return peer->Write("{\"state\": " + json + "}\n") && peer->ReadUntil("STATE", kPeerPatience).has_value();
    }
};

} // namespace zeltest::portal

#endif
