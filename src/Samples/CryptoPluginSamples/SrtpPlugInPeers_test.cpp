// The plug-in against other SRTP implementations in processes of their own (each loads its own
// libsrtp with the built-in types): GStreamer's srtpenc/srtpdec over the packets as files, and
// ffmpeg's own SRTP sending to us over loopback UDP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Samples/CryptoPluginSamples/SrtpPluginTestKit.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelUdpTestPeer.h"
#include "common/ZelTempDir.h"

namespace {

using zeltest::Hex;

// Pairs the numbers our crypto records take with the names GStreamer uses for the same suite. The
// two halves of a row must agree, because one side is configured from the numbers and the other
// from the names.
struct Suite {
    ZelUint32 cryptBits, tagBits;
    const char *cipher, *auth;
};
const Suite kSuites[] = {{128, 80, "aes-128-icm", "hmac-sha1-80"},
                         {128, 32, "aes-128-icm", "hmac-sha1-32"},
                         {256, 80, "aes-256-icm", "hmac-sha1-80"},
                         {256, 32, "aes-256-icm", "hmac-sha1-32"}};

// Cuts the key to the suite's length: 128 bits gives the first 16 characters, 256 bits gives all
// 32.
std::string KeyOf(ZelUint32 bits) { return std::string("0123456789abcdefFEDCBA9876543210").substr(0, bits / 8); }
// 14 bytes, the SRTP master salt length. The peers want key and salt as one string, so the 128-bit
// suites hand over 30 bytes and the 256-bit suites 46.
const std::string kPeerSalt = "saltsaltsalt14";

// Builds 52 bytes: a 12-byte RTP header (version 2, payload type 96, SSRC 0x0000abcd) and 40
// letters. The letters start at a place that depends on the sequence number, so neighbouring
// packets differ in payload too: 100 starts at 'W' (100 % 26 = 22), 101 at 'X'.
std::string PeerRtpPacket(ZelUint16 sequence)
{
    // The brace list keeps the zero bytes, where a string literal would end at the first one.
    // Sequence number and SSRC are in network byte order.
    std::string p = {char(0x80), char(0x60), char(sequence >> 8), char(sequence & 0xff), 0, 0, 0, char(sequence), 0, 0, char(0xab), char(0xcd)};
    for (int i = 0; i < 40; ++i) p += char('A' + (i + sequence) % 26);
    return p;
}

using Plug = zeltest::SrtpPlugInSession;

// One packet a file, as multifilesrc reads them (each a buffer of its own) and multifilesink
// writes them.
std::string FileName(const std::string &dir, const char *stem, int i)
{
    char name[32];
    // The five-digit pattern has to stay the same as the %05d in the pipelines' location
    // arguments, or the two sides look for different files.
    std::snprintf(name, sizeof name, "/%s%05d", stem, i);
    return dir + name;
}

void WriteInputs(const std::string &dir, const std::vector<std::string> &packets)
{
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the peer process starts.
    for (std::size_t i = 0; i < packets.size(); ++i) std::ofstream(FileName(dir, "in", int(i)), std::ios::binary) << packets[i];
}

std::vector<std::string> ReadOutputs(const std::string &dir)
{
    std::vector<std::string> out;
    // Counts up from 0 and stops at the first number without a file. A gap therefore shortens the
    // result, which the callers notice by comparing it with what they put in.
    for (int i = 0;; ++i) {
        const std::string name = FileName(dir, "out", i);
        std::ifstream f(name, std::ios::binary);
        if (!f) break;
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
}

bool HaveGstSrtp()
{
    // The inspection runs only once gst-launch-1.0 has been found. Its exit code tells whether the
    // srtpenc element is installed.
    return zeltest::ProgramExists("gst-launch-1.0") &&
           zeltest::RunProgram({"gst-inspect-1.0", "--exists", "srtpenc"}, {}, std::chrono::seconds(30)).exitCode == 0;
}

TEST(SrtpPlugInPeers, GstreamerSrtpdecReadsOursAndSrtpencWritesForUs)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    ASSERT_TRUE(HaveGstSrtp()) << "GStreamer's srtp elements are missing (gstreamer1.0-plugins-bad)";
    for (const Suite &s : kSuites) {
        SCOPED_TRACE(std::string(s.cipher) + " " + s.auth);
        const std::string key = KeyOf(s.cryptBits);
        // One key serves both directions, so the same records go to SetLocal and SetRemote.
        zeltest::SrtpSuite records(s.cryptBits, s.tagBits, key, kPeerSalt);
        Plug ours;
        ASSERT_NE(ours.get(), nullptr);
        ASSERT_TRUE(records.SetLocal(ours.get()));
        ASSERT_TRUE(records.SetRemote(ours.get()));
        std::vector<std::string> plain, wire;
        for (ZelUint16 seq = 100; seq < 105; ++seq) {
            plain.push_back(PeerRtpPacket(seq));
            wire.emplace_back();
            ASSERT_TRUE(ours.Encrypt(plain.back(), &wire.back()));
        }
        ZelTempDir dir("srtp-peer");
        // Ours to srtpdec.
        WriteInputs(dir.path(), wire);
        // srtpdec gets its keys from the caps. The SSRC 43981 is 0xabcd, the one PeerRtpPacket
        // writes, and roc=0 fits because sequence numbers 100 to 104 never wrap.
        const std::string caps = std::string("application/x-srtp, ssrc=(uint)43981, srtp-key=(buffer)") + Hex(key + kPeerSalt) +
                                 ", srtp-cipher=(string)" + s.cipher + ", srtp-auth=(string)" + s.auth + ", srtcp-cipher=(string)" +
                                 s.cipher + ", srtcp-auth=(string)" + s.auth + ", roc=(uint)0";
        // sync=false makes the sink write buffers at once instead of waiting for their timestamps.
        auto run = zeltest::RunProgram({"gst-launch-1.0", "-q", "multifilesrc", "location=" + dir.path() + "/in%05d",
                                        "caps=" + caps, "!", "srtpdec", "!", "multifilesink", "sync=false", "location=" + dir.path() + "/out%05d"},
                                       {}, std::chrono::seconds(60));
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // Compares whole packets, headers included, and their number and order as well.
        EXPECT_EQ(ReadOutputs(dir.path()), plain);
        // srtpenc to ours.
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry.path());
        std::vector<std::string> theirsPlain;
        for (ZelUint16 seq = 200; seq < 205; ++seq) theirsPlain.push_back(PeerRtpPacket(seq));
        WriteInputs(dir.path(), theirsPlain);
        // Unlike srtpdec, srtpenc takes key and algorithms as element properties, and plain RTP
        // caps are enough for its input.
        run = zeltest::RunProgram({"gst-launch-1.0", "-q", "multifilesrc", "location=" + dir.path() + "/in%05d",
                                   "caps=application/x-rtp", "!", "srtpenc", "key=" + Hex(key + kPeerSalt), std::string("rtp-cipher=") + s.cipher,
                                   std::string("rtp-auth=") + s.auth, std::string("rtcp-cipher=") + s.cipher,
                                   std::string("rtcp-auth=") + s.auth, "!", "multifilesink", "sync=false",
                                   "location=" + dir.path() + "/out%05d"},
                                  {}, std::chrono::seconds(60));
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const std::vector<std::string> theirs = ReadOutputs(dir.path());
        ASSERT_EQ(theirs.size(), theirsPlain.size());
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            std::string back;
            ASSERT_TRUE(ours.Decrypt(theirs[i], &back)) << i;
            EXPECT_EQ(back, theirsPlain[i]);
        }
    }
}

// Encodes three bytes as four characters and pads a short last group with '='. The single byte 'M'
// (0x4d) becomes v = 0x4d0000, whose top two groups are 19 and 16, giving "TQ==". The 30 bytes of
// key and salt divide evenly and need no padding.
std::string Base64(const std::string &bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended into the
        // rest of v. Absent bytes count as zero.
        for (std::size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? std::uint8_t(bytes[i + j]) : 0);
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

TEST(SrtpPlugInPeers, FfmpegSrtpStreamDecryptsWithOurs)
{
    ASSERT_TRUE(zeltest::SrtpModule::Up());
    ASSERT_TRUE(zeltest::ProgramExists("ffmpeg")) << "ffmpeg is missing";
    // The socket exists before ffmpeg starts, so datagrams sent while nobody is reading wait in
    // its queue.
    zeltest::UdpPeer receiver;
    const int port = receiver.port();

    const std::string key = KeyOf(128);
    const auto run = zeltest::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=8000:duration=0.2", "-c:a", "pcm_mulaw", "-f", "rtp",
                                          "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", Base64(key + kPeerSalt),
                                          "srtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=200"},
                                         {}, std::chrono::seconds(60));
    ASSERT_EQ(run.exitCode, 0) << run.out;

    zeltest::SrtpSuite records(128, 80, key, kPeerSalt);
    Plug ours;
    ASSERT_NE(ours.get(), nullptr);
    // This session only receives, so the local direction stays without a key.
    ASSERT_TRUE(records.SetRemote(ours.get()));
    // ffmpeg has finished: everything it sent is queued on the socket.
    std::vector<std::string> plain;
    for (const std::string &datagram : receiver.Drain()) {
        std::string back;
        ASSERT_TRUE(ours.Decrypt(datagram, &back)) << plain.size();
        plain.push_back(back);
    }
    ASSERT_GE(plain.size(), 5u); // 1600 bytes of samples in packets of at most 200
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_GT(plain[i].size(), 12u);
        // The mask drops the marker bit, which shares this byte with the payload type. Type 0 is
        // the static number for PCMU.
        EXPECT_EQ(std::uint8_t(plain[i][1]) & 0x7f, 0) << "PCMU";
        if (i > 0) {
            const int previous = std::uint8_t(plain[i - 1][2]) << 8 | std::uint8_t(plain[i - 1][3]);
            const int sequence = std::uint8_t(plain[i][2]) << 8 | std::uint8_t(plain[i][3]);
            // The first sequence number is the sender's choice, so only the steps are checked. The
            // mask lets 65535 be followed by 0.
            EXPECT_EQ(sequence, (previous + 1) & 0xffff);
        }
    }
}

} // namespace
