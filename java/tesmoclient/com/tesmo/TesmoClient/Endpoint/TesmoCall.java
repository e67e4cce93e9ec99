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

    /** The answer and the end of the call, from Initiate or Accept. The participants this call
     *  hands to Java (in OnInitiated, OnEnded and through GetParticipants) are destroyed, as
     *  destroy() does, once OnEnded has returned: the call's end gives their native objects back
     *  at once instead of when the collector finds them, and with them the call, its user and its
     *  endpoint, which they hold. Read what is needed of them before OnEnded returns. */
    public interface ICall {
        void OnInitiated(TesmoCallInitiatedResult result, TesmoParticipant participant);
        void OnEnded(TesmoParticipant participant, TesmoCallEndReason reason);
    }

    /** The chat of the call (calls carry none today: these are never raised). */
    public interface IMessageEventListener {
        void OnMessageReceived(TesmoParticipant participant, TesmoChatMessage message);
        void OnMessageAcknowledged(TesmoChatMessage message);
        void OnMessageRead(TesmoParticipant participant, long messageId);
        void OnMessageTypingIndication(TesmoParticipant participant, TesmoChatMessage.TesmoChatMessageTypingIndication indication);
    }

    public interface ISubjectEventListener {
        void OnSetSubject(String subject);
    }

    private final TesmoNativeHandle handle;
    /** The participants handed out, destroyed when the call has ended (guarded by itself). */
    private final java.util.ArrayList<TesmoParticipant> handedOut = new java.util.ArrayList<>();
    private volatile ICall callListener;
    private volatile IMessageEventListener messageListener;
    private volatile ISubjectEventListener subjectListener;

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

    /** Starts an outgoing call: its answer and its end reach {@code listener}. */
    public boolean Initiate(ICall listener) {
        long p = handle.get();
        if (p == 0) return false;
        callListener = listener;
        return InitiateNative(p);
    }

    /** Answers an incoming call: its start and its end reach {@code listener}. */
    public boolean Accept(ICall listener) {
        long p = handle.get();
        if (p == 0) return false;
        callListener = listener;
        return AcceptNative(p);
    }

    public boolean Reject() {
        long p = handle.get();
        return p != 0 && RejectNative(p);
    }

    /** Ends the call (OnEnded follows); false for a call that has ended already. */
    public boolean HangUp() {
        long p = handle.get();
        return p != 0 && HangUpNative(p);
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetSubject() {
        long p = handle.get();
        return p != 0 ? GetSubjectNative(p) : null;
    }

    public boolean SetSubject(String subject) {
        long p = handle.get();
        return p != 0 && SetSubjectNative(p, subject);
    }

    public boolean SendMessage(String message) {
        long p = handle.get();
        return p != 0 && SendMessageNative(p, message);
    }

    /** The user of the call: its peer, or a new wrapper. */
    public TesmoUser GetUser() {
        long p = handle.get();
        return p != 0 ? GetUserNative(p) : null;
    }

    /** Appends the call's participant (the peer) to {@code participants}; false while it has none. */
    public boolean GetParticipants(java.util.ArrayList<TesmoParticipant> participants) {
        long p = handle.get();
        if (p == 0) return false;
        // The native fills a list of its own, which starts with copies of the caller's elements.
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        boolean result = GetParticipantsNative(p, list);
        for (Object o : list) {
            participants.add((TesmoParticipant) o);
            HandedOut((TesmoParticipant) o);
        }
        return result;
    }

    /** Appends the renderer that sends this call's video; false unless the call is up. */
    public boolean GetRemoteRenderers(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoRemoteRenderer> renderers) {
        long p = handle.get();
        if (p == 0) return false;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        boolean result = GetRemoteRenderersNative(p, list);
        for (Object o : list) renderers.add((com.tesmo.TesmoClient.Device.TesmoRemoteRenderer) o);
        return result;
    }

    /** Appends the speaker that sends this call's audio; false unless the call is up. */
    public boolean GetRemoteSpeakers(java.util.ArrayList<com.tesmo.TesmoClient.Device.TesmoRemoteSpeaker> speakers) {
        long p = handle.get();
        if (p == 0) return false;
        java.util.ArrayList<Object> list = new java.util.ArrayList<>();
        boolean result = GetRemoteSpeakersNative(p, list);
        for (Object o : list) speakers.add((com.tesmo.TesmoClient.Device.TesmoRemoteSpeaker) o);
        return result;
    }

    public boolean RegisterMessageEventListener(IMessageEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        messageListener = listener;
        return RegisterMessageEventListenerNative(p);
    }

    public boolean RegisterSubjectEventListener(ISubjectEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        subjectListener = listener;
        return RegisterSubjectEventListenerNative(p);
    }

    private void HandedOut(TesmoParticipant participant) {
        if (participant == null) return;
        synchronized (handedOut) {
            for (TesmoParticipant known : handedOut)
                if (known == participant) return;
            handedOut.add(participant);
        }
    }

    protected void OnInitiated(TesmoCallInitiatedResult result, TesmoParticipant participant) {
        HandedOut(participant);
        ICall l = callListener;
        if (l != null) l.OnInitiated(result, participant);
    }

    protected void OnEnded(TesmoParticipant participant, TesmoCallEndReason reason) {
        HandedOut(participant);
        try {
            ICall l = callListener;
            if (l != null) l.OnEnded(participant, reason);
        } finally {
            java.util.ArrayList<TesmoParticipant> ended;
            synchronized (handedOut) {
                ended = new java.util.ArrayList<>(handedOut);
                handedOut.clear();
            }
            for (TesmoParticipant each : ended) each.destroy();
        }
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

    protected void OnSetSubject(String subject) {
        ISubjectEventListener l = subjectListener;
        if (l != null) l.OnSetSubject(subject);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean InitiateNative(long call);
    private native boolean AcceptNative(long call);
    private native boolean RejectNative(long call);
    private native boolean HangUpNative(long call);
    private native String GetIdNative(long call);
    private native String GetSubjectNative(long call);
    private native boolean SetSubjectNative(long call, String subject);
    private native boolean SendMessageNative(long call, String message);
    private native TesmoUser GetUserNative(long call);
    private native boolean GetParticipantsNative(long call, java.util.ArrayList<Object> participants);
    private native boolean GetRemoteRenderersNative(long call, java.util.ArrayList<Object> renderers);
    private native boolean GetRemoteSpeakersNative(long call, java.util.ArrayList<Object> speakers);
    private native boolean RegisterMessageEventListenerNative(long call);
    private native boolean RegisterSubjectEventListenerNative(long call);
}
