// The main road through the public library: two users of one endpoint log in through the
// signalling doubles, whose call sessions are joined by the loopback pair; A places the call, B's
// invitation becomes a call that B accepts, both enter with their remote renderer and speaker
// announced. Each side's microphone (a real capturer over the test platform, fed a sine of its
// own pitch) is selected for its call, each side's speaker (a real playback device over the test
// platform) plays the peer's microphone: the media crosses the library's own UDP transports over
// ICE between the two ends of a veth pair, through the real audio encoder and decoder. Each side
// hears the peer's pitch, not its own. Each side's camera (a real capturer over the scripted
// capture platform, fed a picture of its own: A bright on the left, B bright on the right) is
// selected for its call, and each side's local renderer (the library's tile layout, its pictures
// recorded on their way to the tiles) shows the peer's camera: the decoded pictures carry the
// PEER's pattern. Each camera's encoder was configured by its call's resource manager, whose
// allowed operating points its pacing took. A hangs up: both end once, the sinks and the peer's
// cameras are gone, and the statistics are JSON. The same road runs twice: once with the
// signalling doubles, once with both users logged in to a Prosody of the test's own (STARTTLS, the
// server's certificate trusted), A calling B's full address through the server's Jingle sessions.
// Needs root and iproute2 (as CI has), and prosody and openssl for the second road.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelCall.h"
#include "Client/ZelResourceManager.h"
#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoUserRoster.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoParticipant.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "Web/ZelJson.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "common/ZelCoturn.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSteadyProcessor.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "common/ZelVideoPictureKit.h"
#include "mainroad/ZelMainRoadCall.h"
#include "signaling/ZelTestSessionPair.h"
#include "signaling/ZelTestSignaling.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelXmppUserProbe.h"

namespace mainroad_public_call_test {
namespace {

using mainroad_test::CallNetwork;
using mainroad_test::LibraryEnd;

// What the application's callbacks heard, and the two calls (A's first).
struct Heard {
    std::mutex m;
    std::vector<std::string> events;
    ZelSharedPtr calls[2]{};
    bool have[2] = {false, false};

    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
    }
    void Keep(const ZelSharedPtr *call, int slot)
    {
        std::lock_guard<std::mutex> lock(m);
        if (have[slot]) return;
        have[slot] = ZelSharedPtrConstructCopy(&calls[slot], call) != nullptr;
    }
    bool Has(int slot)
    {
        std::lock_guard<std::mutex> lock(m);
        return have[slot];
    }
    std::string Events()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string all;
        for (const std::string &x : events) all += "[" + x + "]";
        return all;
    }
    int Count(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(m);
        int n = 0;
        for (const std::string &x : events) n += x == e;
        return n;
    }
    void Drop()
    {
        for (int i = 0; i < 2; ++i) {
            ZelSharedPtr taken{};
            bool had;
            {
                std::lock_guard<std::mutex> lock(m);
                had = have[i];
                if (had) taken = calls[i];
                have[i] = false;
            }
            if (had) ZelSharedPtrDestruct(&taken);
        }
    }
};
Heard gHeard;

const char *Who(TesmoCall *call) { return static_cast<const char *>(TesmoCallGetUserData(call)); }

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { gHeard.Add("login " + std::to_string(result)); }
void OnCreated(TesmoUser *, TesmoCall *call, ZelInt, const ZelString *)
{
    TesmoCallSetUserData(call, const_cast<char *>("A"));
    gHeard.Keep(call, 0);
}
void OnInvite(TesmoUser *, const ZelSharedPtr *call, const TesmoContact *caller)
{
    // Read as an application reads it: its name, or the address it calls from.
    const std::string name = TesmoContactGetName(caller), address = TesmoContactGetId(caller);
    gHeard.Add("B invited by " + (caller == nullptr ? std::string("nobody") : !name.empty() ? name : "address " + address));
    TesmoCallSetUserData(const_cast<ZelSharedPtr *>(call), const_cast<char *>("B"));
    gHeard.Keep(call, 1);
}
void OnInitiated(TesmoCall *call, TesmoCallInitiatedResult result, const ZelSharedPtr *peer)
{
    gHeard.Add(std::string(Who(call)) + " initiated " + std::to_string(result) + " " +
               (peer != nullptr ? ZelStringCStr(TesmoParticipantGetName(peer)) : "-"));
}
void OnEnded(TesmoCall *call, const ZelSharedPtr *, TesmoCallEndReason reason)
{
    gHeard.Add(std::string(Who(call)) + " ended " + std::to_string(reason));
}

ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

// The pictures the tiles of each side's renderer were handed, as the mean luma of the left and
// the right quarter of the last one (the layout itself keeps no picture).
struct Shown {
    std::mutex m;
    const TesmoLocalRenderer *renderers[2] = {nullptr, nullptr};
    int frames[2] = {0, 0};
    double left[2] = {0, 0}, right[2] = {0, 0};
    void Take(const TesmoLocalRendererStream *stream, const ZelVideoFrame *frame)
    {
        const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
        if (f == nullptr || f->width < 8 || f->height < 2 || f->planes[0].buffer == nullptr) return;
        const auto mean = [&](ZelUint32 from, ZelUint32 to) {
            double sum = 0;
            for (ZelUint32 y = 0; y < f->height; ++y) {
                const ZelUint8 *row = f->planes[0].buffer + f->planes[0].offset + std::size_t(y) * f->planes[0].pitch;
                for (ZelUint32 x = from; x < to; ++x) sum += row[x];
            }
            return sum / (double(to - from) * f->height);
        };
        const double l = mean(0, f->width / 4), r = mean(f->width * 3 / 4, f->width);
        std::lock_guard<std::mutex> lock(m);
        for (int i = 0; i < 2; ++i)
            if (renderers[i] != nullptr && TesmoLocalRendererStreamIsInRenderer(stream, renderers[i])) {
                ++frames[i];
                left[i] = l;
                right[i] = r;
            }
    }
    // Side i's renderer has shown a picture bright on the left (or on the right).
    bool Saw(int i, bool brightLeft)
    {
        std::lock_guard<std::mutex> lock(m);
        const double bright = brightLeft ? left[i] : right[i], dark = brightLeft ? right[i] : left[i];
        return frames[i] > 0 && bright > 150 && dark < 90;
    }
};
Shown gShown;

// The library's tile layout, with its pictures recorded on their way in.
TesmoTilesCalls_ gTiles;
void PutFrame(void *stream, const ZelVideoFrame *frame)
{
    const TesmoTilesCalls_ *real = TesmoLocalRendererConferenceTilesCalls_();
    if (const TesmoLocalRendererStream *handle = real->streamGetHandle(stream)) gShown.Take(handle, frame);
    real->streamPutFrame(stream, frame);
}


// One side's devices: a microphone fed a sine of its own pitch and a speaker whose device the
// test pulls, as the platform's output thread would; a camera fed a picture of its own and a
// renderer that shows the peer's camera.
struct Devices {
    zeltest::TestCapturerPlatform::Description micDescription;
    zeltest::TestPlaybackPlatform::Description speakerDescription;
    ZelAudioCapturer capturer{};
    ZelAudioPlaybackDevice device{};
    TesmoLocalMicrophone mic{};
    TesmoLocalSpeaker speaker{};
    zeltest::VideoCapturerScript cameraScript;
    ZelVideoCapturer videoCapturer{};
    bool haveVideoCapturer = false;
    TesmoLocalCamera camera{};
    TesmoLocalRenderer renderer{};
    bool made = false;
    double pitch;
    bool brightLeft;
    ZelUint32 width, height; // of the pictures filmed

    std::size_t phase = 0;
    ZelInt64 pictureTime = 0;

    Devices(const char *name, double hz, bool left, TesmoEndpoint *endpoint, ZelUint32 w, ZelUint32 h)
        : micDescription(name), speakerDescription(name), pitch(hz), brightLeft(left), width(w), height(h)
    {
        cameraScript.name = std::string(name) + " camera";
        cameraScript.entries = {{w, h, 100000000, 33333333, {"I420"}}};
        ZelString id;
        ZelStringConstructCStr(&id, cameraScript.name.c_str(), ZelAllocatorGetDefault());
        haveVideoCapturer = ZelVideoCapturerConstruct(&videoCapturer, &id, &cameraScript, ZelAllocatorGetDefault()) != nullptr;
        ZelStringDestruct(&id);
        made = ZelAudioCapturerConstruct(&capturer, &micDescription.d, ZelAllocatorGetDefault()) != nullptr &&
               ZelAudioPlaybackDeviceConstruct(&device, &speakerDescription.d, ZelAllocatorGetDefault()) != nullptr &&
               TesmoLocalMicrophoneConstruct(&mic, endpoint, &capturer, nullptr) != nullptr &&
               TesmoLocalSpeakerConstruct(&speaker, endpoint, &device, nullptr) != nullptr && haveVideoCapturer &&
               TesmoLocalCameraConstruct(&camera, endpoint, &videoCapturer, nullptr) != nullptr &&
               TesmoLocalRendererConstruct(&renderer, nullptr, 640, 360, nullptr) != nullptr;
        // The test films at its own pace: a slow machine must not step the capture down.
        if (made) TesmoLocalCameraSetWatchdogOff_(&camera);
        // A steady tone is what voice processing takes for noise, and on a loaded machine the
        // test's uneven pace of blocks makes the echo canceller compensate at every block: the
        // tone goes out as it was captured.
        if (made) TesmoLocalMicrophoneSetVoiceProcessing(&mic, false);
    }
    ~Devices()
    {
        if (!ZelSharedPtrIsEmpty(&renderer)) TesmoLocalRendererDisable(&renderer);
        if (!ZelSharedPtrIsEmpty(&camera)) TesmoLocalCameraDisable(&camera);
        if (!ZelSharedPtrIsEmpty(&speaker)) TesmoLocalSpeakerDisable(&speaker);
        if (!ZelSharedPtrIsEmpty(&mic)) TesmoLocalMicrophoneDisable(&mic);
        ZelSharedPtrDestruct(&renderer);
        ZelSharedPtrDestruct(&camera);
        ZelSharedPtrDestruct(&speaker);
        ZelSharedPtrDestruct(&mic);
        if (haveVideoCapturer) ZelVideoCapturerDestruct(&videoCapturer);
        ZelAudioPlaybackDeviceDestruct(&device);
        ZelAudioCapturerDestruct(&capturer);
    }
    // One picture of this side's pattern, as the capture platform would hand it: the
    // bright half on this side's side, the frame's number in the middle rows' shade.
    void Film()
    {
        ZelVideoFrame picture;
        const bool left = brightLeft;
        const ZelUint32 half = width / 2;
        if (!zeltest::MakeI420(&picture, width, height, [left, half](int plane, ZelUint32 x, ZelUint32) {
                if (plane != 0) return ZelUint8(128);
                return ZelUint8((x < half) == left ? 220 : 30);
            }))
            return;
        pictureTime += 34000000;
        ZelMediaFrameSetTimes(&picture.base, pictureTime, pictureTime);
        ZelVideoCapturerDeliverFrame(&videoCapturer, &picture);
        ZelVideoFrameDestruct(&picture);
    }
    // One 20-ms block at the capturer's processing rate, as its recorder would hand it: of the
    // tone, or of silence (the tone's phase waits).
    void Speak(bool silent = false)
    {
        const ZelUint32 rate = capturer.processingSampleRate != 0 ? capturer.processingSampleRate : 16000;
        std::vector<ZelInt16> s(rate / 50);
        if (!silent)
            for (ZelInt16 &v : s) v = ZelInt16(8000 * std::sin(2 * M_PI * pitch * double(phase++) / rate));
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        (void)ZelAudioCapturerAddSamples(&capturer, s.data(), ZelUint32(s.size()), &in16, ZelTimeGetCurrentMonotonicTime());
    }
    // Pulls 20 ms from the speaker, as the platform's output thread would, and gives the pitch
    // of the last 200 ms it played (from the zero crossings of its first channel); 0 while that
    // is silent.
    double Heard()
    {
        const ZelUint32 channels = device.numberOfChannels != 0 ? device.numberOfChannels : 1;
        const ZelUint32 rate = device.sampleRate != 0 ? device.sampleRate : 48000;
        std::vector<ZelFloat32> block(std::size_t(rate / 50) * channels);
        ZelAudioPlaybackDeviceGetSamples(&device, block.data(), ZelUint32(block.size()));
        for (std::size_t i = 0; i < block.size(); i += channels) played.push_back(block[i]);
        const std::size_t window = rate / 5;
        if (played.size() > window) played.erase(played.begin(), played.end() - std::ptrdiff_t(window));
        if (played.size() < window) return 0;
        double peak = 0;
        int crossings = 0;
        for (std::size_t i = 1; i < played.size(); ++i) {
            peak = std::max(peak, double(std::fabs(played[i])));
            crossings += (played[i - 1] < 0) != (played[i] < 0);
        }
        if (peak < 0.02) return 0;
        return crossings / 2.0 * rate / double(window);
    }
    std::vector<ZelFloat32> played;
};

bool Near(double heard, double pitch) { return std::fabs(heard - pitch) < pitch * 0.15; }

// How the two users reach each other: the signalling doubles joined by the loopback session
// pair, or a real XMPP server.
// Stun: the doubles' road, both users with TesmoUserSetStunServer pointing at a coturn of the
// namespace whose requests leave through a source NAT, so that the mapped address is no host's.
enum class Road { Doubles, Prosody, Stun };

// The STUN server's address in the namespace, and the address its requests are translated to.
constexpr const char *kStunHost = "10.83.0.9";
constexpr int kStunPort = 3478;
constexpr const char *kMappedHost = "10.83.0.50";

// The call's valid server-reflexive candidates on the mapped address (every stream, component 1).
int MappedCandidates(const TesmoCall *call)
{
    ZelIceMultimediaSession *ice = &ZelCallGetImpl(TesmoCallGetClientCall_(call))->session.iceSession;
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(ice);
    int n = 0;
    ZelMutexLock(&impl->mutex);
    for (ZelIceMediaStream **st = impl->mediaStreams.begin; st != impl->mediaStreams.end; ++st) {
        if (*st == nullptr) continue;
        ZelVector_ZelTransportAddress all;
        ZelVector_ZelTransportAddressConstruct(&all, ZelAllocatorGetDefault());
        if (ZelIceMediaStreamGetLocalCandidates(*st, 1, nullptr, &all, true)) {
            for (const ZelTransportAddress *a = all.begin; a != all.end; ++a) {
                const ZelTransportAddressType *type = ZelTransportAddressGetType(a);
                const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a);
                char ip[64] = "";
                if (sa != nullptr) ZelIpAddressAsStr(&sa->ip, ip, sizeof ip);
                n += type != nullptr && *type == ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive && std::string(ip) == kMappedHost;
            }
        }
        ZelVector_ZelTransportAddressDestruct(&all);
    }
    ZelMutexUnlock(&impl->mutex);
    return n;
}

using zeltest::UserFullAddress;
using zeltest::UserHoldsSessions;

// The side's camera was configured by its call's resource manager when its encoder was made:
// the manager's record of it names that encoder and holds a configuration with an operating
// point, and the encoder's pacing took the allowed operating points and calls back into that
// manager. The sender installs a new encoder (which then encodes at once) before it announces it
// to the session's pairs and then to the manager, on the thread that selected the codec: on a
// loaded machine the peer may show the encoder's pictures before that thread has filed them, so
// the record is waited for.
std::string CameraPacedByItsCallsResourceManager(const TesmoCall *call)
{
    ZelCallImpl *impl = ZelCallGetImpl(TesmoCallGetClientCall_(call));
    if (impl == nullptr) return "no client call";
    ZelClientMediaSession *m = &impl->session;
    ZelResourceManager *rm = &m->resourceManager;
    ZelString id;
    if (ZelStringConstructDefault(&id, ZelAllocatorGetDefault()) == nullptr) return "memory";
    bool filed = false;
    ZelMutexLock(&rm->mutex);
    if (!ZelVector_ZelVideoSourcePtrEmpty(&rm->videoSources)) filed = ZelStringAssign(&id, &(*rm->videoSources.begin)->sourceId) != nullptr;
    ZelMutexUnlock(&rm->mutex);
    std::string failure = filed ? "" : "the camera is not filed with the call's resource manager";
    const auto look = [&]() -> std::string {
        ZelClientPlugInHost *encoder = ZelClientMediaSessionGetEncoder(m, &id);
        if (encoder == nullptr) return "the camera has no encoder";
        std::string why;
        ZelMutexLock(&rm->mutex);
        const ZelVideoSource *record = *rm->videoSources.begin;
        bool configured = false;
        ZelUint32 layers = 0;
        for (const ZelVideoSourceConfig *c = rm->videoSourceConfigs.begin; c != rm->videoSourceConfigs.end; ++c)
            if (ZelStringEqual(&c->sourceId, &id)) {
                configured = c->width != 0 && c->height != 0 && c->active;
                // One peer: the solver gives no scalable layers, where a conference's camera gets
                // 2 (the encoder's pacing may ask for a mode of its own since).
                layers = c->operatingMode.scalability;
            }
        const bool named = record->encoderCreated && record->encoderState != 0 && record->pace == encoder;
        char state[160];
        std::snprintf(state, sizeof state, " (its record: created %d, state %u, %s)", int(record->encoderCreated),
                      unsigned(record->encoderState),
                      record->pace == encoder ? "this encoder" : record->pace == nullptr ? "no encoder" : "another encoder");
        ZelMutexUnlock(&rm->mutex);
        ZelPace *pace = &reinterpret_cast<ZelVideoEncoderPlugInBase *>(encoder)->pace;
        ZelMutexLock(&pace->mutex);
        const bool paced = pace->rmConfigured && pace->enabled && pace->callback == ZelResourceManagerProcessPaceCallback &&
                           pace->callbackData == rm;
        ZelMutexUnlock(&pace->mutex);
        if (!named) why = std::string("the manager's record does not name the camera's encoder") + state;
        else if (!configured) why = "the camera has no active configuration";
        else if (layers == 2) why = "the call's camera was given the scalable layers of a conference: " + std::to_string(layers);
        else if (!paced) why = "the camera's encoder was not given its pacing input";
        ZelClientMediaSessionReleaseEncoder(m, &id, encoder);
        return why;
    };
    if (failure.empty()) {
        failure = look();
        if (!failure.empty()) {
            // Said when it happens, so that a slow announcement shows beside a wrong record.
            const std::string first = failure;
            const auto since = std::chrono::steady_clock::now();
            const bool filedLater = zeltest::WaitUntil([&] { return (failure = look()).empty(); });
            std::fprintf(stderr, "[camera record] first look: %s; %s after %lld ms\n", first.c_str(),
                         filedLater ? "filed" : ("still: " + failure).c_str(),
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count()));
        }
    }
    ZelStringDestruct(&id);
    return failure;
}

// The endpoint's statistics as JSON, read back: a member, a number (0 when absent), a text, and
// the elements of an array.
struct StatsJson {
    ZelJson root{};
    bool ok = false;
    std::string text;
    explicit StatsJson(TesmoEndpoint *endpoint)
    {
        const ZelString *t = TesmoEndpointGetStatsJson(endpoint);
        text = t != nullptr ? ZelStringCStr(t) : "";
        ok = ZelJsonConstruct(&root, text.c_str(), ZelAllocatorGetDefault()) != nullptr;
    }
    ~StatsJson()
    {
        if (ok) ZelJsonDestruct(&root);
    }
    static const ZelJson *Member(const ZelJson *j, const char *name)
    {
        return j != nullptr && ZelJsonGetType(j) == ZEL_JSONTYPE_Object ? ZelJsonObjectGetMember(j, name) : nullptr;
    }
    static double Number(const ZelJson *j, const char *name)
    {
        const ZelJson *m = Member(j, name);
        return m != nullptr && ZelJsonGetType(m) == ZEL_JSONTYPE_Number ? ZelJsonGetNumber(m) : 0;
    }
    static std::string Text(const ZelJson *j, const char *name)
    {
        const ZelJson *m = Member(j, name);
        return m != nullptr && ZelJsonGetType(m) == ZEL_JSONTYPE_String ? ZelStringCStr(ZelJsonGetString(m)) : "";
    }
    static std::vector<const ZelJson *> Each(const ZelJson *j, const char *name)
    {
        std::vector<const ZelJson *> out;
        const ZelJson *a = Member(j, name);
        if (a == nullptr || ZelJsonGetType(a) != ZEL_JSONTYPE_Array) return out;
        for (ZelSizeT i = 0; i < ZelJsonArrayGetSize(a); ++i) out.push_back(ZelJsonArrayAt(a, i));
        return out;
    }
};

// The counter of one look at the statistics that grows while media flows: each side's captured
// frames. (The speaker's played time grows too, but its stream reports only while its playback
// runs, which a loaded machine's look may miss.)
struct Growing {
    double framesCaptured[2] = {0, 0};
};

// What each side's statistics say of its call once media flows both ways, "" when every figure is
// there and plausible: each user's record holds its call (named by its id) with the media
// session's send and receive rates, the audio and video send figures and both media connections;
// its one participant is the peer (named by the peer's address), whose microphone arrives as the
// negotiated OPUS at a rate above zero, pausing in its silences, and whose camera arrives in the
// codec the peer's camera sends, decoded; each side's microphone sends OPUS, and its camera the video codec, at a rate
// above zero with a round trip that the peer's receiver reports gave (above zero, below a second
// over the veth pair); the camera's sender counts frames in and out and the intra frames it
// started. The counter of the look goes into *now.
std::string CallStatistics(const StatsJson &j, const TesmoCall *calls[2], const std::string users[2], Growing *now)
{
    if (!j.ok) return "the statistics are not JSON: " + j.text.substr(0, 200);
    const auto users_ = StatsJson::Each(&j.root, "userStats");
    if (users_.size() != 2) return "userStats: " + std::to_string(users_.size()) + " users";
    std::string audioCodecSent[2], videoCodecSent[2], videoCodecReceived[2];
    for (int side = 0; side < 2; ++side) {
        const std::string who = side == 0 ? "A: " : "B: ";
        const ZelJson *user = users_[side];
        if (StatsJson::Text(user, "id").rfind(users[side] + "@", 0) != 0) return who + "user " + StatsJson::Text(user, "id");
        // A call is listed under its own key, not among the rooms.
        if (const auto notRooms = StatsJson::Each(user, "roomStats"); !notRooms.empty())
            return who + std::to_string(notRooms.size()) + " records in roomStats";
        const auto rooms = StatsJson::Each(user, "callStats");
        if (rooms.size() != 1) return who + std::to_string(rooms.size()) + " records in callStats";
        const ZelJson *call = rooms[0];
        if (StatsJson::Text(call, "id") != ZelStringCStr(TesmoCallGetId(calls[side]))) return who + "the record is not the call's";
        for (const char *rate : {"sendBitRateTotal", "receiveBitRateTotal"})
            if (StatsJson::Number(call, rate) <= 0) return who + rate + " is 0";
        for (const char *kind : {"bandwidthAudio", "bandwidthVideo"})
            if (StatsJson::Number(StatsJson::Member(call, kind), "totalTransmitBitRate") <= 0) return who + kind + ".totalTransmitBitRate is 0";
        std::string connections;
        for (const ZelJson *t : StatsJson::Each(call, "transportInformation"))
            if (StatsJson::Text(t, "componentType") == "RTP")
                connections += StatsJson::Text(t, "connectionType") + "/" + StatsJson::Text(t, "transportPlugIn") + " ";
        if (connections.find("audio/UDP ") == std::string::npos || connections.find("video/UDP ") == std::string::npos)
            return who + "media connections: " + connections;
        const auto peers = StatsJson::Each(call, "participantStats");
        if (peers.size() != 1) return who + std::to_string(peers.size()) + " participants";
        const std::string peerUser = users[1 - side];
        if (StatsJson::Text(peers[0], "id").rfind(peerUser + "@", 0) != 0) return who + "the participant is " + StatsJson::Text(peers[0], "id");
        const auto mics = StatsJson::Each(peers[0], "remoteMicrophoneStats");
        if (mics.size() != 1 || StatsJson::Text(mics[0], "codecName") != "OPUS" || StatsJson::Number(mics[0], "receiveNetworkBitRate") <= 0)
            return who + "the peer's microphone as received: " + std::to_string(mics.size()) + " " +
                   (mics.empty() ? "" : StatsJson::Text(mics[0], "codecName") + " " + std::to_string(StatsJson::Number(mics[0], "receiveNetworkBitRate")));
        // The speaker's stream reports while its playback runs (a look between two pulls of the
        // platform may find it drained).
        if (StatsJson::Each(mics[0], "localSpeakerStreams").size() > 1) return who + "the peer's microphone is played by more than its speaker";
        if (StatsJson::Number(mics[0], "sampleRateMeasured") <= 0) return who + "the peer's microphone measures no sample rate";
        // The peer speaks in syllables: its sender pauses in the silences between them, and the
        // receiver sees it.
        if (StatsJson::Number(mics[0], "codecDtx") != 1)
            return who + "the peer's microphone as received reads codecDtx " + std::to_string(StatsJson::Number(mics[0], "codecDtx"));
        const auto cameras = StatsJson::Each(peers[0], "remoteCameraStats");
        if (cameras.size() != 1 || StatsJson::Text(cameras[0], "codecName").empty() || StatsJson::Number(cameras[0], "fpsDecoded") <= 0 ||
            StatsJson::Number(cameras[0], "receiveNetworkBitRate") <= 0)
            return who + "the peer's camera as received";
        videoCodecReceived[side] = StatsJson::Text(cameras[0], "codecName");
    }
    // The local devices: the endpoint's microphones and cameras, each with the stream it sends.
    const auto mics = StatsJson::Each(&j.root, "localMicrophoneStats");
    const auto cameras = StatsJson::Each(&j.root, "localCameraStats");
    const auto speakers = StatsJson::Each(&j.root, "localSpeakerStats");
    if (mics.size() != 2 || cameras.size() != 2 || speakers.size() != 2)
        return "local devices: " + std::to_string(mics.size()) + " microphones, " + std::to_string(cameras.size()) + " cameras";
    // Each speaker's output is pulled as a platform's would be: its rate is measured.
    for (const ZelJson *speaker : speakers)
        if (StatsJson::Number(speaker, "sampleRateMeasured") <= 0) return "a speaker measures no sample rate";
    for (int side = 0; side < 2; ++side) {
        const std::string who = side == 0 ? "A: " : "B: ";
        const auto audio = StatsJson::Each(mics[side], "remoteSpeakerStreams");
        if (audio.size() != 1) return who + std::to_string(audio.size()) + " audio streams sent";
        audioCodecSent[side] = StatsJson::Text(audio[0], "codecName");
        const double audioRtt = StatsJson::Number(audio[0], "sendNetworkRtt");
        if (audioCodecSent[side] != "OPUS" || StatsJson::Number(audio[0], "sendNetworkBitRate") <= 0 || audioRtt <= 0 || audioRtt >= 1e9)
            return who + "the audio sent: " + audioCodecSent[side] + " round trip " + std::to_string(audioRtt);
        // Opus runs discontinuous transmission for speech, and the microphone's capture its rate.
        if (StatsJson::Number(audio[0], "codecDtx") != 1) return who + "the audio sent reads codecDtx " + std::to_string(StatsJson::Number(audio[0], "codecDtx"));
        if (StatsJson::Number(mics[side], "sampleRateMeasured") <= 0) return who + "the microphone measures no sample rate";
        const auto video = StatsJson::Each(cameras[side], "remoteRendererStreams");
        if (video.size() != 1) return who + std::to_string(video.size()) + " video streams sent";
        videoCodecSent[side] = StatsJson::Text(video[0], "codecName");
        const double videoRtt = StatsJson::Number(video[0], "sendNetworkRtt");
        if (videoCodecSent[side].empty() || StatsJson::Number(video[0], "fpsInput") <= 0 || StatsJson::Number(video[0], "fpsSent") <= 0 ||
            StatsJson::Number(video[0], "codecIFrames") < 1 || StatsJson::Number(video[0], "sendNetworkBitRate") <= 0 || videoRtt <= 0 ||
            videoRtt >= 1e9)
            return who + "the video sent: " + videoCodecSent[side] + " round trip " + std::to_string(videoRtt);
        now->framesCaptured[side] = StatsJson::Number(cameras[side], "totalFrames");
    }
    // What one side sends is what the other receives.
    for (int side = 0; side < 2; ++side)
        if (videoCodecSent[side] != videoCodecReceived[1 - side])
            return "video sent as " + videoCodecSent[side] + ", received as " + videoCodecReceived[1 - side];
    return "";
}

bool Grew(const Growing &before, const Growing &now)
{
    for (int side = 0; side < 2; ++side)
        if (now.framesCaptured[side] <= before.framesCaptured[side]) return false;
    return true;
}

// How a road that fails once both sides entered (as a loaded machine's may) leaves its calls
// under way to the library's end: with its goodbyes lost (the doubles no longer deliver them),
// or late (the pair's thread holds every delivery until the library's end has returned).
// How the road ends: as its steps say; stopped mid-call with the goodbyes lost or late; or with the
// XMPP server killed once the media flows (the server's road).
enum class MidCall { None, GoodbyesLost, GoodbyesLate, ServerKilled };

std::string RunBody(Road road, MidCall midCall = MidCall::None)
{
    CallNetwork network(false);
    if (!network.failure.empty()) return network.failure;
    if (!TesmoEndpointInitialize()) return "library";
    // The calls' resource managers size the video on an idle machine, whatever else the machine
    // runs: B sees A's camera whole.
    zeltest::SteadyProcessor steady;
    std::string failure;
    gTiles = *TesmoLocalRendererConferenceTilesCalls_();
    gTiles.streamPutFrame = PutFrame;
    {
        ZelLogCapture log;
        tesmo_test::SurfacelessRenderers renderers(&gTiles);
        zeltest::CapturerModules modules;
        zeltest::TestCapturerPlatform capturerPlatform;
        zeltest::TestPlaybackPlatform playbackPlatform;
        zeltest::VideoCapturerTestPlatform videoPlatform;
        zeltest::ScriptedSignalingService serviceA, serviceB;
        zeltest::LoopbackSessionPair pair("alice@example.com/a", "Alice", "bob@example.com/b", "Bob");
        // Opened once the library's end below has returned (before the doubles above go): what
        // the pair's thread held is delivered then.
        zeltest::Gate deliveries;
        bool held = false;
        struct Release {
            zeltest::Gate &gate;
            zeltest::LoopbackSessionPair &pair;
            bool &held;
            ~Release()
            {
                if (!held) return;
                gate.Open();
                (void)pair.Drain();
            }
        } release{deliveries, pair, held};
        const bool doubles = road != Road::Prosody;
        std::unique_ptr<zeltest::Coturn> stun;
        if (road == Road::Stun) {
            if (!zeltest::Shell(std::string("ip addr add ") + kStunHost + "/32 dev lo") || !zeltest::Shell("nft add table ip stunnat") ||
                !zeltest::Shell("nft 'add chain ip stunnat post { type nat hook postrouting priority 100; }'") ||
                !zeltest::Shell(std::string("nft 'add rule ip stunnat post ip daddr ") + kStunHost + " udp dport " +
                                std::to_string(kStunPort) + " snat to " + kMappedHost + "'"))
                failure = "skip: nftables cannot translate addresses in this namespace";
            if (failure.empty()) {
                stun = std::make_unique<zeltest::Coturn>(std::vector<std::string>{"--no-auth"}, false, kStunPort, kStunHost);
                if (!stun->ready()) failure = "skip: no STUN server (coturn)";
            }
        }
        std::unique_ptr<zeltest::Prosody> server;
        if (!doubles) {
            // alice and bob are in each other's rosters (a shared group): the invitation names
            // the caller.
            server = std::make_unique<zeltest::Prosody>(std::vector<std::pair<std::string, std::string>>{{"alice", "wonderland"}, {"bob", "builder"}},
                                                        "", "", true, "info", "prosody-groups.txt");
            if (!server->ready()) failure = "skip: no XMPP server: " + server->log();
        }
        LibraryEnd libraryEnd;
        TesmoEndpoint endpoint{};
        TesmoUser a{}, b{};
        // The doubles run their queues to the end; the server's road is waited for step by step.
        const auto drain = [&] {
            if (held) return serviceA.Drain() && serviceB.Drain();
            return !doubles || (pair.Drain() && serviceA.Drain() && serviceB.Drain() && pair.Drain());
        };
        if (failure.empty() && TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr)
            failure = "endpoint";
        // 2: both log in.
        for (auto [user, service, name, password] : {std::tuple{&a, &serviceA, "alice", "wonderland"}, std::tuple{&b, &serviceB, "bob", "builder"}}) {
            if (!failure.empty()) break;
            const std::string id = std::string(name) + (doubles ? "@example.com" : "@localhost");
            TesmoUserSetXmppServiceMaker_(doubles ? Maker : nullptr, doubles ? service : nullptr);
            bool asked = TesmoUserConstruct(user, &endpoint, nullptr) != nullptr;
            if (asked && road == Road::Stun)
                asked = TesmoUserSetStunServer(user, (std::string(kStunHost) + ":" + std::to_string(kStunPort)).c_str());
            if (asked && doubles) {
                asked = TesmoUserLogin(user, id.c_str(), "pw", "example.com", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr);
                if (asked) service->FireLoginComplete(0);
            } else if (asked) {
                asked = TesmoUserSetCA(user, nullptr, server->certPath().c_str(), nullptr) &&
                        TesmoUserLogin(user, id.c_str(), password, zeltest::Prosody::kHost, ZelInt(server->c2sPort()), "xmpp", OnLogin,
                                       nullptr, nullptr, nullptr, nullptr);
            }
            if (!asked) {
                failure = "login";
                break;
            }
            const int logins = user == &a ? 1 : 2;
            if (!zeltest::WaitUntil([&] { return gHeard.Count("login 0") == logins; })) failure = "not logged in";
        }
        if (doubles) {
            serviceA.sessionAnswer = pair.a();
            pair.serviceOfB = &serviceB;
        }
        // A calls B's full address (the doubles route any address to B).
        const std::string peerAddress = doubles ? "bob@example.com" : UserFullAddress(&b);
        if (failure.empty() && peerAddress.empty()) failure = "no address of B";
        if (failure.empty() && !TesmoUserRegisterCallEventListener(&b, OnInvite)) failure = "listener";
        // The server's road: B's roster (fetched after its login) holds alice before she calls.
        if (failure.empty() && !doubles && !zeltest::WaitUntil([&] {
                ZelVector_TesmoContact roster;
                ZelVector_TesmoContactConstruct(&roster, ZelAllocatorGetDefault());
                TesmoUserGetCurrentRoster(&b, &roster);
                const bool known = ZelVector_TesmoContactSize(&roster) == 1;
                ZelVector_TesmoContactDestruct(&roster);
                return known;
            }))
            failure = "B's roster";
        // The server's road films smaller pictures: beside both sides' H.264 encoders the machine
        // runs the server and two TLS streams, and a loaded one must not starve the audio.
        const ZelUint32 w = doubles ? 640 : 320, h = doubles ? 360 : 180;
        Devices alice("Alice's", 440, true, &endpoint, w, h), bob("Bob's", 1000, false, &endpoint, w, h);
        if (failure.empty() && (!alice.made || !bob.made)) failure = "devices";
        {
            std::lock_guard<std::mutex> lock(gShown.m);
            gShown.renderers[0] = &alice.renderer;
            gShown.renderers[1] = &bob.renderer;
        }
        // 3: A places the call with its microphone and speaker selected while it is Calling; B
        // takes the invitation, selects its devices and accepts.
        if (failure.empty() && !TesmoUserCreateCall(&a, peerAddress.c_str(), "", OnCreated)) failure = "create";
        TesmoCall *callA = &gHeard.calls[0], *callB = &gHeard.calls[1];
        if (failure.empty()) {
            TesmoCallAddLocalMicrophone_(callA, &alice.mic);
            TesmoCallAddLocalSpeaker_(callA, &alice.speaker);
            TesmoCallAddLocalCamera_(callA, &alice.camera);
            TesmoCallAddLocalRenderer_(callA, &alice.renderer);
            if (!TesmoCallInitiate(callA, OnInitiated, OnEnded)) failure = "initiate";
        }
        if (failure.empty() && (!drain() || !zeltest::WaitUntil([&] { return gHeard.Has(1); }))) failure = "no invitation";
        // The doubles' session names no contact: the caller is named by the address it calls
        // from; the server's road names alice by her roster entry.
        if (failure.empty() && gHeard.Count(doubles ? "B invited by address alice@example.com/a" : "B invited by Alice") != 1)
            failure = "the invitation's caller: " + gHeard.Events();
        if (failure.empty()) {
            TesmoCallAddLocalMicrophone_(callB, &bob.mic);
            TesmoCallAddLocalSpeaker_(callB, &bob.speaker);
            TesmoCallAddLocalCamera_(callB, &bob.camera);
            TesmoCallAddLocalRenderer_(callB, &bob.renderer);
            if (!TesmoCallAccept(callB, OnInitiated, OnEnded)) failure = "accept";
        }
        if (failure.empty() && (!drain() || !zeltest::WaitUntil([&] {
                                    return TesmoCallGetState(callA) == TESMO_CALL_Entered && TesmoCallGetState(callB) == TESMO_CALL_Entered;
                                })))
            failure = "not entered";
        // Stopped mid-call, the road's goodbyes are not delivered: the library's end hangs up each
        // side where it stands, through the doubles, on this thread.
        if (failure.empty() && (midCall == MidCall::GoodbyesLost || midCall == MidCall::GoodbyesLate)) {
            if (midCall == MidCall::GoodbyesLost) {
                pair.terminateAnswer = false;
            } else {
                held = true;
                pair.Post([&deliveries] { (void)deliveries.Wait(); });
            }
            failure = "stopped mid-call";
        }
        // Through the server, each side's ICE learned its mapped address: a server-reflexive
        // candidate that is no host address, which the call's connectivity checks then carry.
        if (failure.empty() && road == Road::Stun && (MappedCandidates(callA) == 0 || MappedCandidates(callB) == 0))
            failure = "no server-reflexive candidate on " + std::string(kMappedHost) + ": A " + std::to_string(MappedCandidates(callA)) +
                      ", B " + std::to_string(MappedCandidates(callB));
        const std::string bobName = doubles ? "Bob" : peerAddress, aliceName = doubles ? "Alice" : UserFullAddress(&a);
        // Each side names the peer as its signalling knows it: the doubles' display names, the
        // server's full addresses.
        if (failure.empty() && !zeltest::WaitUntil([&] {
                return gHeard.Count("A initiated 0 " + bobName) == 1 && gHeard.Count("B initiated 0 " + aliceName) == 1;
            }))
            failure = "the peers were not announced: " + gHeard.Events();
        if (failure.empty() && (TesmoEndpointGetRemoteDeviceCount_(&endpoint, TESMO_ENDPOINT_REMOTE_Renderer) != 2 ||
                                TesmoEndpointGetRemoteDeviceCount_(&endpoint, TESMO_ENDPOINT_REMOTE_Speaker) != 2))
            failure = "the sinks were not announced";
        // 4 to 6: each microphone speaks until the other side plays its pitch, and each camera
        // films until the other side's renderer has shown its pattern.
        double heardByA = 0, heardByB = 0;
        bool heard = false;
        if (failure.empty() && !zeltest::WaitUntil(
                                   [&] {
                                       // A device's pace: one 20-ms block each way per turn, a picture every other.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       alice.Speak();
                                       bob.Speak();
                                       if ((alice.phase / 320) % 2 == 0) {
                                           alice.Film();
                                           bob.Film();
                                       }
                                       heardByA = alice.Heard();
                                       heardByB = bob.Heard();
                                       heard = heard || (Near(heardByA, bob.pitch) && Near(heardByB, alice.pitch));
                                       return heard && gShown.Saw(0, bob.brightLeft) && gShown.Saw(1, alice.brightLeft);
                                   }))
            failure = heard ? "pictures: A " + std::to_string(gShown.frames[0]) + " (" + std::to_string(gShown.left[0]) + "/" +
                                  std::to_string(gShown.right[0]) + "), B " + std::to_string(gShown.frames[1]) + " (" +
                                  std::to_string(gShown.left[1]) + "/" + std::to_string(gShown.right[1]) + ")"
                            : "A heard " + std::to_string(heardByA) + " Hz, B heard " + std::to_string(heardByB) + " Hz";
        // The server dies while the media flows: A's hang-up cannot reach B, so it ends A's call
        // here (and A's media with it); B's call ends once nothing came from A for the call's
        // watchdog period, as lost.
        if (failure.empty() && midCall == MidCall::ServerKilled) {
            const auto killed = std::chrono::steady_clock::now();
            auto since = [killed] {
                return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count());
            };
            if (kill(server->pid(), SIGKILL) != 0) failure = "the server could not be killed";
            // The media goes on without the server for a while.
            for (int n = 0; failure.empty() && n < 50; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                alice.Speak();
                bob.Speak();
            }
            const bool hungUp = failure.empty() && TesmoCallHangUp(callA);
            long long aEnded = -1, bEnded = -1;
            if (failure.empty() && zeltest::WaitUntil([&] { return gHeard.Count("A ended 0") == 1; })) aEnded = since();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
            while (failure.empty() && std::chrono::steady_clock::now() < deadline && gHeard.Count("B ended 2") == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                bob.Speak();
            }
            if (gHeard.Count("B ended 2") == 1) bEnded = since();
            std::fprintf(stderr, "[server killed] A's hang-up %s; A's call ended %lld ms after the kill, B's %lld ms after it\n",
                         hungUp ? "true" : "false", aEnded, bEnded);
            if (failure.empty())
                failure = hungUp && aEnded >= 0 && bEnded >= 0 ? "server killed"
                                                               : "server killed: hang-up " + std::string(hungUp ? "true" : "false") + ", " +
                                                                     gHeard.Events();
        }
        if (failure.empty() && TesmoEndpointGetRemoteDeviceCount_(&endpoint, TESMO_ENDPOINT_REMOTE_Camera) != 2)
            failure = "the peers' cameras were not announced";
        if (failure.empty()) {
            ZelVector_TesmoParticipant peers;
            ZelVector_TesmoParticipantConstruct(&peers, ZelAllocatorGetDefault());
            ZelVector_TesmoRemoteMicrophone mics;
            ZelVector_TesmoRemoteMicrophoneConstruct(&mics, ZelAllocatorGetDefault());
            if (!TesmoCallGetParticipants(callB, &peers) || ZelVector_TesmoParticipantSize(&peers) != 1 ||
                !TesmoParticipantGetRemoteMicrophones(ZelVector_TesmoParticipantAt(&peers, 0), &mics) ||
                ZelVector_TesmoRemoteMicrophoneSize(&mics) != 1)
                failure = "B's peer and its microphone";
            ZelVector_TesmoRemoteMicrophoneDestruct(&mics);
            ZelVector_TesmoRemoteCamera cameras;
            ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
            if (failure.empty() && (!TesmoParticipantGetRemoteCameras(ZelVector_TesmoParticipantAt(&peers, 0), &cameras) ||
                                    ZelVector_TesmoRemoteCameraSize(&cameras) != 1 ||
                                    TesmoRemoteCameraGetShowState(ZelVector_TesmoRemoteCameraAt(&cameras, 0)) != 1 ||
                                    TesmoRemoteCameraGetLocalRenderingStreamId(ZelVector_TesmoRemoteCameraAt(&cameras, 0), 0) == 0))
                failure = "B's peer's camera, shown statically in B's renderer";
            // What B's receiver of that camera counted: the decoder's codec and the pictures'
            // size (A's capture, sent whole).
            TesmoRemoteVideoSourceStats stats;
            if (failure.empty() && TesmoRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault()) != nullptr) {
                if (!TesmoRemoteCameraGetStats(ZelVector_TesmoRemoteCameraAt(&cameras, 0), &stats) ||
                    ZelStringLength(&stats.codecName) == 0 || stats.width != alice.width || stats.height != alice.height)
                    failure = "B's statistics of its peer's camera: codec '" + std::string(ZelStringCStr(&stats.codecName)) + "' " +
                              std::to_string(stats.width) + "x" + std::to_string(stats.height);
                TesmoRemoteVideoSourceStatsDestruct(&stats);
            }
            ZelVector_TesmoRemoteCameraDestruct(&cameras);
            ZelVector_TesmoParticipantDestruct(&peers);
        }
        for (const TesmoCall *call : {callA, callB})
            if (failure.empty()) failure = CameraPacedByItsCallsResourceManager(call);
        // 6a, on the server's road: the statistics. The devices are the endpoint's (as its
        // detection would announce them), so that its record holds them beside the users' calls;
        // while the media goes on, every figure fills in and the counters grow from one look to
        // the next.
        if (failure.empty() && !doubles) {
            // Each call has its own devices: the endpoint does not follow a detected camera as
            // the default into every call (an application that picks its devices itself turns
            // that off by selecting one).
            {
                auto *e = static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint));
                ZelMutexLock(&e->mutex);
                e->followDefault[TESMO_ENDPOINT_LOCAL_Camera] = false;
                ZelMutexUnlock(&e->mutex);
            }
            for (Devices *d : {&alice, &bob}) {
                TesmoEndpointDeviceManagerLocalMicrophoneEvent(&endpoint, &d->mic, TESMO_DEVICESTATE_Added);
                TesmoEndpointDeviceManagerLocalSpeakerEvent(&endpoint, &d->speaker, TESMO_DEVICESTATE_Added);
                TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint, &d->camera, TESMO_DEVICESTATE_Added);
            }
            const TesmoCall *calls[2] = {callA, callB};
            const std::string users[2] = {"alice", "bob"};
            Growing first, now;
            bool haveFirst = false;
            std::string why, shown;
            // The devices keep the pace of real ones (a 20-ms block each way for every 20 ms
            // gone, a picture every other block) however long a look at the statistics takes.
            const auto start = std::chrono::steady_clock::now();
            long blocks = 0;
            if (!zeltest::WaitUntil([&] {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                    while (std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        // A machine too busy to make a block in 20 ms never catches up: like a
                        // real device, the test drops the blocks it is late with beyond a few.
                        const long due = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(20);
                        if (due - blocks > 4) blocks = due - 4;
                        for (; blocks < due; ++blocks) {
                            // Syllables: 400 ms of the tone, 600 ms of silence.
                            const bool pause = blocks % 50 >= 20;
                            alice.Speak(pause);
                            bob.Speak(pause);
                            if (blocks % 2 == 0) {
                                alice.Film();
                                bob.Film();
                            }
                            (void)alice.Heard();
                            (void)bob.Heard();
                        }
                    }
                    StatsJson j(&endpoint);
                    why = CallStatistics(j, calls, users, &now);
                    if (!why.empty()) return false;
                    if (!haveFirst) {
                        first = now;
                        haveFirst = true;
                        return false;
                    }
                    shown = j.text;
                    return Grew(first, now);
                }))
                failure = "statistics: " + (why.empty() ? std::string("the counters did not grow") : why) + "\n" + StatsJson(&endpoint).text;
            else
                std::fprintf(stderr, "[statistics of the live call] %s\n", shown.c_str());
        }
        // Each user heard of its sender's encoders and found their sinks' streams by the sources'
        // words; each camera's encoder was handed to its stream's configuration; each user heard
        // of its receivers' decoders.
        const std::pair<const char *, std::size_t> events[] = {
            {"for TesmoRemoteRendererStream:", 2},
            {"for TesmoRemoteSpeakerStream:", 2},
            {"setting H264-SVC operating mode", 2},
            {"TesmoUserOnDecoderCreated", 4},
            // Each audio encoder asked the endpoint to reconfigure its microphones; each audio
            // decoder reached the peer's remote microphone.
            {"TesmoEndpointReconfigureLocalMicrophones", 2},
            {"TesmoRemoteMicrophoneDecoderCreated", 2},
        };
        for (const auto &[text, least] : events)
            if (failure.empty() && log.Count(text) < least) failure = "not logged: " + std::string(text);
        // 7: A hangs up; each side ends once, the sinks go, and the statistics are written.
        if (failure.empty() && (!TesmoCallHangUp(callA) || !drain())) failure = "hang-up";
        if (failure.empty() && (!zeltest::WaitUntil([&] { return gHeard.Count("A ended 0") == 1 && gHeard.Count("B ended 5") == 1; }) ||
                                TesmoCallGetState(callB) != TESMO_CALL_Ended))
            failure = "the ends";
        if (failure.empty() && (TesmoEndpointGetRemoteDeviceCount_(&endpoint, TESMO_ENDPOINT_REMOTE_Renderer) != 0 ||
                                TesmoEndpointGetRemoteDeviceCount_(&endpoint, TESMO_ENDPOINT_REMOTE_Speaker) != 0))
            failure = "sinks left";
        if (failure.empty()) {
            const ZelString *json = TesmoEndpointGetStatsJson(&endpoint);
            if (json == nullptr || ZelStringCStr(json)[0] != '{') failure = "statistics";
        }
        (void)drain();
        gHeard.Drop();
        (void)drain();
        if (!doubles && !zeltest::WaitUntil([&] {
                return (ZelSharedPtrIsEmpty(&a) || !UserHoldsSessions(&a)) && (ZelSharedPtrIsEmpty(&b) || !UserHoldsSessions(&b));
            }) && failure.empty())
            failure = "the server's sessions did not end";
        for (TesmoUser *u : {&a, &b}) {
            if (ZelSharedPtrIsEmpty(u)) continue;
            TesmoUserTerminate(u);
            ZelSharedPtrDestruct(u);
        }
        // Calls that ended let go of their services; calls a failure left under way hold them
        // until the library's end.
        if (doubles) {
            if (failure.empty()) (void)zeltest::WaitUntil([&] { return serviceA.Uses() == 0 && serviceB.Uses() == 0; });
            if (!held) (void)pair.Drain();
        }
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(gShown.m);
            gShown.renderers[0] = gShown.renderers[1] = nullptr;
        }
        ZelSharedPtrDestruct(&endpoint);
    }
    return failure;
}

TEST(MainRoadPublicCall, TwoUsersCallThroughThePublicLibraryHearEachOthersMicrophoneAndSeeEachOthersCamera)
{
    zeltest::InitializeClientOnce();
    // The child builds its own interface monitor on its own interfaces.
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace([] { return RunBody(Road::Doubles); });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

// A road that fails midway leaves its calls to the library's last uninitialise, which hangs them
// up: their signalling doubles and devices must still stand then, and the road's own failure is
// what the test reports. Whether the goodbyes are lost or arrive only after the library's end
// (each user's service was stopped by then, which ends its call sessions), nothing reaches a call
// whose user is gone.
TEST(MainRoadPublicCall, ARoadThatFailsMidCallLeavesItsCallsToTheLibrarysEndAndReportsItsFailure)
{
    zeltest::InitializeClientOnce();
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    for (MidCall how : {MidCall::GoodbyesLost, MidCall::GoodbyesLate}) {
        const std::string result = zeltest::RunInNetworkNamespace([how] { return RunBody(Road::Doubles, how); });
        ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own: " << result);
        EXPECT_EQ(result, "stopped mid-call") << (how == MidCall::GoodbyesLost ? "goodbyes lost" : "goodbyes late");
    }
}

// Both users' calls ask a STUN server (coturn, behind a source NAT of the namespace) for their
// mapped addresses: each gathers a server-reflexive candidate and the call carries its media.
TEST(MainRoadPublicCall, TwoUsersWithAStunServerGatherServerReflexiveCandidatesAndHearAndSeeEachOther)
{
    zeltest::InitializeClientOnce();
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver") && zeltest::ProgramExists("nft"), "coturn and nftables (tools/install-deps.sh)");
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace([] { return RunBody(Road::Stun); });
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace with a veth pair, nftables and coturn (root, iproute2, nft): " << result);
    EXPECT_EQ(result, "");
}

// The server's road with the server killed once the media flows: A hangs up, its call ends at once
// (reported as its own end); B's call ends as lost within the watchdog's period after A's media
// stopped. Both times are printed.
TEST(MainRoadPublicCall, AServerKilledMidCallLeavesAHangUpThatEndsOneSideAndTheOtherWhenTheMediaStops)
{
    zeltest::InitializeClientOnce();
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result =
        zeltest::RunInNetworkNamespace([] { return RunBody(Road::Prosody, MidCall::ServerKilled); }, std::chrono::seconds(150));
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a veth pair of its own and an XMPP server (root, iproute2, prosody): " << result);
    EXPECT_EQ(result, "server killed");
}

TEST(MainRoadPublicCall, TwoUsersLoggedInToProsodyCallThroughThePublicLibraryAndHearAndSeeEachOther)
{
    zeltest::InitializeClientOnce();
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace([] { return RunBody(Road::Prosody); }, std::chrono::seconds(120));
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a veth pair of its own and an XMPP server (root, iproute2, prosody): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace mainroad_public_call_test
