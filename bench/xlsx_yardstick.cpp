#include "xlsx_yardstick.hpp"

#include <libxml/parser.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace koripan::bench {

namespace {

void on_start(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int, const xmlChar**) {}
void on_end(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void on_text(void*, const xmlChar*, int) {}

}  // namespace

std::size_t unzip_and_parse(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = on_start;
    handler.endElementNs = on_end;
    handler.characters = on_text;
    std::size_t inflated = 0;
    std::array<char, 64 * 1024> chunk;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
        for (;;) {
            const zip_int64_t read = zip_fread(file, chunk.data(), chunk.size());
            inflated += static_cast<std::size_t>(std::max<zip_int64_t>(read, 0));
            xmlParseChunk(context, chunk.data(), static_cast<int>(std::max<zip_int64_t>(read, 0)), read <= 0);
            if (read <= 0) break;
        }
        xmlFreeParserCtxt(context);
        zip_fclose(file);
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return inflated;
}

}  // namespace koripan::bench
