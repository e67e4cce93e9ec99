package android.content;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;

/**
 * Stand-in for the platform's application environment on machines without the Android
 * framework: only the members that native code looks up, with the platform's meaning.
 */
public abstract class Context {
    /** The name under which the connectivity service is asked for. */
    public static final String CONNECTIVITY_SERVICE = "connectivity";

    private static File cacheDir;

    /** The named system service, or null when there is none of that name. */
    public abstract Object getSystemService(String name);

    /** The application's cache directory: here one temporary directory of the process, made at
     *  the first call (the system's temporary directory when none can be made). */
    public File getCacheDir() {
        synchronized (Context.class) {
            if (cacheDir == null) {
                try {
                    cacheDir = Files.createTempDirectory("tesmo-cache").toFile();
                    cacheDir.deleteOnExit();
                } catch (IOException e) {
                    cacheDir = new File(System.getProperty("java.io.tmpdir"));
                }
            }
            return cacheDir;
        }
    }
}
