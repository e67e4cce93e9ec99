package tesmo.demo;

import android.app.Activity;
import android.content.Context;
import android.net.ConnectivityManager;
import android.os.Looper;
import android.view.ViewGroup;
import com.tesmo.TesmoClient.Endpoint.Endpoint;

/** The demo's Java side, as an application's activity would set the library up. */
public final class DemoViews {
    private DemoViews() {}

    /** The connectivity service of a machine whose networks the library finds by itself. */
    private static final class Connectivity extends ConnectivityManager {
    }

    /** The demo's activity: its only service is the connectivity service. */
    private static final class DemoActivity extends Activity {
        private final ConnectivityManager connectivity = new Connectivity();

        @Override
        public Object getSystemService(String name) {
            return Context.CONNECTIVITY_SERVICE.equals(name) ? connectivity : null;
        }
    }

    /**
     * Makes the calling thread the application's main thread (the library finds the
     * application's classes through its class loader), loads the library from its file (the copy
     * the program is linked with), hands it an activity as the application's context and gives
     * the view the renderer is placed in.
     */
    public static ViewGroup attach(String libraryPath) {
        Looper.prepareMainLooper();
        System.load(libraryPath);
        Endpoint.SetApplicationUIContext(new DemoActivity());
        return new ViewGroup();
    }
}
