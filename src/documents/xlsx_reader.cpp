#include "documents/xlsx_reader.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "common/utf8.hpp"
#include "documents/cells.hpp"
#include "documents/zip_parts.hpp"

namespace koripan::documents {

namespace {

// Empty cells padded between values, and cells filled from merged ranges,
// count against this budget so that a cell in column XFD of every row cannot
// exhaust memory.
constexpr std::size_t kMaxCellSlots = 8'000'000;

struct SheetEntry {
    std::string name;
    std::string relation;
};

class WorkbookVisitor : public XmlVisitor {
public:
    std::vector<SheetEntry> sheets;
    void start(std::string_view name, const XmlAttributes& attributes) override {
        if (name == "sheet") sheets.push_back({std::string(attributes.get("name")), std::string(attributes.get("id"))});
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}
};

class RelationsVisitor : public XmlVisitor {
public:
    std::map<std::string, std::string, std::less<>> targets;
    void start(std::string_view name, const XmlAttributes& attributes) override {
        if (name == "Relationship") targets[std::string(attributes.get("Id"))] = attributes.get("Target");
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}
};

// <si> items: plain <t>, or rich-text runs <r><t>; phonetic hints (<rPh>) are
// not part of the text.
class SharedStringsVisitor : public XmlVisitor {
public:
    std::vector<std::string> strings;
    void start(std::string_view name, const XmlAttributes&) override {
        if (name == "si")
            strings.emplace_back();
        else if (name == "rPh")
            in_phonetic_ = true;
        else if (name == "t")
            in_text_ = !in_phonetic_;
    }
    void end(std::string_view name) override {
        if (name == "t")
            in_text_ = false;
        else if (name == "rPh")
            in_phonetic_ = false;
    }
    void text(std::string_view text) override {
        if (in_text_ && !strings.empty()) strings.back() += text;
    }

private:
    bool in_text_ = false;
    bool in_phonetic_ = false;
};

// A shared string read as a cell once, however many cells refer to it.
struct SharedCell {
    Cell cell;
    bool blank;  // only white space: no cell is placed
};

// A cell without a number and with only white space is no value.
bool is_blank(const Cell& cell) { return !cell.number && trim_unicode_space(cell.text).empty(); }

std::vector<SharedCell> shared_cells(std::vector<std::string> strings) {
    std::vector<SharedCell> cells;
    cells.reserve(strings.size());
    for (std::string& text : strings) {
        Cell cell = text_cell(std::move(text));
        const bool blank = is_blank(cell);
        cells.push_back({std::move(cell), blank});
    }
    return cells;
}

// The cell types of <c t="…">; numbers are the default.
enum class CellType { kNumber, kShared, kText, kBoolean, kError };

CellType cell_type(std::string_view type) {
    if (type == "s") return CellType::kShared;
    if (type == "inlineStr" || type == "str") return CellType::kText;
    if (type == "b") return CellType::kBoolean;
    if (type == "e") return CellType::kError;
    return CellType::kNumber;
}

// True when a stored number is already written as number_text() would show
// it (most are: "12", "38.5", "-2"), so the cell keeps the stored text instead
// of printing the number again. That holds for at most 15 significant digits,
// no trailing zero after the point and no more than three zeros between the
// point and the first significant digit of a number below one.
bool shown_as_stored(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !all_digits(whole) || !all_digits(fraction)) return false;
    if (point != std::string_view::npos && (fraction.empty() || fraction.back() == '0')) return false;
    if (whole != "0") return whole.front() != '0' && whole.size() + fraction.size() <= 15;
    const std::size_t zeros = fraction.find_first_not_of('0');
    if (zeros == std::string_view::npos) return fraction.empty();
    return zeros <= 3 && fraction.size() - zeros <= 15;
}

// "AB12" → column 27 (0-based); the letters only.
std::optional<std::size_t> column_of(std::string_view reference) {
    std::size_t column = 0;
    std::size_t letters = 0;
    for (const char c : reference) {
        if (c < 'A' || c > 'Z') break;
        column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
        if (++letters > 3) return std::nullopt;
    }
    if (letters == 0) return std::nullopt;
    return column - 1;
}

std::size_t row_of(std::string_view reference) {
    const std::size_t digits = reference.find_first_of("0123456789");
    std::size_t row = 0;
    if (digits != std::string_view::npos)
        std::from_chars(reference.data() + digits, reference.data() + reference.size(), row);
    return row;
}

class SheetVisitor : public XmlVisitor {
public:
    SheetVisitor(Sheet& sheet, const std::vector<SharedCell>& shared, std::size_t& rows_left, std::size_t& slots_left)
        : sheet_(sheet), shared_(shared), rows_left_(rows_left), slots_left_(slots_left) {}

    void start(std::string_view name, const XmlAttributes& attributes) override {
        if (name == "c") {
            const auto column = column_of(attributes.get("r"));
            column_ = column ? *column : next_column_;
            const std::string_view type = attributes.get("t");
            type_ = cell_type(type);
            inline_string_ = type == "inlineStr";
            value_.clear();
        } else if (name == "v" || name == "t") {
            // Inline strings (<is><t>) and values (<v>) alike; no other text counts.
            in_value_ = true;
        } else if (name == "row") {
            const std::size_t number = row_of(attributes.get("r"));
            row_ = Row{number > 0 ? number : last_row_number_ + 1, {}};
            // Rows of one table are mostly as wide as the row before.
            row_.cells.reserve(std::min(last_width_, slots_left_));
            next_column_ = 0;
        } else if (name == "mergeCell") {
            add_merge(attributes.get("ref"));
        } else if (name == "dimension") {
            // "A1:I100001": room for the rows the sheet says it spans, within the row limit.
            const std::string_view range = attributes.get("ref");
            const std::size_t colon = range.find(':');
            if (colon != std::string_view::npos)
                sheet_.rows.reserve(std::min(row_of(range.substr(colon + 1)), rows_left_));
        }
    }

    void end(std::string_view name) override {
        if (name == "v" || name == "t") {
            in_value_ = false;
        } else if (name == "c") {
            next_column_ = column_ + 1;
            if (!value_.empty() || inline_string_) place();
        } else if (name == "row") {
            last_row_number_ = row_.number;
            if (row_.cells.empty()) return;
            if (rows_left_ == 0) {
                stop_error = too_many_rows_error();
                return;
            }
            --rows_left_;
            last_width_ = row_.cells.size();
            sheet_.rows.push_back(std::move(row_));
        }
    }

    void text(std::string_view text) override {
        if (in_value_) value_ += text;
    }

private:
    // The cell's value, written into the empty `cell`.
    void read_cell(Cell& cell) {
        switch (type_) {
            case CellType::kShared: return;  // placed by place_shared()
            case CellType::kText: cell = text_cell(value_); return;
            case CellType::kBoolean: cell.text = value_ == "1" ? "TRUE" : "FALSE"; return;
            case CellType::kError: cell.text = value_; return;
            case CellType::kNumber: break;
        }
        double number = 0;
        const auto parsed = std::from_chars(value_.data(), value_.data() + value_.size(), number);
        if (parsed.ec != std::errc()) {
            cell = text_cell(value_);
        } else if (parsed.ptr == value_.data() + value_.size() && shown_as_stored(value_)) {
            cell.text = value_;
            cell.number = number;
        } else {
            cell = number_cell(number);
        }
    }

    void place() {
        if (type_ == CellType::kShared) return place_shared();
        Cell cell;
        read_cell(cell);
        if (is_blank(cell)) return;
        if (Cell* slot = slot_for_column()) *slot = std::move(cell);
    }

    // Copied straight from its shared string, which was read once.
    void place_shared() {
        std::size_t index = 0;
        const auto parsed = std::from_chars(value_.data(), value_.data() + value_.size(), index);
        if (parsed.ec != std::errc() || index >= shared_.size() || shared_[index].blank) return;
        if (Cell* slot = slot_for_column()) *slot = shared_[index].cell;
    }

    // The row's cell in the current column, the row widened to it; null once
    // the cell budget is spent.
    Cell* slot_for_column() {
        if (column_ >= row_.cells.size()) {
            const std::size_t added = column_ + 1 - row_.cells.size();
            if (added > slots_left_) {
                stop_error = make_error("表格的单元格过多，请删除无关的工作表或列后再上传", ErrorCode::kTooLarge);
                return nullptr;
            }
            slots_left_ -= added;
            row_.cells.resize(column_ + 1);
        }
        return &row_.cells[column_];
    }

    void add_merge(std::string_view reference) {
        const std::size_t colon = reference.find(':');
        if (colon == std::string_view::npos) return;
        const auto first_column = column_of(reference.substr(0, colon));
        const auto last_column = column_of(reference.substr(colon + 1));
        const std::size_t first_row = row_of(reference.substr(0, colon));
        const std::size_t last_row = row_of(reference.substr(colon + 1));
        if (!first_column || !last_column || first_row == 0 || last_row < first_row || *last_column < *first_column)
            return;
        sheet_.merged.push_back(MergedRange{first_row - 1, *first_column, last_row - 1, *last_column});
    }

    Sheet& sheet_;
    const std::vector<SharedCell>& shared_;
    std::size_t& rows_left_;
    std::size_t& slots_left_;
    Row row_;
    std::size_t last_row_number_ = 0;
    std::size_t last_width_ = 0;
    std::size_t column_ = 0;
    std::size_t next_column_ = 0;
    CellType type_ = CellType::kNumber;
    bool inline_string_ = false;
    std::string value_;
    bool in_value_ = false;
};

// Copies the top-left value of each merged range into the range's other
// cells in rows that hold values (a group header over two columns, a
// category merged down its dishes).
Result<void> fill_merged(Sheet& sheet, std::size_t& slots_left) {
    for (const MergedRange& range : sheet.merged) {
        const auto first = std::lower_bound(sheet.rows.begin(), sheet.rows.end(), range.first_row + 1,
                                            [](const Row& row, std::size_t n) { return row.number < n; });
        if (first == sheet.rows.end() || first->number != range.first_row + 1) continue;
        if (range.first_column >= first->cells.size()) continue;
        const Cell value = first->cells[range.first_column];
        for (auto row = first; row != sheet.rows.end() && row->number <= range.last_row + 1; ++row) {
            // Every cell visited counts, so that many ranges over the same
            // rows cannot keep the reader busy either.
            const std::size_t visited =
                range.last_column - range.first_column + 1 +
                (range.last_column + 1 > row->cells.size() ? range.last_column + 1 - row->cells.size() : 0);
            if (visited > slots_left)
                return make_error("表格的合并单元格过多，请取消合并后再上传", ErrorCode::kTooLarge);
            slots_left -= visited;
            if (row->cells.size() <= range.last_column) row->cells.resize(range.last_column + 1);
            for (std::size_t column = range.first_column; column <= range.last_column; ++column) {
                if (row->cells[column].text.empty()) row->cells[column] = value;
            }
        }
    }
    return {};
}

// "worksheets/sheet1.xml" is relative to xl/; "/xl/worksheets/sheet1.xml" is absolute.
std::string part_path(std::string_view target) {
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    return "xl/" + std::string(target);
}

}  // namespace

Result<Workbook> read_xlsx(std::string_view bytes) {
    auto opened = ZipParts::open(bytes, kMaxInflatedBytes, ".xlsx");
    if (!opened) return std::move(opened).take_error();
    ZipParts& parts = *opened;

    WorkbookVisitor workbook_part;
    if (auto parsed = parts.parse("xl/workbook.xml", workbook_part); !parsed) return std::move(parsed).take_error();
    RelationsVisitor relations;
    if (auto parsed = parts.parse("xl/_rels/workbook.xml.rels", relations); !parsed)
        return std::move(parsed).take_error();
    SharedStringsVisitor shared_strings;
    if (parts.has("xl/sharedStrings.xml")) {
        if (auto parsed = parts.parse("xl/sharedStrings.xml", shared_strings); !parsed)
            return std::move(parsed).take_error();
    }
    const std::vector<SharedCell> shared = shared_cells(std::move(shared_strings.strings));

    Workbook workbook;
    std::size_t rows_left = kMaxSpreadsheetRows;
    std::size_t slots_left = kMaxCellSlots;
    for (const SheetEntry& entry : workbook_part.sheets) {
        const auto target = relations.targets.find(entry.relation);
        if (target == relations.targets.end()) continue;
        const std::string path = part_path(target->second);
        if (!parts.has(path)) continue;  // a chart sheet or a dangling entry
        Sheet sheet{.name = entry.name};
        SheetVisitor visitor(sheet, shared, rows_left, slots_left);
        if (auto parsed = parts.parse(path, visitor); !parsed) return std::move(parsed).take_error();
        // Rows come in order in every workbook seen so far; sorting only when
        // they do not spares moving every row.
        const auto by_number = [](const Row& a, const Row& b) { return a.number < b.number; };
        if (!std::is_sorted(sheet.rows.begin(), sheet.rows.end(), by_number)) {
            std::stable_sort(sheet.rows.begin(), sheet.rows.end(), by_number);
        }
        if (auto filled = fill_merged(sheet, slots_left); !filled) return std::move(filled).take_error();
        workbook.sheets.push_back(std::move(sheet));
    }
    const bool empty = std::all_of(workbook.sheets.begin(), workbook.sheets.end(),
                                   [](const Sheet& sheet) { return sheet.rows.empty(); });
    if (empty) return make_error("文件里没有任何数据，请检查导出的文件", ErrorCode::kCorruptFile);
    return workbook;
}

}  // namespace koripan::documents
