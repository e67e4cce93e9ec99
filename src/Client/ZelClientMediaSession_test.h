// What the media session's tests share: an owner that counts the session's gathering and
// set-destination callbacks (any thread), descriptions of audio, video and application
// connections on given local addresses, and the media names a connection receives.
#ifndef ZEL_CLIENT_CLIENT_MEDIA_SESSION_TEST_H
#define ZEL_CLIENT_CLIENT_MEDIA_SESSION_TEST_H

#include <atomic>
#include <string>
#include <vector>

#include "Client/ZelClientMediaSession.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelTestSync.h"

namespace zeltest {

struct MediaSessionOwner {
    zeltest::Counter gathered, destinations;
    std::atomic<int> failures{0};

    void Install(ZelClientMediaSession *m)
    {
        ZelMutexLock(&m->connectionsMutex);
        m->ownerData = this;
        m->addressGatheringCompleteCallback = [](ZelClientMediaSession *, void *d) { static_cast<MediaSessionOwner *>(d)->gathered.Add(); };
        m->setDestinationCompleteCallback = [](ZelClientMediaSession *, ZelBool success, void *d) {
            auto *o = static_cast<MediaSessionOwner *>(d);
            if (!success) ++o->failures;
            o->destinations.Add();
        };
        ZelMutexUnlock(&m->connectionsMutex);
    }
};

struct MediaLine {
    ZelUint32 id;
    ZelMediaType type;
    const char *encoding;
};

inline const std::vector<MediaLine> &ThreeLines()
{
    static const std::vector<MediaLine> lines = {
        {1, ZEL_MEDIATYPE_Audio, "OPUS"}, {2, ZEL_MEDIATYPE_Video, "VP8"}, {3, ZEL_MEDIATYPE_Application, "H264"}};
    return lines;
}

// One description per line through the media connection kit: RTP and RTCP components on
// `address` (port 0: any), the line's encoding on payload type 96, feedback profile, the line's id
// and media type.
inline bool DescribeLines(ZelVector_ZelConnection *out, MediaConnectionBed &bed, const std::vector<MediaLine> &lines,
                          const std::string &address)
{
    ZelAllocator *heap = bed.heap();
    ZelVector_ZelConnectionConstruct(out, heap);
    for (const MediaLine &line : lines) {
        ZelMedia media;
        if (ZelMediaConstruct(&media, line.type, line.encoding, heap) == nullptr) return false;
        ZelMediaGetImpl(&media)->clockRate = line.type == ZEL_MEDIATYPE_Audio ? 48000 : 90000;
        ZelConnection c;
        bool ok = bed.Describe(&c, ZEL_CONNECTION_PROFILE_AVPF, {{96, media}}, {}, address.c_str());
        ZelMediaDestruct(&media);
        c.id = line.id;
        c.mediaType = line.type;
        ok = ok && ZelVector_ZelConnectionPushBack(out, &c);
        ZelConnectionDestruct(&c);
        if (!ok) return false;
    }
    return true;
}

// The encoding names a connection's local description receives, in order.
inline std::vector<std::string> ReceiveMediaNames(ZelMediaConnection *mc)
{
    std::vector<std::string> names;
    ZelVector_ZelMedia list;
    ZelVector_ZelMediaConstruct(&list, mc->impl->allocator);
    if (ZelMediaConnectionGetMediaList(mc, &list) == nullptr) {
        ZelVector_ZelMediaDestruct(&list);
        return {"(no list)"};
    }
    for (const ZelMedia *m = list.begin; m != list.end; ++m) names.emplace_back(ZelStringCStr(&ZelMediaGetImpl(m)->name));
    ZelVector_ZelMediaDestruct(&list);
    return names;
}

// Connects a to b's current connection descriptions, as two ends exchanging them would; false
// when b has other than `expected` descriptions or a refuses them.
inline bool ConnectToDescriptionsOf(ZelClientMediaSession *a, ZelClientMediaSession *b, ZelSizeT expected)
{
    ZelVector_ZelConnection remote;
    ZelVector_ZelConnectionConstruct(&remote, a->allocator);
    const bool ok = ZelClientMediaSessionGetConnections(b, &remote) && ZelVector_ZelConnectionSize(&remote) == expected &&
                    ZelClientMediaSessionConnect(a, &remote, false);
    ZelVector_ZelConnectionDestruct(&remote);
    return ok;
}

inline std::vector<ZelUint32> ConnectionIds(ZelClientMediaSession *m)
{
    std::vector<ZelUint32> ids;
    ZelMutexLock(&m->connectionsMutex);
    for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
        ids.push_back(e->connection.impl->connectionId);
    ZelMutexUnlock(&m->connectionsMutex);
    return ids;
}

// A session on loopback sockets with the three lines created and gathered: what the owners of
// sources (participants, registration) need to stand on.
class GatheredSession {
public:
    explicit GatheredSession(MediaConnectionBed &bed, ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        if (ZelClientMediaSessionConstruct(&session_, "localParticipantId", "localDisplayName", false, nullptr, nullptr, nullptr,
                                           bed.timerManager(), true, nullptr, 0, heap, nullptr) == nullptr)
            return;
        made_ = true;
        owner_.Install(&session_);
        ZelVector_ZelConnection lines;
        ok_ = DescribeLines(&lines, bed, ThreeLines(), "127.0.0.1:0") && ZelClientMediaSessionCreateConnections(&session_, &lines) &&
              ZelClientMediaSessionGatherAddresses(&session_) && owner_.gathered.Get() == 1;
        ZelVector_ZelConnectionDestruct(&lines);
    }
    ~GatheredSession()
    {
        if (made_) ZelClientMediaSessionDestruct(&session_);
    }
    GatheredSession(const GatheredSession &) = delete;
    GatheredSession &operator=(const GatheredSession &) = delete;
    bool ok() const { return ok_; }
    ZelClientMediaSession *get() { return &session_; }

private:
    ZelClientMediaSession session_;
    MediaSessionOwner owner_;
    bool made_ = false, ok_ = false;
};

} // namespace zeltest

#endif
