#include "main/startup.hpp"

#include <iostream>

namespace koripan {

void run_startup_hook(ProcessState& state) {
    std::cout << kStartupBanner << std::endl;

    (void)state;
}

}  // namespace koripan
