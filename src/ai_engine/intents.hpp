// What the chat shows while it works: the recognised intent of a question and
// whether the question asks for figures. Plain keyword tests on the text as typed.
#pragma once

#include <string_view>

namespace koripan::ai_engine {

struct Intent {
    std::string_view title;
    std::string_view description;
};

// The first intent whose keywords occur in the question, else the general one.
Intent recognise_intent(std::string_view question);

// True when the question contains a cost, price or return keyword (case-sensitive: "ROI").
bool needs_calculation(std::string_view question);

}  // namespace koripan::ai_engine
