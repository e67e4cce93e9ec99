package tesmo.jvmtest;

import com.tesmo.TesmoClient.Endpoint.TesmoContact;
import com.tesmo.TesmoClient.Endpoint.TesmoContactInfo;
import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoRoomInfo;
import com.tesmo.TesmoClient.Endpoint.TesmoUser;
import java.util.ArrayList;
import java.util.List;

/** A user whose event methods write down what reached them, and on which thread. */
public class RecordingUser extends TesmoUser {
    /** Every event of every recording user, in arrival order, as "method arguments". */
    private static final List<String> EVENTS = new ArrayList<>();
    /** The Java thread of the latest event. */
    public static volatile Thread lastThread;
    /** When set, the next event method throws after recording. */
    public static volatile boolean throwNext;

    public RecordingUser(TesmoEndpoint endpoint) {
        super(endpoint);
    }

    public RecordingUser(long other) {
        super(other);
    }

    public static synchronized void Clear() {
        EVENTS.clear();
        lastThread = null;
        throwNext = false;
        lastResults = null;
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    public static synchronized int Count() {
        return EVENTS.size();
    }

    private static synchronized void Record(String event) {
        EVENTS.add(event);
        lastThread = Thread.currentThread();
        if (throwNext) {
            throwNext = false;
            throw new IllegalStateException("listener failure");
        }
    }

    @Override
    protected void OnLoginComplete(TesmoUserLoginResult result, boolean secure) {
        Record("OnLoginComplete " + result + " " + secure);
    }

    @Override
    protected void OnLoggedOut(TesmoUserLogoutReason reason) {
        Record("OnLoggedOut " + reason);
    }

    @Override
    protected void OnConnectionStatusChanged(TesmoUserConnectionStatusChangedReason reason) {
        Record("OnConnectionStatusChanged " + reason);
    }

    @Override
    protected void OnTokenReceived(String token, TesmoUserTokenType type) {
        Record("OnTokenReceived " + (token == null ? "<null>" : "[" + token + "]") + " " + type);
    }

    @Override
    protected void OnWebProxyCredentialsRequest() {
        Record("OnWebProxyCredentialsRequest");
    }

    /** "id presence status subscription publication", the states by their short names. */
    public static String Describe(TesmoContact c) {
        if (c == null) return "<no contact>";
        return c.id + " " + c.presenceState.name().replace("TESMO_CONTACTPRESENCESTATE_", "") + " [" + c.presenceStatus + "] "
               + c.subscriptionState.name().replace("TESMO_CONTACTSUBSCRIPTIONSTATE_", "") + " "
               + c.publicationState.name().replace("TESMO_CONTACTSUBSCRIPTIONSTATE_", "");
    }

    /** The records' ids in order, with the list's class (never null here). */
    private static String Ids(ArrayList<?> records) {
        if (records == null) return "<null list>";
        List<String> ids = new ArrayList<>();
        for (Object o : records) {
            if (o instanceof TesmoRoomInfo) ids.add(((TesmoRoomInfo) o).id);
            else if (o instanceof TesmoContactInfo) ids.add(((TesmoContactInfo) o).id);
            else ids.add(String.valueOf(o));
        }
        return "[" + String.join(",", ids) + "]";
    }

    /** The latest search answer's list, for a test to look into. */
    public static volatile ArrayList<?> lastResults;

    @Override
    protected void OnUpdateSelf(TesmoContact contact) {
        Record("OnUpdateSelf " + Describe(contact));
    }

    @Override
    protected void OnUpdateRosterContact(TesmoContact contact) {
        Record("OnUpdateRosterContact " + Describe(contact));
    }

    @Override
    protected void OnRemoveRosterContact(String contactId) {
        Record("OnRemoveRosterContact [" + contactId + "]");
    }

    @Override
    protected void OnGetContactResult(TesmoContact contact, TesmoUserGetContactResult result) {
        Record("OnGetContactResult " + (contact == null ? "<no contact>" : contact.id) + " " + result);
    }

    @Override
    protected void OnRoomSearchResults(String searchText, TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms, long total) {
        lastResults = rooms;
        Record("OnRoomSearchResults [" + searchText + "] " + result + " " + Ids(rooms) + " " + total);
    }

    @Override
    protected void OnUserSearchResults(String searchText, TesmoUserSearchResult result, ArrayList<TesmoContactInfo> users, long total) {
        lastResults = users;
        Record("OnUserSearchResults [" + searchText + "] " + result + " " + Ids(users) + " " + total);
    }

    @Override
    protected void OnFavoriteRoomResults(TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms) {
        lastResults = rooms;
        Record("OnFavoriteRoomResults " + result + " " + Ids(rooms));
    }

    @Override
    protected void OnRecentRoomResults(TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms) {
        lastResults = rooms;
        Record("OnRecentRoomResults " + result + " " + Ids(rooms));
    }
}
