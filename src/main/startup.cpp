#include "main/startup.hpp"

#include <iostream>

#include "learning/learning_state.hpp"

namespace koripan {

void run_startup_hook(ProcessState& state) {
    std::cout << kStartupBanner << std::endl;

    learning::open_learning_database(state);
}

}  // namespace koripan
