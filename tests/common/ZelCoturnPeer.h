// coturn as the STUN server of a test: started on a free loopback port (UDP and TCP), plain STUN
// without authentication or TLS, ready once it answers a Binding request, stopped with the object.
// The test names what is missing through ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver"), ...).
#ifndef ZEL_TESTS_COMMON_COTURN_PEER_H
#define ZEL_TESTS_COMMON_COTURN_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace zeltest {

// A port free on both UDP and TCP of the loopback address; 0 when none was found.
inline int FreeDualPort(bool v6)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int family = v6 ? AF_INET6 : AF_INET;
        sockaddr_storage ss{};
        socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        const int tcp = socket(family, SOCK_STREAM, 0);
        const int udp = socket(family, SOCK_DGRAM, 0);
        int port = 0;
        if (bind(tcp, reinterpret_cast<sockaddr *>(&ss), len) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
            port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
            if (bind(udp, reinterpret_cast<sockaddr *>(&ss), len) != 0) port = 0;
        }
        close(tcp);
        close(udp);
        if (port != 0) return port;
    }
    return 0;
}

// True when a Binding request sent over plain UDP is answered within 200 ms.
inline bool AnswersBinding(bool v6, int port)
{
    const int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage to{};
    socklen_t len;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    }
    const unsigned char request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42, 'r', 'e', 'a', 'd', 'y', '?', 'r', 'e', 'a', 'd', 'y', '?'};
    bool answered = false;
    if (sendto(s, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&to), len) == sizeof request) {
        pollfd p{s, POLLIN, 0};
        unsigned char reply[1500];
        answered = poll(&p, 1, 200) == 1 && recv(s, reply, sizeof reply, 0) >= 20 && reply[0] == 0x01 && reply[1] == 0x01 &&
                   std::memcmp(reply + 8, request + 8, 12) == 0;
    }
    close(s);
    return answered;
}

// A running coturn; ready() tells whether it answered in time.
class Coturn {
public:
    explicit Coturn(bool v6) : v6_(v6), port_(FreeDualPort(v6)), dir_("coturn")
    {
        if (port_ == 0) return;
        PeerProgram program;
        program.argv = {"turnserver", "-n", "--no-auth", "--no-tls", "--no-dtls", "--no-cli",
                        std::string("--listening-ip=") + (v6 ? "::1" : "127.0.0.1"), "--listening-port=" + std::to_string(port_),
                        "--log-file=stdout", "--pidfile=" + dir_.path() + "/turnserver.pid"};
        program.outputPath = dir_.path() + "/turnserver.log";
        program.ready = [v6, port = port_](PeerProcess &) { return AnswersBinding(v6, port); };
        process_ = std::make_unique<PeerProcess>(program);
    }
    bool ready() const { return process_ != nullptr && process_->ready(); }
    int port() const { return port_; }
    std::string host() const { return v6_ ? "::1" : "127.0.0.1"; }

private:
    bool v6_;
    int port_;
    ZelTempDir dir_;
    std::unique_ptr<PeerProcess> process_;
};

} // namespace zeltest

#endif
