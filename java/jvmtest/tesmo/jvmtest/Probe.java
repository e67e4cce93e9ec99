package tesmo.jvmtest;

import java.lang.ref.WeakReference;

/** Lets native tests see whether an object is still referenced from anywhere. */
public final class Probe {
    private final WeakReference<Object> ref;

    public Probe(Object target) {
        ref = new WeakReference<>(target);
    }

    /** Collects garbage until the target is gone or the attempts run out; true when it is gone. */
    public boolean collected() throws InterruptedException {
        for (int i = 0; i < 20 && ref.get() != null; ++i) {
            System.gc();
            Thread.sleep(10);
        }
        return ref.get() == null;
    }
}
