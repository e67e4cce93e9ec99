package com.tesmo.TesmoClient.Stats;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoLocalVideoSourceStats {
    public TesmoLocalVideoSourceStats() {}
}
