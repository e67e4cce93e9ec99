package android.content;

/**
 * Stand-in for the platform's application environment on machines without the Android
 * framework: only the members that native code looks up, with the platform's meaning.
 */
public abstract class Context {
    /** The name under which the connectivity service is asked for. */
    public static final String CONNECTIVITY_SERVICE = "connectivity";

    /** The named system service, or null when there is none of that name. */
    public abstract Object getSystemService(String name);
}
