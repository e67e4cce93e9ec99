// The TesmoProxy transports' test bed: the real TCP transport on a conference-server socket
// engine thread, and the fake TesmoProxy server (tests/csproxy/fake_tesmoproxy.py) with its
// reports read as JSON lines, plain or over TLS with a per-run certificate.
#ifndef ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_TEST_BED_H
#define ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_TEST_BED_H

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelTcpTransport.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "cstls/ZelCsTlsPeers.h"

namespace zeltest {

class ProxyTcpBase {
public:
    ProxyTcpBase()
    {
        EXPECT_TRUE(ZelCsTesmoProxyInitialize());
        engineUp_ = ZelCsSocketEngineConstruct(&engine_, "ProxyTestEngine", ZelThreadGetPriorityNormal());
        EXPECT_TRUE(engineUp_);
        if (!engineUp_) return;
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine_)};
        tcpUp_ = ZelTcpTransportConstruct(&tcp_, engines, 1, ZelAllocatorGetDefault()) != nullptr;
        EXPECT_TRUE(tcpUp_);
    }
    ~ProxyTcpBase()
    {
        if (engineUp_) ZelCsSocketEngineStop(&engine_);
        if (tcpUp_) ZelTcpTransportDestruct(&tcp_);
        if (engineUp_) ZelCsSocketEngineDestruct(&engine_);
        ZelCsTesmoProxyUninitialize();
    }
    ProxyTcpBase(const ProxyTcpBase &) = delete;
    ProxyTcpBase &operator=(const ProxyTcpBase &) = delete;
    bool up() const { return tcpUp_; }
    ZelTransport *T() { return ZelTcpTransportGetTransport(&tcp_); }

private:
    ZelCsSocketEngine engine_{};
    ZelTcpTransport tcp_{};
    bool engineUp_ = false, tcpUp_ = false;
};

// One report of the fake.
struct ProxyReport {
    int conn = 0;
    long type = -1; // -1: an event line
    unsigned long param = 0;
    std::string body;  // decoded from hex
    std::string event; // "open", "closed", "malformed", a command's name
};

inline std::string FromHex(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
        out.push_back(digits[ch >> 4]);
        out.push_back(digits[ch & 15]);
    }
    return out;
}

// The few fields of the fake's flat JSON lines (its bodies are hex, so no escapes occur).
inline std::optional<ProxyReport> ParseReport(const std::string &line)
{
    if (line.empty() || line[0] != '{') return std::nullopt;
    auto field = [&](const std::string &name) -> std::optional<std::string> {
        const std::string key = "\"" + name + "\": ";
        const std::size_t at = line.find(key);
        if (at == std::string::npos) return std::nullopt;
        std::size_t from = at + key.size(), to;
        if (line[from] == '"') {
            to = line.find('"', ++from);
        } else {
            to = line.find_first_of(",}", from);
        }
        return line.substr(from, to - from);
    };
    ProxyReport r;
    if (auto v = field("conn")) r.conn = std::stoi(*v);
    if (auto v = field("type")) r.type = std::stol(*v);
    if (auto v = field("param")) r.param = std::stoul(*v);
    if (auto v = field("body")) r.body = FromHex(*v);
    if (auto v = field("event")) r.event = *v;
    if (auto v = field("command")) r.event = *v;
    return r;
}

class FakeTesmoProxy {
public:
    // knobs: "--open", "refuse" ...; tls: certificate and key files, or empty.
    explicit FakeTesmoProxy(std::vector<std::string> knobs = {}, const std::string &cert = {}, const std::string &key = {})
    {
        PeerProgram p;
        p.argv = {"/usr/bin/python3", std::string(ZEL_CSPROXY_PEERS) + "/fake_tesmoproxy.py", "--lifetime", "60"};
        p.argv.insert(p.argv.end(), knobs.begin(), knobs.end());
        if (!cert.empty()) p.argv.insert(p.argv.end(), {"--tls", cert, key});
        peer_ = std::make_unique<PeerProcess>(std::move(p));
        if (peer_->port() == 0) return;
        const std::optional<std::string> echo = peer_->ReadUntil("ECHO ", std::chrono::seconds(10));
        if (echo) echoPort_ = std::stoi(echo->substr(5));
    }
    bool up() const { return peer_->port() != 0 && echoPort_ != 0; }
    int port() const { return peer_->port(); }
    int echoPort() const { return echoPort_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string EchoAddress() const { return "127.0.0.1:" + std::to_string(echoPort_); }
    bool Command(const std::string &line) { return peer_->Write(line + "\n") && Next([&](const ProxyReport &r) { return r.type < 0 && !r.event.empty() && line.rfind(r.event, 0) == 0; }).has_value(); }

    // The first report, in the order the fake made them, that the predicate accepts and no
    // earlier call took; the ones passed over stay for later calls.
    template <typename P> std::optional<ProxyReport> Next(P accept, std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
            if (accept(*it)) {
                ProxyReport r = *it;
                backlog_.erase(it);
                return r;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            const std::string line = peer_->ReadLine(left);
            if (line.empty()) return std::nullopt;
            std::optional<ProxyReport> r = ParseReport(line);
            if (!r) continue;
            if (accept(*r)) return r;
            backlog_.push_back(*r);
        }
    }
    std::optional<ProxyReport> NextMessage(long type) { return Next([type](const ProxyReport &r) { return r.type == type; }); }
    std::optional<ProxyReport> NextEvent(const std::string &event) { return Next([&](const ProxyReport &r) { return r.event == event; }); }

    // Every message report of a type that came before the next call can see it.
    std::vector<ProxyReport> Messages(long type)
    {
        std::vector<ProxyReport> out;
        for (const ProxyReport &r : backlog_)
            if (r.type == type) out.push_back(r);
        return out;
    }

private:
    std::deque<ProxyReport> backlog_;
    std::unique_ptr<PeerProcess> peer_;
    int echoPort_ = 0;
};

} // namespace zeltest

#endif
