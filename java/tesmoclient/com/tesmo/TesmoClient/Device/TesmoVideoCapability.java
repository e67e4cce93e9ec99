package com.tesmo.TesmoClient.Device;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoVideoCapability {
    public TesmoVideoCapability() {}

    public static class TesmoVideoFrameIntervalRange {
        public TesmoVideoFrameIntervalRange() {}

        public static class TesmoTimeRange {
            public TesmoTimeRange() {}
        }
    }
}
