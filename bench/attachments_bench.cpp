// add_attachment of a 10 MB photo (JPEG) beside reading and decoding the same
// file with the same library (libjpeg, every pixel): the command decodes its
// base64, reads the picture's header and EXIF, and keeps the bytes in
// history.db. Goal: at most 1.5 times the yardstick. Medians of five runs;
// thread CPU time is printed too, the stable figure on a busy machine.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

#include "attachments/commands.hpp"
#include "common/base64.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "history/commands.hpp"
#include "history/history_service.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "support/owner_files.hpp"
#include "support/temp_home.hpp"

using namespace koripan;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
constexpr double kGoal = 1.5;

struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
};

double cpu_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Work>
Timing median_of(Work work) {
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < kRuns; ++i) {
        const auto wall_start = SteadyClock::now();
        const double cpu_start = cpu_now_ms();
        work();
        cpus.push_back(cpu_now_ms() - cpu_start);
        walls.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - wall_start).count());
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[kRuns / 2], cpus[kRuns / 2]};
}

// The yardstick: every scanline of the photo decoded by libjpeg.
void decode_jpeg(const std::string& bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(static_cast<std::size_t>(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void print(const char* what, const Timing& command, const Timing& yardstick) {
    const double ratio = command.cpu_ms / std::max(yardstick.cpu_ms, 0.001);
    std::cout << std::fixed << std::setprecision(1) << what << ": add_attachment " << command.wall_ms << " ms wall / "
              << command.cpu_ms << " ms CPU; reading and decoding " << yardstick.wall_ms << " ms wall / "
              << yardstick.cpu_ms << " ms CPU; ratio (CPU) " << std::setprecision(2) << ratio << " (goal <= " << kGoal
              << ") " << (ratio <= kGoal ? "ok" : "OVER") << std::endl;
}

}  // namespace

int main() {
    testing::TempHome home;
    ProcessState state;
    EventBus events;
    Runtime runtime;
    auto http = http::make_curl_client();
    CommandSurface surface(state, events, runtime, home.env(), *http);
    auto history = std::make_shared<history::HistoryService>();
    std::ostringstream ignored;
    history->open(home.data_home(), ignored, ignored);
    attachments::register_commands(surface, history);
    {
        auto app = state.app_state.lock();
        (*app)->is_authenticated = true;
        (*app)->current_user = UserInfo{"bench", "bench@shop.cn", "bench", std::nullopt, "0"};
    }

    // Noise compresses badly: about 10 MB at this size and quality.
    const std::string photo = testing::jpeg_file(2900, 2200, 92);
    std::cout << "photo: " << photo.size() / 1024 / 1024.0 << " MB, 2900×2200 JPEG" << std::endl;
    const Json args = {{"request", {{"fileName", "门头.jpg"}, {"dataBase64", base64_encode(photo)}}}};
    const Timing yardstick = median_of([&photo] { decode_jpeg(photo); });
    const Timing command = median_of([&surface, &args] {
        auto result = surface.call("add_attachment", args);
        if (!result) std::cerr << result.error() << std::endl;
    });
    print("10 MB JPEG", command, yardstick);
    runtime.shutdown();
    return 0;
}
