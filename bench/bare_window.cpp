// The window bench's baseline: a plain GTK 3 window as large as the launcher's (1000 x 620, fixed
// size, centred) holding a WebKitGTK view that shows a blank page, every WebKit setting left at
// its default. It stays open until it is closed or killed.
//
//   bench_bare_window [TITLE]        TITLE defaults to "bare window"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, argc > 1 ? argv[1] : "bare window");
    gtk_window_set_default_size(gw, 1000, 620);
    gtk_window_set_resizable(gw, FALSE);
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, 1000, 620);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
