import com.tesmo.TesmoClient.Endpoint.Endpoint;
public class Hello {
    public static void main(String[] args) {
        System.loadLibrary("tesmoclient"); // libtesmoclient.so, on -Djava.library.path
        if (!Endpoint.Initialize()) throw new IllegalStateException("the library did not initialise");
        System.out.println("tesmoclient " + Endpoint.GetVersion() + " (" + Endpoint.GetBuildTag() + ")");
        Endpoint.Uninitialize();
    }
}
