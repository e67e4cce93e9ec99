// The camera's Java peer in a real Java VM: capabilities built from the peer's entries (invalid
// ones skipped with their warnings, formats of one size and range merged in preference order),
// start and stop through the peer, frames wrapped without copying from byte arrays and from
// Images over direct buffers (interleaved chroma deduced as NV12 or NV21), each frame handed back
// exactly once after the last native reference, and the peer's notices as capturer events.
#include <gtest/gtest.h>
#include <jni.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelTime.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "ZelJvmTestThread.h"

namespace {

// Nanoseconds in a millisecond. The peer gives frame intervals in nanoseconds, so 33 * kCamMs is
// 33000000, or 30.30 frames a second in the log texts.
constexpr ZelInt64 kCamMs = 1000000;

// One capability as the Java constructor takes it. The longest interval comes first, so a range
// reads from the slowest rate to the fastest: 100 ms to 33 ms is 10 to 30.30 frames a second.
struct CapabilityEntry {
    int width, height;
    long long maxInterval, minInterval;
    const char *format;
};

// One frame as the capturer's callback saw it; the handle is kept when asked to.
struct SeenFrame {
    std::string format;
    ZelUint32 width = 0, height = 0, planes = 0;
    std::vector<std::string> planeBytes; // visible samples of each plane, rows joined
    // Kept only to compare addresses. The memory behind them may be gone once the frame has been
    // handed back, so they must not be read through.
    std::vector<const ZelUint8 *> planeAddresses;
    ZelUint rotation = 0, relative = 0;
    bool mirrored = false;
    ZelInt64 elapsed = 0, timestamp = 0;
};

// Takes everything the tests check out of a frame during the callback, because without a reference
// of its own the sink can't count on the frame afterwards. With keep set it also copies the
// handle, which holds the frame back from Java until Drop.
struct FrameSink {
    std::vector<SeenFrame> seen;
    std::vector<ZelVideoFrame> kept;
    bool keep = false;
    static void OnFrame(ZelVideoCapturer *, const ZelVideoFrame *frame, void *data)
    {
        auto *sink = static_cast<FrameSink *>(data);
        ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        SeenFrame s;
        // Four characters of the format code and the terminating zero.
        char text[5];
        s.format = ZelMediaFormatToString(&impl->base.format, text);
        s.width = impl->width;
        s.height = impl->height;
        s.planes = impl->numPlanes;
        const bool semiPlanar = s.format == "NV12" || s.format == "NV21";
        for (ZelUint32 i = 0; i < impl->numPlanes; ++i) {
            const ZelVideoPlane &p = impl->planes[i];
            // The interleaved chroma plane counts sample pairs.
            const ZelUint32 sampleBytes = semiPlanar && i == 1 ? 2 : 1;
            std::string bytes;
            // Goes row by row through the pitch, so that padding between the end of one row and
            // the start of the next stays out and the result can be compared with a tightly packed
            // picture.
            for (ZelUint32 y = 0; y < p.height; ++y)
                for (ZelUint32 x = 0; x < p.width; ++x) {
                    const ZelUint8 *sample = p.buffer + p.offset + y * p.pitch + x * p.pixelStride * sampleBytes;
                    bytes.append(reinterpret_cast<const char *>(sample), sampleBytes);
                }
            s.planeBytes.push_back(bytes);
            s.planeAddresses.push_back(p.buffer);
        }
        s.rotation = ZelVideoFrameGetRotation(frame);
        s.relative = ZelVideoFrameGetRotationRelativeToApp(frame);
        ZelPropertyValue *m = ZelPropertiesGetPropertyCStr(&impl->base.properties, ZEL_VIDEOFRAME_PROPERTY_MIRRORED);
        ZelBool mirrored = false;
        // A frame without the property counts as not mirrored.
        if (m != nullptr) ZelPropertyValueGetBool(m, &mirrored);
        s.mirrored = mirrored;
        s.elapsed = ZelMediaFrameGetElapsedTime(&frame->base);
        s.timestamp = ZelMediaFrameGetTimestamp(&frame->base);
        sink->seen.push_back(s);
        if (sink->keep) {
            sink->kept.emplace_back();
            // The copy is a further reference to the same frame, not to new pixels: the Java frame
            // stays unreleased while it lives.
            ZelVideoFrameConstructCopy(&sink->kept.back(), frame);
        }
    }
    // Gives up the kept references. Clearing the list makes a second call harmless, which matters
    // because TearDown calls this again after a test that has already done so.
    void Drop()
    {
        for (auto &f : kept) ZelVideoFrameDestruct(&f);
        kept.clear();
    }
};

struct EventRecord {
    std::vector<ZelVideoCapturerEvent> events;
    std::string error;
    static void Record(ZelVideoCapturer *, ZelVideoCapturerEvent e, const void *argument, void *data)
    {
        auto *self = static_cast<EventRecord *>(data);
        self->events.push_back(e);
        // The argument is read as text for the Error event only. It is copied into the string, so
        // the record doesn't depend on how long the text lives.
        if (e == ZEL_VIDEOCAPTUREREVENT_Error) self->error = static_cast<const char *>(argument);
    }
};

// Raw pictures from ffmpeg's test source.
std::string TestPicture(const char *pixelFormat, int width, int height)
{
    // Writes one picture as raw bytes to standard output. The 4:2:0 formats used here need one and
    // a half bytes per pixel: 64x48 gives 3072 luma and 1536 chroma bytes, 4608 in all.
    const auto r = zeltest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1",
                                        "-frames:v", "1", "-pix_fmt", pixelFormat, "-f", "rawvideo", "-"});
    EXPECT_EQ(r.exitCode, 0) << "ffmpeg";
    EXPECT_EQ(r.out.size(), static_cast<size_t>(width * height * 3 / 2));
    return r.out;
}

class VideoCapturerJvm : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env_, 512, &framed_));
        ASSERT_NO_FATAL_FAILURE(zeltest::BecomeMainThread(env_));

        ASSERT_TRUE(ZelVideoCapturerInitialize());
        // No hooks are set, so that the capturer works through the Java peer, whose calls the
        // tests count.
        ZelVideoCapturerPlatformSetHooks_(nullptr);
        peerClass_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelVideoCapturer");
        frameClass_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelVideoFrame");
        capabilityClass_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelVideoCapturerCapability");
        imageClass_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelTestImage");
        ASSERT_NE(peerClass_, nullptr);
        ASSERT_NE(frameClass_, nullptr);
        ASSERT_NE(capabilityClass_, nullptr);
        ASSERT_NE(imageClass_, nullptr);
        // What the library's loading does on the device: the peer's natives bound to the library.
        const JNINativeMethod natives[] = {
            {const_cast<char *>("nativeFrameReceived"), const_cast<char *>("(JLcom/tesmo/ZelDeviceManager/ZelVideoFrame;)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeFrameReceived)},
            {const_cast<char *>("nativeNotifyDisconnected"), const_cast<char *>("(J)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeNotifyDisconnected)},
            {const_cast<char *>("nativeNotifyError"), const_cast<char *>("(JLjava/lang/String;)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeNotifyError)},
        };
        ASSERT_EQ(env_->RegisterNatives(peerClass_, natives, 3), JNI_OK);
        CallStatic("reset", "()V");
        ZelStringConstructCStr(&id_, "cam1", ZelLogCapture::Heap());
    }
    // Kept frames are given up first, while the capturer they came from still exists. The capturer
    // is destructed only if built_ says that it was constructed and not yet destructed by the test
    // itself. The class references go after both.
    void TearDown() override
    {
        sink_.Drop();
        if (built_) ZelVideoCapturerDestruct(&capturer_);
        ZelStringDestruct(&id_);
        for (jclass c : {peerClass_, frameClass_, capabilityClass_, imageClass_})
            if (c != nullptr) env_->DeleteGlobalRef(c);
        ZelVideoCapturerUninitialize();
        if (framed_) env_->PopLocalFrame(nullptr);
    }

    // Without an argument the method is called with none, so the signature must then be one that
    // takes none. A null object can't be passed this way.
    void CallStatic(const char *name, const char *signature, jobject argument = nullptr)
    {
        jmethodID m = env_->GetStaticMethodID(peerClass_, name, signature);
        ASSERT_NE(m, nullptr) << name;
        if (argument != nullptr) env_->CallStaticVoidMethod(peerClass_, m, argument);
        else env_->CallStaticVoidMethod(peerClass_, m);
        ASSERT_FALSE(env_->ExceptionCheck()) << name;
    }
    int Counter(const char *name)
    {
        jfieldID f = env_->GetStaticFieldID(peerClass_, name, "Ljava/util/concurrent/atomic/AtomicInteger;");
        jobject counter = env_->GetStaticObjectField(peerClass_, f);
        jclass atomic = env_->GetObjectClass(counter);
        const int v = env_->CallIntMethod(counter, env_->GetMethodID(atomic, "get", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(atomic);
        env_->DeleteLocalRef(counter);
        return v;
    }
    // Calls a counting method of the frame itself: "released" tells how often it was handed back,
    // "bufferCalls" how often its byte array was asked for.
    int FrameCount(jobject frame, const char *method)
    {
        const int v = env_->CallIntMethod(frame, env_->GetMethodID(frameClass_, method, "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return v;
    }
    // Peers the Java side can still reach after collecting garbage.
    int Reachable()
    {
        const int v = env_->CallStaticIntMethod(peerClass_, env_->GetStaticMethodID(peerClass_, "reachable", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return v;
    }
    // Sets how the next peers for this id behave. Null entries are passed on as a null array,
    // which means that the capabilities can't be read; an empty vector becomes an empty array,
    // which is a valid answer. A null name stays null as well.
    void Script(const char *id, const char *name, int facing, const std::vector<CapabilityEntry> *entries, bool starts = true)
    {
        jobjectArray array = nullptr;
        if (entries != nullptr) {
            array = env_->NewObjectArray(static_cast<jsize>(entries->size()), capabilityClass_, nullptr);
            jmethodID make = env_->GetMethodID(capabilityClass_, "<init>", "(IIJJLjava/lang/String;)V");
            for (size_t i = 0; i < entries->size(); ++i) {
                const auto &e = (*entries)[i];
                jstring f = env_->NewStringUTF(e.format);
                jobject entry = env_->NewObject(capabilityClass_, make, e.width, e.height, static_cast<jlong>(e.maxInterval),
                                                static_cast<jlong>(e.minInterval), f);
                env_->SetObjectArrayElement(array, static_cast<jsize>(i), entry);
                // Deleted within the loop so that the number of live local references doesn't grow
                // with the list.
                env_->DeleteLocalRef(entry);
                env_->DeleteLocalRef(f);
            }
        }
        jmethodID script = env_->GetStaticMethodID(
            peerClass_, "script", "(Ljava/lang/String;Ljava/lang/String;I[Lcom/tesmo/ZelDeviceManager/ZelVideoCapturerCapability;Z)V");
        jstring jid = env_->NewStringUTF(id), jname = name != nullptr ? env_->NewStringUTF(name) : nullptr;
        env_->CallStaticVoidMethod(peerClass_, script, jid, jname, facing, array, static_cast<jboolean>(starts));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void ScriptDefault(bool starts = true)
    {
        // Two formats with the same size and intervals, which gives a test the choice of format
        // without any other difference.
        const std::vector<CapabilityEntry> entries = {{64, 48, 100 * kCamMs, 33 * kCamMs, "I420"},
                                                      {64, 48, 100 * kCamMs, 33 * kCamMs, "NV21"}};
        Script("cam1", "Test camera", 1, &entries, starts);
    }
    // Constructs the shared capturer, with the ledger unless told otherwise. built_ is set only
    // after the construction succeeded, so TearDown never destructs a capturer that failed to come
    // up. The event listener is added last and therefore sees the events from the first start on.
    void Build(ZelAllocator *allocator = nullptr)
    {
        ASSERT_NE(ZelVideoCapturerConstruct(&capturer_, &id_, nullptr, allocator != nullptr ? allocator : ledger_.get()),
                  nullptr);
        built_ = true;
        ZelVideoCapturerAddEventListener(&capturer_, EventRecord::Record, &events_);
    }
    void StartCapture(const char *format = "I420")
    {
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, format);
        // The 0 leaves the frame interval open. The capturer then takes the shortest one offered,
        // which the start test reads back as 33000000.
        ASSERT_TRUE(ZelVideoCapturerStart(&capturer_, 64, 48, 0, &f, FrameSink::OnFrame, &sink_));
    }
    // A global reference to a frame over bytes (a byte array) or an Image (image not null).
    jobject Frame(const char *format, const std::string *bytes, jobject image, int rotation = 90, int relative = 270,
                  bool mirrored = true, long long timestamp = 123456789)
    {
        jbyteArray array = nullptr;
        if (bytes != nullptr) {
            array = env_->NewByteArray(static_cast<jsize>(bytes->size()));
            env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes->size()), reinterpret_cast<const jbyte *>(bytes->data()));
        }
        jstring f = format != nullptr ? env_->NewStringUTF(format) : nullptr;
        jmethodID make = env_->GetMethodID(frameClass_, "<init>", "(Landroid/media/Image;[BLjava/lang/String;IIIIZJ)V");
        jobject frame = env_->NewObject(frameClass_, make, image, array, f, 64, 48, rotation, relative,
                                        static_cast<jboolean>(mirrored), static_cast<jlong>(timestamp));
        EXPECT_FALSE(env_->ExceptionCheck());
        // The caller owns the returned reference and has to delete it. It keeps the Java frame
        // alive after the delivery, so that its counters can still be read.
        jobject global = env_->NewGlobalRef(frame);
        env_->DeleteLocalRef(frame);
        return global;
    }
    // An Image over a direct copy of bytes with the given planes {offset, length, row, pixel}.
    jobject Image(const std::string &bytes, const std::vector<std::array<int, 4>> &planes, void **memory)
    {
        jbyteArray array = env_->NewByteArray(static_cast<jsize>(bytes.size()));
        env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte *>(bytes.data()));
        // The bytes are copied into a direct buffer, whose native address goes to the caller.
        // Comparing plane addresses with it shows whether the capturer wrapped this memory or
        // copied it.
        jobject direct = env_->CallStaticObjectMethod(imageClass_, env_->GetStaticMethodID(imageClass_, "direct", "([B)Ljava/nio/ByteBuffer;"), array);
        EXPECT_FALSE(env_->ExceptionCheck());
        *memory = env_->GetDirectBufferAddress(direct);
        jintArray fields[4];
        // Turns the planes into one array per field, as the Java constructor wants them. For the
        // NV12 layout with planes at 0, 3072 and 3073, the first array holds those three offsets,
        // the second the lengths, the third the row strides and the fourth the pixel strides.
        for (int k = 0; k < 4; ++k) {
            fields[k] = env_->NewIntArray(static_cast<jsize>(planes.size()));
            for (size_t i = 0; i < planes.size(); ++i) {
                const jint v = planes[i][k];
                env_->SetIntArrayRegion(fields[k], static_cast<jsize>(i), 1, &v);
            }
        }
        jmethodID make = env_->GetMethodID(imageClass_, "<init>", "(IILjava/nio/ByteBuffer;[I[I[I[I)V");
        jobject image = env_->NewObject(imageClass_, make, 64, 48, direct, fields[0], fields[1], fields[2], fields[3]);
        EXPECT_FALSE(env_->ExceptionCheck());
        return image;
    }
    // Hands the frames to the peer, which passes them on to the native capturer. The tests look at
    // the sink right after this returns. The global references stay with the caller.
    void Deliver(const std::vector<jobject> &frames)
    {
        jobjectArray array = env_->NewObjectArray(static_cast<jsize>(frames.size()), frameClass_, nullptr);
        for (size_t i = 0; i < frames.size(); ++i) env_->SetObjectArrayElement(array, static_cast<jsize>(i), frames[i]);
        CallStatic("deliver", "([Lcom/tesmo/ZelDeviceManager/ZelVideoFrame;)V", array);
        env_->DeleteLocalRef(array);
    }

    JNIEnv *env_ = nullptr;
    jclass peerClass_ = nullptr, frameClass_ = nullptr, capabilityClass_ = nullptr, imageClass_ = nullptr;
    ZelLedgerAllocator ledger_;
    ZelString id_;
    // Bare storage until Build has succeeded; built_ tells whether it holds a live capturer.
    ZelVideoCapturer capturer_;
    bool built_ = false;
    bool framed_ = false;
    FrameSink sink_;
    EventRecord events_;
};

// Writes the capabilities as one line: size, then each range as longest and shortest interval in
// whole milliseconds, then its formats. "320x240 [50-20] I420; " is one size with one range and
// one format. A range whose step is not 10000 is marked, so that an unexpected step makes the
// comparison fail.
std::string CapabilitySummary(ZelVideoCapturer *c)
{
    std::string s;
    for (auto *cap = c->capabilities.begin; cap != c->capabilities.end; ++cap) {
        s += std::to_string(cap->width) + "x" + std::to_string(cap->height);
        for (auto *r = cap->ranges.begin; r != cap->ranges.end; ++r) {
            s += " [" + std::to_string(r->maxFrameInterval / kCamMs) + "-" + std::to_string(r->minFrameInterval / kCamMs) + "]";
            for (auto *f = r->formats.begin; f != r->formats.end; ++f) {
                char t[5];
                s += std::string(" ") + ZelMediaFormatToString(f, t);
            }
            if (r->step != 10000) s += " (step)";
        }
        s += "; ";
    }
    return s;
}

TEST_F(VideoCapturerJvm, CapabilitiesAreBuiltFromThePeersEntries)
{
    const std::vector<CapabilityEntry> entries = {
        {640, 480, 100 * kCamMs, 33 * kCamMs, "YV12"},
        {-1, 480, 0, 33 * kCamMs, "NV21"},           // size and rate: two warnings
        {320, -240, 100 * kCamMs, 33 * kCamMs, "NV21"}, // size only: one
        {320, 240, 33 * kCamMs, 100 * kCamMs, "NV21"},  // range upside down
        {320, 240, 9223372036854775807LL, 33 * kCamMs, "NV21"},
        {640, 480, 100 * kCamMs, 33 * kCamMs, "NV21"},  // joins the YV12 range before it
        {640, 480, 100 * kCamMs, 33 * kCamMs, "NV21"},  // offered already
        {640, 480, 200 * kCamMs, 200 * kCamMs, "NV12"}, // equal ends are a valid range
        {320, 240, 50 * kCamMs, 20 * kCamMs, "I420"},
    };
    Script("cam1", "Back camera", 1, &entries);
    // Set up before the construction, because the entries are examined and the warnings written
    // while the capturer is built.
    ZelLogCapture warnings("warning@ZelVideoCapturer");
    Build();
    EXPECT_EQ(std::string(ZelStringCStr(&capturer_.name)), "Back camera");
    EXPECT_EQ(ZelVideoCapturerGetPosition(&capturer_), ZEL_VIDEOCAPTURERPOSITION_Back);
    // Nine entries shrink to three ranges. Five are refused, and the repeated 640x480 NV21 joins
    // the one already there. Sizes, ranges and formats come out in an order of their own: 320x240
    // was given last but stands first, and NV21 stands before YV12 although YV12 was offered
    // earlier.
    EXPECT_EQ(CapabilitySummary(&capturer_), "320x240 [50-20] I420; 640x480 [200-200] NV12 [100-33] NV21 YV12; ");
    std::vector<std::string> texts;
    for (const auto &r : warnings.records) texts.push_back(r.message);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Video capturer Back camera (cam1): Skipping Android video capturer capability -1x480@(inf-30.30)/'NV21': Invalid resolution.",
                         "Video capturer Back camera (cam1): Skipping Android video capturer capability -1x480/'NV21': Invalid frame rate",
                         "Video capturer Back camera (cam1): Skipping Android video capturer capability 320x-240@(10.00-30.30)/'NV21': Invalid resolution.",
                         "Video capturer Back camera (cam1): Skipping Android video capturer capability 320x240@(30.30-10.00)/'NV21': Invalid frame rate range.",
                         "Video capturer Back camera (cam1): Skipping Android video capturer capability 320x240/'NV21': Invalid frame rate",
                     }));
    EXPECT_EQ(Counter("getCapturerCalls"), 1);
    // Destructed here so that the peers can be counted afterwards; clearing built_ keeps TearDown
    // from doing it a second time.
    ZelVideoCapturerDestruct(&capturer_);
    built_ = false;
    EXPECT_EQ(Reachable(), 0) << "the native side holds no peer";
}

TEST_F(VideoCapturerJvm, ConstructionFailsWithoutAPeerOrItsCapabilitiesAndAnEmptyListGivesNone)
{
    {
        ZelLogCapture errors("error@ZelVideoCapturer");
        // Nothing has been scripted since the reset, so no peer can be had for the id.
        EXPECT_EQ(ZelVideoCapturerConstruct(&capturer_, &id_, nullptr, ledger_), nullptr);
        EXPECT_EQ(errors.Count("Failed to create object com/tesmo/ZelDeviceManager/ZelVideoCapturer"), 1u);
    }
    {
        // A peer exists, but it gives neither a name nor capabilities. The missing name shows up
        // as [Unknown] in the message.
        Script("cam1", nullptr, 0, nullptr);
        ZelLogCapture errors("error@ZelVideoCapturer");
        EXPECT_EQ(ZelVideoCapturerConstruct(&capturer_, &id_, nullptr, ledger_), nullptr);
        EXPECT_EQ(errors.Count("Video capturer [Unknown] (cam1): Unable to enumerate capabilities, not constructing camera."), 1u);
    }
    // Both failed constructions used this ledger, so a count of zero shows that they gave back all
    // they had allocated.
    EXPECT_EQ(ledger_.outstandingBytes(), 0u);
    const std::vector<CapabilityEntry> none;
    Script("cam1", "Front camera", 0, &none);
    Build();
    EXPECT_TRUE(capturer_.capabilities.begin == capturer_.capabilities.end);
    EXPECT_EQ(ZelVideoCapturerGetPosition(&capturer_), ZEL_VIDEOCAPTURERPOSITION_Front);
    // An empty list is enough to construct the capturer but not to start it: there is no
    // capability that 640x480 could match.
    EXPECT_FALSE(ZelVideoCapturerStart(&capturer_, 640, 480, 0, nullptr, FrameSink::OnFrame, &sink_));
}

TEST_F(VideoCapturerJvm, StartAndStopGoThroughAFreshPeer)
{
    // This peer will refuse to start. With neither a format nor an interval asked for, the message
    // shows what the capturer chose: I420 at 33 ms, written as 30.30.
    ScriptDefault(false);
    Build();
    {
        ZelLogCapture errors("error@ZelVideoCapturer");
        EXPECT_FALSE(ZelVideoCapturerStart(&capturer_, 64, 48, 0, nullptr, FrameSink::OnFrame, &sink_));
        EXPECT_EQ(errors.Count("Unable to start video capturer Test camera (cam1) with configuration 64x48@30.30/'I420'"), 1u);
    }
    // The new script works without rebuilding the capturer because a start fetches a new peer.
    // That explains the count of three below: the construction, the refused start and this one.
    ScriptDefault(true);
    StartCapture("NV21");
    auto lastStart = static_cast<jstring>(
        env_->GetStaticObjectField(peerClass_, env_->GetStaticFieldID(peerClass_, "lastStart", "Ljava/lang/String;")));
    const char *chars = env_->GetStringUTFChars(lastStart, nullptr);
    EXPECT_STREQ(chars, "NV21 64x48 33000000") << "format text, size and the shortest interval";
    env_->ReleaseStringUTFChars(lastStart, chars);
    EXPECT_EQ(Counter("getCapturerCalls"), 3) << "one for construction, one per start";
    ZelVideoCapturerStop(&capturer_);
    EXPECT_EQ(Counter("stopCalls"), 1);
    // The refused start leaves no event of its own; Started and Stopped both come from the second
    // attempt.
    EXPECT_EQ(events_.events, (std::vector<ZelVideoCapturerEvent>{ZEL_VIDEOCAPTUREREVENT_Started, ZEL_VIDEOCAPTUREREVENT_Stopped}));
    EXPECT_EQ(Reachable(), 0) << "every peer's reference was deleted";
}

TEST_F(VideoCapturerJvm, ByteArrayFramesCarryTheirPropertiesAndGoBackAfterTheLastReference)
{
    const std::string i420 = TestPicture("yuv420p", 64, 48);
    ScriptDefault();
    Build();
    StartCapture();
    // Keeps a reference beyond the callback, so that the moment of release can be seen: none while
    // the sink holds the frame, exactly one after Drop.
    sink_.keep = true;
    jobject frame = Frame("I420", &i420, nullptr, 90, 270, true, 987654321);
    // The capturer stamps the frame with the wall time on arrival, so that time stamp can't lie
    // before this reading. The Java time stamp is carried separately, as the elapsed time.
    const ZelInt64 before = ZelTimeGetCurrentWallTime();
    Deliver({frame});
    ASSERT_EQ(sink_.seen.size(), 1u);
    const SeenFrame &s = sink_.seen[0];
    EXPECT_EQ(s.format, "I420");
    EXPECT_EQ(s.planes, 3u);
    ASSERT_EQ(s.planeBytes.size(), 3u);
    EXPECT_EQ(s.planeBytes[0] + s.planeBytes[1] + s.planeBytes[2], i420) << "the planes are the file byte for byte";
    EXPECT_EQ(s.rotation, 90u);
    EXPECT_EQ(s.relative, 270u);
    EXPECT_TRUE(s.mirrored);
    EXPECT_EQ(s.elapsed, 987654321) << "the Java time stamp";
    EXPECT_GE(s.timestamp, before);
    EXPECT_EQ(FrameCount(frame, "released"), 0) << "the callback still holds the frame";
    sink_.Drop();
    EXPECT_EQ(FrameCount(frame, "released"), 1);
    EXPECT_EQ(Counter("releaseCalls"), 1);
    env_->DeleteGlobalRef(frame);
}

TEST_F(VideoCapturerJvm, ImageFramesWithInterleavedChromaAreDeliveredAsSemiPlanarOverTheDirectBuffers)
{
    // Luma takes 64 * 48 = 3072 bytes, the interleaved chroma 1536.
    const int w = 64, h = 48, luma = w * h, chroma = luma / 2;
    ScriptDefault();
    Build();
    StartCapture();
    struct Case {
        const char *pixelFormat;
        int uOffset, vOffset; // of the chroma planes inside the picture
        const char *delivered;
    } cases[] = {{"nv12", luma, luma + 1, "NV12"}, {"nv21", luma + 1, luma, "NV21"}};
    for (const auto &c : cases) {
        sink_.seen.clear();
        const std::string picture = TestPicture(c.pixelFormat, w, h);
        void *memory = nullptr;
        // Both chroma planes run through the same bytes in steps of two. Each is 1535 bytes long:
        // 23 full rows of 64 and 63 bytes of the last row, which ends at its last sample. The
        // plane that starts at 3073 thus ends exactly at the picture's 4608 bytes.
        jobject image = Image(picture, {{0, luma, w, 1}, {c.uOffset, chroma - 1, w, 2}, {c.vOffset, chroma - 1, w, 2}}, &memory);
        // The frame calls itself I420 and brings no bytes. The NV12 or NV21 that arrives can
        // therefore only come from the layout of the planes.
        jobject frame = Frame("I420", nullptr, image);
        Deliver({frame});
        ASSERT_EQ(sink_.seen.size(), 1u) << c.delivered;
        const SeenFrame &s = sink_.seen[0];
        EXPECT_EQ(s.format, c.delivered);
        ASSERT_EQ(s.planes, 2u);
        EXPECT_EQ(s.planeBytes[0] + s.planeBytes[1], picture);
        EXPECT_EQ(s.planeAddresses[0], static_cast<ZelUint8 *>(memory)) << "the luma plane is the Java memory";
        // The chroma plane starts at the lower of the two chroma addresses in both cases, whether
        // that byte belongs to U or to V.
        EXPECT_EQ(s.planeAddresses[1], static_cast<ZelUint8 *>(memory) + luma);
        EXPECT_EQ(FrameCount(frame, "bufferCalls"), 0);
        // The sink kept no copy, so the frame has gone back by the time the delivery returns.
        EXPECT_EQ(FrameCount(frame, "released"), 1);
        env_->DeleteGlobalRef(frame);
        env_->DeleteLocalRef(image);
    }
}

TEST_F(VideoCapturerJvm, FramesThatCannotBeWrappedAreHandedBackOnce)
{
    const std::string i420 = TestPicture("yuv420p", 64, 48);
    // The chroma planes of an I420 picture take a quarter of the luma size each: 768 bytes, 24
    // rows of 32.
    const int luma = 64 * 48, quarter = luma / 4;
    ScriptDefault();
    Build();
    StartCapture();
    void *memory = nullptr;
    // Five planes: the byte array is used.
    jobject five = Image(i420, {{0, luma, 64, 1}, {luma, quarter, 32, 1}, {luma + quarter, quarter, 32, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}}, &memory);
    // A chroma plane whose last row lies beyond its buffer: handed back.
    jobject tooSmall = Image(i420, {{0, luma, 64, 1}, {luma, quarter - 1, 32, 1}, {luma + quarter, quarter, 32, 1}}, &memory);
    // In order: too many planes, a plane that is too short, no format, neither image nor bytes,
    // and a plain good frame. The good one stands last to show that the refused ones before it
    // don't stop the delivery.
    jobject frames[] = {Frame("I420", &i420, five), Frame("I420", &i420, tooSmall), Frame(nullptr, &i420, nullptr),
                        Frame("I420", nullptr, nullptr), Frame("I420", &i420, nullptr)};
    ZelLogCapture errors("error@ZelVideoCapturer");
    Deliver({frames[0], frames[1], frames[2], frames[3], frames[4]});
    ASSERT_EQ(sink_.seen.size(), 2u) << "the five-plane frame and the plain one";
    EXPECT_EQ(FrameCount(frames[0], "bufferCalls"), 1);
    EXPECT_EQ(sink_.seen[0].planeBytes[0] + sink_.seen[0].planeBytes[1] + sink_.seen[0].planeBytes[2], i420);
    // Delivered or refused, each of the five goes back exactly once. Twice would be as wrong as
    // never, hence the exact count.
    for (jobject f : frames) {
        EXPECT_EQ(FrameCount(f, "released"), 1);
        env_->DeleteGlobalRef(f);
    }
    EXPECT_EQ(errors.Count("Failed constructing ZelVideoFrame from java object"), 2u) << "the short plane, no bytes";
}

TEST_F(VideoCapturerJvm, PeerNoticesBecomeEvents)
{
    ScriptDefault();
    Build();
    StartCapture();
    CallStatic("disconnect", "()V");
    jstring text = env_->NewStringUTF("camera service died");
    CallStatic("fail", "(Ljava/lang/String;)V", text);
    // A disconnection gives two events, Disconnected and then InUse, since the camera is no longer
    // available to this capturer. The error adds only its own event and its text.
    EXPECT_EQ(events_.events, (std::vector<ZelVideoCapturerEvent>{ZEL_VIDEOCAPTUREREVENT_Started, ZEL_VIDEOCAPTUREREVENT_Disconnected,
                                                                 ZEL_VIDEOCAPTUREREVENT_InUse, ZEL_VIDEOCAPTUREREVENT_Error}));
    EXPECT_EQ(events_.error, "camera service died");
    // Availability notices: InUse turns Available with its event; a second disconnection raises no InUse.
    ZelVideoCapturerAndroidProcessAvailable(&capturer_, true);
    ZelVideoCapturerAndroidProcessAvailable(&capturer_, true);
    ZelVideoCapturerAndroidProcessAvailable(&capturer_, false);
    // Four events came before and three notices follow, but only two count: the second "available"
    // repeats the state already reached and is dropped.
    EXPECT_EQ(events_.events.size(), 6u);
    EXPECT_EQ(events_.events[4], ZEL_VIDEOCAPTUREREVENT_Available);
    EXPECT_EQ(events_.events[5], ZEL_VIDEOCAPTUREREVENT_InUse);
}

TEST_F(VideoCapturerJvm, EveryFrameGoesBackOnceWhateverAllocationIsRefused)
{
    // The same interleaved layout as in the NV21 case above: V at 3072, U at 3073.
    const int w = 64, h = 48, luma = w * h, chroma = luma / 2;
    const std::string picture = TestPicture("nv21", w, h);
    ScriptDefault();
    size_t delivered = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoCapturer c;
        // A refused construction leaves nothing to destruct, so this run ends here. The capturer
        // and the sink are local to the run and share nothing with the fixture's own.
        if (ZelVideoCapturerConstruct(&c, &id_, nullptr, ledger) == nullptr) return;
        ZelMediaFormat i420;
        ZelMediaFormatConstructFromString(&i420, "I420");
        FrameSink sink;
        if (ZelVideoCapturerStart(&c, 64, 48, 0, &i420, FrameSink::OnFrame, &sink)) {
            // The body runs many times within one test. Its own local frame frees the Java
            // references of each run instead of letting them pile up.
            env_->PushLocalFrame(32);
            void *memory = nullptr;
            // An Image frame that also has bytes: a failed image wrap falls back to the bytes.
            jobject image = Image(picture, {{0, luma, w, 1}, {luma + 1, chroma - 1, w, 2}, {luma, chroma - 1, w, 2}}, &memory);
            jobject frames[] = {Frame("I420", &picture, image), Frame("NV21", &picture, nullptr)};
            Deliver({frames[0], frames[1]});
            // A refusal may cost a run one or both frames, so no number is expected per run. The
            // sum is checked at the end, to show that some runs did get as far as a delivery.
            delivered += sink.seen.size();
            // The frames are counted after the stop, so that one still held by the running
            // capturer would have had its chance to go back.
            ZelVideoCapturerStop(&c);
            for (jobject f : frames) {
                EXPECT_EQ(FrameCount(f, "released"), 1);
                env_->DeleteGlobalRef(f);
            }
            env_->PopLocalFrame(nullptr);
        }
        // Also reached when the start failed: a constructed capturer has to be destructed whether
        // or not it ever ran.
        ZelVideoCapturerDestruct(&c);
    });
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(Reachable(), 0);
}

TEST_F(VideoCapturerJvm, ConstructionUnderEveryRefusalLeavesNothingAndNoPeerReachable)
{
    ScriptDefault();
    // Only construction and destruction, without a start. Whichever allocation is refused, the
    // peer obtained on the way must be let go, which the count after the loop confirms.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoCapturer c;
        if (ZelVideoCapturerConstruct(&c, &id_, nullptr, ledger) == nullptr) return;
        ZelVideoCapturerDestruct(&c);
    });
    EXPECT_EQ(Reachable(), 0);
}

// The child's run of the test below: exits 0 when all went as it should.
[[noreturn]] void RunWithoutImages(const std::string &i420)
{
    // This runs in a child process without the fixture, so it does the fixture's setup by hand. It
    // uses no test assertions: the results are collected in variables and reach the parent through
    // standard error and the exit code.
    JavaVM *vm = nullptr;
    jsize n = 0;
    JNI_GetCreatedJavaVMs(&vm, 1, &n);
    JNIEnv *env = nullptr;
    vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
    ZelAndroidSetJavaVm(vm);
    ZelVideoCapturerInitialize();
    ZelVideoCapturerPlatformSetHooks_(nullptr);
    jclass peer = env->FindClass("com/tesmo/ZelDeviceManager/ZelVideoCapturer");
    jclass capability = env->FindClass("com/tesmo/ZelDeviceManager/ZelVideoCapturerCapability");
    jclass frameClass = env->FindClass("com/tesmo/ZelDeviceManager/ZelVideoFrame");
    // The frame callback is the only native method this run needs, as it triggers neither a
    // disconnection nor an error.
    const JNINativeMethod natives[] = {
        {const_cast<char *>("nativeFrameReceived"), const_cast<char *>("(JLcom/tesmo/ZelDeviceManager/ZelVideoFrame;)V"),
         reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeFrameReceived)}};
    env->RegisterNatives(peer, natives, 1);
    jobjectArray caps = env->NewObjectArray(1, capability, nullptr);
    env->SetObjectArrayElement(
        caps, 0, env->NewObject(capability, env->GetMethodID(capability, "<init>", "(IIJJLjava/lang/String;)V"), 64, 48,
                                static_cast<jlong>(100000000), static_cast<jlong>(33333333), env->NewStringUTF("I420")));
    env->CallStaticVoidMethod(
        peer, env->GetStaticMethodID(peer, "script", "(Ljava/lang/String;Ljava/lang/String;I[Lcom/tesmo/ZelDeviceManager/ZelVideoCapturerCapability;Z)V"),
        env->NewStringUTF("cam1"), env->NewStringUTF("Old camera"), 0, caps, JNI_TRUE);
    ZelString id;
    ZelStringConstructCStr(&id, "cam1", ZelLogCapture::Heap());
    ZelVideoCapturer c;
    size_t noImages = 0;
    bool built = false;
    {
        // The capture covers the construction alone, so the record counted here was written while
        // the capturer was being built.
        ZelLogCapture debug("debug@ZelVideoCapturer");
        built = ZelVideoCapturerConstruct(&c, &id, nullptr, ZelLogCapture::Heap()) != nullptr;
        noImages = debug.Count("android.media.Image classes not found - Android Jellybean or earlier?");
    }
    FrameSink sink;
    // Short-circuits when the construction failed, so that a capturer that doesn't exist is never
    // started.
    const bool started = built && ZelVideoCapturerStart(&c, 64, 48, 0, nullptr, FrameSink::OnFrame, &sink);
    jbyteArray bytes = env->NewByteArray(static_cast<jsize>(i420.size()));
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(i420.size()), reinterpret_cast<const jbyte *>(i420.data()));
    jobject frame = env->NewObject(frameClass, env->GetMethodID(frameClass, "<init>", "(Landroid/media/Image;[BLjava/lang/String;IIIIZJ)V"),
                                   nullptr, bytes, env->NewStringUTF("I420"), 64, 48, 0, 0, JNI_FALSE, static_cast<jlong>(5));
    // The third argument fills the array, so its single element is the frame without a separate
    // store.
    jobjectArray frames = env->NewObjectArray(1, frameClass, frame);
    env->CallStaticVoidMethod(peer, env->GetStaticMethodID(peer, "deliver", "([Lcom/tesmo/ZelDeviceManager/ZelVideoFrame;)V"), frames);
    // Read before any further Java method is called, since a pending exception would have to be
    // dealt with first.
    const bool threw = env->ExceptionCheck();
    // The counts are checked before the elements are touched. Without a delivered frame this is
    // simply false, where indexing would read past the end.
    const bool same = sink.seen.size() == 1 && sink.seen[0].planeBytes.size() == 3 &&
                      sink.seen[0].planeBytes[0] + sink.seen[0].planeBytes[1] + sink.seen[0].planeBytes[2] == i420;
    const int released = env->CallIntMethod(frame, env->GetMethodID(frameClass, "released", "()I"));
    // The parent matches this line, so a failing run shows which of the steps went wrong.
    fprintf(stderr, "built %d started %d logged %zu same %d released %d threw %d\n", built, started, noImages, same,
            released, threw);
    exit(built && started && noImages == 1 && same && released == 1 && !threw ? 0 : 1);
}

// A platform without android.media.Image: the program runs again in a VM whose class path holds
// only the application's classes. The image lookup is given up with its DEBUG record, and frames
// come from their byte arrays.
TEST(VideoCapturerJvmWithoutImages, FramesComeFromTheirByteArrays)
{
    // This style starts the program anew for the child instead of only forking it. The child thus
    // creates its own VM, whereas a fork would inherit one without its running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string i420 = TestPicture("yuv420p", 64, 48);
    // Set before the child starts, which inherits the environment and builds its VM from this
    // class path. The VM of this process isn't affected. The variable is removed afterwards so
    // that later child processes get the normal class path.
    setenv("ZEL_JVM_CLASS_PATH_OVERRIDE", ZEL_JVM_APPLICATION_CLASSES, 1);
    // Both have to hold: exit code 0 and a standard error output that matches the text.
    EXPECT_EXIT(RunWithoutImages(i420), testing::ExitedWithCode(0), "built 1 started 1 logged 1 same 1 released 1 threw 0");
    unsetenv("ZEL_JVM_CLASS_PATH_OVERRIDE");
}

} // namespace
