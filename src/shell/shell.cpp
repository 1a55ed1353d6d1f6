// The shell's composition: the toolkit, the web engine's settings, and the main window put together
// from its window, page scheme and bridge.
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "base/glib_raii.h"
#include "kovrix_config.h"
#include "shell/gtk_window.h"
#include "shell/page_scheme.h"

namespace kovrix::shell {
namespace {

std::string data_dir(const char* base) { return std::string(base) + "/" + config::kIdentifier; }

// One small page, no developer surface unless asked for, no GPU, audio without a gesture.
GObjectPtr<WebKitSettings> engine_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  WebKitSettings* s = settings.get();
  webkit_settings_set_enable_developer_extras(s, g_getenv("KOVRIX_DEVTOOLS") != nullptr);
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, g_getenv("KOVRIX_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // Without a GPU the accelerated policies composite every frame with OpenGL in software: twice the
  // CPU of painting the changed rectangle (bench/RESULTS.md).
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  return settings;
}

WebKitWebView* new_web_view() {
  std::string data = data_dir(g_get_user_data_dir());
  std::string cache = data_dir(g_get_user_cache_dir());
  GObjectPtr<WebKitWebsiteDataManager> mgr(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> ctx(webkit_web_context_new_with_website_data_manager(mgr.get()));
  // One small page: keep the engine's caches small. Measured while playing (private memory of the
  // whole tree, bench/RESULTS.md): the other cache models, memory-pressure limits for the web and
  // network processes and switching off media stream, WebRTC, encrypted media and media source all
  // stay within 3 MB of this; one view means one web process already.
  webkit_web_context_set_cache_model(ctx.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(ctx.get());

  GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings = engine_settings();
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // Floating until a container takes it.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx.get(), "user-content-manager", ucm.get(),
                                   "settings", settings.get(), "website-policies", policies.get(), nullptr));
  GdkRGBA bg{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &bg);
  keep_to_page(view);
  return view;
}

GtkWindow* new_toplevel() {
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(win), "main");
  gtk_window_set_title(win, config::kWindowTitle);
  gtk_window_set_role(win, "main");
  gtk_window_set_default_size(win, config::kWindowWidth, config::kWindowHeight);
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_resizable(win, TRUE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(win, "kovrix");
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "window { background-color: #0a0a0a; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(win)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return win;
}

}  // namespace

Status init_toolkit(int* argc, char*** argv) {
  // The page runs little script, and none of it long: the engine's optimising compilers (the DFG and,
  // behind it, the FTL) are off, the interpreter and the baseline compiler do the work. Measured while
  // playing (bench/RESULTS.md): the same CPU and a few MB less. Not the whole JIT: without it the
  // engine's allocator goes into its "mini mode" and returns freed pages to the system a hundred
  // times a second or more, in the web and the network process alike, which cost more CPU while
  // playing than anything the page does. The web process reads its engine options from the
  // environment it inherits; one set by the user stays.
  g_setenv("JSC_useDFGJIT", "0", FALSE);
  // Everything is drawn in software (the rendering policy in engine_settings), so neither the
  // toolkit nor the engine needs OpenGL. Left alone, the toolkit probes GLX and the engine sets up
  // EGL for a DMA-BUF renderer it never uses: both load the software rasteriser and its compiler
  // at every start, a quarter of a second before the engine's processes start (bench/RESULTS.md).
  // The host starts no other programs that would inherit these.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The page's X11 window: keep GTK on X11 so hotkeys, the drag and the single-instance search
  // see the same server.
  gdk_set_allowed_backends("x11");
  g_set_prgname("kovrix");  // WM_CLASS and the desktop file name
  g_set_application_name(config::kProductName);
  if (!gtk_init_check(argc, argv)) return fail("cannot open display");
  return ok_status();
}

Result<std::unique_ptr<Window>> create_main_window(CallHandler on_call, const PageStart& start) {
  WebKitWebView* view = new_web_view();
  GtkWindow* win = new_toplevel();
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  auto window = std::make_unique<GtkMainWindow>(win, view, std::move(on_call));
  if (auto s = window->bridge().attach(start); !s) return fail(s.error());
  load_start_page(view);
  gtk_widget_show_all(GTK_WIDGET(win));
  return std::unique_ptr<Window>(std::move(window));
}

}  // namespace kovrix::shell
