#include "common/json_parse.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/error_text.hpp"

namespace koripan {
namespace {

// Why `text` is too large in shape to build, if it is: nesting deeper than
// `max_depth`, or an object with more than `max_members` members. One walk
// over the text; brackets and colons inside strings do not count, and
// malformed text is left for the parser to name.
std::optional<std::string> shape_fault(std::string_view text, std::size_t max_depth, std::size_t max_members) {
    constexpr std::size_t kArray = std::numeric_limits<std::size_t>::max();
    // One entry per open container: the members of an object so far, or kArray.
    std::vector<std::size_t> open;
    open.reserve(std::min<std::size_t>(max_depth, 64));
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
                if (open.size() == max_depth) {
                    return "JSON nesting deeper than " + std::to_string(max_depth) + " levels";
                }
                open.push_back(c == '{' ? 0 : kArray);
                break;
            case ']':
            case '}':
                if (!open.empty()) open.pop_back();
                break;
            case ':':  // outside strings, only between a member's key and value
                if (!open.empty() && open.back() != kArray && ++open.back() > max_members) {
                    return "JSON 对象的成员超过上限（" + std::to_string(max_members) + " 个）";
                }
                break;
            default: break;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
    // Checked before parsing so that nothing larger is ever built.
    if (auto fault = shape_fault(text, max_depth, kMaxJsonObjectMembers)) return make_error(std::move(*fault));
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return make_error(capped_echo(without_parser_excerpt(e.what())));
    }
}

std::string json_text(const Json& value, bool ascii_only) {
    return value.dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
}

}  // namespace koripan
