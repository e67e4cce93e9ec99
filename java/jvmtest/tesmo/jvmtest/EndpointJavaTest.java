package tesmo.jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.tesmo.TesmoClient.Device.TesmoLocalRenderer;
import com.tesmo.TesmoClient.Endpoint.TesmoCall;
import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoParticipant;
import com.tesmo.TesmoClient.Endpoint.TesmoRoom;
import com.tesmo.TesmoClient.Endpoint.TesmoUser;
import java.io.File;
import org.junit.Test;

/** The endpoint package as an application uses it: objects that own their handles, answers of
 *  objects without one, and the endpoint and user of one login. */
public class EndpointJavaTest {
    private static TesmoEndpoint headless() {
        return new TesmoEndpoint(null, TesmoLocalRenderer.TesmoLocalRendererViewStyle.TESMO_LOCALRENDERERVIEWSTYLE_Default, 0,
                                 null, null, null);
    }

    @Test
    public void anEndpointAndItsUserKnowEachOther() {
        TesmoEndpoint endpoint = headless();
        assertNotEquals(0L, endpoint.GetObjectPtr());
        assertFalse(endpoint.GetId().isEmpty());
        assertTrue(endpoint.GetStatsJson().startsWith("{"));
        TesmoUser user = new TesmoUser(endpoint);
        assertNotEquals(0L, user.GetObjectPtr());
        assertSame(endpoint, user.GetEndpoint());
        assertSame(endpoint, user.GetEndpoint());
        assertEquals("", user.GetId());
        user.destroy();
        user.destroy();
        assertEquals(0L, user.GetObjectPtr());
        endpoint.destroy();
    }

    @Test
    public void anObjectWithoutAHandleAnswersFalseOrNull() {
        TesmoEndpoint endpoint = headless();
        endpoint.destroy();
        assertNull(endpoint.GetId());
        assertNull(endpoint.GetStatsJson());
        TesmoUser user = new TesmoUser(endpoint); // no endpoint handle: no user
        assertEquals(0L, user.GetObjectPtr());
        assertFalse(user.Login("alice", "secret", "localhost", 0, "xmpp", null));
        assertFalse(user.Logout());
        assertNull(user.GetEndpoint());
        assertNull(user.GetId());
        user.SetCA(null, null, null);
        user.destroy();
        assertEquals(0L, new TesmoRoom(0).GetObjectPtr());
        assertEquals(0L, new TesmoCall(0).GetObjectPtr());
        assertEquals(0L, new TesmoParticipant(0).GetObjectPtr());
        assertEquals(0L, new TesmoUser(0L).GetObjectPtr());
        assertEquals(0L, new TesmoEndpoint(0L).GetObjectPtr());
    }

    @Test
    public void loginsTheLibraryRefusesCallNothingBack() {
        RecordingUser.Clear();
        TesmoEndpoint endpoint = headless();
        RecordingUser user = new RecordingUser(endpoint);
        assertFalse(user.Login("alice@localhost", "", "localhost", 5222, "xmpp", null));
        assertFalse(user.Login("alice@localhost", "wonderland", "localhost", 5222, "foo", null));
        assertFalse(user.LoginWithAccessToken("", "localhost", 5222, "xmpp", null));
        assertEquals("", RecordingUser.Events());
        user.destroy();
        endpoint.destroy();
    }

    @Test
    public void aFileLogWithoutANameGoesToTheCacheDirectory() {
        File log = new File(new TestContext(null).getCacheDir(), "TesmoClient.log");
        log.delete();
        TesmoEndpoint endpoint = new TesmoEndpoint(
            null, TesmoLocalRenderer.TesmoLocalRendererViewStyle.TESMO_LOCALRENDERERVIEWSTYLE_Default, 0, null, "info", null);
        assertNotEquals(0L, endpoint.GetObjectPtr());
        assertTrue(log.exists());
        endpoint.destroy();
        assertTrue(log.delete());
    }

    @Test
    public void enumerationTextsAreTheirNames() {
        assertEquals("TESMO_USERLOGINRESULT_WebProxyAuthenticationRequired",
                     TesmoUser.TesmoUserLoginResult.values()[11].toString());
        assertEquals("TESMO_ROOMENTERRESULT_MiscRemoteError", TesmoRoom.TesmoRoomEnterResult.values()[9].toString());
    }
}
