// A loopback TCP port that was free a moment ago, for a test server that must name its port
// before it listens.
#ifndef ZEL_TESTS_FREE_PORT_H
#define ZEL_TESTS_FREE_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace zeltest {

inline int FreeLoopbackTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

// Whether a server accepts on the loopback port now (a readiness check; a refusal pauses
// 10 ms so that a caller polling it does not spin).
inline bool LoopbackTcpAccepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (!ok) usleep(10000);
    return ok;
}

// An even loopback port whose successor is free too (RTP and RTCP of a peer that binds them
// itself), for datagrams or streams. They lie below the ephemeral range (32768 up), where any
// unbound socket on the machine takes its local port meanwhile. The start is random: tests in
// parallel processes must not walk the same sequence (a start derived from the process id
// repeats for processes whose ids differ by a few).
inline int FreeLoopbackPortPair(int type = SOCK_DGRAM)
{
    static std::mt19937 pick{std::random_device{}()};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 10000 + 2 * int(pick() % 11000u);
        int fds[2] = {-1, -1};
        bool ok = true;
        for (int i = 0; i < 2 && ok; ++i) {
            fds[i] = socket(AF_INET, type, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port + i));
            ok = fds[i] >= 0 && bind(fds[i], reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
        if (ok) return port;
    }
    return -1;
}

} // namespace zeltest

#endif
