/*
 * A bare WebKitGTK window: the floor the player's host and page are measured against.
 *
 *   bench_bare_webkit                  a trivial page: six list rows, nothing else
 *   bench_bare_webkit --play URL       the same page playing URL in an <audio> element
 *   bench_bare_webkit --play URL --gain    ... through a Web Audio gain node (element source -> gain -> out)
 *   --pulse                            adds a round button with a soft shadow that pulses for ever, as the
 *                                      player's Play button does while playing
 *   --accel never|on-demand|always     the hardware acceleration policy (default: never, as in the player)
 *   --feature NAME=0|1                 switches one of the engine's features (webkit_settings_get_all_features)
 *   --page FILE                        shows the document in FILE instead of the trivial page (the benchmark
 *                                      writes the player's first frame there, with the same milestones)
 *
 * SIGUSR1 hides the window (as the player hides to its tray), SIGUSR2 minimises it (needs a window
 * manager) and SIGHUP shows it again, so the same window can be measured open, hidden and minimised.
 *
 * The window has the player's size and the same rendering policy (no GPU compositing), so what differs
 * is the player's host and page. Milestones are printed to stdout as "bench <name> <epoch ms>":
 * "navigation" (the page's time origin), "paint" (first contentful paint) and, when playing, "playing" (the element's playing event).
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title><style>"
    "body{margin:0;background:#0a0a0a;color:#eee;font:16px sans-serif}"
    ".row{height:96px;display:flex;align-items:center;padding:0 24px;font-weight:700}"
    ".pulse{position:fixed;left:147px;top:560px;width:96px;height:96px;border-radius:50%;background:#eee;"
    "box-shadow:0 12px 34px rgba(0,0,0,.22);animation:pulse 1.1s ease-in-out infinite}"
    "@keyframes pulse{0%,100%{transform:scale(1)}50%{transform:scale(1.06)}}"
    "</style></head><body>"
    "<div class='row' style='background:#c33'>ONE</div><div class='row' style='background:#3c3'>TWO</div>"
    "<div class='row' style='background:#33c'>THREE</div><div class='row' style='background:#cc3'>FOUR</div>"
    "<div class='row' style='background:#3cc'>FIVE</div><div class='row' style='background:#c3c'>SIX</div>"
    "<audio id='a' crossorigin='anonymous'></audio>"
    "<script>"
    "function tell(name,t){window.webkit.messageHandlers.bench.postMessage(name+' '+(performance.timeOrigin+t).toFixed(1));}"
    "tell('navigation',0);"
    "new PerformanceObserver(function(l){l.getEntries().forEach(function(e){"
    "if(e.name==='first-contentful-paint')tell('paint',e.startTime);});}).observe({type:'paint',buffered:true});"
    "var cfg=JSON.parse(decodeURIComponent(location.hash.slice(1)||'%7B%7D'));"
    "if(cfg.pulse){var b=document.createElement('div');b.className='pulse';document.body.appendChild(b);}"
    "if(cfg.url){var a=document.getElementById('a');"
    "a.addEventListener('playing',function(){tell('playing',performance.now());});"
    "if(cfg.gain){var c=new AudioContext();var g=c.createGain();c.createMediaElementSource(a).connect(g);"
    "g.connect(c.destination);c.resume();}"
    "a.src=cfg.url;a.play().catch(function(e){window.webkit.messageHandlers.bench.postMessage('error '+e);});}"
    "</script></body></html>";

static void on_message(WebKitUserContentManager *ucm, WebKitJavascriptResult *res, gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue *v = webkit_javascript_result_get_js_value(res);
  char *text = jsc_value_to_string(v);
  printf("bench %s\n", text);
  fflush(stdout);
  g_free(text);
}

static gboolean on_hide(gpointer win) {
  gtk_widget_hide(GTK_WIDGET(win));
  return G_SOURCE_CONTINUE;
}

static gboolean on_minimise(gpointer win) {
  gtk_window_iconify(GTK_WINDOW(win));
  return G_SOURCE_CONTINUE;
}

static gboolean on_show(gpointer win) {
  gtk_window_deiconify(GTK_WINDOW(win));
  gtk_widget_show(GTK_WIDGET(win));
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  const char *url = NULL;
  const char *page_file = NULL;
  gboolean gain = FALSE, pulse = FALSE;
  const char *features[32];
  int n_features = 0;
  WebKitHardwareAccelerationPolicy accel = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--play") == 0 && i + 1 < argc) {
      url = argv[++i];
    } else if (strcmp(argv[i], "--gain") == 0) {
      gain = TRUE;
    } else if (strcmp(argv[i], "--feature") == 0 && i + 1 < argc) {
      features[n_features++ % 32] = argv[++i];
    } else if (strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page_file = argv[++i];
    } else if (strcmp(argv[i], "--pulse") == 0) {
      pulse = TRUE;
    } else if (strcmp(argv[i], "--accel") == 0 && i + 1 < argc) {
      const char *a = argv[++i];
      if (strcmp(a, "always") == 0) {
        accel = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
      } else if (strcmp(a, "on-demand") == 0) {
        accel = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
      } else if (strcmp(a, "never") != 0) {
        fprintf(stderr, "--accel takes never, on-demand or always\n");
        return 2;
      }
    } else {
      fprintf(stderr, "usage: %s [--play URL [--gain]] [--pulse] [--accel never|on-demand|always] [--page FILE]\n",
              argv[0]);
      return 2;
    }
  }

  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), NULL);
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, accel);
  WebKitFeatureList *all = webkit_settings_get_all_features();
  for (int f = 0; f < n_features && f < 32; f++) {
    const char *eq = strchr(features[f], '=');
    size_t len = eq ? (size_t)(eq - features[f]) : strlen(features[f]);
    gboolean found = FALSE;
    for (gsize k = 0; k < webkit_feature_list_get_length(all); k++) {
      WebKitFeature *feat = webkit_feature_list_get(all, k);
      const char *id = webkit_feature_get_identifier(feat);
      if (strlen(id) == len && strncmp(id, features[f], len) == 0) {
        webkit_settings_set_feature_enabled(settings, feat, !eq || eq[1] != '0');
        found = TRUE;
      }
    }
    if (!found) {
      fprintf(stderr, "no feature %.*s\n", (int)len, features[f]);
      return 2;
    }
  }
  webkit_feature_list_unref(all);
  /* Sound may start without a click, as in the player. */
  WebKitWebsitePolicies *policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings", settings,
                                            "website-policies", policies, NULL));

  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "bench-bare-webkit");
  gtk_window_set_default_size(GTK_WINDOW(win), 390, 700);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  /* The configuration travels in the fragment, so the page itself stays one constant string. */
  char *cfg = g_strdup_printf("{\"url\":\"%s\",\"gain\":%s,\"pulse\":%s}", url ? url : "", gain ? "true" : "false",
                              pulse ? "true" : "false");
  char *escaped = g_uri_escape_string(cfg, NULL, FALSE);
  char *base = g_strdup_printf("http://127.0.0.1/bare#%s", escaped);
  char *page = NULL;
  if (page_file && !g_file_get_contents(page_file, &page, NULL, NULL)) {
    fprintf(stderr, "cannot read %s\n", page_file);
    return 2;
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page ? page : kPage, base);
  g_free(page);
  g_free(base);
  g_free(escaped);
  g_free(cfg);
  gtk_widget_show_all(win);
  g_unix_signal_add(SIGUSR1, on_hide, win);
  g_unix_signal_add(SIGUSR2, on_minimise, win);
  g_unix_signal_add(SIGHUP, on_show, win);
  gtk_main();
  return 0;
}
