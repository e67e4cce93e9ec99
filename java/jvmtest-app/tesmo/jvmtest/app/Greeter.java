package tesmo.jvmtest.app;

/** An application class: reachable only through the main thread's class loader. */
public final class Greeter {
    public static final int ANSWER = 42;

    public int greetings;

    public static String greet() {
        return "hello from the application";
    }

    public String greetAgain() {
        ++greetings;
        return greet();
    }
}
