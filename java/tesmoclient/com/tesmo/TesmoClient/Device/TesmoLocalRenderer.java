package com.tesmo.TesmoClient.Device;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoLocalRenderer {
    public TesmoLocalRenderer() {}

    public enum TesmoLocalRendererViewStyle {
        TESMO_LOCALRENDERERVIEWSTYLE_Default,
        TESMO_LOCALRENDERERVIEWSTYLE_Tiles
    }
}
