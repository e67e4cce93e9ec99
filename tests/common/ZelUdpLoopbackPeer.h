// Loopback UDP for tests that feed RTP to a peer program: GStreamer decoding RTP on a port of
// its own, sending packets with Transport/ZelSocket, and the files the peer writes.
#ifndef ZEL_TESTS_COMMON_UDP_LOOPBACK_PEER_H
#define ZEL_TESTS_COMMON_UDP_LOOPBACK_PEER_H

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketAddress.h"
#include "common/ZelPeerProcess.h"

namespace zeltest {

// The socket inodes a process holds.
inline std::set<std::string> SocketsOf(const std::string &process)
{
    std::set<std::string> inodes;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + process + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link;
        const std::string target = std::filesystem::read_symlink(it->path(), link).string();
        if (!link && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The local port of an IPv4 UDP socket a child process holds of its own (not one it has from
// this process: until its exec a child holds every descriptor of ours), 0 while it holds none.
// A peer told to bind port 0 is found through its own socket: a port picked beforehand and looked
// for in /proc/net/udp alone can meanwhile be bound by any other program on the machine (or
// appear as the far end of one of its sockets), which then passes for the peer listening.
inline int UdpPortOf(pid_t pid)
{
    std::set<std::string> inodes = SocketsOf(std::to_string(pid));
    for (const std::string &ours : SocketsOf("self")) inodes.erase(ours);
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        const std::size_t colon = local.find(':');
        if (inodes.count(inode) != 0 && colon != std::string::npos) return int(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    return 0;
}

// GStreamer receiving RTP of one encoding ("VP8", "VP9") on a loopback port it bound itself,
// depacketising and decoding it, and appending the I420 pictures to a file. Construction waits
// until it listens; port() is 0 when it did not start or bound nothing in time.
class GstRtpDecoder {
public:
    GstRtpDecoder(const std::string &encoding, const std::string &out) : process_(Program(encoding, out, &port_)) {}
    int port() const { return process_.ready() ? port_ : 0; }

private:
    static PeerProgram Program(const std::string &encoding, const std::string &out, int *port)
    {
        std::string codec;
        for (char c : encoding) codec += char(std::tolower(static_cast<unsigned char>(c)));
        PeerProgram program;
        program.argv = {"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1", "port=0",
                        "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=" + encoding + ",payload=96",
                        "!", "rtp" + codec + "depay", "!", codec + "dec", "!", "video/x-raw,format=I420", "!", "filesink",
                        "buffer-mode=unbuffered", "location=" + out};
        program.discardErrors = true;
        program.ready = [port](PeerProcess &p) {
            *port = UdpPortOf(p.pid());
            if (*port == 0) usleep(10000);
            return *port != 0;
        };
        return program;
    }

    int port_ = 0; // before process_: its readiness check sets it
    PeerProcess process_;
};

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
