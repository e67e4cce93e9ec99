// coturn as a TURN server on loopback for tests: started on free ports with its files in a
// ZelTempDir, ready once it answers a Binding over UDP, killed at teardown. Long-term credentials
// for user "alice" with password "secret" in realm "test.local" unless the extra options say
// otherwise (for example --no-auth, --max-allocate-lifetime=10, --user-quota=1).
#ifndef ZEL_TESTS_COMMON_COTURN_H
#define ZEL_TESTS_COMMON_COTURN_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace zeltest {

class Coturn {
public:
    static constexpr const char *kRealm = "test.local";
    static constexpr const char *kUser = "alice";
    static constexpr const char *kPassword = "secret";

    // A fixed port (the STUN default 3478, say) suits a network namespace of the test's own,
    // where nothing else can hold it; 0 picks a free one.
    // An IPv4 host other than 127.0.0.1 (another loopback address, 127.a.b.c) lets a fixed port
    // be used beside other tests on the machine's own loopback.
    explicit Coturn(const std::vector<std::string> &extra = {}, bool v6 = false, int fixedPort = 0, const char *v4Host = nullptr)
        : v6_(v6), host_(v4Host != nullptr && !v6 ? v4Host : ""), dir_("coturn")
    {
        port_ = fixedPort != 0 ? fixedPort : FreePort(SOCK_STREAM, true);
        const int lo = FreeRangeStart();
        if (port_ == 0 || lo == 0) return;
        PeerProgram program;
        program.argv = {"turnserver", "-n", std::string("--listening-ip=") + Host(), std::string("--relay-ip=") + Host(),
                        "--listening-port=" + std::to_string(port_), "--min-port=" + std::to_string(lo),
                        "--max-port=" + std::to_string(lo + kRelayPorts - 1), "--realm=" + std::string(kRealm),
                        "--no-tls", "--no-dtls", "--no-rfc5780", "--no-cli", "--cli-password=unused",
                        "--allow-loopback-peers", "--no-multicast-peers", "--log-file=stdout", "--simple-log",
                        "--pidfile=" + dir_.path() + "/turnserver.pid", "--userdb=" + dir_.path() + "/turndb"};
        bool noAuth = false;
        for (const std::string &e : extra) noAuth = noAuth || e == "--no-auth";
        if (!noAuth) {
            program.argv.push_back("--lt-cred-mech");
            program.argv.push_back(std::string("--user=") + kUser + ":" + kPassword);
        }
        program.argv.insert(program.argv.end(), extra.begin(), extra.end());
        program.outputPath = dir_.path() + "/turnserver.log";
        program.ready = [this](PeerProcess &) { return AnswersBinding(); };
        process_ = std::make_unique<PeerProcess>(program);
    }

    bool ready() const { return process_ != nullptr && process_->ready(); }
    int port() const { return port_; }
    const char *Host() const { return v6_ ? "::1" : !host_.empty() ? host_.c_str() : "127.0.0.1"; }
    std::string Address() const { return v6_ ? "[::1]:" + std::to_string(port_) : Host() + (":" + std::to_string(port_)); }
    std::string logPath() const { return dir_.path() + "/turnserver.log"; }

private:
    static constexpr int kRelayPorts = 16;

    void Fill(sockaddr_storage *ss, socklen_t *len, int port) const
    {
        std::memset(ss, 0, sizeof *ss);
        if (v6_) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            *len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(ss);
            a->sin_family = AF_INET;
            if (host_.empty() || inet_pton(AF_INET, host_.c_str(), &a->sin_addr) != 1) a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(static_cast<uint16_t>(port));
            *len = sizeof *a;
        }
    }

    // A port free for UDP (and TCP when both) on the loopback address; 0 when none was found.
    int FreePort(int type, bool both) const
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            sockaddr_storage ss;
            socklen_t len;
            Fill(&ss, &len, 0);
            const int first = socket(ss.ss_family, type, 0);
            int port = 0;
            if (bind(first, reinterpret_cast<sockaddr *>(&ss), len) == 0 &&
                getsockname(first, reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
                port = ntohs(v6_ ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
                if (both) {
                    const int second = socket(ss.ss_family, SOCK_DGRAM, 0);
                    if (bind(second, reinterpret_cast<sockaddr *>(&ss), len) != 0) port = 0;
                    close(second);
                }
            }
            close(first);
            if (port != 0) return port;
        }
        return 0;
    }

    // The first of kRelayPorts UDP ports that are free now, picked among a few random starts.
    int FreeRangeStart() const
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int start = 40000 + (FreePort(SOCK_DGRAM, false) % 20000);
            bool free = start + kRelayPorts < 65536;
            for (int p = start; free && p < start + kRelayPorts; ++p) {
                sockaddr_storage ss;
                socklen_t len;
                Fill(&ss, &len, p);
                const int s = socket(ss.ss_family, SOCK_DGRAM, 0);
                free = bind(s, reinterpret_cast<sockaddr *>(&ss), len) == 0;
                close(s);
            }
            if (free) return start;
        }
        return 0;
    }

    // True when a Binding request sent over plain UDP is answered within 200 ms.
    bool AnswersBinding() const
    {
        sockaddr_storage to;
        socklen_t len;
        Fill(&to, &len, port_);
        const int s = socket(to.ss_family, SOCK_DGRAM, 0);
        const unsigned char request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42, 't', 'u', 'r', 'n', 'r', 'e', 'a', 'd', 'y', '?', '?', '?'};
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

    bool v6_;
    std::string host_; // empty: the loopback address of the family
    ZelTempDir dir_;
    int port_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

} // namespace zeltest

#endif
