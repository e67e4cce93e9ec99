// Tests against a Prosody server of their own: XML set up, the server started with its two
// users (the test skips, or fails under CI, where prosody or openssl is missing), and the server
// stopped before XML is torn down.
#ifndef ZEL_TESTS_XMPP_PROSODY_TEST_H
#define ZEL_TESTS_XMPP_PROSODY_TEST_H

#include <gtest/gtest.h>

#include <memory>

#include "Xml/ZelXmlNamespace.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "xmpp/ZelProsody.h"

namespace zeltest {

class ProsodyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlInitialize());
        ZEL_REQUIRE_PEER(ProgramExists("prosody") && ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
        server = std::make_unique<Prosody>();
        ASSERT_TRUE(server->ready()) << server->log();
    }
    void TearDown() override
    {
        server.reset();
        ZelXmlUninitialize();
    }

    std::unique_ptr<Prosody> server;
};

} // namespace zeltest

#endif
