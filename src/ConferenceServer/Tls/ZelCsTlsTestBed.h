// The TLS transport over the real TCP transport, whose engine runs on a conference-server socket
// engine thread, and a receiver that records what the transport tells its user.
#ifndef ZEL_CONFERENCESERVER_TLS_CS_TLS_TEST_BED_H
#define ZEL_CONFERENCESERVER_TLS_CS_TLS_TEST_BED_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelTcpTransport.h"
#include "common/ZelTestSync.h"

namespace zeltest {

// A string of the system's own for a setter (the address takes copies).
struct TlsText {
    ZelString s;
    explicit TlsText(const std::string &text)
    {
        ZelStringConstructCStrLen(&s, text.data(), static_cast<ZelUint>(text.size()), ZelAllocatorGetDefault());
    }
    ~TlsText() { ZelStringDestruct(&s); }
    TlsText(const TlsText &) = delete;
    TlsText &operator=(const TlsText &) = delete;
    const ZelString *get() const { return &s; }
    const ZelString *operator&() const { return &s; }
};

class TlsBed {
public:
    explicit TlsBed(ZelTimerManager *tm = nullptr)
    {
        EXPECT_TRUE(ZelCsTlsInitialize());
        engineUp_ = ZelCsSocketEngineConstruct(&engine_, "TlsTestEngine", ZelThreadGetPriorityNormal());
        EXPECT_TRUE(engineUp_);
        if (!engineUp_) return;
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine_)};
        tcpUp_ = ZelTcpTransportConstruct(&tcp_, engines, 1, ZelAllocatorGetDefault()) != nullptr;
        EXPECT_TRUE(tcpUp_);
        if (!tcpUp_) return;
        tlsUp_ = ZelCsTlsTransportConstruct(&tls_, nullptr, ZelTcpTransportGetTransport(&tcp_), tm, ZelAllocatorGetDefault()) != nullptr;
        EXPECT_TRUE(tlsUp_);
    }
    // Sockets are destroyed first.
    ~TlsBed()
    {
        if (tlsUp_) ZelCsTlsTransportDestruct(&tls_);
        if (engineUp_) ZelCsSocketEngineStop(&engine_);
        if (tcpUp_) ZelTcpTransportDestruct(&tcp_);
        if (engineUp_) ZelCsSocketEngineDestruct(&engine_);
        ZelCsTlsUninitialize();
    }
    TlsBed(const TlsBed &) = delete;
    TlsBed &operator=(const TlsBed &) = delete;
    bool up() const { return tlsUp_; }
    ZelTransport *T() { return ZelCsTlsTransportGetTransport(&tls_); }
    ZelCsTlsTransport *tls() { return &tls_; }
    // The base transport (its send queue limit holds for the connections made after it is set).
    ZelTcpTransport *tcp() { return &tcp_; }
    bool Address(ZelTransportAddress *a, const std::string &text)
    {
        return ZelTransportAddressConstructFromString(a, T(), text.data(), text.size()) != nullptr;
    }
    // The number of incoming connections still in their handshake.
    int Accepting()
    {
        ZelMutexLock(&tls_.mutex);
        int n = 0;
        for (ZelCsTlsAcceptEntry *e = tls_.acceptNewest; e != nullptr; e = e->older) ++n;
        ZelMutexUnlock(&tls_.mutex);
        return n;
    }

private:
    ZelCsSocketEngine engine_{};
    ZelTcpTransport tcp_{};
    ZelCsTlsTransport tls_{};
    bool engineUp_ = false, tcpUp_ = false, tlsUp_ = false;
};

// What the transport told its user. The first member is the receiver handed to Start.
struct TlsRecorder {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{&NewConnection, nullptr, nullptr, &ConnectComplete, &ConnectionClosed, &ProcessData, nullptr};

    std::mutex m;
    std::condition_variable cv;
    int completes = 0;
    bool success = false;
    ZelUint32 status = 0;
    int closes = 0;
    ZelUint32 closedStatus = 0;
    std::string data;
    std::vector<ZelUint> pieces;
    std::vector<ZelTransportConnection *> accepted;
    bool acceptNew = true;
    // Run on the engine thread after a piece was recorded (outside the lock).
    std::function<void(ZelTransportConnection *)> onData;
    // Run on the engine thread after a connect outcome was recorded (outside the lock).
    std::function<void()> onComplete;
    // Run on the engine thread after a close was recorded (outside the lock).
    std::function<void(ZelTransportConnection *)> onClose;

    ZelTransportReceiver *receiver() { return &table; }

    template <typename P> bool WaitFor(P predicate)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return predicate(); });
    }
    bool WaitComplete() { return WaitFor([this] { return completes > 0; }); }
    bool WaitData(std::size_t n) { return WaitFor([&] { return data.size() >= n; }); }
    bool WaitClosed() { return WaitFor([this] { return closes > 0; }); }

private:
    static TlsRecorder *Of(ZelTransportReceiver *r) { return reinterpret_cast<TlsRecorder *>(r); }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        TlsRecorder *self = Of(r);
        std::lock_guard<std::mutex> lock(self->m);
        if (!self->acceptNew) {
            self->accepted.push_back(nullptr);
            self->cv.notify_all();
            return nullptr;
        }
        self->accepted.push_back(c);
        self->cv.notify_all();
        return self;
    }
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success, ZelSocketStatus status)
    {
        TlsRecorder *self = Of(r);
        std::function<void()> after;
        {
            std::lock_guard<std::mutex> lock(self->m);
            ++self->completes;
            self->success = success;
            self->status = static_cast<ZelUint32>(status);
            after = self->onComplete;
            self->cv.notify_all();
        }
        if (after) after();
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus status)
    {
        TlsRecorder *self = Of(r);
        std::function<void(ZelTransportConnection *)> after;
        {
            std::lock_guard<std::mutex> lock(self->m);
            ++self->closes;
            self->closedStatus = static_cast<ZelUint32>(status);
            after = self->onClose;
            self->cv.notify_all();
        }
        if (after) after(c);
    }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length,
                            ZelBool, const struct ZelSocketPacketInfo *)
    {
        TlsRecorder *self = Of(r);
        std::function<void(ZelTransportConnection *)> after;
        {
            std::lock_guard<std::mutex> lock(self->m);
            self->data.append(reinterpret_cast<const char *>(bytes), length);
            self->pieces.push_back(length);
            after = self->onData;
        }
        if (after) after(c);
        std::lock_guard<std::mutex> lock(self->m);
        self->cv.notify_all();
    }
};

} // namespace zeltest

#endif
