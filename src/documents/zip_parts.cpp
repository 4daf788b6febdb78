#include "documents/zip_parts.hpp"

#include <libxml/parser.h>
#include <zip.h>
#include <array>
#include <cstring>

namespace koripan::documents {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

Error corrupt(std::string_view file_kind, const std::string& detail) {
    return make_error("文件已损坏或不是有效的 " + std::string(file_kind) + " 文件，请重新导出后再上传: " + detail,
                      ErrorCode::kCorruptFile);
}

Error zip_bomb(std::size_t limit) {
    return make_error("文件解压后超过 " + std::to_string(limit / (1024 * 1024)) +
                          " MB，已拒绝读取（可能是压缩炸弹）；请确认文件来源，或拆分后再上传",
                      ErrorCode::kTooLarge);
}

// Whether the NUL-terminated `text` is `name`: element and attribute names
// are short, and a sheet has millions of them, so no length is counted first.
bool is_named(const xmlChar* text, std::string_view name) {
    if (text == nullptr) return name.empty();
    for (const char c : name) {
        if (*text++ != static_cast<xmlChar>(c)) return false;
    }
    return *text == 0;
}

// An element's name as a view; names are short, and counted here without a call.
std::string_view view(const xmlChar* name) {
    if (name == nullptr) return {};
    std::size_t length = 0;
    while (name[length] != 0) ++length;
    return std::string_view(reinterpret_cast<const char*>(name), length);
}

struct ParseState {
    XmlVisitor* visitor;
    xmlParserCtxtPtr context = nullptr;
    std::string error;
};

void on_start(void* data, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**,
              int attribute_count, int, const xmlChar** attributes) {
    auto* state = static_cast<ParseState*>(data);
    state->visitor->start(view(name), XmlAttributes(attributes, attribute_count));
    if (state->visitor->stop_error) xmlStopParser(state->context);
}

void on_end(void* data, const xmlChar* name, const xmlChar*, const xmlChar*) {
    static_cast<ParseState*>(data)->visitor->end(view(name));
}

void on_text(void* data, const xmlChar* text, int length) {
    static_cast<ParseState*>(data)->visitor->text(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

// No workbook part has a DOCTYPE; refusing one keeps entity expansion out.
void on_doctype(void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* state = static_cast<ParseState*>(data);
    state->error = "含有不允许的 DOCTYPE 声明";
    xmlStopParser(state->context);
}

void on_error(void* data, xmlErrorPtr error) {
    auto* state = static_cast<ParseState*>(data);
    if (state->error.empty() && error != nullptr && error->level >= XML_ERR_ERROR && error->message != nullptr) {
        state->error = error->message;
        while (!state->error.empty() && state->error.back() == '\n') state->error.pop_back();
    }
}

xmlSAXHandler sax_handler() {
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = on_start;
    handler.endElementNs = on_end;
    handler.characters = on_text;
    handler.cdataBlock = on_text;
    handler.internalSubset = on_doctype;
    handler.serror = on_error;
    return handler;
}

}  // namespace

std::string_view XmlAttributes::get(std::string_view name) const {
    // libxml2 gives five pointers per attribute: local name, prefix, URI,
    // value start, value end.
    for (int i = 0; i < count_; ++i) {
        const unsigned char** attribute = values_ + 5 * i;
        if (is_named(attribute[0], name)) {
            return std::string_view(reinterpret_cast<const char*>(attribute[3]),
                                    static_cast<std::size_t>(attribute[4] - attribute[3]));
        }
    }
    return {};
}

Result<ZipParts> ZipParts::open(std::string_view bytes, std::size_t max_inflated_bytes, std::string_view file_kind) {
    // libxml2 sets up its global tables once, before any thread parses.
    static const bool parser_ready = (xmlInitParser(), true);
    (void)parser_ready;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        const std::string detail = zip_error_strerror(&error);
        zip_error_fini(&error);
        if (source) zip_source_free(source);
        return corrupt(file_kind, detail);
    }
    zip_error_fini(&error);
    ZipParts parts(archive, max_inflated_bytes, file_kind);
    std::size_t declared = 0;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            declared += stat.size;
            if (stat.size > max_inflated_bytes || declared > max_inflated_bytes) return zip_bomb(max_inflated_bytes);
        }
    }
    return parts;
}

ZipParts::ZipParts(ZipParts&& other) noexcept
    : archive_(other.archive_), limit_(other.limit_), budget_(other.budget_), file_kind_(other.file_kind_) {
    other.archive_ = nullptr;
}

ZipParts::~ZipParts() {
    if (archive_) zip_discard(archive_);
}

bool ZipParts::has(const std::string& part) const {
    return zip_name_locate(archive_, part.c_str(), ZIP_FL_NOCASE) >= 0;
}

Result<void> ZipParts::parse(const std::string& part, XmlVisitor& visitor) {
    zip_file_t* file = zip_fopen(archive_, part.c_str(), ZIP_FL_NOCASE);
    if (file == nullptr) return corrupt(file_kind_, "缺少 " + part);
    xmlSAXHandler handler = sax_handler();
    ParseState state{&visitor};
    state.context = xmlCreatePushParserCtxt(&handler, &state, nullptr, 0, part.c_str());
    xmlCtxtUseOptions(state.context, XML_PARSE_NONET);
    std::array<char, kChunkBytes> chunk;
    Result<void> outcome;
    for (;;) {
        const zip_int64_t read = zip_fread(file, chunk.data(), chunk.size());
        if (read < 0) {
            outcome = corrupt(file_kind_, std::string(zip_error_strerror(zip_file_get_error(file))));
            break;
        }
        const auto size = static_cast<std::size_t>(read);
        if (size > budget_) {
            outcome = zip_bomb(limit_);
            break;
        }
        budget_ -= size;
        const int status = xmlParseChunk(state.context, chunk.data(), static_cast<int>(size), size == 0);
        if (visitor.stop_error) {
            outcome = *visitor.stop_error;
            break;
        }
        if (status != 0 || !state.error.empty()) {
            outcome = corrupt(file_kind_, part + " " + (state.error.empty() ? "无法解析" : state.error));
            break;
        }
        if (size == 0) break;
    }
    xmlFreeParserCtxt(state.context);
    zip_fclose(file);
    return outcome;
}

}  // namespace koripan::documents
