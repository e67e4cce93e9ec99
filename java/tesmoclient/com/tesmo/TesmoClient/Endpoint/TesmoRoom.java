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

    public static class TesmoRoomProperties {
        public TesmoRoomProperties() {}

        public static class TesmoRoomParticipantProfile {
            public TesmoRoomParticipantProfile() {}
        }

        public static class TesmoRoomSchedule {
            public TesmoRoomSchedule() {}
        }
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

    private final TesmoNativeHandle handle;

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

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
}
