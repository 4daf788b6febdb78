// Decoding of command arguments and record members from JSON, with the
// messages a caller sees when a value is missing or has the wrong shape.
// Record decoders report "missing field `name`" or "invalid type: ..., expected ...";
// CommandArgs wraps those into one text naming the command and the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace koripan::decode {

// "integer `5`", "a string", "null", ... for the invalid-type messages.
std::string describe(const Json& value);
Error invalid_type(const Json& value, std::string_view expected);
Error missing_field(std::string_view name);

Result<std::string> as_string(const Json& value);
Result<std::int64_t> as_int64(const Json& value);  // integers only, signed 64-bit range
Result<std::int32_t> as_int32(const Json& value);
Result<double> as_number(const Json& value);
Result<bool> as_bool(const Json& value);

// Required member of a record object.
Result<std::string> string_field(const Json& object, std::string_view name);
// Optional member: absent or null gives an empty optional.
Result<std::optional<std::string>> optional_string_field(const Json& object, std::string_view name);
Result<std::optional<std::int64_t>> optional_int64_field(const Json& object, std::string_view name);
Result<std::optional<std::int32_t>> optional_int32_field(const Json& object, std::string_view name);
Result<std::optional<double>> optional_number_field(const Json& object, std::string_view name);
Result<std::optional<bool>> optional_bool_field(const Json& object, std::string_view name);

// Checks that a record argument is a JSON object.
Result<void> expect_object(const Json& value);

}  // namespace koripan::decode
