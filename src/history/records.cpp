#include "history/records.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/json_parse.hpp"
#include "common/utf8.hpp"

namespace koripan::history {

namespace {

constexpr std::string_view kExportFormat = "koripan-conversations";
constexpr int kExportVersion = 1;

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (key == name) return true;
    }
    return false;
}

Result<std::string> required_text(const Json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return make_error(where + "缺少 " + key);
    if (!it->is_string()) return make_error(where + "的 " + key + " 应为文字");
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return make_error(where + "的 " + key + " 应为文字");
    return std::optional<std::string>(it->get<std::string>());
}

Result<StoredMessage> decode_message(const Json& value, const std::string& where) {
    if (!value.is_object()) return make_error(where + "应为对象");
    StoredMessage message;
    auto id = required_text(value, "id", where);
    if (!id) return std::move(id).take_error();
    if (id->empty()) return make_error(where + "的 id 为空");
    message.id = std::move(*id);
    auto role = required_text(value, "role", where);
    if (!role) return std::move(role).take_error();
    if (*role != "user" && *role != "assistant") return make_error(where + "的 role 应为 user 或 assistant");
    message.role = std::move(*role);
    auto content = required_text(value, "content", where);
    if (!content) return std::move(content).take_error();
    message.content = std::move(*content);
    auto time = required_text(value, "timestamp", where);
    if (!time) return std::move(time).take_error();
    message.time = std::move(*time);

    for (auto [key, target] : {std::pair{"reasoning", &message.reasoning}, std::pair{"skillName", &message.skill},
                               std::pair{"model", &message.model}}) {
        auto text = optional_text(value, key, where);
        if (!text) return std::move(text).take_error();
        *target = std::move(*text);
    }
    if (auto rating = optional_text(value, "rating", where); !rating) {
        return std::move(rating).take_error();
    } else if (*rating && **rating != "positive" && **rating != "negative") {
        return make_error(where + "的 rating 应为 positive、negative 或 null");
    } else {
        message.rating = std::move(*rating);
    }
    if (const auto it = value.find("thinkingSteps"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) return make_error(where + "的 thinkingSteps 应为列表");
        message.thinking_steps = it->dump();
    }
    if (const auto it = value.find("tokensUsed"); it != value.end() && !it->is_null()) {
        if (it->is_number_integer()) {
            message.tokens_used = it->get<std::int64_t>();
        } else if (it->is_number_float() &&
                   it->get<double>() == static_cast<double>(static_cast<std::int64_t>(it->get<double>()))) {
            message.tokens_used = static_cast<std::int64_t>(it->get<double>());
        } else {
            return make_error(where + "的 tokensUsed 应为整数");
        }
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!is_one_of(it.key(), {"id", "role", "content", "timestamp", "reasoning", "skillName", "model", "rating",
                                  "thinkingSteps", "tokensUsed"})) {
            message.extra[it.key()] = it.value();
        }
    }
    return message;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves `i` forward (or back) by `count` code points within `text`.
std::size_t step_code_points(std::string_view text, std::size_t i, std::size_t count, bool forward) {
    while (count > 0) {
        if (forward) {
            if (i >= text.size()) break;
            ++i;
            while (i < text.size() && is_continuation(text[i])) ++i;
        } else {
            if (i == 0) break;
            --i;
            while (i > 0 && is_continuation(text[i])) --i;
        }
        --count;
    }
    return i;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_folded(std::string_view text, std::string_view query) {
    if (query.empty() || query.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + query.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < query.size() && ascii_lower(text[i + k]) == ascii_lower(query[k])) ++k;
        if (k == query.size()) return i;
    }
    return std::string_view::npos;
}

// "2026-12-16 16:34" in the machine's time zone; the text itself when it is
// not a time.
std::string local_time_text(const std::string& iso) {
    const auto ms = parse_iso_time(iso);
    if (!ms) return iso;
    const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return iso;
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return buffer;
}

}  // namespace

Result<StoredConversation> decode_conversation(const Json& value, bool need_updated_at) {
    if (!value.is_object()) return make_error("对话应为对象");
    StoredConversation conversation;
    const std::string where = "对话";
    auto id = required_text(value, "id", where);
    if (!id) return std::move(id).take_error();
    if (id->empty()) return make_error("对话的 id 为空");
    conversation.id = std::move(*id);
    auto title = required_text(value, "title", where);
    if (!title) return std::move(title).take_error();
    conversation.title = std::move(*title);
    auto created = required_text(value, "createdAt", where);
    if (!created) return std::move(created).take_error();
    conversation.created_at = std::move(*created);
    if (need_updated_at) {
        auto updated = required_text(value, "updatedAt", where);
        if (!updated) return std::move(updated).take_error();
        const auto ms = parse_iso_time(*updated);
        if (!ms) return make_error("对话的 updatedAt 不是有效的时间: " + *updated);
        conversation.updated_at = format_iso_time(*ms);
    }
    for (auto [key, target] : {std::pair{"expert", &conversation.expert}, std::pair{"skill", &conversation.skill}}) {
        auto text = optional_text(value, key, where);
        if (!text) return std::move(text).take_error();
        *target = std::move(*text);
    }
    const auto messages = value.find("messages");
    if (messages == value.end() || !messages->is_array()) return make_error("对话缺少消息列表 messages");
    conversation.messages.reserve(messages->size());
    for (std::size_t i = 0; i < messages->size(); ++i) {
        auto message = decode_message((*messages)[i], "第 " + std::to_string(i + 1) + " 条消息");
        if (!message) return std::move(message).take_error();
        conversation.messages.push_back(std::move(*message));
    }
    if (const auto attachments = value.find("attachments"); attachments != value.end() && !attachments->is_null()) {
        if (!attachments->is_array()) return make_error("对话的附件 attachments 应为列表");
        for (std::size_t i = 0; i < attachments->size(); ++i) {
            auto attachment = decode_exported_attachment((*attachments)[i]);
            if (!attachment) {
                return make_error("第 " + std::to_string(i + 1) + " 个附件有误：" + attachment.error());
            }
            conversation.attachments.push_back(std::move(*attachment));
        }
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!is_one_of(it.key(),
                       {"id", "title", "createdAt", "updatedAt", "expert", "skill", "messages", "attachments"})) {
            conversation.extra[it.key()] = it.value();
        }
    }
    return conversation;
}

Json encode_message(const StoredMessage& message) {
    Json out = Json::object();
    out["id"] = message.id;
    out["role"] = message.role;
    out["content"] = message.content;
    out["timestamp"] = message.time;
    if (message.thinking_steps) {
        // Written by decode_message from a parsed array, so it parses again.
        auto steps = parse_json(*message.thinking_steps);
        out["thinkingSteps"] = steps ? std::move(*steps) : Json(nullptr);
    }
    if (message.skill) out["skillName"] = *message.skill;
    if (message.tokens_used) out["tokensUsed"] = *message.tokens_used;
    out["reasoning"] = message.reasoning ? Json(*message.reasoning) : Json(nullptr);
    out["model"] = message.model ? Json(*message.model) : Json(nullptr);
    out["rating"] = message.rating ? Json(*message.rating) : Json(nullptr);
    for (auto it = message.extra.begin(); it != message.extra.end(); ++it) {
        if (!out.contains(it.key())) out[it.key()] = it.value();
    }
    return out;
}

Json encode_conversation(const StoredConversation& conversation) {
    Json out = Json::object();
    out["id"] = conversation.id;
    out["title"] = conversation.title;
    out["createdAt"] = conversation.created_at;
    out["updatedAt"] = conversation.updated_at;
    if (conversation.expert) out["expert"] = *conversation.expert;
    if (conversation.skill) out["skill"] = *conversation.skill;
    for (auto it = conversation.extra.begin(); it != conversation.extra.end(); ++it) {
        if (!out.contains(it.key()) && it.key() != "messages") out[it.key()] = it.value();
    }
    Json messages = Json::array();
    for (const auto& message : conversation.messages) messages.push_back(encode_message(message));
    out["messages"] = std::move(messages);
    if (!conversation.attachments.empty()) {
        Json attachments = Json::array();
        for (const auto& attachment : conversation.attachments) {
            attachments.push_back(encode_exported_attachment(attachment));
        }
        out["attachments"] = std::move(attachments);
    }
    return out;
}

std::optional<std::int64_t> parse_iso_time(std::string_view text) {
    // YYYY-MM-DDTHH:MM[:SS[.fff...]](Z|±HH:MM)
    std::size_t i = 0;
    const auto digits = [&](std::size_t count) -> std::optional<int> {
        if (i + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char c = text[i + k];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        i += count;
        return value;
    };
    const auto expect = [&](char c) {
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    const auto year = digits(4);
    if (!year || !expect('-')) return std::nullopt;
    const auto month = digits(2);
    if (!month || !expect('-')) return std::nullopt;
    const auto day = digits(2);
    if (!day || !(expect('T') || expect(' '))) return std::nullopt;
    const auto hour = digits(2);
    if (!hour || !expect(':')) return std::nullopt;
    const auto minute = digits(2);
    if (!minute) return std::nullopt;
    int second = 0;
    int millis = 0;
    if (expect(':')) {
        const auto s = digits(2);
        if (!s) return std::nullopt;
        second = *s;
        if (expect('.')) {
            int scale = 100;
            std::size_t fraction_digits = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                millis += (text[i] - '0') * scale;
                scale /= 10;
                ++i;
                ++fraction_digits;
            }
            if (fraction_digits == 0) return std::nullopt;
        }
    }
    int offset_minutes = 0;
    if (expect('Z') || expect('z')) {
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        const int sign = text[i] == '-' ? -1 : 1;
        ++i;
        const auto oh = digits(2);
        if (!oh) return std::nullopt;
        expect(':');
        const auto om = digits(2);
        if (!om) return std::nullopt;
        offset_minutes = sign * (*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || second > 60) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + second - offset_minutes * 60;
    return seconds * 1000 + millis;
}

std::string format_iso_time(std::int64_t epoch_ms) {
    std::int64_t seconds = epoch_ms / 1000;
    int millis = static_cast<int>(epoch_ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since the epoch (inverse of days_from_civil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03dZ",
                  static_cast<long long>(y + (m <= 2)), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60), millis);
    return buffer;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> search_words(std::string_view query) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < query.size();) {
        const auto [c, length] = decode_code_point(query, i);
        if (is_unicode_white_space(c)) {
            if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
            word.clear();
        } else {
            word.append(query.substr(i, length));
        }
        i += length;
    }
    if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    return words;
}

namespace {

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> marks, std::string_view& rest) {
    for (const auto mark : marks) {
        if (line.starts_with(mark)) {
            rest = line.substr(mark.size());
            return true;
        }
    }
    return false;
}

// One line without its block marks ("## ", "> ", "- ", table bars).
std::string plain_line(std::string_view line) {
    line = trim_unicode_space(line);
    while (line.starts_with("#")) line.remove_prefix(1);
    std::string_view rest;
    if (starts_with_any(line, {"> ", "- ", "* ", "+ ", "· ", "• "}, rest)) line = rest;
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '*' || c == '`' || (c == '_' && i + 1 < line.size() && line[i + 1] == '_')) {
            if (c == '_') ++i;
            continue;
        }
        if (c == '|') {
            out += ' ';
            continue;
        }
        // [text](target) and ![text](target) keep only the text.
        if (c == '!' && i + 1 < line.size() && line[i + 1] == '[') continue;
        if (c == ']' && i + 1 < line.size() && line[i + 1] == '(') {
            const auto close = line.find(')', i + 2);
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        }
        if (c == '[') continue;
        out += c;
    }
    return std::string(trim_unicode_space(out));
}

// A table's separator row or a code fence: nothing to read.
bool is_rule_line(std::string_view line) {
    line = trim_unicode_space(line);
    if (line.starts_with("```")) return true;
    if (line.empty()) return false;
    return line.find_first_not_of("|-: ") == std::string_view::npos && line.find('-') != std::string_view::npos;
}

}  // namespace

std::string plain_text(std::string_view markdown) {
    std::string out;
    std::size_t start = 0;
    while (start <= markdown.size()) {
        const auto end = std::min(markdown.find('\n', start), markdown.size());
        const std::string_view line = markdown.substr(start, end - start);
        if (!is_rule_line(line)) {
            const std::string text = plain_line(line);
            if (!text.empty()) {
                if (!out.empty()) out += ' ';
                out += text;
            }
        }
        start = end + 1;
    }
    return out;
}

std::string snippet_around(std::string_view text, std::string_view query) {
    constexpr std::size_t kBefore = 16;
    constexpr std::size_t kAfter = 48;
    std::size_t at = find_folded(text, query);
    if (at == std::string_view::npos) at = 0;
    const std::size_t begin = step_code_points(text, at, kBefore, false);
    const std::size_t end = step_code_points(text, at + query.size(), kAfter, true);
    std::string out;
    if (begin > 0) out += "…";
    for (const char c : text.substr(begin, end - begin)) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (end < text.size()) out += "…";
    return out;
}

std::string to_markdown(const StoredConversation& conversation) {
    std::string out = "# " + conversation.title + "\n\n";
    out += "> 导出自 Koripan 膳策 · 创建于 " + local_time_text(conversation.created_at) + " · 共 " +
           std::to_string(conversation.messages.size()) + " 条消息\n";
    for (const auto& message : conversation.messages) {
        out += "\n---\n\n";
        out += message.role == "user" ? "**🙋 我**" : "**🤖 膳策**";
        out += "（" + local_time_text(message.time) + "）\n\n";
        out += message.content;
        if (!message.content.empty() && message.content.back() != '\n') out += "\n";
    }
    return out;
}

ExportWriter::ExportWriter(const std::string& exported_at, const std::optional<StoreProfile>& profile) {
    text_ = "{\n  \"format\": " + Json(kExportFormat).dump() + ",\n  \"version\": " + std::to_string(kExportVersion) +
            ",\n  \"exportedAt\": " + Json(exported_at).dump();
    if (profile && !profile->empty()) text_ += ",\n  \"storeProfile\": " + to_json(*profile).dump();
    text_ += ",\n  \"conversations\": [";
}

void ExportWriter::add(const StoredConversation& conversation) {
    // Each conversation sits two levels deep: its lines indented by four more.
    // Strings hold no raw line feeds (JSON escapes them), so every one starts a line.
    const std::string item = encode_conversation(conversation).dump(2);
    text_ += empty_ ? "\n    " : ",\n    ";
    empty_ = false;
    std::size_t from = 0;
    for (std::size_t at; (at = item.find('\n', from)) != std::string::npos; from = at + 1) {
        text_.append(item, from, at + 1 - from);
        text_ += "    ";
    }
    text_.append(item, from);
}

std::string ExportWriter::finish() && {
    text_ += empty_ ? "]\n}" : "\n  ]\n}";
    return std::move(text_);
}

Result<ImportDocument> decode_import(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return make_error("导入失败：文件不是有效的 JSON，未导入任何对话", ErrorCode::kCorruptFile);
    const Json document = std::move(*parsed);
    const Json* items = nullptr;
    Json single = Json::array();
    if (document.is_object() && document.contains("conversations")) {
        items = &document["conversations"];
        if (!items->is_array()) {
            return make_error("导入失败：conversations 应为列表，未导入任何对话", ErrorCode::kCorruptFile);
        }
    } else if (document.is_object() && document.contains("messages")) {
        single.push_back(document);
        items = &single;
    } else {
        return make_error("导入失败：这不是膳策导出的对话文件，未导入任何对话", ErrorCode::kUnsupportedFile);
    }
    ImportDocument imported;
    if (const auto exported = document.is_object() ? document.find("exportedAt") : document.end();
        exported != document.end() && exported->is_string()) {
        imported.exported_at_ms = parse_iso_time(exported->get_ref<const std::string&>());
    }
    auto& conversations = imported.conversations;
    conversations.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        auto conversation = decode_conversation((*items)[i], true);
        if (!conversation) {
            return make_error(
                "导入失败：第 " + std::to_string(i + 1) + " 个对话有误（" + conversation.error() + "），未导入任何对话",
                ErrorCode::kCorruptFile);
        }
        conversations.push_back(std::move(*conversation));
    }
    if (document.is_object()) {
        if (const auto profile = document.find("storeProfile"); profile != document.end() && !profile->is_null()) {
            auto decoded = decode_store_profile(*profile);
            if (!decoded) {
                return make_error("导入失败：门店信息有误（" + decoded.error() + "），未导入任何对话",
                                  ErrorCode::kCorruptFile);
            }
            if (!decoded->empty()) imported.profile = std::move(*decoded);
        }
    }
    return imported;
}

}  // namespace koripan::history
