package tesmo.jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.tesmo.TesmoClient.Connector.Connector;
import com.tesmo.TesmoClient.Connector.TesmoConnector;
import org.junit.Test;

/** The connector's Java API as an application calls it, inside the test program's VM (whose
 *  natives the program has registered). */
public class ConnectorJavaTest {
    @Test
    public void initialisationIsCounted() {
        assertTrue(Connector.Initialize());
        assertTrue(Connector.Initialize());
        Connector.Uninitialize();
        assertTrue("one initialisation is still held", Connector.SetExperimentalOptions("{}"));
        Connector.Uninitialize();
    }

    private static volatile String nothing;

    /** The VM meets faults of its own making (compiled null checks) while the library, with its
     *  crash reporter, is up: they stay the VM's. */
    @Test
    public void theVmsOwnFaultsAreNotCrashesWhileTheLibraryIsUp() {
        assertTrue(Connector.Initialize());
        long caught = 0;
        for (int i = 0; i < 200000; i++) {
            try {
                caught += nothing.length();
            } catch (NullPointerException e) {
                caught++;
            }
        }
        assertEquals(200000L, caught);
        Connector.Uninitialize();
    }

    @Test
    public void aConnectorIsItsOwnPeerUntilClosed() {
        TesmoConnector connector = new TesmoConnector(null, TesmoConnector.TesmoConnectorViewStyle.TESMO_CONNECTORVIEWSTYLE_Tiles,
                                                      3, "", "", -1L);
        long pointer = connector.GetObjectPtr();
        assertNotEquals(0L, pointer);
        assertSame(connector, TesmoConnector.Assign(pointer));
        assertEquals(TesmoConnector.TesmoConnectorState.TESMO_CONNECTORSTATE_Ready, connector.GetState());
        // Texts beyond the basic plane and nulls cross without harm.
        connector.SetCertificateAuthorityList("-----\uD83D\uDE42-----");
        connector.SetWebProxyAddressCredentials(null, "user", null);
        connector.Disable();
        assertEquals(TesmoConnector.TesmoConnectorState.TESMO_CONNECTORSTATE_Idle, connector.GetState());
        assertFalse("a disabled connector does not connect",
                    connector.Connect("127.0.0.1", "", "Guest", "demo", null));
        connector.close();
        connector.close();
        assertEquals(0L, connector.GetObjectPtr());
        assertNull(TesmoConnector.Assign(0));
    }
}
