#include "support/xlsx_builder.hpp"

#include <zip.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace koripan::testing {

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

bool plain_number(const std::string& text) {
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

std::string column_name(std::size_t column) {
    std::string name;
    for (++column; column > 0; column = (column - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

}  // namespace

std::string worksheet_xml(const XlsxSheet& sheet, std::vector<std::string>& shared_strings) {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < shared_strings.size(); ++i) index.emplace(shared_strings[i], i);
    std::size_t width = 1;
    for (const auto& row : sheet.rows) width = std::max(width, row.size());
    // The used range, as Excel and the POS exports write it before the data.
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:)" +
        column_name(width - 1) + std::to_string(std::max<std::size_t>(sheet.rows.size(), 1)) + R"("/><sheetData>)";
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const std::string row_number = std::to_string(r + 1);
        xml += "<row r=\"" + row_number + "\">";
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
            const std::string& text = sheet.rows[r][c];
            if (text.empty()) continue;
            const std::string reference = column_name(c) + row_number;
            if (plain_number(text)) {
                xml += "<c r=\"" + reference + "\"><v>" + text + "</v></c>";
                continue;
            }
            auto [found, added] = index.emplace(text, shared_strings.size());
            if (added) shared_strings.push_back(text);
            xml += "<c r=\"" + reference + "\" t=\"s\"><v>" + std::to_string(found->second) + "</v></c>";
        }
        xml += "</row>";
    }
    xml += "</sheetData>";
    if (!sheet.merged.empty()) {
        xml += "<mergeCells count=\"" + std::to_string(sheet.merged.size()) + "\">";
        for (const std::string& range : sheet.merged) xml += "<mergeCell ref=\"" + range + "\"/>";
        xml += "</mergeCells>";
    }
    return xml + "</worksheet>";
}

std::string xlsx_file(const std::vector<XlsxSheet>& sheets) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string workbook =
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    std::string relations =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<std::string> shared;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + escaped(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        relations += "<Relationship Id=\"rId" + n +
                     "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/worksheet\" Target=\"worksheets/sheet" +
                     n + ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", worksheet_xml(sheets[i], shared));
    }
    parts.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
    parts.emplace_back("xl/_rels/workbook.xml.rels", relations + "</Relationships>");
    std::string strings =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (const std::string& text : shared) strings += "<si><t>" + escaped(text) + "</t></si>";
    parts.emplace_back("xl/sharedStrings.xml", strings + "</sst>");
    return zip_file(parts);
}

namespace {

// Writes the parts through `add` into an in-memory archive; its bytes.
template <class AddParts>
std::string built_zip(AddParts add) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open_from_source failed");
    zip_source_keep(buffer);
    add(archive);
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    std::string bytes(stat.size, '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

void add_fast(zip_t* archive, const std::string& name, zip_source_t* source) {
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
}

struct Spaces {
    std::size_t left;
};

zip_int64_t spaces_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* spaces = static_cast<Spaces*>(state);
    switch (command) {
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(length, spaces->left);
            std::memset(data, ' ', n);
            spaces->left -= n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_FREE: delete spaces; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT: zip_stat_init(static_cast<zip_stat_t*>(data)); return sizeof(zip_stat_t);
        default: return 0;
    }
}

}  // namespace

std::string zip_of_spaces(const std::string& name, std::size_t size) {
    return built_zip([&](zip_t* archive) {
        add_fast(archive, name, zip_source_function(archive, spaces_source, new Spaces{size}));
    });
}

std::string zip_file(const std::vector<std::pair<std::string, std::string>>& parts) {
    return built_zip([&](zip_t* archive) {
        for (const auto& [name, content] : parts) {
            // libzip copies nothing: the source reads `content` when the archive is closed.
            add_fast(archive, name, zip_source_buffer(archive, content.data(), content.size(), 0));
        }
    });
}

}  // namespace koripan::testing
