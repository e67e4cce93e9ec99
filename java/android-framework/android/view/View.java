package android.view;

/**
 * Stand-in for the platform's view on machines without the Android framework: an object that
 * is not a texture view.
 */
public class View {
    public View() {
    }
}
