package com.tesmo.TesmoClient.Endpoint;

import com.tesmo.TesmoClient.Stats.TesmoUserStats;
import java.util.ArrayList;

/** One user of the conferencing service on an endpoint: it logs in and out, and the outcome of a
 *  login and the events of its session reach the listener of the login, through the On...
 *  methods of the user's peer (the object that made it), which a subclass may override. */
public class TesmoUser {
    public enum TesmoRoomSearchField {
        TESMO_ROOMSEARCHFIELD_Default,
        TESMO_ROOMSEARCHFIELD_Admin,
        TESMO_ROOMSEARCHFIELD_Moderator,
        TESMO_ROOMSEARCHFIELD_Member,
        TESMO_ROOMSEARCHFIELD_User,
        TESMO_ROOMSEARCHFIELD_Name,
        TESMO_ROOMSEARCHFIELD_Subject,
        TESMO_ROOMSEARCHFIELD_Type,
        TESMO_ROOMSEARCHFIELD_Public,
        TESMO_ROOMSEARCHFIELD_NonMembers
    }

    public enum TesmoRoomSearchFieldRelation {
        TESMO_ROOMSEARCHFIELDRELATION_OR,
        TESMO_ROOMSEARCHFIELDRELATION_AND
    }

    public enum TesmoUserCallCreateResult {
        TESMO_USERCALLCREATERESULT_OK,
        TESMO_USERCALLCREATERESULT_NoResponse,
        TESMO_USERCALLCREATERESULT_NotAllowed,
        TESMO_USERCALLCREATERESULT_MiscLocalError,
        TESMO_USERCALLCREATERESULT_MiscRemoteError
    }

    public enum TesmoUserConnectionStatusChangedReason {
        TESMO_USERCONNECTIONSTATUSCHANGEDREASON_OK,
        TESMO_USERCONNECTIONSTATUSCHANGEDREASON_LostContactWithServer,
        TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer,
        TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces,
        TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged,
        TESMO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError,
        TESMO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError
    }

    public enum TesmoUserGetContactResult {
        TESMO_USERGETCONTACTRESULT_OK,
        TESMO_USERGETCONTACTRESULT_NoResponse,
        TESMO_USERGETCONTACTRESULT_Unauthorized,
        TESMO_USERGETCONTACTRESULT_MiscLocalError,
        TESMO_USERGETCONTACTRESULT_MiscRemoteError
    }

    public enum TesmoUserLoginResult {
        TESMO_USERLOGINRESULT_OK,
        TESMO_USERLOGINRESULT_ConnectionFailed,
        TESMO_USERLOGINRESULT_ConnectionLost,
        TESMO_USERLOGINRESULT_ConnectionTimeout,
        TESMO_USERLOGINRESULT_NoResponse,
        TESMO_USERLOGINRESULT_Terminated,
        TESMO_USERLOGINRESULT_InvalidUser,
        TESMO_USERLOGINRESULT_InvalidPassword,
        TESMO_USERLOGINRESULT_MiscAuthError,
        TESMO_USERLOGINRESULT_Cancelled,
        TESMO_USERLOGINRESULT_MiscError,
        TESMO_USERLOGINRESULT_WebProxyAuthenticationRequired
    }

    public enum TesmoUserLogoutReason {
        TESMO_USERLOGOUTREASON_LoggedOut,
        TESMO_USERLOGOUTREASON_ConnectionLost,
        TESMO_USERLOGOUTREASON_ConnectionTimeout,
        TESMO_USERLOGOUTREASON_NoResponse,
        TESMO_USERLOGOUTREASON_Terminated,
        TESMO_USERLOGOUTREASON_MiscError
    }

    public enum TesmoUserRoomCreateResult {
        TESMO_USERROOMCREATERESULT_OK,
        TESMO_USERROOMCREATERESULT_NoResponse,
        TESMO_USERROOMCREATERESULT_NotFound,
        TESMO_USERROOMCREATERESULT_Unauthorized,
        TESMO_USERROOMCREATERESULT_MiscLocalError,
        TESMO_USERROOMCREATERESULT_MiscRemoteError,
        TESMO_USERROOMCREATERESULT_DuplicateName
    }

    public enum TesmoUserSearchField {
        TESMO_USERSEARCHFIELD_Default,
        TESMO_USERSEARCHFIELD_EMAIL,
        TESMO_USERSEARCHFIELD_NAME,
        TESMO_USERSEARCHFIELD_TELNO
    }

    public enum TesmoUserSearchResult {
        TESMO_USERSEARCHRESULT_OK,
        TESMO_USERSEARCHRESULT_NoRecords,
        TESMO_USERSEARCHRESULT_NoResponse,
        TESMO_USERSEARCHRESULT_MiscLocalError,
        TESMO_USERSEARCHRESULT_MiscRemoteError
    }

    public enum TesmoUserState {
    }

    public enum TesmoUserTokenType {
        TESMO_USERTOKENTYPE_RefreshToken,
        TESMO_USERTOKENTYPE_AccessToken
    }

    /** The events of one login session. */
    public interface ILogin {
        void OnLoginComplete(TesmoUserLoginResult result, boolean secure);
        void OnLoggedOut(TesmoUserLogoutReason reason);
        void OnConnectionStatusChanged(TesmoUserConnectionStatusChangedReason reason);
        void OnTokenReceived(String token, TesmoUserTokenType type);
        void OnWebProxyCredentialsRequest();
    }

    /** The outcome of CreateCall, reported before CreateCall returns. */
    public interface ICallCreated {
        void OnCallCreated(TesmoCall call, TesmoUserCallCreateResult result, String requestId);
    }

    /** The outcome of a room creation. */
    public interface IRoomCreated {
        void OnRoomCreated(TesmoRoom room, TesmoUserRoomCreateResult result, String requestId);
    }

    /** Calls another party placed to this user. */
    public interface ICallEventListener {
        void OnCallCreatedByInvite(TesmoCall call, TesmoContact inviter);
    }

    /** Rooms this user was invited into. */
    public interface IRoomEventListener {
        void OnRoomCreatedByInvite(TesmoRoom room, TesmoContact inviter, String message);
    }

    /** The roster's changes and the user's own contact. */
    public interface IContactEventListener {
        void OnUpdateSelf(TesmoContact contact);
        void OnUpdateRosterContact(TesmoContact contact);
        void OnRemoveRosterContact(String contactId);
    }

    /** The answer to GetContact. */
    public interface IGetContact {
        void OnGetContactResult(TesmoContact contact, TesmoUserGetContactResult result);
    }

    /** The answers to the room searches; total counts every match, given or not. */
    public interface IRoomSearch {
        void OnRoomSearchResults(String searchText, TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms, long total);
    }

    /** The answers to the user searches. */
    public interface IUserSearch {
        void OnUserSearchResults(String searchText, TesmoUserSearchResult result, ArrayList<TesmoContactInfo> users, long total);
    }

    /** The user's favourite or recent rooms. */
    public interface IRoomList {
        void OnRoomListResults(TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms);
    }

    private final TesmoNativeHandle handle;
    private volatile IContactEventListener contactListener;
    private volatile IGetContact getContactListener;
    private volatile IRoomSearch roomSearchListener;
    private volatile IUserSearch userSearchListener;
    private volatile IRoomList favoriteRoomsListener;
    private volatile IRoomList recentRoomsListener;
    private volatile ILogin loginListener;
    private volatile ICallCreated callCreatedListener;
    private volatile IRoomCreated roomCreatedListener;
    private volatile ICallEventListener callEventListener;
    private volatile IRoomEventListener roomEventListener;

    /** A user on {@code endpoint}. {@link #GetObjectPtr()} is 0 when the library could not build it. */
    public TesmoUser(TesmoEndpoint endpoint) {
        handle = new TesmoNativeHandle(this, ConstructNative(endpoint), TesmoUser::DestructNative);
    }

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoUser(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoUser::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    /** True when the login started: its outcome reaches {@code listener}. */
    public boolean Login(String userName, String password, String host, int port, String scheme, ILogin listener) {
        return StartLogin(listener, p -> LoginNative(p, userName, password, host, port, scheme));
    }

    public boolean LoginAsGuest(String displayName, String host, int port, String scheme, ILogin listener) {
        return StartLogin(listener, p -> LoginAsGuestNative(p, displayName, host, port, scheme));
    }

    public boolean LoginWithAccessToken(String token, String host, int port, String scheme, ILogin listener) {
        return StartLogin(listener, p -> LoginWithAccessTokenNative(p, token, host, port, scheme));
    }

    public boolean LoginWithRefreshToken(String token, String host, int port, String scheme, ILogin listener) {
        return StartLogin(listener, p -> LoginWithRefreshTokenNative(p, token, host, port, scheme));
    }

    public boolean LoginWithTenantToken(String token, String host, int port, String scheme, ILogin listener) {
        return StartLogin(listener, p -> LoginWithTenantTokenNative(p, token, host, port, scheme));
    }

    /** True when the logout was queued; OnLoggedOut follows for a signed-in user. */
    public boolean Logout() {
        long p = handle.get();
        return p != 0 && LogoutNative(p);
    }

    /** The endpoint of the user: its peer, or a new wrapper. */
    public TesmoEndpoint GetEndpoint() {
        long p = handle.get();
        return p != 0 ? GetEndpointNative(p) : null;
    }

    /** The signed-in identity ("" before a login). */
    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    /** Why the user's latest call that failed (a login that returned false, a refused
     *  certificate authority list, a refused call) or its latest login that ended with a result
     *  other than OK failed: the code of the C API's TesmoError (0 none, 1 invalid argument,
     *  2 unsupported scheme, 3 invalid state, 4 file unreadable, 5 not started, 6 connection
     *  failed, 7 certificate refused, 8 failed, 9 in use). */
    public int GetLastErrorCode() {
        long p = handle.get();
        return p != 0 ? GetLastErrorCodeNative(p) : 1;
    }

    /** The reason of the last error, as the log gave it; empty without one. */
    public String GetLastErrorText() {
        long p = handle.get();
        return p != 0 ? GetLastErrorTextNative(p) : "";
    }

    /** The certificate authorities of the user's TLS connections: a PEM text, a file of
     *  certificates and a further text; null leaves that one as it was. A file that cannot be
     *  read or holds no certificate is refused, nothing changed: GetLastErrorCode() then reads 4
     *  and GetLastErrorText() says why. */
    public void SetCA(String authorityText, String authorityList, String furtherText) {
        long p = handle.get();
        if (p != 0) SetCANative(p, authorityText, authorityList, furtherText);
    }

    public void SetDisplayName(String displayName) {
        long p = handle.get();
        if (p != 0) SetDisplayNameNative(p, displayName);
    }

    public void SetWebProxyAddressCredentials(String proxyAddress, String userName, String password) {
        long p = handle.get();
        if (p != 0) SetWebProxyAddressCredentialsNative(p, proxyAddress, userName, password);
    }

    /** The STUN server that the media of this user's calls and rooms asks for its public
     *  (server-reflexive) address, for calls and rooms made after this call: "host" (port 3478),
     *  "host:port" or "[IPv6 address]:port". null or "" sets none (the default): media then offers
     *  only the addresses of the local interfaces. The name is resolved when a call or room is
     *  made, which fails when it does not resolve. false, the setting unchanged, for a malformed
     *  text. */
    public boolean SetStunServer(String server) {
        long p = handle.get();
        return p != 0 && SetStunServerNative(p, server);
    }

    /** Calls the user {@code userId}; the new call reaches {@code listener} before this returns. */
    public boolean CreateCall(String userId, String requestId, ICallCreated listener) {
        long p = handle.get();
        if (p == 0) return false;
        callCreatedListener = listener;
        return CreateCallNative(p, userId, requestId);
    }

    /** Finds the room {@code roomId}; an empty {@code requestId} lets the library make one up. */
    public boolean CreateRoomFromId(String roomId, String requestId, IRoomCreated listener) {
        long p = handle.get();
        if (p == 0) return false;
        roomCreatedListener = listener;
        return CreateRoomFromIdNative(p, roomId, requestId);
    }

    public boolean CreateRoomWithId(String roomId, String requestId, IRoomCreated listener) {
        long p = handle.get();
        if (p == 0) return false;
        roomCreatedListener = listener;
        return CreateRoomWithIdNative(p, roomId, requestId);
    }

    public boolean CreateTopicRoom(String name, String description, String requestId, IRoomCreated listener) {
        long p = handle.get();
        if (p == 0) return false;
        roomCreatedListener = listener;
        return CreateTopicRoomNative(p, name, description, requestId);
    }

    public boolean RegisterCallEventListener(ICallEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        callEventListener = listener;
        return RegisterCallEventListenerNative(p);
    }

    public boolean UnregisterCallEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterCallEventListenerNative(p);
        callEventListener = null;
        return done;
    }

    public boolean RegisterRoomEventListener(IRoomEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        roomEventListener = listener;
        return RegisterRoomEventListenerNative(p);
    }

    public boolean UnregisterRoomEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRoomEventListenerNative(p);
        roomEventListener = null;
        return done;
    }

    protected void OnCallCreated(TesmoCall call, TesmoUserCallCreateResult result, String requestId) {
        ICallCreated l = callCreatedListener;
        if (l != null) l.OnCallCreated(call, result, requestId);
    }

    protected void OnRoomCreated(TesmoRoom room, TesmoUserRoomCreateResult result, String requestId) {
        IRoomCreated l = roomCreatedListener;
        if (l != null) l.OnRoomCreated(room, result, requestId);
    }

    protected void OnCallCreatedByInvite(TesmoCall call, TesmoContact inviter) {
        ICallEventListener l = callEventListener;
        if (l != null) l.OnCallCreatedByInvite(call, inviter);
    }

    protected void OnRoomCreatedByInvite(TesmoRoom room, TesmoContact inviter, String message) {
        IRoomEventListener l = roomEventListener;
        if (l != null) l.OnRoomCreatedByInvite(room, inviter, message);
    }

    public boolean AddRosterContact(String contactId) {
        long p = handle.get();
        return p != 0 && AddRosterContactNative(p, contactId);
    }

    public boolean RemoveRosterContact(String contactId) {
        long p = handle.get();
        return p != 0 && RemoveRosterContactNative(p, contactId);
    }

    public boolean AllowSubscriber(String contactId) {
        long p = handle.get();
        return p != 0 && AllowSubscriberNative(p, contactId);
    }

    public boolean BlockSubscriber(String contactId) {
        long p = handle.get();
        return p != 0 && BlockSubscriberNative(p, contactId);
    }

    public boolean GetContact(String contactId, IGetContact listener) {
        long p = handle.get();
        if (p == 0) return false;
        getContactListener = listener;
        return GetContactNative(p, contactId);
    }

    /** Appends a copy of every roster contact but the user itself to {@code contacts}. */
    public boolean GetCurrentRoster(ArrayList<TesmoContact> contacts) {
        long p = handle.get();
        if (p == 0 || contacts == null) return false;
        ArrayList<TesmoContact> roster = new ArrayList<>();
        boolean done = GetCurrentRosterNative(p, roster);
        contacts.addAll(roster);
        return done;
    }

    /** The conversation room of the members and this user, found or made; it comes to
     *  {@code listener} as a created room. */
    public boolean GetConversationRoom(ArrayList<String> memberIds, String roomKey, IRoomCreated listener) {
        long p = handle.get();
        if (p == 0 || memberIds == null) return false;
        roomCreatedListener = listener;
        return GetConversationRoomNative(p, memberIds, roomKey);
    }

    public boolean UpdatePresence(TesmoContact.TesmoContactPresenceState state, String status) {
        long p = handle.get();
        return p != 0 && state != null && UpdatePresenceNative(p, state, status);
    }

    public boolean RegisterContactEventListener(IContactEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        contactListener = listener;
        return RegisterContactEventListenerNative(p);
    }

    /** When this returns, no contact event runs any more. */
    public boolean UnregisterContactEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterContactEventListenerNative(p);
        contactListener = null;
        return done;
    }

    /** Rooms matching several fields: field i compares with value i, relation i joins it to the
     *  next field. */
    public boolean AdvancedSearchRooms(ArrayList<TesmoRoomSearchField> fields, ArrayList<TesmoRoomSearchFieldRelation> relations,
                                       ArrayList<String> values, String searchText, int start, int max, IRoomSearch listener) {
        long p = handle.get();
        if (p == 0 || fields == null || relations == null || values == null) return false;
        roomSearchListener = listener;
        return AdvancedSearchRoomsNative(p, fields, relations, values, searchText, start, max);
    }

    /** Users matching several fields; {@code searchText} only comes back with the answer. */
    public boolean AdvancedSearchUsers(ArrayList<TesmoUserSearchField> fields, ArrayList<String> values, String searchText,
                                       int start, int max, IUserSearch listener) {
        long p = handle.get();
        if (p == 0 || fields == null || values == null) return false;
        userSearchListener = listener;
        return AdvancedSearchUsersNative(p, fields, values, searchText, start, max);
    }

    public boolean SearchRooms(String searchText, int start, int max, IRoomSearch listener) {
        return StartRoomSearch(listener, p -> SearchRoomsNative(p, searchText, start, max));
    }

    public boolean SearchRoomsWithName(String text, int start, int max, IRoomSearch listener) {
        return StartRoomSearch(listener, p -> SearchRoomsWithNameNative(p, text, start, max));
    }

    public boolean SearchRoomsWithOwner(String text, int start, int max, IRoomSearch listener) {
        return StartRoomSearch(listener, p -> SearchRoomsWithOwnerNative(p, text, start, max));
    }

    public boolean SearchRoomsWithSubject(String text, int start, int max, IRoomSearch listener) {
        return StartRoomSearch(listener, p -> SearchRoomsWithSubjectNative(p, text, start, max));
    }

    public boolean SearchConversationRooms(String searchText, int start, int max, IRoomSearch listener) {
        return StartRoomSearch(listener, p -> SearchConversationRoomsNative(p, searchText, start, max));
    }

    public boolean SearchTopicRooms(String searchText, int start, int max, IRoomSearch listener) {
        return StartRoomSearch(listener, p -> SearchTopicRoomsNative(p, searchText, start, max));
    }

    public boolean SearchUsers(String searchText, int start, int max, IUserSearch listener) {
        long p = handle.get();
        if (p == 0) return false;
        userSearchListener = listener;
        return SearchUsersNative(p, searchText, start, max);
    }

    public boolean GetFavoriteRooms(int start, int max, IRoomList listener) {
        long p = handle.get();
        if (p == 0) return false;
        favoriteRoomsListener = listener;
        return GetFavoriteRoomsNative(p, start, max);
    }

    public boolean GetRecentRooms(int start, int max, IRoomList listener) {
        long p = handle.get();
        if (p == 0) return false;
        recentRoomsListener = listener;
        return GetRecentRoomsNative(p, start, max);
    }

    /** Fills {@code stats} with the user's statistics and those of its rooms (its own rooms'
     *  elements first). */
    public boolean GetStats(TesmoUserStats stats) {
        long p = handle.get();
        return p != 0 && stats != null && GetStatsNative(p, stats);
    }

    private boolean StartRoomSearch(IRoomSearch listener, Start start) {
        long p = handle.get();
        if (p == 0) return false;
        roomSearchListener = listener;
        return start.call(p);
    }

    protected void OnUpdateSelf(TesmoContact contact) {
        IContactEventListener l = contactListener;
        if (l != null) l.OnUpdateSelf(contact);
    }

    protected void OnUpdateRosterContact(TesmoContact contact) {
        IContactEventListener l = contactListener;
        if (l != null) l.OnUpdateRosterContact(contact);
    }

    protected void OnRemoveRosterContact(String contactId) {
        IContactEventListener l = contactListener;
        if (l != null) l.OnRemoveRosterContact(contactId);
    }

    protected void OnGetContactResult(TesmoContact contact, TesmoUserGetContactResult result) {
        IGetContact l = getContactListener;
        if (l != null) l.OnGetContactResult(contact, result);
    }

    protected void OnRoomSearchResults(String searchText, TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms, long total) {
        IRoomSearch l = roomSearchListener;
        if (l != null) l.OnRoomSearchResults(searchText, result, rooms, total);
    }

    protected void OnUserSearchResults(String searchText, TesmoUserSearchResult result, ArrayList<TesmoContactInfo> users, long total) {
        IUserSearch l = userSearchListener;
        if (l != null) l.OnUserSearchResults(searchText, result, users, total);
    }

    protected void OnFavoriteRoomResults(TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms) {
        IRoomList l = favoriteRoomsListener;
        if (l != null) l.OnRoomListResults(result, rooms);
    }

    protected void OnRecentRoomResults(TesmoUserSearchResult result, ArrayList<TesmoRoomInfo> rooms) {
        IRoomList l = recentRoomsListener;
        if (l != null) l.OnRoomListResults(result, rooms);
    }

    private interface Start {
        boolean call(long pointer);
    }

    private boolean StartLogin(ILogin listener, Start start) {
        long p = handle.get();
        if (p == 0) return false;
        // The listener is in place before the login, whose outcome may come at once; a refused
        // login leaves the listener of the one under way.
        ILogin previous = loginListener;
        loginListener = listener;
        boolean started = start.call(p);
        if (!started) loginListener = previous;
        return started;
    }

    protected void OnLoginComplete(TesmoUserLoginResult result, boolean secure) {
        ILogin l = loginListener;
        if (l != null) l.OnLoginComplete(result, secure);
    }

    protected void OnLoggedOut(TesmoUserLogoutReason reason) {
        ILogin l = loginListener;
        if (l != null) l.OnLoggedOut(reason);
    }

    protected void OnConnectionStatusChanged(TesmoUserConnectionStatusChangedReason reason) {
        ILogin l = loginListener;
        if (l != null) l.OnConnectionStatusChanged(reason);
    }

    protected void OnTokenReceived(String token, TesmoUserTokenType type) {
        ILogin l = loginListener;
        if (l != null) l.OnTokenReceived(token, type);
    }

    protected void OnWebProxyCredentialsRequest() {
        ILogin l = loginListener;
        if (l != null) l.OnWebProxyCredentialsRequest();
    }

    private native long ConstructNative(TesmoEndpoint endpoint);
    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean LoginNative(long user, String userName, String password, String host, int port, String scheme);
    private native boolean LoginAsGuestNative(long user, String displayName, String host, int port, String scheme);
    private native boolean LoginWithAccessTokenNative(long user, String token, String host, int port, String scheme);
    private native boolean LoginWithRefreshTokenNative(long user, String token, String host, int port, String scheme);
    private native boolean LoginWithTenantTokenNative(long user, String token, String host, int port, String scheme);
    private native boolean LogoutNative(long user);
    private native TesmoEndpoint GetEndpointNative(long user);
    private native String GetIdNative(long user);
    private native int GetLastErrorCodeNative(long user);
    private native String GetLastErrorTextNative(long user);
    private native void SetCANative(long user, String authorityText, String authorityList, String furtherText);
    private native void SetDisplayNameNative(long user, String displayName);
    private native void SetWebProxyAddressCredentialsNative(long user, String proxyAddress, String userName, String password);
    private native boolean SetStunServerNative(long user, String server);
    private native boolean CreateCallNative(long user, String userId, String requestId);
    private native boolean CreateRoomFromIdNative(long user, String roomId, String requestId);
    private native boolean CreateRoomWithIdNative(long user, String roomId, String requestId);
    private native boolean CreateTopicRoomNative(long user, String name, String description, String requestId);
    private native boolean RegisterCallEventListenerNative(long user);
    private native boolean UnregisterCallEventListenerNative(long user);
    private native boolean RegisterRoomEventListenerNative(long user);
    private native boolean UnregisterRoomEventListenerNative(long user);
    private native boolean AddRosterContactNative(long user, String contactId);
    private native boolean RemoveRosterContactNative(long user, String contactId);
    private native boolean AllowSubscriberNative(long user, String contactId);
    private native boolean BlockSubscriberNative(long user, String contactId);
    private native boolean GetContactNative(long user, String contactId);
    private native boolean GetCurrentRosterNative(long user, ArrayList<TesmoContact> contacts);
    private native boolean GetConversationRoomNative(long user, ArrayList<String> memberIds, String roomKey);
    private native boolean UpdatePresenceNative(long user, TesmoContact.TesmoContactPresenceState state, String status);
    private native boolean RegisterContactEventListenerNative(long user);
    private native boolean UnregisterContactEventListenerNative(long user);
    private native boolean AdvancedSearchRoomsNative(long user, ArrayList<TesmoRoomSearchField> fields,
                                                     ArrayList<TesmoRoomSearchFieldRelation> relations, ArrayList<String> values,
                                                     String searchText, int start, int max);
    private native boolean AdvancedSearchUsersNative(long user, ArrayList<TesmoUserSearchField> fields, ArrayList<String> values,
                                                     String searchText, int start, int max);
    private native boolean SearchRoomsNative(long user, String searchText, int start, int max);
    private native boolean SearchRoomsWithNameNative(long user, String text, int start, int max);
    private native boolean SearchRoomsWithOwnerNative(long user, String text, int start, int max);
    private native boolean SearchRoomsWithSubjectNative(long user, String text, int start, int max);
    private native boolean SearchConversationRoomsNative(long user, String searchText, int start, int max);
    private native boolean SearchTopicRoomsNative(long user, String searchText, int start, int max);
    private native boolean SearchUsersNative(long user, String searchText, int start, int max);
    private native boolean GetFavoriteRoomsNative(long user, int start, int max);
    private native boolean GetRecentRoomsNative(long user, int start, int max);
    private native boolean GetStatsNative(long user, TesmoUserStats stats);
}
