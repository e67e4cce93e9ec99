// link: zel_tesmoclient_jni zel_tesmoclient zel_base JNI::JVM
// A roster of 1000 contacts (two e-mails, a telephone, two groups, names and states each) turned
// into Java TesmoContact objects by the binding's converter, which looks every class member up at
// each conversion, against the least any binding does for the same objects: one NewObject per
// contact and per entry and field sets through ids looked up once before the loop. Reported: the
// converter's time / the peer's time.
// Run: taskset -c N build/bench/bench/TesmoJniContact_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>
#include <tuple>

#include "Os/ZelMemory.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniContact.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniClassCache.h"
#include "ZelBenchJvm.h"

namespace {

// The roster is one contact record converted this many times, so both benchmarks see identical
// data. The count also enters SetItemsProcessed, which makes the reported rate one of contacts and
// not of rosters.
constexpr int kContacts = 1000;

// Holds the JVM and the contact that both benchmarks convert. An empty error means that the setup
// went through; after a failure the constructor returns early with contact not constructed, so
// Ready has to be asked before env or contact is used.
struct Fixture {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    TesmoContact contact{};
    std::string error;

    Fixture()
    {
        if (!zelbench::StartJvm("tesmo/jvmtest/RecordingCalls.class", &vm, &env, &error)) return;
        // The binding is linked into this program and not loaded by Java, so its JNI_OnLoad is
        // called by hand, before the converter or the class accessors are used. A return value
        // other than this version counts as a failure.
        if (JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6) {
            error = "the API classes did not load";
            return;
        }
        ZelAllocator *a = ZelAllocatorGetDefault();
        TesmoContactConstruct(&contact, "bob@example.test", a);
        ZelStringAssignCStr(&contact.name, "Bob Builder");
        ZelStringAssignCStr(&contact.nickname, "bob");
        ZelStringAssignCStr(&contact.presenceStatus, "at work");
        for (const char *g : {"friends", "work"}) {
            ZelString s;
            ZelStringConstructCStr(&s, g, a);
            ZelVector_ZelStringPushBack(&contact.groups, &s);
            ZelStringDestruct(&s);
        }
        for (const char *v : {"bob@example.test", "bob@home.example", "+1 555 0100"}) {
            // The entry is built member by member: value and types are both constructed before the
            // push, as TesmoContactPropertyDestruct takes the whole record afterwards.
            TesmoContactProperty p;
            ZelStringConstructCStr(&p.value, v, a);
            ZelVector_ZelStringConstruct(&p.types, a);
            ZelString t;
            ZelStringConstructCStr(&t, "work", a);
            ZelVector_ZelStringPushBack(&p.types, &t);
            ZelStringDestruct(&t);
            // The leading plus sign tells the telephone number from the addresses, so of the three
            // values two go to emails and one to telephones.
            ZelVector_TesmoContactPropertyPushBack(v[0] == '+' ? &contact.telephones : &contact.emails, &p);
            TesmoContactPropertyDestruct(&p);
        }
        contact.presenceState = TESMO_CONTACTPRESENCESTATE_Available;
        contact.subscriptionState = TESMO_CONTACTSUBSCRIPTIONSTATE_Subscribed;
    }
};

Fixture &Jvm()
{
    // Built at the first call and kept to the end of the process, so one JVM serves both
    // benchmarks. A JNIEnv is valid on its own thread alone; the benchmarks are registered without
    // further threads and so share the one that started the JVM.
    static Fixture f;
    return f;
}

bool Ready(benchmark::State &state)
{
    if (!Jvm().error.empty()) {
        state.SkipWithError(Jvm().error.c_str());
        return false;
    }
    return true;
}

void BM_ContactToJava(benchmark::State &state)
{
    if (!Ready(state)) return;
    JNIEnv *env = Jvm().env;
    for (auto _ : state) {
        // The reference is dropped at once: control does not return to Java between the turns, so
        // local references would pile up and keep every converted contact reachable for the
        // collector.
        for (int i = 0; i < kContacts; ++i) env->DeleteLocalRef(TesmoContactToJava_(env, &Jvm().contact));
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ContactToJava)->Unit(benchmark::kMillisecond);

// The peer: the same objects and values, the member ids taken once.
void BM_PlainNewObjectAndFieldSets(benchmark::State &state)
{
    if (!Ready(state)) return;
    JNIEnv *env = Jvm().env;
    const TesmoContact &c = Jvm().contact;
    jclass contactClass = TesmoJniGetClassTesmoContact(), propertyClass = TesmoJniGetClassTesmoContactProperty();
    jclass listClass = env->FindClass("java/util/ArrayList");
    jmethodID newContact = env->GetMethodID(contactClass, "<init>", "()V");
    // The constructor takes a contact as its argument, so an entry cannot be made before its
    // contact; entries receives that object as owner.
    jmethodID newProperty = env->GetMethodID(propertyClass, "<init>", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;)V");
    jmethodID newList = env->GetMethodID(listClass, "<init>", "()V"), add = env->GetMethodID(listClass, "add", "(Ljava/lang/Object;)Z");
    const char *list = "Ljava/util/ArrayList;", *text = "Ljava/lang/String;";
    jfieldID emails = env->GetFieldID(contactClass, "emails", list), groups = env->GetFieldID(contactClass, "groups", list);
    jfieldID telephones = env->GetFieldID(contactClass, "telephones", list);
    // strings and values run in parallel: index k must mean the same member in both, so a text
    // added to one goes into the other at the same place. The loop below takes its bound from
    // values.
    jfieldID strings[] = {env->GetFieldID(contactClass, "handle", text), env->GetFieldID(contactClass, "id", text),
                          env->GetFieldID(contactClass, "name", text), env->GetFieldID(contactClass, "nickname", text),
                          env->GetFieldID(contactClass, "photo", text), env->GetFieldID(contactClass, "presenceStatus", text)};
    jfieldID presence = env->GetFieldID(contactClass, "presenceState", "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;");
    jfieldID publication =
        env->GetFieldID(contactClass, "publicationState", "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactSubscriptionState;");
    jfieldID subscription =
        env->GetFieldID(contactClass, "subscriptionState", "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactSubscriptionState;");
    jfieldID timestamp = env->GetFieldID(contactClass, "timestamp", "J");
    jfieldID types = env->GetFieldID(propertyClass, "types", list), value = env->GetFieldID(propertyClass, "value", text);
    const ZelString *values[] = {&c.handle, &c.id, &c.name, &c.nickname, &c.photo, &c.presenceStatus};
    auto stringList = [&](const ZelVector_ZelString *v) {
        jobject l = env->NewObject(listClass, newList);
        for (const ZelString *s = v->begin; s != v->end; ++s) {
            jstring j = env->NewStringUTF(ZelStringCStr(s));
            env->CallBooleanMethod(l, add, j);
            env->DeleteLocalRef(j);
        }
        return l;
    };
    // For one contact the two calls of this make three property objects and five lists, two of
    // entries and three of types. References are deleted once their object is stored, so at most
    // five made in the loop are alive together: contact, entry list, entry, types list and a
    // string. JNI guarantees room for sixteen.
    auto entries = [&](jobject owner, const ZelVector_TesmoContactProperty *v) {
        jobject l = env->NewObject(listClass, newList);
        for (const TesmoContactProperty *p = v->begin; p != v->end; ++p) {
            jobject e = env->NewObject(propertyClass, newProperty, owner);
            jobject t = stringList(&p->types);
            env->SetObjectField(e, types, t);
            env->DeleteLocalRef(t);
            jstring s = env->NewStringUTF(ZelStringCStr(&p->value));
            env->SetObjectField(e, value, s);
            env->DeleteLocalRef(s);
            env->CallBooleanMethod(l, add, e);
            env->DeleteLocalRef(e);
        }
        return l;
    };
    for (auto _ : state) {
        for (int i = 0; i < kContacts; ++i) {
            jobject o = env->NewObject(contactClass, newContact);
            for (auto [field, of] : {std::pair{emails, &c.emails}, std::pair{telephones, &c.telephones}}) {
                jobject l = entries(o, of);
                env->SetObjectField(o, field, l);
                env->DeleteLocalRef(l);
            }
            jobject g = stringList(&c.groups);
            env->SetObjectField(o, groups, g);
            env->DeleteLocalRef(g);
            for (size_t k = 0; k < std::size(values); ++k) {
                jstring s = env->NewStringUTF(ZelStringCStr(values[k]));
                env->SetObjectField(o, strings[k], s);
                env->DeleteLocalRef(s);
            }
            using ToJava = jobject (*)(JNIEnv *, int);
            // The converter functions share one signature, so a table of field, value and function
            // covers the three enum members. publication and subscription have the same enum type
            // and thus the same function. Unlike the ids, the enum objects are fetched anew for
            // every contact.
            for (auto [field, stateValue, toJava] :
                 {std::tuple<jfieldID, int, ToJava>{presence, int(c.presenceState), TesmoContactPresenceStateToJava_},
                  std::tuple<jfieldID, int, ToJava>{publication, int(c.publicationState), TesmoContactSubscriptionStateToJava_},
                  std::tuple<jfieldID, int, ToJava>{subscription, int(c.subscriptionState), TesmoContactSubscriptionStateToJava_}}) {
                jobject e = toJava(env, stateValue);
                env->SetObjectField(o, field, e);
                env->DeleteLocalRef(e);
            }
            env->SetLongField(o, timestamp, c.timestamp);
            env->DeleteLocalRef(o);
        }
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
    // FindClass returned listClass as a local reference of this function, so it is released here;
    // the other two classes came from the binding's accessors and are left to it.
    env->DeleteLocalRef(listClass);
}
BENCHMARK(BM_PlainNewObjectAndFieldSets)->Unit(benchmark::kMillisecond);

} // namespace
