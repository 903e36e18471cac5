// The start-up baseline: a bare GTK window with one web view that loads a built interface by
// file:// and prints, on the page's first call to its message handler,
//   first-ipc-call <microseconds since the epoch>
// It gives the page just enough of a bridge to make its calls, answers each with an error and
// runs until it is ended.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static char const BRIDGE[]
    = "(() => {\n"
      "  const channel = window.webkit.messageHandlers.tarvo;\n"
      "  const call = (cmd, args) => channel.postMessage(JSON.stringify({ cmd, args: args ?? {} }));\n"
      "  window.__TARVO_IPC__ = Object.freeze({\n"
      "    invoke: call,\n"
      "    listen: (event) => call('plugin:event|listen', { event }).then(() => async () => {}),\n"
      "  });\n"
      "})();";

static gboolean on_message(
    WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    (void)manager;
    (void)message;
    gboolean* reported = data;
    if (!*reported) {
        *reported = TRUE;
        printf("first-ipc-call %" G_GINT64_FORMAT "\n", g_get_real_time());
        fflush(stdout);
    }
    webkit_script_message_reply_return_error_message(reply, "bare window");
    return TRUE;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bare_window DIST_DIR\n");
        return 2;
    }
    // As the kiosk's shell does: under Xvfb the DMA-BUF renderer may draw a blank window.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);

    char* index = g_build_filename(argv[1], "index.html", NULL);
    char* absolute = g_canonicalize_filename(index, NULL);
    char* uri = g_filename_to_uri(absolute, NULL, NULL);
    if (!uri) {
        fprintf(stderr, "bare_window: %s is not a usable path\n", absolute);
        return 2;
    }

    static gboolean reported = FALSE;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarvo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::tarvo", G_CALLBACK(on_message), &reported);
    WebKitUserScript* script = webkit_user_script_new(
        BRIDGE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    // Module scripts load with CORS, which file:// pages pass only with this.
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view), TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(view, uri);
    gtk_widget_show_all(window);
    gtk_main();

    g_free(uri);
    g_free(absolute);
    g_free(index);
    return 0;
}
