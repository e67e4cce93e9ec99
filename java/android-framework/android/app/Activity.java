package android.app;

/**
 * Stand-in for the platform's activity on machines without the Android framework: native code
 * only looks the class up.
 */
public class Activity {
    public Activity() {
    }
}
