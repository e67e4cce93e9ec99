/*
 * Drives an Android camera through a Java peer object over JNI and turns its frames into native
 * video frames. Construct opens a temporary peer to read the camera's name, position and
 * capabilities, then drops it; Start makes a fresh peer for each run and Stop releases it. The
 * peer is given the native object's address as a handle and passes it back with frames,
 * disconnects and errors. An arriving frame is wrapped without copying its planes when it offers
 * an Image, otherwise through its byte array, and the Java frame goes back to the peer when the
 * native buffer is destroyed. One atomic availability value links starting, stopping and the
 * notices about other users of the camera.
 */
#include "DeviceManager/ZelVideoCapturerAndroid.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

namespace {

constexpr const char *kFile = "DeviceManager/ZelVideoCapturerAndroid";
// These class paths, and the method names and signatures looked up below, are resolved at run
// time. Renaming or stripping anything on the Java side therefore compiles cleanly and fails only
// when the lookup runs.
constexpr const char *kCapturerClass = "com/tesmo/ZelDeviceManager/ZelVideoCapturer";
constexpr const char *kFrameClass = "com/tesmo/ZelDeviceManager/ZelVideoFrame";
constexpr const char *kCapabilityClass = "com/tesmo/ZelDeviceManager/ZelVideoCapturerCapability";
// The largest signed 64-bit value. A capability whose shortest or longest interval equals it is
// refused as having no usable frame rate.
constexpr ZelInt64 kLargest = 0x7FFFFFFFFFFFFFFFLL;
constexpr ZelInt64 kAndroidStep = 10000;

// The pointer is set as the last step of a successful Construct and cleared after destruction, so
// callers that may run outside that span have to test for null.
ZelVideoCapturerAndroid *Of(ZelVideoCapturer *c) { return static_cast<ZelVideoCapturerAndroid *>(c->platform); }

// Reverses the cast done in ConstructDevice, where the object's address travels to Java as a
// jlong. Going through uintptr_t keeps the conversion well defined for 32-bit and 64-bit pointers.
// The handle is good only until Destruct frees the object.
ZelVideoCapturerAndroid *FromHandle(jlong handle)
{
    return reinterpret_cast<ZelVideoCapturerAndroid *>(static_cast<std::uintptr_t>(handle));
}

const char *Name(const ZelVideoCapturer *c) { return ZelStringCStr(&c->name); }
using zel::devicemanager::Id;

// A Java call that threw counts as failed; the exception is cleared so that JNI stays usable.
using zel::devicemanager::Threw;

// Calls whose exception, if any, is cleared at once and turns ok false.
jint IntOf(JNIEnv *env, jobject o, jmethodID m, bool &ok)
{
    const jint v = env->CallIntMethod(o, m);
    if (Threw(env)) ok = false;
    return v;
}

jlong LongOf(JNIEnv *env, jobject o, jmethodID m, bool &ok)
{
    const jlong v = env->CallLongMethod(o, m);
    if (Threw(env)) ok = false;
    return v;
}

bool BoolOf(JNIEnv *env, jobject o, jmethodID m, bool &ok)
{
    const jboolean v = env->CallBooleanMethod(o, m);
    if (Threw(env)) ok = false;
    return v == JNI_TRUE;
}

// Returns null after a throw, so a caller may test the result and delete it without looking at ok
// first. A null without a throw leaves ok true, and callers that need the object must test for it
// separately.
jobject ObjectOf(JNIEnv *env, jobject o, jmethodID m, bool &ok)
{
    jobject v = env->CallObjectMethod(o, m);
    if (Threw(env)) {
        ok = false;
        return nullptr;
    }
    return v;
}

// Nulling the reference makes a second call harmless, which lets the cleanup paths run over a
// partly built object.
void DeleteGlobal(JNIEnv *env, jobject *ref)
{
    if (*ref != nullptr) env->DeleteGlobalRef(*ref);
    *ref = nullptr;
}

// Gives a class back to the cache it was taken from and nulls the pointer, so each successful
// lookup is matched by one release even when cleanup runs twice.
void ReleaseClass(ZelAndroid *jni, jclass *cls)
{
    if (*cls != nullptr) ZelAndroidReleaseCacheClassReference(jni, *cls);
    *cls = nullptr;
}

// The per-start classes: frame, image and plane.
void ReleaseFrameClasses(ZelVideoCapturerAndroid *a)
{
    ReleaseClass(&a->jni, &a->planeClass);
    ReleaseClass(&a->jni, &a->imageClass);
    ReleaseClass(&a->jni, &a->frameClass);
    // WrapImage reads this id to decide whether the Image route is open, so it has to be cleared
    // together with the classes it depends on.
    a->midGetImage = nullptr;
}

// Looks up the optional Image route step by step, each lookup depending on the one before. It
// succeeds only when the three plane getters are there as well; otherwise the image and plane
// classes are released and the route is switched off as a whole, which leaves frames to the byte
// array.
bool TryLoadImageJni(ZelVideoCapturerAndroid *a)
{
    ZelAndroid *jni = &a->jni;
    a->midGetImage = ZelAndroidGetMethodId(jni, a->frameClass, "getImage", "()Landroid/media/Image;");
    if (a->midGetImage != nullptr) a->imageClass = ZelAndroidGetCacheClassReference(jni, "android/media/Image");
    if (a->imageClass != nullptr)
        a->midGetPlanes = ZelAndroidGetMethodId(jni, a->imageClass, "getPlanes", "()[Landroid/media/Image$Plane;");
    if (a->midGetPlanes != nullptr) a->planeClass = ZelAndroidGetCacheClassReference(jni, "android/media/Image$Plane");
    if (a->planeClass != nullptr) {
        a->midPlaneGetBuffer = ZelAndroidGetMethodId(jni, a->planeClass, "getBuffer", "()Ljava/nio/ByteBuffer;");
        a->midGetRowStride = ZelAndroidGetMethodId(jni, a->planeClass, "getRowStride", "()I");
        a->midGetPixelStride = ZelAndroidGetMethodId(jni, a->planeClass, "getPixelStride", "()I");
        if (a->midPlaneGetBuffer != nullptr && a->midGetRowStride != nullptr && a->midGetPixelStride != nullptr)
            return true;
    }
    ReleaseClass(jni, &a->planeClass);
    ReleaseClass(jni, &a->imageClass);
    a->midGetImage = nullptr;
    ZEL_LOG_DEBUG(zelVideoCapturerLogCategory, kFile, "android.media.Image classes not found - Android Jellybean or earlier?");
    return false;
}

// Method ids of the capturer class, the frame class with its methods, the image classes when
// there are any, and a new peer for the camera.
bool ConstructDevice(ZelVideoCapturerAndroid *a, const ZelString *id, JNIEnv *env)
{
    ZelAndroid *jni = &a->jni;
    jclass cc = a->capturerClass;
    a->midGetCapturer = ZelAndroidGetStaticMethodId(
        jni, cc, "GetCapturer", "(Landroid/content/Context;Ljava/lang/String;J)Lcom/tesmo/ZelDeviceManager/ZelVideoCapturer;");
    if (a->midGetCapturer == nullptr) return false;
    a->midGetCapabilities =
        ZelAndroidGetMethodId(jni, cc, "getCapabilities", "()[Lcom/tesmo/ZelDeviceManager/ZelVideoCapturerCapability;");
    if (a->midGetCapabilities == nullptr) return false;
    if ((a->midStart = ZelAndroidGetMethodId(jni, cc, "start", "(Ljava/lang/String;IIJ)Z")) == nullptr) return false;
    if ((a->midStop = ZelAndroidGetMethodId(jni, cc, "stop", "()V")) == nullptr) return false;
    if ((a->midGetName = ZelAndroidGetMethodId(jni, cc, "getName", "()Ljava/lang/String;")) == nullptr) return false;
    if ((a->midGetFacing = ZelAndroidGetMethodId(jni, cc, "getFacing", "()I")) == nullptr) return false;
    a->midReleaseFrame = ZelAndroidGetMethodId(jni, cc, "releaseFrame", "(Lcom/tesmo/ZelDeviceManager/ZelVideoFrame;)V");
    if (a->midReleaseFrame == nullptr) return false;

    a->frameClass = ZelAndroidGetCacheClassReference(jni, kFrameClass);
    if (a->frameClass == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Failed to get class path %s", kFrameClass);
        return false;
    }
    jclass fc = a->frameClass;
    // Pairs each destination field with its Java name and signature, so one loop fills them all
    // and a single missing method fails the construction.
    struct {
        jmethodID *id;
        const char *name, *signature;
    } const methods[] = {{&a->midGetBuffer, "getBuffer", "()[B"},
                         {&a->midGetFormat, "getFormat", "()Ljava/lang/String;"},
                         {&a->midGetWidth, "getWidth", "()I"},
                         {&a->midGetHeight, "getHeight", "()I"},
                         {&a->midGetOrientation, "getOrientation", "()I"},
                         {&a->midGetOrientationRelativeToApp, "getOrientationRelativeToApp", "()I"},
                         {&a->midGetMirrored, "getMirrored", "()Z"},
                         {&a->midGetTimestamp, "getTimestamp", "()J"}};
    for (const auto &m : methods) {
        if ((*m.id = ZelAndroidGetMethodId(jni, fc, m.name, m.signature)) == nullptr) {
            ReleaseClass(jni, &a->frameClass);
            return false;
        }
    }
    // The result is ignored on purpose: without the image classes midGetImage is null and frames
    // are read through getBuffer instead.
    TryLoadImageJni(a);

    jstring idText = env->NewStringUTF(id != nullptr ? ZelStringCStr(id) : "");
    // The native object's address goes along as the handle that the peer passes back to the native
    // callbacks. Callbacks can therefore refer to this object from here on, before a->peer has
    // been assigned.
    jobject peer = idText == nullptr ? nullptr
                                     : env->CallStaticObjectMethod(cc, a->midGetCapturer, ZelAndroidGetApplicationContext(),
                                                                   idText, static_cast<jlong>(reinterpret_cast<std::uintptr_t>(a)));
    // A call that threw has no usable result, so the peer is treated as missing. The check also
    // clears the exception left behind when NewStringUTF failed and the call was not made.
    if (Threw(env)) peer = nullptr;
    if (idText != nullptr) env->DeleteLocalRef(idText);
    if (peer == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Failed to create object %s", kCapturerClass);
        ReleaseFrameClasses(a);
        return false;
    }
    // A local reference ends with the current native call or thread, while the peer is needed by
    // later calls such as Stop, so it is promoted to a global one.
    a->peer = env->NewGlobalRef(peer);
    env->DeleteLocalRef(peer);
    if (a->peer == nullptr) {
        ReleaseFrameClasses(a);
        return false;
    }
    return true;
}

// Stops at the first getter that cannot be found. The class reference is then still held;
// Construct's failure path releases it through ReleaseEverything.
bool LoadCapabilityClass(ZelVideoCapturerAndroid *a)
{
    ZelAndroid *jni = &a->jni;
    a->capabilityClass = ZelAndroidGetCacheClassReference(jni, kCapabilityClass);
    if (a->capabilityClass == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Failed to get class path %s", kCapabilityClass);
        return false;
    }
    jclass k = a->capabilityClass;
    return (a->midCapabilityGetWidth = ZelAndroidGetMethodId(jni, k, "getWidth", "()I")) != nullptr &&
           (a->midCapabilityGetHeight = ZelAndroidGetMethodId(jni, k, "getHeight", "()I")) != nullptr &&
           (a->midCapabilityGetMaxFrameInterval = ZelAndroidGetMethodId(jni, k, "getMaxFrameInterval", "()J")) != nullptr &&
           (a->midCapabilityGetMinFrameInterval = ZelAndroidGetMethodId(jni, k, "getMinFrameInterval", "()J")) != nullptr &&
           (a->midCapabilityGetFormat = ZelAndroidGetMethodId(jni, k, "getFormat", "()Ljava/lang/String;")) != nullptr;
}

// Turns the peer's capability array into capabilities; false when the peer has none to give.
bool ReadCapabilities(ZelVideoCapturerAndroid *a, JNIEnv *env)
{
    ZelVideoCapturer *c = a->capturer;
    auto array = static_cast<jobjectArray>(env->CallObjectMethod(a->peer, a->midGetCapabilities));
    if (Threw(env)) array = nullptr;
    if (array == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile,
                      "Video capturer %s (%s): Unable to enumerate capabilities, not constructing camera.", Name(c),
                      Id(c));
        return false;
    }
    for (jsize i = 0; i < env->GetArrayLength(array); ++i) {
        jobject entry = env->GetObjectArrayElement(array, i);
        if (Threw(env) || entry == nullptr) continue;
        bool ok = true;
        const jint w = IntOf(env, entry, a->midCapabilityGetWidth, ok);
        const jint h = IntOf(env, entry, a->midCapabilityGetHeight, ok);
        const jlong maxInterval = LongOf(env, entry, a->midCapabilityGetMaxFrameInterval, ok);
        const jlong minInterval = LongOf(env, entry, a->midCapabilityGetMinFrameInterval, ok);
        auto text = static_cast<jstring>(ObjectOf(env, entry, a->midCapabilityGetFormat, ok));
        // The format text can be a live reference even though one of the numeric getters threw, so
        // it is released here as well. Local references add up in a loop over a long array, which
        // is why each turn drops its own.
        if (!ok) {
            if (text != nullptr) env->DeleteLocalRef(text);
            env->DeleteLocalRef(entry);
            continue;
        }
        const char *chars = text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr;
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, chars != nullptr ? chars : "");
        // The characters stay pinned until after this call because the text is also used in its
        // log messages.
        ZelVideoCapturerAndroidAddCapability_(c, w, h, maxInterval, minInterval, &f, chars != nullptr ? chars : "");
        if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
        if (text != nullptr) env->DeleteLocalRef(text);
        env->DeleteLocalRef(entry);
    }
    env->DeleteLocalRef(array);
    return true;
}

// Works on a partly built object, since each helper skips what is null. It must run before the JNI
// environment is released and before a->jni is destructed, because both are needed for the
// releases.
void ReleaseEverything(ZelVideoCapturerAndroid *a, JNIEnv *env)
{
    ReleaseClass(&a->jni, &a->capabilityClass);
    DeleteGlobal(env, &a->peer);
    ReleaseFrameClasses(a);
    ReleaseClass(&a->jni, &a->capturerClass);
}

// Returns a frame that no live frame data record owns. An exception from releaseFrame is cleared,
// so it neither reaches the Java caller nor disturbs later JNI calls.
void HandBack(JNIEnv *env, ZelVideoCapturerAndroid *a, jobject peer, jobject frame)
{
    env->CallVoidMethod(peer, a->midReleaseFrame, frame);
    Threw(env);
}

// A frame record given up without handing the frame back (the frame is wrapped once more).
void FrameDataDiscard(JNIEnv *env, ZelVideoCapturerAndroidFrameData *d, ZelAllocator *allocator)
{
    env->DeleteGlobalRef(d->frame);
    env->DeleteGlobalRef(d->peer);
    ZelAllocatorDeallocate(allocator, d, sizeof *d);
}

// The frame's Image as planes over the direct buffers. Returns 1 with the frame built, 0 when
// the byte array is to be used, -1 when a plane lies outside its buffer (the frame goes back).
int WrapImage(JNIEnv *env, ZelVideoCapturerAndroid *a, jobject peer, jobject frame, const ZelMediaFormat *format,
              const char *formatText, ZelVideoFrame *out)
{
    if (a->midGetImage == nullptr) return 0;
    jobject image = env->CallObjectMethod(frame, a->midGetImage);
    if (Threw(env) || image == nullptr) return 0;
    auto planes = static_cast<jobjectArray>(env->CallObjectMethod(image, a->midGetPlanes));
    if (Threw(env) || planes == nullptr) return 0;
    const jsize count = env->GetArrayLength(planes);
    // The record array below has a fixed size, so an image with more planes is left to the byte
    // array route instead of overrunning it.
    if (count > ZEL_VIDEOFRAME_MAX_PLANES) return 0;
    bool ok = true;
    const jint width = IntOf(env, frame, a->midGetWidth, ok);
    const jint height = IntOf(env, frame, a->midGetHeight, ok);
    if (!ok) return -1;
    ZelVideoPlane records[ZEL_VIDEOFRAME_MAX_PLANES] = {};
    for (jsize i = 0; i < count; ++i) {
        jobject plane = env->GetObjectArrayElement(planes, i);
        if (Threw(env) || plane == nullptr) return -1;
        const jint pixelStride = IntOf(env, plane, a->midGetPixelStride, ok);
        const jint rowStride = IntOf(env, plane, a->midGetRowStride, ok);
        jobject buffer = ObjectOf(env, plane, a->midPlaneGetBuffer, ok);
        if (!ok || buffer == nullptr) return -1;
        // JNI returns null here, and -1 as the capacity, for a buffer that is not direct. Both
        // values are turned down by the check below.
        void *address = env->GetDirectBufferAddress(buffer);
        const jlong capacity = env->GetDirectBufferCapacity(buffer);
        ZelInt64 pw = 0, ph = 0;
        ZelVideoCapturerAndroidPlaneSize_(format, static_cast<ZelUint32>(i), width, height, &pw, &ph);
        // The capacity is limited to 32 bits because the plane record stores it in that width.
        // PlaneFits then bounds the sizes and strides to positive 31-bit values, apart from a row
        // stride that may be zero, so the casts into the record lose nothing.
        if (address == nullptr || capacity > 0xFFFFFFFFLL ||
            !ZelVideoCapturerAndroidPlaneFits_(pw, ph, rowStride, pixelStride, capacity))
            return -1;
        records[i] = {static_cast<ZelUint8 *>(address), static_cast<ZelUint32>(capacity), static_cast<ZelUint32>(pw),
                      static_cast<ZelUint32>(ph),       static_cast<ZelUint32>(rowStride), static_cast<ZelUint32>(pixelStride),
                      0};
        // Dropping the local reference does not end the memory's life: the address stays usable
        // through the frame, which the frame data record holds by a global reference.
        env->DeleteLocalRef(buffer);
        env->DeleteLocalRef(plane);
    }
    // The record is created only after all planes have passed, so the earlier returns have nothing
    // to undo. It carries no array and no bytes, since the planes point straight into the direct
    // buffers.
    ZelVideoCapturerAndroidFrameData *d = ZelVideoCapturerAndroidFrameDataCreate(env, a, peer, frame, nullptr, nullptr);
    if (d == nullptr) return 0;
    if (ZelVideoFrameConstructFromBuffer(out, format, d, sizeof *d, a->allocator, ZelVideoCapturerAndroidFrameDataDestroy,
                                         static_cast<ZelUint32>(width), static_cast<ZelUint32>(height), records,
                                         static_cast<ZelUint32>(count), nullptr, a->allocator) == nullptr) {
        FrameDataDiscard(env, d, a->allocator);
        return 0;
    }
    // A layout that cannot be matched is only worth a warning; the frame is still returned as
    // built.
    if (!ZelVideoFrameDeduceInterleavedFormat(out))
        ZEL_LOG_WARNING(zelVideoCapturerLogCategory, kFile, "Unable to deduce known format for interleaved %d-plane %s frame",
                        static_cast<int>(count), formatText);
    return 1;
}

// The frame's byte array, pinned, laid out in the format. Returns 1 with the frame built, 0 when
// nothing could be wrapped (the frame has not been handed back), -1 when the frame was handed
// back already.
int WrapBytes(JNIEnv *env, ZelVideoCapturerAndroid *a, jobject peer, jobject frame, const ZelMediaFormat *format,
              ZelVideoFrame *out)
{
    auto array = static_cast<jbyteArray>(env->CallObjectMethod(frame, a->midGetBuffer));
    if (Threw(env) || array == nullptr) return 0;
    const jsize length = env->GetArrayLength(array);
    bool ok = true;
    const jint width = IntOf(env, frame, a->midGetWidth, ok);
    const jint height = IntOf(env, frame, a->midGetHeight, ok);
    if (!ok || width < 0 || height < 0) return 0;
    // The VM may hand out the array itself or a copy. Either way the pointer holds until
    // ReleaseByteArrayElements, which becomes the job of the frame data record once that exists.
    jbyte *bytes = env->GetByteArrayElements(array, nullptr);
    if (bytes == nullptr) {
        Threw(env);
        return 0;
    }
    ZelVideoCapturerAndroidFrameData *d = ZelVideoCapturerAndroidFrameDataCreate(env, a, peer, frame, array, bytes);
    if (d == nullptr) {
        // No record took over the pinned bytes, so they are released here. JNI_ABORT skips the
        // copy back, as nothing was written.
        env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
        return 0;
    }
    if (ZelVideoFrameConstructFromBufferWithFormat(out, format, d, sizeof *d, a->allocator,
                                                   ZelVideoCapturerAndroidFrameDataDestroy, static_cast<ZelUint32>(width),
                                                   static_cast<ZelUint32>(height), reinterpret_cast<ZelUint8 *>(bytes),
                                                   static_cast<ZelSizeT>(length), nullptr, a->allocator) == nullptr) {
        // The record owns the pinned bytes, so the full destroy is needed, and that also calls
        // releaseFrame. Hence -1 and not 0: a second hand-back by the caller would return the same
        // frame twice.
        ZelVideoCapturerAndroidFrameDataDestroy(d, sizeof *d, a->allocator);
        return -1;
    }
    return 1;
}

// Release here pairs with the acquire in Availability, because Java callbacks as well as Start and
// Stop read and write this value.
void SetAvailability(ZelVideoCapturerAndroid *a, ZelInt32 state)
{
    __atomic_store_n(&a->availability, state, __ATOMIC_RELEASE);
}

ZelInt32 Availability(const ZelVideoCapturerAndroid *a) { return __atomic_load_n(&a->availability, __ATOMIC_ACQUIRE); }

ZelBool IsSuspended(ZelVideoCapturer *) { return false; }
ZelBool PlatformInitialize(void) { return true; }
void PlatformUninitialize(void) {}
// Clears the platform pointer only after destruction, because Destruct runs Stop, which finds the
// object through that same pointer. A capturer without a platform object is left alone, so a
// repeated call does nothing.
void PlatformDestruct(ZelVideoCapturer *c)
{
    if (Of(c) == nullptr) return;
    ZelVideoCapturerAndroidDestruct(Of(c));
    c->platform = nullptr;
}

// The entries are positional and must keep the order of the fields in
// ZelVideoCapturerPlatformHooks. Nothing global has to be set up here, so initialising succeeds at
// once, and a capturer never reports itself suspended.
const ZelVideoCapturerPlatformHooks kAndroidCapturerHooks = {ZelVideoCapturerAndroidConstruct, PlatformDestruct,
                                                     ZelVideoCapturerAndroidStart,     ZelVideoCapturerAndroidStop,
                                                     IsSuspended,                      PlatformInitialize,
                                                     PlatformUninitialize};

} // namespace

extern "C" {

const ZelVideoCapturerPlatformHooks *ZelVideoCapturerAndroidHooks(void) { return &kAndroidCapturerHooks; }

// Tells whether the last sample of a plane still lies inside its buffer. The last row is counted
// only up to its last sample, not to the full stride, since interleaved chroma buffers may end
// early. For 320x240 samples with row stride 640 and pixel stride 2 the need is 239*640 + 319*2 +
// 1 = 153599 bytes, one less than 240 full rows.
ZelBool ZelVideoCapturerAndroidPlaneFits_(ZelInt64 width, ZelInt64 height, ZelInt64 rowStride, ZelInt64 pixelStride,
                                          ZelInt64 capacity)
{
    constexpr ZelInt64 kMax = 0x7FFFFFFF;
    // A row stride of zero passes, while a zero or negative size, pixel stride or capacity does
    // not. The capacity of -1 that JNI gives for a buffer that is not direct is refused here too.
    if (width < 1 || height < 1 || pixelStride < 1 || rowStride < 0 || capacity < 1) return false;
    if (width > kMax || height > kMax || pixelStride > kMax || rowStride > kMax) return false;
    // Each product is below 2^62, so the sum cannot overflow.
    return (height - 1) * rowStride + (width - 1) * pixelStride + 1 <= capacity;
}

// Plane 0 has the full frame size. Later planes are halved in both directions for I420 and in
// width only for I422; for other formats they keep the full size. Odd sizes round up so the last
// column or row keeps its chroma: a 5x3 frame has 3x2 chroma samples in I420 and 3x3 in I422.
void ZelVideoCapturerAndroidPlaneSize_(const ZelMediaFormat *format, ZelUint32 plane, ZelInt64 width, ZelInt64 height,
                                       ZelInt64 *planeWidth, ZelInt64 *planeHeight)
{
    *planeWidth = width;
    *planeHeight = height;
    if (plane == 0) return;
    ZelMediaFormat i420, i422;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelMediaFormatConstructFromString(&i422, "I422");
    const bool is420 = ZelMediaFormatEqual(format, &i420);
    if (is420 || ZelMediaFormatEqual(format, &i422)) *planeWidth = (width + 1) / 2;
    if (is420) *planeHeight = (height + 1) / 2;
}

// Merges one size, interval range and format into the capturer's list. A known size with the same
// range gains a format, a known size with a new range gains a range, and a new size becomes a new
// capability. So 640x480 reported twice with equal intervals but two formats ends as one
// capability with one range and two formats.
void ZelVideoCapturerAndroidAddCapability_(ZelVideoCapturer *c, ZelInt32 w, ZelInt32 h, ZelInt64 maxInterval,
                                           ZelInt64 minInterval, const ZelMediaFormat *format, const char *text)
{
    // Intervals are in nanoseconds, so the longest one gives the lowest rate: 66666666 becomes
    // 15.00 and 33333333 becomes 30.00. Printing maxRate before minRate therefore shows the range
    // from low to high. Both are worked out before the checks because the warnings print them.
    const double maxRate = 1e9 / static_cast<double>(maxInterval);
    const double minRate = 1e9 / static_cast<double>(minInterval);
    const bool badRate = minInterval < 1 || maxInterval < 1 || maxInterval == kLargest || minInterval == kLargest;
    if (w < 0 || h < 0 || badRate || maxInterval < minInterval) {
        // Size and rate are tested separately, so an entry that is wrong in both ways logs two
        // warnings. A width or height of zero is not refused here.
        if (w < 0 || h < 0)
            ZEL_LOG_WARNING(zelVideoCapturerLogCategory, kFile,
                            "Video capturer %s (%s): Skipping Android video capturer capability %dx%d@(%.2f-%.2f)/'%s': "
                            "Invalid resolution.",
                            Name(c), Id(c), w, h, maxRate, minRate, text);
        if (badRate)
            ZEL_LOG_WARNING(zelVideoCapturerLogCategory, kFile,
                            "Video capturer %s (%s): Skipping Android video capturer capability %dx%d/'%s': Invalid "
                            "frame rate",
                            Name(c), Id(c), w, h, text);
        else if (maxInterval < minInterval)
            ZEL_LOG_WARNING(zelVideoCapturerLogCategory, kFile,
                            "Video capturer %s (%s): Skipping Android video capturer capability %dx%d@(%.2f-%.2f)/'%s': "
                            "Invalid frame rate range.",
                            Name(c), Id(c), w, h, maxRate, minRate, text);
        return;
    }
    ZEL_LOG_DEBUG(zelVideoCapturerLogCategory, kFile,
                  "Video capturer %s (%s): Adding Android video capturer capability %zux%zu@%.2f-%.2f/'%s'", Name(c),
                  Id(c), static_cast<size_t>(w), static_cast<size_t>(h), maxRate, minRate, text);
    const auto width = static_cast<ZelUint32>(w), height = static_cast<ZelUint32>(h);
    ZelVideoCapturerCapability *cap = ZelVideoCapturerFindCapability_(c, width, height, 0, nullptr);
    if (cap != nullptr) {
        for (ZelVideoCapturerFrameIntervalRange *r = cap->ranges.begin; r != cap->ranges.end; ++r) {
            // Both ends must match exactly; ranges that merely overlap are kept apart.
            if (r->maxFrameInterval != maxInterval || r->minFrameInterval != minInterval) continue;
            bool offered = false;
            for (const ZelMediaFormat *f = r->formats.begin; f != r->formats.end; ++f) offered = offered || f->code == format->code;
            if (!offered) {
                // The new format lands at the end of the list, so the list is sorted again to
                // restore its order.
                if (ZelVector_ZelMediaFormatPushBack(&r->formats, format))
                    ZelVideoCapturerSortFormats_(r->formats.begin, r->formats.end);
            }
            // The range already exists, so nothing is left to build, whether the format was added,
            // was there before or could not be stored.
            return;
        }
    }
    ZelVector_ZelMediaFormat formats;
    ZelVector_ZelMediaFormatConstruct(&formats, c->allocator);
    ZelVideoCapturerFrameIntervalRange range;
    // The format list is filled before the range is made from it. If either step fails, this one
    // entry is dropped and the list is freed; the other capabilities are unaffected.
    if (!ZelVector_ZelMediaFormatPushBack(&formats, format) ||
        ZelVideoCapturerFrameIntervalRangeConstruct(&range, maxInterval, minInterval, kAndroidStep, &formats,
                                                    c->allocator) == nullptr) {
        ZelVector_ZelMediaFormatDestruct(&formats);
        return;
    }
    ZelVector_ZelMediaFormatDestruct(&formats);
    if (cap != nullptr) {
        ZelVideoCapturerCapabilityAddRange(cap, &range);
    } else {
        ZelVector_ZelVideoCapturerFrameIntervalRange ranges;
        ZelVector_ZelVideoCapturerFrameIntervalRangeConstruct(&ranges, c->allocator);
        ZelVideoCapturerCapability made;
        if (ZelVector_ZelVideoCapturerFrameIntervalRangePushBack(&ranges, &range) &&
            ZelVideoCapturerCapabilityConstruct(&made, width, height, &ranges, c->allocator) != nullptr) {
            ZelVector_ZelVideoCapturerCapabilityPushBack(&c->capabilities, &made);
            ZelVideoCapturerCapabilityDestruct(&made);
        }
        ZelVector_ZelVideoCapturerFrameIntervalRangeDestruct(&ranges);
    }
    ZelVideoCapturerFrameIntervalRangeDestruct(&range);
}

// Succeeds only if the peer could be made, the name stored and the capabilities read. Each failure
// return frees what was built and leaves c->platform untouched. On success only the capturer and
// capability classes stay loaded, and the environment is released until the next operation asks
// for it again.
ZelBool ZelVideoCapturerAndroidConstruct(ZelVideoCapturer *c, void *)
{
    void *block = ZelAllocatorAllocate(c->allocator, sizeof(ZelVideoCapturerAndroid));
    if (block == nullptr) return false;
    // Zeroing makes all references and method ids null, which is what lets ReleaseEverything run
    // after a failure at whatever step.
    auto *a = static_cast<ZelVideoCapturerAndroid *>(std::memset(block, 0, sizeof(ZelVideoCapturerAndroid)));
    a->allocator = c->allocator;
    a->capturer = c;
    if (ZelAndroidConstruct(&a->jni) == nullptr) {
        ZelAllocatorDeallocate(c->allocator, a, sizeof *a);
        return false;
    }
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    if (env == nullptr) {
        ZelAndroidDestruct(&a->jni);
        ZelAllocatorDeallocate(c->allocator, a, sizeof *a);
        return false;
    }
    bool ok = false;
    a->capturerClass = ZelAndroidGetCacheClassReference(&a->jni, kCapturerClass);
    if (a->capturerClass == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Failed to get class path %s", kCapturerClass);
    } else if (ConstructDevice(a, &c->id, env) && LoadCapabilityClass(a)) {
        auto name = static_cast<jstring>(env->CallObjectMethod(a->peer, a->midGetName));
        if (Threw(env)) name = nullptr;
        const char *chars = name != nullptr ? env->GetStringUTFChars(name, nullptr) : nullptr;
        // A name that is missing or whose getter threw is replaced by a placeholder and does not
        // fail the construction; only failing to store the name does.
        const bool named = ZelStringAssignCStr(&c->name, chars != nullptr ? chars : "[Unknown]") != nullptr;
        if (chars != nullptr) env->ReleaseStringUTFChars(name, chars);
        if (name != nullptr) env->DeleteLocalRef(name);
        if (named) {
            ZEL_LOG_DEBUG(zelVideoCapturerLogCategory, kFile,
                          "Calling midDeviceGetFacing, objDevice=%p, midDeviceGetFacing=%p",
                          static_cast<void *>(a->peer), static_cast<void *>(a->midGetFacing));
            const jint facing = env->CallIntMethod(a->peer, a->midGetFacing);
            // A camera that cannot tell which way it faces is treated as front-facing.
            c->position = Threw(env) ? ZEL_VIDEOCAPTURERPOSITION_Front : facing;
            ok = ReadCapabilities(a, env);
        }
    }
    if (!ok) {
        // The name step or later ones may have failed after changes to the capturer, so its
        // capability list is emptied before the native object goes. The references are released
        // next, while the environment is still held, and the block is freed last.
        ZelVector_ZelVideoCapturerCapabilityClear(&c->capabilities);
        ReleaseEverything(a, env);
        ZelAndroidReleaseEnv(&a->jni);
        ZelAndroidDestruct(&a->jni);
        ZelAllocatorDeallocate(c->allocator, a, sizeof *a);
        return false;
    }
    a->started = false;
    a->availability = ZEL_VIDEOCAPTURERAVAILABILITY_New;
    // The peer of construction goes; each start makes its own.
    DeleteGlobal(env, &a->peer);
    ReleaseFrameClasses(a);
    ZelAndroidReleaseEnv(&a->jni);
    c->platform = a;
    return true;
}

// Needs a capturer whose Construct succeeded and which is not running. A failed start puts back
// the earlier availability and leaves no peer and no frame classes, so it can be tried again.
ZelBool ZelVideoCapturerAndroidStart(ZelVideoCapturer *c)
{
    ZelVideoCapturerAndroid *a = Of(c);
    const ZelInt32 previous = Availability(a);
    // Set before the camera is opened, because ProcessAvailable ignores notices while the state is
    // Started. Otherwise opening the camera here could be reported as someone else using it.
    SetAvailability(a, ZEL_VIDEOCAPTURERAVAILABILITY_Started);
    const ZelVideoCapturerConfiguration *config = &c->configuration;
    char text[5];
    ZelMediaFormatToString(&config->format, text);
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    if (env == nullptr) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile,
                      "Failed to get the Android JNI environment while starting video capturer %s (%s)", Name(c), Id(c));
        SetAvailability(a, previous);
        return false;
    }
    if (!ConstructDevice(a, &c->id, env)) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile,
                      "Failed to construct internal video capturer object while starting %s (%s)", Name(c), Id(c));
        SetAvailability(a, previous);
        ZelAndroidReleaseEnv(&a->jni);
        return false;
    }
    jstring format = env->NewStringUTF(text);
    ZEL_LOG_DEBUG(zelVideoCapturerLogCategory, kFile, "Calling ZelVideoCapturer[%p].start[%p](%s (%p), %zu, %zu, %lld)",
                  static_cast<void *>(a->peer), static_cast<void *>(a->midStart), text, static_cast<void *>(format),
                  static_cast<size_t>(config->width), static_cast<size_t>(config->height),
                  static_cast<long long>(config->frameInterval));
    bool started = false;
    if (format != nullptr) {
        started = env->CallBooleanMethod(a->peer, a->midStart, format, static_cast<jint>(config->width),
                                         static_cast<jint>(config->height),
                                         static_cast<jlong>(config->frameInterval)) == JNI_TRUE;
        if (Threw(env)) started = false;
        env->DeleteLocalRef(format);
    }
    ZEL_LOG_DEBUG(zelVideoCapturerLogCategory, kFile, "ZelVideoCapturer.start returned %s", started ? "TRUE" : "FALSE");
    if (started) {
        // Stop acts only when this flag is set, so it is raised only once the peer has confirmed
        // the start.
        a->started = true;
        ZelAndroidReleaseEnv(&a->jni);
        return true;
    }
    ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Unable to start video capturer %s (%s) with configuration %zux%zu@%.2f/'%s'",
                  Name(c), Id(c), static_cast<size_t>(config->width), static_cast<size_t>(config->height),
                  1e9 / static_cast<double>(config->frameInterval), text);
    DeleteGlobal(env, &a->peer);
    ReleaseFrameClasses(a);
    SetAvailability(a, previous);
    ZelAndroidReleaseEnv(&a->jni);
    return false;
}

// Does nothing unless a start succeeded, which makes repeated calls and the call from Destruct
// harmless. The flag drops first, and the peer is told to stop before its reference is released.
void ZelVideoCapturerAndroidStop(ZelVideoCapturer *c)
{
    ZelVideoCapturerAndroid *a = Of(c);
    if (a == nullptr || !a->started) return;
    a->started = false;
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    if (env == nullptr) return;
    env->CallVoidMethod(a->peer, a->midStop);
    Threw(env);
    DeleteGlobal(env, &a->peer);
    ReleaseFrameClasses(a);
    ZelAndroidReleaseEnv(&a->jni);
    // Moves to Available only from Started. If a disconnect set the state to InUse in the
    // meantime, that stays in place, so a later notice that the camera is free is still reported.
    ZelInt32 expected = ZEL_VIDEOCAPTURERAVAILABILITY_Started;
    __atomic_compare_exchange_n(&a->availability, &expected, ZEL_VIDEOCAPTURERAVAILABILITY_Available, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Stop has to come first, since it needs the peer, the classes and c->platform intact. Class and
// peer references go next, then the JNI helper they were obtained through, and the memory last.
void ZelVideoCapturerAndroidDestruct(ZelVideoCapturerAndroid *a)
{
    ZelVideoCapturerAndroidStop(a->capturer);
    JNIEnv *env = ZelAndroidGetEnv(&a->jni);
    if (env != nullptr) {
        ReleaseEverything(a, env);
        ZelAndroidReleaseEnv(&a->jni);
    }
    ZelAndroidDestruct(&a->jni);
    ZelAllocatorDeallocate(a->allocator, a, sizeof *a);
}

// Reports changes only. Becoming free is announced only from InUse, so a first notice in state New
// moves to Available silently. Becoming busy is announced from New or Available, and a repeated
// busy notice is dropped. While Started, both kinds are ignored, as this capturer is itself the
// user.
void ZelVideoCapturerAndroidProcessAvailable(ZelVideoCapturer *c, ZelBool available)
{
    ZelVideoCapturerAndroid *a = Of(c);
    if (a == nullptr) return;
    const ZelInt32 state = Availability(a);
    if (available) {
        if (state == ZEL_VIDEOCAPTURERAVAILABILITY_Started) return;
        // The state is stored before the listener is told, so a Start made from inside the
        // notification remembers Available as the state to restore.
        SetAvailability(a, ZEL_VIDEOCAPTURERAVAILABILITY_Available);
        if (state == ZEL_VIDEOCAPTURERAVAILABILITY_InUse) ZelVideoCapturerNotifyAvailable(c);
    } else if (state == ZEL_VIDEOCAPTURERAVAILABILITY_New || state == ZEL_VIDEOCAPTURERAVAILABILITY_Available) {
        SetAvailability(a, ZEL_VIDEOCAPTURERAVAILABILITY_InUse);
        ZelVideoCapturerNotifyInUse(c);
    }
}

// Gathers what is needed to return a Java frame later. Global references keep the peer, frame and
// array alive beyond the callback that delivered them. It is all or nothing: on null the
// references taken so far are gone, but the bytes are still pinned and remain the caller's to
// release.
ZelVideoCapturerAndroidFrameData *ZelVideoCapturerAndroidFrameDataCreate(JNIEnv *env, ZelVideoCapturerAndroid *a,
                                                                         jobject peer, jobject frame,
                                                                         jbyteArray array, jbyte *bytes)
{
    ZEL_LOG_DEBUG(zelVideoCapturerLogCategory, kFile,
                  "Creating Android frame data, c->objDevice = %p, c->midDeviceReleaseFrame = %p, frame = %p, "
                  "bufferArray = %p, buffer = %p",
                  static_cast<void *>(peer), static_cast<void *>(a->midReleaseFrame), static_cast<void *>(frame),
                  static_cast<void *>(array), static_cast<void *>(bytes));
    auto *d = static_cast<ZelVideoCapturerAndroidFrameData *>(ZelAllocatorAllocate(a->allocator, sizeof(ZelVideoCapturerAndroidFrameData)));
    if (d == nullptr) return nullptr;
    // The method id is copied into the record so that destroying the frame does not have to reach
    // back into the capturer object.
    d->releaseFrame = a->midReleaseFrame;
    d->bytes = bytes;
    d->array = nullptr;
    d->frame = nullptr;
    d->peer = env->NewGlobalRef(peer);
    if (d->peer != nullptr) d->frame = env->NewGlobalRef(frame);
    if (d->frame != nullptr && array != nullptr) d->array = static_cast<jbyteArray>(env->NewGlobalRef(array));
    if (d->peer == nullptr || d->frame == nullptr || (array != nullptr && d->array == nullptr)) {
        if (d->frame != nullptr) env->DeleteGlobalRef(d->frame);
        if (d->peer != nullptr) env->DeleteGlobalRef(d->peer);
        ZelAllocatorDeallocate(a->allocator, d, sizeof *d);
        return nullptr;
    }
    return d;
}

// Runs as the destroy callback of the native frame's buffer, possibly long after the callback that
// delivered the frame. It therefore sets up its own JNI access and relies only on the record, not
// on the capturer, which may have been stopped since.
void ZelVideoCapturerAndroidFrameDataDestroy(void *record, ZelUint32 size, void *allocator)
{
    auto *d = static_cast<ZelVideoCapturerAndroidFrameData *>(record);
    ZelAndroid jni;
    if (ZelAndroidConstruct(&jni) != nullptr) {
        if (JNIEnv *env = ZelAndroidGetEnv(&jni); env != nullptr) {
            ZEL_LOG_DEBUG(zelVideoCapturerLogCategory, kFile,
                          "Destroying Android frame data, data->objDevice = %p, data->midDeviceReleaseFrame = %p, "
                          "data->frame = %p, data->bufferArray = %p, data->buffer = %p",
                          static_cast<void *>(d->peer), static_cast<void *>(d->releaseFrame),
                          static_cast<void *>(d->frame), static_cast<void *>(d->array), static_cast<void *>(d->bytes));
            // The frame is read, never written: nothing to copy back where the VM made a copy.
            if (d->bytes != nullptr) env->ReleaseByteArrayElements(d->array, d->bytes, JNI_ABORT);
            // The array reference is needed for the release above and can go only after it. The
            // frame is handed back once its bytes are no longer in use, and its own references are
            // dropped after that call has used them.
            if (d->array != nullptr) env->DeleteGlobalRef(d->array);
            env->CallVoidMethod(d->peer, d->releaseFrame, d->frame);
            Threw(env);
            env->DeleteGlobalRef(d->frame);
            env->DeleteGlobalRef(d->peer);
            ZelAndroidReleaseEnv(&jni);
        }
        ZelAndroidDestruct(&jni);
    }
    ZelAllocatorDeallocate(static_cast<ZelAllocator *>(allocator), d, size);
}

// Receives one frame from the peer. Once a peer is known, the frame must go back exactly once, or
// the peer loses a frame or gets one twice: through HandBack when no native frame was made,
// otherwise through the frame data's destroy callback.
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeFrameReceived(JNIEnv *env, jobject object,
                                                                                             jlong handle, jobject frame)
{
    ZelVideoCapturerAndroid *a = FromHandle(handle);
    if (a == nullptr || frame == nullptr || a->midGetFormat == nullptr) return;
    // The calling peer itself when it is one (it outlives its frames); else the started one.
    jobject peer = object != nullptr && env->IsInstanceOf(object, a->capturerClass) ? object : a->peer;
    if (peer == nullptr) return;
    auto text = static_cast<jstring>(env->CallObjectMethod(frame, a->midGetFormat));
    if (Threw(env)) text = nullptr;
    if (text == nullptr) {
        // Without a format nothing can be wrapped; the frame still goes back to the peer.
        HandBack(env, a, peer, frame);
        return;
    }
    const char *chars = env->GetStringUTFChars(text, nullptr);
    char formatText[5] = {};
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, chars != nullptr ? chars : "");
    ZelMediaFormatToString(&format, formatText);
    if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
    env->DeleteLocalRef(text);

    ZelVideoFrame video;
    // The two routes use -1 differently. From WrapImage it means the frame is unusable and still
    // has to be returned, so it falls through to the hand-back below without trying the bytes.
    // From WrapBytes it means the frame has already gone back.
    int wrapped = WrapImage(env, a, peer, frame, &format, formatText, &video);
    if (wrapped == 0) {
        wrapped = WrapBytes(env, a, peer, frame, &format, &video);
        if (wrapped == -1) return; // handed back by its frame data
    }
    if (wrapped != 1) {
        ZEL_LOG_ERROR(zelVideoCapturerLogCategory, kFile, "Failed constructing ZelVideoFrame from java object");
        HandBack(env, a, peer, frame);
        return;
    }
    bool ok = true; // a property the peer cannot give keeps its default
    const bool mirrored = BoolOf(env, frame, a->midGetMirrored, ok);
    const jint rotation = IntOf(env, frame, a->midGetOrientation, ok);
    const jint relative = IntOf(env, frame, a->midGetOrientationRelativeToApp, ok);
    const jlong captured = LongOf(env, frame, a->midGetTimestamp, ok);
    // Times, rotation and mirroring are set before delivery, so receivers see a complete frame.
    ZelMediaFrameSetTimes(&video.base, captured, ZelTimeGetCurrentWallTime());
    ZelVideoFrameSetProperties(&video, 1, 1, static_cast<ZelUint>(rotation), mirrored, 0, false);
    ZelVideoFrameSetRotationRelativeToApp(&video, static_cast<ZelUint>(relative));
    ZelVideoCapturerDeliverFrame(a->capturer, &video);
    // Ends this function's own use of the frame. The Java frame is returned by the buffer's
    // destroy callback, so there must be no HandBack on this path.
    ZelVideoFrameDestruct(&video);
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeNotifyDisconnected(JNIEnv *, jobject,
                                                                                                  jlong handle)
{
    ZelVideoCapturerAndroid *a = FromHandle(handle);
    if (a == nullptr) return;
    ZelVideoCapturerNotifyDisconnected(a->capturer);
    // The in-use notice is sent only when the state was not InUse already, so listeners do not
    // hear it twice. Ending in InUse means the next notice that the camera is free will be
    // announced by ProcessAvailable.
    if (Availability(a) != ZEL_VIDEOCAPTURERAVAILABILITY_InUse) ZelVideoCapturerNotifyInUse(a->capturer);
    SetAvailability(a, ZEL_VIDEOCAPTURERAVAILABILITY_InUse);
}

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeNotifyError(JNIEnv *env, jobject,
                                                                                           jlong handle, jstring message)
{
    ZelVideoCapturerAndroid *a = FromHandle(handle);
    if (a == nullptr) return;
    // An error without readable text is still reported instead of being dropped. The characters
    // are released only after the notification, since they are not valid beyond that point; a
    // listener that needs the text later must copy it.
    const char *chars = message != nullptr ? env->GetStringUTFChars(message, nullptr) : nullptr;
    ZelVideoCapturerNotifyError(a->capturer, chars != nullptr ? chars : "");
    if (chars != nullptr) env->ReleaseStringUTFChars(message, chars);
}

} // extern "C"
