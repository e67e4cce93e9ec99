// A plain UDP socket on loopback standing for a peer of a relay or the receiver of a sending
// program: sends to an address, receives within the patience bound, or takes what is queued.
#ifndef ZEL_TESTS_COMMON_UDP_TEST_PEER_H
#define ZEL_TESTS_COMMON_UDP_TEST_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Transport/ZelSocketAddress.h"
#include "common/ZelTestSync.h"

namespace zeltest {

class UdpPeer {
public:
    UdpPeer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), len), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len), 0);
        port_ = ntohs(a.sin_port);
        text_ = "127.0.0.1:" + std::to_string(port_);
        EXPECT_NE(ZelSocketAddressConstructFromString(&address_, text_.c_str()), nullptr);
    }
    ~UdpPeer() { close(fd_); }
    const ZelSocketAddress *address() const { return &address_; }
    const std::string &text() const { return text_; }
    int port() const { return port_; }
    void SendTo(const ZelSocketAddress &to, const std::string &data)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        std::memcpy(&a.sin_addr, to.ip.address, 4);
        a.sin_port = htons(to.port);
        EXPECT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a), ssize_t(data.size()));
    }
    // The next datagram within the patience bound, or "" when none came.
    std::string Receive()
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(std::chrono::milliseconds(zeltest::kPatience).count())) != 1) return "";
        char buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }

    // Every datagram already waiting, in arrival order, without waiting for more (a sender that
    // has finished left all it sent queued).
    std::vector<std::string> Drain()
    {
        std::vector<std::string> out;
        char buffer[2048];
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.emplace_back(buffer, std::size_t(n));
        return out;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    ZelSocketAddress address_{};
    std::string text_;
};

} // namespace zeltest

#endif
