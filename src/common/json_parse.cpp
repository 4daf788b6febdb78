#include "common/json_parse.hpp"

#include <string>

#include "common/error_text.hpp"

namespace koripan {

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_above) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > stop_above) return deepest;
                }
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
    // Counted before parsing so that nothing deeper is ever built.
    if (json_nesting_depth(text, max_depth) > max_depth) {
        return make_error("JSON nesting deeper than " + std::to_string(max_depth) + " levels");
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return make_error(capped_echo(without_parser_excerpt(e.what())));
    }
}

}  // namespace koripan
