package tesmo.jvmtest;

import android.os.Looper;
import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * Sets a test process up like an application process: the calling thread becomes the main
 * thread, and its context class loader is the only way to the application's classes, which are
 * not on the class path.
 */
public final class MainThread {
    private MainThread() {
    }

    private static boolean done;

    /** Once per process; later calls change nothing (the application has one main thread). */
    public static synchronized void become(String applicationClasses) throws Exception {
        if (done) {
            return;
        }
        done = true;
        URL[] urls = {new File(applicationClasses).toURI().toURL()};
        ClassLoader loader = new URLClassLoader(urls, ClassLoader.getSystemClassLoader());
        Thread.currentThread().setContextClassLoader(loader);
        Looper.prepareMainLooper();
    }
}
