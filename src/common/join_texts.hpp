// Joining texts for the lines shown to the owner and the model. Plain function;
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace koripan {

// The parts with `separator` between each two; an empty part before any
// non-empty one adds no separator.
inline std::string join_texts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace koripan
