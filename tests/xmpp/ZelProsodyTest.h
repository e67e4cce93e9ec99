// Tests against a Prosody server of their own: XML set up, the server started with its two
// users (the test skips, or fails under CI, where prosody or openssl is missing) at set-up or,
// for tests that choose its settings, when they start it; stopped before XML is torn down.
#ifndef ZEL_TESTS_XMPP_PROSODY_TEST_H
#define ZEL_TESTS_XMPP_PROSODY_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "xmpp/ZelProsody.h"

namespace zeltest {

class ProsodyTest : public ::testing::Test {
protected:
    explicit ProsodyTest(bool startAtSetUp = true) : startAtSetUp_(startAtSetUp) {}

    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlInitialize());
        ZEL_REQUIRE_PEER(ProgramExists("prosody") && ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
        if (startAtSetUp_) StartServer();
    }
    void TearDown() override
    {
        server.reset();
        ZelXmlUninitialize();
    }

    // The server with its two users, taking tokens in tokenNamespace when it is not empty.
    void StartServer(std::string tokenNamespace = "")
    {
        std::vector<std::pair<std::string, std::string>> users{{"alice", "wonderland"}, {"bob", "builder"}};
        users.insert(users.end(), moreUsers.begin(), moreUsers.end());
        server = std::make_unique<Prosody>(std::move(users), std::move(tokenNamespace), "", true, "info", groupsFile, plainMuc);
        ASSERT_TRUE(server->ready()) << server->log();
    }

    std::unique_ptr<Prosody> server;
    // A groups file for the server (set before it starts), or empty.
    std::string groupsFile;
    // The multi-user chat without the multimedia conference identity (set before it starts).
    bool plainMuc = false;
    // Users registered beside alice and bob, as (name, password); set before SetUp.
    std::vector<std::pair<std::string, std::string>> moreUsers;

private:
    bool startAtSetUp_;
};

} // namespace zeltest

#endif
