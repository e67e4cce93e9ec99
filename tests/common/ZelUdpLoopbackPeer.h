// Loopback UDP for tests that feed RTP to a peer program: a free port, whether a peer has bound
// it yet, sending packets with Transport/ZelSocket, and the files the peer writes.
#ifndef ZEL_TESTS_COMMON_UDP_LOOPBACK_PEER_H
#define ZEL_TESTS_COMMON_UDP_LOOPBACK_PEER_H

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketAddress.h"

namespace zeltest {

inline bool UdpPortBound(int port)
{
    std::ifstream in("/proc/net/udp");
    char needle[16];
    std::snprintf(needle, sizeof needle, ":%04X ", unsigned(port));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(needle) != std::string::npos;
}

// A loopback port free now (an even one, for peers that put RTCP on the next).
inline int FreeUdpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        ZelSocket s;
        if (ZelSocketConstruct(&s, AF_INET, SOCK_DGRAM, 0) == nullptr) return -1;
        ZelSocketAddress any;
        ZelSocketAddressConstructFromString(&any, "127.0.0.1:0");
        ZelSocketBind(&s, &any);
        ZelSocketAddress local;
        ZelSocketGetLocalAddress(&s, &local);
        ZelSocketClose(&s);
        const int port = local.port;
        if (port % 2 == 0 && port < 65000 && !UdpPortBound(port + 1)) return port;
    }
    return -1;
}

inline void SendAll(const std::vector<std::vector<ZelUint8>> &packets, int port)
{
    ZelSocket s;
    ASSERT_NE(ZelSocketConstruct(&s, AF_INET, SOCK_DGRAM, 0), nullptr);
    ZelSocketAddress to;
    ASSERT_NE(ZelSocketAddressConstructFromString(&to, ("127.0.0.1:" + std::to_string(port)).c_str()), nullptr);
    for (const auto &p : packets) {
        ZelUint sent = 0;
        EXPECT_EQ(ZelSocketSendTo(&s, p.data(), ZelUint(p.size()), 0, &sent, &to), ZEL_SOCKETSTATUS_Ok);
    }
    ZelSocketClose(&s);
}

inline std::uintmax_t SizeOf(const std::string &path)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

inline std::vector<char> Contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace zeltest

#endif
