// The desktop window is a module of its own (koripan-window.so beside the
// program), opened only in window mode so that `--serve` never loads GTK and
// WebKit. This header is the whole contract between program and module: the
// program hands the module a WindowHost, and the module uses nothing else of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::shell {

// One decompressed file of the embedded page.
struct PageFile {
    std::string content_type;
    std::string body;
    bool is_entry_page = false;  // index.html, served with the content security policy
};

class WindowHost {
public:
    using Reply = std::function<void(Result<Json>)>;
    using EventListener = std::function<void(const std::string& name, const Json& payload)>;

    virtual ~WindowHost() = default;
    // Runs a command whose arguments arrive as JSON text (parsed by the program
    // with the same limits as a loopback body); `reply` is called once, on any thread.
    virtual void invoke(const std::string& command, std::string_view args_json, Reply reply) = 0;
    // Writes an owner-only file whole (any bytes, through a temporary file and a rename).
    virtual Result<void> write_private_file(const std::string& path, const std::string& content) = 0;
    // Every event goes to `listener` (on any thread) until unsubscribe(id).
    virtual std::uint64_t subscribe(EventListener listener) = 0;
    virtual void unsubscribe(std::uint64_t id) = 0;
    // The startup hook, run before the page can call anything.
    virtual void run_startup_hook() = 0;
    // An environment variable, as the program's environment seam sees it.
    virtual std::optional<std::string> variable(const std::string& name) = 0;
    // The page file at a request path ("/" is the entry page), if there is one.
    virtual std::optional<PageFile> page_file(std::string_view path) = 0;
    virtual const char* content_security_policy() = 0;
};

// The one command the window answers itself, with its argument keys:
// `suggestedName` and the content as `text` or as `dataBase64`.
inline constexpr const char* kSaveFileCommand = "save_file";
inline constexpr const char* kSaveFileKeys[] = {"suggestedName", "text", "dataBase64"};

inline constexpr const char* kWindowModuleFile = "koripan-window.so";
inline constexpr const char* kWindowEntrySymbol = "koripan_run_window";

// The module's entry (C linkage, looked up by name): builds the window, runs the
// startup hook and the event loop until the window is closed. False with
// `error` set when no window can be shown.
using WindowEntry = bool (*)(WindowHost& host, std::string& error);

}  // namespace koripan::shell
