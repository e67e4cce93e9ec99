package android.os;

/**
 * Stand-in for the platform's message-loop class on machines without the Android framework: only
 * the members that native code looks up, with the platform's meaning. The thread that prepares
 * the main looper is the application's main thread.
 */
public final class Looper {
    private static volatile Looper mainLooper;

    private final Thread thread;

    private Looper(Thread thread) {
        this.thread = thread;
    }

    /** Makes the calling thread the application's main thread; allowed once per process. */
    public static synchronized void prepareMainLooper() {
        if (mainLooper != null) {
            throw new IllegalStateException("The main Looper has already been prepared.");
        }
        mainLooper = new Looper(Thread.currentThread());
    }

    /** The main thread's looper, or null before one was prepared. */
    public static Looper getMainLooper() {
        return mainLooper;
    }

    /** The thread this looper belongs to. */
    public Thread getThread() {
        return thread;
    }
}
