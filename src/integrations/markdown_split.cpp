#include "integrations/markdown_split.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace koripan {

namespace {

constexpr std::string_view kParagraphBreak = "\n\n";

// A run of lines kept together when it fits: a paragraph, a table or a code
// block. `head` lines repeat at the top of every piece of a block split
// apart (a table's header and separator, a code fence), `tail` at the end.
struct Block {
    std::string head;
    std::vector<std::string> lines;
    std::string tail;

    std::string text() const {
        std::string joined = head;
        for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
        if (!tail.empty()) joined += "\n" + tail;
        return joined;
    }
};

std::string_view trimmed(std::string_view line) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
}

bool is_fence(std::string_view line) {
    const auto text = trimmed(line);
    return text.starts_with("```") || text.starts_with("~~~");
}

bool is_table_row(std::string_view line) { return trimmed(line).starts_with("|"); }

bool is_table_separator(std::string_view line) {
    const auto text = trimmed(line);
    return is_table_row(text) && text.find_first_not_of("|:- ") == std::string_view::npos &&
           text.find('-') != std::string_view::npos;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<Block> blocks_of(std::string_view markdown) {
    const auto lines = lines_of(markdown);
    std::vector<Block> blocks;
    Block paragraph;
    const auto close_paragraph = [&] {
        if (!paragraph.lines.empty()) blocks.push_back(std::move(paragraph));
        paragraph = {};
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (trimmed(line).empty()) {
            close_paragraph();
        } else if (is_fence(line)) {
            close_paragraph();
            Block code{line, {}, {}};
            for (++i; i < lines.size() && !is_fence(lines[i]); ++i) code.lines.push_back(lines[i]);
            if (i < lines.size()) code.tail = lines[i];
            blocks.push_back(std::move(code));
        } else if (is_table_row(line) && i + 1 < lines.size() && is_table_separator(lines[i + 1])) {
            close_paragraph();
            Block table{line + "\n" + lines[i + 1], {}, {}};
            for (i += 2; i < lines.size() && is_table_row(lines[i]); ++i) table.lines.push_back(lines[i]);
            --i;
            blocks.push_back(std::move(table));
        } else {
            paragraph.lines.push_back(line);
        }
    }
    close_paragraph();
    return blocks;
}

// Cuts one line into pieces of at most `budget`, between characters.
std::vector<std::string> cut_line(std::string_view line, std::size_t budget, const TextCost& cost) {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t piece_cost = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto length = decode_code_point(line, i).second;
        const auto character = line.substr(i, length);
        const auto character_cost = cost(character);
        if (!piece.empty() && piece_cost + character_cost > budget) {
            pieces.push_back(std::move(piece));
            piece.clear();
            piece_cost = 0;
        }
        piece += character;
        piece_cost += character_cost;
        i += length;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// A block too big for one piece: its lines packed into pieces, each wrapped
// in the block's head and tail.
std::vector<std::string> split_block(const Block& block, std::size_t budget, const TextCost& cost) {
    const std::size_t newline = cost("\n");
    const std::size_t frame =
        (block.head.empty() ? 0 : cost(block.head) + newline) + (block.tail.empty() ? 0 : cost(block.tail) + newline);
    // A frame bigger than the budget (absurd) leaves the pieces over it; the
    // service then refuses them with its own words.
    const std::size_t room = budget > frame ? budget - frame : budget;
    std::vector<std::string> pieces;
    Block piece{block.head, {}, block.tail};
    std::size_t piece_cost = 0;
    const auto flush = [&] {
        if (piece.lines.empty()) return;
        pieces.push_back(piece.text());
        piece.lines.clear();
        piece_cost = 0;
    };
    for (const auto& line : block.lines) {
        const std::size_t line_cost = cost(line) + (piece.lines.empty() ? 0 : newline);
        if (piece_cost + line_cost <= room) {
            piece.lines.push_back(line);
            piece_cost += line_cost;
            continue;
        }
        flush();
        if (cost(line) <= room) {
            piece.lines.push_back(line);
            piece_cost = cost(line);
            continue;
        }
        // A single line beyond a whole message: the only place text is cut.
        for (auto& cut : cut_line(line, room, cost)) {
            piece.lines.push_back(std::move(cut));
            flush();
        }
    }
    flush();
    return pieces;
}

}  // namespace

std::vector<std::string> split_markdown(std::string_view markdown, std::size_t budget, const TextCost& cost) {
    const std::size_t break_cost = cost(kParagraphBreak);
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t piece_cost = 0;
    const auto flush = [&] {
        if (!piece.empty()) pieces.push_back(std::move(piece));
        piece.clear();
        piece_cost = 0;
    };
    for (const auto& block : blocks_of(markdown)) {
        const std::string text = block.text();
        const std::size_t text_cost = cost(text);
        const std::size_t joined_cost = piece.empty() ? text_cost : piece_cost + break_cost + text_cost;
        if (joined_cost <= budget) {
            if (!piece.empty()) piece += kParagraphBreak;
            piece += text;
            piece_cost = joined_cost;
            continue;
        }
        flush();
        if (text_cost <= budget) {
            piece = text;
            piece_cost = text_cost;
            continue;
        }
        for (auto& part : split_block(block, budget, cost)) pieces.push_back(std::move(part));
    }
    flush();
    return pieces;
}

}  // namespace koripan
