// What the tests of participants, sources and their owners share: source lists written as
// tables, an owner object behind a shared handle that records, in order and from any thread,
// every acquire and release its life tokens run, and a fixture with a gathered media session on
// loopback for the participants to register their sources with.
#ifndef ZEL_CLIENT_REMOTE_PARTICIPANT_TEST_H
#define ZEL_CLIENT_REMOTE_PARTICIPANT_TEST_H

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelRemoteParticipant.h"
#include "Client/ZelUser_test.h"

namespace zeltest {

struct SourceLine {
    const char *id;
    ZelSourceType type;
    ZelUint32 primarySsrc;
    const char *name = "";
    ZelUint32 secondarySsrc = 0; // 0: none
};

// A vector of source descriptions, one per line.
class SourceList {
public:
    SourceList(std::initializer_list<SourceLine> lines = {}, ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        ZelVector_ZelSourceConstruct(&list_, heap);
        for (const SourceLine &l : lines) {
            ZelString id;
            ZelStringConstructCStr(&id, l.id, heap);
            ZelSource s;
            if (ZelSourceConstruct(&s, l.type, &id, heap) != nullptr) {
                ZelStringAssignCStr(&s.name, l.name);
                s.ssrcMaps.begin->primarySsrc = l.primarySsrc;
                if (l.secondarySsrc != 0) ZelSourceSetSecondarySsrc(&s, l.secondarySsrc);
                ok_ = ZelVector_ZelSourcePushBack(&list_, &s) && ok_;
                ZelSourceDestruct(&s);
            } else {
                ok_ = false;
            }
            ZelStringDestruct(&id);
        }
    }
    ~SourceList() { ZelVector_ZelSourceDestruct(&list_); }
    SourceList(const SourceList &) = delete;
    SourceList &operator=(const SourceList &) = delete;
    bool ok() const { return ok_; }
    const ZelVector_ZelSource *get() const { return &list_; }

private:
    ZelVector_ZelSource list_;
    bool ok_ = true;
};

class LifeOwner {
public:
    ~LifeOwner() { Drop(); }
    // The owner object's first strong handle.
    bool Make()
    {
        auto *object = new Object{this};
        if (ZelSharedPtrConstruct(&handle, object, ZelAllocatorGetDefault(), [](void *o, ZelAllocator *) { delete static_cast<Object *>(o); }) ==
            nullptr) {
            delete object;
            return false;
        }
        return true;
    }
    void Drop() { ZelSharedPtrReset(&handle); }

    std::string Joined() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const std::string &e : events_) all += (all.empty() ? "" : " ") + e;
        return all;
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Every acquire has had its release, each once, and each release came after its acquire,
    // lives of one name overlapping: a copy that a callback on another thread still holds
    // delays the release of a source's old life past the start of its next one.
    bool Balanced() const
    {
        static const std::map<std::string, std::string> pairs = {
            {"connect", "disconnect"}, {"mediaOn", "mediaOff"}, {"added", "removed"}, {"remoteOn", "remoteOff"}, {"sourceAdded", "sourceRemoved"}};
        std::map<std::string, int> open;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string &e : events_) {
            const std::string kind = e.substr(0, e.find('('));
            const std::string arg = e.find('(') == std::string::npos ? "" : e.substr(e.find('('));
            bool matched = false;
            for (const auto &[on, off] : pairs) {
                if (kind == on) ++open[on + arg];
                if (kind == off && --open[on + arg] < 0) return false;
                matched = matched || kind == on || kind == off;
            }
            if (!matched) return false;
        }
        for (const auto &[k, n] : open)
            if (n != 0) return false;
        return true;
    }
    // Every acquire has had its release, each once, one life of a name at a time.
    bool Paired() const
    {
        static const std::map<std::string, std::string> pairs = {
            {"connect", "disconnect"}, {"mediaOn", "mediaOff"}, {"added", "removed"}, {"remoteOn", "remoteOff"}, {"sourceAdded", "sourceRemoved"}};
        std::map<std::string, int> open;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string &e : events_) {
            const std::string kind = e.substr(0, e.find('('));
            const std::string arg = e.find('(') == std::string::npos ? "" : e.substr(e.find('('));
            bool matched = false;
            for (const auto &[on, off] : pairs) {
                if (kind == on && ++open[on + arg] != 1) return false;
                if (kind == off && --open[on + arg] != 0) return false;
                matched = matched || kind == on || kind == off;
            }
            if (!matched) return false;
        }
        for (const auto &[k, n] : open)
            if (n != 0) return false;
        return true;
    }

    static void Connect(void *o) { Of(o)->Note("connect"); }
    static void Disconnect(void *o) { Of(o)->Note("disconnect"); }
    static void MediaOn(void *o) { Of(o)->Note("mediaOn"); }
    static void MediaOff(void *o) { Of(o)->Note("mediaOff"); }
    static void Added(const ZelRemoteParticipant *p, void *o) { Of(o)->Note("added", ZelRemoteParticipantGetIdCStr(p)); }
    static void Removed(const ZelRemoteParticipant *p, void *o) { Of(o)->Note("removed", ZelRemoteParticipantGetIdCStr(p)); }
    static void RemoteOn(const ZelRemoteParticipantLifeImpl *l, void *o) { Of(o)->Note("remoteOn", ZelRemoteParticipantGetIdCStr(&l->participant)); }
    static void RemoteOff(const ZelRemoteParticipantLifeImpl *l, void *o)
    {
        Of(o)->Note("remoteOff", ZelRemoteParticipantGetIdCStr(&l->participant));
    }
    static void SourceAdded(const ZelRemoteSource *s, void *o) { Of(o)->Note("sourceAdded", ZelStringCStr(&ZelRemoteSourceGetSourceConst(s)->id)); }
    static void SourceRemoved(const ZelRemoteSource *s, void *o)
    {
        Of(o)->Note("sourceRemoved", ZelStringCStr(&ZelRemoteSourceGetSourceConst(s)->id));
    }

    ZelSharedPtr handle{};

private:
    struct Object {
        LifeOwner *recorder;
    };
    static LifeOwner *Of(void *o) { return static_cast<Object *>(o)->recorder; }
    void Note(const char *what, const char *arg = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(arg != nullptr ? std::string(what) + "(" + arg + ")" : what);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class ParticipantTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeClientOnce(); }
    void SetUp() override
    {
        bed = std::make_unique<MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
        session = std::make_unique<GatheredSession>(*bed);
        ASSERT_TRUE(session->ok());
    }
    void TearDown() override
    {
        session.reset();
        bed.reset();
    }
    // A participant named `name` (empty: the construction's own choice) on the fixture's session
    // or on `on`.
    bool Make(ZelRemoteParticipant *out, const char *id, const SourceList &sources, const char *name = "",
              ZelAllocator *heap = ZelAllocatorGetDefault(), const ZelContact *contact = nullptr, ZelClientMediaSession *on = nullptr)
    {
        ZelString idText, nameText;
        ZelStringConstructCStr(&idText, id, heap);
        ZelStringConstructCStr(&nameText, name, heap);
        const bool ok = ZelRemoteParticipantImplConstruct(out, &idText, &nameText, nullptr, contact, false, sources.get(),
                                                          on != nullptr ? on : session->get(), &opsField, heap) != nullptr;
        ZelStringDestruct(&idText);
        ZelStringDestruct(&nameText);
        return ok;
    }
    // The session's receiver of the source id with one use, or null.
    ZelClientReceiver *Receiver(const char *id)
    {
        ZelString text;
        ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
        ZelClientReceiver *r = ZelClientMediaSessionFindReceiverById(session->get(), &text);
        ZelStringDestruct(&text);
        return r;
    }
    bool Registered(const char *id)
    {
        ZelClientReceiver *r = Receiver(id);
        if (r != nullptr) ZelClientReceiverRelease(r);
        return r != nullptr;
    }
    // Takes every source out of the participant (and the session) and drops them.
    static void DropSources(const ZelRemoteParticipant *p)
    {
        ZelVector_ZelRemoteSource gone;
        ZelVector_ZelRemoteSourceConstruct(&gone, ZelAllocatorGetDefault());
        ZelRemoteParticipantRemoveSources(p, &gone);
        ZelVector_ZelRemoteSourceDestruct(&gone);
    }

    std::unique_ptr<MediaConnectionBed> bed;
    std::unique_ptr<GatheredSession> session;
    ZelRemoteSourceOps ops{};
    const ZelRemoteSourceOps *opsField = &ops;
};

} // namespace zeltest

#endif
