#include "documents/spreadsheet.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <new>

#include "common/utf8.hpp"
#include "documents/cells.hpp"
#include "documents/csv_reader.hpp"
#include "documents/xlsx_reader.hpp"

namespace koripan::documents {

namespace {

// A comma at `i` between a digit and exactly three digits ("1,234.5").
bool thousands_group_follows(std::string_view text, std::size_t i) {
    const auto digit = [&text](std::size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    const std::size_t after = i + 4;
    return i > 0 && digit(i - 1) && digit(i + 1) && digit(i + 2) && digit(i + 3) &&
           (after == text.size() || text[after] == ',' || text[after] == '.');
}

constexpr std::string_view kZipMagic{"PK\x03\x04", 4};
constexpr std::string_view kOleMagic{"\xD0\xCF\x11\xE0", 4};

Error legacy_excel_error() {
    return make_error("暂不支持旧版 Excel（.xls）文件，请在 Excel 或 WPS 中打开后“另存为” .xlsx 格式再上传",
                      ErrorCode::kUnsupportedFile);
}

Result<Workbook> read_by_kind(std::string_view bytes, std::string_view file_name) {
    const std::string extension = lower_extension(file_name);
    if (extension == "xls" || extension == "et" || bytes.starts_with(kOleMagic)) return legacy_excel_error();
    if (extension == "xlsx" || extension == "xlsm" || bytes.starts_with(kZipMagic)) return read_xlsx(bytes);
    if (extension == "csv" || extension == "txt" || extension == "tsv" || extension.empty()) return read_csv(bytes);
    return make_error("不支持的表格文件类型（." + extension + "），请上传 .xlsx 或 .csv 文件",
                      ErrorCode::kUnsupportedFile);
}

}  // namespace

std::string number_text(double value) {
    std::array<char, 32> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 15);
    return std::string(buffer.data(), written.ptr);
}

Cell number_cell(double value) { return Cell{number_text(value), value}; }

Cell text_cell(std::string text) {
    Cell cell{std::move(text), std::nullopt};
    cell.number = parse_number_text(cell.text);
    return cell;
}

Error too_many_rows_error() {
    return make_error("表格超过 " + std::to_string(kMaxSpreadsheetRows) + " 行，请按月份或门店拆分后再上传",
                      ErrorCode::kTooLarge);
}

Error file_too_large_error() {
    return make_error("表格文件超过 " + std::to_string(kMaxSpreadsheetBytes / (1024 * 1024)) +
                          " MB，请只导出需要的时间段或拆分后再上传",
                      ErrorCode::kTooLarge);
}

std::optional<double> parse_number_text(std::string_view text) {
    std::string_view rest = trim_unicode_space(text);
    bool negative = false;
    const auto take_sign = [&] {
        if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
            negative = rest.front() == '-';
            rest.remove_prefix(1);
        }
    };
    take_sign();
    for (std::string_view currency : {"¥", "￥", "$"}) {
        if (rest.starts_with(currency)) {
            rest.remove_prefix(currency.size());
            if (!negative) take_sign();
            break;
        }
    }
    bool is_percent = false;
    for (std::string_view sign : {"%", "％"}) {
        if (rest.ends_with(sign)) {
            rest.remove_suffix(sign.size());
            is_percent = true;
            break;
        }
    }
    if (!is_percent && rest.ends_with("元")) rest.remove_suffix(std::string_view("元").size());
    rest = trim_unicode_space(rest);

    // Digits with at most one decimal point; commas only as thousands separators.
    std::string digits;
    bool seen_point = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
            digits += c;
        } else if (c == ',' && !seen_point && thousands_group_follows(rest, i)) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty() || digits == ".") return std::nullopt;
    double value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
    if (is_percent) value /= 100;  // 35 / 100 is exactly the double nearest 0.35
    return negative ? -value : value;
}

Result<Workbook> read_spreadsheet(std::string_view bytes, std::string_view file_name) {
    if (bytes.size() > kMaxSpreadsheetBytes) return file_too_large_error();
    if (bytes.empty()) return make_error("文件是空的（0 字节），请重新导出后再上传", ErrorCode::kCorruptFile);
    try {
        return read_by_kind(bytes, file_name);
    } catch (const std::bad_alloc&) {
        return make_error("表格太大，内存不足，请拆分后再上传", ErrorCode::kTooLarge);
    }
}

std::string lower_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(file_name.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace koripan::documents
