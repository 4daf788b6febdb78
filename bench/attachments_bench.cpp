// add_attachment of a 10 MB photo (JPEG) and a 10 MB workbook (XLSX), each
// beside reading and decoding the same file with the same libraries: every
// pixel through libjpeg; every part inflated by libzip and parsed by libxml2.
// The command decodes its base64, reads the file (the picture's header and
// EXIF; every sheet into Markdown) and keeps it in history.db. Goal: at most
// 1.5 times the yardstick. Medians of five runs; process CPU time is printed
// too, the stable figure on a busy machine.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "attachments/commands.hpp"
#include "common/base64.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "cpu_clock.hpp"
#include "history/commands.hpp"
#include "history/history_service.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "support/owner_files.hpp"
#include "support/temp_home.hpp"
#include "support/xlsx_builder.hpp"
#include "xlsx_yardstick.hpp"

using namespace koripan;
using bench::cpu_now_ms;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
constexpr double kGoal = 1.5;

struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// `prepare` runs before each timed run, untimed; `work` receives what it answers.
template <class Prepare, class Work>
Timing median_of(Prepare prepare, Work work) {
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < kRuns; ++i) {
        auto input = prepare();
        const auto wall_start = SteadyClock::now();
        const double cpu_start = cpu_now_ms();
        work(std::move(input));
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

// About 10 MB of sales lines: order numbers, times, dishes and a note each
// (unique texts, as a real export's remarks are), which keeps the rows under
// the reader's limit at this size.
std::string sales_workbook() {
    std::mt19937 random(11);
    const auto note = [&random] {
        std::string text;
        for (int i = 0; i < 12; ++i) text += static_cast<char>('a' + random() % 26);
        return text;
    };
    std::vector<std::vector<std::string>> rows{{"订单号", "下单时间", "菜品名称", "数量", "单价", "金额", "备注"}};
    for (std::size_t i = 0; i < 150'000; ++i) {
        const int price = 8 + static_cast<int>(random() % 90);
        const int quantity = 1 + static_cast<int>(random() % 3);
        rows.push_back({std::to_string(20261100000 + random() % 100000),
                        "2026-11-" + std::to_string(1 + i % 30) + " 12:30", "菜品" + std::to_string(random() % 300),
                        std::to_string(quantity), std::to_string(price), std::to_string(price * quantity), note()});
    }
    return testing::xlsx_file({{"明细", std::move(rows)}});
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
    CommandSurface surface(state, events, runtime, home.env(), *http, std::cout);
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
    const std::string photo = testing::jpeg_file(3800, 2850, 92);
    std::cout << "photo: " << photo.size() / 1024 / 1024.0 << " MB, 3800×2850 JPEG" << std::endl;
    const Json args = {{"request", {{"fileName", "门头.jpg"}, {"dataBase64", base64_encode(photo)}}}};
    const Timing yardstick = median_of([] { return 0; }, [&photo](int) { decode_jpeg(photo); });
    // The arguments arrive as the transport parsed them: each run gets its own
    // copy, made before the clock starts.
    const Timing command = median_of([&args] { return args; },
                                     [&surface](Json input) {
                                         auto result = surface.call("add_attachment", std::move(input));
                                         if (!result) std::cerr << result.error() << std::endl;
                                     });
    print("10 MB JPEG", command, yardstick);

    const std::string workbook = sales_workbook();
    std::cout << "workbook: " << workbook.size() / 1024 / 1024.0 << " MB XLSX, 150,000 rows, "
              << bench::unzip_and_parse(workbook) / 1024 / 1024.0 << " MB inflated" << std::endl;
    const Json sheet_args = {{"request", {{"fileName", "销量.xlsx"}, {"dataBase64", base64_encode(workbook)}}}};
    const Timing sheet_yardstick = median_of([] { return 0; }, [&workbook](int) { bench::unzip_and_parse(workbook); });
    const Timing sheet_command = median_of([&sheet_args] { return sheet_args; },
                                           [&surface](Json input) {
                                               auto result = surface.call("add_attachment", std::move(input));
                                               if (!result) std::cerr << result.error() << std::endl;
                                           });
    print("10 MB XLSX", sheet_command, sheet_yardstick);
    runtime.shutdown();
    return 0;
}
