package com.tesmo.TesmoClient.Endpoint;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoEndpoint {
    public TesmoEndpoint() {}

    public enum TesmoEndpointLogCompressionResult {
    }

    public enum TesmoEndpointMediaState {
    }

    public enum TesmoEndpointMode {
    }

    public enum TesmoEndpointTone {
    }
}
