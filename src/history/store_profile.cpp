#include "history/store_profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/utf8.hpp"

namespace koripan::history {

namespace {

struct TextField {
    const char* key;
    const char* label;
    std::optional<std::string> StoreProfile::*member;
};
struct IntegerField {
    const char* key;
    const char* label;
    std::optional<std::int64_t> StoreProfile::*member;
    const char* unit;
};
struct NumberField {
    const char* key;
    const char* label;
    std::optional<double> StoreProfile::*member;
    const char* unit;
};

constexpr TextField kName{"name", "店名", &StoreProfile::name};
constexpr TextField kCuisine{"cuisine", "菜系", &StoreProfile::cuisine};
constexpr TextField kCity{"city", "城市", &StoreProfile::city};
constexpr TextField kDistrict{"district", "区域/商圈", &StoreProfile::district};
constexpr IntegerField kSeats{"seats", "座位数", &StoreProfile::seats, " 个"};
constexpr NumberField kArea{"areaSqm", "面积", &StoreProfile::area_sqm, " 平方米"};
constexpr NumberField kAvgCheck{"avgCheck", "客单价", &StoreProfile::avg_check, " 元"};
constexpr NumberField kRevenue{"monthlyRevenue", "月营业额", &StoreProfile::monthly_revenue, " 元"};
constexpr IntegerField kStaff{"staffCount", "员工人数", &StoreProfile::staff_count, " 人"};
constexpr IntegerField kOpened{"openedYear", "开业年份", &StoreProfile::opened_year, ""};
constexpr TextField kNotes{"notes", "补充说明", &StoreProfile::notes};
constexpr const char* kPlatformsKey = "platforms";
constexpr const char* kPlatformsLabel = "经营平台";

// The fields in the one order the saved profile and the prompt's lines use.
template <class Text, class Integer, class Number, class Platforms>
void in_field_order(const Text& text, const Integer& integer, const Number& number, const Platforms& platforms) {
    text(kName);
    text(kCuisine);
    text(kCity);
    text(kDistrict);
    integer(kSeats);
    number(kArea);
    number(kAvgCheck);
    platforms();
    number(kRevenue);
    integer(kStaff);
    integer(kOpened);
    text(kNotes);
}

Result<std::optional<std::string>> checked_text(const Json& value, const char* label) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return make_error(std::string("「") + label + "」应为文字", ErrorCode::kInvalidArgument);
    const std::string& raw = value.get_ref<const std::string&>();
    if (!is_valid_utf8(raw))
        return make_error(std::string("「") + label + "」含有无效字符", ErrorCode::kInvalidArgument);
    const std::string_view trimmed = trim_unicode_space(raw);
    if (trimmed.empty()) return std::optional<std::string>();
    if (utf8_prefix(trimmed, kMaxProfileTextCharacters).size() < trimmed.size()) {
        return make_error(
            std::string("「") + label + "」最多 " + std::to_string(kMaxProfileTextCharacters) + " 个字，请删减后再保存",
            ErrorCode::kTooLarge);
    }
    return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<double>> checked_number(const Json& value, const char* label) {
    if (value.is_null()) return std::optional<double>();
    if (!value.is_number()) return make_error(std::string("「") + label + "」应为数字", ErrorCode::kInvalidArgument);
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < 0) {
        return make_error(std::string("「") + label + "」不能是负数", ErrorCode::kInvalidArgument);
    }
    return std::optional<double>(number);
}

Result<std::optional<std::int64_t>> checked_integer(const Json& value, const char* label) {
    auto number = checked_number(value, label);
    if (!number) return std::move(number).take_error();
    if (!*number) return std::optional<std::int64_t>();
    if (**number != std::floor(**number) || **number > 1e12) {
        return make_error(std::string("「") + label + "」应为整数", ErrorCode::kInvalidArgument);
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(**number));
}

const Json& member(const Json& object, const char* key) {
    static const Json kNull;
    const auto found = object.find(key);
    return found == object.end() ? kNull : *found;
}

// 65 → "65", 65.5 → "65.5": no trailing zeros, no exponent for ordinary figures.
std::string number_text(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<std::int64_t>(value));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

Json number_json(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15) return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

}  // namespace

bool StoreProfile::empty() const {
    return !name && !cuisine && !city && !district && !seats && !area_sqm && !avg_check && platforms.empty() &&
           !monthly_revenue && !staff_count && !opened_year && !notes;
}

Result<StoreProfile> decode_store_profile(const Json& object) {
    if (!object.is_object()) return make_error("门店信息应为一个对象", ErrorCode::kInvalidArgument);
    StoreProfile profile;
    for (const TextField& field : {kName, kCuisine, kCity, kDistrict, kNotes}) {
        auto text = checked_text(member(object, field.key), field.label);
        if (!text) return std::move(text).take_error();
        profile.*field.member = std::move(*text);
    }
    for (const IntegerField& field : {kSeats, kStaff, kOpened}) {
        auto integer = checked_integer(member(object, field.key), field.label);
        if (!integer) return std::move(integer).take_error();
        profile.*field.member = *integer;
    }
    for (const NumberField& field : {kArea, kAvgCheck, kRevenue}) {
        auto number = checked_number(member(object, field.key), field.label);
        if (!number) return std::move(number).take_error();
        profile.*field.member = *number;
    }
    const Json& platforms = member(object, kPlatformsKey);
    if (!platforms.is_null()) {
        if (!platforms.is_array()) return make_error("「经营平台」应为列表", ErrorCode::kInvalidArgument);
        for (const Json& entry : platforms) {
            auto text = checked_text(entry, kPlatformsLabel);
            if (!text) return std::move(text).take_error();
            if (*text &&
                std::find(profile.platforms.begin(), profile.platforms.end(), **text) == profile.platforms.end()) {
                profile.platforms.push_back(std::move(**text));
            }
        }
        if (profile.platforms.size() > kMaxProfilePlatforms) {
            return make_error("「经营平台」最多填 " + std::to_string(kMaxProfilePlatforms) + " 个",
                              ErrorCode::kTooLarge);
        }
    }
    return profile;
}

Json to_json(const StoreProfile& profile) {
    Json out = Json::object();
    const auto text = [&](const TextField& field) {
        if (const auto& value = profile.*field.member) out[field.key] = *value;
    };
    const auto integer = [&](const IntegerField& field) {
        if (const auto& value = profile.*field.member) out[field.key] = *value;
    };
    const auto number = [&](const NumberField& field) {
        if (const auto& value = profile.*field.member) out[field.key] = number_json(*value);
    };
    const auto platforms = [&] {
        if (!profile.platforms.empty()) out[kPlatformsKey] = profile.platforms;
    };
    in_field_order(text, integer, number, platforms);
    return out;
}

std::vector<std::string> profile_lines(const StoreProfile& profile) {
    std::vector<std::string> lines;
    const auto line = [&lines](const char* label, const std::string& value) {
        lines.push_back(std::string(label) + "：" + value);
    };
    const auto text = [&](const TextField& field) {
        if (const auto& value = profile.*field.member) line(field.label, *value);
    };
    const auto integer = [&](const IntegerField& field) {
        if (const auto& value = profile.*field.member) line(field.label, std::to_string(*value) + field.unit);
    };
    const auto number = [&](const NumberField& field) {
        if (const auto& value = profile.*field.member) line(field.label, number_text(*value) + field.unit);
    };
    const auto platforms = [&] {
        if (profile.platforms.empty()) return;
        std::string joined;
        for (const auto& platform : profile.platforms) joined += (joined.empty() ? "" : "、") + platform;
        line(kPlatformsLabel, joined);
    };
    in_field_order(text, integer, number, platforms);
    return lines;
}

}  // namespace koripan::history
