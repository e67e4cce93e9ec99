// The connector's pass-throughs to its endpoint: the mode named the connector's way, the green
// room it starts in, detection that only a view starts, and views and selection passed on.
#include <gtest/gtest.h>

#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/TesmoConnectorDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "common/ZelLogCapture.h"

namespace tesmo_connector_devices_test {
namespace {

// The endpoint is a member of the connector's implementation object, so this pointer holds no
// reference of its own and is good only while the connector handle lives. It lets the test compare
// what the connector answered with what the endpoint then holds.
TesmoEndpoint *EndpointOf(TesmoConnector *c) { return &static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c))->endpoint; }

TEST(TesmoConnectorDevices, TheModeIsNamedTheConnectorsWayAndPassedOn)
{
    TesmoConnector connector;
    ASSERT_NE(TesmoConnectorConstruct(&connector, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 4, nullptr, nullptr, nullptr), nullptr);
    TesmoEndpoint *endpoint = EndpointOf(&connector);
    EXPECT_EQ(TesmoEndpointGetMediaState_(endpoint), 1) << "a new connector is in the green room";
    EXPECT_FALSE(TesmoEndpointIsDetecting_(endpoint, TESMO_ENDPOINT_LOCAL_Camera)) << "no view, no detection";
    // The rows run in order on one connector, so each starts from the mode the row before it left.
    // Mode 0 is logged as Default but stored as Foreground, 2 then stores Background, 1 brings
    // Foreground back, and the refused 3 and -1 must leave that Foreground alone.
    const struct {
        ZelInt32 mode;
        ZelBool result;
        const char *connectorText;
        TesmoEndpointMode stored;
    } cases[] = {
        {0, true, "TesmoConnectorSetMode TESMO_CONNECTORMODE_Default", TESMO_ENDPOINTMODE_Foreground},
        {2, true, "TesmoConnectorSetMode TESMO_ENDPOINTMODE_Background", TESMO_ENDPOINTMODE_Background},
        {1, true, "TesmoConnectorSetMode TESMO_ENDPOINTMODE_Foreground", TESMO_ENDPOINTMODE_Foreground},
        {3, false, nullptr, TESMO_ENDPOINTMODE_Foreground},
        {-1, false, nullptr, TESMO_ENDPOINTMODE_Foreground},
    };
    for (const auto &c : cases) {
        // A fresh capture for each row keeps the lines of earlier rows out of the counts.
        ZelLogCapture log;
        EXPECT_EQ(TesmoConnectorSetMode(&connector, c.mode), c.result) << c.mode;
        // Counting the bare function name also proves that a refused mode writes no line.
        EXPECT_EQ(log.Count("TesmoConnectorSetMode"), c.connectorText != nullptr ? 1u : 0u) << c.mode;
        if (c.connectorText != nullptr) {
            EXPECT_EQ(log.Count(c.connectorText), 1u);
        }
        EXPECT_EQ(TesmoEndpointGetMode(endpoint), c.stored) << c.mode;
    }
    // Views and selection go through as the endpoint answers them.
    int object;
    // Only the address matters: the int is never given a value and is not read here.
    const void *view = &object;
    EXPECT_TRUE(TesmoConnectorHideView(&connector, view));
    EXPECT_TRUE(TesmoConnectorSetViewAnimationSpeed(&connector, view, 150));
    EXPECT_FALSE(TesmoConnectorSelectDefaultCamera(&connector)) << "no camera known";
    EXPECT_FALSE(TesmoConnectorCycleMicrophone(&connector));
    EXPECT_TRUE(TesmoConnectorSelectLocalSpeaker(&connector, nullptr));
    EXPECT_TRUE(TesmoConnectorShowPreview(&connector, false));
    EXPECT_FALSE(TesmoConnectorSetCameraPrivacy(&connector, true)) << "no camera selected";
    ASSERT_TRUE(TesmoConnectorEnableDebug(&connector, 0, nullptr));
    EXPECT_TRUE(TesmoEndpointIsDebugEnabled(endpoint));
    EXPECT_TRUE(TesmoConnectorDisableDebug(&connector));
    EXPECT_FALSE(TesmoEndpointIsDebugEnabled(endpoint));
    TesmoConnector none;
    // An empty handle has no implementation behind it, so the calls below must answer false or
    // null, or do nothing.
    ZelSharedPtrConstructEmpty(&none);
    EXPECT_FALSE(TesmoConnectorSetMode(&none, 1));
    EXPECT_FALSE(TesmoConnectorShowPreview(&none, true));
    // Nor do its settings and its user data reach anything.
    TesmoConnectorSetCertificateAuthorityList(&none, "ca");
    TesmoConnectorSetWebProxyAddressCredentials(&none, "proxy", "user", "secret");
    TesmoConnectorSetUserData(&none, &object);
    EXPECT_EQ(TesmoConnectorGetUserData(&none), nullptr);
    EXPECT_EQ(TesmoConnectorGetStatsJson(&none), nullptr);
    // The endpoint pointer dies with this handle, so checks on it belong above.
    ZelSharedPtrDestruct(&connector);
}

} // namespace
} // namespace tesmo_connector_devices_test
