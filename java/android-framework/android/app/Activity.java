package android.app;

import android.content.Context;

/**
 * Stand-in for the platform's activity on machines without the Android framework: a context
 * that offers no system service.
 */
public class Activity extends Context {
    public Activity() {
    }

    @Override
    public Object getSystemService(String name) {
        return null;
    }
}
