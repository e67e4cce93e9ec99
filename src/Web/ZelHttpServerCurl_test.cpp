// The HTTP server over the real TCP transport, asked by curl: keep-alive connections are reused,
// other requests close theirs, empty answers arrive as such.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Os/ZelMemory.h"
#include "Transport/ZelTransportAddress.h"
#include "Web/ZelHttpServer.h"
#include "common/ZelFreePort.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTcpTestBed.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestText.h"
#include "Web/ZelWeb.h"

namespace {

using zeltest::Str;

int FreePort() { return zeltest::FreeLoopbackTcpPort(); }

// curl's standard output for the arguments (bounded in time by curl itself).
std::string Curl(const std::string &arguments)
{
    return zeltest::RunProgram({"/bin/sh", "-c", "curl -s -S --max-time 10 " + arguments + " 2>&1"}).out;
}

class HttpServerOverTcp : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelWebInitialize()); }
    static void TearDownTestSuite() { ZelWebUninitialize(); }

    void SetUp() override
    {
        ZEL_REQUIRE_PEER(system("curl --version > /dev/null 2>&1") == 0, "curl on PATH (Debian package curl)");
        ASSERT_TRUE(bed_.Start());
        port_ = FreePort();
        ASSERT_GT(port_, 0);
        const std::string text = "127.0.0.1:" + std::to_string(port_);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstructFromString(&local, bed_.transport(), text.c_str(),
                                                         text.size()),
                  nullptr);
        serverUp_ = ZelHttpServerConstruct(&server_, bed_.transport(), &local, Answer, this,
                                           ZelAllocatorGetDefault()) != nullptr;
        ZelTransportAddressDestruct(&local);
        ASSERT_TRUE(serverUp_);
    }
    void TearDown() override
    {
        if (serverUp_) ZelHttpServerDestruct(&server_);
    }

    // "/empty" is left unanswered by the callback, "/none" is 204 without a body; anything
    // else gets 200 with "you asked <target>".
    static void Answer(ZelHttpServer *, const ZelHttpRequest *q, ZelHttpResponse *r, void *)
    {
        const std::string target = Str(&q->target);
        if (target == "/empty") return;
        if (target == "/none") return ZelHttpResponseSetStatusCode(r, 204);
        ZelHttpResponseSetStatusCode(r, 200);
        ZelString body;
        std::string text = "you asked " + target;
        if (ZelStringLength(&q->body) != 0) text += " with " + std::to_string(ZelStringLength(&q->body)) + " bytes";
        ASSERT_NE(ZelStringConstructCStr(&body, text.c_str(), ZelAllocatorGetDefault()), nullptr);
        EXPECT_TRUE(ZelHttpResponseSetContent(r, "text/plain", &body));
        ZelStringDestruct(&body);
    }

    std::string Url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    zeltest::TcpTestBed bed_;
    ZelHttpServer server_{};
    bool serverUp_ = false;
    int port_ = 0;
};

// %{num_connects} is the number of new connections curl made for that transfer: 0 when it
// reused the previous one.
constexpr const char *kWriteOut = "-w '|%{http_code} %{num_connects}\\n'";

TEST_F(HttpServerOverTcp, KeepAliveRequestsShareOneConnection)
{
    const std::string out = Curl(std::string(kWriteOut) + " -H 'Connection: keep-alive' " + Url("/a") + " " + Url("/b"));
    EXPECT_EQ(out, "you asked /a|200 1\nyou asked /b|200 0\n");
}

TEST_F(HttpServerOverTcp, OtherRequestsCloseTheirConnection)
{
    const std::string out = Curl(std::string(kWriteOut) + " " + Url("/a") + " " + Url("/b"));
    EXPECT_EQ(out, "you asked /a|200 1\nyou asked /b|200 1\n");
}

TEST_F(HttpServerOverTcp, EmptyAnswersArriveAsServerErrorsAndNoContent)
{
    const std::string out =
        Curl(std::string(kWriteOut) + " -H 'Connection: keep-alive' " + Url("/empty") + " " + Url("/none"));
    EXPECT_EQ(out, "|500 1\n|204 0\n");
}

TEST_F(HttpServerOverTcp, ARequestBodyIsReadWhole)
{
    const std::string body(100000, 'x'); // the here-document adds a line feed
    const std::string out = Curl(std::string(kWriteOut) + " --data-binary @- " + Url("/post") + " <<'EOF'\n" + body + "\nEOF\n");
    EXPECT_EQ(out, "you asked /post with 100001 bytes|200 1\n");
}

} // namespace
