#include "shell/shell.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <thread>
#include <webkit2/webkit2.h>

#include "core/runtime.hpp"
#include "logging/log.hpp"

namespace tarvo::shell {
namespace {

constexpr std::string_view SHELL_TARGET = "tarvo_tracking_lib::shell";
constexpr char const* SCHEME = "tarvo";
constexpr char const* ENTRY_URL = "tarvo://localhost/index.html";

// A page call that came while the set-up hook still ran.
struct HeldCall {
    std::string command;
    Json args;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

struct Shell {
    std::unique_ptr<AssetServer> assets;
    std::unique_ptr<Builtins> builtins;
    std::unique_ptr<ipc::Dispatcher> dispatcher;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::thread::id main_thread;
    // Both only touched on the main thread.
    bool setup_done = false;
    std::vector<HeldCall> held_calls;
};

Shell* g_shell = nullptr;

// Runs `work` on the GTK main thread; from the main thread itself it runs at once.
void on_main_thread(std::function<void()> work)
{
    if (g_shell && std::this_thread::get_id() == g_shell->main_thread) {
        work();
        return;
    }
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class WindowEvents final : public ipc::EventSink {
public:
    Result<void> emit(std::string_view event, Json const& payload) override
    {
        std::string script = "window.__TARVO_IPC__ && window.__TARVO_IPC__.__emit(" + dump_json(Json(event)) + ","
            + dump_json(Json(dump_json(payload))) + ");";
        on_main_thread([script = std::move(script)] {
            if (g_shell && g_shell->view)
                webkit_web_view_evaluate_javascript(
                    g_shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        return {};
    }
};

void serve_asset(WebKitURISchemeRequest* request, gpointer)
{
    logging::trace(SHELL_TARGET, "Asset request {}", webkit_uri_scheme_request_get_path(request));
    auto served = g_shell->assets->serve(webkit_uri_scheme_request_get_path(request));
    if (!served) {
        GError* error = g_error_new_literal(g_quark_from_static_string("tarvo-assets"), 404, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* text = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, text);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, std::string const& text)
{
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

std::string answer_text(ipc::Answer const& answer)
{
    return std::string(answer.ok ? "{\"ok\":" : "{\"err\":") + answer.json + "}";
}

void answer_call(std::string command, Json args, WebKitScriptMessageReply* reply, JSCContext* context)
{
    if (is_builtin(command)) {
        reply_with(reply, context, answer_text(g_shell->builtins->handle(command, args)));
        return;
    }
    // Answers of pool commands arrive on worker threads and reach the page only through the
    // main loop; no worker waits for the main thread.
    g_shell->dispatcher->handle(ipc::Call {
        std::move(command), std::move(args), [reply, context](ipc::Answer answer) {
            on_main_thread([reply, context, text = answer_text(answer)] { reply_with(reply, context, text); });
        } });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer)
{
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);

    Json request;
    std::string refusal = "malformed IPC request";
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        auto parsed = parse_json_text(text);
        g_free(text);
        if (parsed)
            request = std::move(*parsed);
        else
            refusal += ": " + parsed.error();
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        reply_with(reply, context, answer_text(ipc::Answer::error_text(refusal)));
        return TRUE;
    }
    auto command = request["cmd"].get<std::string>();
    logging::trace(SHELL_TARGET, "IPC call {}", command);
    auto found = request.find("args");
    Json args = found != request.end() ? std::move(*found) : Json::object();

    if (!g_shell->setup_done)
        g_shell->held_calls.push_back(HeldCall { std::move(command), std::move(args), reply, context });
    else
        answer_call(std::move(command), std::move(args), reply, context);
    return TRUE;
}

// Runs on the main thread once the set-up hook has returned: the calls held meanwhile go on in
// the order the page made them.
void release_held_calls()
{
    g_shell->setup_done = true;
    auto held = std::move(g_shell->held_calls);
    for (auto& call : held)
        answer_call(std::move(call.command), std::move(call.args), call.reply, call.context);
}

// Assembling the configuration gets a thread with an 8 MiB stack of its own.
void build_on_large_stack(std::function<void()> work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    auto* heap = new std::function<void()>(std::move(work));
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
            try {
                (*task)();
            } catch (std::exception const& error) {
                std::fprintf(stderr, "failed to assemble the shell configuration: %s\n", error.what());
                std::_Exit(101);
            }
            return nullptr;
        },
        heap);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete heap;
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
}

} // namespace

int run(ShellOptions options)
{
    // Under Xvfb the DMA-BUF renderer may draw a blank window.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    logging::trace(SHELL_TARGET, "Shell starting");
    auto* shell = new Shell;
    shell->main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) {
        logging::error(SHELL_TARGET, "error while running tarvo-tracking application: cannot open display");
        return 1;
    }
    logging::trace(SHELL_TARGET, "Display opened");

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, SCHEME, serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarvo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tarvo", G_CALLBACK(on_message), nullptr);
    auto script_text = std::string(bridge_script());
    WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    for (auto const& page_script : options.page_scripts) {
        WebKitUserScript* extra = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, extra);
        webkit_user_script_unref(extra);
    }

    shell->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(shell->window, "main");
    gtk_window_set_title(GTK_WINDOW(shell->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell->window), options.width, options.height);
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // The load starts the web process first, so that it comes up while the rest of the start runs:
    // the command table, the runtime and the set-up hook.
    webkit_web_view_load_uri(shell->view, options.dev_server_url ? options.dev_server_url->c_str() : ENTRY_URL);
    gtk_widget_show_all(shell->window);
    logging::trace(SHELL_TARGET, "Window shown, page loading");

    auto app = std::make_shared<ipc::App>();
    build_on_large_stack([&] {
        shell->assets = std::make_unique<AssetServer>(options.assets);
        app->paths = ipc::resolve_paths(options.resource_dir);
        app->events = std::make_shared<WindowEvents>();
        shell->builtins = std::make_unique<Builtins>(app->paths, options.opener);
    });
    ipc::AppHandle handle(app);
    shell->dispatcher = std::make_unique<ipc::Dispatcher>(handle, Runtime::instance());
    if (options.register_commands)
        options.register_commands(*shell->dispatcher);
    g_shell = shell;

    // The hook runs beside the main loop, which meanwhile serves the page its files, so the page
    // loads while the hook works; the page's calls are held until the hook has returned.
    std::thread setup([&options, handle] {
        if (options.setup)
            logging::run_at_edge(SHELL_TARGET, "Set-up", [&] { options.setup(handle); });
        logging::trace(SHELL_TARGET, "Set-up done");
        on_main_thread(release_held_calls);
    });
    // A stop asked of the process ends the main loop as a closed window does, so the caller's
    // clean stop follows.
    for (int signal : { SIGTERM, SIGINT }) {
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
    gtk_main();
    setup.join();
    return 0;
}

void quit()
{
    on_main_thread([] { gtk_main_quit(); });
}

} // namespace tarvo::shell
