package com.tesmo.TesmoClient.Endpoint;

/** A conference room of a user; Java objects of it come from the library. */
public class TesmoRoom {
    public enum TesmoGenerationDiff {
    }

    public enum TesmoRoomDeleteResult {
        TESMO_ROOMDELETERESULT_OK,
        TESMO_ROOMDELETERESULT_NoResponse,
        TESMO_ROOMDELETERESULT_Unauthorized,
        TESMO_ROOMDELETERESULT_OutOfResources,
        TESMO_ROOMDELETERESULT_MiscError
    }

    public enum TesmoRoomEnterResult {
        TESMO_ROOMENTERRESULT_OK,
        TESMO_ROOMENTERRESULT_Cancelled,
        TESMO_ROOMENTERRESULT_NoResponse,
        TESMO_ROOMENTERRESULT_InvalidPassword,
        TESMO_ROOMENTERRESULT_UnknownRoom,
        TESMO_ROOMENTERRESULT_RoomFull,
        TESMO_ROOMENTERRESULT_NotMember,
        TESMO_ROOMENTERRESULT_Banned,
        TESMO_ROOMENTERRESULT_MiscLocalError,
        TESMO_ROOMENTERRESULT_MiscRemoteError
    }

    public enum TesmoRoomExitReason {
        TESMO_ROOMEXITREASON_Left,
        TESMO_ROOMEXITREASON_ConnectionLost,
        TESMO_ROOMEXITREASON_SessionConnectionLost,
        TESMO_ROOMEXITREASON_MembershipConnectionLost,
        TESMO_ROOMEXITREASON_NoResponse,
        TESMO_ROOMEXITREASON_ProtocolViolation,
        TESMO_ROOMEXITREASON_Booted,
        TESMO_ROOMEXITREASON_ShuttingDown,
        TESMO_ROOMEXITREASON_MiscLocalError,
        TESMO_ROOMEXITREASON_MiscRemoteError
    }

    public enum TesmoRoomGetPropertiesResult {
        TESMO_ROOMGETPROPERTIESRESULT_OK,
        TESMO_ROOMGETPROPERTIESRESULT_NoResponse,
        TESMO_ROOMGETPROPERTIESRESULT_Unauthorized,
        TESMO_ROOMGETPROPERTIESRESULT_MiscLocalError,
        TESMO_ROOMGETPROPERTIESRESULT_MiscRemoteError
    }

    public enum TesmoRoomMediaDisableReason {
        TESMO_ROOMMEDIADISABLEREASON_Disabled,
        TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost,
        TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost,
        TESMO_ROOMMEDIADISABLEREASON_Booted,
        TESMO_ROOMMEDIADISABLEREASON_SessionTerminated,
        TESMO_ROOMMEDIADISABLEREASON_ServerShuttingDown,
        TESMO_ROOMMEDIADISABLEREASON_ConferenceDestroyed,
        TESMO_ROOMMEDIADISABLEREASON_MiscLocalError,
        TESMO_ROOMMEDIADISABLEREASON_MiscRemoteError
    }

    public enum TesmoRoomMediaFailReason {
        TESMO_ROOMMEDIAFAILREASON_Cancelled,
        TESMO_ROOMMEDIAFAILREASON_NoConference,
        TESMO_ROOMMEDIAFAILREASON_SignalingConnectionLost,
        TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost,
        TESMO_ROOMMEDIAFAILREASON_MiscLocalError,
        TESMO_ROOMMEDIAFAILREASON_MiscRemoteError
    }

    public enum TesmoRoomProfileControlMode {
        TESMO_ROOMPROFILECONTROLMODE_AlwaysOn,
        TESMO_ROOMPROFILECONTROLMODE_AlwaysOff,
        TESMO_ROOMPROFILECONTROLMODE_Default
    }

    /** A room's configuration, as the room reported it or as it is to be set. Every object field
     *  starts non-null. */
    public class TesmoRoomProperties {
        /** What one user (userId; "" in the room's default profile) may send and write. */
        public class TesmoRoomParticipantProfile {
            public TesmoRoomProfileControlMode camera = TesmoRoomProfileControlMode.TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
            public TesmoRoomProfileControlMode chat = TesmoRoomProfileControlMode.TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
            public TesmoRoomProfileControlMode microphone = TesmoRoomProfileControlMode.TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
            public String userId = "";
            public TesmoRoomProfileControlMode windowShare = TesmoRoomProfileControlMode.TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;

            public TesmoRoomParticipantProfile() {}
        }

        /** A scheduled room's times and recurrence, as texts. */
        public class TesmoRoomSchedule {
            public String byDay = "";
            public String byMonth = "";
            public String byMonthDay = "";
            public String bySetPos = "";
            public String byWeekNum = "";
            public String byYearDay = "";
            public String count = "";
            public String duration = "";
            public String endTime = "";
            public String eventId = "";
            public String frequency = "";
            public String interval = "";
            public String startTime = "";
            public String until = "";
            public String weekStartDay = "";

            public TesmoRoomSchedule() {}
        }

        public java.util.ArrayList<String> administrators = new java.util.ArrayList<>();
        public long creationTime;
        public TesmoRoomParticipantProfile defaultProfile = new TesmoRoomParticipantProfile();
        public String description = "";
        public boolean hasPassword;
        public boolean isLoggingEnabled;
        public boolean isMembersOnly;
        public boolean isModerated;
        public boolean isPasswordProtected;
        public boolean isPublic;
        public String language = "";
        public int maxParticipants;
        public java.util.ArrayList<String> members = new java.util.ArrayList<>();
        public java.util.ArrayList<String> moderators = new java.util.ArrayList<>();
        public String name = "";
        public java.util.ArrayList<String> outcasts = new java.util.ArrayList<>();
        public java.util.ArrayList<String> owners = new java.util.ArrayList<>();
        public java.util.ArrayList<TesmoRoomParticipantProfile> participantProfiles = new java.util.ArrayList<>();
        /** Meaningful to the room only while hasPassword is true. */
        public String password = "";
        public TesmoRoomSchedule schedule = new TesmoRoomSchedule();

        public TesmoRoomProperties() {}
    }

    public enum TesmoRoomSearchResult {
        TESMO_ROOMSEARCHRESULT_OK,
        TESMO_ROOMSEARCHRESULT_NoRecords,
        TESMO_ROOMSEARCHRESULT_NoResponse,
        TESMO_ROOMSEARCHRESULT_Unauthorized,
        TESMO_ROOMSEARCHRESULT_MiscLocalError,
        TESMO_ROOMSEARCHRESULT_MiscRemoteError
    }

    public enum TesmoRoomSetFavoriteResult {
        TESMO_ROOMSETFAVORITERESULT_OK,
        TESMO_ROOMSETFAVORITERESULT_NoResponse,
        TESMO_ROOMSETFAVORITERESULT_Conflict,
        TESMO_ROOMSETFAVORITERESULT_Unauthorized,
        TESMO_ROOMSETFAVORITERESULT_NotAcceptable,
        TESMO_ROOMSETFAVORITERESULT_NotAllowed,
        TESMO_ROOMSETFAVORITERESULT_MiscLocalError,
        TESMO_ROOMSETFAVORITERESULT_MiscRemoteError
    }

    public enum TesmoRoomSetPropertiesResult {
        TESMO_ROOMSETPROPERTIESRESULT_OK,
        TESMO_ROOMSETPROPERTIESRESULT_NoResponse,
        TESMO_ROOMSETPROPERTIESRESULT_Conflict,
        TESMO_ROOMSETPROPERTIESRESULT_Unauthorized,
        TESMO_ROOMSETPROPERTIESRESULT_NotAcceptable,
        TESMO_ROOMSETPROPERTIESRESULT_NotAllowed,
        TESMO_ROOMSETPROPERTIESRESULT_MiscLocalError,
        TESMO_ROOMSETPROPERTIESRESULT_MiscRemoteError
    }

    public enum TesmoRoomState {
    }

    public enum TesmoRoomType {
        TESMO_ROOMTYPE_Unknown,
        TESMO_ROOMTYPE_Conversation,
        TESMO_ROOMTYPE_Topic,
        TESMO_ROOMTYPE_Scheduled
    }

    /** Entering and leaving, from Enter or AcceptIncoming. */
    public interface IRoom {
        void OnEntered(TesmoRoomEnterResult result);
        void OnExited(TesmoRoomExitReason reason);
    }

    public interface IMediaRoute {
        void OnMediaRouteAcquired();
    }

    /** The room's media, from EnableMedia. */
    public interface IMedia {
        void OnMediaEnabled();
        void OnMediaFailed(TesmoRoomMediaFailReason reason);
        void OnMediaDisabled(TesmoRoomMediaDisableReason reason);
    }

    /** The room's chat. */
    public interface IMessageEventListener {
        void OnMessageReceived(TesmoParticipant participant, TesmoChatMessage message);
        void OnMessageAcknowledged(TesmoChatMessage message);
        void OnMessageRead(TesmoParticipant participant, long messageId);
        void OnMessageTypingIndication(TesmoParticipant participant, TesmoChatMessage.TesmoChatMessageTypingIndication indication);
    }

    public interface IGetHistory {
        void OnGetHistoryResults(java.util.ArrayList<TesmoChatMessage> messages, long total, TesmoRoomSearchResult result);
    }

    public interface IDelete {
        void OnDeleteResult(TesmoRoomDeleteResult result);
    }

    public interface ISetFavorite {
        void OnSetFavoriteResult(boolean isFavorite, TesmoRoomSetFavoriteResult result);
    }

    public interface IMessageSearch {
        void OnMessageSearchResults(String searchText, java.util.ArrayList<TesmoChatMessage> messages, TesmoRoomSearchResult result);
    }

    private final TesmoNativeHandle handle;
    private volatile IMessageEventListener messageListener;
    private volatile IMessageSearch searchListener;
    private volatile IRoom roomListener;
    private volatile IMediaRoute routeListener;
    private volatile IMedia mediaListener;
    private volatile IGetHistory historyListener;
    private volatile IDelete deleteListener;
    private volatile ISetFavorite favoriteListener;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoRoom(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoRoom::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public boolean Enter(IRoom listener) {
        long p = handle.get();
        if (p == 0) return false;
        roomListener = listener;
        return EnterNative(p);
    }

    public boolean AcceptIncoming(IRoom listener) {
        long p = handle.get();
        if (p == 0) return false;
        roomListener = listener;
        return AcceptIncomingNative(p);
    }

    public boolean RejectIncoming() {
        long p = handle.get();
        return p != 0 && RejectIncomingNative(p);
    }

    public boolean Leave() {
        long p = handle.get();
        return p != 0 && LeaveNative(p);
    }

    public boolean AcquireMediaRoute(IMediaRoute listener) {
        long p = handle.get();
        if (p == 0) return false;
        routeListener = listener;
        return AcquireMediaRouteNative(p);
    }

    public boolean EnableMedia(IMedia listener) {
        long p = handle.get();
        if (p == 0) return false;
        mediaListener = listener;
        return EnableMediaNative(p);
    }

    public boolean DisableMedia() {
        long p = handle.get();
        return p != 0 && DisableMediaNative(p);
    }

    public boolean SetMaxVideoSources(int count) {
        long p = handle.get();
        return p != 0 && SetMaxVideoSourcesNative(p, count);
    }

    public void ShowStatisticsDialog() {
        long p = handle.get();
        if (p != 0) ShowStatisticsDialogNative(p);
    }

    public void HideStatisticsDialog() {
        long p = handle.get();
        if (p != 0) HideStatisticsDialogNative(p);
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public boolean SendMessage(String message) {
        long p = handle.get();
        return p != 0 && SendMessageNative(p, message);
    }

    public boolean SendMessageAcknowledged(long messageId) {
        long p = handle.get();
        return p != 0 && SendMessageAcknowledgedNative(p, messageId);
    }

    public boolean SendMessageTypingIndication(TesmoChatMessage.TesmoChatMessageTypingIndication indication) {
        long p = handle.get();
        return p != 0 && SendMessageTypingIndicationNative(p, indication);
    }

    public boolean MessageSearch(String searchText, int start, int count, IMessageSearch listener) {
        long p = handle.get();
        if (p == 0) return false;
        searchListener = listener;
        return MessageSearchNative(p, searchText, start, count);
    }

    public boolean RegisterMessageEventListener(IMessageEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        messageListener = listener;
        return RegisterMessageEventListenerNative(p);
    }

    public boolean UnregisterMessageEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterMessageEventListenerNative(p);
        messageListener = null;
        return done;
    }

    protected void OnMessageReceived(TesmoParticipant participant, TesmoChatMessage message) {
        IMessageEventListener l = messageListener;
        if (l != null) l.OnMessageReceived(participant, message);
    }

    protected void OnMessageAcknowledged(TesmoChatMessage message) {
        IMessageEventListener l = messageListener;
        if (l != null) l.OnMessageAcknowledged(message);
    }

    protected void OnMessageRead(TesmoParticipant participant, long messageId) {
        IMessageEventListener l = messageListener;
        if (l != null) l.OnMessageRead(participant, messageId);
    }

    protected void OnMessageTypingIndication(TesmoParticipant participant, TesmoChatMessage.TesmoChatMessageTypingIndication indication) {
        IMessageEventListener l = messageListener;
        if (l != null) l.OnMessageTypingIndication(participant, indication);
    }

    @SuppressWarnings("unchecked")
    protected void OnMessageSearchResults(String searchText, java.util.ArrayList<?> messages, TesmoRoomSearchResult result) {
        IMessageSearch l = searchListener;
        if (l != null) l.OnMessageSearchResults(searchText, (java.util.ArrayList<TesmoChatMessage>) messages, result);
    }

    public boolean GetHistory(int count, IGetHistory listener) {
        long p = handle.get();
        if (p == 0) return false;
        historyListener = listener;
        return GetHistoryNative(p, count);
    }

    public boolean GetHistoryById(long messageId, int before, int after, IGetHistory listener) {
        long p = handle.get();
        if (p == 0) return false;
        historyListener = listener;
        return GetHistoryByIdNative(p, messageId, before, after);
    }

    /** {@code time} in nanoseconds since 1970 (UTC). */
    public boolean GetHistoryByTime(long time, int before, int after, IGetHistory listener) {
        long p = handle.get();
        if (p == 0) return false;
        historyListener = listener;
        return GetHistoryByTimeNative(p, time, before, after);
    }

    /** The outcome comes to the listener. */
    public void Delete(IDelete listener) {
        long p = handle.get();
        if (p == 0) return;
        deleteListener = listener;
        DeleteNative(p);
    }

    /** The outcome, with the mark the service reported, comes to the listener. */
    public void SetFavorite(boolean isFavorite, ISetFavorite listener) {
        long p = handle.get();
        if (p == 0) return;
        favoriteListener = listener;
        SetFavoriteNative(p, isFavorite);
    }

    public boolean SetSubject(String subject) {
        long p = handle.get();
        return p != 0 && SetSubjectNative(p, subject);
    }

    public boolean Invite(String userId, String message) {
        long p = handle.get();
        return p != 0 && InviteNative(p, userId, message);
    }

    public boolean InviteN(java.util.ArrayList<String> userIds, String message) {
        long p = handle.get();
        return p != 0 && InviteNNative(p, userIds, message);
    }

    public boolean InviteAll(String message) {
        long p = handle.get();
        return p != 0 && InviteAllNative(p, message);
    }

    public TesmoRoomType GetType() {
        long p = handle.get();
        return p != 0 ? GetTypeNative(p) : null;
    }

    public TesmoUser GetUser() {
        long p = handle.get();
        return p != 0 ? GetUserNative(p) : null;
    }

    @SuppressWarnings("unchecked")
    protected void OnGetHistoryResults(java.util.ArrayList<?> messages, long total, TesmoRoomSearchResult result) {
        IGetHistory l = historyListener;
        if (l != null) l.OnGetHistoryResults((java.util.ArrayList<TesmoChatMessage>) messages, total, result);
    }

    protected void OnDeleteResult(TesmoRoomDeleteResult result) {
        IDelete l = deleteListener;
        if (l != null) l.OnDeleteResult(result);
    }

    protected void OnSetFavoriteResult(boolean isFavorite, TesmoRoomSetFavoriteResult result) {
        ISetFavorite l = favoriteListener;
        if (l != null) l.OnSetFavoriteResult(isFavorite, result);
    }

    protected void OnEntered(TesmoRoomEnterResult result) {
        IRoom l = roomListener;
        if (l != null) l.OnEntered(result);
    }

    protected void OnExited(TesmoRoomExitReason reason) {
        IRoom l = roomListener;
        if (l != null) l.OnExited(reason);
    }

    protected void OnMediaRouteAcquired() {
        IMediaRoute l = routeListener;
        if (l != null) l.OnMediaRouteAcquired();
    }

    protected void OnMediaEnabled() {
        IMedia l = mediaListener;
        if (l != null) l.OnMediaEnabled();
    }

    protected void OnMediaFailed(TesmoRoomMediaFailReason reason) {
        IMedia l = mediaListener;
        if (l != null) l.OnMediaFailed(reason);
    }

    protected void OnMediaDisabled(TesmoRoomMediaDisableReason reason) {
        IMedia l = mediaListener;
        if (l != null) l.OnMediaDisabled(reason);
    }

    /** Fills {@code stats} with the room's statistics now: its own list elements stay ahead of
     *  the room's participants and connections. */
    public boolean GetStats(com.tesmo.TesmoClient.Stats.TesmoRoomStats stats) {
        long p = handle.get();
        return p != 0 && stats != null && GetStatsNative(p, stats);
    }

    /** Appends the room's selected Cameras, in the order they were added. */
    public void GetSelectedLocalCameras(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoLocalCamera> devices) {
        long p = handle.get();
        if (p == 0) return;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        GetSelectedLocalCamerasNative(p, list);
        for (Object o : list) devices.add((com.tesmo.TesmoClient.Device.TesmoLocalCamera) o);
    }

    /** Appends the room's selected Microphones, in the order they were added. */
    public void GetSelectedLocalMicrophones(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoLocalMicrophone> devices) {
        long p = handle.get();
        if (p == 0) return;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        GetSelectedLocalMicrophonesNative(p, list);
        for (Object o : list) devices.add((com.tesmo.TesmoClient.Device.TesmoLocalMicrophone) o);
    }

    /** Appends the room's selected Renderers, in the order they were added. */
    public void GetSelectedLocalRenderers(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoLocalRenderer> devices) {
        long p = handle.get();
        if (p == 0) return;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        GetSelectedLocalRenderersNative(p, list);
        for (Object o : list) devices.add((com.tesmo.TesmoClient.Device.TesmoLocalRenderer) o);
    }

    /** Appends the room's selected Speakers, in the order they were added. */
    public void GetSelectedLocalSpeakers(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoLocalSpeaker> devices) {
        long p = handle.get();
        if (p == 0) return;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        GetSelectedLocalSpeakersNative(p, list);
        for (Object o : list) devices.add((com.tesmo.TesmoClient.Device.TesmoLocalSpeaker) o);
    }

    /** The answers to GetRoomProperties and SetRoomProperties. */
    public interface IRoomProperties {
        void OnGetRoomPropertiesResult(TesmoRoomGetPropertiesResult result, TesmoRoomProperties properties);
        void OnSetRoomPropertiesResult(TesmoRoomSetPropertiesResult result);
    }

    public interface IRoomPropertiesEventListener {
        void OnRoomPropertiesChanged(TesmoRoomProperties properties);
    }

    private volatile IRoomProperties propertiesListener;
    private volatile IRoomPropertiesEventListener propertiesEventListener;

    /** The answer, with a properties object whatever its result, comes to the listener. */
    public boolean GetRoomProperties(IRoomProperties listener) {
        long p = handle.get();
        if (p == 0) return false;
        propertiesListener = listener;
        return GetRoomPropertiesNative(p);
    }

    public boolean SetRoomProperties(TesmoRoomProperties properties, IRoomProperties listener) {
        long p = handle.get();
        if (p == 0 || properties == null) return false;
        propertiesListener = listener;
        return SetRoomPropertiesNative(p, properties);
    }

    public boolean RegisterRoomPropertiesEventListener(IRoomPropertiesEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        propertiesEventListener = listener;
        return RegisterRoomPropertiesEventListenerNative(p);
    }

    /** Returns once no other thread is inside the listener. */
    public boolean UnregisterRoomPropertiesEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRoomPropertiesEventListenerNative(p);
        propertiesEventListener = null;
        return done;
    }

    protected void OnGetRoomPropertiesResult(TesmoRoomGetPropertiesResult result, TesmoRoomProperties properties) {
        IRoomProperties l = propertiesListener;
        if (l != null) l.OnGetRoomPropertiesResult(result, properties);
    }

    protected void OnSetRoomPropertiesResult(TesmoRoomSetPropertiesResult result) {
        IRoomProperties l = propertiesListener;
        if (l != null) l.OnSetRoomPropertiesResult(result);
    }

    protected void OnRoomPropertiesChanged(TesmoRoomProperties properties) {
        IRoomPropertiesEventListener l = propertiesEventListener;
        if (l != null) l.OnRoomPropertiesChanged(properties);
    }

    /** The devices the room sends and renders; replace: the device replaces the others of its kind. */
    public void AddLocalCamera(com.tesmo.TesmoClient.Device.TesmoLocalCamera camera, boolean replace) {
        long p = handle.get();
        if (p != 0 && camera != null) AddLocalCameraNative(p, camera, replace);
    }

    public void RemoveLocalCamera(com.tesmo.TesmoClient.Device.TesmoLocalCamera camera) {
        long p = handle.get();
        if (p != 0 && camera != null) RemoveLocalCameraNative(p, camera);
    }

    public void AddLocalMicrophone(com.tesmo.TesmoClient.Device.TesmoLocalMicrophone microphone, boolean replace, boolean echoCancellation) {
        long p = handle.get();
        if (p != 0 && microphone != null) AddLocalMicrophoneNative(p, microphone, replace, echoCancellation);
    }

    public void RemoveLocalMicrophone(com.tesmo.TesmoClient.Device.TesmoLocalMicrophone microphone) {
        long p = handle.get();
        if (p != 0 && microphone != null) RemoveLocalMicrophoneNative(p, microphone);
    }

    public void AddLocalMonitor(com.tesmo.TesmoClient.Device.TesmoLocalMonitor monitor, boolean replace) {
        long p = handle.get();
        if (p != 0 && monitor != null) AddLocalMonitorNative(p, monitor, replace);
    }

    public void RemoveLocalMonitor(com.tesmo.TesmoClient.Device.TesmoLocalMonitor monitor) {
        long p = handle.get();
        if (p != 0 && monitor != null) RemoveLocalMonitorNative(p, monitor);
    }

    public void AddLocalRenderer(com.tesmo.TesmoClient.Device.TesmoLocalRenderer renderer, boolean replace) {
        long p = handle.get();
        if (p != 0 && renderer != null) AddLocalRendererNative(p, renderer, replace);
    }

    public void RemoveLocalRenderer(com.tesmo.TesmoClient.Device.TesmoLocalRenderer renderer) {
        long p = handle.get();
        if (p != 0 && renderer != null) RemoveLocalRendererNative(p, renderer);
    }

    public void AddLocalSpeaker(com.tesmo.TesmoClient.Device.TesmoLocalSpeaker speaker, boolean replace, boolean echoCancellation) {
        long p = handle.get();
        if (p != 0 && speaker != null) AddLocalSpeakerNative(p, speaker, replace, echoCancellation);
    }

    public void RemoveLocalSpeaker(com.tesmo.TesmoClient.Device.TesmoLocalSpeaker speaker) {
        long p = handle.get();
        if (p != 0 && speaker != null) RemoveLocalSpeakerNative(p, speaker);
    }

    public void AddLocalWindowShare(com.tesmo.TesmoClient.Device.TesmoLocalWindowShare windowShare, boolean replace) {
        long p = handle.get();
        if (p != 0 && windowShare != null) AddLocalWindowShareNative(p, windowShare, replace);
    }

    public void RemoveLocalWindowShare(com.tesmo.TesmoClient.Device.TesmoLocalWindowShare windowShare) {
        long p = handle.get();
        if (p != 0 && windowShare != null) RemoveLocalWindowShareNative(p, windowShare);
    }

    /** Appends the room's selected Monitors, in the order they were added. */
    public void GetSelectedLocalMonitors(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoLocalMonitor> devices) {
        long p = handle.get();
        if (p == 0) return;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        GetSelectedLocalMonitorsNative(p, list);
        for (Object o : list) devices.add((com.tesmo.TesmoClient.Device.TesmoLocalMonitor) o);
    }

    /** Appends the room's selected WindowShares, in the order they were added. */
    public void GetSelectedLocalWindowShares(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoLocalWindowShare> devices) {
        long p = handle.get();
        if (p == 0) return;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        GetSelectedLocalWindowSharesNative(p, list);
        for (Object o : list) devices.add((com.tesmo.TesmoClient.Device.TesmoLocalWindowShare) o);
    }

    /** The most speakers the room mixes. */
    public boolean SetMaxAudioSources(int count) {
        long p = handle.get();
        return p != 0 && SetMaxAudioSourcesNative(p, count);
    }

    /** The renderer that shows the conference's dynamic selection (null: none). */
    public boolean SetDynamicLocalRenderer(com.tesmo.TesmoClient.Device.TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 && SetDynamicLocalRendererNative(p, renderer);
    }

    public boolean SetDynamicGenerationPosition(int generation, int x, int y, int width, int height, long frameInterval) {
        long p = handle.get();
        return p != 0 && SetDynamicGenerationPositionNative(p, generation, x, y, width, height, frameInterval);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean EnterNative(long room);
    private native boolean AcceptIncomingNative(long room);
    private native boolean RejectIncomingNative(long room);
    private native boolean LeaveNative(long room);
    private native boolean AcquireMediaRouteNative(long room);
    private native boolean EnableMediaNative(long room);
    private native boolean DisableMediaNative(long room);
    private native boolean SetMaxVideoSourcesNative(long room, int count);
    private native void ShowStatisticsDialogNative(long room);
    private native void HideStatisticsDialogNative(long room);
    private native String GetIdNative(long room);
    private native long GetUserDataNative(long room);
    private native void SetUserDataNative(long room, long value);
    private native boolean SendMessageNative(long room, String message);
    private native boolean SendMessageAcknowledgedNative(long room, long messageId);
    private native boolean SendMessageTypingIndicationNative(long room, TesmoChatMessage.TesmoChatMessageTypingIndication indication);
    private native boolean MessageSearchNative(long room, String searchText, int start, int count);
    private native void GetSelectedLocalCamerasNative(long room, java.util.ArrayList<Object> devices);
    private native void GetSelectedLocalMicrophonesNative(long room, java.util.ArrayList<Object> devices);
    private native void GetSelectedLocalRenderersNative(long room, java.util.ArrayList<Object> devices);
    private native void GetSelectedLocalSpeakersNative(long room, java.util.ArrayList<Object> devices);
    private native boolean RegisterMessageEventListenerNative(long room);
    private native boolean UnregisterMessageEventListenerNative(long room);
    private native boolean GetStatsNative(long room, com.tesmo.TesmoClient.Stats.TesmoRoomStats stats);
    private native boolean GetHistoryNative(long room, int count);
    private native boolean GetHistoryByIdNative(long room, long messageId, int before, int after);
    private native boolean GetHistoryByTimeNative(long room, long time, int before, int after);
    private native void DeleteNative(long room);
    private native void SetFavoriteNative(long room, boolean isFavorite);
    private native boolean SetSubjectNative(long room, String subject);
    private native boolean InviteNative(long room, String userId, String message);
    private native boolean InviteNNative(long room, java.util.ArrayList<String> userIds, String message);
    private native boolean InviteAllNative(long room, String message);
    private native TesmoRoomType GetTypeNative(long room);
    private native TesmoUser GetUserNative(long room);

    // Who is in the room, its recorder, its resources and its subject.

    /** Registering tells OnParticipantJoined of every remote participant already in the room
     *  before it returns; the local participant is never told. */
    public interface IParticipantEventListener {
        void OnParticipantJoined(TesmoParticipant participant);
        /** The participant is destroyed, as destroy() does, once this returns. */
        void OnParticipantLeft(TesmoParticipant participant);
        /** The participants the conference shows, in slot order, each with its camera at the
         *  same position. */
        void OnDynamicParticipantChanged(java.util.ArrayList<TesmoParticipant> participants,
                                         java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoRemoteCamera> remoteCameras);
        void OnLoudestParticipantChanged(TesmoParticipant participant, boolean audioOnly);
    }

    public interface IRecorderInCallEventListener {
        void RecorderInCall(boolean recorderInCall);
    }

    public interface IResourceManagerEventListener {
        /** Percentages of what the room would like to send and receive. */
        void OnAvailableResourcesChanged(int cpuEncode, int cpuDecode, int bandwidthSend, int bandwidthReceive);
        void OnMaxRemoteSourcesChanged(int maxRemoteSources);
    }

    public interface ISubjectEventListener {
        void OnSetSubject(String subject);
    }

    private volatile IParticipantEventListener participantListener;
    private volatile IRecorderInCallEventListener recorderListener;
    private volatile IResourceManagerEventListener resourceListener;
    private volatile ISubjectEventListener subjectListener;

    public boolean RegisterParticipantEventListener(IParticipantEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        participantListener = listener;
        return RegisterParticipantEventListenerNative(p);
    }

    public boolean UnregisterParticipantEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterParticipantEventListenerNative(p);
        participantListener = null;
        return done;
    }

    public boolean RegisterRecorderInCallEventListener(IRecorderInCallEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        recorderListener = listener;
        return RegisterRecoderInCallEventListenerNative(p);
    }

    public boolean UnregisterRecorderInCallEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRecoderInCallEventListenerNative(p);
        recorderListener = null;
        return done;
    }

    public boolean RegisterResourceManagerEventListener(IResourceManagerEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        resourceListener = listener;
        return RegisterResourceManagerEventListenerNative(p);
    }

    public boolean UnregisterResourceManagerEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterResourceManagerEventListenerNative(p);
        resourceListener = null;
        return done;
    }

    public boolean RegisterSubjectEventListener(ISubjectEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        subjectListener = listener;
        return RegisterSubjectEventListenerNative(p);
    }

    public boolean UnregisterSubjectEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterSubjectEventListenerNative(p);
        subjectListener = null;
        return done;
    }

    protected void OnParticipantJoined(TesmoParticipant participant) {
        IParticipantEventListener l = participantListener;
        if (l != null) l.OnParticipantJoined(participant);
    }

    protected void OnParticipantLeft(TesmoParticipant participant) {
        try {
            IParticipantEventListener l = participantListener;
            if (l != null) l.OnParticipantLeft(participant);
        } finally {
            // A participant that left has nothing more to give: its native object goes back
            // now, not when the collector finds it.
            if (participant != null) participant.destroy();
        }
    }

    protected void OnDynamicParticipantChanged(java.util.ArrayList<TesmoParticipant> participants,
                                               java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoRemoteCamera> remoteCameras) {
        IParticipantEventListener l = participantListener;
        if (l != null) l.OnDynamicParticipantChanged(participants, remoteCameras);
    }

    protected void OnLoudestParticipantChanged(TesmoParticipant participant, boolean audioOnly) {
        IParticipantEventListener l = participantListener;
        if (l != null) l.OnLoudestParticipantChanged(participant, audioOnly);
    }

    protected void RecorderInCall(boolean recorderInCall) {
        IRecorderInCallEventListener l = recorderListener;
        if (l != null) l.RecorderInCall(recorderInCall);
    }

    protected void OnAvailableResourcesChanged(int cpuEncode, int cpuDecode, int bandwidthSend, int bandwidthReceive) {
        IResourceManagerEventListener l = resourceListener;
        if (l != null) l.OnAvailableResourcesChanged(cpuEncode, cpuDecode, bandwidthSend, bandwidthReceive);
    }

    protected void OnMaxRemoteSourcesChanged(int maxRemoteSources) {
        IResourceManagerEventListener l = resourceListener;
        if (l != null) l.OnMaxRemoteSourcesChanged(maxRemoteSources);
    }

    protected void OnSetSubject(String subject) {
        ISubjectEventListener l = subjectListener;
        if (l != null) l.OnSetSubject(subject);
    }

    private native boolean RegisterParticipantEventListenerNative(long room);
    private native boolean UnregisterParticipantEventListenerNative(long room);
    private native boolean RegisterRecoderInCallEventListenerNative(long room);
    private native boolean UnregisterRecoderInCallEventListenerNative(long room);
    private native boolean RegisterResourceManagerEventListenerNative(long room);
    private native boolean UnregisterResourceManagerEventListenerNative(long room);
    private native boolean RegisterSubjectEventListenerNative(long room);
    private native boolean UnregisterSubjectEventListenerNative(long room);
    private native void GetSelectedLocalMonitorsNative(long room, java.util.ArrayList<Object> devices);
    private native void GetSelectedLocalWindowSharesNative(long room, java.util.ArrayList<Object> devices);
    private native boolean GetRoomPropertiesNative(long room);
    private native boolean SetRoomPropertiesNative(long room, TesmoRoomProperties properties);
    private native boolean RegisterRoomPropertiesEventListenerNative(long room);
    private native boolean UnregisterRoomPropertiesEventListenerNative(long room);
    private native void AddLocalCameraNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalCamera camera, boolean replace);
    private native void RemoveLocalCameraNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalCamera camera);
    private native void AddLocalMicrophoneNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalMicrophone microphone, boolean replace,
                                                 boolean echoCancellation);
    private native void RemoveLocalMicrophoneNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalMicrophone microphone);
    private native void AddLocalMonitorNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalMonitor monitor, boolean replace);
    private native void RemoveLocalMonitorNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalMonitor monitor);
    private native void AddLocalRendererNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalRenderer renderer, boolean replace);
    private native void RemoveLocalRendererNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalRenderer renderer);
    private native void AddLocalSpeakerNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalSpeaker speaker, boolean replace,
                                              boolean echoCancellation);
    private native void RemoveLocalSpeakerNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalSpeaker speaker);
    private native void AddLocalWindowShareNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalWindowShare windowShare, boolean replace);
    private native void RemoveLocalWindowShareNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalWindowShare windowShare);
    private native boolean SetMaxAudioSourcesNative(long room, int count);
    private native boolean SetDynamicLocalRendererNative(long room, com.tesmo.TesmoClient.Device.TesmoLocalRenderer renderer);
    private native boolean SetDynamicGenerationPositionNative(long room, int generation, int x, int y, int width, int height,
                                                              long frameInterval);
}
