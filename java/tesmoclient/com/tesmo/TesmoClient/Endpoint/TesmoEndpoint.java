package com.tesmo.TesmoClient.Endpoint;

import com.tesmo.TesmoClient.Device.TesmoLocalRenderer;

/** The application's endpoint: the first object it makes on the library and the last it gives
 *  back. Its events reach the overridable On... methods of its peer (the object that made it). */
public class TesmoEndpoint {
    public enum TesmoEndpointLogCompressionResult {
        TESMO_ENDPOINTLOGCOMPRESSIONRESULT_Success,
        TESMO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError
    }

    public enum TesmoEndpointMediaState {
    }

    public enum TesmoEndpointMode {
        TESMO_ENDPOINTMODE_Default,
        TESMO_ENDPOINTMODE_Foreground,
        TESMO_ENDPOINTMODE_Background
    }

    public enum TesmoEndpointTone {
    }

    private final TesmoNativeHandle handle;

    /** An endpoint (headless when {@code viewId} is null). {@link #GetObjectPtr()} is 0 when the
     *  library could not build it. A null filter means none. */
    public TesmoEndpoint(Object viewId, TesmoLocalRenderer.TesmoLocalRendererViewStyle viewStyle, int remoteParticipants,
                         String consoleLogFilter, String logFileFilter, String logFileName) {
        handle = new TesmoNativeHandle(this, ConstructNative(viewId, viewStyle, remoteParticipants, consoleLogFilter,
                                                             logFileFilter, logFileName), TesmoEndpoint::DestructNative);
    }

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoEndpoint(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoEndpoint::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetApplicationTag() {
        long p = handle.get();
        return p != 0 ? GetApplicationTagNative(p) : null;
    }

    /** The statistics collected now, as JSON. */
    public String GetStatsJson() {
        long p = handle.get();
        return p != 0 ? GetStatsJsonNative(p) : null;
    }

    /** Everything the endpoint measures now, as one new tree. */
    public com.tesmo.TesmoClient.Stats.TesmoEndpointStats GetStats() {
        long p = handle.get();
        return p != 0 ? GetStatsNative(p) : null;
    }

    /** Writes the log to {@code fileName} ("" for the endpoint's default file) through
     *  {@code filter}; false when a file logger is already on. */
    public boolean EnableFileLogger(String fileName, String filter) {
        long p = handle.get();
        return p != 0 && EnableFileLoggerNative(p, fileName, filter);
    }

    public boolean SetApplicationTag(String tag) {
        long p = handle.get();
        return p != 0 && SetApplicationTagNative(p, tag);
    }

    public boolean SetLocation(double latitude, double longitude) {
        long p = handle.get();
        return p != 0 && SetLocationNative(p, latitude, longitude);
    }

    /** The outcome of {@link #CompressLogs}, told before it returns. */
    public interface ICompressLogs {
        void OnLogCompressionComplete(String fileName, TesmoEndpointLogCompressionResult result);
    }

    private volatile ICompressLogs compressListener;

    public boolean SetFileLoggerFilter(String filter) {
        long p = handle.get();
        return p != 0 && SetFileLoggerFilterNative(p, filter);
    }

    public boolean SetFileLoggerLevelAndCategory(String level, String category, boolean on) {
        long p = handle.get();
        return p != 0 && SetFileLoggerLevelAndCategoryNative(p, level, category, on);
    }

    public boolean SetConsoleLoggerFilter(String filter) {
        long p = handle.get();
        return p != 0 && SetConsoleLoggerFilterNative(p, filter);
    }

    public boolean SetConsoleLoggerLevelAndCategory(String level, String category, boolean on) {
        long p = handle.get();
        return p != 0 && SetConsoleLoggerLevelAndCategoryNative(p, level, category, on);
    }

    /** The debug log server on the loopback address and {@code port}. */
    public boolean EnableDebug(int port, String filter) {
        long p = handle.get();
        return p != 0 && EnableDebugNative(p, port, filter);
    }

    public void DisableDebug() {
        long p = handle.get();
        if (p != 0) DisableDebugNative(p);
    }

    public boolean IsDebugEnabled() {
        long p = handle.get();
        return p != 0 && IsDebugEnabledNative(p);
    }

    public boolean SetDebugFilter(String filter) {
        long p = handle.get();
        return p != 0 && SetDebugFilterNative(p, filter);
    }

    /** Compresses the log files into {@code fileName}; false, and nothing told, without a file
     *  logger. */
    public boolean CompressLogs(String fileName, ICompressLogs listener) {
        long p = handle.get();
        if (p == 0) return false;
        compressListener = listener;
        return CompressLogsNative(p, fileName);
    }

    public boolean SetMode(TesmoEndpointMode mode) {
        long p = handle.get();
        return p != 0 && SetModeNative(p, mode);
    }

    public boolean SetPoolId(String poolId) {
        long p = handle.get();
        return p != 0 && SetPoolIdNative(p, poolId);
    }

    protected void OnLogCompressionComplete(String fileName, TesmoEndpointLogCompressionResult result) {
        ICompressLogs l = compressListener;
        if (l != null) l.OnLogCompressionComplete(fileName, result);
    }

    private native long ConstructNative(Object viewId, TesmoLocalRenderer.TesmoLocalRendererViewStyle viewStyle,
                                        int remoteParticipants, String consoleLogFilter, String logFileFilter,
                                        String logFileName);
    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetApplicationTagNative(long pointer);
    private native String GetStatsJsonNative(long pointer);
    private native com.tesmo.TesmoClient.Stats.TesmoEndpointStats GetStatsNative(long pointer);
    private native boolean EnableFileLoggerNative(long pointer, String fileName, String filter);
    private native boolean SetApplicationTagNative(long pointer, String tag);
    private native boolean SetLocationNative(long pointer, double latitude, double longitude);
    private native boolean SetFileLoggerFilterNative(long pointer, String filter);
    private native boolean SetFileLoggerLevelAndCategoryNative(long pointer, String level, String category, boolean on);
    private native boolean SetConsoleLoggerFilterNative(long pointer, String filter);
    private native boolean SetConsoleLoggerLevelAndCategoryNative(long pointer, String level, String category, boolean on);
    private native boolean EnableDebugNative(long pointer, int port, String filter);
    private native void DisableDebugNative(long pointer);
    private native boolean IsDebugEnabledNative(long pointer);
    private native boolean SetDebugFilterNative(long pointer, String filter);
    private native boolean CompressLogsNative(long pointer, String fileName);
    private native boolean SetModeNative(long pointer, TesmoEndpointMode mode);
    private native boolean SetPoolIdNative(long pointer, String poolId);
}
