// GTK 3 + WebKitGTK backend: the event loop, the creation of windows and their web views (the
// window itself is gtk_window.cpp), the page-script bridge's messages, the local asset protocol.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string.h>  // explicit_bzero
#include <map>
#include <memory>

#include "transom/diagnostics.hpp"
#include "transom/platform.hpp"
#include "transom/webview_options.hpp"
#include "gtk_window.hpp"
#include "test_hooks.hpp"
#include "transom/local_origin.hpp"

#ifndef TRANSOM_WEB_PROCESS_PATH
// An empty path means no web process file is checked, so web_runtime_available then answers true
// unless a test switch reports the runtime missing.
#define TRANSOM_WEB_PROCESS_PATH ""
#endif

namespace transom::platform {
using namespace hooks;
using gtk::GtkWebWindow;
namespace {

// The local protocol's scheme as the C functions take it.
const std::string kLocalScheme(LOCAL_SCHEME);
// The address that the missing-runtime dialog shows as both the link target and the link text.
constexpr const char* kRuntimeDownloadPage = "https://webkitgtk.org/";

// Connected to every web view's "load-changed". It writes nothing unless test tracing is on, and
// only for the committed and finished stages, so started and redirected loads leave no line.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (!page_loads_traced() || (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED)) return;
  const char* uri = webkit_web_view_get_uri(view);
  // g_get_monotonic_time gives microseconds, and times 1000 makes them nanoseconds: 1500 µs prints
  // as 1500000. A view with no address yet prints an empty address.
  std::fprintf(stderr, "page %s %s %lld\n", event == WEBKIT_LOAD_COMMITTED ? "committed" : "finished", uri ? uri : "",
               static_cast<long long>(g_get_monotonic_time()) * 1000);
  std::fflush(stderr);
}

// What a bridge message handler needs: the window it serves and the run's decision.
struct BridgeLink {
  // Weak, so the link, which lives as long as the signal connection, does not keep a closed window
  // alive; a message that arrives after the window is gone is dropped.
  std::weak_ptr<Window> window;
  // Gives the answer text that resolves the page's call, or nothing to leave the call unanswered.
  std::function<std::optional<std::string>(Window&, const std::string&)> on_message;
};

// A message that the bridge's world posted. Answered at once, or never (the page's promise then
// stays pending: an unanswered reply resolves the world's own promise with nothing, which the
// world's script ignores).
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // The BridgeLink that create_window allocated for this connection; the connection's destroy
  // notifier deletes it.
  auto* link = static_cast<BridgeLink*>(data);
  auto window = link->window.lock();
  // TRUE tells WebKit the message was handled even when it is dropped here: a window that is gone
  // or a value that is not a string gets no reply.
  if (!window || !jsc_value_is_string(value)) return TRUE;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  // message was built from the C string, so its size is the string's length up to its terminator;
  // that copy is wiped before it is freed.
  if (text != nullptr) explicit_bzero(text, message.size());  // it holds the bridge key
  g_free(text);
  // A present answer is sent back as a string; an empty optional sends no reply at all.
  auto answer = link->on_message(*window, message);
  if (answer) {
    // The reply value is created in the same JavaScript context as the incoming message, and our
    // reference is released once it has been handed over.
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer->c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  }
  return TRUE;
}

// A test build accepts a certificate that its test authority issued for the host.
gboolean on_tls_error(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                      gpointer) {
  // With no test authority file, FALSE lets WebKit fail the load as usual.
  if (test_authority_file().empty()) return FALSE;
  GError* error = nullptr;
  // The authority file is read again on every TLS error; an unreadable or invalid file falls back
  // to the usual failure.
  GTlsCertificate* ca = g_tls_certificate_new_from_file(test_authority_file().c_str(), &error);
  if (ca == nullptr) {
    g_clear_error(&error);
    return FALSE;
  }
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  gboolean handled = FALSE;
  if (uri != nullptr && g_uri_get_host(uri) != nullptr) {
    // g_uri_get_port gives -1 when the address names no port, and max clamps that to 0 before the
    // cast to guint16.
    GSocketConnectable* identity = g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(std::max(0, g_uri_get_port(uri))));
    // An empty flag set means the certificate checked out against this authority and the host
    // identity.
    if (g_tls_certificate_verify(certificate, identity, ca) == 0) {
      // The certificate is allowed for the host in the whole web context, then the same address is
      // loaded again and now passes; TRUE stops the default error handling.
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, g_uri_get_host(uri));
      webkit_web_view_load_uri(view, failing_uri);
      handled = TRUE;
    }
    g_object_unref(identity);
  }
  if (uri != nullptr) g_uri_unref(uri);
  g_object_unref(ca);
  return handled;
}

class GtkBackend final : public Backend {
 public:
  std::expected<void, std::string> init_gui() override {
    // Only GDK's X11 backend is allowed, whatever kind of session is running.
    gdk_set_allowed_backends("x11");
    // gtk_init_check returns false instead of ending the process when no display opens, so the
    // error can name $DISPLAY or say that it is unset.
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return std::unexpected(std::string("failed to open the display") + (display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")));
    }
    // Created here and run by run_loop; quit_loop checks for null because init_gui may have failed
    // or never run.
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
  }

  bool web_runtime_available() override {
    if (runtime_forced_missing()) return false;
    const char* path = TRANSOM_WEB_PROCESS_PATH;
    // access checks the configured web process file for execute permission by this process.
    return *path == '\0' || access(path, X_OK) == 0;
  }

  void show_missing_runtime_dialog() override {
    // The dialog starts with no message text; the markup set below supplies it, and gtk_dialog_run
    // blocks until the dialog is answered.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), "Error");
    std::string text = std::string("Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <a href=\"") +
                       kRuntimeDownloadPage + "\">" + kRuntimeDownloadPage +
                       "</a>\n\nYou may have it installed on another user account, but it is not available for this one.\n";
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), text.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  void set_local_protocol_handler(LocalProtocolHandler handler) override { local_handler_ = std::move(handler); }

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSettings& s, const WebViewEnvironment& env,
                                                                    WindowCallbacks callbacks) override {
    WebKitWebContext* context = web_context_for(env);
    if (context == nullptr) return std::unexpected("failed to create the web view environment");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, s.title.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(s.width), static_cast<int>(s.height));
    GdkGeometry hints{};
    int mask = 0;
    // When only one bound is given, the other falls back to 0 for a minimum or G_MAXSHORT for a
    // maximum: min_width 400 alone gives a minimum of 400 by 0.
    if (s.min_width || s.min_height) {
      hints.min_width = static_cast<int>(s.min_width.value_or(0));
      hints.min_height = static_cast<int>(s.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
      hints.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
      hints.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    gtk_window_set_resizable(gw, s.resizable);
    gtk_window_set_decorated(gw, s.decorations);
    gtk_window_set_deletable(gw, s.closable);
    gtk_window_set_skip_taskbar_hint(gw, s.skip_taskbar);
    gtk_window_set_keep_above(gw, s.always_on_top);
    gtk_window_set_keep_below(gw, s.always_on_bottom);
    gtk_window_set_accept_focus(gw, s.focusable);
    gtk_window_set_focus_on_map(gw, s.focus);
    if (s.visible_on_all_workspaces) gtk_window_stick(gw);
    // An explicit position needs both coordinates. With only one of them, the window is centred
    // when center is set, and is otherwise left to the window manager.
    if (s.x && s.y) {
      gtk_window_move(gw, static_cast<int>(*s.x), static_cast<int>(*s.y));
    } else if (s.center) {
      gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    }
    if (s.theme) {
      // This sets the preference on the process-wide GTK settings, so it reaches every window, not
      // only this one.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *s.theme == WindowTheme::Dark, nullptr);
    }
    if (s.maximized) gtk_window_maximize(gw);
    if (s.fullscreen) gtk_window_fullscreen(gw);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Each script is injected at document start, into the named world when one is given and into
    // the page's own world otherwise; the manager is handed the script and our reference is
    // dropped.
    auto add_script = [content](const std::string& source, WebKitUserContentInjectedFrames frames, const char* world) {
      WebKitUserScript* us = world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                      world, nullptr, nullptr)
                                   : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                            nullptr, nullptr);
      webkit_user_content_manager_add_script(content, us);
      webkit_user_script_unref(us);
    };
    // The bridge's own world first: the key for the top frame only, then the forwarding script.
    const bool bridged = static_cast<bool>(env.bridge.on_message);
    if (bridged) {
      // Both bridge scripts run in the bridge's named world, apart from the page's own scripts.
      add_script(env.bridge.top_frame_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, env.bridge.world.c_str());
      add_script(env.bridge.all_frames_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, env.bridge.world.c_str());
      // The handler is registered for that same world. On failure, the manager and the window made
      // so far are released before the error returns.
      if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, env.bridge.handler.c_str(),
                                                                                  env.bridge.world.c_str())) {
        g_object_unref(content);
        gtk_widget_destroy(window);
        return std::unexpected("failed to register the page-script bridge");
      }
    }
    // The order is kept: bridge scripts, then the run's initialisation scripts, then test driver
    // scripts, so a test driver runs after the shell's own scripts.
    for (const auto& script : env.init_scripts) add_script(script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    for (const auto& script : test_page_scripts()) add_script(script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    WebKitSettings* settings = webkit_settings_new();
    if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
    webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, s.devtools.value_or(false));
    // Test builds that trace page loads also pass the pages' console messages to the standard output.
    if (page_loads_traced()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Only autoplay is taken from the arguments here, while web_context_for reads the proxy.
    // Without the switch, media may autoplay only without sound.
    auto runtime = runtime_options_from_args(env.browser_args);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", runtime.autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                                 "settings", settings, "website-policies", policies, nullptr));
    g_object_unref(settings);
    g_object_unref(policies);
    if (s.background_color) {
      // Channels of 0 to 255 map to 0 to 1: red 255 gives 1.0, and alpha 128 gives about 0.502.
      GdkRGBA c{s.background_color->red / 255.0, s.background_color->green / 255.0, s.background_color->blue / 255.0,
                s.background_color->alpha / 255.0};
      webkit_web_view_set_background_color(webview, &c);
    }
    g_signal_connect(webview, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), nullptr);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));

    auto win = std::make_shared<GtkWebWindow>(s.label, std::move(callbacks));
    win->attach(window, webview);
    // The icon is used only when its byte count is exactly width × height × 4 (RGBA): a 16 by 16
    // icon needs 1024 bytes, and any other count is skipped without an error.
    if (env.window_icon && env.window_icon->width > 0 && env.window_icon->height > 0 &&
        env.window_icon->rgba.size() == std::size_t{env.window_icon->width} * env.window_icon->height * 4) {
      GBytes* bytes = g_bytes_new(env.window_icon->rgba.data(), env.window_icon->rgba.size());
      // Eight bits per channel with alpha, and rows width × 4 bytes apart; the pixbuf and the
      // window hold what they need, so our references are dropped.
      GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(env.window_icon->width),
                                                  static_cast<int>(env.window_icon->height), static_cast<int>(env.window_icon->width * 4));
      gtk_window_set_icon(gw, icon);
      g_object_unref(icon);
      g_bytes_unref(bytes);
    }
    if (bridged) {
      // There is one BridgeLink per window, owned by the signal connection and deleted by the
      // destroy notifier when that connection goes away.
      auto* link = new BridgeLink{std::weak_ptr<Window>(win), env.bridge.on_message};
      // The detail after "::" limits the signal to messages posted to this handler name.
      const std::string signal = "script-message-with-reply-received::" + env.bridge.handler;
      g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_bridge_message), link,
                            [](gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }, GConnectFlags(0));
    }
    g_object_unref(content);  // the web view keeps it
    // The window is realized but not shown; showing it is left to the caller.
    gtk_widget_realize(window);
    win->set_window_functions(s.always_on_top, s.maximizable, s.minimizable, s.closable);

    std::string url;
    // An application path is served through the local protocol as LOCAL_ORIGIN, a slash and the
    // path with forward slashes: "ui\index.html" in a generic form becomes LOCAL_ORIGIN +
    // "/ui/index.html".
    if (auto* external = std::get_if<ExternalAddress>(&s.url)) {
      url = external->url.str();
    } else if (auto* custom = std::get_if<CustomProtocolAddress>(&s.url)) {
      url = custom->url.str();
    } else {
      url = std::string(LOCAL_ORIGIN) + "/" + std::get<ApplicationPath>(s.url).path.generic_string();
    }
    webkit_web_view_load_uri(webview, url.c_str());
    return std::shared_ptr<Window>(win);
  }

  void run_loop() override {
    g_main_loop_run(loop_);
  }
  void quit_loop() override {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

 private:
  // There is one web context per data folder, keyed by its path text, with "" for no folder. A
  // later window with the same folder gets the cached context unchanged, so the proxy and language
  // of the first such window hold for it too.
  WebKitWebContext* web_context_for(const WebViewEnvironment& env) {
    std::string key = env.data_folder ? env.data_folder->string() : std::string();
    if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
    WebKitWebsiteDataManager* data = nullptr;
    if (env.data_folder) {
      std::string base = env.data_folder->string();
      std::string cache = (*env.data_folder / "cache").string();
      // Data and cache both lie under the folder, the cache in its "cache" subfolder.
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new(nullptr);
    }
    auto runtime = runtime_options_from_args(env.browser_args);
    if (runtime.proxy) {
      WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(runtime.proxy->c_str(), nullptr);
      webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
      webkit_network_proxy_settings_free(proxy);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!env.language.empty()) {
      std::string lang = env.language;
      // The language tag is lowered in ASCII, so "en-US" becomes "en-us".
      for (auto& c : lang) c = static_cast<char>(g_ascii_tolower(c));
      const gchar* langs[] = {lang.c_str(), nullptr};
      webkit_web_context_set_preferred_languages(context, langs);
    }
    // WebKit is told to treat the local scheme as secure, like https.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kLocalScheme.c_str());
    // The handler calls back through `this` with no destroy notifier, so the backend has to
    // outlive every context it registered; contexts_ keeps them all.
    webkit_web_context_register_uri_scheme(
        context, kLocalScheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->serve_local(request); }, this,
        nullptr);
    contexts_.emplace(key, context);
    return context;
  }

  // The request's path, or "/" when WebKit gives none, goes to the handler; with no handler or no
  // response, the request ends with a not-found error naming the path.
  void serve_local(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<LocalResponse> response;
    if (local_handler_) response = local_handler_(path ? path : "/");
    if (!response) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body moves to the heap so the GBytes can point into it without a copy; the free function
    // deletes the vector when the last reference to the bytes goes, which may be after this method
    // returns.
    auto* body = new std::vector<std::uint8_t>(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The length is given up front from the size of the bytes, together with the handler's MIME
    // type.
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), response->mime_type.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  GMainLoop* loop_ = nullptr;
  LocalProtocolHandler local_handler_;
  // Keyed by the data folder's path text; entries are only ever added, never removed.
  std::map<std::string, WebKitWebContext*> contexts_;
};

}  // namespace

}  // namespace transom::platform

// The module's entry point: the program loads this backend only when its event loop is about to
// start, so that a launch that ends earlier never maps GTK or WebKit.
extern "C" transom::platform::Backend* transom_gtk_make_backend() { return new transom::platform::GtkBackend(); }
