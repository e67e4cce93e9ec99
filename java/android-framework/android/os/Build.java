package android.os;

/**
 * Stand-in for the platform's build-information class on machines without the Android framework:
 * only the members that native code reads. The release text can be chosen when the VM starts
 * (system property "tesmo.android.release") so tests see a value they set themselves.
 */
public final class Build {
    private Build() {}

    /** The version of the running system. */
    public static final class VERSION {
        private VERSION() {}

        /** The user-visible version text, as "14". */
        public static final String RELEASE = System.getProperty("tesmo.android.release", "14");
    }
}
