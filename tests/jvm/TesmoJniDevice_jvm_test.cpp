// The device classes from Java in the real VM under -Xcheck:jni: their enumerations by name, a
// camera's capture modes as Java lists (both ways), the camera, microphone and generic device
// natives over devices of the test platforms, and a monitor's asynchronous preview reaching its
// Java peer from the endpoint's pool.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoVirtualDeviceManager.h"
#include "TesmoClient/TesmoVirtualShareManager.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "jvm/TesmoJniJvm.h"
#include "ui/ZelShareTestPlatforms.h"

namespace {

using namespace zeltest;

// Scales milliseconds to the unit the frame intervals are held in: 100 * kMs appears as 100000000
// in the described text.
constexpr ZelInt64 kMs = 1000000;
// The three names use slashes, with '$' before a nested class, because they serve FindClass as
// they stand and, wrapped as "L" + name + ";", also form field and constructor descriptors.
constexpr const char *kCapability = "com/tesmo/TesmoClient/Device/TesmoVideoCapability";
constexpr const char *kRange = "com/tesmo/TesmoClient/Device/TesmoVideoCapability$TesmoVideoFrameIntervalRange";
constexpr const char *kTime = "com/tesmo/TesmoClient/Device/TesmoVideoCapability$TesmoVideoFrameIntervalRange$TesmoTimeRange";

// Holds the JNI helpers the tests share. Helpers that return a jobject hand the caller a local
// reference, which the test deletes itself or leaves to an enclosing local frame. Most helpers
// report a Java exception through EXPECT, which records the failure and lets the test run on, so a
// first failure may bring others after it.
class TesmoJniDeviceJvm : public TesmoJniJvm {
protected:
    void SetUp() override
    {
        TesmoJniJvm::SetUp();
        // A fatal assertion in the base SetUp only leaves that function. Without this check the
        // lines below would go on to use env_ after a failed start.
        if (HasFatalFailure()) return;
        // A local reference taken before any frame a test pushes, so popping such a frame leaves
        // it valid. The three method ids are not references and need no release.
        list_ = env_->FindClass("java/util/ArrayList");
        add_ = env_->GetMethodID(list_, "add", "(Ljava/lang/Object;)Z");
        get_ = env_->GetMethodID(list_, "get", "(I)Ljava/lang/Object;");
        size_ = env_->GetMethodID(list_, "size", "()I");
        // The events are kept behind static methods of a Java class and so outlast a single test.
        // Clearing them here keeps one test from reading what another caused.
        Devices("Clear", "()V");
    }
    // Calls a static method without parameters on the recording class. It understands two shapes
    // of signature: "()V", which gives "", and one that returns a String.
    std::string Devices(const char *method, const char *signature)
    {
        jclass cls = env_->FindClass("tesmo/jvmtest/RecordingDevices");
        jmethodID id = env_->GetStaticMethodID(cls, method, signature);
        std::string out;
        // Index 2 is the return type only because the parameter list is empty: in "()V" it is the
        // 'V', in "()Ljava/lang/String;" the 'L'. A signature with parameters would be misread
        // here.
        if (signature[2] == 'V') {
            env_->CallStaticVoidMethod(cls, id);
        } else {
            auto s = static_cast<jstring>(env_->CallStaticObjectMethod(cls, id));
            // Checked before the result is used, since few JNI functions may be called while an
            // exception is pending, and -Xcheck:jni reports calls that go on without a check.
            EXPECT_FALSE(env_->ExceptionCheck());
            out = Utf8(env_, s);
            env_->DeleteLocalRef(s);
        }
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
        return out;
    }
    jobject NewList() { return env_->NewObject(list_, env_->GetMethodID(list_, "<init>", "()V")); }
    // Takes null as an element too, which ArrayList allows. The ASSERT returns from this helper
    // only, so a test goes on after a failed Add.
    void Add(jobject list, jobject element)
    {
        env_->CallBooleanMethod(list, add_, element);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    jint Size(jobject list)
    {
        const jint n = env_->CallIntMethod(list, size_);
        EXPECT_FALSE(env_->ExceptionCheck());
        return n;
    }
    // Gives a new local reference on each call, or null where the list holds null. An index out of
    // range shows up as a failed expectation through the Java exception.
    jobject At(jobject list, jint i)
    {
        jobject o = env_->CallObjectMethod(list, get_, i);
        EXPECT_FALSE(env_->ExceptionCheck());
        return o;
    }
    // A Java object of the class through its (J)V constructor on a handle.
    jobject Wrap(const char *cls, const ZelSharedPtr *handle)
    {
        jclass c = env_->FindClass(cls);
        jobject o = env_->NewObject(c, env_->GetMethodID(c, "<init>", "(J)V"), TesmoJniPointer(handle));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(c);
        return o;
    }
    // Runs the peer's Java destroy() but keeps the caller's local reference, which still has to be
    // deleted. The tests do this before they destruct the native handle the peer was wrapped
    // around.
    void Destroy(jobject o)
    {
        jclass cls = env_->GetObjectClass(o);
        env_->CallVoidMethod(o, env_->GetMethodID(cls, "destroy", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
    }
    // Calls an instance method and picks the JNI call by the return type in the signature. Objects
    // and arrays are returned. Booleans, ints and longs go to last_ and the function returns null.
    // The other return types take the void branch, so only V belongs there.
    jobject Call(jobject o, const char *method, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID id = env_->GetMethodID(cls, method, signature);
        EXPECT_NE(id, nullptr) << method;
        va_list args;
        // Arguments pass through the ellipsis without conversion to the types in the signature, so
        // the caller must give them their exact width. A 'J' parameter needs jlong(2), because a
        // plain 2 would travel as an int and be read back as 64 bits.
        va_start(args, signature);
        jobject out = nullptr;
        // The return type starts right behind the closing parenthesis: "(Ljava/util/ArrayList;)Z"
        // gives 'Z'.
        const char *ret = strchr(signature, ')') + 1;
        jvalue v{};
        if (*ret == 'L' || *ret == '[') {
            out = env_->CallObjectMethodV(o, id, args);
        } else if (*ret == 'Z') {
            v.z = env_->CallBooleanMethodV(o, id, args);
            last_ = v.z;
        } else if (*ret == 'J') {
            last_ = env_->CallLongMethodV(o, id, args);
        } else if (*ret == 'I') {
            last_ = env_->CallIntMethodV(o, id, args);
        } else {
            env_->CallVoidMethodV(o, id, args);
        }
        va_end(args);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        env_->DeleteLocalRef(cls);
        return out;
    }
    // For methods that return an object. Tests use it for Strings and enumeration constants alike,
    // since Text turns either into a std::string. It leaves last_ alone, so a result from an
    // earlier Call can still be read afterwards.
    std::string CallText(jobject o, const char *method, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID id = env_->GetMethodID(cls, method, signature);
        va_list args;
        va_start(args, signature);
        jobject out = env_->CallObjectMethodV(o, id, args);
        va_end(args);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        env_->DeleteLocalRef(cls);
        std::string text = Text(env_, out);
        TesmoJniDelete(env_, out);
        return text;
    }
    // Fetches an enumeration constant. Java keeps each constant as a static field of the
    // enumeration's own type, so the class name serves twice: for the lookup and, as "L...;", for
    // the field's descriptor.
    jobject Constant(const char *cls, const char *name)
    {
        jclass c = env_->FindClass(cls);
        jobject o = env_->GetStaticObjectField(c, env_->GetStaticFieldID(c, name, ("L" + std::string(cls) + ";").c_str()));
        env_->DeleteLocalRef(c);
        return o;
    }

    // A Java capability list as text: "WxH[begin-end/step:FORMAT,FORMAT]..." per element, "|"
    // between elements; foreign elements as "?".
    std::string Describe(jobject list)
    {
        std::string out;
        jclass cap = env_->FindClass(kCapability), range = env_->FindClass(kRange), time = env_->FindClass(kTime);
        for (jint i = 0; i < Size(list); ++i) {
            if (i) out += "|";
            jobject c = At(list, i);
            // Null has to be tested first: IsInstanceOf answers true for a null reference with any
            // class, and the field reads below would then run on null.
            if (c == nullptr || !env_->IsInstanceOf(c, cap)) {
                out += "?";
                TesmoJniDelete(env_, c);
                continue;
            }
            // Printed from the full 64-bit Java fields, so stray high bits stay visible. A width
            // of 2^32 + 640 would read 4294967936 here and not match a native record of 640.
            out += std::to_string(env_->GetLongField(c, env_->GetFieldID(cap, "width", "J"))) + "x" +
                   std::to_string(env_->GetLongField(c, env_->GetFieldID(cap, "height", "J")));
            jobject ranges = env_->GetObjectField(c, env_->GetFieldID(cap, "ranges", "Ljava/util/ArrayList;"));
            // A null range list and an empty one both print no brackets, so the text cannot tell
            // them apart; "1x2" stands for either.
            for (jint r = 0; ranges != nullptr && r < Size(ranges); ++r) {
                jobject e = At(ranges, r);
                jobject t = env_->GetObjectField(e, env_->GetFieldID(range, "range", ("L" + std::string(kTime) + ";").c_str()));
                jobject formats = env_->GetObjectField(e, env_->GetFieldID(range, "formats", "Ljava/util/ArrayList;"));
                out += "[" + std::to_string(env_->GetLongField(t, env_->GetFieldID(time, "begin", "J"))) + "-" +
                       std::to_string(env_->GetLongField(t, env_->GetFieldID(time, "end", "J"))) + "/" +
                       std::to_string(env_->GetLongField(e, env_->GetFieldID(range, "step", "J"))) + ":";
                for (jint f = 0; f < Size(formats); ++f) {
                    jobject constant = At(formats, f);
                    out += (f ? "," : "") + Text(env_, constant);
                    TesmoJniDelete(env_, constant);
                }
                out += "]";
                // Released in every pass. JNI guarantees room for only 16 local references by
                // default, and a list with several ranges would soon go past that.
                for (jobject o : {t, formats, e}) TesmoJniDelete(env_, o);
            }
            TesmoJniDelete(env_, ranges);
            env_->DeleteLocalRef(c);
        }
        for (jobject o : {cap, range, time}) env_->DeleteLocalRef(o);
        EXPECT_FALSE(env_->ExceptionCheck());
        return out;
    }
    // The same text of a native vector.
    static std::string Describe(const ZelVector_TesmoVideoCapability &v)
    {
        std::string out;
        // Must keep the exact spelling of the Java form above, since tests compare the two texts
        // directly. The format names come from the converter's table, indexed by the native value,
        // so every format in the vector has to lie within that table.
        for (const TesmoVideoCapability *c = v.begin; c != v.end; ++c) {
            if (c != v.begin) out += "|";
            out += std::to_string(c->width) + "x" + std::to_string(c->height);
            for (const TesmoVideoFrameIntervalRange *r = c->ranges.begin; r != c->ranges.end; ++r) {
                out += "[" + std::to_string(r->range.begin) + "-" + std::to_string(r->range.end) + "/" + std::to_string(r->step) + ":";
                for (const TesmoMediaFormat *f = r->formats.begin; f != r->formats.end; ++f)
                    out += (f != r->formats.begin ? "," : "") + std::string(kTesmoJniMediaFormatTable.names[*f]);
                out += "]";
            }
        }
        return out;
    }
    // A new Java capability of the given fields; each range (begin, end, step, format names, where
    // "" stands for a null element and "*" for a foreign one).
    struct Range {
        // All three reach the Java fields unchecked, so negative values and a begin larger than
        // end are allowed.
        jlong begin, end, step;
        std::vector<std::string> formats;
    };
    // Builds the capability from the objects the Java constructors make: the range list, the time
    // range and the format list are read out of their fields and filled, not created here. With
    // nullRanges the ranges argument is ignored. The caller owns the returned local reference.
    jobject NewCapability(jlong width, jlong height, const std::vector<Range> &ranges, bool nullRanges = false)
    {
        jclass cap = env_->FindClass(kCapability), range = env_->FindClass(kRange), time = env_->FindClass(kTime);
        jobject c = env_->NewObject(cap, env_->GetMethodID(cap, "<init>", "()V"));
        env_->SetLongField(c, env_->GetFieldID(cap, "width", "J"), width);
        env_->SetLongField(c, env_->GetFieldID(cap, "height", "J"), height);
        jobject list = nullptr;
        if (nullRanges) {
            env_->SetObjectField(c, env_->GetFieldID(cap, "ranges", "Ljava/util/ArrayList;"), nullptr);
        } else {
            list = env_->GetObjectField(c, env_->GetFieldID(cap, "ranges", "Ljava/util/ArrayList;"));
        }
        // With nullRanges the loop runs over an empty vector, so list, which stayed null, is never
        // added to. The conditional yields a temporary, and the range-based loop keeps it alive
        // until it ends.
        for (const Range &r : nullRanges ? std::vector<Range>{} : ranges) {
            // The range class is an inner class, so its constructor takes the enclosing capability
            // as its first argument.
            jobject e = env_->NewObject(range, env_->GetMethodID(range, "<init>", ("(L" + std::string(kCapability) + ";)V").c_str()), c);
            jobject t = env_->GetObjectField(e, env_->GetFieldID(range, "range", ("L" + std::string(kTime) + ";").c_str()));
            env_->SetLongField(t, env_->GetFieldID(time, "begin", "J"), r.begin);
            env_->SetLongField(t, env_->GetFieldID(time, "end", "J"), r.end);
            env_->SetLongField(e, env_->GetFieldID(range, "step", "J"), r.step);
            jobject formats = env_->GetObjectField(e, env_->GetFieldID(range, "formats", "Ljava/util/ArrayList;"));
            for (const std::string &name : r.formats) {
                // Java does not enforce the list's element type at run time, so null and a String
                // can go in. The String spells a valid format name on purpose: a converter that
                // went by the text and not by the class would let it through.
                jobject f = name.empty() ? nullptr
                            : name == "*" ? TesmoJniString(env_, "TESMO_MEDIAFORMAT_NV12") // a String, not a format
                                          : Constant("com/tesmo/TesmoClient/Endpoint/TesmoMediaFormat", name.c_str());
                Add(formats, f);
                TesmoJniDelete(env_, f);
            }
            Add(list, e);
            for (jobject o : {formats, t, e}) env_->DeleteLocalRef(o);
        }
        TesmoJniDelete(env_, list);
        for (jobject o : {cap, range, time}) env_->DeleteLocalRef(o);
        EXPECT_FALSE(env_->ExceptionCheck());
        return c;
    }

    jclass list_ = nullptr;
    jmethodID add_ = nullptr, get_ = nullptr, size_ = nullptr;
    // The latest boolean, int or long result of Call, widened to jlong. A call that returns an
    // object or nothing leaves the older value in place, so a test reads it right after the call
    // it belongs to.
    jlong last_ = 0;
};

// The device package's enumerations against their Java classes; a direct argument compares only
// the names of the values other than the first, ignoring case.
TEST_F(TesmoJniDeviceJvm, EveryDeviceEnumerationCrossesByName)
{
    for (const TesmoJniEnumTable *table : {&kTesmoJniLocalCameraPositionTable, &kTesmoJniDeviceAudioSignalTypeTable,
                                           &kTesmoJniLocalMonitorStateTable, &kTesmoJniLocalWindowShareStateTable,
                                           &kTesmoJniDeviceTypeTable, &kTesmoJniRemoteCameraPositionTable})
        ExpectEnumTableMatchesItsClass(env_, *table);
    // Zero is both the first value and the answer for text that matches nothing. "Unprocessed"
    // without its prefix gives 0 and not 1, and "TESMO_DEVICESTATE_Gone" gives the same 0 as the
    // Added constant, so a caller cannot tell an unknown name from the first one.
    const struct {
        const TesmoJniEnumTable *table;
        const char *text;
        int value;
    } cases[] = {
        {&kTesmoJniDeviceAudioSignalTypeTable, "TESMO_DEVICEAUDIOSIGNALTYPE_Voice", 0},
        {&kTesmoJniDeviceAudioSignalTypeTable, "tesmo_deviceaudiosignaltype_unprocessed", 1},
        {&kTesmoJniDeviceAudioSignalTypeTable, "Unprocessed", 0},
        {&kTesmoJniDeviceAudioSignalTypeTable, nullptr, 0},
        {&kTesmoJniDeviceStateTable, "TESMO_DEVICESTATE_Added", 0},
        {&kTesmoJniDeviceStateTable, "TESMO_DEVICESTATE_Error", 15},
        {&kTesmoJniDeviceStateTable, "tesmo_devicestate_removed", 1},
        {&kTesmoJniDeviceStateTable, "TESMO_DEVICESTATE_Gone", 0},
        {&kTesmoJniDeviceTypeTable, "TESMO_DEVICETYPE_RemoteWindowShare", 8},
    };
    // A null text is printed as "<null>", because a null char pointer must not be streamed.
    for (const auto &c : cases) EXPECT_EQ(TesmoJniEnumChainValue(*c.table, c.text), c.value) << (c.text ? c.text : "<null>");
}

// A camera's capture modes fill the caller's list behind what it holds, in the capturer's order
// with each range's formats in order; a second call appends them again.
TEST_F(TesmoJniDeviceJvm, TheCamerasCaptureModesAreAppendedToTheJavaListInOrder)
{
    TesmoEndpoint endpoint;
    ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    VideoCapturerTestPlatform platform;
    VideoCapturerScript script;
    // The two modes differ in size, intervals and number of formats, so a swapped mode or a
    // swapped format changes the text.
    script.entries = {{640, 480, 100 * kMs, 33333333, {"I420", "NV12"}}, {1280, 720, 66 * kMs, 33 * kMs, {"YUY2"}}};
    ZelString id;
    ZelStringConstructCStr(&id, "camera-0", ZelAllocatorGetDefault());
    ZelVideoCapturer capturer{};
    ASSERT_NE(ZelVideoCapturerConstruct(&capturer, &id, &script, ZelAllocatorGetDefault()), nullptr);
    // Released before the camera exists, although GetId below must still give "camera-0". The
    // capturer therefore cannot depend on the caller's string.
    ZelStringDestruct(&id);
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);

    ZelVector_TesmoVideoCapability native;
    ZelVector_TesmoVideoCapabilityConstruct(&native, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoLocalCameraGetVideoCapabilities(&camera, &native));
    // The native description is the expected value for every Java list below, so no interval has
    // to be spelled out twice.
    const std::string modes = Describe(native);
    // Makes sure there is something to compare. If the native list were empty, the equality of the
    // texts further down would hold without proving anything.
    ASSERT_EQ(ZelVector_TesmoVideoCapabilitySize(&native), 2u);
    EXPECT_NE(modes.find("640x480["), std::string::npos) << modes;
    EXPECT_NE(modes.find("TESMO_MEDIAFORMAT_I420,TESMO_MEDIAFORMAT_NV12"), std::string::npos) << modes;
    ZelVector_TesmoVideoCapabilityDestruct(&native);

    jobject java = Wrap("com/tesmo/TesmoClient/Device/TesmoLocalCamera", &camera);
    const char *kGet = "(Ljava/util/ArrayList;)Z";
    jobject list = NewList();
    Call(java, "GetVideoCapabilities", kGet, list);
    EXPECT_TRUE(last_);
    EXPECT_EQ(Describe(list), modes);
    Call(java, "GetVideoCapabilities", kGet, list);
    // Calling again with the same list must double its content, which a converter that cleared the
    // list first would fail.
    EXPECT_EQ(Describe(list), modes + "|" + modes);
    // Whatever the caller's list holds stays ahead, the very objects.
    jobject mine = NewCapability(1, 2, {});
    jobject own = NewList();
    Add(own, mine);
    Add(own, nullptr);
    Call(java, "GetVideoCapabilities", kGet, own);
    // Two elements of the caller plus the two modes.
    ASSERT_EQ(Size(own), 4);
    jobject first = At(own, 0);
    // Identity, not equality: an implementation that rebuilt the list from converted records would
    // give an equal capability but another object.
    EXPECT_TRUE(env_->IsSameObject(first, mine));
    // The caller's own capability has no ranges and reads "1x2", and its null element reads "?".
    EXPECT_EQ(Describe(own), "1x2|?|" + modes);

    // The camera's other natives through the Java class.
    EXPECT_EQ(CallText(java, "GetName", "()Ljava/lang/String;"), "Test camera");
    EXPECT_EQ(CallText(java, "GetId", "()Ljava/lang/String;"), "camera-0");
    EXPECT_EQ(CallText(java, "GetPosition", "()Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera$TesmoLocalCameraPosition;"),
              "TESMO_LOCALCAMERAPOSITION_Front");
    EXPECT_EQ(CallText(java, "GetPreviewLabel", "()Ljava/lang/String;"), "Preview");
    // Holds a two-byte and a four-byte UTF-8 sequence. JNI's own modified UTF-8 writes a four-byte
    // character as two three-byte surrogates, so a conversion that relied on it would not give
    // these bytes back. The label is checked through Java and in the native object.
    jstring label = TesmoJniString(env_, "h\xc3\xa9llo \xf0\x9f\x98\x80");
    Call(java, "SetPreviewLabel", "(Ljava/lang/String;)Z", label);
    EXPECT_TRUE(last_);
    EXPECT_EQ(CallText(java, "GetPreviewLabel", "()Ljava/lang/String;"), "h\xc3\xa9llo \xf0\x9f\x98\x80");
    EXPECT_STREQ(ZelStringCStr(TesmoLocalCameraGetPreviewLabel(&camera)), "h\xc3\xa9llo \xf0\x9f\x98\x80");
    // A missing or foreign device argument gives 0 or false; the operation is not reached.
    Call(java, "AddToLocalRenderer", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)J", nullptr);
    EXPECT_EQ(last_, 0);
    // Calls the native method by its own id with the peer's pointer. This leaves out the body of
    // the Java method, so the 0 here is the answer of the C++ side to a null renderer.
    const jlong direct = env_->CallLongMethod(java, env_->GetMethodID(TesmoJniGetClassTesmoLocalCamera(), "AddToLocalRendererNative",
                                                                     "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)J"),
                                             Pointer(java), nullptr);
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(direct, 0);
    Call(java, "IsPaused", "()Z");
    EXPECT_FALSE(last_);

    // A capability list handed back as constraints is taken.
    jobject constraints = NewList();
    // Has the size of the first scripted mode and one of its formats. Only the acceptance is
    // checked, not what the constraint does to the capturer.
    jobject vga = NewCapability(640, 480, {{100 * kMs, 50 * kMs, 0, {"TESMO_MEDIAFORMAT_I420"}}});
    Add(constraints, vga);
    Call(java, "SetCapabilitiesConstraint", "(Ljava/util/ArrayList;I)Z", constraints, jint(5));
    EXPECT_TRUE(last_);

    for (jobject o : {vga, constraints, static_cast<jobject>(label), first, own, mine, list}) env_->DeleteLocalRef(o);
    Destroy(java);
    env_->DeleteLocalRef(java);
    // The teardown runs against the order of construction: Java peer, camera, capturer, endpoint.
    // The camera was built on the latter two, so they go last.
    TesmoLocalCameraDisable(&camera);
    ZelSharedPtrDestruct(&camera);
    ZelVideoCapturerDestruct(&capturer);
    ZelSharedPtrDestruct(&endpoint);
}

// Java capabilities into native records: sizes keep their low 32 bits, intervals and steps pass
// unchanged, formats map by name in order; null and foreign elements are skipped at every depth.
TEST_F(TesmoJniDeviceJvm, JavaCapabilitiesKeepTheLowHalfOfTheirSizesAndSkipForeignElements)
{
    jobject list = NewList();
    // The high halves, 1 and 3, must vanish and leave 640 and 480; clamping or rejecting large
    // sizes would show up in the text. The second range has a negative begin and step and an end
    // of 2^40, which shows that intervals are carried in all 64 bits with their sign.
    jobject wide = NewCapability((jlong(1) << 32) + 640, (jlong(3) << 32) + 480,
                                 {{100 * kMs, 33 * kMs, 5, {"TESMO_MEDIAFORMAT_NV12", "*", "", "TESMO_MEDIAFORMAT_Y8", "TESMO_MEDIAFORMAT_yuvs"}},
                                  {-1, jlong(1) << 40, -7, {}}});
    // A capability whose range list is null is still a record: it comes out as "1x2" and is not
    // skipped as a null element would be.
    jobject bare = NewCapability(1, 2, {}, true);
    jstring foreign = TesmoJniString(env_, "640x480");
    // Of the four elements only the first and the last become records. The null and the String
    // between them must not end the conversion early.
    for (jobject o : {wide, static_cast<jobject>(nullptr), static_cast<jobject>(foreign), bare}) Add(list, o);
    ZelVector_TesmoVideoCapability v;
    ZelVector_TesmoVideoCapabilityConstruct(&v, ZelAllocatorGetDefault());
    TesmoJniVideoCapabilitiesIn(env_, list, &v);
    EXPECT_EQ(Describe(v), "640x480[100000000-33000000/5:TESMO_MEDIAFORMAT_NV12,TESMO_MEDIAFORMAT_Y8,TESMO_MEDIAFORMAT_yuvs]"
                           "[-1-1099511627776/-7:]|1x2");
    // And back: the same records, sizes zero-extended.
    jobject out = NewList();
    ASSERT_TRUE(TesmoJniVideoCapabilitiesAppend(env_, out, &v));
    // The Java text prints 64 bits, so this also fails if the high halves of the sizes came back
    // or were filled with a sign.
    EXPECT_EQ(Describe(out), Describe(v));
    // The vector still holds its two records from before, so the call shows that a null list
    // neither adds to the vector nor clears it.
    TesmoJniVideoCapabilitiesIn(env_, nullptr, &v);
    EXPECT_EQ(ZelVector_TesmoVideoCapabilitySize(&v), 2u) << "a null list adds nothing";
    ZelVector_TesmoVideoCapabilityDestruct(&v);
    for (jobject o : {out, bare, static_cast<jobject>(foreign), wide, list}) env_->DeleteLocalRef(o);
}

// Seeded random lists (random sizes and intervals, nulls and foreign elements at each depth)
// through both converters: what Java gets back reads in as the same records.
TEST_F(TesmoJniDeviceJvm, RandomCapabilityListsCrossBothWaysUnchanged)
{
    // A fixed seed makes a failing round repeatable in the same build. The numbers are reduced
    // with % and not with the library's distributions, whose results differ between
    // implementations.
    std::mt19937_64 random(20261229);
    for (int round = 0; round < 40; ++round) {
        // Collects the round's local references so that the pop at the end frees them together.
        // Without the frame, references such as list and out would pile up over 40 rounds.
        ASSERT_EQ(env_->PushLocalFrame(64), 0);
        jobject list = NewList();
        // Gives 0 to 4 elements, so empty lists are covered too. Draws 2 and 3 of the switch below
        // both take the default branch, which makes about half the elements capabilities.
        const int n = static_cast<int>(random() % 5);
        for (int i = 0; i < n; ++i) {
            switch (random() % 4) {
            case 0: Add(list, nullptr); break;
            case 1: {
                jstring s = TesmoJniString(env_, "not a capability");
                Add(list, s);
                env_->DeleteLocalRef(s);
                break;
            }
            default: {
                std::vector<Range> ranges(random() % 3);
                for (Range &r : ranges) {
                    // Begin and end take any 64-bit pattern, negative ones included, and the step
                    // lies between -500 and 499. Nothing orders begin before end.
                    r = {static_cast<jlong>(random()), static_cast<jlong>(random()), static_cast<jlong>(random() % 1000) - 500, {}};
                    const int formats = static_cast<int>(random() % 4);
                    for (int f = 0; f < formats; ++f) {
                        // Picks 0 to 36 index the format table, 37 stands for a null element, and
                        // 38 and 39 for a foreign one. The table must therefore hold at least 37
                        // names.
                        const int pick = static_cast<int>(random() % 40);
                        r.formats.push_back(pick == 37 ? "" : pick >= 38 ? "*" : kTesmoJniMediaFormatTable.names[pick]);
                    }
                }
                // The sizes are full 64-bit numbers, so nearly every one has a high half to lose.
                // About one capability in five gets a null range list even if ranges were drawn
                // for it.
                jobject c = NewCapability(static_cast<jlong>(random()), static_cast<jlong>(random()), ranges, random() % 5 == 0);
                Add(list, c);
                env_->DeleteLocalRef(c);
            }
            }
        }
        ZelVector_TesmoVideoCapability v, back;
        ZelVector_TesmoVideoCapabilityConstruct(&v, ZelAllocatorGetDefault());
        ZelVector_TesmoVideoCapabilityConstruct(&back, ZelAllocatorGetDefault());
        TesmoJniVideoCapabilitiesIn(env_, list, &v);
        jobject out = NewList();
        ASSERT_TRUE(TesmoJniVideoCapabilitiesAppend(env_, out, &v));
        TesmoJniVideoCapabilitiesIn(env_, out, &back);
        // The starting list is not compared, because reading it drops elements and cuts sizes.
        // From v onwards nothing may change: v, the Java list made from it and the vector read
        // back must all give one text.
        EXPECT_EQ(Describe(back), Describe(v)) << round;
        EXPECT_EQ(Describe(out), Describe(v)) << round;
        ZelVector_TesmoVideoCapabilityDestruct(&back);
        ZelVector_TesmoVideoCapabilityDestruct(&v);
        // Passing null frees the whole frame without carrying a reference out, which is enough
        // since the round's results were compared as native strings.
        env_->PopLocalFrame(nullptr);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
}

// The microphone's signal type by constant (voice for anything but the unprocessed one), its
// volume, and the generic device over it.
TEST_F(TesmoJniDeviceJvm, AMicrophonesSignalTypeAndItsGenericDevice)
{
    tesmo_local_audio_test::LocalAudio audio;
    TesmoLocalMicrophone mic;
    ASSERT_NE(TesmoLocalMicrophoneConstruct(&mic, &audio.endpoint, &audio.capturer, ZelAllocatorGetDefault()), nullptr);
    jobject java = Wrap("com/tesmo/TesmoClient/Device/TesmoLocalMicrophone", &mic);
    const char *kType = "com/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType";
    const char *kSet = "(Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType;)Z";
    const char *kGet = "()Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType;";
    // The order matters, because each case starts from the type the one before it left.
    // Unprocessed is set again before the null argument, so the expected 0 shows that null really
    // selects voice and did not simply leave the type as it was.
    const struct {
        const char *constant; // null: a null argument
        int native;
    } cases[] = {{"TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed", 1}, {"TESMO_DEVICEAUDIOSIGNALTYPE_Voice", 0},
                 {"TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed", 1}, {nullptr, 0}};
    for (const auto &c : cases) {
        jobject constant = c.constant != nullptr ? Constant(kType, c.constant) : nullptr;
        Call(java, "SetSignalType", kSet, constant);
        EXPECT_EQ(static_cast<int>(TesmoLocalMicrophoneGetSignalType(&mic)), c.native) << (c.constant ? c.constant : "<null>");
        EXPECT_EQ(CallText(java, "GetSignalType", kGet), kTesmoJniDeviceAudioSignalTypeTable.names[c.native]);
        TesmoJniDelete(env_, constant);
    }
    Call(java, "SetVolume", "(I)V", jint(40));
    Call(java, "GetVolume", "()I");
    // Compares the Java and the native getter with each other and does not insist on the 40 that
    // was set.
    EXPECT_EQ(last_, static_cast<jlong>(TesmoLocalMicrophoneGetVolume(&mic)));
    EXPECT_EQ(CallText(java, "GetName", "()Ljava/lang/String;"), ZelStringCStr(TesmoLocalMicrophoneGetName(&mic)));
    // A speaker argument that is missing gives false without reaching the microphone.
    Call(java, "SetEchoCancellation", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;Z)Z", nullptr, jboolean(true));
    EXPECT_FALSE(last_);

    // The generic device: its kind, its texts, and equality with devices by what they wrap.
    TesmoDevice device, same, other;
    ASSERT_NE(TesmoDeviceConstructFromLocalMicrophone(&device, &mic, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoDeviceConstructFromLocalMicrophone(&same, &mic, ZelAllocatorGetDefault()), nullptr);
    // A second microphone object over the same endpoint and capturer. A device made from it must
    // still differ from the first, so equality goes by the wrapped microphone and not by the
    // capturer beneath it.
    TesmoLocalMicrophone second;
    ASSERT_NE(TesmoLocalMicrophoneConstruct(&second, &audio.endpoint, &audio.capturer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoDeviceConstructFromLocalMicrophone(&other, &second, ZelAllocatorGetDefault()), nullptr);
    jobject d = Wrap("com/tesmo/TesmoClient/Device/TesmoDevice", &device);
    jobject s = Wrap("com/tesmo/TesmoClient/Device/TesmoDevice", &same);
    jobject o = Wrap("com/tesmo/TesmoClient/Device/TesmoDevice", &other);
    EXPECT_EQ(CallText(d, "GetType", "()Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceType;"), "TESMO_DEVICETYPE_LocalMicrophone");
    EXPECT_EQ(CallText(d, "GetName", "()Ljava/lang/String;"), ZelStringCStr(TesmoLocalMicrophoneGetName(&mic)));
    const char *kEqual = "(Lcom/tesmo/TesmoClient/Device/TesmoDevice;)Z";
    // Covers the device itself, another device over the same microphone, one over the second
    // microphone, null, and a microphone object. The last does not fit the declared parameter
    // type, but the JNI call passes it on, and the answer has to be false.
    const struct {
        jobject other;
        bool equal;
    } equal[] = {{d, true}, {s, true}, {o, false}, {nullptr, false}, {java, false}};
    for (const auto &e : equal) {
        Call(d, "DerivedEqual", kEqual, e.other);
        EXPECT_EQ(last_ != 0, e.equal);
    }
    jobject assigned = Call(d, "Assign", "()Lcom/tesmo/TesmoClient/Device/TesmoDevice;");
    EXPECT_TRUE(env_->IsSameObject(assigned, d)) << "the live peer";
    for (jobject x : {assigned, d, s, o, java}) {
        // The name assigned is a second local reference to the object behind d. The comparison is
        // between references, so destroy() runs once for that object, through d, while both
        // references are deleted.
        if (x != assigned) Destroy(x);
        env_->DeleteLocalRef(x);
    }
    for (TesmoDevice *x : {&device, &same, &other}) ZelSharedPtrDestruct(x);
    for (TesmoLocalMicrophone *m : {&mic, &second}) {
        TesmoLocalMicrophoneDisable(m);
        ZelSharedPtrDestruct(m);
    }
}

// The monitor's asynchronous preview reaches its Java peer from the endpoint's pool: the data URI
// of the screen's picture with Ok, or "" and the failure's state; the synchronous form gives the
// state constant.
TEST_F(TesmoJniDeviceJvm, AMonitorsAsynchronousPreviewReachesItsPeer)
{
    tesmo_local_audio_test::LocalAudio audio;
    // The capturer is never handed to the monitor, yet it governs the previews: setting
    // refuseStart below turns the result into an error.
    FakeDesktopCapturer capturer;
    capturer.mode = FakeDesktopCapturer::Mode::OnStart;
    ZelVideoFrame image;
    ASSERT_TRUE(MakeShareFrame(&image, 2, 2));
    capturer.SetFrame(&image);
    // The frame is released before any preview is requested, so the capturer cannot rely on the
    // caller's image once SetFrame has returned.
    ZelVideoFrameDestruct(&image);
    ZelScreen screen{};
    ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&screen.id, "1");
    ZelStringAssignCStr(&screen.name, "Screen 1");
    screen.position = ZelScreenRect{0, 0, 1920, 1080};
    TesmoLocalMonitor monitor;
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, &audio.endpoint, &screen, ZelAllocatorGetDefault()), nullptr);
    jobject java = Wrap("tesmo/jvmtest/RecordingDevices$Monitor", &monitor);
    const char *kAsync = "(JJLcom/tesmo/TesmoClient/Device/TesmoLocalMonitor$IGetPreviewFrameDataUri;)Z";

    // The width has bit 32 set above a 2. The comparison with the synchronous picture further
    // down, which asks for a plain 2, shows that only the low half counts. The callback argument
    // is null, and the completion still arrives at the peer itself.
    Call(java, "GetPreviewFrameDataUriAsync", kAsync, jlong(2) + (jlong(1) << 32), jlong(2), nullptr);
    EXPECT_TRUE(last_);
    // The completion runs on a thread of the pool, so the events are read only after the pool has
    // been drained.
    audio.Drain();
    const std::string ok = Devices("Events", "()Ljava/lang/String;");
    const std::string prefix = "OnPreviewDataUriComplete data:image/bmp;base64,";
    EXPECT_EQ(ok.rfind(prefix, 0), 0u) << ok;
    // An event reads name, URI, state, parted by spaces. Base64 contains no space, so the last one
    // always starts the state.
    EXPECT_EQ(ok.size() - ok.rfind(' '), std::string(" TESMO_LOCALMONITORSTATE_Ok").size()) << ok;
    EXPECT_EQ(ok.substr(ok.rfind(' ')), " TESMO_LOCALMONITORSTATE_Ok");
    // Recorded events are joined by '|', so a text without one holds a single event.
    EXPECT_EQ(ok.find('|'), std::string::npos) << "one completion";

    Devices("Clear", "()V");
    capturer.refuseStart = true;
    Call(java, "GetPreviewFrameDataUriAsync", kAsync, jlong(2), jlong(2), nullptr);
    audio.Drain();
    // The two spaces in a row enclose the empty URI.
    EXPECT_EQ(Devices("Events", "()Ljava/lang/String;"), "OnPreviewDataUriComplete  TESMO_LOCALMONITORSTATE_MiscError");
    // The synchronous form gives the data URI it made ("" for none, whatever it started from).
    const char *kSync = "(JJLjava/lang/String;)Ljava/lang/String;";
    jstring empty = TesmoJniString(env_, ""), start = TesmoJniString(env_, "start");
    EXPECT_EQ(CallText(java, "GetPreviewFrameDataUri", kSync, jlong(2), jlong(2), start), "");
    capturer.refuseStart = false;
    const std::string made = CallText(java, "GetPreviewFrameDataUri", kSync, jlong(2), jlong(2), start);
    EXPECT_EQ(made.rfind("data:image/bmp;base64,", 0), 0u) << made;
    // The random access to the text is not needed here: gluing the synchronous URI between the
    // event's name and state must give the recorded event exactly.
    EXPECT_EQ("OnPreviewDataUriComplete " + made + " TESMO_LOCALMONITORSTATE_Ok", ok) << "the same picture both ways";
    env_->DeleteLocalRef(start);
    EXPECT_EQ(CallText(java, "GetName", "()Ljava/lang/String;"), "Screen 1");

    // A completion that finds no live peer is dropped: the pool is held until the peer is gone.
    Devices("Clear", "()V");
    // Holding the work thread fixes the order of events: the request is accepted, the peer is
    // destroyed, and only then can the completion run. Without the hold it could reach the peer
    // first and be recorded.
    Gate release;
    audio.HoldWorkThread(&release);
    Call(java, "GetPreviewFrameDataUriAsync", kAsync, jlong(2), jlong(2), nullptr);
    EXPECT_TRUE(last_);
    Destroy(java);
    // The native monitor lives on through its own handle. Only its link to the Java peer has been
    // cut.
    EXPECT_EQ(TesmoLocalMonitorGetUserData(&monitor), nullptr);
    // Must come before Drain, which would otherwise wait for a thread that is still held.
    release.Open();
    audio.Drain();
    EXPECT_EQ(Devices("Events", "()Ljava/lang/String;"), "");
    for (jobject o : {static_cast<jobject>(empty), java}) env_->DeleteLocalRef(o);
    ZelSharedPtrDestruct(&monitor);
    ZelScreenDestruct(&screen);
}

// A virtual manager's events reach the endpoint's entries as a detected device's do: Added lists
// the microphone, another state reaches "StateUpdated" unchanged, Removed takes it off; a missing
// endpoint or device is false; media failure on an endpoint without users is true.
TEST_F(TesmoJniDeviceJvm, VirtualManagersReportDevicesToTheEndpoint)
{
    tesmo_local_audio_test::LocalAudio audio;
    TesmoLocalMicrophone mic;
    ASSERT_NE(TesmoLocalMicrophoneConstruct(&mic, &audio.endpoint, &audio.capturer, ZelAllocatorGetDefault()), nullptr);
    // Lets whatever the construction set off finish before it is discarded. Clearing first could
    // let a late event slip into the first step below.
    audio.Drain();
    tesmo_local_audio_test::Events::Get().Clear();
    TesmoVirtualDeviceManager manager;
    ASSERT_NE(TesmoVirtualDeviceManagerConstruct(&manager, nullptr, nullptr, nullptr, nullptr), nullptr);
    TesmoVirtualShareManager shares;
    ASSERT_NE(TesmoVirtualShareManagerConstruct(&shares, nullptr, nullptr, nullptr, nullptr), nullptr);
    jobject java = Wrap("com/tesmo/TesmoClient/Device/TesmoVirtualDeviceManager", &manager);
    jobject shareJava = Wrap("com/tesmo/TesmoClient/Device/TesmoVirtualShareManager", &shares);
    jobject endpoint = Wrap("com/tesmo/TesmoClient/Endpoint/TesmoEndpoint", &audio.endpoint);
    jobject microphone = Wrap("com/tesmo/TesmoClient/Device/TesmoLocalMicrophone", &mic);
    EXPECT_NE(TesmoVirtualDeviceManagerGetUserData(&manager), nullptr) << "the Java wrapper is the manager's peer";
    const char *kState = "com/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState";
    const char *kEvent = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;Lcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;"
                         "Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState;)Z";
    // The counts below are relative to this one, so the test does not depend on how many
    // microphones the endpoint already lists.
    const size_t before = TesmoEndpointGetLocalDeviceCount_(&audio.endpoint, TESMO_ENDPOINT_LOCAL_Microphone);
    // The steps build on one another and have to run in this order: the microphone stays listed
    // from Added to Removed. The two Paused rows lack the endpoint or the device, so they must
    // return false, leave the count alone and report nothing.
    const struct {
        const char *state;
        bool endpoint, device, result;
        size_t listed;
        int updated; // the state "StateUpdated" got, or -1 for none
    } steps[] = {
        {"TESMO_DEVICESTATE_Added", true, true, true, before + 1, -1},
        {"TESMO_DEVICESTATE_Error", true, true, true, before + 1, 15},
        {"TESMO_DEVICESTATE_Paused", false, true, false, before + 1, -1},
        {"TESMO_DEVICESTATE_Paused", true, false, false, before + 1, -1},
        {"TESMO_DEVICESTATE_Removed", true, true, true, before, -1},
    };
    for (const auto &step : steps) {
        jobject state = Constant(kState, step.state);
        Call(java, "LocalMicrophoneEvent", kEvent, step.endpoint ? endpoint : nullptr, step.device ? microphone : nullptr, state);
        EXPECT_EQ(last_ != 0, step.result) << step.state;
        EXPECT_EQ(TesmoEndpointGetLocalDeviceCount_(&audio.endpoint, TESMO_ENDPOINT_LOCAL_Microphone), step.listed) << step.state;
        // Taken in every step, so an event is charged to the step that caused it.
        std::vector<tesmo_local_audio_test::Heard> heard = tesmo_local_audio_test::Events::Get().Take();
        if (step.updated < 0) {
            EXPECT_TRUE(heard.empty()) << step.state;
        } else {
            ASSERT_EQ(heard.size(), 1u) << step.state;
            EXPECT_EQ(heard[0].state, step.updated);
            // Compares the native object itself: the microphone that went out through a Java
            // wrapper has to come back as the same one.
            EXPECT_EQ(heard[0].device, mic.object);
        }
        env_->DeleteLocalRef(state);
    }
    // Both managers offer the method with the same signature. The first call leaves true in last_,
    // so the false after it must come from the call with the null endpoint.
    for (jobject m : {java, shareJava}) {
        Call(m, "MediaFailedEvent", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)Z", endpoint);
        EXPECT_TRUE(last_);
        Call(m, "MediaFailedEvent", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)Z", nullptr);
        EXPECT_FALSE(last_);
    }
    for (jobject o : {microphone, endpoint, shareJava, java}) {
        Destroy(o);
        env_->DeleteLocalRef(o);
    }
    ZelSharedPtrDestruct(&shares);
    ZelSharedPtrDestruct(&manager);
    TesmoLocalMicrophoneDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

// The managers' own callbacks: the start callback's answer (false without one), stop and the
// media state when given.
TEST_F(TesmoJniDeviceJvm, VirtualManagersCallTheApplicationsCallbacks)
{
    // The callbacks are plain function pointers, so the lambdas cannot capture anything; static
    // variables are what they can still reach.
    static int starts, stops, state;
    // Static variables keep their values if the test is repeated in one process, so they are set
    // anew on each run.
    starts = stops = 0;
    state = -1;
    TesmoVirtualShareManager with, without;
    ASSERT_NE(TesmoVirtualShareManagerConstruct(
                  &with, [](const TesmoVirtualShareManager *, const TesmoEndpoint *) -> ZelBool { return ++starts == 1; },
                  [](const TesmoVirtualShareManager *, const TesmoEndpoint *) { ++stops; },
                  [](const TesmoVirtualShareManager *, const TesmoEndpoint *, ZelInt32 s) { state = s; }, nullptr),
              nullptr);
    ASSERT_NE(TesmoVirtualShareManagerConstruct(&without, nullptr, nullptr, nullptr, nullptr), nullptr);
    // The callback answers true on its first call only. True and then false therefore shows that
    // Start passes the callback's answer on and does not return a constant.
    EXPECT_TRUE(TesmoVirtualShareManagerStart(&with, nullptr));
    EXPECT_FALSE(TesmoVirtualShareManagerStart(&with, nullptr));
    EXPECT_FALSE(TesmoVirtualShareManagerStart(&without, nullptr));
    TesmoVirtualShareManagerStop(&with, nullptr);
    TesmoVirtualShareManagerStop(&without, nullptr);
    TesmoVirtualShareManagerSetMediaState(&with, nullptr, 2);
    // The 1 goes to the manager without callbacks and must not turn up in state, which has to keep
    // the 2.
    TesmoVirtualShareManagerSetMediaState(&without, nullptr, 1);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(state, 2);
    ZelSharedPtrDestruct(&without);
    ZelSharedPtrDestruct(&with);
    // A refused allocation leaves nothing behind.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        TesmoVirtualDeviceManager manager;
        // A construction that was refused memory returns null and leaves nothing to destruct, so
        // the round ends here. Only a manager that was built is released below.
        if (TesmoVirtualDeviceManagerConstruct(&manager, nullptr, nullptr, nullptr, ledger) == nullptr) return;
        ZelSharedPtrDestruct(&manager);
    });
    EXPECT_GE(rounds, 2u);
}

// A window share from Java: its texts from the window, its asynchronous preview and application
// icon reaching its peer from the endpoint's pool ("" for an icon that fits nowhere).
TEST_F(TesmoJniDeviceJvm, AWindowSharesPreviewAndIconReachItsPeer)
{
    tesmo_local_audio_test::LocalAudio audio;
    ScriptedWindowPlatform platform;
    // Only the icons and the preview size are set here; the window's title, application name and
    // process id expected below are what the platform gives by itself.
    platform.icons = {{16, 16}, {32, 32}};
    platform.previewWidth = 4;
    platform.previewHeight = 2;
    // The same number comes back from GetId as the text "42".
    ZelWindowId id = 42;
    ZelWindowCapturer capturer{};
    ASSERT_NE(ZelWindowCapturerConstruct(&capturer, &id, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalWindowShare share;
    ASSERT_NE(TesmoLocalWindowShareConstruct(&share, &audio.endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    jobject java = Wrap("tesmo/jvmtest/RecordingDevices$WindowShare", &share);
    EXPECT_EQ(CallText(java, "GetName", "()Ljava/lang/String;"), "Report.txt - Editor");
    EXPECT_EQ(CallText(java, "GetApplicationName", "()Ljava/lang/String;"), "Editor");
    EXPECT_EQ(CallText(java, "GetId", "()Ljava/lang/String;"), "42");
    Call(java, "GetProcessId", "()I");
    EXPECT_EQ(last_, 4242);

    const char *kPreview = "(JJLcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare$IGetPreviewFrameDataUri;)Z";
    const char *kIcon = "(JJLcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare$IGetApplicationIconFrameDataUri;)Z";
    Call(java, "GetPreviewFrameDataUriAsync", kPreview, jlong(8), jlong(8), nullptr);
    EXPECT_TRUE(last_);
    // Draining after each request keeps the three completions in the order of the calls, which the
    // splitting of the text below relies on.
    audio.Drain();
    Call(java, "GetApplicationIconFrameDataUriAsync", kIcon, jlong(40), jlong(40), nullptr);
    EXPECT_TRUE(last_);
    audio.Drain();
    // Both icons, 16x16 and 32x32, are larger than the 10x10 asked for. The completion still has
    // to arrive, with an empty URI.
    Call(java, "GetApplicationIconFrameDataUriAsync", kIcon, jlong(10), jlong(10), nullptr);
    audio.Drain();
    const std::string heard = Devices("Events", "()Ljava/lang/String;");
    const std::string preview = heard.substr(0, heard.find('|'));
    EXPECT_EQ(preview.rfind("OnPreviewDataUriComplete data:image/bmp;base64,", 0), 0u) << heard;
    EXPECT_EQ(preview.substr(preview.rfind(' ')), " TESMO_LOCALWINDOWSHARESTATE_Ok");
    const std::string icons = heard.substr(heard.find('|') + 1);
    EXPECT_EQ(icons.rfind("OnApplicationIconDataUriComplete data:image/bmp;base64,", 0), 0u) << heard;
    // An icon event carries no state, so with an empty URI it ends in the space behind its name.
    // Comparing the whole rest also shows that no fourth event follows.
    EXPECT_EQ(icons.substr(icons.find('|') + 1), "OnApplicationIconDataUriComplete ");

    Destroy(java);
    env_->DeleteLocalRef(java);
    ZelSharedPtrDestruct(&share);
    ZelWindowCapturerDestruct(&capturer);
}

} // namespace
