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

#include <strings.h>

#include <algorithm>
#include <cmath>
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
    GstPeer(const zeltest::Prosody &server, const std::string &recording, bool mux, const std::vector<std::string> &options)
    {
        zeltest::PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/jingle_gst_peer.py", std::to_string(server.c2sPort()), server.certPath(),
                        std::string("bob@") + zeltest::Prosody::kHost, "builder", "gst", recording};
        if (!mux) program.argv.push_back("--no-mux");
        program.argv.insert(program.argv.end(), options.begin(), options.end());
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
    // The lines, with only the last of each running count (AUDIO, RTP, RTCP, REPORTS, PITCH).
    std::string Transcript() const
    {
        std::string all;
        std::map<std::string, std::string> last;
        for (const auto &l : lines_) {
            const std::string kind = l.substr(0, l.find(' '));
            if (kind == "AUDIO" || kind == "RTP" || kind == "RTCP" || kind == "REPORTS" || kind == "PITCH")
                last[kind == "RTCP" ? l.substr(0, 6) : kind] = l;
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
    std::string LastAudio() const { return Last("AUDIO ", "no AUDIO line"); }
    // The last line that starts with the text, or `none`.
    std::string Last(const std::string &start, const std::string &none = "") const
    {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->rfind(start, 0) == 0) return *it;
        return none;
    }
    // Seconds of the awaited pitch the peer found in what it decoded (its last PITCH line).
    double PitchSeconds() const
    {
        double seconds = 0;
        return std::sscanf(Last("PITCH ").c_str(), "PITCH %lf", &seconds) == 1 ? seconds : 0;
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
    // The peer's options (jingle_gst_peer.py): its codec, payload type, trickle.
    std::vector<std::string> peerOptions = {};
    // The library's lines: Opus alone, or Opus and PCMU in audio beside H.264 SVC video.
    bool fullLines = false;
    // Seconds of tone each way, paced in real time, each side's pitch and the peer's reports
    // checked; 0: until both sides heard enough.
    int toneSeconds = 0;
    // The codec the library's decoder of the peer's audio must have negotiated.
    const char *decoder = "OPUS";
};

// The tones: the peer's steady sine, and the library microphone's two notes, each held half a
// second in turn, as a voice's pitch moves (a steady tone is a case of its own: the encoder's
// voice activity detection may take a held pitch for background noise).
constexpr double kPeerTone = 440;
constexpr double kLibraryTones[2] = {660, 880};
// Of the tone's seconds, the share each side must have found its pitch in: the first second
// goes to the connection, jitter buffers and the decoder's start, the tail may be in flight, and
// each change of note spoils the 100 ms block it falls in.
constexpr double kPitchShare = 0.5;

// Seconds of audio (mono at `rate`) whose 100 ms blocks carry the frequency within 2%: the rate
// of rising zero crossings of a block loud enough to be heard (RMS 300 of 32767 and more).
double PitchSeconds(const std::vector<float> &audio, ZelUint32 rate, double hz, double *last)
{
    if (rate == 0) return 0;
    const std::size_t block = rate / 10;
    int found = 0;
    for (std::size_t at = 0; at + block <= audio.size(); at += block) {
        double energy = 0;
        std::vector<std::size_t> rises;
        for (std::size_t i = at; i < at + block; ++i) {
            energy += double(audio[i]) * audio[i];
            if (i > at && audio[i - 1] < 0 && audio[i] >= 0) rises.push_back(i);
        }
        if (std::sqrt(energy / double(block)) * 32767 < 300 || rises.size() < 2) continue;
        const double f = double(rate) * double(rises.size() - 1) / double(rises.back() - rises.front());
        *last = f;
        if (std::fabs(f - hz) <= 0.02 * hz) ++found;
    }
    return found / 10.0;
}

// Whether every SSRC the peer had RTP from sent it a sender report ("REPORTS SR a,b RR c RTP a,b").
bool EverySenderReported(const std::string &reports)
{
    char sr[256] = "", rr[256] = "", rtp[256] = "";
    if (std::sscanf(reports.c_str(), "REPORTS SR %255s RR %255s RTP %255s", sr, rr, rtp) != 3) return false;
    const std::string senders = std::string(",") + sr + ",";
    const std::string list = rtp;
    if (list == "-") return false;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        if (senders.find("," + list.substr(at, end - at) + ",") == std::string::npos) return false;
        at = end + 1;
    }
    return true;
}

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
            std::vector<std::string> options = c.peerOptions;
            if (c.toneSeconds > 0)
                options.insert(options.end(), {"--tone", std::to_string(int(kPeerTone)), "--hear",
                                               std::to_string(int(kLibraryTones[0])) + "," + std::to_string(int(kLibraryTones[1]))});
            GstPeer peer(server, recording, c.mux, options);
            if (failure.empty() && !peer.ready()) failure = "the peer did not log in: " + peer.Transcript();
            auto a = std::make_unique<CallEnd>();
            a->crypto = SrtpPlugInGetBase(&srtp);
            a->opusVp8 = true;
            a->audioOnly = !c.fullLines;
            a->withPcmu = c.fullLines;
            a->videoCodec = "H264-SVC";
            a->keepAudio = c.toneSeconds > 0;
            if (failure.empty())
                failure = a->Build(timers, heap, ZelXmppServiceGetInterface(sa), [&] {
                    return zeltest::WaitUntil([&] { return ZelUserGetState(&a->user) == ZEL_USERSTATE_LoggedIn; });
                });
            ZelCall call{};
            bool made = false;
            ZelCall *ours = nullptr;
            ZelLocalSource mic{};
            bool haveMic = false;
            ZelLocalSource camera{};
            bool haveCamera = false;
            if (failure.empty() && c.libraryCalls) {
                ZelString to;
                ZelStringConstructCStr(&to, peer.jid().c_str(), heap);
                made = ZelCallConstruct(&call, &a->user, &to, nullptr, true, &a->user.mediaParameters, 0, heap) != nullptr;
                ZelStringDestruct(&to);
                if (!made) failure = "call construction";
                ours = &call;
                if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(ours); })) failure = "gathering";
                // A video call's camera first (the peer takes no video: nothing is shown of it).
                if (failure.empty() && c.fullLines) failure = mainroad_test::AddCamera(ours, &camera);
                haveCamera = failure.empty() && c.fullLines;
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
                // A video call's camera first (the peer takes no video: nothing is shown of it).
                if (failure.empty() && c.fullLines) failure = mainroad_test::AddCamera(ours, &camera);
                haveCamera = failure.empty() && c.fullLines;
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
            bool haveTheirs = false;
            if (failure.empty()) {
                haveTheirs = true;
                if (!ZelRemoteSourceShow(&theirs, nullptr)) failure = "show refused";
            }
            // A steady sine from the library's microphone and the peer's, for the seconds asked,
            // 20 ms frames paced in real time; then the pitch each side found, the statistics of
            // the peer's audio and the reports the peer had.
            if (failure.empty() && c.toneSeconds > 0) {
                // The microphone's frames come at the capture chain's rate whatever the codec
                // negotiated: the encoder takes them to its own clock rate.
                const ZelUint32 rate = 48000;
                std::vector<std::int16_t> tone(rate / 50);
                double phase = 0;
                const auto start = std::chrono::steady_clock::now();
                for (int n = 0; n < c.toneSeconds * 50; ++n) {
                    for (auto &v : tone) {
                        v = static_cast<std::int16_t>(8000 * std::sin(phase));
                        phase += 2 * M_PI * kLibraryTones[(n / 25) % 2] / rate;
                    }
                    zeltest::AudioFrame frame = zeltest::AudioFrame::FromInt16(tone, rate, 1, heap);
                    ZelLocalSourceSendFrame(&mic, &frame.get()->base);
                    const auto due = start + (n + 1) * 20ms;
                    while (std::chrono::steady_clock::now() < due)
                        (void)peer.Next(std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()) + 1ms);
                }
                // The peer's counts of the tone's end.
                const auto settle = std::chrono::steady_clock::now() + 600ms;
                while (std::chrono::steady_clock::now() < settle) (void)peer.Next(100ms);
                const double atPeer = peer.PitchSeconds();
                double atLibrary = 0, lastAtLibrary = 0;
                {
                    std::lock_guard<std::mutex> lock(a->mutex);
                    atLibrary = PitchSeconds(a->heardAudio, a->heardRate, kPeerTone, &lastAtLibrary);
                }
                const std::string reports = peer.Last("REPORTS ", "no REPORTS line");
                ZelClientReceiverStatistics stats{};
                ZelMedia decoder;
                const bool haveStats = ZelRemoteSourceGetReceiverStats(&theirs, &stats);
                const bool haveDecoder = ZelRemoteSourceGetDecoderStats(&theirs, &decoder);
                const std::string codec = haveDecoder ? ZelStringCStr(&ZelMediaGetImpl(&decoder)->name) : "(no decoder)";
                const ZelUint32 clockRate = haveDecoder ? ZelMediaGetImpl(&decoder)->clockRate : 0u;
                if (haveDecoder) ZelMediaDestruct(&decoder);
                char line[256];
                std::snprintf(line, sizeof line, "audio in %s/%u: %u packets, %u bytes, %u kbit/s, lost %u, FIR sent %u", codec.c_str(),
                              clockRate, stats.packetsReceived, stats.bytesReceived, stats.bitRate / 1000, stats.lostPackets, stats.firsSent);
                const std::string statistics = haveStats ? line : "no receiver statistics";
                std::fprintf(stderr,
                             "[%s] %.0f/%.0f Hz heard %.1f s at the peer (%s), %.0f Hz heard %.1f s at the library (last %.0f Hz), of %d s; "
                             "statistics: %s; peer's %s\npeer's report:\n%s",
                             c.name, kLibraryTones[0], kLibraryTones[1], atPeer, peer.Last("PITCH ", "no PITCH line").c_str(), kPeerTone, atLibrary, lastAtLibrary,
                             c.toneSeconds, statistics.c_str(), reports.c_str(), peer.Transcript().c_str());
                const double wanted = c.toneSeconds * kPitchShare;
                if (atPeer < wanted) failure += "the peer heard the library's pitch " + std::to_string(atPeer) + " s; ";
                if (atLibrary < wanted) failure += "the library heard the peer's pitch " + std::to_string(atLibrary) + " s; ";
                if (strcasecmp(codec.c_str(), c.decoder) != 0) failure += "the peer's audio is decoded as " + codec + "; ";
                if (!haveStats || stats.firsSent != 0) failure += "statistics: " + statistics + "; ";
                if (!EverySenderReported(reports)) failure += "not every sending SSRC sent a sender report: " + reports + "; ";
                const auto trickles = [&](const char *option) {
                    return std::find(c.peerOptions.begin(), c.peerOptions.end(), option) != c.peerOptions.end();
                };
                if ((trickles("--trickle") || trickles("--trickle-first")) && peer.Last("TRICKLED ").empty())
                    failure += "the peer never trickled; ";
            }
            if (haveTheirs) ZelRemoteSourceRelease(&theirs);
            // The library's microphone speaks, one 20 ms frame at a time, until the peer has heard
            // the tone and the library has decoded enough of the peer's frames.
            if (failure.empty() && c.toneSeconds == 0) {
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
            if (haveCamera) ZelLocalSourceDestruct(&camera);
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

// Skips (or, under CI=true, fails) without the server or the peer's packages.
void RequirePeers()
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("prosody") && zeltest::ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
    ZEL_REQUIRE_PEER(zeltest::RunProgram({"/usr/bin/python3", "-c",
                                          "import gi; gi.require_version('Gst', '1.0'); gi.require_version('Nice', '0.1'); "
                                          "from gi.repository import Gst, Nice; Gst.init(None); "
                                          "assert all(Gst.ElementFactory.find(e) for e in ('nicesrc', 'srtpenc', 'opusenc', 'mulawenc'))"},
                                         "", 30s)
                             .exitCode == 0,
                     "the GStreamer Jingle peer's packages: python3-gst-1.0, gir1.2-nice-0.1, gstreamer1.0-nice, "
                     "gstreamer1.0-plugins-bad and -good (tools/install-deps.sh)");
}

// Each case in a network namespace of its own; ZEL_GST_CASE runs only the case of that name.
void RunCases(const std::vector<Case> &cases)
{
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

TEST(MainRoadGstJingle, AStandardJinglePeerHearsTheLibraryAndIsHeardByIt)
{
    zeltest::InitializeClientOnce();
    RequirePeers();
    RunCases({
        {"the library calls the peer", true, true},
        {"the peer calls the library", false, true},
        {"the library calls a peer without rtcp-mux", true, false},
        {"a peer without rtcp-mux calls the library", false, false},
    });
}

// The library's lines are those of a video call (H.264 SVC on payload type 96 in the video
// content, Opus and PCMU in the audio one); the peer speaks audio alone, under payload types of
// its own choosing, and sends no RTCP. Each side's steady tone is found in what the other decodes
// for all but the edges of the call, the peer's audio is decoded by the codec its content
// negotiated (no FIR asked of an audio sender), and every SSRC the library sends from sends
// sender reports.
TEST(MainRoadGstJingle, AStandardPeersAudioIsPlayedByTheCodecOfItsOwnContent)
{
    zeltest::InitializeClientOnce();
    RequirePeers();
    RunCases({
        {"the peer calls with Opus on payload type 96", false, true, {"--pt", "96"}, true, 6},
        {"the peer calls with PCMU", false, true, {"--pcmu"}, true, 6, "PCMU"},
        {"the library calls a peer that answers PCMU", true, true, {"--pcmu"}, true, 6, "PCMU"},
        {"the peer calls with Opus on 96 and trickles its candidates", false, true, {"--pt", "96", "--trickle"}, true, 6},
        {"the library calls a peer that trickles its candidates", true, true, {"--trickle"}, true, 6},
        {"the library calls a peer that trickles its candidates before its answer", true, true, {"--trickle-first"}, true, 6},
        {"a peer without rtcp-mux calls with Opus on 96", false, false, {"--pt", "96"}, true, 6},
    });
}

} // namespace
