// What the tests of participants, sources and their owners share: source lists written as
// tables, and an owner object behind a shared handle that records, in order and from any thread,
// every acquire and release its life tokens run.
#ifndef ZEL_CLIENT_REMOTE_PARTICIPANT_TEST_H
#define ZEL_CLIENT_REMOTE_PARTICIPANT_TEST_H

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelRemoteParticipant.h"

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
    // Every acquire has had its release, each once.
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

} // namespace zeltest

#endif
