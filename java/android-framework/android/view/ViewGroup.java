package android.view;

/**
 * Stand-in for the platform's view group: a view that child views are added to.
 */
public class ViewGroup extends View {
    public ViewGroup() {
    }
}
