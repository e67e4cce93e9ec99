// The application letting its last handles go inside the login report, against a Prosody of the
// test's own: the report runs inside the XMPP service's call out, so the user's destruction (the
// service's stop, and with the endpoint's last handle the stop of its work thread) is finished
// on a teardown thread, which the library's end waits for.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"

namespace {

// What the report saw and did, on the reporting thread.
struct Report {
    std::mutex m;
    std::condition_variable cv;
    bool heard = false;
    int result = -1;
    ZelThreadId thread{};
    bool dropEndpoint = false;
    TesmoUser user;
    TesmoEndpoint endpoint;
};
Report gReport;

void OnLoginLettingGo(TesmoUser *, TesmoUserLoginResult result, ZelBool)
{
    // The application's last handles go here; the report's own strong reference is the last.
    ZelSharedPtrDestruct(&gReport.user);
    if (gReport.dropEndpoint) ZelSharedPtrDestruct(&gReport.endpoint);
    std::lock_guard<std::mutex> lock(gReport.m);
    gReport.result = result;
    gReport.thread = ZelThreadIdGetCurrent();
    gReport.heard = true;
    gReport.cv.notify_all();
}
void OnLoggedOut(TesmoUser *, TesmoUserLogoutReason) {}
void OnStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason) {}
void OnToken(TesmoUser *, const ZelString *, TesmoUserTokenType) {}
void OnProxy(TesmoUser *) {}

// The records of the case, one a line with their threads, for a failure's message.
std::string Lines(const ZelLogCapture &log)
{
    std::string text;
    ZelUint level = 0;
    std::string message;
    for (std::size_t i = 0; log.Record(i, &level, &message); ++i) text += message + "\n";
    return text;
}

class ThreadsTesmoUserTeardown : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The test's own count: the log and its capture outlive the endpoints of each case.
        ASSERT_TRUE(TesmoEndpointInitialize());
        up_ = true;
    }
    void TearDown() override
    {
        if (up_) TesmoEndpointUninitialize();
        zeltest::ProsodyTest::TearDown();
    }
    bool up_ = false;
};

TEST_F(ThreadsTesmoUserTeardown, TheLastHandlesGoingInsideTheLoginReportAreReleasedOffTheReportingThread)
{
    struct Case {
        const char *name;
        const char *password;
        bool trustServer;
        bool dropEndpoint;
        bool loggedIn;
    };
    const Case cases[] = {
        {"a refused password, the user's last handle", "not-her-password", true, false, false},
        {"an untrusted server, the user's and the endpoint's last handles", "wonderland", false, true, false},
        {"a login, the user's and the endpoint's last handles", "wonderland", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log;
        {
            std::lock_guard<std::mutex> lock(gReport.m);
            gReport.heard = false;
            gReport.dropEndpoint = c.dropEndpoint;
        }
        ASSERT_NE(TesmoEndpointConstruct(&gReport.endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        ASSERT_NE(TesmoUserConstruct(&gReport.user, &gReport.endpoint, nullptr), nullptr);
        ASSERT_TRUE(TesmoUserSetCA(&gReport.user, nullptr, server->certPath().c_str(), nullptr));
        if (!c.trustServer) {
            // An empty authority list: the system's trust store does not know the test's certificate.
            auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&gReport.user));
            ASSERT_TRUE(TesmoTlsSettingsSetAuthorityList(&u->signalingTlsSettings, ""));
        }
        ASSERT_TRUE(TesmoUserLogin(&gReport.user, "alice@localhost", c.password, "localhost", server->c2sPort(), "xmpp", OnLoginLettingGo,
                                   OnLoggedOut, OnStatus, OnToken, OnProxy));
        {
            std::unique_lock<std::mutex> lock(gReport.m);
            ASSERT_TRUE(gReport.cv.wait_for(lock, std::chrono::seconds(60), [] { return gReport.heard; })) << server->log();
            EXPECT_EQ(gReport.result == TESMO_USERLOGINRESULT_OK, c.loggedIn) << gReport.result;
        }
        // The destruction starts once the report has returned; from its first line on, an
        // uninitialise waits for it. The endpoint kept by the test then stops its work thread,
        // and with it the service, as it goes.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("TesmoUserDestruct") == 1; })) << Lines(log);
        ASSERT_TRUE(TesmoEndpointInitialize());
        TesmoEndpointUninitialize();
        if (!c.dropEndpoint) ZelSharedPtrDestruct(&gReport.endpoint);
        ZelThreadId destroyer;
        ASSERT_TRUE(log.ThreadOf("TesmoUserDestruct", &destroyer));
        EXPECT_FALSE(ZelThreadIdEqual(&destroyer, &gReport.thread));
        EXPECT_EQ(log.Count("TesmoEndpointDestruct"), 1u);
        EXPECT_EQ(log.Count("Destructing ZelXmppService"), 1u);
        EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u);
    }
}

} // namespace
