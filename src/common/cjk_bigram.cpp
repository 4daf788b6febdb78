#include "common/cjk_bigram.hpp"

#include <sqlite3.h>

#include "common/sqlite.hpp"
#include "common/utf8.hpp"

namespace koripan {

bool is_cjk(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF) || (c >= 0x3040 && c <= 0x30FF && c != 0x30FB) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

namespace {

// Letters and digits of alphabetic scripts form words. Punctuation, symbols,
// emoji and spaces (ASCII and full-width) separate.
bool is_word_character(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c <= 0xBF || c == 0xD7 || c == 0xF7) return false;  // Latin-1 punctuation and signs
    if (c >= 0x2000 && c <= 0x2BFF) return false;           // punctuation, arrows, symbols
    if (c >= 0x2E00 && c <= 0x2E7F) return false;           // supplemental punctuation
    if (c >= 0x3000 && c <= 0x303F) return false;           // CJK symbols and punctuation
    if (c >= 0xFE10 && c <= 0xFE6F) return false;           // vertical and small forms
    if (c >= 0xFF00 && c <= 0xFFEF) return false;           // full-width forms (ASCII ones folded before)
    if (c >= 0x1F000) return false;                         // emoji and pictographs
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
    if (mode == TokenMode::Document)
        tokens.push_back({text_of(run.size() - 1, 1), run.back().begin, run.back().end, false});
}

// The tokenizer keeps no state: one object per form serves every table.
// `tokenize = 'cjk_bigram pairs'` indexes documents without the single
// characters (as queries are cut), for tables searched only for words of two
// or more characters: about half the terms to write.
int kWholeForm = 0;
int kPairsForm = 0;

int create_tokenizer(void*, const char** arguments, int count, Fts5Tokenizer** out) {
    if (count == 0) {
        *out = reinterpret_cast<Fts5Tokenizer*>(&kWholeForm);
        return SQLITE_OK;
    }
    if (count == 1 && std::string_view(arguments[0]) == "pairs") {
        *out = reinterpret_cast<Fts5Tokenizer*>(&kPairsForm);
        return SQLITE_OK;
    }
    return SQLITE_ERROR;
}

void delete_tokenizer(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer* form, void* context, int flags, const char* text, int length,
             int (*emit)(void*, int, const char*, int, int, int)) {
    const bool as_query = (flags & FTS5_TOKENIZE_QUERY) != 0 || form == reinterpret_cast<Fts5Tokenizer*>(&kPairsForm);
    const TokenMode mode = as_query ? TokenMode::Query : TokenMode::Document;
    for (const auto& token : text_tokens(std::string_view(text, static_cast<std::size_t>(length)), mode)) {
        const int code =
            emit(context, token.colocated ? FTS5_TOKEN_COLOCATED : 0, token.text.data(),
                 static_cast<int>(token.text.size()), static_cast<int>(token.begin), static_cast<int>(token.end));
        if (code != SQLITE_OK) return code;
    }
    return SQLITE_OK;
}

}  // namespace

std::vector<TextToken> text_tokens(std::string_view text, TokenMode mode) {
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

Result<void> register_cjk_bigram_tokenizer(sqlite::Connection& connection) {
    auto api = sqlite::fts5_of(connection);
    if (!api) return std::move(api).take_error();
    fts5_tokenizer tokenizer{create_tokenizer, delete_tokenizer, tokenize};
    if ((*api)->xCreateTokenizer(*api, kCjkBigramTokenizer, nullptr, &tokenizer, nullptr) != SQLITE_OK) {
        return make_error(connection.error_message());
    }
    return {};
}

}  // namespace koripan
