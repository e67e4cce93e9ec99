// What the main-road tests of a whole call share: the veth pair, transports and timer loop a body
// runs on inside its network namespace, the audio line a user is given, one library instance
// holding a call (its user, what its callbacks heard), the steps of the call's media (the
// microphone, speaking until the peer heard the frames), and the threads of this process counted
// by name.
#ifndef ZEL_TESTS_MAINROAD_CALL_H
#define ZEL_TESTS_MAINROAD_CALL_H

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "Client/ZelCall.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelTimerLoop.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn.h"
#include "audio/ZelAudioTestFrames.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelVideoPictureKit.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestSessionPair.h"
#include "signaling/ZelTestSignaling.h"

namespace mainroad_test {

constexpr int kFrames = 5;

// The application's last uninitialise of a body that initialised the library, run as the scope
// it stands in ends: after the handles made below it go and before the doubles made above it
// (signalling sessions, device platforms, servers) do. A body that fails midway leaves its calls
// under way, and the library's end hangs them up through those doubles.
struct LibraryEnd {
    LibraryEnd() = default;
    LibraryEnd(const LibraryEnd &) = delete;
    LibraryEnd &operator=(const LibraryEnd &) = delete;
    ~LibraryEnd() { TesmoEndpointUninitialize(); }
};

// The network a body runs on: a veth pair with one address at each end, the loopback engine's
// UDP and TCP transports registered with the default manager, and a timer loop. `failure` is ""
// when all of it stands ("skip: ..." when this host cannot make the pair).
struct CallNetwork {
    ZelAllocator *heap = ZelAllocatorGetDefault();
    zeltest::LoopbackNet net{heap};
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ZelTimerLoop loop{};
    bool engine, registered = false, looping = false;
    std::string failure;

    // loopbackEngine false: the veth pair alone, for a caller whose own transports (the public
    // library's) carry the media.
    explicit CallNetwork(bool loopbackEngine = true) : engine(loopbackEngine)
    {
        if (!zeltest::Shell("ip link add mrv0 type veth peer name mrv1") || !zeltest::Shell("ip addr add 10.83.0.1/24 dev mrv0") ||
            !zeltest::Shell("ip addr add 10.83.0.2/24 dev mrv1") || !zeltest::Shell("ip link set mrv0 up") ||
            !zeltest::Shell("ip link set mrv1 up")) {
            failure = "skip: veth pairs cannot be configured here";
            return;
        }
        if (!loopbackEngine) return;
        if (!net.ok()) {
            failure = "transports";
            return;
        }
        registered = ZelTransportManagerRegisterTransport(manager, net.Udp()) && ZelTransportManagerRegisterTransport(manager, net.Tcp());
        if (!registered) {
            failure = "transport registration";
            return;
        }
        looping = ZelTimerLoopConstruct(&loop, "MainRoadTimers", 0, 1, heap) != nullptr;
        if (!looping) failure = "timer loop";
    }
    ~CallNetwork()
    {
        if (looping) ZelTimerLoopDestruct(&loop);
        if (!engine) return;
        ZelTransportManagerUnregisterTransport(manager, net.Udp());
        ZelTransportManagerUnregisterTransport(manager, net.Tcp());
    }
    ZelTimerManager *timers() { return ZelTimerLoopGetTimerManager(&loop); }
};

// An audio line with feedback and two components without addresses: the user fills them.
inline bool AudioLine(ZelConnection *c, ZelAllocator *heap, bool withOpus = true)
{
    if (ZelConnectionConstruct(c, 1, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, heap) == nullptr) return false;
    c->rtcpMux = false;
    bool ok = true;
    for (ZelUint32 id : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
        ZelVector_ZelTransportAddress none;
        ZelVector_ZelTransportAddressConstruct(&none, heap);
        ZelComponent comp;
        ok = ok && ZelComponentConstruct(&comp, id, &none, heap) != nullptr;
        if (ok) {
            ok = ZelVector_ZelComponentPushBack(&c->components, &comp);
            ZelComponentDestruct(&comp);
        }
        ZelVector_ZelTransportAddressDestruct(&none);
    }
    ZelMedia opus, pcmu;
    if (!ok || ZelMediaConstruct(&opus, ZEL_MEDIATYPE_Audio, "OPUS", heap) == nullptr) return false;
    if (ZelMediaConstruct(&pcmu, ZEL_MEDIATYPE_Audio, "PCMU", heap) == nullptr) {
        ZelMediaDestruct(&opus);
        return false;
    }
    ZelMediaGetImpl(&opus)->clockRate = 48000;
    ZelMediaGetImpl(&pcmu)->clockRate = 8000;
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, heap);
    const ZelPayload entries[] = {{111, opus}, {0, pcmu}};
    for (const ZelPayload &entry : entries)
        if (withOpus || entry.payloadType == 0) ok = ok && ZelVector_ZelPayloadPushBack(&payloads, &entry);
    ok = ok && ZelConnectionSetPayloads(c, &payloads);
    ZelVector_ZelPayloadDestruct(&payloads);
    ZelMediaDestruct(&opus);
    ZelMediaDestruct(&pcmu);
    return ok;
}

// The two lines of a call carrying Opus and VP8 (video 1, audio 2), every component asking for
// SRTP with AES-256 counter mode and 80-bit HMAC-SHA1 tags (the SDES suite
// AES_256_CM_HMAC_SHA1_80).
inline bool SecureLine(ZelConnection *c, ZelUint32 id, ZelMediaType type, const char *codec, ZelUint32 rate, ZelUint32 channels,
                       ZelAllocator *heap, const std::vector<std::pair<std::string, std::string>> &properties = {})
{
    if (ZelConnectionConstruct(c, id, type, ZEL_CONNECTION_PROFILE_AVPF, heap) == nullptr) return false;
    c->noBandwidthFeedback = type == ZEL_MEDIATYPE_Audio;
    bool ok = true;
    for (ZelUint32 comp : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
        ZelComponent component;
        if (!ok || ZelComponentConstruct(&component, comp, nullptr, heap) == nullptr) {
            ok = false;
            break;
        }
        ok = ZelComponentSetEncryption(&component, "AES", "CM", 256) && ZelComponentSetAuthentication(&component, "SHA-1", "HMAC", 160, 80) &&
             ZelVector_ZelComponentPushBack(&c->components, &component);
        ZelComponentDestruct(&component);
    }
    ZelMedia media;
    if (ok && ZelMediaConstruct(&media, type, codec, heap) != nullptr) {
        ZelMediaGetImpl(&media)->clockRate = rate;
        ZelMediaGetImpl(&media)->channels = channels;
        for (const auto &[name, value] : properties) {
            ZelProperty p;
            ok = ok && ZelPropertyConstructCStr(&p, name.c_str(), value.c_str(), heap) != nullptr;
            if (!ok) break;
            ok = ZelVector_ZelPropertyPushBack(&ZelMediaGetImpl(&media)->parameters, &p);
            ZelPropertyDestruct(&p);
        }
        ZelVector_ZelMedia medias;
        ZelVector_ZelMediaConstruct(&medias, heap);
        ok = ZelVector_ZelMediaPushBack(&medias, &media) && ZelConnectionSetMedia(c, &medias);
        ZelVector_ZelMediaDestruct(&medias);
        ZelMediaDestruct(&media);
    } else {
        ok = false;
    }
    if (!ok) ZelConnectionDestruct(c);
    return ok;
}

// Appends a codec to the line's media (after those it has).
inline bool AddAudioMedia(ZelConnection *c, const char *codec, ZelUint32 rate, ZelUint32 channels, ZelAllocator *heap)
{
    ZelVector_ZelMedia medias;
    ZelVector_ZelMediaConstruct(&medias, heap);
    bool ok = true;
    for (const ZelPayload *p = c->payloads.begin; ok && p != c->payloads.end; ++p) ok = ZelVector_ZelMediaPushBack(&medias, &p->media);
    ZelMedia media;
    if (ok && ZelMediaConstruct(&media, ZEL_MEDIATYPE_Audio, codec, heap) != nullptr) {
        ZelMediaGetImpl(&media)->clockRate = rate;
        ZelMediaGetImpl(&media)->channels = channels;
        ok = ZelVector_ZelMediaPushBack(&medias, &media) && ZelConnectionSetMedia(c, &medias);
        ZelMediaDestruct(&media);
    } else {
        ok = false;
    }
    ZelVector_ZelMediaDestruct(&medias);
    return ok;
}

// One library instance holding a call: its signalling, its user with G.711 in its registry, and
// what its call callbacks heard.
struct CallEnd {
    zeltest::ScriptedSignalingService signaling;
    ZelUser user;
    bool userMade = false;
    std::mutex mutex;
    std::vector<std::string> events;   // "callAnswered", "peerCreated", "peerSourceAdded" ...
    std::vector<ZelRemoteSource> peerSources; // kept handles of the peer's sources
    ZelCall incoming{};
    bool haveIncoming = false;
    int framesHeard = 0;
    int framesSeen = 0;         // decoded video frames of the peer
    std::string pictureCodec;   // the decoder of the last of them
    // Set before Build: the user's SRTP plug-in, and Opus and VP8 lines over SRTP instead of the
    // plain G.711 line.
    ZelCryptoPlugIn *crypto = nullptr;
    bool opusVp8 = false;
    // The video codec of those lines: "VP8", or "H264-SVC" (scalable H.264).
    std::string videoCodec = "VP8";
    // With opusVp8: the Opus line alone, for a peer that speaks audio only.
    bool audioOnly = false;
    // With opusVp8: the audio line offers G.711 mu-law (PCMU) after Opus.
    bool withPcmu = false;
    // Set before Build: the peer's decoded audio is kept (the first channel, as floats of full
    // scale 1.0, at heardRate), as the speaker would play it.
    bool keepAudio = false;
    std::vector<float> heardAudio;
    ZelUint32 heardRate = 0;

    ~CallEnd()
    {
        Forget();
        (void)signaling.Drain();
        if (userMade) ZelUserDestruct(&user);
    }
    // The handles go after the lock: a last release may wait for a callback that takes it.
    void Forget()
    {
        std::vector<ZelRemoteSource> sources;
        ZelCall taken{};
        bool had;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sources.swap(peerSources);
            had = haveIncoming;
            if (had) taken = incoming;
            haveIncoming = false;
        }
        for (ZelRemoteSource &s : sources) ZelRemoteSourceRelease(&s);
        if (had) ZelCallRelease(&taken);
    }
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    int Heard()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return framesHeard;
    }
    int Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return framesSeen;
    }
    static CallEnd *Of(uintptr_t d) { return reinterpret_cast<CallEnd *>(d); }
    // Logged in through the signalling doubles.
    std::string Build(ZelTimerManager *timers, ZelAllocator *heap)
    {
        return Build(timers, heap, signaling.service(), [this] {
            signaling.FireLoginComplete(0);
            return signaling.Drain();
        });
    }
    // Logged in through the service; `loggedIn` completes the login (true once it succeeded).
    std::string Build(ZelTimerManager *timers, ZelAllocator *heap, ZelSignalingService *service, const std::function<bool()> &loggedIn)
    {
        if (ZelUserConstruct(&user, timers, crypto, nullptr, 0, heap) == nullptr) return "user";
        userMade = true;
        user.userData = reinterpret_cast<uintptr_t>(this);
        ZelUserCallbacks &c = user.callbacks;
        c.inviteToCall = [](ZelUser *, const void *call, uintptr_t d) {
            CallEnd *e = Of(d);
            std::lock_guard<std::mutex> lock(e->mutex);
            e->haveIncoming = ZelCallCopy(&e->incoming, static_cast<const ZelCall *>(call)) != nullptr;
            e->events.push_back("inviteToCall");
        };
        c.callAnswered = reinterpret_cast<ZelUserRaisedCallback>(+[](ZelUser *, ZelCall *, uintptr_t d) { Of(d)->Add("callAnswered"); });
        c.callEnded = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, ZelInt reason, uintptr_t d) { Of(d)->Add("callEnded(" + std::to_string(reason) + ")"); });
        c.peerCreated = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *, uintptr_t d) { Of(d)->Add("peerCreated"); });
        c.peerDestroyed = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *, uintptr_t d) { Of(d)->Add("peerDestroyed"); });
        c.peerSourceAdded = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *, const ZelRemoteSource *s, uintptr_t d) {
                CallEnd *e = Of(d);
                std::lock_guard<std::mutex> lock(e->mutex);
                ZelRemoteSource kept;
                if (ZelRemoteSourceCopy(&kept, s) != nullptr) e->peerSources.push_back(kept);
                e->events.push_back("peerSourceAdded");
            });
        c.peerSourceRemoved = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteParticipant *, const ZelRemoteSource *, uintptr_t d) { Of(d)->Add("peerSourceRemoved"); });
        c.peerMediaReceived = reinterpret_cast<ZelUserRaisedCallback>(
            +[](ZelUser *, ZelCall *, const ZelRemoteSource *, const ZelMediaFrame *frame, uintptr_t d) {
                CallEnd *e = Of(d);
                std::lock_guard<std::mutex> lock(e->mutex);
                if (ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Audio) {
                    ++e->framesHeard;
                    if (e->keepAudio) {
                        const auto *audio = reinterpret_cast<const ZelAudioFrame *>(frame);
                        const ZelUint32 channels = std::max<ZelUint32>(1, ZelAudioFrameGetNumberOfChannels(audio));
                        const std::vector<float> all = zeltest::AudioFrame::SamplesOf(audio);
                        e->heardRate = ZelAudioFrameGetSampleRate(audio);
                        for (std::size_t i = 0; i < all.size(); i += channels) e->heardAudio.push_back(all[i]);
                    }
                }
                if (ZelMediaFrameGetType(frame) != ZEL_MEDIATYPE_Video) return;
                ++e->framesSeen;
                ZelString codec;
                ZelStringConstructDefault(&codec, ZelAllocatorGetDefault());
                if (ZelMediaFrameGetCodecMimeType(frame, &codec)) e->pictureCodec = ZelStringCStr(&codec);
                ZelStringDestruct(&codec);
            });
        if (ZelUserLogin(&user, service) != 0) return "login refused";
        if (!loggedIn() || ZelUserGetState(&user) != ZEL_USERSTATE_LoggedIn) return "not logged in";
        ZelUserSetIceEnabled(&user, true);
        if (opusVp8) {
            ZelConnection video, audio;
            const bool svc = videoCodec == "H264-SVC";
            const std::vector<std::pair<std::string, std::string>> h264 = {
                {"profile", std::to_string(ZelH264DecoderGetSvcProfileIdc())}, {"level", std::to_string(ZelH264DecoderGetLevelIdc())}};
            bool taken = audioOnly || SecureLine(&video, 1, ZEL_MEDIATYPE_Video, videoCodec.c_str(), 90000, 1, heap, svc ? h264 : decltype(h264){});
            if (taken && !audioOnly) {
                taken = ZelUserSetMediaConnections(&user, &video);
                ZelConnectionDestruct(&video);
            }
            if (taken && SecureLine(&audio, 2, ZEL_MEDIATYPE_Audio, "OPUS", 48000, 2, heap)) {
                if (withPcmu) taken = AddAudioMedia(&audio, "PCMU", 8000, 1, heap);
                taken = taken && ZelUserSetMediaConnections(&user, &audio);
                ZelConnectionDestruct(&audio);
            } else {
                taken = false;
            }
            if (!taken) return "the lines were not taken";
            if (!ZelCodecRegistrySetEncoder(&user.codecRegistry, "OPUS", ZelOpusEncoderPlugInGet(), nullptr) ||
                !ZelCodecRegistrySetDecoder(&user.codecRegistry, "OPUS", ZelOpusDecoderPlugInGet(), nullptr) ||
                !ZelCodecRegistrySetEncoder(&user.codecRegistry, videoCodec.c_str(),
                                            svc ? ZelH264SvcEncoderPlugInGet() : ZelVp8EncoderPlugInGet(), nullptr) ||
                !ZelCodecRegistrySetDecoder(&user.codecRegistry, videoCodec.c_str(),
                                            svc ? ZelH264SvcDecoderPlugInGet() : ZelVp8DecoderPlugInGet(), nullptr))
                return "registry";
            if (withPcmu && (!ZelCodecRegistrySetEncoder(&user.codecRegistry, "PCMU", ZelG711EncoderPlugInGet(), nullptr) ||
                             !ZelCodecRegistrySetDecoder(&user.codecRegistry, "PCMU", ZelG711DecoderPlugInGet(), nullptr)))
                return "registry";
            return "";
        }
        ZelConnection line;
        const bool described = AudioLine(&line, heap, false);
        const bool taken = described && ZelUserSetMediaConnections(&user, &line);
        if (described) ZelConnectionDestruct(&line);
        if (!taken) return "the audio line was not taken";
        if (!ZelCodecRegistrySetEncoder(&user.codecRegistry, "PCMU", ZelG711EncoderPlugInGet(), nullptr) ||
            !ZelCodecRegistrySetDecoder(&user.codecRegistry, "PCMU", ZelG711DecoderPlugInGet(), nullptr))
            return "registry";
        return "";
    }
};

inline bool Settled(ZelCall *call) { return !ZelClientMediaSessionHasPendingIceActivity(&ZelCallGetImpl(call)->session); }

// Alice's call to "bob" over a loopback session pair, made and gathered: both ends are built,
// alice's signalling is answered through the pair and bob's service is the pair's far side.
// Gives the first failure ("" when all went well); *made says whether the call exists (and
// must be destructed by the caller). calleeHeap: the allocator of bob's user and so of his
// incoming call (null: the network's).
inline std::string PlaceGatheredCall(CallNetwork &network, zeltest::LoopbackSessionPair &pair, CallEnd *a, CallEnd *b, ZelCall *call,
                                     bool *made, ZelAllocator *calleeHeap = nullptr)
{
    ZelAllocator *heap = network.heap;
    std::string failure = a->Build(network.timers(), heap);
    if (failure.empty()) failure = b->Build(network.timers(), calleeHeap != nullptr ? calleeHeap : heap);
    a->signaling.sessionAnswer = pair.a();
    pair.serviceOfB = &b->signaling;
    *made = false;
    ZelString peer;
    ZelStringConstructCStr(&peer, "bob", heap);
    if (failure.empty()) {
        *made = ZelCallConstruct(call, &a->user, &peer, nullptr, true, &a->user.mediaParameters, 0, heap) != nullptr;
        if (!*made) failure = "call construction";
    }
    ZelStringDestruct(&peer);
    if (failure.empty() && !zeltest::WaitUntil([&] { return Settled(call); })) failure = "the caller's gathering";
    return failure;
}

// The microphone of a call, registered with the call's media session.
inline std::string AddMicrophone(ZelCall *call, ZelLocalSource *out)
{
    if (ZelCallCreateLocalSource(call, out, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "mic", 0) == nullptr) return "local source";
    if (ZelLocalSourceRegister(out) != ZEL_CLIENTMEDIASESSION_RegisterOk) return "registration";
    return "";
}

// The camera of a call, registered with the call's media session.
inline std::string AddCamera(ZelCall *call, ZelLocalSource *out)
{
    if (ZelCallCreateLocalSource(call, out, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "camera", 0) == nullptr) return "camera source";
    if (ZelLocalSourceRegister(out) != ZEL_CLIENTMEDIASESSION_RegisterOk) return "camera registration";
    return "";
}

// Shows the peer's microphone, then sends tone frames from the local microphone until the
// peer has heard them.
// The first of the peer's sources of the type, copied into `out`.
inline bool PeerSource(CallEnd *listener, ZelSourceType type, ZelRemoteSource *out)
{
    std::lock_guard<std::mutex> lock(listener->mutex);
    for (const ZelRemoteSource &s : listener->peerSources)
        if (ZelRemoteSourceGetType(&s) == type) return ZelRemoteSourceCopy(out, &s) != nullptr;
    return false;
}

inline std::string Speak(CallEnd *listener, ZelLocalSource *mic, ZelUint32 rate = 8000)
{
    ZelRemoteSource wanted;
    if (!PeerSource(listener, ZEL_SOURCETYPE_InteractiveAudio, &wanted)) return "the peer's microphone was not announced";
    const bool shown = ZelRemoteSourceShow(&wanted, nullptr);
    ZelRemoteSourceRelease(&wanted);
    if (!shown) return "show refused";
    std::vector<std::int16_t> tone(rate / 50); // 20 ms
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 16) * 1000 - 8000);
    zeltest::AudioFrame frame = zeltest::AudioFrame::FromInt16(tone, rate, 1, ZelAllocatorGetDefault());
    const int before = listener->Heard();
    // The show travels through the signalling first; frames sent before it lands are not sent.
    if (!zeltest::WaitUntil([&] {
            ZelLocalSourceSendFrame(mic, &frame.get()->base);
            return listener->Heard() >= before + kFrames;
        }))
        return "the peer heard too few frames";
    return "";
}

// Shows the peer's camera, then sends moving-ramp pictures from the local camera until the
// peer has decoded them.
inline std::string Film(CallEnd *viewer, ZelLocalSource *camera)
{
    ZelRemoteSource wanted;
    if (!PeerSource(viewer, ZEL_SOURCETYPE_InteractiveVideo, &wanted)) return "the peer's camera was not announced";
    const bool shown = ZelRemoteSourceShow(&wanted, nullptr);
    ZelRemoteSourceRelease(&wanted);
    if (!shown) return "show refused";
    const int before = viewer->Seen();
    ZelInt64 time = 0;
    if (!zeltest::WaitUntil([&] {
            ZelVideoFrame picture;
            const int shift = int(time / 33000000);
            if (zeltest::MakeI420(&picture, 320, 240, [shift](int p, ZelUint32 x, ZelUint32 y) {
                    return ZelUint8(16 + p * 40 + (x + y + ZelUint32(shift) * 3) % 200);
                })) {
                ZelMediaFrameSetTimes(&picture.base, time, time);
                ZelLocalSourceSendFrame(camera, &picture.base);
                ZelVideoFrameDestruct(&picture);
            }
            time += 33000000;
            return viewer->Seen() >= before + kFrames;
        }))
        return "the peer decoded too few pictures: " + std::to_string(viewer->Seen() - before) + " of " + std::to_string(time / 33000000);
    std::lock_guard<std::mutex> lock(viewer->mutex);
    if (viewer->pictureCodec != viewer->videoCodec) return "the pictures came from the " + viewer->pictureCodec + " decoder";
    return "";
}

// Threads of this process whose name begins with the text (the kernel keeps 15 characters).
inline int ThreadsNamed(const std::string &prefix)
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name.rfind(prefix, 0) == 0;
        }
        closedir(d);
    }
    return n;
}

} // namespace mainroad_test

#endif
