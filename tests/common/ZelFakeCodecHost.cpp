/*
 * Plays the session's part towards codec plug-ins: C functions placed in the library's call tables
 * during static initialization find the living host through an atomic pointer and forward to it.
 * Encoded packets and decoded frames end up in the host's vectors, unless the plug-in's header has
 * a frame callback, which then takes them instead. A test waits on one condition variable and
 * reads copies made under the mutex, since plug-in threads may still be appending. With no host
 * alive the calls fall back to results such as 0, 255, null or INT64_MAX.
 */
#include "common/ZelFakeCodecHost.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Audio/Common/ZelAudioFrame.h"
#include "Crypto/ZelMd5.h"
#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "common/ZelTestSync.h"

namespace zeltest {

namespace {

// Atomic because plug-in threads look the host up while the test thread creates or destroys it.
// The pointer does not keep the host alive, so threads that may still call must have ended before
// the host goes.
std::atomic<FakeCodecHost *> gCurrent{nullptr};

// Nanoseconds in a second; the RTP conversions below multiply by it before they divide by the
// clock rate, which keeps the fraction of a second.
constexpr ZelInt64 kSecond = 1000000000;

// Media without a clock rate counts as 90 kHz, which also keeps the divisions in TimeFromRtp and
// Elapsed from dividing by zero.
ZelUint32 ClockRate(const ZelClientPlugInHost *context)
{
    const ZelUint32 rate = ZelMediaGetImpl(&context->media)->clockRate;
    return rate != 0 ? rate : 90000;
}

// MD5 of the visible samples of an I420 picture, planes packed one after the other.
std::string PictureMd5(const ZelVideoFrameImpl *impl)
{
    // Anything but three planes gives an empty string, so a test can tell "no digest" from the
    // digest of a picture.
    if (impl->numPlanes != 3) return {};
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    for (int p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        // Hashed row by row because pitch may exceed width: the padding after the visible samples
        // must not reach the digest, or equal pictures with different strides would differ.
        for (ZelUint32 y = 0; y < pl.height; ++y) ZelMd5Update(&md5, pl.buffer + pl.offset + std::size_t(y) * pl.pitch, pl.width);
    }
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    ZelMd5Final(&md5, digest);
    ZelMd5Destruct(&md5);
    std::string hex;
    for (ZelUint8 b : digest) {
        static const char kHex[] = "0123456789abcdef";
        // High nibble first, in lower case: a byte 0xA7 becomes "a7".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

} // namespace

FakeCodecHost::FakeCodecHost()
{
    // The exchange puts this host in place even when the check fails; the failed expectation marks
    // the test but does not stop it.
    FakeCodecHost *before = gCurrent.exchange(this);
    EXPECT_EQ(before, nullptr) << "one fake codec host at a time";
}

FakeCodecHost::~FakeCodecHost() { gCurrent.store(nullptr); }

FakeCodecHost *FakeCodecHost::Current() { return gCurrent.load(); }

namespace {

// Media names compare without regard to case, so "pcmu" finds an entry registered as "PCMU".
bool SameName(const std::string &a, const ZelString &b)
{
    return strcasecmp(a.c_str(), ZelStringCStr(&b)) == 0;
}

} // namespace

ZelUint8 FakeCodecHost::PayloadType(const ZelMedia *media) const
{
    // The first entry with a matching name wins, so a later duplicate has no effect. The clock
    // rate plays no part here, unlike in Lookup.
    for (const auto &[name, type] : payloadTypes)
        if (SameName(name, ZelMediaGetImpl(media)->name)) return type;
    return 255;
}

const FakeCodecHost::Registered *FakeCodecHost::Lookup(const ZelMedia *media) const
{
    // Name and clock rate must both match, and the rate is compared as stored, without the 90 kHz
    // fallback of ClockRate. The result points into the registry vector, so adding an entry may
    // invalidate it.
    for (const Registered &r : registry)
        if (SameName(r.name, ZelMediaGetImpl(media)->name) && r.clockRate == ZelMediaGetImpl(media)->clockRate) return &r;
    return nullptr;
}

ZelInt32 FakeCodecHost::Send(ZelClientPlugInHost *context, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info,
                             ZelUintPtr word, ZelUint8 reconfigured)
{
    // A callback in the header replaces the recording altogether: nothing is added to sent, onSent
    // does not run, and the callback's own result goes back to the plug-in.
    if (context->frameCallback != nullptr)
        return reinterpret_cast<ZelClientPlugInHostEncodedFrameCallback>(context->frameCallback)(context, buffer, info, word);
    const ZelUint8 *data = ZelDataBufferGetDataConst(buffer);
    // The bytes and the packet info are copied, so the record stays valid whatever the plug-in
    // does with its buffer after the call. The copy is made before the lock to keep the locked
    // part short.
    const Sent one{context, std::vector<ZelUint8>(data, data + ZelDataBufferGetLength(buffer)), *info, word, reconfigured};
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(one);
    }
    // Runs without the mutex, so the hook may itself call SentSnapshot or other locking members;
    // the mutex is not recursive. A waiter whose check comes after the push can return while the
    // hook is still running.
    if (onSent) onSent(one);
    sentChanged_.notify_all();
    // The plug-in is told the payload length in bytes, as if the whole packet had gone out.
    return ZelInt32(ZelDataBufferGetLength(buffer));
}

bool FakeCodecHost::WaitForPictures(std::size_t n)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Delivered frames and display reports count together: two delivered and one displayed satisfy
    // n = 3. The predicate is tested before sleeping, so pictures that came earlier count and no
    // wakeup is missed.
    return sentChanged_.wait_for(lock, kPatience, [&] { return delivered.size() + displayed.size() >= n; });
}

std::size_t FakeCodecHost::Pictures() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return delivered.size() + displayed.size();
}

std::vector<FakeCodecHost::Delivered> FakeCodecHost::DeliveredSnapshot() const
{
    // Returns a copy, so the caller can walk it without the lock while a plug-in thread goes on
    // appending.
    std::lock_guard<std::mutex> lock(mutex);
    return delivered;
}

bool FakeCodecHost::WaitForSent(std::size_t n)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Shares its condition variable with WaitForPictures, which is why the notifiers wake all
    // waiters: waking a single one might pick the waiter whose condition has not changed.
    return sentChanged_.wait_for(lock, kPatience, [&] { return sent.size() >= n; });
}

std::vector<FakeCodecHost::Sent> FakeCodecHost::SentSnapshot() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

void FakeCodecHost::Deliver(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word)
{
    // As in Send, a callback in the header takes the frame and nothing is recorded.
    if (context->frameCallback != nullptr) {
        reinterpret_cast<ZelClientPlugInHostDecodedFrameCallback>(context->frameCallback)(frame, word);
        return;
    }
    if (ZelMediaFrameGetImpl(frame)->mediaType == ZEL_MEDIATYPE_Video) {
        // The initializers follow the field order of Delivered: no samples, rate 0 and channels 0
        // for video, then the two times, an empty codec type and the word.
        Delivered d{context, {}, 0, 0, ZelMediaFrameGetElapsedTime(frame), ZelMediaFrameGetTimestamp(frame), {}, word};
        d.video = true;
        ZelVideoFrame video;
        // If no video view can be made of the frame, the record is still kept with size 0 and an
        // empty digest, so the picture count stays right and a test sees the failure in the
        // fields.
        if (ZelVideoFrameConstructFromMediaFrame(&video, frame) != nullptr) {
            d.interpolated = ZelVideoFrameGetInterpolated(&video) != 0;
            const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&video);
            d.width = impl->width;
            d.height = impl->height;
            ZelVideoFrameGetPixelSize(&video, &d.pixelWidth, &d.pixelHeight);
            // The digest is computed before the mutex is taken, so hashing a large picture does
            // not hold up other plug-in threads.
            d.pictureMd5 = PictureMd5(impl);
            ZelVideoFrameDestruct(&video);
        }
        ZelString mime;
        ZelStringConstructDefault(&mime, ZelAllocatorGetDefault());
        if (ZelMediaFrameGetCodecMimeType(frame, &mime)) d.codecMimeType = ZelStringCStr(&mime);
        ZelStringDestruct(&mime);
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(std::move(d));
        }
        // Notified after the lock is released, so a woken waiter need not block on it at once.
        sentChanged_.notify_all();
        return;
    }
    ZelAudioFrame audio;
    // A fatal assertion returns from this function, so a frame that is not audio either fails the
    // test and leaves no record.
    ASSERT_NE(ZelAudioFrameConstructFromMediaFrame(&audio, frame), nullptr);
    Delivered d{context, {}, ZelAudioFrameGetSampleRate(&audio), ZelAudioFrameGetNumberOfChannels(&audio),
                ZelMediaFrameGetElapsedTime(frame), ZelMediaFrameGetTimestamp(frame), {}, word};
    // Samples are kept as 16-bit whatever the input; a format other than the two handled here
    // leaves the list empty while the times and the rate are still recorded.
    if (ZelAudioFrameGetFormat(&audio).code == ZEL_AUDIO_FORMAT_IN16) {
        const auto *p = static_cast<const std::int16_t *>(ZelAudioFrameGetData(&audio));
        d.samples.assign(p, p + ZelAudioFrameGetNumberOfSamples(&audio));
    } else if (ZelAudioFrameGetFormat(&audio).code == ZEL_AUDIO_FORMAT_FL32) {
        const auto *p = static_cast<const float *>(ZelAudioFrameGetData(&audio));
        // Scaled by 32768 and clamped before rounding: 0.5 gives 16384, -1.0 gives -32768, and 1.0
        // would give 32768, which does not fit, so it becomes 32767.
        for (ZelUint32 i = 0; i < ZelAudioFrameGetNumberOfSamples(&audio); ++i)
            d.samples.push_back(std::int16_t(std::lrint(std::clamp(p[i] * 32768.0f, -32768.0f, 32767.0f))));
    }
    ZelBool discontinuous = false;
    if (ZelAudioFrameGetDiscontinuityBit(&audio, &discontinuous)) d.discontinuous = discontinuous != 0;
    ZelString mime;
    ZelStringConstructDefault(&mime, ZelAllocatorGetDefault());
    if (ZelMediaFrameGetCodecMimeType(frame, &mime)) d.codecMimeType = ZelStringCStr(&mime);
    ZelStringDestruct(&mime);
    ZelAudioFrameDestruct(&audio);
    delivered.push_back(std::move(d));
}

ZelInt64 FakeCodecHost::TimeFromRtp(ZelClientPlugInHost *context, ZelUint32 ts) const
{
    // Without a reference no time can be given, and INT64_MAX says so; the C wrapper returns the
    // same when no host lives.
    if (!hasReference_) return INT64_MAX;
    // The unsigned difference read as signed follows the RTP timestamp over its wrap: with refTs_
    // 0xFFFFFF00 and ts 0x64 the difference is 356 ticks, about 3.96 ms later at 90 kHz. A
    // timestamp 90 ticks before the reference gives -1 ms. Timestamps must lie within 2^31 ticks
    // of the reference.
    return refTime_ + ZelInt64(ZelInt32(ts - refTs_)) * kSecond / ClockRate(context);
}

ZelInt64 FakeCodecHost::Elapsed(ZelClientPlugInHost *context, ZelUint32 ts)
{
    // Counts from timestamp 0 without unwrapping: 180000 at 90 kHz is 2 s, and after a wrap the
    // result starts again near 0. Widening first matters, as the product needs up to 63 bits.
    return ZelInt64(ts) * kSecond / ClockRate(context);
}

void FakeCodecHost::AddLost(ZelInt32 count)
{
    lostPackets += count;
    lossCalls.push_back(count);
}

namespace {

// Runs f on the living host with its mutex held, or not at all when there is none. So f must not
// call members that lock, such as the snapshots and waits, or it would deadlock.
template <class F>
void WithHost(F f)
{
    if (zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current()) {
        std::lock_guard<std::mutex> lock(host->mutex);
        f(*host);
    }
}

} // namespace

} // namespace zeltest

// The host calls of the fake host, installed through the library's call tables below.

static ZelInt32 FakeZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *context, ZelDataBuffer *buffer,
                                             const ZelClientEncodedPacketInfo *description, ZelUintPtr word,
                                             ZelUint8 reconfigured)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    return host != nullptr ? host->Send(context, buffer, description, word, reconfigured) : 0;
}

static void FakeZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *context, const ZelMediaFrame *frame, ZelUintPtr word)
{
    if (zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current()) host->Deliver(context, frame, word);
}

static ZelInt64 FakeZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    return host != nullptr ? host->TimeFromRtp(context, rtpTimestamp) : INT64_MAX;
}

static ZelInt64 FakeZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *context, ZelUint32 rtpTimestamp)
{
    // Needs no living host, since the result depends on the timestamp and the media's clock rate
    // alone.
    return zeltest::FakeCodecHost::Elapsed(context, rtpTimestamp);
}

static void FakeZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *, ZelInt32 count)
{
    if (zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current()) host->AddLost(count);
}

static void FakeZelClientPlugInHostAddConcealedPackets(ZelClientPlugInHost *, ZelInt32 count)
{
    zeltest::WithHost([&](zeltest::FakeCodecHost &h) { h.concealedPackets += count; });
}

static ZelUint8 FakeZelClientPlugInHostGetPayloadType(ZelClientPlugInHost *context)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    return host != nullptr ? host->PayloadType(&context->media) : 255;
}


static const ZelAudioEncoderPlugIn *FakeZelClientSenderLookupEncoder(void *, const ZelMedia *media, ZelUintPtr *value)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    const zeltest::FakeCodecHost::Registered *r = host != nullptr ? host->Lookup(media) : nullptr;
    // The out value is cleared whether or not a table is found, and a caller may pass null for it.
    // An entry registered without an encoder gives null, just like no entry.
    if (value != nullptr) *value = 0;
    return r != nullptr ? r->encoder : nullptr;
}

static const ZelAudioDecoderPlugIn *FakeZelClientReceiverLookupDecoder(void *, const ZelMedia *media, ZelUintPtr *value)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    const zeltest::FakeCodecHost::Registered *r = host != nullptr ? host->Lookup(media) : nullptr;
    if (value != nullptr) *value = 0;
    return r != nullptr ? r->decoder : nullptr;
}

// The video plug-ins' calls, each recorded under the host's lock.
static void FakeZelClientPlugInHostFrameDisplayed(ZelClientPlugInHost *, ZelBool interpolated)
{
    zeltest::WithHost([&](zeltest::FakeCodecHost &h) { h.displayed.push_back(interpolated != 0); });
    // Called after WithHost has let go of the mutex; it wakes WaitForPictures, which counts this
    // display.
    if (zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current()) host->PictureEnded();
}

static void FakeZelClientPlugInHostAddPacketStat(ZelClientPlugInHost *, ZelUint32 packetClass, ZelUint32 bytes)
{
    zeltest::WithHost([&](zeltest::FakeCodecHost &h) { h.packetStats.emplace_back(packetClass, bytes); });
}

static void *FakeZelClientPlugInHostGetThreadPool(ZelClientPlugInHost *)
{
    zeltest::FakeCodecHost *host = zeltest::FakeCodecHost::Current();
    return host != nullptr ? host->decodingPool : nullptr;
}

static void FakeZelClientPlugInHostSendFir(ZelClientPlugInHost *)
{
    zeltest::WithHost([](zeltest::FakeCodecHost &h) { ++h.firs; });
}

static void FakeZelClientPlugInHostClearFir(ZelClientPlugInHost *)
{
    zeltest::WithHost([](zeltest::FakeCodecHost &h) { ++h.firClears; });
}

static ZelBool FakeZelClientPlugInHostSendNack(ZelClientPlugInHost *, ZelUint16 sequenceNumber)
{
    // Stays false when no host lives, so the plug-in learns that its request went nowhere.
    bool sentNack = false;
    zeltest::WithHost([&](zeltest::FakeCodecHost &h) {
        h.nacks.push_back(sequenceNumber);
        // The set holds what is still open while nacks keeps the whole history: asking for 7 twice
        // and clearing it once leaves nacks {7, 7}, nackClears {7} and nothing outstanding.
        h.nacksOutstanding.insert(sequenceNumber);
        sentNack = true;
    });
    return sentNack;
}

static void FakeZelClientPlugInHostClearNack(ZelClientPlugInHost *, ZelUint16 sequenceNumber)
{
    zeltest::WithHost([&](zeltest::FakeCodecHost &h) {
        h.nackClears.push_back(sequenceNumber);
        // Clearing a number that was not requested is harmless to the set and still shows up in
        // nackClears.
        h.nacksOutstanding.erase(sequenceNumber);
    });
}

static ZelBool FakeZelClientPlugInHostIsNackRequested(ZelClientPlugInHost *, ZelUint16 sequenceNumber)
{
    bool requested = false;
    zeltest::WithHost([&](zeltest::FakeCodecHost &h) { requested = h.nacksOutstanding.count(sequenceNumber) != 0; });
    return requested;
}

// The host calls go to the fake host in every program that links it.
namespace {

// The variable exists for its initializer, which installs both tables during static
// initialization, so a test needs no setup call.
[[maybe_unused]] const bool gHostCallsInstalled = [] {
    // Static storage keeps the table valid after the lambda returns, as its address is handed to
    // the library. Entries not assigned below stay null.
    static ZelClientPlugInHostCalls calls = {};
    calls.sendEncodedFrame = FakeZelClientPlugInHostSendEncodedFrame;
    calls.deliverFrame = FakeZelClientPlugInHostDeliverFrame;
    calls.getTimeFromRtpTimestamp = FakeZelClientPlugInHostGetTimeFromRtpTimestamp;
    calls.getElapsedTime = FakeZelClientPlugInHostGetElapsedTime;
    calls.addLostPackets = FakeZelClientPlugInHostAddLostPackets;
    calls.addConcealedPackets = FakeZelClientPlugInHostAddConcealedPackets;
    calls.getPayloadType = FakeZelClientPlugInHostGetPayloadType;
    calls.lookupEncoder = FakeZelClientSenderLookupEncoder;
    calls.lookupDecoder = FakeZelClientReceiverLookupDecoder;
    ZelClientPlugInHostSetCalls_(&calls);
    static ZelClientVideoPlugInHostCalls videoCalls = {};
    videoCalls.frameDisplayed = FakeZelClientPlugInHostFrameDisplayed;
    videoCalls.addPacketStat = FakeZelClientPlugInHostAddPacketStat;
    videoCalls.getThreadPool = FakeZelClientPlugInHostGetThreadPool;
    videoCalls.sendFir = FakeZelClientPlugInHostSendFir;
    videoCalls.clearFir = FakeZelClientPlugInHostClearFir;
    videoCalls.sendNack = FakeZelClientPlugInHostSendNack;
    videoCalls.clearNack = FakeZelClientPlugInHostClearNack;
    videoCalls.isNackRequested = FakeZelClientPlugInHostIsNackRequested;
    ZelClientVideoPlugInHostSetCalls_(&videoCalls);
    return true;
}();

} // namespace
