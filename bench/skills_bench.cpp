// Loading a generated library of 300 skills (SKILL.md files of 2-8 KB) against
// simply listing the same folders and reading the same files.
// Goal: under 5 ms per full load, within 2x of the plain reading.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "skill_manager/library.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kSkills = 300;
constexpr int kRounds = 200;

const std::array<const char*, 6> kFolders{"kori-pan-v4/L1-daily",      "kori-pan-v4/L2-advanced",
                                          "kori-pan-v4/L3-strategy",   "kori-pan-v4/L4-ecosystem",
                                          "kori-pan-v4/_coordinators", "catering-tools"};

// A SKILL.md as library authors write them: front matter, a trigger line, then
// Markdown prose mixing Chinese and ASCII.
std::string skill_text(int index, std::size_t target_bytes, std::mt19937& random) {
    static const std::array<const char*, 8> kParagraphs{
        "门店每天开档前检查食材温度与保质期，记录在晨检表中，发现异常立即隔离并通知厨师长。\n",
        "- 客单价 = 营业额 ÷ 来客数；翻台率 = 来客桌数 ÷ 餐位桌数。\n",
        "外卖平台的曝光、进店、下单三段转化要分开看，先找出掉得最多的一段再动手。\n",
        "| 指标 | 健康线 | 预警线 |\n|---|---|---|\n| 食材成本率 | ≤35% | >40% |\n| 人力成本率 | ≤25% | >30% |\n",
        "When the owner asks for numbers, ask for monthly revenue, rent and staff count first.\n",
        "选址时先看人流，再看可见性与可达性，最后核算租金占营收比，超过15%要慎重。\n",
        "## 常见问题\n\n1. 新店开业三个月内不要急于打折。\n2. 差评要在24小时内回复并给出整改。\n",
        "```\n保本营业额 = 固定成本 ÷ (1 - 变动成本率)\n```\n",
    };
    std::string text = "---\nname: 专业技能" + std::to_string(index) + "\n";
    text += "description: 第" + std::to_string(index) + "号餐饮经营技能，覆盖成本、定价、选址与外卖运营的常见问题\n";
    text += "version: 4.0\ntriggerWords: [\"选址\", \"租金\", \"毛利\", \"外卖\", \"差评\"]\n---\n\n# 专业技能" +
            std::to_string(index) + "\n\n";
    std::uniform_int_distribution<std::size_t> pick(0, kParagraphs.size() - 1);
    while (text.size() < target_bytes) text += kParagraphs[pick(random)];
    return text;
}

struct Library {
    fs::path root;
    std::size_t bytes = 0;
};

Library generate_library() {
    std::string pattern = (fs::temp_directory_path() / "koripan-skills-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    Library library{pattern};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> size(2048, 8192);
    for (int i = 0; i < kSkills; ++i) {
        const fs::path folder = library.root / kFolders[i % kFolders.size()] / ("skill-" + std::to_string(i));
        fs::create_directories(folder);
        const std::string text = skill_text(i, size(random), random);
        std::ofstream(folder / "SKILL.md", std::ios::binary) << text;
        library.bytes += text.size();
        if (i % 3 == 0) fs::create_directories(folder / "references");
    }
    return library;
}

// The floor: list every category folder and read every SKILL.md whole.
std::size_t read_plainly(const fs::path& root) {
    std::size_t total = 0;
    std::vector<char> buffer(16384);
    for (const char* folder : kFolders) {
        const std::string path = (root / folder).string();
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string file = path + '/' + entry->d_name + "/SKILL.md";
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ssize_t n;
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<std::size_t>(n);
            ::close(fd);
        }
        ::closedir(dir);
    }
    return total;
}

struct Timing {
    double wall_ms;  // median elapsed time
    double cpu_ms;   // median CPU time of this thread: steadier on a busy machine
};

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

Timing time_rounds(const std::function<void()>& work) {
    work();  // warm the page cache and the allocator
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_ms();
        work();
        cpu.push_back(thread_cpu_ms() - cpu_start);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return {median(wall), median(cpu)};
}

}  // namespace

int main() {
    const Library library = generate_library();
    std::ostream discard(nullptr);

    std::size_t loaded = 0;
    const Timing load =
        time_rounds([&] { loaded = koripan::skill_manager::load_skill_library_from(library.root, discard).size(); });
    std::size_t read_bytes = 0;
    const Timing plain = time_rounds([&] { read_bytes = read_plainly(library.root); });

    std::printf("skills library: %d skills, %.1f KB of SKILL.md, %zu records per load, %d rounds (medians)\n", kSkills,
                static_cast<double>(library.bytes) / 1024, loaded, kRounds);
    std::printf("  full load       wall %7.3f ms   cpu %7.3f ms   (goal < 5 ms)\n", load.wall_ms, load.cpu_ms);
    std::printf("  plain reading   wall %7.3f ms   cpu %7.3f ms   (%zu bytes)\n", plain.wall_ms, plain.cpu_ms,
                read_bytes);
    std::printf("  load / reading  wall %7.2fx     cpu %7.2fx     (goal <= 2x)\n", load.wall_ms / plain.wall_ms,
                load.cpu_ms / plain.cpu_ms);

    std::error_code ignored;
    fs::remove_all(library.root, ignored);
    return 0;
}
