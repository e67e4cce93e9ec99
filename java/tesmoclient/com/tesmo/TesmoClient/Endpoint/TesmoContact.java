package com.tesmo.TesmoClient.Endpoint;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoContact {
    public TesmoContact() {}

    public enum TesmoContactPresenceState {
    }

    public enum TesmoContactProperty {
    }

    public enum TesmoContactSubscriptionState {
    }
}
