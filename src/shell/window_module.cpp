// The desktop window: GTK 3 + WebKitGTK 4.1 showing the embedded page, with the
// commands reached through a script-message bridge. Built as a module of its
// own; see window_module.hpp.
#include "shell/window_module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <type_traits>

#include "common/error_text.hpp"
#include "common/json_parse.hpp"

namespace koripan::shell {

namespace {

constexpr const char* kScheme = "koripan";
constexpr const char* kEntryUri = "koripan://app/index.html";
constexpr const char* kMessageHandler = "koripan";

// Injected before the page's own scripts: the bridge that ui/src/lib/ipc.ts uses.
constexpr const char* kBridgeScript = R"JS(
(() => {
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  // A failure arrives as {code, message}.
  window.__KORIPAN_REPLY__ = (id, ok, value) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value); else entry.reject(value);
  };
  window.__KORIPAN_EVENT__ = (name, payload) => {
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  };
  window.__KORIPAN_BRIDGE__ = Object.freeze({
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        // The arguments travel as their own JSON text, parsed with the same
        // limits as a loopback body, so an error can still name this call.
        window.webkit.messageHandlers.koripan.postMessage(
          JSON.stringify({ id, command, args: JSON.stringify(args || {}) }));
      });
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
  });
  // Links that open a new window and point to web, mail or telephone
  // addresses go to the system's default handler.
  document.addEventListener('click', (event) => {
    const link = event.target && event.target.closest ? event.target.closest('a[target="_blank"]') : null;
    if (!link) return;
    const href = link.href || '';
    if (/^(https?:|mailto:|tel:)/i.test(href)) {
      event.preventDefault();
      window.webkit.messageHandlers.koripan.postMessage(JSON.stringify({ open: href }));
    }
  }, true);
})();
)JS";

// A page that does not let go (a script that never ends) cannot keep the
// window open longer than this after the owner closes it.
constexpr guint kPageCloseLimitMs = 2000;

struct WindowContext {
    WindowHost* host = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool closing = false;  // the owner asked to close; the page is letting go
    bool closed = false;
};

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Runs `work` on the GTK main thread.
void on_main_thread(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string js_literal(const Json& value) { return json_text(value, /*ascii_only=*/true); }

Json failure_json(const Result<Json>& failed) {
    Json failure = Json::object();
    failure["code"] = error_code_name(failed.error_code());
    failure["message"] = failed.error();
    return failure;
}

bool is_external_address(const std::string& uri) {
    const std::string lower = [&] {
        std::string out = uri.substr(0, 8);
        for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
        return out;
    }();
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:") ||
           lower.starts_with("tel:");
}

void open_externally(const std::string& uri) {
    if (is_external_address(uri)) g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

// `save_file` (window only): the system's save dialog over the window, then
// the file written owner-only. The content is `text` (UTF-8) or `dataBase64`
// (bytes: a Word document, an image). Answers the path, or null when the
// owner cancels. Runs on the UI thread.
bool is_base64_text(const std::string& text) {
    if (text.size() % 4 != 0) return false;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        if (!g_ascii_isalnum(c) && c != '+' && c != '/') return false;
    }
    return true;
}

// The bytes to write, from `text` or from `dataBase64`, or an error naming what is wrong.
Result<std::string> file_content(const Json& args) {
    const bool has_text = args.contains("text") && args["text"].is_string();
    const bool has_data = args.contains("dataBase64") && args["dataBase64"].is_string();
    if (has_text == has_data) {
        return make_error("invalid args for command save_file: give either text or dataBase64, as text",
                          ErrorCode::kInvalidArgument);
    }
    if (has_text) return args["text"].get<std::string>();
    const auto& encoded = args["dataBase64"].get_ref<const std::string&>();
    if (!is_base64_text(encoded))
        return make_error("invalid args for command save_file: dataBase64 is not Base64", ErrorCode::kInvalidArgument);
    gsize size = 0;
    guchar* bytes = g_base64_decode(encoded.c_str(), &size);
    std::string content(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return content;
}

void save_file(WindowContext& context, const std::string& args_json, const WindowHost::Reply& reply) {
    auto parsed = parse_json(args_json, /*max_depth=*/1);
    const Json args = parsed ? std::move(*parsed) : Json(nullptr);
    if (!args.is_object() || !args.contains("suggestedName") || !args["suggestedName"].is_string()) {
        reply(
            make_error("invalid args for command save_file: suggestedName must be text", ErrorCode::kInvalidArgument));
        return;
    }
    auto content = file_content(args);
    if (!content) {
        reply(std::move(content).take_error());
        return;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new("保存文件", context.window, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                                    GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, args["suggestedName"].get_ref<const std::string&>().c_str());
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents != nullptr) {
        gtk_file_chooser_set_current_folder(chooser, documents);
    }
    std::string path;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        if (chosen != nullptr) path = chosen;
        g_free(chosen);
    }
    gtk_widget_destroy(dialog);
    if (path.empty()) {
        reply(Json(nullptr));
        return;
    }
    if (auto written = context.host->write_private_file(path, *content); !written) {
        reply(prefixed("保存文件失败: ", std::move(written).take_error(), ErrorCode::kStorage));
        return;
    }
    reply(Json(path));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* context = static_cast<WindowContext*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    // The envelope is flat: {"open": uri} or {"id", "command", "args": text};
    // anything nested deeper is refused before it is built.
    auto parsed = parse_json(text ? text : "", /*max_depth=*/1);
    Json message = parsed ? std::move(*parsed) : Json(nullptr);
    g_free(text);
    if (!message.is_object()) return;
    if (message.contains("open") && message["open"].is_string()) {
        open_externally(message["open"].get<std::string>());
        return;
    }
    if (!message.contains("id") || !message["id"].is_number_integer() || !message.contains("command") ||
        !message["command"].is_string() || !message.contains("args") || !message["args"].is_string()) {
        return;
    }
    const auto id = message["id"].get<std::int64_t>();
    const std::string command = message["command"].get<std::string>();

    // Sync commands reply inline on this (the UI) thread; async ones reply from
    // the runtime, and the answer is carried back here.
    WindowHost::Reply reply = [context, id](Result<Json> answer) {
        const std::string script =
            "window.__KORIPAN_REPLY__(" + std::to_string(id) + "," +
            (answer ? "true," + js_literal(*answer) : "false," + js_literal(failure_json(answer))) + ")";
        on_main_thread([context, script] {
            if (!context->closed) run_script(context->view, script);
        });
    };
    if (command == kSaveFileCommand) {
        save_file(*context, message["args"].get_ref<const std::string&>(), reply);
        return;
    }
    context->host->invoke(command, message["args"].get_ref<const std::string&>(), std::move(reply));
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<WindowHost*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageFile> file = host->page_file(path ? path : "/");
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* owned = new PageFile(std::move(*file));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->body.data(), owned->body.size(), [](gpointer data) { delete static_cast<PageFile*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, owned->content_type.c_str());
    if (owned->is_entry_page) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", host->content_security_policy());
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page's window.print() (its 打印 entries and Ctrl+P): the system's print
// dialog over the window, where "Print to File" writes a PDF, proposed under
// the page's title in the documents folder.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
    const auto* context = static_cast<WindowContext*>(data);
    GtkPrintSettings* settings = gtk_print_settings_new();
    const gchar* title = webkit_web_view_get_title(view);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, title != nullptr && *title ? title : "膳策");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents != nullptr) {
        if (gchar* folder = g_filename_to_uri(documents, nullptr, nullptr); folder != nullptr) {
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder);
            g_free(folder);
        }
    }
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    webkit_print_operation_run_dialog(operation, context->window);
    return TRUE;
}

void destroy_window(WindowContext& context) {
    if (!context.closed) gtk_widget_destroy(GTK_WIDGET(context.window));
}

// Closing the window first lets the page go the way a browser tab goes: its
// leave handlers send the changes not yet saved through the bridge, and those
// messages arrive before the page's "close". Only then is the window destroyed.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* context = static_cast<WindowContext*>(data);
    if (context->closing) return TRUE;
    context->closing = true;
    g_timeout_add(
        kPageCloseLimitMs,
        [](gpointer data) -> gboolean {
            destroy_window(*static_cast<WindowContext*>(data));
            return G_SOURCE_REMOVE;
        },
        context);
    webkit_web_view_try_close(context->view);
    return TRUE;
}

// Also emitted for the page's own window.close(), which leaves the window as it is.
void on_page_closed(WebKitWebView*, gpointer data) {
    auto* context = static_cast<WindowContext*>(data);
    if (context->closing) destroy_window(*context);
}

// Closing never asks "leave this page?": whatever the page sent on its way
// out is already with the program.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    const auto* context = static_cast<WindowContext*>(data);
    if (!context->closing ||
        webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        return FALSE;
    }
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
}

bool run_window(WindowHost& host, std::string& error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        error =
            "cannot open a display: no desktop session is available (run `koripan --serve` to use the app from a "
            "browser)";
        return false;
    }

    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, kScheme, serve_scheme_request, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    auto context = std::make_unique<WindowContext>();
    context->host = &host;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    g_signal_connect(content, "script-message-received::koripan", G_CALLBACK(on_script_message), context.get());
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    context->window = GTK_WINDOW(window);
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), "KORI Pan - 餐饮AI专家助手");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GdkGeometry hints{};
    hints.min_width = 960;
    hints.min_height = 640;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    GtkWidget* view_widget = webkit_web_view_new_with_user_content_manager(content);
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    context->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const bool console = host.variable("KORIPAN_WEBVIEW_CONSOLE") == "1";
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, console);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_page_closed), context.get());
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), context.get());
    g_signal_connect(view, "print", G_CALLBACK(on_print), context.get());
    gtk_container_add(GTK_CONTAINER(window), view_widget);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), context.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<WindowContext*>(data)->closed = true;
                         gtk_main_quit();
                     }),
                     context.get());

    // Events reach every listener of the page, on the UI thread.
    WindowContext* raw_context = context.get();
    const auto subscription = host.subscribe([raw_context](const std::string& name, const Json& payload) {
        const std::string script =
            "window.__KORIPAN_EVENT__(" + js_literal(Json(name)) + "," + js_literal(payload) + ")";
        on_main_thread([raw_context, script] {
            if (!raw_context->closed) run_script(raw_context->view, script);
        });
    });

    host.run_startup_hook();

    webkit_web_view_load_uri(view, kEntryUri);
    gtk_widget_show_all(window);
    gtk_main();

    host.unsubscribe(subscription);
    // Replies still queued for the closed window are dropped; the context must
    // outlive them, so it is released only with the process.
    context.release();
    return true;
}

}  // namespace

}  // namespace koripan::shell

extern "C" __attribute__((visibility("default"))) bool koripan_run_window(koripan::shell::WindowHost& host,
                                                                          std::string& error) {
    return koripan::shell::run_window(host, error);
}

static_assert(std::is_same_v<decltype(&koripan_run_window), koripan::shell::WindowEntry>);
