// A call between the library and a standard Jingle peer that no part of the library is in:
// tests/xmpp/jingle_gst_peer.py, a GStreamer pipeline over libnice's ICE agent and libsrtp,
// logged in to the test's Prosody as an ordinary XMPP client. The library's user (alice) and the
// peer (bob) meet on the server in a network namespace of the test's own; the call carries Opus
// under SDES keys (AES_256_CM_HMAC_SHA1_80) over ICE-UDP both ways: the peer decodes the
// library's tone (energy above a threshold in what it recorded) and the library shows the peer's
// microphone and decodes its frames. Each case either side calls; the peer without rtcp-mux
// needs the second component of its ICE stream connected, and the library's RTCP arrives there.
// Needs root and iproute2 (as CI has), prosody, openssl and the GStreamer peer's packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Os/ZelTimerLoop.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "mainroad/ZelMainRoadCall.h"
#include "mainroad/ZelMainRoadXmpp.h"
#include "xmpp/ZelXmppUserProbe.h"

namespace {

using namespace std::chrono_literals;
using mainroad_test::CallEnd;

// Root mean square of the peer's decoded audio that counts as hearing the tone (the library's
// microphone sends a sawtooth of amplitude 8000; silence and comfort noise stay far below).
constexpr int kHeardRms = 1000;
// Decoded samples (48 kHz) the peer must have before its energy counts: a quarter second.
constexpr long kHeardSamples = 12000;

// The peer script, logged in as bob; its report lines are read by Next.
class GstPeer {
public:
    GstPeer(const zeltest::Prosody &server, const std::string &recording, bool mux)
    {
        zeltest::PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/jingle_gst_peer.py", std::to_string(server.c2sPort()), server.certPath(),
                        std::string("bob@") + zeltest::Prosody::kHost, "builder", "gst", recording};
        if (!mux) program.argv.push_back("--no-mux");
        program.ready = [this](zeltest::PeerProcess &p) {
            const std::string line = p.ReadLine(20s);
            if (line.rfind("READY ", 0) == 0) {
                jid_ = line.substr(6);
                return true;
            }
            if (!line.empty()) lines_.push_back(line);
            return false;
        };
        process_ = std::make_unique<zeltest::PeerProcess>(program);
    }
    ~GstPeer()
    {
        if (process_->ready()) {
            process_->Write("QUIT\n");
            process_->Wait(5s);
        }
    }
    bool ready() const { return process_->ready(); }
    const std::string &jid() const { return jid_; }
    bool Send(const std::string &command) { return process_->Write(command + "\n"); }
    // The next report line within the patience ("" when none came).
    std::string Next(std::chrono::milliseconds patience)
    {
        std::string line = process_->ReadLine(patience);
        if (!line.empty()) lines_.push_back(line);
        return line;
    }
    // Reads until a line starting with the text came (true) or a whole patience passed without it.
    bool WaitFor(const std::string &start, std::chrono::milliseconds patience = 20s)
    {
        for (const auto &l : lines_)
            if (l.rfind(start, 0) == 0) return true;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string line = Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (line.rfind(start, 0) == 0) return true;
            if (line.rfind("FAIL", 0) == 0 || (line.empty() && !process_->Running())) return false;
        }
        return false;
    }
    // The lines, with only the last of each running count (AUDIO, RTP, RTCP).
    std::string Transcript() const
    {
        std::string all;
        std::map<std::string, std::string> last;
        for (const auto &l : lines_) {
            const std::string kind = l.substr(0, l.find(' '));
            if (kind == "AUDIO" || kind == "RTP" || kind == "RTCP") last[kind == "RTCP" ? l.substr(0, 6) : kind] = l;
            else all += l + "\n";
        }
        for (const auto &[kind, l] : last) all += l + "\n";
        return all;
    }
    // Whether the last AUDIO line shows the tone heard.
    bool Heard() const
    {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
            if (it->rfind("AUDIO ", 0) != 0) continue;
            long samples = 0;
            int rms = 0;
            return std::sscanf(it->c_str(), "AUDIO %ld %d", &samples, &rms) == 2 && samples >= kHeardSamples && rms >= kHeardRms;
        }
        return false;
    }
    std::string LastAudio() const
    {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->rfind("AUDIO ", 0) == 0) return *it;
        return "no AUDIO line";
    }
    // Packets the last RTCP line of the component counted.
    int Rtcp(int component) const
    {
        const std::string start = "RTCP " + std::to_string(component) + " ";
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->rfind(start, 0) == 0) return std::atoi(it->c_str() + start.size());
        return 0;
    }

private:
    std::unique_ptr<zeltest::PeerProcess> process_;
    std::string jid_;
    std::vector<std::string> lines_;
};

struct Case {
    const char *name;
    bool libraryCalls; // false: the peer calls the library
    bool mux;          // false: the peer speaks no rtcp-mux (two components)
};

std::string RunCase(const Case &c, const std::string &recording)
{
    if (!zeltest::Shell("ip link add mrg0 type veth peer name mrg1") || !zeltest::Shell("ip addr add 10.85.0.1/24 dev mrg0") ||
        !zeltest::Shell("ip addr add 10.85.0.2/24 dev mrg1") || !zeltest::Shell("ip link set mrg0 up") ||
        !zeltest::Shell("ip link set mrg1 up"))
        return "skip: veth pairs cannot be configured here";
    if (!ZelXmlInitialize() || !ZelXmppInitialize()) return "initialisation";
    if (!SrtpPlugInInitialize() || !ZelOpusPlugInInitialize()) return "plug-in initialisation";
    std::string failure;
    {
        SrtpPlugIn srtp;
        SrtpPlugInConstruct(&srtp, ZelAllocatorGetDefault());
        zeltest::Prosody server;
        if (!server.ready()) return "skip: no server: " + server.log();
        ZelAllocator *heap = ZelAllocatorGetDefault();
        zeltest::LoopbackNet net(heap);
        zeltest::TlsBed bed;
        ZelTransportManager *manager = ZelTransportManagerGetDefault();
        if (!net.ok() || !bed.up()) return "transports";
        if (!ZelTransportManagerRegisterTransport(manager, net.Udp()) || !ZelTransportManagerRegisterTransport(manager, net.Tcp()) ||
            !ZelTransportManagerRegisterTransport(manager, bed.T()))
            return "transport registration";
        ZelTimerLoop loop{};
        if (ZelTimerLoopConstruct(&loop, "MainRoadGstTimers", 0, 1, heap) == nullptr) return "timer loop";
        ZelTimerManager *timers = ZelTimerLoopGetTimerManager(&loop);
        // ZEL_GST_PEER_VERBOSE: the library's log goes to the standard error after the case, as
        // the peer's stanzas do while it runs.
        std::unique_ptr<ZelLogCapture> logs;
        if (std::getenv("ZEL_GST_PEER_VERBOSE") != nullptr) logs = std::make_unique<ZelLogCapture>("all");
        ZelXmppService *sa = mainroad_test::MakeService(bed, server, "alice@localhost", "wonderland", "desk", timers);
        if (sa == nullptr) failure = "service";
        {
            GstPeer peer(server, recording, c.mux);
            if (failure.empty() && !peer.ready()) failure = "the peer did not log in: " + peer.Transcript();
            auto a = std::make_unique<CallEnd>();
            a->crypto = SrtpPlugInGetBase(&srtp);
            a->opusVp8 = true;
            a->audioOnly = true;
            if (failure.empty())
                failure = a->Build(timers, heap, ZelXmppServiceGetInterface(sa), [&] {
                    return zeltest::WaitUntil([&] { return ZelUserGetState(&a->user) == ZEL_USERSTATE_LoggedIn; });
                });
            ZelCall call{};
            bool made = false;
            ZelCall *ours = nullptr;
            ZelLocalSource mic{};
            bool haveMic = false;
            if (failure.empty() && c.libraryCalls) {
                ZelString to;
                ZelStringConstructCStr(&to, peer.jid().c_str(), heap);
                made = ZelCallConstruct(&call, &a->user, &to, nullptr, true, &a->user.mediaParameters, 0, heap) != nullptr;
                ZelStringDestruct(&to);
                if (!made) failure = "call construction";
                ours = &call;
                if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(ours); })) failure = "gathering";
                if (failure.empty()) failure = mainroad_test::AddMicrophone(ours, &mic);
                haveMic = failure.empty();
                if (failure.empty() && !ZelCallInitiate(ours)) failure = "initiate";
                if (failure.empty() && !peer.WaitFor("OFFERED ")) failure = "the peer had no offer: " + peer.Transcript();
            } else if (failure.empty()) {
                if (!peer.Send("CALL " + mainroad_test::Jid(sa))) failure = "the peer took no command";
                if (failure.empty() && !zeltest::WaitUntil([&] {
                        std::lock_guard<std::mutex> lock(a->mutex);
                        return a->haveIncoming;
                    }))
                    failure = "no incoming call: " + peer.Transcript();
                ours = &a->incoming;
                if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(ours); })) failure = "gathering";
                if (failure.empty()) failure = mainroad_test::AddMicrophone(ours, &mic);
                haveMic = failure.empty();
                if (failure.empty() && !ZelCallAccept(ours)) failure = "accept";
                if (failure.empty() && !peer.WaitFor("ACCEPTED ")) failure = "the peer's offer was not accepted: " + peer.Transcript();
            }
            if (failure.empty() && !zeltest::WaitUntil([&] { return ZelCallGetLifeState(ours) == ZEL_CALLLIFE_Connected; }))
                failure = "not connected: " + peer.Transcript();
            if (failure.empty() && !peer.WaitFor("COMPONENT 1 READY")) failure = "ICE did not connect: " + peer.Transcript();
            if (failure.empty() && !c.mux && !peer.WaitFor("COMPONENT 2 READY"))
                failure = "the RTCP component did not connect: " + peer.Transcript();
            // The peer's microphone is a known source: its description's SSRC.
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    std::lock_guard<std::mutex> lock(a->mutex);
                    return !a->peerSources.empty();
                }))
                failure = "the peer's microphone was not announced";
            ZelRemoteSource theirs;
            if (failure.empty() && !mainroad_test::PeerSource(a.get(), ZEL_SOURCETYPE_InteractiveAudio, &theirs))
                failure = "the peer's source is no microphone";
            else if (failure.empty()) {
                if (!ZelRemoteSourceShow(&theirs, nullptr)) failure = "show refused";
                ZelRemoteSourceRelease(&theirs);
            }
            // The library's microphone speaks, one 20 ms frame at a time, until the peer has heard
            // the tone and the library has decoded enough of the peer's frames.
            if (failure.empty()) {
                std::vector<std::int16_t> tone(960);
                for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 16) * 1000 - 8000);
                zeltest::AudioFrame frame = zeltest::AudioFrame::FromInt16(tone, 48000, 1, heap);
                const auto deadline = std::chrono::steady_clock::now() + 30s;
                bool done = false;
                while (!done && std::chrono::steady_clock::now() < deadline) {
                    ZelLocalSourceSendFrame(&mic, &frame.get()->base);
                    (void)peer.Next(20ms); // paces the frames; the reports are kept
                    done = peer.Heard() && a->Heard() >= 25 && (c.mux || peer.Rtcp(2) > 0);
                }
                if (!done)
                    failure = "the media did not cross: peer " + peer.LastAudio() + ", library decoded " + std::to_string(a->Heard()) +
                              " frames, RTCP on component 2: " + std::to_string(peer.Rtcp(2)) + "\n" + peer.Transcript();
                else
                    std::fprintf(stderr, "[%s] peer %s (samples, rms); library decoded %d frames; peer's report:\n%s", c.name,
                                 peer.LastAudio().c_str(), a->Heard(), peer.Transcript().c_str());
            }
            if (failure.empty() && !ZelCallHangUp(ours)) failure = "hang-up";
            if (failure.empty() && !peer.WaitFor("TERMINATED ")) failure = "the peer's session did not end: " + peer.Transcript();
            if (haveMic) ZelLocalSourceDestruct(&mic);
            a->Forget();
            if (made) ZelCallRelease(&call);
            if (ZelUserGetState(&a->user) == ZEL_USERSTATE_LoggedIn && ZelUserLogout(&a->user) == 0)
                (void)zeltest::WaitUntil([&] { return ZelUserGetState(&a->user) != ZEL_USERSTATE_LoggingOut; });
        }
        if (sa != nullptr) {
            ZelSignalingService *i = ZelXmppServiceGetInterface(sa);
            i->ops->Stop(i);
            (void)zeltest::WaitUntil([sa] { return __atomic_load_n(&sa->header.refCount, __ATOMIC_ACQUIRE) == 1; });
            ZelXmppServiceRemoveReference(sa);
        }
        ZelTimerLoopDestruct(&loop);
        ZelUint level;
        std::string line;
        for (std::size_t n = 0; logs != nullptr && logs->Record(n, &level, &line); ++n) std::fprintf(stderr, "library: %s\n", line.c_str());
        ZelTransportManagerUnregisterTransport(manager, bed.T());
        ZelTransportManagerUnregisterTransport(manager, net.Udp());
        ZelTransportManagerUnregisterTransport(manager, net.Tcp());
        SrtpPlugInDestruct(&srtp);
    }
    ZelOpusPlugInUninitialize();
    SrtpPlugInUninitialize();
    ZelXmppUninitialize();
    ZelXmlUninitialize();
    return failure;
}

TEST(MainRoadGstJingle, AStandardJinglePeerHearsTheLibraryAndIsHeardByIt)
{
    zeltest::InitializeClientOnce();
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("prosody") && zeltest::ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
    ZEL_REQUIRE_PEER(zeltest::RunProgram({"/usr/bin/python3", "-c",
                                          "import gi; gi.require_version('Gst', '1.0'); gi.require_version('Nice', '0.1'); "
                                          "from gi.repository import Gst, Nice; Gst.init(None); "
                                          "assert all(Gst.ElementFactory.find(e) for e in ('nicesrc', 'srtpenc', 'opusenc'))"},
                                         "", 30s)
                             .exitCode == 0,
                     "the GStreamer Jingle peer's packages: python3-gst-1.0, gir1.2-nice-0.1, gstreamer1.0-nice, "
                     "gstreamer1.0-plugins-bad and -good (tools/install-deps.sh)");
    const Case cases[] = {
        {"the library calls the peer", true, true},
        {"the peer calls the library", false, true},
        {"the library calls a peer without rtcp-mux", true, false},
        {"a peer without rtcp-mux calls the library", false, false},
    };
    const char *only = std::getenv("ZEL_GST_CASE");
    for (const Case &c : cases) {
        if (only != nullptr && std::string(only) != c.name) continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zeltest::WaitForFreshMonitor());
        ZelTempDir dir;
        const std::string recording = dir.path() + "/heard.wav";
        const std::string result = zeltest::RunInNetworkNamespace([&] { return RunCase(c, recording); }, 120s);
        ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
        EXPECT_EQ(result, "");
        // What the peer heard is on record: a WAV file of a quarter second or more (its header
        // and 16-bit samples at 48 kHz).
        std::error_code error;
        const auto size = std::filesystem::file_size(recording, error);
        EXPECT_FALSE(error) << recording;
        if (!error) EXPECT_GE(size, 44u + 2u * std::uintmax_t(kHeardSamples));
    }
}

} // namespace
