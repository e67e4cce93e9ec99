// What the session's two source files share: the log file names, the session behind an RTP
// session's user data, a snapshot of the connection handles, and the pending-address step that
// both the progress callbacks and the connect path end with.
#ifndef ZEL_CLIENT_CLIENT_MEDIA_SESSION_INTERNAL_H
#define ZEL_CLIENT_CLIENT_MEDIA_SESSION_INTERNAL_H

#include "Client/ZelClientMediaSession.h"

namespace zel::mediasession {

constexpr const char *kSessionFile = "Client/ZelClientMediaSession";

using Locked = zel::MutexLock;

// A handle on the connection whose RTP session calls, and its session; both empty when the
// connection is going or belongs to no session.
class CallingConnection {
public:
    explicit CallingConnection(ZelRtpSession *rtp)
    {
        auto *impl = static_cast<ZelMediaConnectionImpl *>(rtp->userData);
        if (impl == nullptr || ZelMediaConnectionConstructWithImpl(&handle_, impl) == nullptr) return;
        made_ = true;
        session_ = static_cast<ZelClientMediaSession *>(impl->owner);
    }
    ~CallingConnection()
    {
        if (made_) ZelMediaConnectionDestruct(&handle_);
    }
    CallingConnection(const CallingConnection &) = delete;
    CallingConnection &operator=(const CallingConnection &) = delete;
    ZelClientMediaSession *session() const { return session_; }
    ZelMediaConnection *handle() { return &handle_; }
    ZelMediaConnectionImpl *impl() const { return handle_.impl; }

private:
    ZelMediaConnection handle_{};
    ZelClientMediaSession *session_ = nullptr;
    bool made_ = false;
};

// Counted copies of the session's connection handles, taken under connectionsMutex.
class Snapshot {
public:
    explicit Snapshot(ZelClientMediaSession *m);
    ~Snapshot() { ZelVector_ZelMediaConnectionDestruct(&handles_); }
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    bool ok() const { return ok_; }
    ZelMediaConnection *begin() const { return handles_.begin; }
    ZelMediaConnection *end() const { return handles_.end; }
    ZelSizeT size() const { return ZelVector_ZelMediaConnectionSize(&handles_); }

private:
    ZelVector_ZelMediaConnection handles_;
    bool ok_ = true;
};

// Takes the buffered local addresses when ICE has gone idle (under connectionsMutex); true when
// out holds some to apply after the lock.
bool TakePendingLocalAddresses(ZelClientMediaSession *m, ZelVector_ZelTransportAddress *out);
void ApplyPendingLocalAddresses(ZelClientMediaSession *m);

} // namespace zel::mediasession

#endif
