package com.tesmo.TesmoClient.Endpoint;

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

    private final TesmoNativeHandle handle;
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

    /** The certificate authorities of the user's TLS connections: a PEM text, a file of
     *  certificates and a further text; null leaves that one as it was. */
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
    private native void SetCANative(long user, String authorityText, String authorityList, String furtherText);
    private native void SetDisplayNameNative(long user, String displayName);
    private native void SetWebProxyAddressCredentialsNative(long user, String proxyAddress, String userName, String password);
    private native boolean CreateCallNative(long user, String userId, String requestId);
    private native boolean CreateRoomFromIdNative(long user, String roomId, String requestId);
    private native boolean CreateRoomWithIdNative(long user, String roomId, String requestId);
    private native boolean CreateTopicRoomNative(long user, String name, String description, String requestId);
    private native boolean RegisterCallEventListenerNative(long user);
    private native boolean UnregisterCallEventListenerNative(long user);
    private native boolean RegisterRoomEventListenerNative(long user);
    private native boolean UnregisterRoomEventListenerNative(long user);
}
