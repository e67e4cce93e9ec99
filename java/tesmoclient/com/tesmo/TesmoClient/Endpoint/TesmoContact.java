package com.tesmo.TesmoClient.Endpoint;

import java.util.ArrayList;

/** A contact: a roster entry with its presence, the user's own record, a participant's or an
 *  inviter's. Every field is set (lists and texts empty rather than null). */
public class TesmoContact {
    public ArrayList<TesmoContactProperty> emails = new ArrayList<>();
    public ArrayList<String> groups = new ArrayList<>();
    public String handle = "";
    public String id = "";
    public String name = "";
    public String nickname = "";
    public String photo = "";
    public TesmoContactPresenceState presenceState = TesmoContactPresenceState.TESMO_CONTACTPRESENCESTATE_Unavailable;
    public String presenceStatus = "";
    public TesmoContactSubscriptionState publicationState = TesmoContactSubscriptionState.TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    public TesmoContactSubscriptionState subscriptionState = TesmoContactSubscriptionState.TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable;
    public ArrayList<TesmoContactProperty> telephones = new ArrayList<>();
    public long timestamp;

    public TesmoContact() {}

    /** An e-mail address or telephone number with its type words. */
    public class TesmoContactProperty {
        public ArrayList<String> types = new ArrayList<>();
        public String value = "";

        public TesmoContactProperty() {}

        /** The contact this entry belongs to. */
        public TesmoContact GetContact() {
            return TesmoContact.this;
        }
    }

    public enum TesmoContactPresenceState {
        TESMO_CONTACTPRESENCESTATE_Unavailable,
        TESMO_CONTACTPRESENCESTATE_DoNotDisturb,
        TESMO_CONTACTPRESENCESTATE_ExtendedAway,
        TESMO_CONTACTPRESENCESTATE_Away,
        TESMO_CONTACTPRESENCESTATE_Available,
        TESMO_CONTACTPRESENCESTATE_InterestedInChat
    }

    public enum TesmoContactSubscriptionState {
        TESMO_CONTACTSUBSCRIPTIONSTATE_Unavailable,
        TESMO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed,
        TESMO_CONTACTSUBSCRIPTIONSTATE_Preapproved,
        TESMO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval,
        TESMO_CONTACTSUBSCRIPTIONSTATE_Subscribed
    }
}
