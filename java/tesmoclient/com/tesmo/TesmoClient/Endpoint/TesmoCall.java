package com.tesmo.TesmoClient.Endpoint;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoCall {
    public TesmoCall() {}

    public enum TesmoCallEndReason {
    }

    public enum TesmoCallInitiatedResult {
    }
}
