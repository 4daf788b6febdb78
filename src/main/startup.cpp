#include "main/startup.hpp"

#include <iostream>

#include "auth/auth.hpp"
#include "learning/learning_state.hpp"

namespace koripan {

void run_startup_hook(const Environment& env, ProcessState& state, Guarded<learning::LearningSlot>& learning) {
    std::cout << kStartupBanner << std::endl;

    if (auto restored = auth::restore_auth_state(env, state.app_state, std::cout); restored) {
        std::cout << "✅ 认证状态已恢复" << std::endl;
    } else {
        std::cout << "⚠️ 认证状态恢复失败（将自动注册默认用户）: " << restored.error() << std::endl;
    }

    learning::open_learning_database(learning, env);
}

}  // namespace koripan
