// Captures for the decoders of network analysers: a pcap file of UDP datagrams over IPv4 (raw IP
// link type) from 10.0.0.1:40000 to 10.0.0.2:<port>, one second apart, and a runner that reads a
// command's whole output. Only files are written; nothing is sent.
#ifndef ZEL_TESTS_PCAP_H
#define ZEL_TESTS_PCAP_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/ZelPeerProcess.h"

namespace zeltest {

inline void WriteUdpPcap(const std::string &path, const std::vector<std::vector<std::uint8_t>> &datagrams,
                         std::uint16_t port = 5004)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(101); // raw IP
    std::uint32_t second = 1700000000;
    for (const std::vector<std::uint8_t> &payload : datagrams) {
        const auto udpLength = std::uint16_t(8 + payload.size());
        const auto ipLength = std::uint16_t(20 + udpLength);
        std::vector<std::uint8_t> ip = {0x45, 0, std::uint8_t(ipLength >> 8), std::uint8_t(ipLength), 0, 0, 0x40, 0, 64, 17,
                                        0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < ip.size(); i += 2) sum += std::uint32_t(ip[i]) << 8 | ip[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = std::uint8_t(~sum >> 8);
        ip[11] = std::uint8_t(~sum);
        const std::vector<std::uint8_t> udp = {0x9C, 0x40, std::uint8_t(port >> 8), std::uint8_t(port),
                                               std::uint8_t(udpLength >> 8), std::uint8_t(udpLength), 0, 0};
        u32(second++);
        u32(0);
        u32(ipLength);
        u32(ipLength);
        out.write(reinterpret_cast<const char *>(ip.data()), std::streamsize(ip.size()));
        out.write(reinterpret_cast<const char *>(udp.data()), std::streamsize(udp.size()));
        out.write(reinterpret_cast<const char *>(payload.data()), std::streamsize(payload.size()));
    }
}

// The standard output of a shell command, read to its end.
inline std::string RunCommandOutput(const std::string &command)
{
    return RunProgram({"/bin/sh", "-c", command}).out;
}

} // namespace zeltest

#endif
