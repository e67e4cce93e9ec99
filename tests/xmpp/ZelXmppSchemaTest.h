// The fixture of the XMPP schema tests: the XML runtime initialised around each test, and a
// ledger allocator that must hold nothing when the test ends.
#ifndef ZEL_TESTS_XMPP_SCHEMA_TEST_H
#define ZEL_TESTS_XMPP_SCHEMA_TEST_H

#include <gtest/gtest.h>

#include "Xml/ZelXmlNamespace.h"
#include "common/ZelLedgerAllocator.h"

namespace zeltest {

class XmppSchemaTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override
    {
        ZelXmlUninitialize();
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    ZelLedgerAllocator ledger;
};

} // namespace zeltest

#endif
