package com.tesmo.TesmoClient.Endpoint;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoContact {
    public TesmoContact() {}

    public enum TesmoContactPresenceState {
        TESMO_CONTACTPRESENCESTATE_Unavailable,
        TESMO_CONTACTPRESENCESTATE_DoNotDisturb,
        TESMO_CONTACTPRESENCESTATE_ExtendedAway,
        TESMO_CONTACTPRESENCESTATE_Away,
        TESMO_CONTACTPRESENCESTATE_Available,
        TESMO_CONTACTPRESENCESTATE_InterestedInChat
    }

    public enum TesmoContactProperty {
    }

    public enum TesmoContactSubscriptionState {
        TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable,
        TESMO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed,
        TESMO_CONTACTSUBSCRIPTIONSTATE_Preapproved,
        TESMO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval,
        TESMO_CONTACTSUBSCRIPTIONSTATE_Subscribed
    }
}
