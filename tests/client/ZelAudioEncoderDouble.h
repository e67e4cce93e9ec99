// An audio encoder double for the sender's tests: it counts the encoders made and destroyed, and
// its join can be held on a gate so that a test can overlap codec selections deterministically.
// Register it with its own table as the registration word (Table()).
#ifndef ZEL_TESTS_CLIENT_AUDIO_ENCODER_DOUBLE_H
#define ZEL_TESTS_CLIENT_AUDIO_ENCODER_DOUBLE_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "common/ZelTestSync.h"

namespace zeltest {

class AudioEncoderDouble {
public:
    static AudioEncoderDouble &Get()
    {
        static AudioEncoderDouble instance;
        return instance;
    }
    static const ZelAudioEncoderPlugIn *Table()
    {
        static const ZelAudioEncoderPlugIn table = [] {
            ZelAudioEncoderPlugIn t{};
            t.construct = Construct;
            t.destruct = Destruct;
            t.processFrame = [](ZelClientPlugInHost *, const ZelMediaFrame *) -> ZelBool {
                if (Get().onFrame) Get().onFrame();
                return true;
            };
            t.processFir = [](ZelClientPlugInHost *) { ++Get().firs; };
            t.join = Join;
            return t;
        }();
        return &table;
    }
    static void *Word() { return const_cast<ZelAudioEncoderPlugIn *>(Table()); }
    void Reset()
    {
        made = 0;
        destroyed = 0;
        firs = 0;
        joinGate = nullptr;
        joining = nullptr;
        onFrame = nullptr;
    }
    // The next join opens `entered` and waits for `release`.
    void HoldNextJoin(Gate *entered, Gate *release)
    {
        joining = entered;
        joinGate = release;
    }

    std::atomic<int> made{0}, destroyed{0}, firs{0}; // firs: intra requests the encoders were handed
    std::function<void()> onFrame; // run by every frame handed to an encoder; set while none runs

private:
    static ZelClientPlugInHost *Construct(const ZelAudioPlugInSource *, const ZelMedia *media, void *host, ZelUintPtr word,
                                          ZelAllocator *)
    {
        auto *h = new ZelClientPlugInHost{};
        ZelMediaConstructCopy(&h->media, media);
        ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE);
        h->useCount = 1;
        h->operations = reinterpret_cast<const void *>(word);
        h->host = host;
        ++Get().made;
        return h;
    }
    static void Destruct(ZelClientPlugInHost *h)
    {
        ZelMediaDestruct(&h->media);
        ZelMutexDestruct(&h->mutex);
        delete h;
        ++Get().destroyed;
    }
    static void Join(ZelClientPlugInHost *)
    {
        AudioEncoderDouble &self = Get();
        Gate *release = self.joinGate.exchange(nullptr);
        if (release == nullptr) return;
        self.joining.load()->Open();
        EXPECT_TRUE(release->Wait());
    }

    std::atomic<Gate *> joinGate{nullptr}, joining{nullptr};
};

} // namespace zeltest

#endif
