#include "learning/memory_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "common/utf8.hpp"

namespace koripan::learning {

namespace {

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

// Bigrams that owners' questions are full of and that say nothing about the
// subject: question words, pronouns, hedges.
const std::set<std::string, std::less<>>& common_question_terms() {
    static const std::set<std::string, std::less<>> terms = {
        "怎么", "什么", "如何", "为什", "怎样", "么样", "么办", "么做", "该怎", "要怎", "我们", "我的",
        "你们", "你的", "他们", "大家", "自己", "可以", "应该", "比较", "一下", "这个", "那个", "哪个",
        "哪些", "现在", "有没", "没有", "是不", "不是", "一个", "一些", "这样", "那样", "还是", "还有",
        "是否", "能不", "不能", "请问", "帮我", "告诉", "有什", "多少", "的话", "时候", "觉得", "这么",
        "那么", "我想", "想要", "知道", "因为", "所以", "但是", "而且", "如果", "或者", "就是", "已经",
        "一直", "有哪", "有啥", "是什", "好的", "行吗", "会不", "不会", "原因", "哪里", "为啥", "办法",
    };
    return terms;
}

// Characters that only carry grammar: a bigram holding one joins two words
// ("的菜" in "我的菜单") and is no subject.
constexpr std::array<std::string_view, 10> kParticles = {"的", "了", "吗", "呢", "吧", "啊", "呀", "么", "嘛", "哦"};

}  // namespace

Result<std::string> checked_owner_text(std::string_view text, std::size_t max_characters, std::string_view empty_error,
                                       std::string_view what) {
    const std::string trimmed(trim_unicode_space(text));
    if (trimmed.empty()) return make_error(std::string(empty_error), ErrorCode::kInvalidArgument);
    const std::size_t characters = utf8_length(trimmed);
    if (characters > max_characters) {
        return make_error(std::string(what) + "太长：最多 " + std::to_string(max_characters) + " 个字（现在 " +
                              std::to_string(characters) + " 个），请精简后再保存",
                          ErrorCode::kInvalidArgument);
    }
    return trimmed;
}

Result<std::string> all_words_match(std::string_view query) {
    const auto words = whitespace_words(query);
    if (words.size() > kMaxSearchTerms) {
        return make_error("搜索词过多：最多 " + std::to_string(kMaxSearchTerms) + " 个词（现在 " +
                              std::to_string(words.size()) + " 个），请减少后再搜",
                          ErrorCode::kInvalidArgument);
    }
    std::string match;
    for (const auto word : words) {
        if (text_tokens(word, TokenMode::Query).empty()) continue;
        if (!match.empty()) match += " AND ";
        match += quoted_phrase(word);
    }
    return match;
}

std::vector<std::string> question_terms(std::string_view question) {
    const auto tokens = text_tokens(question, TokenMode::Query);
    const auto is_common = [](const TextToken& token) { return common_question_terms().contains(token.text); };
    const auto straddles_common = [&](const TextToken& token) {
        return std::any_of(tokens.begin(), tokens.end(), [&](const TextToken& other) {
            return &other != &token && is_common(other) && other.begin < token.end && token.begin < other.end;
        });
    };
    const auto holds_particle = [](const TextToken& token) {
        return std::any_of(kParticles.begin(), kParticles.end(),
                           [&](std::string_view particle) { return token.text.find(particle) != std::string::npos; });
    };

    std::vector<std::string> terms;
    for (const auto& token : tokens) {
        if (terms.size() == kMaxSearchTerms) break;
        if (utf8_length(token.text) < 2 || is_common(token) || straddles_common(token) || holds_particle(token)) {
            continue;
        }
        if (std::find(terms.begin(), terms.end(), token.text) == terms.end()) terms.push_back(token.text);
    }
    return terms;
}

std::string quoted_phrase(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

double term_rarity(std::int64_t memories, std::int64_t holding) {
    // Imagined memories without the term: with them, a term held by every one
    // of one or two memories still counts, and one held by a fifth of many
    // memories just does.
    constexpr double kImagined = 10.0;
    const double total = static_cast<double>(std::max<std::int64_t>(memories, 0)) + kImagined;
    const double held = static_cast<double>(std::max<std::int64_t>(holding, 0)) + 0.5;
    return std::max(0.0, std::log(total / held));
}

}  // namespace koripan::learning
