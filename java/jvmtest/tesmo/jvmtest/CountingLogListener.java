package tesmo.jvmtest;

import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoLogRecord;
import java.util.concurrent.atomic.AtomicInteger;

/** Counts the log records it is given, and those that came on another thread than the one that
 *  made it (the library's). Given an endpoint to change, it changes it from inside OnLog, once,
 *  on such a thread: the filter widened to "all", then the listener itself removed. */
public class CountingLogListener implements TesmoEndpoint.ILogEventListener {
    private final AtomicInteger records = new AtomicInteger();
    private final AtomicInteger fromOtherThreads = new AtomicInteger();
    private final AtomicInteger changesReturned = new AtomicInteger();
    private final Thread maker = Thread.currentThread();
    private volatile TesmoEndpoint changeInside;

    public void ChangeInside(TesmoEndpoint endpoint) { changeInside = endpoint; }
    public int Records() { return records.get(); }
    public int FromOtherThreads() { return fromOtherThreads.get(); }
    public int ChangesReturned() { return changesReturned.get(); }

    @Override
    public void OnLog(TesmoLogRecord record) {
        records.incrementAndGet();
        if (Thread.currentThread() == maker) return;
        fromOtherThreads.incrementAndGet();
        TesmoEndpoint endpoint = changeInside;
        if (endpoint == null) return;
        changeInside = null;
        if (endpoint.SetConsoleLoggerFilter("all")) changesReturned.incrementAndGet();
        if (endpoint.UnregisterLogEventListener()) changesReturned.incrementAndGet();
    }
}
