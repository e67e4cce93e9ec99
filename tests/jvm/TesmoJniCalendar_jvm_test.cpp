// Meetings, calendars and the calendar manager from Java in the real VM under -Xcheck:jni: their
// enumerations by name, a meeting's texts and attendee lists, the feedbacks' events reaching their
// Java peers (from the manager's creation thread and from the plug-in's), the connection form
// and calendar types as in-out lists, and seeded random form fields and attendees through the
// converters.
#include <gtest/gtest.h>
#include <jni.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoCalendarInternal.h"
#include "TesmoClient/Internal/TesmoMeetingInternal.h"
#include "TesmoClient/Jni/Calendar/TesmoJniCalendar.h"
#include "TesmoClient/Jni/Meeting/TesmoJniMeeting.h"
#include "calendar/ZelFakeCalendarPlugIn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelWaitUntil.h"
#include "jvm/TesmoJniJvm.h"

namespace {

using namespace zeltest;

// The tests build Java objects through JNI, send them through the natives and converters, and
// compare the outcome as text. The Describe functions for Java objects and those for native
// records produce the same layout, so either side can be checked against the other. Events sent to
// Java feedbacks end up in the static recorder class RecordingCalendars, from which the fixture
// reads their text, count and objects. SetUp has to run first: it caches the ids that the list
// helpers use and clears the recorder, which would otherwise carry events over between tests.
const std::string kLink = "https://meet.example.test/flex.html?roomdirect.html&key=Ab12Cd";
constexpr const char *kAttendeeClass = "com/tesmo/TesmoClient/TesmoMeetingAttendee";
// A nested class is named with a dollar sign in JNI. The helpers add the leading "L" and the
// closing ";" where a field descriptor is needed instead of a class name.
constexpr const char *kRole = "com/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationRole";
constexpr const char *kStatus = "com/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationStatus";

// Helpers that return a jobject hand out a local reference, which the caller deletes. Most of them
// check for a pending exception right after the Java call, since few JNI functions may be called
// while one is pending and a later call would hide where it arose.
class TesmoJniCalendarJvm : public TesmoJniJvm {
protected:
    void SetUp() override
    {
        TesmoJniJvm::SetUp();
        // A fatal assertion in the base SetUp leaves only that function. Without this check the
        // lines below would go on with an environment that may not be set up.
        if (HasFatalFailure()) return;
        list_ = env_->FindClass("java/util/ArrayList");
        add_ = env_->GetMethodID(list_, "add", "(Ljava/lang/Object;)Z");
        get_ = env_->GetMethodID(list_, "get", "(I)Ljava/lang/Object;");
        size_ = env_->GetMethodID(list_, "size", "()I");
        recording_ = env_->FindClass("tesmo/jvmtest/RecordingCalendars");
        // The recorder's store is static in Java and outlives a test, so it is emptied before each
        // one.
        env_->CallStaticVoidMethod(recording_, env_->GetStaticMethodID(recording_, "Clear", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // Gives the text of the events heard since the last clear, with "|" between two events. The
    // tests cut it at that sign.
    std::string Heard()
    {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(recording_, env_->GetStaticMethodID(recording_, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        env_->DeleteLocalRef(s);
        return out;
    }
    // Cheap enough to poll, which is how a test waits for an event that comes from another thread.
    int HeardCount()
    {
        const jint n = env_->CallStaticIntMethod(recording_, env_->GetStaticMethodID(recording_, "Count", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return n;
    }
    // The index counts objects since the last clear, not events. One event can leave several: a
    // created calendar leaves the manager at 0 and the calendar at 1.
    jobject HeardObject(int i)
    {
        jobject o = env_->CallStaticObjectMethod(recording_, env_->GetStaticMethodID(recording_, "Object", "(I)Ljava/lang/Object;"), i);
        EXPECT_FALSE(env_->ExceptionCheck());
        return o;
    }
    // Used between the phases of a test, so that the object indexes start at 0 again and old
    // events do not mix with new ones.
    void ClearHeard()
    {
        env_->CallStaticVoidMethod(recording_, env_->GetStaticMethodID(recording_, "Clear", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
    }
    jobject NewList() { return env_->NewObject(list_, env_->GetMethodID(list_, "<init>", "()V")); }
    // The assertion leaves only this helper, so a failed add is reported but does not end the
    // calling test. A null element is allowed, as ArrayList stores nulls.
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
    // Every call makes a new local reference, even for the same element, so loops delete it after
    // each round.
    jobject At(jobject list, jint i)
    {
        jobject o = env_->CallObjectMethod(list, get_, i);
        EXPECT_FALSE(env_->ExceptionCheck());
        return o;
    }
    // The second character of the signature picks the call: "(J)V" has a J there and gets the
    // handle, "()V" does not. Any other signature would be called without arguments, so use just
    // these two.
    jobject New(const char *cls, const char *signature = "()V", jlong handle = 0)
    {
        jclass c = env_->FindClass(cls);
        jmethodID init = env_->GetMethodID(c, "<init>", signature);
        jobject o = signature[1] == 'J' ? env_->NewObject(c, init, handle) : env_->NewObject(c, init);
        EXPECT_FALSE(env_->ExceptionCheck()) << cls;
        env_->DeleteLocalRef(c);
        return o;
    }
    // Runs the Java object's own destroy(), looked up on its runtime class so that the recording
    // subclasses work as well. This does not delete the local reference, which remains the
    // caller's to do.
    void Destroy(jobject o)
    {
        jclass cls = env_->GetObjectClass(o);
        env_->CallVoidMethod(o, env_->GetMethodID(cls, "destroy", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
    }
    // The arguments after the signature go to Java unconverted, so their C++ types must match the
    // signature. Numbers are therefore passed as jint(2024) and the like.
    jboolean CallBool(jobject o, const char *method, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID id = env_->GetMethodID(cls, method, signature);
        EXPECT_NE(id, nullptr) << method;
        va_list args;
        va_start(args, signature);
        const jboolean r = env_->CallBooleanMethodV(o, id, args);
        va_end(args);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        env_->DeleteLocalRef(cls);
        return r;
    }
    // Works for getters that return a string and for those that return an enumeration constant,
    // because Text turns either into text.
    std::string CallText(jobject o, const char *method, const char *signature)
    {
        jclass cls = env_->GetObjectClass(o);
        jobject out = env_->CallObjectMethod(o, env_->GetMethodID(cls, method, signature));
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        env_->DeleteLocalRef(cls);
        std::string text = Text(env_, out);
        TesmoJniDelete(env_, out);
        return text;
    }
    // An enumeration constant is a static field whose type is the enumeration itself, so the
    // descriptor is built from the class name. The temporary string lives until the lookup
    // returns.
    jobject Constant(const char *cls, const char *name)
    {
        jclass c = env_->FindClass(cls);
        jobject o = env_->GetStaticObjectField(c, env_->GetStaticFieldID(c, name, ("L" + std::string(cls) + ";").c_str()));
        EXPECT_NE(o, nullptr) << name;
        env_->DeleteLocalRef(c);
        return o;
    }
    // A Java field's value as text (strings as they are, constants by name, "<null>" for null).
    std::string Field(jobject o, const char *name, const char *signature)
    {
        jclass cls = env_->GetObjectClass(o);
        jfieldID id = env_->GetFieldID(cls, name, signature);
        // The class reference can go before the id is used: a field id stays valid while the class
        // is loaded, and the object keeps it loaded.
        env_->DeleteLocalRef(cls);
        // Int and boolean are recognised by their descriptor, and everything else is read as an
        // object. A field of another primitive type would need a case of its own.
        switch (signature[0]) {
        case 'I': return std::to_string(env_->GetIntField(o, id));
        case 'Z': return env_->GetBooleanField(o, id) ? "true" : "false";
        default: {
            jobject v = env_->GetObjectField(o, id);
            std::string out = Text(env_, v);
            TesmoJniDelete(env_, v);
            return out;
        }
        }
    }
    // A null text stores a Java null, which is not the same as an empty string to the converters.
    void SetText(jobject o, const char *name, const char *text)
    {
        jclass cls = env_->GetObjectClass(o);
        jstring s = text != nullptr ? TesmoJniString(env_, text) : nullptr;
        env_->SetObjectField(o, env_->GetFieldID(cls, name, "Ljava/lang/String;"), s);
        TesmoJniDelete(env_, s);
        env_->DeleteLocalRef(cls);
    }
    // The signature must be the field's declared type, since GetFieldID matches on both name and
    // type.
    void SetObject(jobject o, const char *name, const char *signature, jobject value)
    {
        jclass cls = env_->GetObjectClass(o);
        env_->SetObjectField(o, env_->GetFieldID(cls, name, signature), value);
        env_->DeleteLocalRef(cls);
    }
    // A null argument leaves a Java null in that field, so a test can build attendees with gaps
    // for the converters to read.
    jobject NewAttendee(const char *name, const char *email, const char *role, const char *status)
    {
        jobject a = New(kAttendeeClass);
        SetText(a, "name", name);
        SetText(a, "email", email);
        jobject r = role != nullptr ? Constant(kRole, role) : nullptr, s = status != nullptr ? Constant(kStatus, status) : nullptr;
        SetObject(a, "role", ("L" + std::string(kRole) + ";").c_str(), r);
        SetObject(a, "status", ("L" + std::string(kStatus) + ";").c_str(), s);
        TesmoJniDelete(env_, r);
        TesmoJniDelete(env_, s);
        return a;
    }
    std::string DescribeAttendee(jobject a)
    {
        if (a == nullptr) return "<null>";
        // Foreign objects are sorted out before any field is read, because looking up these fields
        // on another class would raise an exception.
        if (!env_->IsInstanceOf(a, TesmoJniGetClassTesmoMeetingAttendee())) return "?";
        return Field(a, "name", "Ljava/lang/String;") + " <" + Field(a, "email", "Ljava/lang/String;") + "> " +
               Field(a, "role", ("L" + std::string(kRole) + ";").c_str()) + " " + Field(a, "status", ("L" + std::string(kStatus) + ";").c_str());
    }
    std::string DescribeAttendees(jobject list)
    {
        std::string out;
        for (jint i = 0; i < Size(list); ++i) {
            jobject a = At(list, i);
            out += (i ? "|" : "") + DescribeAttendee(a);
            TesmoJniDelete(env_, a);
        }
        return out;
    }
    // Has to give the same text as DescribeAttendee for the same person. The enumeration value is
    // used as an index, so the names in each table must stand in the order of the values.
    static std::string Describe(const TesmoMeetingAttendee &a)
    {
        return std::string(ZelStringCStr(&a.name)) + " <" + ZelStringCStr(&a.email) + "> " + kTesmoJniAttendeeParticipationRoleTable.names[a.role] +
               " " + kTesmoJniAttendeeParticipationStatusTable.names[a.status];
    }
    // A Java form field list as text, field by field in the Java names' order.
    std::string DescribeFields(jobject list)
    {
        std::string out;
        for (jint i = 0; i < Size(list); ++i) {
            jobject f = At(list, i);
            if (i) out += "|";
            // A null and a foreign element get their own marks, so the text still shows their
            // positions in the list.
            if (f == nullptr || !env_->IsInstanceOf(f, TesmoJniGetClassTesmoFormField())) {
                out += f == nullptr ? "<null>" : "?";
                TesmoJniDelete(env_, f);
                continue;
            }
            out += Field(f, "cols", "I") + "," + Field(f, "maxlength", "I") + "," + Field(f, "multiple", "Z") + "," +
                   Field(f, "name", "Ljava/lang/String;") + ",[";
            jobject options = env_->GetObjectField(f, env_->GetFieldID(TesmoJniGetClassTesmoFormField(), "options", "Ljava/util/ArrayList;"));
            // A null options list is read as an empty one and gives "[]". Options have the form
            // "value=selected;", so eu unselected becomes "eu=false;".
            for (jint o = 0; options != nullptr && o < Size(options); ++o) {
                jobject option = At(options, o);
                if (option == nullptr || !env_->IsInstanceOf(option, TesmoJniGetClassTesmoFormFieldOption()))
                    out += option == nullptr ? "<null>;" : "?;";
                else
                    out += Field(option, "value", "Ljava/lang/String;") + "=" + Field(option, "selected", "Z") + ";";
                TesmoJniDelete(env_, option);
            }
            TesmoJniDelete(env_, options);
            out += "]," + Field(f, "rows", "I") + "," + Field(f, "size", "I") + "," +
                   Field(f, "type", "Lcom/tesmo/TesmoClient/CalendarManager/TesmoFormFieldType;") + "," + Field(f, "value", "Ljava/lang/String;") +
                   "," + Field(f, "wrap", "Lcom/tesmo/TesmoClient/CalendarManager/TesmoFormFieldTextWrapMode;");
            env_->DeleteLocalRef(f);
        }
        return out;
    }
    // Mirrors DescribeFields piece by piece, and the random test compares the two directly. A
    // change to the order or the separators has to be made in both.
    static std::string Describe(const ZelVector_TesmoFormField &v)
    {
        std::string out;
        for (const TesmoFormField *f = v.begin; f != v.end; ++f) {
            if (f != v.begin) out += "|";
            out += std::to_string(f->cols) + "," + std::to_string(f->maxlength) + "," + (f->multiple ? "true" : "false") + "," +
                   ZelStringCStr(&f->name) + ",[";
            for (const TesmoFormFieldOption *o = f->options.begin; o != f->options.end; ++o)
                out += std::string(ZelStringCStr(&o->value)) + "=" + (o->selected ? "true" : "false") + ";";
            out += "]," + std::to_string(f->rows) + "," + std::to_string(f->size) + "," + kTesmoJniFormFieldTypeTable.names[f->type] + "," +
                   ZelStringCStr(&f->value) + "," + kTesmoJniFormFieldTextWrapModeTable.names[f->wrap];
        }
        return out;
    }
    // Holds a borrowed pointer, so the text behind value must live until NewField has returned.
    struct Option {
        const char *value; // null: a null element; "*": a foreign one
        // Has no effect for a null or a foreign element, as neither has such a field.
        bool selected;
    };
    jobject NewField(int cols, int maxlength, bool multiple, const char *name, const std::vector<Option> &options, int rows, int size,
                     const char *type, const char *value, const char *wrap)
    {
        jobject f = New("com/tesmo/TesmoClient/CalendarManager/TesmoFormField");
        jclass cls = TesmoJniGetClassTesmoFormField();
        env_->SetIntField(f, env_->GetFieldID(cls, "cols", "I"), cols);
        env_->SetIntField(f, env_->GetFieldID(cls, "maxlength", "I"), maxlength);
        env_->SetBooleanField(f, env_->GetFieldID(cls, "multiple", "Z"), multiple);
        env_->SetIntField(f, env_->GetFieldID(cls, "rows", "I"), rows);
        env_->SetIntField(f, env_->GetFieldID(cls, "size", "I"), size);
        SetText(f, "name", name);
        SetText(f, "value", value);
        const char *kType = "com/tesmo/TesmoClient/CalendarManager/TesmoFormFieldType";
        const char *kWrap = "com/tesmo/TesmoClient/CalendarManager/TesmoFormFieldTextWrapMode";
        jobject t = type != nullptr ? Constant(kType, type) : nullptr, w = wrap != nullptr ? Constant(kWrap, wrap) : nullptr;
        SetObject(f, "type", ("L" + std::string(kType) + ";").c_str(), t);
        SetObject(f, "wrap", ("L" + std::string(kWrap) + ";").c_str(), w);
        TesmoJniDelete(env_, t);
        TesmoJniDelete(env_, w);
        // The options go into the list that the Java constructor made, and it is not replaced, so
        // the constructor has to leave a list there.
        jobject list = env_->GetObjectField(f, env_->GetFieldID(cls, "options", "Ljava/util/ArrayList;"));
        for (const Option &o : options) {
            jobject option = nullptr;
            // The star puts a Java string into the list where an option belongs. It stands for an
            // element of the wrong class, which the converters must cope with.
            if (o.value != nullptr && std::string(o.value) == "*") {
                option = TesmoJniString(env_, "an option");
            } else if (o.value != nullptr) {
                option = New("com/tesmo/TesmoClient/CalendarManager/TesmoFormFieldOption");
                SetText(option, "value", o.value);
                env_->SetBooleanField(option, env_->GetFieldID(TesmoJniGetClassTesmoFormFieldOption(), "selected", "Z"), o.selected);
            }
            Add(list, option);
            TesmoJniDelete(env_, option);
        }
        env_->DeleteLocalRef(list);
        EXPECT_FALSE(env_->ExceptionCheck());
        return f;
    }

    // list_ and recording_ are local references, valid on the test's own thread alone. The lambdas
    // given to other threads must not use them, nor env_.
    jclass list_ = nullptr, recording_ = nullptr;
    jmethodID add_ = nullptr, get_ = nullptr, size_ = nullptr;
};

// The meeting and calendar packages' enumerations against their Java classes, and the direct
// arguments: only the names after the first are compared (any case), anything else is the first.
TEST_F(TesmoJniCalendarJvm, EveryMeetingAndCalendarEnumerationCrossesByName)
{
    // Takes one table after the other, so a name that differs between a table and its Java class
    // is reported for that table.
    for (const TesmoJniEnumTable *table :
         {&kTesmoJniAttendeeParticipationRoleTable, &kTesmoJniAttendeeParticipationStatusTable, &kTesmoJniMeetingTypeTable,
          &kTesmoJniCalendarServiceCodeTable, &kTesmoJniCalendarStateTable, &kTesmoJniMeetingSearchResultTable,
          &kTesmoJniMeetingActionResultTable, &kTesmoJniFormFieldTypeTable, &kTesmoJniFormFieldTextWrapModeTable,
          &kTesmoJniCalendarServiceStatusTable, &kTesmoJniCalendarManagerDefaultServicesTable})
        ExpectEnumTableMatchesItsClass(env_, *table);
    // The lower-case "inprocess" still gives 8, so case is ignored. "nope" gives 0, the same as a
    // first name does, so a 0 cannot tell a match from an unknown text.
    const struct {
        const TesmoJniEnumTable *table;
        const char *text;
        int value;
    } cases[] = {
        {&kTesmoJniAttendeeParticipationStatusTable, "TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted", 2},
        {&kTesmoJniAttendeeParticipationStatusTable, "TESMO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction", 0},
        {&kTesmoJniAttendeeParticipationStatusTable, "tesmo_attendeeparticipationstatus_inprocess", 8},
        {&kTesmoJniAttendeeParticipationRoleTable, "TESMO_ATTENDEEPARTICIPATIONROLE_Chair", 0},
        {&kTesmoJniAttendeeParticipationRoleTable, "TESMO_ATTENDEEPARTICIPATIONROLE_Informational", 3},
        {&kTesmoJniCalendarManagerDefaultServicesTable, "tesmo_CALENDARMANAGERDEFAULTSERVICES_google", 4},
        {&kTesmoJniCalendarManagerDefaultServicesTable, "nope", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(TesmoJniEnumChainValue(*c.table, c.text), c.value) << c.text;
}

// A meeting's texts and type from Java, and its attendees appended behind the caller's elements
// (which stay where they are, the very objects; null and foreign ones are not read in).
TEST_F(TesmoJniCalendarJvm, AMeetingsTextsAndAttendeesReachJava)
{
    // The accent takes two bytes and the emoji four in UTF-8. JNI's own string functions use a
    // modified form that writes such an emoji as a surrogate pair, so the body shows whether the
    // text is really converted.
    const std::string body = "Agenda: caf\xc3\xa9 \xf0\x9f\x98\x80";
    const std::vector<TesmoCalendarAttendeeRecord> attendees = {
        Attendee("Ann", "ann@example.test", TESMO_ATTENDEEPARTICIPATIONROLE_Chair, TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted),
        Attendee("Bo", "", TESMO_ATTENDEEPARTICIPATIONROLE_Required, TESMO_ATTENDEEPARTICIPATIONSTATUS_Tentative)};
    // The texts are given in the order id, start, end, owner's name, owner's address, subject,
    // location, as the getters below confirm.
    const TesmoCalendarMeetingRecord standard =
        Meeting({"m-1", "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z", "Olga", "olga@example.test", "Weekly", "Room 4"}, &body, &attendees);
    // Apart from the id, this meeting has nothing but a link as its location.
    const TesmoCalendarMeetingRecord linked = Meeting({"m-2", "", "", "", "", "", kLink});
    TesmoMeeting meeting, withLink;
    ASSERT_NE(TesmoMeetingConstruct(&meeting, &standard, nullptr), nullptr);
    ASSERT_NE(TesmoMeetingConstruct(&withLink, &linked, nullptr), nullptr);
    jobject java = New("com/tesmo/TesmoClient/Meeting/TesmoMeeting", "(J)V", TesmoJniPointer(&meeting));
    jobject other = New("com/tesmo/TesmoClient/Meeting/TesmoMeeting", "(J)V", TesmoJniPointer(&withLink));
    const struct {
        const char *getter;
        std::string text;
    } texts[] = {{"GetId", "m-1"},        {"GetSubject", "Weekly"},      {"GetStartDateTime", "2024-05-01T10:00:00Z"},
                 {"GetOwnerName", "Olga"}, {"GetLocation", "Room 4"},     {"GetEndDateTime", "2024-05-01T11:00:00Z"},
                 {"GetBody", body},       {"GetOwnerEmail", "olga@example.test"}, {"GetTesmoMeetingRoomId", ""}};
    for (const auto &t : texts) EXPECT_EQ(CallText(java, t.getter, "()Ljava/lang/String;"), t.text) << t.getter;
    const char *kType = "()Lcom/tesmo/TesmoClient/Meeting/TesmoMeetingType;";
    // The location decides between the two: "Room 4" gives a standard meeting, while the link in
    // kLink gives a Tesmo one although every other text is empty.
    EXPECT_EQ(CallText(java, "GetType", kType), "TESMO_MEETINGTYPE_Standard");
    EXPECT_EQ(CallText(other, "GetType", kType), "TESMO_MEETINGTYPE_Tesmo");
    EXPECT_EQ(CallText(other, "GetSubject", "()Ljava/lang/String;"), "") << "a text without characters is empty, not null";

    const std::string a = "Ann <ann@example.test> TESMO_ATTENDEEPARTICIPATIONROLE_Chair TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted";
    const std::string b = "Bo <> TESMO_ATTENDEEPARTICIPATIONROLE_Required TESMO_ATTENDEEPARTICIPATIONSTATUS_Tentative";
    const char *kGet = "(Ljava/util/ArrayList;)Z";
    jobject empty = NewList();
    EXPECT_TRUE(CallBool(java, "GetAttendees", kGet, empty));
    EXPECT_EQ(DescribeAttendees(empty), a + "|" + b);
    // The raw native, whose list is in and out.
    jclass meetingClass = TesmoJniGetClassTesmoMeeting();
    // Called directly with the pointer as an explicit argument, so that the list the native
    // receives is exactly the one built here.
    jmethodID getNative = env_->GetMethodID(meetingClass, "GetAttendeesNative", "(JLjava/util/ArrayList;)Z");
    jobject x = NewAttendee("X", "x@example.test", "TESMO_ATTENDEEPARTICIPATIONROLE_Optional", "TESMO_ATTENDEEPARTICIPATIONSTATUS_None");
    jstring foreign = TesmoJniString(env_, "not an attendee");
    jobject mixed = NewList();
    // Three elements go in: an attendee, a null and a string. The native adds the meeting's two
    // behind them, so the list ends with five.
    for (jobject o : {x, static_cast<jobject>(nullptr), static_cast<jobject>(foreign)}) Add(mixed, o);
    EXPECT_TRUE(env_->CallBooleanMethod(java, getNative, Pointer(java), mixed));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(DescribeAttendees(mixed), DescribeAttendee(x) + "|<null>|?|" + a + "|" + b);
    jobject first = At(mixed, 0);
    // The text comparison would also pass for an equal copy. This shows that the caller's own
    // object is still in the list.
    EXPECT_TRUE(env_->IsSameObject(first, x));
    // Not offered by the calendar services: false, the list as the API left it.
    const char *kByRole = "(JLjava/util/ArrayList;Lcom/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationRole;)Z";
    jobject chair = Constant(kRole, "TESMO_ATTENDEEPARTICIPATIONROLE_Chair");
    jobject byRole = NewList();
    // Ann is a chair in this meeting, so the empty list below means that the request was refused,
    // not that nobody matched.
    EXPECT_FALSE(env_->CallBooleanMethod(java, env_->GetMethodID(meetingClass, "GetAttendeesByRoleNative", kByRole), Pointer(java), byRole, chair));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(Size(byRole), 0);
    // A missing attendee is false without reaching the meeting.
    for (const char *method : {"AddAttendee", "RemoveAttendee"})
        EXPECT_FALSE(CallBool(java, method, "(Lcom/tesmo/TesmoClient/TesmoMeetingAttendee;)Z", nullptr)) << method;
    jobject accepted = Constant(kStatus, "TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted");
    const char *kRespond = "(Lcom/tesmo/TesmoClient/TesmoMeetingAttendee;Lcom/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationStatus;)Z";
    // The first call has no attendee and the second a real one, and both are refused.
    EXPECT_FALSE(CallBool(java, "RespondToInvite", kRespond, nullptr, accepted));
    EXPECT_FALSE(CallBool(java, "RespondToInvite", kRespond, x, accepted)) << "the services answer no invitation yet";

    // The braces need one common element type, hence the cast of the string to jobject.
    for (jobject o : {accepted, byRole, chair, first, mixed, static_cast<jobject>(foreign), x, empty}) env_->DeleteLocalRef(o);
    // Destroy comes first because it still needs the local reference.
    for (jobject o : {java, other}) {
        Destroy(o);
        env_->DeleteLocalRef(o);
    }
    ZelSharedPtrDestruct(&withLink);
    ZelSharedPtrDestruct(&meeting);
}

// The meeting feedback's events from a thread of the library: the meeting by its live peer, the
// attendee as a new value object; after the feedback's release its events reach nobody.
TEST_F(TesmoJniCalendarJvm, TheMeetingFeedbacksEventsReachItsPeerFromAnyThread)
{
    const TesmoCalendarMeetingRecord record = Meeting({"m-7", "", "", "", "", "Standup", ""});
    TesmoMeeting meeting;
    ASSERT_NE(TesmoMeetingConstruct(&meeting, &record, nullptr), nullptr);
    jobject java = New("com/tesmo/TesmoClient/Meeting/TesmoMeeting", "(J)V", TesmoJniPointer(&meeting));
    jobject feedback = New("tesmo/jvmtest/RecordingCalendars$MeetingFeedback");
    ZelSharedPtr copy;
    // A second handle keeps the native feedback alive after its Java peer is destroyed, which the
    // last part of the test depends on.
    ZelSharedPtrConstructCopy(&copy, TesmoJniHandle(Pointer(feedback)));
    TesmoMeetingAttendee attendee;
    ASSERT_NE(TesmoMeetingAttendeeConstruct(&attendee, "Zo\xc3\xab", "", TESMO_ATTENDEEPARTICIPATIONROLE_Informational,
                                            TESMO_ATTENDEEPARTICIPATIONSTATUS_Delegated, nullptr),
              nullptr);
    // The new thread is not attached to the VM, so the handlers have to see to that themselves.
    // The join guarantees that both events are recorded before Heard is read.
    std::thread([&] {
        TesmoMeetingJniOnAttendeeAdded_(&copy, &meeting, &attendee);
        TesmoMeetingJniOnAttendeeRemoved_(&copy, nullptr, &attendee);
    }).join();
    const std::string who = "Zo\xc3\xab <> TESMO_ATTENDEEPARTICIPATIONROLE_Informational TESMO_ATTENDEEPARTICIPATIONSTATUS_Delegated";
    const std::string heard = Heard();
    // The first event's text goes on after " on ". That tail is cut off and left out of the
    // comparison.
    EXPECT_EQ(heard.substr(0, heard.find(" on ")), "MeetingAttendeeAdded m-7 " + who);
    EXPECT_EQ(heard.substr(heard.find('|') + 1), "MeetingAttendeeRemoved <none> " + who);
    jobject peer = HeardObject(0);
    EXPECT_TRUE(env_->IsSameObject(peer, java)) << "the meeting's live peer";
    // The handlers ran on another thread, and this one has to be attached still, or every later
    // use of env_ would be invalid.
    EXPECT_TRUE(Detached(vm_) == false) << "this thread stays as it was";
    ClearHeard();
    Destroy(feedback);
    // The native object is still held by copy, but its link to the Java peer has to be cleared, or
    // the next event would use a peer that is gone.
    EXPECT_EQ(TesmoMeetingFeedbackGetUserData(&copy), nullptr);
    std::thread([&] { TesmoMeetingJniOnAttendeeAdded_(&copy, &meeting, &attendee); }).join();
    EXPECT_EQ(Heard(), "");
    TesmoMeetingAttendeeDestruct(&attendee);
    ZelSharedPtrDestruct(&copy);
    for (jobject o : {peer, feedback}) env_->DeleteLocalRef(o);
    Destroy(java);
    env_->DeleteLocalRef(java);
    ZelSharedPtrDestruct(&meeting);
}

// A calendar from Java end to end: the manager's feedback hears the calendar it created from its
// creation thread (a new wrapper, as Java had none), the calendar connects with a form that comes
// back field by field behind the caller's, and the plug-in's reports reach the calendar
// feedback's peer; the calendar types go in and out as lists.
TEST_F(TesmoJniCalendarJvm, ACalendarIsCreatedConnectedAndReportsToItsJavaFeedback)
{
    // Declared first, so it is the last local to go and its function table outlives the calendar
    // and manager that use it.
    FakeCalendarPlugIn plugin;
    jobject managerFeedback = New("tesmo/jvmtest/RecordingCalendars$ManagerFeedback");
    jclass managerClass = TesmoJniGetClassTesmoCalendarManager();
    jobject manager = env_->NewObject(managerClass,
                              env_->GetMethodID(managerClass, "<init>", "(Lcom/tesmo/TesmoClient/CalendarManager/TesmoCalendarManagerFeedback;)V"),
                              managerFeedback);
    ASSERT_FALSE(env_->ExceptionCheck());
    // Borrowed from the Java manager and not destructed here. It may be used until that manager is
    // destroyed at the end.
    TesmoCalendarManager *native = TesmoJniHandle(Pointer(manager));
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(TesmoCalendarManagerRegisterCalendarService(native, "Outlook_2013", "TesmoCalendarPluginWrapper.dll"));
    // Marks the service as loaded with the fake's function table, so the fake takes the place of
    // the library named in the line above.
    ASSERT_TRUE(TesmoCalendarManagerSetServiceLoaded_(native, "Outlook_2013", plugin.table(), FakeCalendarPlugIn::Unload, nullptr));
    jobject calendarFeedback = New("tesmo/jvmtest/RecordingCalendars$CalendarFeedback");
    jstring service = TesmoJniString(env_, "Outlook_2013"), id = TesmoJniString(env_, "work"), request = TesmoJniString(env_, "r1");
    const char *kCreate = "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z";
    ASSERT_TRUE(CallBool(manager, "CreateCalendarInstance", kCreate, calendarFeedback, service, id, request));
    // The event comes from the manager's creation thread, so it may arrive after the call has
    // returned. Hence the wait, which shows what was heard if it fails.
    ASSERT_TRUE(WaitUntil([&] { return HeardCount() == 1; })) << Heard();
    EXPECT_EQ(Heard(), "CalendarCreated Outlook_2013 TESMO_CALENDARSERVICECODE_Ok r1");
    jobject heardManager = HeardObject(0), calendar = HeardObject(1);
    EXPECT_TRUE(env_->IsSameObject(heardManager, manager)) << "the manager's live peer";
    // Fatal, because nearly everything below calls this calendar.
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(env_->IsInstanceOf(calendar, TesmoJniGetClassTesmoCalendar()));
    EXPECT_EQ(CallText(calendar, "GetServiceType", "()Ljava/lang/String;"), "Outlook_2013");
    ClearHeard();

    // The form: two fields (options, texts beyond ASCII, every number) come back equal.
    jobject form = NewList();
    jobject user = NewField(20, 64, false, "user", {}, 1, 30, "TESMO_FORMFIELDTYPE_Text", "J\xc3\xb6rg \xf0\x9f\x98\x80", "TESMO_FORMFIELDTEXTWRAPMODE_Off");
    // Covers what the first field leaves out: a negative length, a true flag, an empty value, and
    // options of which one has a text beyond ASCII.
    jobject server = NewField(3, -1, true, "serv\xc3\xa9r", {{"eu", false}, {"\xe6\x9d\xb1\xe4\xba\xac", true}}, 7, 0, "TESMO_FORMFIELDTYPE_Select", "",
                              "TESMO_FORMFIELDTEXTWRAPMODE_Physical");
    Add(form, user);
    Add(form, server);
    // Taken before the call, because ConnectNative appends to the same list.
    const std::string fields = DescribeFields(form);
    jclass calendarClass = TesmoJniGetClassTesmoCalendar();
    jmethodID connect = env_->GetMethodID(calendarClass, "ConnectNative", "(JLjava/util/ArrayList;)Z");
    EXPECT_TRUE(env_->CallBooleanMethod(calendar, connect, Pointer(calendar), form));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(DescribeFields(form), fields + "|" + fields);
    // The list now holds four fields, the caller's at 0 and 1 and the new ones behind them, so
    // index 2 is the counterpart of user.
    jobject echoed = At(form, 2);
    EXPECT_FALSE(env_->IsSameObject(echoed, user)) << "new objects";
    // Both sides of the comparison above come from DescribeFields, so a field it read wrongly
    // would still match. The literal text rules that out.
    EXPECT_EQ(fields, "20,64,false,user,[],1,30,TESMO_FORMFIELDTYPE_Text,J\xc3\xb6rg \xf0\x9f\x98\x80,TESMO_FORMFIELDTEXTWRAPMODE_Off|"
                      "3,-1,true,serv\xc3\xa9r,[eu=false;\xe6\x9d\xb1\xe4\xba\xac=true;],7,0,TESMO_FORMFIELDTYPE_Select,,TESMO_FORMFIELDTEXTWRAPMODE_Physical");
    EXPECT_EQ(plugin.Calls().back(), "connect");
    // Connecting only starts the work. The state changes to connected once the plug-in reports its
    // result below.
    EXPECT_EQ(CallText(calendar, "GetServiceState", "()Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarState;"),
              "TESMO_CALENDARSTATE_Connecting");

    // The plug-in's reports, on its own thread.
    const std::vector<TesmoCalendarAttendeeRecord> who = {
        Attendee("Olga", "olga@example.test", TESMO_ATTENDEEPARTICIPATIONROLE_Chair, TESMO_ATTENDEEPARTICIPATIONSTATUS_Organized)};
    std::vector<TesmoCalendarMeetingRecord> records = {Meeting({"m-1", "", "", "Olga", "olga@example.test", "Weekly", "Room 4"}, nullptr, &who),
                                                       Meeting({"m-2", "", "", "Pat", "pat@example.test", "Review", ""})};
    // The empty list has a count of 0 but still points at the records, so the count has to decide
    // and not the pointer.
    const TesmoCalendarMeetingList two{2, records.data()}, none{0, records.data()};
    std::thread([&] {
        plugin.ReportConnect(TESMO_CALENDARSERVICECODE_Ok);
        plugin.ReportResults(TESMO_MEETINGSEARCHRESULT_OK, &two);
        plugin.ReportResults(TESMO_MEETINGSEARCHRESULT_NoRecords, &none);
        plugin.ReportEvent(nullptr);
        plugin.ReportCreated(&records[0]);
        plugin.ReportRemoved(&records[1]);
    }).join();
    const std::string heard = Heard();
    // The first four events are compared exactly and in order. The last two are searched for by
    // their beginning, as the created event's text goes on after the meeting's id.
    EXPECT_EQ(heard.substr(0, heard.find("|MeetingCreatedByService")),
              "ConnectResult Outlook_2013 TESMO_CALENDARSERVICECODE_Ok|GetMeetingsResult Outlook_2013 TESMO_MEETINGSEARCHRESULT_OK m-1 m-2|"
              "GetMeetingsResult Outlook_2013 TESMO_MEETINGSEARCHRESULT_NoRecords|MeetingEventNotification Outlook_2013 <none>");
    EXPECT_NE(heard.find("|MeetingCreatedByService Outlook_2013 m-1 "), std::string::npos) << heard;
    EXPECT_NE(heard.find("|MeetingRemovedByService Outlook_2013 m-2 TESMO_MEETINGACTIONRESULT_OK"), std::string::npos) << heard;
    // The recorder was cleared after the creation, so index 0 is now the first object heard from
    // the plug-in's reports.
    jobject reported = HeardObject(0);
    EXPECT_TRUE(env_->IsSameObject(reported, calendar)) << "the calendar's live peer";
    EXPECT_EQ(CallText(calendar, "GetServiceState", "()Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarState;"),
              "TESMO_CALENDARSTATE_Connected");

    // Requests the services do not offer are refused; a missing feedback and meeting pass as none.
    jstring text = TesmoJniString(env_, "x");
    const char *kRequest = "(JLcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;Ljava/lang/String;)Z";
    EXPECT_FALSE(env_->CallBooleanMethod(calendar, env_->GetMethodID(calendarClass, "CreateMeetingNative", kRequest), Pointer(calendar), nullptr,
                                         nullptr, text));
    ASSERT_FALSE(env_->ExceptionCheck());
    // The numbers are given as jint because they pass through a variable argument list, where
    // nothing converts them to the type Java expects.
    EXPECT_FALSE(CallBool(calendar, "GetMeetingsByMonth", "(IIILjava/lang/String;)Z", jint(2024), jint(5), jint(10), text));
    EXPECT_TRUE(CallBool(calendar, "SetRoomIdMatchString", "(Ljava/lang/String;)Z", text));

    // Calendar types: (Google, Default) comes back doubled; a text that names none is External.
    const char *kServices = "com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarManagerDefaultServices";
    jobject google = Constant(kServices, "TESMO_CALENDARMANAGERDEFAULTSERVICES_Google");
    jobject standard = Constant(kServices, "TESMO_CALENDARMANAGERDEFAULTSERVICES_Default");
    jclass mc = TesmoJniGetClassTesmoCalendarManager();
    jmethodID setTypes = env_->GetMethodID(mc, "SetCalendarTypesNative", "(JLjava/util/ArrayList;)Z");
    jmethodID getTypes = env_->GetMethodID(mc, "GetCalendarTypesNative", "(JLjava/util/ArrayList;)Z");
    jobject types = NewList();
    Add(types, google);
    Add(types, standard);
    // The list is read and then appended to: two types go in and four come out, the caller's two
    // still in front.
    EXPECT_TRUE(env_->CallBooleanMethod(manager, setTypes, Pointer(manager), types));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(Text(env_, types), "[TESMO_CALENDARMANAGERDEFAULTSERVICES_Google, TESMO_CALENDARMANAGERDEFAULTSERVICES_Default, "
                                 "TESMO_CALENDARMANAGERDEFAULTSERVICES_Google, TESMO_CALENDARMANAGERDEFAULTSERVICES_Default]");
    jobject unknown = NewList();
    // A string takes the place of a constant here. Its text matches no known name, so External is
    // appended for it, while the null beside it adds nothing: two go in, three come out.
    jstring nope = TesmoJniString(env_, "TESMO_CALENDARMANAGERDEFAULTSERVICES_Exchange");
    Add(unknown, nope);
    Add(unknown, nullptr);
    EXPECT_TRUE(env_->CallBooleanMethod(manager, setTypes, Pointer(manager), unknown));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(Text(env_, unknown), "[TESMO_CALENDARMANAGERDEFAULTSERVICES_Exchange, null, TESMO_CALENDARMANAGERDEFAULTSERVICES_External]");
    jobject empty = NewList();
    // The types set above do not come back here: the call succeeds and the list stays empty.
    EXPECT_TRUE(env_->CallBooleanMethod(manager, getTypes, Pointer(manager), empty));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(Size(empty), 0);

    // Two more handles of the manager come and go; it stays its first wrapper's.
    jobject copies[2];
    // Each wrapper gets a native handle of its own to the same manager, so destroying one must not
    // affect the others.
    for (jobject &c : copies) c = New("com/tesmo/TesmoClient/CalendarManager/TesmoCalendarManager", "(J)V", Pointer(manager));
    EXPECT_NE(Pointer(copies[0]), Pointer(copies[1]));
    for (jobject c : copies) {
        Destroy(c);
        env_->DeleteLocalRef(c);
    }
    // The manager still knows its Java peer. Had the destroyed copies cleared that link, its later
    // events would reach nobody.
    EXPECT_NE(TesmoCalendarManagerGetUserData(native), nullptr);

    // A null calendar must be accepted without an exception, and the real one follows.
    env_->CallVoidMethod(manager, env_->GetMethodID(mc, "DeleteCalendarInstance", "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;)V"),
                         nullptr);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->CallVoidMethod(manager, env_->GetMethodID(mc, "DeleteCalendarInstance", "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;)V"),
                         calendar);
    ASSERT_FALSE(env_->ExceptionCheck());
    // The calendar goes before its feedback and before the manager that made it. The local
    // references are deleted afterwards, since Destroy needs them.
    for (jobject o : {calendar, calendarFeedback, manager, managerFeedback}) Destroy(o);
    for (jobject o : {empty, static_cast<jobject>(nope), unknown, types, standard, google, static_cast<jobject>(text), reported, echoed, server,
                      user, form, heardManager, static_cast<jobject>(request), static_cast<jobject>(id), static_cast<jobject>(service),
                      calendar, calendarFeedback, manager, managerFeedback})
        env_->DeleteLocalRef(o);
}

// Seeded random form fields and attendees (random texts, nulls and foreign elements at each
// depth) through the converters: what Java gets back reads in as the same records.
TEST_F(TesmoJniCalendarJvm, RandomFormFieldsAndAttendeesCrossBothWaysUnchanged)
{
    // The fixed seed repeats the same sequence of numbers on every run, so the round number in a
    // message is enough to find a case again.
    std::mt19937 random(1229);
    // A std::string cannot be null, so a null is marked by a text that starts with the byte 1.
    // None of the pieces contains that byte, so a random text cannot be taken for the mark.
    const auto text = [&](bool nullable) -> std::string {
        static const char *const pieces[] = {"a", "Z", " ", "\xc3\xa9", "\xe6\x9d\xb1", "\xf0\x9f\x98\x80", "\"", "<", "0"};
        std::string s;
        const int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) s += pieces[random() % std::size(pieces)];
        return nullable && random() % 6 == 0 ? std::string("\x01null") : s;
    };
    for (int round = 0; round < 30; ++round) {
        // Local references made in a round are released together by PopLocalFrame, so the round
        // need not delete them and they do not pile up over 30 rounds.
        ASSERT_EQ(env_->PushLocalFrame(128), 0);
        jobject fields = NewList(), attendees = NewList();
        const int n = static_cast<int>(random() % 4);
        for (int i = 0; i < n; ++i) {
            // Of the five kinds, 0 is a null and 1 a foreign element. 2 to 4 build a real field
            // and attendee, so about three in five entries are real.
            const int kind = static_cast<int>(random() % 5);
            if (kind == 0) {
                Add(fields, nullptr);
                Add(attendees, nullptr);
                continue;
            }
            if (kind == 1) {
                jstring s = TesmoJniString(env_, "foreign");
                Add(fields, s);
                Add(attendees, s);
                continue;
            }
            std::vector<std::string> optionTexts;
            std::vector<Option> options;
            const int k = static_cast<int>(random() % 3);
            for (int o = 0; o < k; ++o) optionTexts.push_back(random() % 4 == 0 ? "*" : text(false));
            // The options point into optionTexts, so that vector must be complete first: a later
            // push_back could move the strings and leave the pointers dangling.
            for (const std::string &t : optionTexts) options.push_back({t.c_str(), random() % 2 == 0});
            const std::string name = text(true), value = text(true);
            // Returns a pointer into its argument, so it is used on name and value, which live to
            // the end of the round's entry, and not on a temporary.
            const auto orNull = [](const std::string &s) { return s == "\x01null" ? nullptr : s.c_str(); };
            // The generator gives 32 bits, so the casts reach negative numbers as well. The
            // divisors for the names must not be larger than the tables they index.
            jobject f = NewField(static_cast<int>(random()), static_cast<int>(random()), random() % 2 == 0, orNull(name), options,
                                 static_cast<int>(random()), static_cast<int>(random()),
                                 random() % 7 == 0 ? nullptr : kTesmoJniFormFieldTypeTable.names[random() % 6], orNull(value),
                                 random() % 7 == 0 ? nullptr : kTesmoJniFormFieldTextWrapModeTable.names[random() % 3]);
            Add(fields, f);
            jobject a = NewAttendee(orNull(name), orNull(value), random() % 7 == 0 ? nullptr : kTesmoJniAttendeeParticipationRoleTable.names[random() % 4],
                                    random() % 7 == 0 ? nullptr : kTesmoJniAttendeeParticipationStatusTable.names[random() % 9]);
            Add(attendees, a);
        }
        ZelVector_TesmoFormField v, back;
        ZelVector_TesmoFormFieldConstruct(&v, ZelAllocatorGetDefault());
        ZelVector_TesmoFormFieldConstruct(&back, ZelAllocatorGetDefault());
        // Nulls and foreign elements in the random input need not survive this first reading. So v
        // serves as the reference for the trip out and back, and the input itself is not compared.
        TesmoJniFormFieldsIn(env_, fields, &v);
        jobject out = NewList();
        ASSERT_TRUE(TesmoJniFormFieldsAppend(env_, out, &v));
        TesmoJniFormFieldsIn(env_, out, &back);
        EXPECT_EQ(Describe(back), Describe(v)) << round;
        // Compares the Java objects directly with v, so two errors in the converters that cancel
        // each other out cannot hide.
        EXPECT_EQ(DescribeFields(out), Describe(v)) << round;
        ZelVector_TesmoFormFieldDestruct(&back);
        ZelVector_TesmoFormFieldDestruct(&v);
        for (jint i = 0; i < Size(attendees); ++i) {
            jobject a = At(attendees, i);
            TesmoMeetingAttendee record;
            const bool read = TesmoJniAttendeeIn(env_, a, &record);
            // Reading must fail for exactly the null and the foreign elements. In that case there
            // is no record, so it is neither used nor destructed.
            EXPECT_EQ(read, a != nullptr && env_->IsInstanceOf(a, TesmoJniGetClassTesmoMeetingAttendee())) << round;
            if (read) {
                jobject again = TesmoJniAttendeeOut(env_, &record);
                EXPECT_EQ(DescribeAttendee(again), Describe(record)) << round;
                TesmoMeetingAttendee twice;
                ASSERT_TRUE(TesmoJniAttendeeIn(env_, again, &twice));
                EXPECT_EQ(Describe(twice), Describe(record));
                TesmoMeetingAttendeeDestruct(&twice);
                TesmoMeetingAttendeeDestruct(&record);
            }
        }
        env_->PopLocalFrame(nullptr);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
}

// Refused storage: every feedback's and the manager's construction gives 0 or a whole object with
// its peer, and the converters leave out what they cannot keep; nothing is left behind.
TEST_F(TesmoJniCalendarJvm, RefusedStorageLeavesNothingBehind)
{
    // Lets one loop test the three feedbacks, each with its pair of natives and the function that
    // gives its Java peer.
    struct Construct {
        const char *cls;
        jlong (*construct)(JNIEnv *, jobject);
        void (*destruct)(JNIEnv *, jclass, jlong);
        void *(*userData)(const ZelSharedPtr *);
    } const feedbacks[] = {
        {"com/tesmo/TesmoClient/Meeting/TesmoMeeting$TesmoMeetingFeedback", Java_com_tesmo_TesmoClient_Meeting_TesmoMeeting_00024TesmoMeetingFeedback_ConstructNative,
         Java_com_tesmo_TesmoClient_Meeting_TesmoMeeting_00024TesmoMeetingFeedback_DestructNative, TesmoMeetingFeedbackGetUserData},
        {"com/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarFeedback", Java_com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendarFeedback_ConstructNative,
         Java_com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendarFeedback_DestructNative, TesmoCalendarFeedbackGetUserData},
        {"com/tesmo/TesmoClient/CalendarManager/TesmoCalendarManagerFeedback",
         Java_com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManagerFeedback_ConstructNative,
         Java_com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManagerFeedback_DestructNative, TesmoCalendarManagerFeedbackGetUserData},
    };
    for (const Construct &c : feedbacks) {
        jclass cls = env_->FindClass(c.cls);
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            // AllocObject makes the object without running its Java constructor, so nothing is
            // constructed natively before the call under test, which gets the ledger's storage.
            jobject receiver = env_->AllocObject(cls);
            // The thread's allocator is switched to this round's ledger and must be set back
            // before the body ends, or later calls on this thread would go on using it.
            TesmoJniSetThreadAllocator_(ledger);
            const jlong pointer = c.construct(env_, receiver);
            if (pointer != 0) EXPECT_NE(c.userData(TesmoJniHandle(pointer)), nullptr) << c.cls;
            // Also called when the construction gave 0, so the native has to accept a zero
            // pointer.
            c.destruct(env_, cls, pointer);
            TesmoJniSetThreadAllocator_(nullptr);
            env_->DeleteLocalRef(receiver);
        });
        // At least two rounds show that the body did not pass at the first attempt without any
        // refusal.
        EXPECT_GE(rounds, 2u) << c.cls;
        env_->DeleteLocalRef(cls);
    }
    // The manager over a feedback of the default allocator.
    jobject feedback = New("tesmo/jvmtest/RecordingCalendars$ManagerFeedback");
    jclass managerClass = TesmoJniGetClassTesmoCalendarManager();
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        jobject receiver = env_->AllocObject(managerClass);
        TesmoJniSetThreadAllocator_(ledger);
        const jlong pointer = Java_com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManager_ConstructNative(env_, receiver, feedback);
        if (pointer != 0) EXPECT_NE(TesmoCalendarManagerGetUserData(TesmoJniHandle(pointer)), nullptr);
        Java_com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManager_DestructNative(env_, managerClass, pointer);
        TesmoJniSetThreadAllocator_(nullptr);
        env_->DeleteLocalRef(receiver);
    });
    EXPECT_GE(rounds, 2u);
    Destroy(feedback);
    env_->DeleteLocalRef(feedback);

    // The converters: a form of two fields and an attendee, on refused storage.
    jobject form = NewList();
    // Has two options inside it, so storage can also be refused within a nested list and not just
    // for the field itself.
    jobject a = NewField(1, 2, true, "name", {{"x", true}, {"y", false}}, 3, 4, "TESMO_FORMFIELDTYPE_Radio", "v", "TESMO_FORMFIELDTEXTWRAPMODE_Virtual");
    jobject b = NewField(0, 0, false, "", {}, 0, 0, "TESMO_FORMFIELDTYPE_Text", "w", "TESMO_FORMFIELDTEXTWRAPMODE_Off");
    Add(form, a);
    Add(form, b);
    jobject attendee = NewAttendee("Ann", "ann@example.test", "TESMO_ATTENDEEPARTICIPATIONROLE_Chair", "TESMO_ATTENDEEPARTICIPATIONSTATUS_None");
    const std::size_t converted = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoJniSetThreadAllocator_(ledger);
        ZelVector_TesmoFormField fields;
        ZelVector_TesmoFormFieldConstruct(&fields, ledger);
        TesmoJniFormFieldsIn(env_, form, &fields);
        // A field that cannot be kept is left out, so 0, 1 or 2 fields are all correct here. More
        // than the two given would not be.
        EXPECT_LE(ZelVector_TesmoFormFieldSize(&fields), 2u);
        ZelVector_TesmoFormFieldDestruct(&fields);
        TesmoMeetingAttendee record;
        // The record exists only if the reading succeeded, so it is destructed in that case alone.
        if (TesmoJniAttendeeIn(env_, attendee, &record)) TesmoMeetingAttendeeDestruct(&record);
        TesmoJniSetThreadAllocator_(nullptr);
    });
    EXPECT_GE(converted, 3u);
    // The input objects were made once and served every round, so their references are deleted
    // after the last one.
    for (jobject o : {attendee, b, a, form}) env_->DeleteLocalRef(o);
}

} // namespace
