// The HTTP client over the real TCP transport against Python's http.server: sized and chunked
// bodies arriving in many pieces, a head split byte by byte, several requests on one connection.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "Os/ZelMemory.h"
#include "Web/ZelHttpClient.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTcpTestBed.h"
#include "common/ZelRequirePeer.h"
#include "Web/ZelWeb.h"

namespace {

// Bytes run 3, 10, 17 and so on, and repeat only every 251 positions. A piece that is lost,
// doubled or out of place therefore shows, unless the shift is a multiple of 251: a shift by 4096
// moves the pattern by 80.
std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

class HttpClientAgainstPython : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelWebInitialize()); }
    static void TearDownTestSuite() { ZelWebUninitialize(); }

    void SetUp() override
    {
        if (peer_.port() == 0)
            ZEL_REQUIRE_PEER(zeltest::PythonHasModule("http.server"), "/usr/bin/python3 (Debian package python3)");
        ASSERT_GT(peer_.port(), 0) << "the Python peer did not start";
        ASSERT_TRUE(bed_.Start());
        // Remembered because googletest runs TearDown even after a fatal failure in SetUp, and
        // only a constructed client may be destructed.
        clientUp_ = ZelHttpClientConstruct(&client_, bed_.transport(), nullptr, Answered, this,
                                           ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(clientUp_);
        ASSERT_TRUE(ZelHttpClientConnect(&client_, "127.0.0.1", static_cast<ZelUint16>(peer_.port()), &handle_));
    }
    void TearDown() override
    {
        // This runs before the members are destroyed, so no callback can reach mutex_ or changed_
        // once they are gone.
        if (clientUp_) ZelHttpClientDestruct(&client_);
    }

    static void Answered(ZelHttpClient *, ZelHttpRequest *, ZelHttpResponse *, ZelHttpClientHandle, void *user)
    {
        auto *self = static_cast<HttpClientAgainstPython *>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->answered_ = true;
        self->changed_.notify_all();
    }

    // Sends GET path on the one connection and waits (bounded) for its response.
    struct Result {
        ZelUint32 status = 0;
        std::string body;
        std::string contentType;
    };
    Result Get(const char *path)
    {
        Result result;
        const std::string uri = "http://127.0.0.1:" + std::to_string(peer_.port()) + path;
        ZelHttpRequest request;
        ZelHttpResponse response;
        EXPECT_NE(ZelHttpRequestConstruct(&request, uri.c_str(), "GET", ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelHttpResponseConstruct(&response, ZelAllocatorGetDefault()), nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Cleared before sending: the answer may arrive before the wait starts, and clearing
            // later would erase it and run into the timeout.
            answered_ = false;
        }
        bool done = false;
        // The mutex must not be held here. A failed send calls Answered on this same thread, which
        // would lock the non-recursive mutex a second time.
        if (ZelHttpClientSendRequest(&client_, handle_, &request, &response)) {
            std::unique_lock<std::mutex> lock(mutex_);
            done = changed_.wait_for(lock, std::chrono::seconds(20), [this] { return answered_; });
            EXPECT_TRUE(done) << path;
            if (done) {
                result.status = ZelHttpResponseGetStatusCode(&response);
                // The length is passed explicitly because bodies contain zero bytes: at index 143
                // the pattern gives 1004 % 251 = 0.
                result.body.assign(reinterpret_cast<const char *>(ZelHttpResponseGetBody(&response)),
                                   ZelHttpResponseGetBodyLength(&response));
                const char *type = ZelHttpResponseGetHeader(&response, "Content-Type");
                result.contentType = type != nullptr ? type : "";
            }
        } else {
            ADD_FAILURE() << "send of " << path << " refused";
        }
        // The request and response live on this stack frame, so a late answer would write to dead
        // objects. The handle is unknown to the client afterwards, and a further Get reports a
        // refused send.
        if (!done) ZelHttpClientDisconnect(&client_, handle_); // nothing may call back later
        ZelHttpResponseDestruct(&response);
        ZelHttpRequestDestruct(&request);
        return result;
    }

    zeltest::PeerProcess peer_{ZEL_HTTP_PEER_SCRIPT};
    zeltest::TcpTestBed bed_;
    ZelHttpClient client_{};
    bool clientUp_ = false;
    ZelHttpClientHandle handle_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
};

TEST_F(HttpClientAgainstPython, SizedChunkedAndSplitResponsesOnOneConnection)
{
    // Each Get waits for its answer before the next begins, as a connection carries one request at
    // a time.
    const Result sized = Get("/sized");
    EXPECT_EQ(sized.status, 200u);
    EXPECT_EQ(sized.body, Pattern(70000));
    EXPECT_EQ(sized.contentType, "application/octet-stream");

    const Result chunked = Get("/chunked");
    EXPECT_EQ(chunked.status, 200u);
    // The body is 34107 bytes of one unbroken pattern, so chunk framing left inside would break
    // the match.
    EXPECT_EQ(chunked.body, Pattern(1 + 10 + 4096 + 30000));

    const Result split = Get("/split");
    EXPECT_EQ(split.status, 201u);
    EXPECT_EQ(split.body, "split");

    const Result missing = Get("/missing");
    // An error status is an ordinary answer, and getting it shows that the connection survived the
    // three exchanges before.
    EXPECT_EQ(missing.status, 404u);
}

} // namespace
