package tesmo.jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.tesmo.TesmoClient.Connector.Connector;
import com.tesmo.TesmoClient.Connector.TesmoConnector;
import com.tesmo.TesmoClient.Connector.TesmoGateway;
import com.tesmo.TesmoClient.TesmoNetworkInterface;
import org.junit.BeforeClass;
import org.junit.Test;

/** An application's first steps with the shared library: the VM loads it (its JNI_OnLoad runs)
 *  and finds the natives by their exported names. */
public class LibraryLoadTest {
    @BeforeClass
    public static void load() throws Exception {
        MainThread.become(System.getProperty("tesmo.appclasses"));
        System.load(System.getProperty("tesmo.library"));
        Connector.SetApplicationUIContext(new TestContext(new TestConnectivityManager()));
    }

    @Test
    public void theLibraryInitialisesAndAConnectorIsBuilt() {
        assertTrue(Connector.Initialize());
        TesmoConnector connector = new TesmoConnector(null, TesmoConnector.TesmoConnectorViewStyle.TESMO_CONNECTORVIEWSTYLE_Default,
                                                      1, "", "", 0L);
        long pointer = connector.GetObjectPtr();
        assertNotEquals(0L, pointer);
        assertSame(connector, TesmoConnector.Assign(pointer));
        assertEquals(TesmoConnector.TesmoConnectorState.TESMO_CONNECTORSTATE_Ready, connector.GetState());
        connector.Disable();
        connector.close();
        assertEquals(0L, connector.GetObjectPtr());
        Connector.Uninitialize();
    }

    @Test
    public void noHandleIsNoObject() {
        assertNull(TesmoConnector.Assign(0));
        assertNull(TesmoGateway.Assign(0));
        assertNull(TesmoNetworkInterface.Assign(0));
    }
}
