package com.tesmo.TesmoClient.Endpoint;

/** One record of the library's log, as a log listener receives it. */
public class TesmoLogRecord {
    public enum TesmoLogLevel {
        TESMO_LOGLEVEL_FATAL,
        TESMO_LOGLEVEL_ERROR,
        TESMO_LOGLEVEL_WARNING,
        TESMO_LOGLEVEL_INFO,
        TESMO_LOGLEVEL_DEBUG,
        TESMO_LOGLEVEL_SENT,
        TESMO_LOGLEVEL_RECEIVED,
        TESMO_LOGLEVEL_ENTER,
        TESMO_LOGLEVEL_LEAVE,
        TESMO_LOGLEVEL_INVALID
    }

    /** The number of the record's log category; its text is {@link #name}. */
    public long categoryName;
    public long eventTime;
    public String file;
    public String functionName;
    public TesmoLogLevel level;
    public int line;
    public String message;
    public String name;
    public String threadName;

    public TesmoLogRecord() {}
}
