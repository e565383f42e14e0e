// The yardstick of the start-up benchmark: the least a WebKitGTK program does to show a page in
// a 1200x820 window. Prints "page committed <address> <monotonic ns>" like the traced program.
//   minimal_webview URL [CA_FILE]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

// Path of the CA file from the optional second argument; it stays empty when none was given.
static std::string g_ca;

// Acts on a TLS failure only when a CA file was given: the rejected certificate is allowed for the
// page's host in the view's web context, and the same URI is loaded again. Returning TRUE marks
// the error as handled, while FALSE leaves WebKit's own failure in place.
static gboolean on_tls(WebKitWebView* view, const char* uri, GTlsCertificate* cert, GTlsCertificateFlags, gpointer) {
  if (g_ca.empty()) return FALSE;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(g_ca.c_str(), nullptr);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (ca == nullptr || parsed == nullptr) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), cert, g_uri_get_host(parsed));
  webkit_web_view_load_uri(view, uri);
  g_uri_unref(parsed);
  g_object_unref(ca);
  return TRUE;
}

// Reports only the committed and finished events, on stderr, flushed at once. g_get_monotonic_time
// counts microseconds, so multiplying by 1000 gives the nanoseconds the line promises.
static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, "page %s %s %lld\n", event == WEBKIT_LOAD_COMMITTED ? "committed" : "finished",
               webkit_web_view_get_uri(view), static_cast<long long>(g_get_monotonic_time()) * 1000);
  std::fflush(stderr);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2) g_ca = argv[2];
  // This must come before gtk_init to take effect; it keeps GDK on X11.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
