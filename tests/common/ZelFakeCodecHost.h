// A small codec host for the tests of codec plug-ins, until the client media session hosts them:
// it implements the plug-ins' host calls and records what they are given (encoded frames with
// their packet records, delivered frames with their times and codec type, lost packets, and the
// video plug-ins' FIR, NACK, display and packet-statistics calls), and stands for the owner's
// registry: the payload types of media by name and the plug-in tables registered for media.
// A header's frame callback takes the packets and frames as the session would hand them on.
// One host at a time records;
// while none lives the calls do what the library's stand-ins do. Packets may arrive from a
// plug-in's own thread: WaitForSent and SentSnapshot read them under the host's lock.
#ifndef ZEL_TESTS_COMMON_FAKE_CODEC_HOST_H
#define ZEL_TESTS_COMMON_FAKE_CODEC_HOST_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Os/ZelThreadPool.h"

namespace zeltest {

class FakeCodecHost {
public:
    struct Sent {
        ZelClientPlugInHost *plugIn;
        std::vector<ZelUint8> bytes;
        ZelClientEncodedPacketInfo info;
        ZelUintPtr word;
        ZelUint8 reconfigured;
    };
    struct Delivered {
        ZelClientPlugInHost *plugIn;
        std::vector<std::int16_t> samples; // an "in16" frame's samples ("fl32" ones scaled and rounded)
        ZelUint32 sampleRate;
        ZelUint32 channels;
        ZelInt64 elapsedTime;
        ZelInt64 timestamp;
        std::string codecMimeType;
        ZelUintPtr word;
        bool video = false;        // a video frame: no samples, the fields below
        bool interpolated = false; // the video frame's interpolated property
        ZelUint32 width = 0, height = 0;
        ZelSizeT pixelWidth = 0, pixelHeight = 0; // the video frame's pixel aspect ratio
        std::string pictureMd5 = {}; // of the visible I420 planes, packed (as FFmpeg's framemd5 prints it)
        bool discontinuous = false;  // an audio frame's discontinuity property
    };

    FakeCodecHost();
    ~FakeCodecHost();
    FakeCodecHost(const FakeCodecHost &) = delete;
    FakeCodecHost &operator=(const FakeCodecHost &) = delete;

    // The receiver's time reference: RTP timestamp refTs was at monotonic refTime. None by default.
    void SetReference(ZelUint32 refTs, ZelInt64 refTime)
    {
        hasReference_ = true;
        refTs_ = refTs;
        refTime_ = refTime;
    }

    std::vector<Sent> sent;
    // Called on the sending thread after each packet is recorded (outside the mutex); set before
    // any plug-in sends.
    std::function<void(const Sent &)> onSent;
    std::vector<Delivered> delivered;
    std::int64_t lostPackets = 0;
    std::vector<ZelInt32> lossCalls;
    std::int64_t concealedPackets = 0;

    // The owner's registry: payload types by media name (ignoring case; 255 for others), and the
    // audio tables registered by media name and clock rate.
    std::vector<std::pair<std::string, ZelUint8>> payloadTypes;
    struct Registered {
        std::string name;
        ZelUint32 clockRate;
        const ZelAudioEncoderPlugIn *encoder;
        const ZelAudioDecoderPlugIn *decoder;
    };
    std::vector<Registered> registry;
    ZelUint8 PayloadType(const ZelMedia *media) const;
    const Registered *Lookup(const ZelMedia *media) const;

    // Video plug-ins' calls.
    int firs = 0, firClears = 0;
    std::vector<ZelUint16> nacks, nackClears;
    std::set<ZelUint16> nacksOutstanding;
    std::vector<bool> displayed; // the interpolated flag of each displayed frame
    std::vector<std::pair<ZelUint32, ZelUint32>> packetStats;

    // The receiver's decoding pool that video decoder plug-ins are given (none by default).
    ZelThreadPool *decodingPool = nullptr;

    // Bounded wait until n packets were sent in all; false when they did not come.
    bool WaitForSent(std::size_t n);
    // Bounded wait until n video frames were delivered or their display refused, in all.
    bool WaitForPictures(std::size_t n);
    std::vector<Delivered> DeliveredSnapshot() const;
    std::size_t Pictures() const;
    std::vector<Sent> SentSnapshot() const;
    mutable std::mutex mutex; // guards every record above once a plug-in thread may call

    // The host calls, as the C functions forward them to the living host.
    ZelInt32 Send(ZelClientPlugInHost *context, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info,
                  ZelUintPtr word, ZelUint8 reconfigured);
    void Deliver(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word);
    ZelInt64 TimeFromRtp(ZelClientPlugInHost *context, ZelUint32 ts) const;
    static ZelInt64 Elapsed(ZelClientPlugInHost *context, ZelUint32 ts);
    void AddLost(ZelInt32 count);

    static FakeCodecHost *Current();

    void PictureEnded() { sentChanged_.notify_all(); }

private:
    std::condition_variable sentChanged_;
    bool hasReference_ = false;
    ZelUint32 refTs_ = 0;
    ZelInt64 refTime_ = 0;
};

} // namespace zeltest

#endif
