package com.tesmo.TesmoClient.Endpoint;

/** A one-to-one call of a user; Java objects of it come from the library. */
public class TesmoCall {
    public enum TesmoCallEndReason {
        TESMO_CALLENDREASON_Ended,
        TESMO_CALLENDREASON_ConnectionFailed,
        TESMO_CALLENDREASON_ConnectionLost,
        TESMO_CALLENDREASON_ParticipantBusy,
        TESMO_CALLENDREASON_ParticipantRejected,
        TESMO_CALLENDREASON_ParticipantEnded,
        TESMO_CALLENDREASON_MiscError
    }

    public enum TesmoCallInitiatedResult {
        TESMO_CALLINITIATEDRESULT_OK,
        TESMO_CALLINITIATEDRESULT_Cancelled,
        TESMO_CALLINITIATEDRESULT_NoResponse,
        TESMO_CALLINITIATEDRESULT_UnknownParticipant,
        TESMO_CALLINITIATEDRESULT_MiscLocalError,
        TESMO_CALLINITIATEDRESULT_MiscRemoteError
    }

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoCall(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoCall::DestructNative);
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
