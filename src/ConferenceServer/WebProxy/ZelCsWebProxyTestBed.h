// The web-proxy transport's test bed: tinyproxy or squid on a free loopback port, and the real TCP
// transport on a conference-server socket engine thread of its own under the transport.
#ifndef ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_TEST_BED_H
#define ZEL_CONFERENCESERVER_WEBPROXY_CS_WEB_PROXY_TEST_BED_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Transport/ZelTcpTransport.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace zeltest {

// A port nobody listens on right now.
inline int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

inline bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (!ok) poll(nullptr, 0, 10);
    return ok;
}

// tinyproxy on a free loopback port, optionally with Basic authentication.
inline std::unique_ptr<PeerProcess> StartTinyproxy(const ZelTempDir &dir, bool basic, int *port)
{
    *port = FreePort();
    const std::string conf = dir.path() + (basic ? "/basic.conf" : "/open.conf");
    std::ofstream(conf) << "Port " << *port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                        << (basic ? "BasicAuth user pass\n" : "");
    PeerProgram p;
    p.argv = {"tinyproxy", "-d", "-c", conf};
    p.outputPath = conf + ".log";
    const int at = *port;
    p.ready = [at](zeltest::PeerProcess &) { return Accepts(at); };
    return std::make_unique<PeerProcess>(std::move(p));
}

// squid on a free loopback port asking for authentication: NTLM (squid's fake NTLM helper, which
// takes any NTLM user and challenges without target information) when ntlm, and Basic for
// user:pass when basic, offered in that order. Run as root, squid serves as its own user: the
// directory is opened to it.
inline std::unique_ptr<PeerProcess> StartSquid(const ZelTempDir &dir, bool ntlm, bool basic, int *port)
{
    *port = FreePort();
    const std::string d = dir.path() + (ntlm ? (basic ? "/squid-both" : "/squid-ntlm") : "/squid-basic");
    mkdir(d.c_str(), 0777);
    chmod(dir.path().c_str(), 0777);
    chmod(d.c_str(), 0777);
    std::ofstream(d + "/passwd") << "user:$apr1$zeltestA$lqCYKyNxjOFff.3Akhkty.\n"; // "pass"
    std::ofstream conf(d + "/squid.conf");
    conf << "http_port 127.0.0.1:" << *port << "\nvisible_hostname zeltest\npid_filename none\ncache_log " << d
         << "/cache.log\naccess_log stdio:" << d << "/access.log\ncache deny all\ncache_mem 1 MB\ncoredump_dir " << d
         << "\npinger_enable off\nshutdown_lifetime 0 seconds\n";
    if (ntlm) conf << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n";
    if (basic)
        conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << d
             << "/passwd\nauth_param basic children 2\nauth_param basic realm zeltest\n";
    conf << "acl authenticated proxy_auth REQUIRED\nhttp_access allow authenticated\nhttp_access deny all\n";
    conf.close();
    PeerProgram p;
    p.argv = {"squid", "-N", "-f", d + "/squid.conf"};
    p.outputPath = d + "/squid.out";
    const int at = *port;
    p.ready = [at](zeltest::PeerProcess &) { return Accepts(at); };
    return std::make_unique<PeerProcess>(std::move(p));
}

class WebProxyBed {
public:
    WebProxyBed()
    {
        EXPECT_TRUE(ZelCsWebProxyInitialize());
        engineUp_ = ZelCsSocketEngineConstruct(&engine_, "WebProxyTestEngine", ZelThreadGetPriorityNormal());
        if (!engineUp_) return;
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine_)};
        tcpUp_ = ZelTcpTransportConstruct(&tcp_, engines, 1, ZelAllocatorGetDefault()) != nullptr;
    }
    ~WebProxyBed()
    {
        if (engineUp_) ZelCsSocketEngineStop(&engine_);
        if (tcpUp_) ZelTcpTransportDestruct(&tcp_);
        if (engineUp_) ZelCsSocketEngineDestruct(&engine_);
        ZelCsWebProxyUninitialize();
    }
    WebProxyBed(const WebProxyBed &) = delete;
    WebProxyBed &operator=(const WebProxyBed &) = delete;
    bool up() const { return tcpUp_; }
    ZelTransport *Tcp() { return ZelTcpTransportGetTransport(&tcp_); }

private:
    ZelCsSocketEngine engine_{};
    ZelTcpTransport tcp_{};
    bool engineUp_ = false, tcpUp_ = false;
};

} // namespace zeltest

#endif
