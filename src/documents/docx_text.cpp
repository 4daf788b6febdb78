#include "documents/docx_text.hpp"

#include <vector>

#include "common/utf8.hpp"
#include "documents/spreadsheet.hpp"
#include "documents/zip_parts.hpp"

namespace koripan::documents {

namespace {

constexpr const char* kDocumentPart = "word/document.xml";

// A heading level from a paragraph style id: "Heading1".."Heading6", and the
// ids "1".."6" that Chinese editions of Word give 标题 1..6.
int heading_level(std::string_view style) {
    if (style.starts_with("Heading")) style.remove_prefix(std::string_view("Heading").size());
    if (style.size() != 1 || style[0] < '1' || style[0] > '6') return 0;
    return style[0] - '0';
}

// Builds the Markdown while word/document.xml streams through the parser.
class DocumentText : public XmlVisitor {
public:
    void start(std::string_view name, const XmlAttributes& attributes) override {
        // Office writes a text box twice: as a drawing (Choice) and as a
        // legacy shape (Fallback). Only the first is read.
        if (skipped_depth_ > 0 || name == "Fallback") {
            ++skipped_depth_;
            return;
        }
        if (name == "tbl") {
            tables_.emplace_back();
        } else if (name == "tr" && !tables_.empty()) {
            tables_.back().rows.emplace_back();
        } else if (name == "tc" && !tables_.empty() && !tables_.back().rows.empty()) {
            tables_.back().rows.back().cells.emplace_back();
        } else if (name == "p") {
            // A text box's paragraphs open inside the paragraph that holds it.
            paragraphs_.emplace_back();
        } else if (paragraphs_.empty()) {
            return;
        } else if (name == "pStyle") {
            paragraphs_.back().heading = heading_level(attributes.get("val"));
        } else if (name == "numPr") {
            paragraphs_.back().list_item = true;
        } else if (name == "t") {
            in_text_ = true;
        } else if (name == "tab" || name == "br" || name == "cr") {
            // Tab stops of the paragraph's properties are "tab" too; the
            // spaces they add are trimmed with the paragraph.
            paragraphs_.back().text += ' ';
        }
    }

    void end(std::string_view name) override {
        if (skipped_depth_ > 0) {
            --skipped_depth_;
            return;
        }
        if (name == "t") {
            in_text_ = false;
        } else if (name == "p" && !paragraphs_.empty()) {
            finish_paragraph();
        } else if (name == "tbl" && !tables_.empty()) {
            Sheet table = std::move(tables_.back());
            tables_.pop_back();
            if (!table.rows.empty()) append_block(sheet_markdown(table, table.rows.size()));
        }
    }

    void text(std::string_view text) override {
        if (in_text_ && skipped_depth_ == 0 && !paragraphs_.empty()) paragraphs_.back().text += text;
    }

    std::string take() { return std::move(markdown_); }

private:
    struct Paragraph {
        std::string text;
        int heading = 0;
        bool list_item = false;
    };

    void finish_paragraph() {
        const Paragraph paragraph = std::move(paragraphs_.back());
        paragraphs_.pop_back();
        const std::string_view text = trim_unicode_space(paragraph.text);
        if (text.empty()) return;
        if (!tables_.empty() && !tables_.back().rows.empty() && !tables_.back().rows.back().cells.empty()) {
            // A paragraph inside a table cell: the cell's text, one line.
            std::string& cell = tables_.back().rows.back().cells.back().text;
            if (!cell.empty()) cell += ' ';
            cell += text;
            return;
        }
        std::string line;
        if (paragraph.heading > 0)
            line = std::string(static_cast<std::size_t>(paragraph.heading), '#') + " ";
        else if (paragraph.list_item)
            line = "- ";
        line += text;
        line += '\n';
        append_block(line);
    }

    void append_block(const std::string& block) {
        if (!markdown_.empty()) markdown_ += '\n';
        markdown_ += block;
    }

    std::string markdown_;
    std::vector<Paragraph> paragraphs_;  // open paragraphs, innermost last
    std::vector<Sheet> tables_;          // open tables, innermost last
    int skipped_depth_ = 0;
    bool in_text_ = false;
};

}  // namespace

Result<std::string> read_docx_markdown(std::string_view bytes) {
    auto parts = ZipParts::open(bytes, kMaxInflatedBytes, ".docx");
    if (!parts) return std::move(parts).take_error();
    if (!parts->has(kDocumentPart)) {
        return make_error("这不是 Word 文档（.docx），无法读取：请在 Word 或 WPS 里另存为 .docx 后再上传",
                          ErrorCode::kCorruptFile);
    }
    DocumentText visitor;
    if (auto parsed = parts->parse(kDocumentPart, visitor); !parsed) return std::move(parsed).take_error();
    std::string markdown = visitor.take();
    if (trim_unicode_space(markdown).empty()) {
        return make_error("Word 文档里没有文字：如果内容是图片，请截图或拍照上传", ErrorCode::kUnsupportedFile);
    }
    return markdown;
}

}  // namespace koripan::documents
