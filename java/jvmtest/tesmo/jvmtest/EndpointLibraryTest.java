package tesmo.jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.tesmo.TesmoClient.Device.TesmoLocalRenderer;
import com.tesmo.TesmoClient.Endpoint.Endpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoUser;
import org.junit.BeforeClass;
import org.junit.Test;

/** The endpoint package through the shared library, natives found by their exported names: the
 *  library's counted initialisation seen through its version text, and an endpoint with a user. */
public class EndpointLibraryTest {
    @BeforeClass
    public static void load() throws Exception {
        MainThread.become(System.getProperty("tesmo.appclasses"));
        System.load(System.getProperty("tesmo.library"));
        Endpoint.SetApplicationUIContext(new TestContext(new TestConnectivityManager()));
    }

    @Test
    public void theVersionExistsWhileTheLibraryIsInitialised() {
        assertEquals("", Endpoint.GetVersion());
        assertEquals("", Endpoint.GetBuildTag());
        assertFalse(Endpoint.SetExperimentalOptions("{}"));
        assertTrue(Endpoint.Initialize());
        assertEquals("4.1.14.10", Endpoint.GetVersion());
        assertEquals("RELEASE_4_1_14_10", Endpoint.GetBuildTag());
        assertTrue(Endpoint.Initialize());
        Endpoint.Uninitialize();
        assertEquals("4.1.14.10", Endpoint.GetVersion());
        assertTrue(Endpoint.SetExperimentalOptions("%7B%7D"));
        assertTrue(Endpoint.SetExperimentalOptions("{}"));
        assertFalse(Endpoint.SetExperimentalOptions("x"));

        TesmoEndpoint endpoint = new TesmoEndpoint(
            null, TesmoLocalRenderer.TesmoLocalRendererViewStyle.TESMO_LOCALRENDERERVIEWSTYLE_Default, 0, null, null, null);
        assertNotEquals(0L, endpoint.GetObjectPtr());
        TesmoUser user = new TesmoUser(endpoint);
        assertSame(endpoint, user.GetEndpoint());
        assertFalse(user.Login("alice@localhost", "", "localhost", 5222, "xmpp", null));
        user.destroy();
        endpoint.destroy();

        Endpoint.Uninitialize();
        assertEquals("", Endpoint.GetVersion());
    }
}
