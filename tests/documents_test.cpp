#include <gtest/gtest.h>

#include <cmath>

#include "documents/docx_text.hpp"
#include "documents/spreadsheet.hpp"
#include "support/owner_files.hpp"
#include "support/xlsx_builder.hpp"

namespace koripan::documents {
namespace {

using testing::xlsx_file;
using testing::XlsxSheet;
using testing::zip_file;

// The texts of a sheet's rows, row number first, for whole-table comparisons.
std::vector<std::vector<std::string>> texts(const Sheet& sheet) {
    std::vector<std::vector<std::string>> rows;
    for (const Row& row : sheet.rows) {
        std::vector<std::string> line{std::to_string(row.number)};
        for (const Cell& cell : row.cells) line.push_back(cell.text);
        rows.push_back(std::move(line));
    }
    return rows;
}

Workbook read_ok(const std::string& bytes, const std::string& name) {
    auto workbook = read_spreadsheet(bytes, name);
    EXPECT_TRUE(workbook.ok()) << (workbook.ok() ? "" : workbook.error());
    return workbook.ok() ? *workbook : Workbook{};
}

TEST(ParseNumberText, ReadsMoneyPercentAndThousands) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const std::vector<Case> cases{
        {"1234.5", 1234.5},
        {"¥1,234.50", 1234.5},
        {"￥ 88", 88},
        {"35%", 0.35},
        {"80％", 0.8},
        {"-8", -8},
        {"¥-12.5", -12.5},
        {"-¥3", -3},
        {" 12元 ", 12},
        {"1,234,567", 1234567},
        {".5", 0.5},
        {"0", 0},
        {"", std::nullopt},
        {"宫保鸡丁", std::nullopt},
        {"12,34", std::nullopt},
        {"1.2.3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e3", std::nullopt},
        {"%", std::nullopt},
        {"¥", std::nullopt},
        {"12 斤", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_number_text(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, *c.expected) << c.text;
        }
    }
}

TEST(ReadXlsx, SharedStringsNumbersMergesAndSheets) {
    const std::string bytes = xlsx_file({
        {"说明", {{"本表由收银系统导出"}}},
        {"菜品销售",
         {{"菜品销售统计"},
          {},
          {"菜品名称", "数量", "", "金额（元）"},
          {"", "销售数量", "赠送数量", "销售额"},
          {"宫保鸡丁", "12", "1", "¥456.00"},
          {"水煮鱼 | 大份", "3.5", "", "35%"}},
         {"B3:C3"}},
    });
    const Workbook workbook = read_ok(bytes, "销售.xlsx");
    ASSERT_EQ(workbook.sheets.size(), 2u);
    EXPECT_EQ(workbook.sheets[0].name, "说明");
    const Sheet& sales = workbook.sheets[1];
    EXPECT_EQ(sales.name, "菜品销售");
    const std::vector<std::vector<std::string>> expected{
        {"1", "菜品销售统计"},
        {"3", "菜品名称", "数量", "数量", "金额（元）"},  // the merged group cell fills B3:C3; row 2 is blank
        {"4", "", "销售数量", "赠送数量", "销售额"},
        {"5", "宫保鸡丁", "12", "1", "¥456.00"},
        {"6", "水煮鱼 | 大份", "3.5", "", "35%"},
    };
    EXPECT_EQ(texts(sales), expected);
    EXPECT_EQ(sales.rows[3].cells[1].number, 12.0);
    EXPECT_EQ(sales.rows[3].cells[3].number, 456.0);  // a number stored as text
    EXPECT_EQ(sales.rows[4].cells[3].number, 0.35);
    EXPECT_FALSE(sales.rows[3].cells[0].number);
}

// Parts as some writers produce them: inline strings, rich text with
// phonetic hints, formulas with cached values, booleans, errors, cells
// without references, an absolute relationship target.
TEST(ReadXlsx, InlineStringsFormulasAndWriterVariants) {
    const std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve"> 酸菜鱼 </t></is></c>)"
        R"(<c r="B2"><f>SUM(C2:D2)</f><v>28.799999999999997</v></c><c r="C2" t="b"><v>1</v></c>)"
        R"(<c r="D2" t="e"><v>#DIV/0!</v></c></row>)"
        R"(<row><c t="s"><v>0</v></c><c t="str"><v>1,200</v></c></row></sheetData></worksheet>)";
    const std::string bytes = zip_file({
        {"xl/workbook.xml",
         R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
         R"(<sheet name="Sheet1" sheetId="1" r:id="rId7"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships><Relationship Id="rId7" Target="/xl/worksheets/data.xml"/></Relationships>)"},
        {"xl/sharedStrings.xml",
         R"(<sst><si><r><t>麻婆</t></r><r><t>豆腐</t></r><rPh><t>マーボー</t></rPh></si></sst>)"},
        {"xl/worksheets/data.xml", sheet},
    });
    const Workbook workbook = read_ok(bytes, "export.XLSX");
    ASSERT_EQ(workbook.sheets.size(), 1u);
    const std::vector<std::vector<std::string>> expected{
        {"2", " 酸菜鱼 ", "28.8", "TRUE", "#DIV/0!"},
        {"3", "麻婆豆腐", "1,200"},
    };
    EXPECT_EQ(texts(workbook.sheets[0]), expected);
    EXPECT_EQ(workbook.sheets[0].rows[0].cells[1].number, 28.799999999999997);
    EXPECT_EQ(workbook.sheets[0].rows[1].cells[1].number, 1200.0);
}

// A number cell shows as Excel shows it (15 significant digits, no trailing
// zeros), whether or not it was stored in that form.
TEST(ReadXlsx, NumbersShowAsExcelShowsThem) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"12", "12"},
        {"-0", "-0"},
        {"-38.5", "-38.5"},
        {"0.0001", "0.0001"},
        {"0.00001", "1e-05"},
        {"12.50", "12.5"},
        {"3.", "3"},
        {"007", "7"},
        {"1E3", "1000"},
        {"123456789012345", "123456789012345"},
        {"1234567890123456", "1.23456789012346e+15"},
        {"0.1234567890123456", "0.123456789012346"},
        {"0.000123456789012345", "0.000123456789012345"},
    };
    std::string row;
    for (const auto& [stored, shown] : cases) row += "<c><v>" + stored + "</v></c>";
    const std::string bytes = zip_file({
        {"xl/workbook.xml",
         R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
         R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + row + "</row></sheetData></worksheet>"},
    });
    const Workbook workbook = read_ok(bytes, "numbers.xlsx");
    ASSERT_EQ(workbook.sheets.size(), 1u);
    ASSERT_EQ(workbook.sheets[0].rows.size(), 1u);
    const std::vector<Cell>& cells = workbook.sheets[0].rows[0].cells;
    ASSERT_EQ(cells.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cells[i].text, cases[i].second) << cases[i].first;
        EXPECT_EQ(cells[i].number, std::stod(cases[i].first)) << cases[i].first;
    }
}

TEST(ReadCsv, EncodingsSeparatorsAndQuotes) {
    const std::string gbk =
        "\xb2\xcb\xc6\xb7\xc3\xfb\xb3\xc6,\xcf\xfa\xca\xdb\xca\xfd\xc1\xbf\r\n"
        "\xb9\xac\xb1\xa3\xbc\xa6\xb6\xa1,12\r\n";
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<std::vector<std::string>> expected;
    };
    const std::vector<Case> cases{
        {"utf-8", "菜品名称,销售数量\n宫保鸡丁,12\n", {{"1", "菜品名称", "销售数量"}, {"2", "宫保鸡丁", "12"}}},
        {"bom", "\xEF\xBB\xBF菜品名称,销售数量\n宫保鸡丁,12", {{"1", "菜品名称", "销售数量"}, {"2", "宫保鸡丁", "12"}}},
        {"gbk", gbk, {{"1", "菜品名称", "销售数量"}, {"2", "宫保鸡丁", "12"}}},
        {"utf-16",
         std::string("\xFF\xFE"
                     "a\0,\0b\0\n\0",
                     10),
         {{"1", "a", "b"}}},
        {"tabs", "菜名\t金额\n鱼\t\"1,200\"\n", {{"1", "菜名", "金额"}, {"2", "鱼", "1,200"}}},
        {"quotes",
         "名称,备注\n\"鱼, 大份\",\"说\"\"好\"\"\n换行\"\n,\n\n末行,x",
         {{"1", "名称", "备注"},
          {"2", "鱼, 大份", "说\"好\"\n换行"},
          {"5", "末行", "x"}}},  // rows count records, as Excel does
    };
    for (const Case& c : cases) {
        const Workbook workbook = read_ok(c.bytes, std::string(c.label) + ".csv");
        ASSERT_EQ(workbook.sheets.size(), 1u) << c.label;
        EXPECT_EQ(texts(workbook.sheets[0]), c.expected) << c.label;
    }
    EXPECT_EQ(read_ok("菜名,金额\n鱼,\"¥1,200.50\"\n", "a.csv").sheets[0].rows[1].cells[1].number, 1200.5);
}

std::string rows_of_csv(std::size_t count) {
    std::string csv;
    for (std::size_t i = 0; i < count; ++i) csv += "x\n";
    return csv;
}

std::string cells_in_last_column(std::size_t rows) {
    std::string xml = R"(<worksheet><sheetData>)";
    for (std::size_t r = 1; r <= rows; ++r)
        xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
    return xml + "</sheetData></worksheet>";
}

std::string workbook_with_sheet(const std::string& sheet_xml) {
    return zip_file({
        {"xl/workbook.xml", R"(<workbook><sheets><sheet name="S" sheetId="1" id="r1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships><Relationship Id="r1" Target="worksheets/s.xml"/></Relationships>)"},
        {"xl/worksheets/s.xml", sheet_xml},
    });
}

TEST(ReadSpreadsheet, RefusesWhatItCannotReadSafely) {
    std::vector<std::vector<std::string>> too_many_rows(kMaxSpreadsheetRows + 1, std::vector<std::string>{"1"});
    const std::string billion_laughs =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)"
        R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>)";
    struct Case {
        const char* label;
        std::string bytes;
        std::string name;
        ErrorCode code;
        const char* text_part;
    };
    const std::vector<Case> cases{
        {"legacy by name", "anything", "销售.xls", ErrorCode::kUnsupportedFile, "另存为” .xlsx"},
        {"legacy by content", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "export", ErrorCode::kUnsupportedFile,
         ".xls"},
        {"other kind", "%PDF-1.7", "菜单.pdf", ErrorCode::kUnsupportedFile, "请上传 .xlsx 或 .csv"},
        {"empty file", "", "a.xlsx", ErrorCode::kCorruptFile, "文件是空的"},
        {"blank csv", "\n , \n\n", "a.csv", ErrorCode::kCorruptFile, "没有任何数据"},
        {"not a zip", "菜品名称,数量", "a.xlsx", ErrorCode::kCorruptFile, "不是有效的 .xlsx"},
        {"no workbook part", zip_file({{"readme.txt", "hi"}}), "a.xlsx", ErrorCode::kCorruptFile, "xl/workbook.xml"},
        {"broken xml", workbook_with_sheet("<worksheet><sheetData><row>"), "a.xlsx", ErrorCode::kCorruptFile, "s.xml"},
        {"doctype", workbook_with_sheet(billion_laughs), "a.xlsx", ErrorCode::kCorruptFile, "DOCTYPE"},
        {"over 20 MB", std::string(kMaxSpreadsheetBytes + 1, 'a'), "a.csv", ErrorCode::kTooLarge, "20 MB"},
        {"too many csv rows", rows_of_csv(kMaxSpreadsheetRows + 1), "a.csv", ErrorCode::kTooLarge, "200000 行"},
        {"too many xlsx rows", xlsx_file({{"S", too_many_rows}}), "a.xlsx", ErrorCode::kTooLarge, "200000 行"},
        {"cells far right", workbook_with_sheet(cells_in_last_column(600)), "a.xlsx", ErrorCode::kTooLarge,
         "单元格过多"},
        {"zip bomb", testing::zip_of_spaces("xl/workbook.xml", kMaxInflatedBytes + 1), "a.xlsx", ErrorCode::kTooLarge,
         "压缩炸弹"},
    };
    for (const Case& c : cases) {
        const auto workbook = read_spreadsheet(c.bytes, c.name);
        ASSERT_FALSE(workbook.ok()) << c.label;
        EXPECT_EQ(workbook.error_code(), c.code) << c.label << ": " << workbook.error();
        EXPECT_NE(workbook.error().find(c.text_part), std::string::npos) << c.label << ": " << workbook.error();
    }
}

TEST(SheetMarkdown, HeaderRowsAndTruncation) {
    Sheet sheet{.name = "S"};
    sheet.rows = {Row{1, {{"菜名"}, {"价|格"}}}, Row{2, {{"鱼"}, {"12"}, {"辣\n"}}}, Row{5, {{"鸡"}}},
                  Row{6, {{"鸭"}}}};
    EXPECT_EQ(sheet_markdown(sheet, 2),
              "| 菜名 | 价\\|格 |  |\n| --- | --- | --- |\n| 鱼 | 12 | 辣  |\n| 鸡 |  |  |\n\n（另有 1 行未列出）\n");
    EXPECT_EQ(sheet_markdown(Sheet{}, 10), "（空表）\n");
}

std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string paragraph(const std::string& inside) { return "<w:p>" + inside + "</w:p>"; }
std::string cell(const std::string& inside) { return "<w:tc>" + inside + "</w:tc>"; }

TEST(ReadDocx, ParagraphsHeadingsListsTablesAndTextBoxesAsMarkdown) {
    const std::string body =
        paragraph(R"(<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>)" + run("三月成本")) +
        // Chinese Word's id for 标题 2, with a tab stop among the paragraph's properties.
        paragraph(R"(<w:pPr><w:pStyle w:val="2"/><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>)" +
                  run("食材")) +
        paragraph(run("猪肉涨了 ") +
                  "<w:r><w:rPr><w:b/></w:rPr><w:t>12%</w:t></w:r><w:r><w:tab/><w:t>牛肉持平</w:t></w:r>") +
        "<w:p/>" +
        paragraph(R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)" + run("换供应商")) +
        "<w:tbl><w:tr>" + cell(paragraph(run("菜品"))) + cell(paragraph(run("成本|元"))) + "</w:tr><w:tr>" +
        cell(paragraph(run("宫保鸡丁")) + paragraph(run("大份"))) + cell(paragraph(run("18"))) + "</w:tr></w:tbl>" +
        // A text box: inside its anchoring paragraph, written twice (drawing and legacy shape).
        paragraph("<w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent>" + paragraph(run("门口海报")) +
                  "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>" +
                  paragraph(run("门口海报")) + "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>" +
                  run("见图"));
    const auto markdown = read_docx_markdown(testing::docx_file(body));
    ASSERT_TRUE(markdown.ok()) << markdown.error();
    EXPECT_EQ(*markdown,
              "# 三月成本\n\n## 食材\n\n猪肉涨了 12% 牛肉持平\n\n- 换供应商\n\n"
              "| 菜品 | 成本\\|元 |\n| --- | --- |\n| 宫保鸡丁 大份 | 18 |\n\n门口海报\n\n见图\n");
}

TEST(ReadDocx, RefusesWhatIsNotAWordDocumentWithText) {
    struct Case {
        const char* label;
        std::string bytes;
        ErrorCode code;
        const char* text_part;
    };
    const std::vector<Case> cases{
        {"not a zip", "只是一段文字", ErrorCode::kCorruptFile, "不是有效的 .docx"},
        {"a workbook", xlsx_file({{"S", {{"1"}}}}), ErrorCode::kCorruptFile, "这不是 Word 文档"},
        {"pictures only", testing::docx_file("<w:p/><w:p><w:r><w:drawing/></w:r></w:p>"), ErrorCode::kUnsupportedFile,
         "没有文字"},
        {"broken xml", testing::docx_file("<w:p>"), ErrorCode::kCorruptFile, "word/document.xml"},
        {"zip bomb", testing::zip_of_spaces("word/document.xml", kMaxInflatedBytes + 1), ErrorCode::kTooLarge,
         "压缩炸弹"},
    };
    for (const Case& c : cases) {
        const auto markdown = read_docx_markdown(c.bytes);
        ASSERT_FALSE(markdown.ok()) << c.label;
        EXPECT_EQ(markdown.error_code(), c.code) << c.label << ": " << markdown.error();
        EXPECT_NE(markdown.error().find(c.text_part), std::string::npos) << c.label << ": " << markdown.error();
    }
}

}  // namespace
}  // namespace koripan::documents
