package tesmo.jvmtest;

import android.content.Context;

/** An application context whose only service is the connectivity manager it was given. */
public final class TestContext extends Context {
    private final Object connectivity;

    public TestContext(Object connectivity) {
        this.connectivity = connectivity;
    }

    @Override
    public Object getSystemService(String name) {
        return CONNECTIVITY_SERVICE.equals(name) ? connectivity : null;
    }
}
