#include "main/startup.hpp"

#include <iostream>

#include "auth/auth.hpp"
#include "common/data_dir.hpp"
#include "common/private_files.hpp"
#include "learning/learning_state.hpp"

namespace koripan {

void run_startup_hook(const Environment& env, ProcessState& state, Guarded<learning::LearningSlot>& learning,
                      history::HistoryService* history) {
    std::cout << kStartupBanner << std::endl;

    // Older versions wrote some files of the data folder readable by others.
    if (auto folder = data_dir(env); folder) {
        if (auto tightened = tighten_private_files_in(*folder); !tightened) {
            std::cerr << "⚠️ 无法收紧数据目录的文件权限: " << tightened.error() << std::endl;
        }
    }

    if (auto restored = auth::restore_auth_state(env, state.app_state, std::cout); restored) {
        std::cout << "✅ 认证状态已恢复" << std::endl;
    } else {
        std::cout << "⚠️ 认证状态恢复失败（将自动注册默认用户）: " << restored.error()
                  << std::endl;
    }

    learning::open_learning_database(learning, env, std::cout, std::cerr);

    if (history == nullptr) return;
    // history.db lives beside learning.db.
    if (auto folder = application_data_dir(env); folder) {
        history->open(*folder, std::cout, std::cerr);
    } else {
        history->disable("对话历史已停用：" + folder.error());
        std::cerr << "⚠️ " << history->problem() << std::endl;
    }
}

}  // namespace koripan
