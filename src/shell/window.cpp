#include "shell/window.hpp"

#ifndef KORIPAN_WITH_WEBVIEW

namespace koripan::shell {

Result<void> run_window(CommandSurface&, const std::function<void()>&) {
    return make_error("this build has no desktop window (built with KORIPAN_WITH_WEBVIEW=OFF); run `koripan --serve`");
}

}  // namespace koripan::shell

#else

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "common/data_dir.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/window_module.hpp"

namespace koripan::shell {

namespace {

// What the window module may use of the program.
class SurfaceHost final : public WindowHost {
public:
    SurfaceHost(CommandSurface& surface, const std::function<void()>& startup_hook)
        : surface_(surface), startup_hook_(startup_hook) {}

    void invoke(const std::string& command, std::string_view args_json, Reply reply) override {
        if (!surface_.mode(command)) {
            reply(make_error(unknown_command_error(command), ErrorCode::kNotFound));
            return;
        }
        auto args = parse_command_args(command, args_json);
        if (!args) {
            reply(std::move(args).take_error());
            return;
        }
        surface_.invoke(command, std::move(*args), std::move(reply));
    }
    Result<void> write_private_file(const std::string& path, const std::string& content) override {
        return write_file_atomically(path, content, 0600);
    }
    std::uint64_t subscribe(EventListener listener) override {
        return surface_.context().events.subscribe(std::move(listener));
    }
    void unsubscribe(std::uint64_t id) override { surface_.context().events.unsubscribe(id); }
    void run_startup_hook() override { startup_hook_(); }
    std::optional<std::string> variable(const std::string& name) override {
        return surface_.context().env.variable(name);
    }
    std::optional<PageFile> page_file(std::string_view path) override {
        const EmbeddedAsset* asset = find_asset(path);
        if (asset == nullptr) return std::nullopt;
        return PageFile{asset->content_type, inflate_asset(*asset), std::string_view(asset->path) == "/index.html"};
    }
    const char* content_security_policy() override { return kContentSecurityPolicy; }

private:
    CommandSurface& surface_;
    const std::function<void()>& startup_hook_;
};

// The module sits beside the program.
std::filesystem::path module_path() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(kWindowModuleFile) : program.parent_path() / kWindowModuleFile;
}

}  // namespace

Result<void> run_window(CommandSurface& surface, const std::function<void()>& startup_hook) {
    const std::filesystem::path path = module_path();
    // Never closed: GTK and WebKit keep threads and handlers that outlive the loop.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        return make_error("cannot load the desktop window from " + path.string() + " (" +
                          (reason ? reason : "unknown reason") +
                          "); run `koripan --serve` to use the app from a browser");
    }
    auto entry = reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntrySymbol));
    if (entry == nullptr) return make_error("the desktop window module " + path.string() + " has no entry point");
    SurfaceHost host(surface, startup_hook);
    std::string error;
    if (!entry(host, error)) return make_error(error);
    return {};
}

}  // namespace koripan::shell

#endif
