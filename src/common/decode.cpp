#include "common/decode.hpp"

#include <limits>

#include "common/error_text.hpp"
#include "common/json_parse.hpp"

namespace koripan::decode {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        // A value is echoed at most a line long: a 9 MB string must not come
        // back as a 9 MB error.
        case Json::value_t::string:
            return "string " + json_text(Json(capped_echo(value.get_ref<const std::string&>())));
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        default: return "an unexpected value";
    }
}

Error invalid_type(const Json& value, std::string_view expected) {
    return make_error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return make_error("missing field `" + std::string(name) + "`"); }

Result<std::string> as_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::int64_t> as_int64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(v);
        }
        return make_error("invalid value: integer `" + value.dump() + "`, expected i64");
    }
    return invalid_type(value, "i64");
}

Result<std::int32_t> as_int32(const Json& value) {
    auto wide = as_int64(value);
    if (!wide) return invalid_type(value, "i32");
    if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
        return make_error("invalid value: integer `" + value.dump() + "`, expected i32");
    }
    return static_cast<std::int32_t>(*wide);
}

Result<double> as_number(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> as_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<void> expect_object(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "a map");
    return {};
}

namespace {

template <class T, class Convert>
Result<std::optional<T>> optional_field(const Json& object, std::string_view name, Convert convert) {
    const auto it = object.find(std::string(name));
    if (it == object.end() || it->is_null()) return std::optional<T>();
    auto converted = convert(*it);
    if (!converted) return std::move(converted).take_error();
    return std::optional<T>(std::move(*converted));
}

}  // namespace

Result<std::string> string_field(const Json& object, std::string_view name) {
    const auto it = object.find(std::string(name));
    if (it == object.end()) return missing_field(name);
    return as_string(*it);
}

Result<std::optional<std::string>> optional_string_field(const Json& object, std::string_view name) {
    return optional_field<std::string>(object, name, as_string);
}
Result<std::optional<std::int64_t>> optional_int64_field(const Json& object, std::string_view name) {
    return optional_field<std::int64_t>(object, name, as_int64);
}
Result<std::optional<std::int32_t>> optional_int32_field(const Json& object, std::string_view name) {
    return optional_field<std::int32_t>(object, name, as_int32);
}
Result<std::optional<double>> optional_number_field(const Json& object, std::string_view name) {
    return optional_field<double>(object, name, as_number);
}
Result<std::optional<bool>> optional_bool_field(const Json& object, std::string_view name) {
    return optional_field<bool>(object, name, as_bool);
}

}  // namespace koripan::decode
