#include "learning/memory_text.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "common/utf8.hpp"

namespace koripan::learning {

namespace {

// Han ideographs, kana and Hangul syllables: scripts written without spaces.
bool is_cjk(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF) || (c >= 0x3040 && c <= 0x30FF && c != 0x30FB) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

// Letters and digits of alphabetic scripts form words. Punctuation, symbols,
// emoji and spaces (ASCII and full-width) separate.
bool is_word_character(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c <= 0xBF || c == 0xD7 || c == 0xF7) return false;     // Latin-1 punctuation and signs
    if (c >= 0x2000 && c <= 0x2BFF) return false;             // punctuation, arrows, symbols
    if (c >= 0x2E00 && c <= 0x2E7F) return false;             // supplemental punctuation
    if (c >= 0x3000 && c <= 0x303F) return false;             // CJK symbols and punctuation
    if (c >= 0xFE10 && c <= 0xFE6F) return false;             // vertical and small forms
    if (c >= 0xFF00 && c <= 0xFFEF) return false;             // full-width forms (ASCII ones folded before)
    if (c >= 0x1F000) return false;                           // emoji and pictographs
    if (c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF)) return false;
    return !is_cjk(c);
}

// Full-width ASCII (Ａ, ５) as plain ASCII; ASCII letters lower-cased.
char32_t fold(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct Character {
    char32_t value;
    std::size_t begin;
    std::size_t end;
};

void emit_cjk_run(const std::vector<Character>& run, TokenMode mode, std::vector<TextToken>& tokens) {
    const auto text_of = [&](std::size_t from, std::size_t count) {
        std::string text;
        for (std::size_t k = from; k < from + count; ++k) append_utf8(text, run[k].value);
        return text;
    };
    if (run.size() == 1) {
        tokens.push_back({text_of(0, 1), run[0].begin, run[0].end, false});
        return;
    }
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
        tokens.push_back({text_of(i, 2), run[i].begin, run[i + 1].end, false});
        if (mode == TokenMode::Document) tokens.push_back({text_of(i, 1), run[i].begin, run[i].end, true});
    }
    if (mode == TokenMode::Document) tokens.push_back({text_of(run.size() - 1, 1), run.back().begin, run.back().end, false});
}

std::vector<std::string_view> whitespace_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size()) {
            const auto [c, length] = decode_code_point(text, i);
            if (!is_unicode_white_space(c)) break;
            i += length;
        }
        const std::size_t start = i;
        while (i < text.size()) {
            const auto [c, length] = decode_code_point(text, i);
            if (is_unicode_white_space(c)) break;
            i += length;
        }
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string fts_phrase(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// Bigrams that owners' questions are full of and that say nothing about the
// subject: question words, pronouns, hedges.
const std::set<std::string, std::less<>>& common_question_terms() {
    static const std::set<std::string, std::less<>> terms = {
        "怎么", "什么", "如何", "为什", "怎样", "么样", "么办", "么做", "该怎", "要怎", "我们", "我的", "你们", "你的",
        "他们", "大家", "自己", "可以", "应该", "比较", "一下", "这个", "那个", "哪个", "哪些", "现在", "有没", "没有",
        "是不", "不是", "一个", "一些", "这样", "那样", "还是", "还有", "是否", "能不", "不能", "请问", "帮我", "告诉",
        "有什", "多少", "的话", "时候", "觉得", "这么", "那么", "我想", "想要", "知道", "因为", "所以", "但是", "而且",
        "如果", "或者", "就是", "已经", "一直", "有哪", "有啥", "是什", "好的", "行吗", "会不", "不会",
    };
    return terms;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    const auto words = whitespace_words(text);
    if (words.empty()) return {};
    const auto begin = static_cast<std::size_t>(words.front().data() - text.data());
    const auto end = static_cast<std::size_t>(words.back().data() + words.back().size() - text.data());
    return text.substr(begin, end - begin);
}

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::vector<TextToken> memory_tokens(std::string_view text, TokenMode mode) {
    std::vector<TextToken> tokens;
    std::vector<Character> cjk_run;
    std::string word;
    std::size_t word_begin = 0;
    std::size_t word_end = 0;
    const auto flush = [&] {
        if (!cjk_run.empty()) emit_cjk_run(cjk_run, mode, tokens);
        cjk_run.clear();
        if (!word.empty()) tokens.push_back({word, word_begin, word_end, false});
        word.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto [raw, length] = decode_code_point(text, i);
        const char32_t c = fold(raw);
        if (is_cjk(c)) {
            if (!word.empty()) flush();
            cjk_run.push_back({c, i, i + length});
        } else if (is_word_character(c)) {
            if (!cjk_run.empty()) flush();
            if (word.empty()) word_begin = i;
            append_utf8(word, c);
            word_end = i + length;
        } else {
            flush();
        }
        i += length;
    }
    flush();
    return tokens;
}

Result<std::string> all_words_match(std::string_view query) {
    const auto words = whitespace_words(query);
    if (words.size() > kMaxSearchTerms) {
        return make_error("搜索词过多：最多 " + std::to_string(kMaxSearchTerms) + " 个词（现在 " +
                          std::to_string(words.size()) + " 个），请减少后再搜");
    }
    std::string match;
    for (const auto word : words) {
        if (memory_tokens(word, TokenMode::Query).empty()) continue;
        if (!match.empty()) match += " AND ";
        match += fts_phrase(word);
    }
    return match;
}

QuestionMatch question_match(std::string_view question) {
    QuestionMatch result;
    std::set<std::string, std::less<>> seen;
    for (auto& token : memory_tokens(question, TokenMode::Query)) {
        if (result.terms == kMaxSearchTerms) break;
        if (character_count(token.text) < 2 || common_question_terms().contains(token.text)) continue;
        if (!seen.insert(token.text).second) continue;
        if (!result.match.empty()) result.match += " OR ";
        result.match += fts_phrase(token.text);
        ++result.terms;
    }
    return result;
}

std::size_t required_shared_terms(std::size_t question_terms) { return std::min<std::size_t>(question_terms, 2); }

}  // namespace koripan::learning
